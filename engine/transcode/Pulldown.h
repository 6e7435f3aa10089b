#pragma once
// Soft pulldown: a source encoded at its own rate below the DVD rate (23.976 fps
// film for NTSC, for example) is flagged so that the decoder shows some pictures
// for three fields instead of two. Each encoded MPEG-2 video packet is rewritten
// in place: the target's frame_rate_code in the sequence header,
// progressive_sequence cleared, top_field_first / repeat_first_field /
// progressive_frame in every picture coding extension from the pattern, and the
// GOP time codes counted in target-rate frames.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

class EPulldownError : public std::runtime_error {
public:
  explicit EPulldownError(const QString& Msg) : std::runtime_error(Msg.toStdString()), FMessage(Msg) {}
  const QString& Message() const { return FMessage; }

private:
  QString FMessage;
};

class TPulldown {
public:
  // Raises EPulldownError for a target that is no MPEG-2 rate, or a pair whose
  // target is above 1.5 times or below the source.
  TPulldown(double SourceFps, double TargetFps);

  // Chooses the parity of the first picture and clears the counters. True.
  bool BuildPattern(bool TopFieldFirst);
  // Rewrites one encoded packet in place. True when it held a picture coding
  // extension (that is, a picture); bytes past the end are never touched.
  bool ProcessPacket(std::uint8_t* Data, std::size_t Size);

  // The pattern entry of a picture in display order: bit 0 repeat_first_field,
  // bit 1 top_field_first. Computed from the index, so titles of any length work.
  std::uint8_t PatternEntry(std::int64_t DisplayIndex) const;

  double TargetRate() const { return FTargetRate; }
  double SourceRate() const { return FSourceRate; }
  std::int64_t TargetNum() const { return FTargetNum; }
  std::int64_t TargetDen() const { return FTargetDen; }
  std::int64_t SourceNum() const { return FSourceNum; }
  std::int64_t SourceDen() const { return FSourceDen; }
  int FrameRateCode() const { return FFrameRateCode; }
  int TimeCodeBase() const { return FTimeCodeBase; }
  int DropFlag() const { return FDropFlag; }
  bool Built() const { return FBuilt; }

  // Read by the video path after each packet.
  std::int64_t FieldCount() const { return FFieldCount; }
  int PictureFields() const { return FPictureFields; }
  std::int64_t EarlierFields() const { return FEarlierFields; }
  std::int64_t GopFields() const { return FGopFields; }
  int TicksPerFrame() const { return FTicksPerFrame; }
  int TemporalReference() const { return FTemporalReference; }

  // Time code of the last GOP header written.
  int TcHours() const { return FTcHours; }
  int TcMinutes() const { return FTcMinutes; }
  int TcSeconds() const { return FTcSeconds; }
  int TcFrames() const { return FTcFrames; }

private:
  int FieldsOf(std::int64_t DisplayIndex) const { return 2 + (PatternEntry(DisplayIndex) & 1); }
  void WriteTimeCode(std::uint8_t* p);

  double FTargetRate = 0, FSourceRate = 0;
  std::int64_t FTargetNum = 0, FTargetDen = 1, FSourceNum = 0, FSourceDen = 1;
  int FFrameRateCode = 0;
  int FTimeCodeBase = 0;
  int FDropFlag = 0;
  bool FFirstTop = false;
  bool FBuilt = false;
  int FTemporalReference = 0;
  int FTcHours = 0, FTcMinutes = 0, FTcSeconds = 0, FTcFrames = 0;
  std::int64_t FFieldCount = 0;
  int FPictureFields = 0;
  std::int64_t FEarlierFields = 0;
  std::int64_t FGopFields = 0;
  int FTicksPerFrame = 0;
  std::int64_t FPicturesBeforeGop = 0;
  std::int64_t FPicturesInGop = 0;
};
