#pragma once
// What the transcode of a title set reads from the title set's sources: its
// streams (one record per stream of its files, in title-set order), packets in
// time order with the ends of the files, and the steps that fix start times and
// DVD stream ids. The title set of the sources implements it beside ITitleSet;
// the transcoder finds it on the title set it is given.

#include "source/AudioCopyRule.h"
#include "codec/FFmpegHeaders.h"

#include <QString>

#include <cstdint>

class ISubtitleList;
class TUserChapterList;
class TVobuCollection;

struct TTranscodeStreamInfo {
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  // The demuxer's parameters; null for the stream of an external subtitle file.
  const AVCodecParameters* Codec = nullptr;
  // Audio: what the copy-or-encode rule is asked about.
  TAudioStreamFacts AudioFacts;
  // Video: the file's frame rate and display aspect.
  AVRational FrameRate{0, 1};
  double DisplayAspect = 0;
  int FileIndex = 0;     // of the title set's files, 0-based
  int StreamNumber = 0;  // within its file
  bool Discarded = false;
  // Video: the file's main video stream (the largest picture).
  bool MainVideo = true;
  // Time added to the stream's times (µs): the delay the user gave it.
  std::int64_t DelayUs = 0;
  // $C0 video, $80 + n audio, $20 + n sub-pictures; from AssignStreamIds.
  std::uint8_t DvdStreamId = 0;
  QString Language;  // two-letter DVD code or empty
  std::uint16_t CellId = 1;
  TUserChapterList* Chapters = nullptr;  // the file's marks; may be null
  // The stream of an earlier file of a chain whose output this one continues
  // (the first of the chain), -1 when it has an output of its own.
  int ChainHead = -1;
};

enum class TSourceRead { Packet, EndOfFile, End };

class ITranscodeSource {
public:
  virtual ~ITranscodeSource() = default;

  virtual int StreamCount() const = 0;
  virtual TTranscodeStreamInfo StreamInfo(int Index) const = 0;
  // The stream is read no more (its packets are dropped).
  virtual void DiscardStream(int Index) = 0;
  // Fixes the streams' start times and delays before the first packet is read.
  virtual void NormalizeStartTimes() = 0;
  // DVD stream ids of the streams not discarded; the number of streams given one.
  virtual int AssignStreamIds() = 0;

  // The next packet in time order, its times in AV_TIME_BASE units on the title
  // set's time line (0 is where the earliest stream of the first file begins;
  // a later file of a chain goes on where the one before it ended), without the
  // stream's delay, which the transcode adds.
  // EndOfFile reports that file File has no more packets (Packet is empty);
  // End that every file is read.
  virtual TSourceRead ReadPacket(AVPacket& Packet, int& Stream, int& File) = 0;
  virtual bool FileHasVideo(int File) const = 0;

  // What the multiplexer records for the title set.
  virtual TVobuCollection* Collection() = 0;

  // Where the transcode expects the stream's next DTS (µs, as ReadPacket gives
  // times): the stream furthest behind is read next.
  virtual void SetExpectedDts(int /*Stream*/, std::int64_t /*Dts*/) {}
  // Loads the external subtitle files; false when they cannot go together.
  virtual bool PrepareSubtitles() { return true; }
  // The external subtitle files, whose packets are interleaved with the video;
  // null without any.
  virtual ISubtitleList* Subtitles() { return nullptr; }
};
