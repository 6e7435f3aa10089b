#pragma once
// Measures how sound and picture line up in a media file (a source or a VOB),
// decoding it with the codec library. The sync sources carry markers: one white
// picture in black ones and a short beep that starts at the same instant. The
// tone sources carry a steady tone whose pitch and purity are measured.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct AvSyncReport {
  std::string Error;  // empty when the file could be decoded
  int Pictures = 0;   // pictures decoded
  // Presentation times (s) of the first picture of every white run, and of
  // every beep onset (the first loud sample after a second of quiet).
  std::vector<double> PictureMarks;
  std::vector<double> SoundMarks;
  // For every picture mark, the onset of the beep nearest to it, less the mark
  // (ms); marks with no beep within a second count in Unpaired, as do beeps with
  // no picture.
  std::vector<double> OffsetsMs;
  int Unpaired = 0;
  double MaxAbsOffsetMs = 0;
  double MeanOffsetMs = 0;
  // The least-squares slope of the offsets over the picture marks' times.
  double DriftMsPerMinute = 0;

  std::string Describe() const;
};

// The first video and the first audio stream of Media.
AvSyncReport MeasureAvSync(const std::filesystem::path& Media);

struct ToneReport {
  std::string Error;
  double FrequencyHz = 0;
  // The tone's power against what is left when it is taken out (dB), over
  // blocks of 10 ms, each fitted on its own.
  double SnrDb = 0;
};

// The first audio stream of Media, mixed to one channel, without its first and
// last half second.
ToneReport MeasureTone(const std::filesystem::path& Media);

}  // namespace testsupport
