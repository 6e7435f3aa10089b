#pragma once
// What the conversion run reads from one title set: its figures for the choice of
// standard, aspect and bit rate, its progress, its VOBU collection and its
// external subtitle files. The title set of the sources (Tav_titleset)
// implements it; the engine owns its title sets through this interface.

#include "ISubtitleList.h"
#include "IVobuInfo.h"
#include "U_LogConsts.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <QString>

#include <cstdint>
#include <vector>

class TAV_Input_Stream;
class TAv_input_file;
class TFileCluster;

class ITitleSet {
public:
  virtual ~ITitleSet() = default;

  // ---- Filled by the application's Build on the GUI thread, before the run ----
  // Adds and opens one source after Predecessor (the file before it in a chain,
  // or null); Duration is the user's duration, or AV_NOPTS_VALUE for the
  // container's. Null (logged) when it cannot be opened. The file takes the
  // source's offsets and chapter marks.
  virtual TAv_input_file* AddFile(const TFileCluster& Files, TAv_input_file* Predecessor, std::int64_t Duration) = 0;
  // The title set's streams in order (every stream of its files): each takes
  // its delay, its discard flag and, for audio, its language.
  virtual int StreamCount() const = 0;
  virtual TAV_Input_Stream* GetStream(int Index) = 0;  // null outside
  // File's N-th audio stream, null when it has none of that number.
  virtual TAV_Input_Stream* GetAudioStream(const TAv_input_file* File, int N) = 0;

  // The engine hands on its log event and encoder thread count when it adds the
  // title set.
  virtual void SetOnLog(const TLogFmtEvent& OnLog) = 0;
  virtual void SetThreadCount(int Count) = 0;

  // Sum of the durations of the files that have video, in AV_TIME_BASE units
  // (microseconds); 0 when unknown.
  virtual std::int64_t GetDuration() const = 0;
  // Frame rate and display aspect of the first file with video; {0, 1} and 0
  // when there is none.
  virtual AVRational GetFrameRate() const = 0;
  virtual double GetAspect() const = 0;
  // Bit/s of the audio as it will be written (copied or encoded).
  virtual std::int64_t GetAudioBitrate() const = 0;
  // Estimated bytes of that audio over the title.
  virtual std::int64_t GetAudioSize() const = 0;
  // Bytes of all source files, and how many of them have been read so far.
  virtual std::int64_t GetSourceSize() const = 0;
  virtual std::int64_t GetReadPosition() const = 0;
  // Full name of the first part of the first source (for the log).
  virtual QString FirstFileName() const = 0;

  // The record of what the multiplexer wrote for this title set.
  virtual IVobuInfo& Vobus() = 0;

  // True when the external subtitles hold a VobSub file; IsPal is then the
  // standard it was made for (its pictures are taller than 480 lines).
  virtual bool FindVobSubStandard(bool& IsPal) = 0;
  virtual std::vector<TExtSubtitleStats> ExternalSubtitleStats() const = 0;
  virtual void CloseSubtitles() = 0;
};
