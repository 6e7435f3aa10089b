#pragma once
// The title set of the sources as the transcode reads it: its stream records,
// its packets in time order with their times counted from the earliest start
// of their file, and the delays that NormalizeStartTimes gives the streams.

#include "source/Av_titleset.h"
#include "source/ITranscodeSource.h"

class TTitleSetSource : public ITranscodeSource {
public:
  explicit TTitleSetSource(Tav_titleset& TitleSet) : FSet(TitleSet) {}

  int StreamCount() const override { return FSet.Streams().Count(); }
  TTranscodeStreamInfo StreamInfo(int Index) const override;
  void DiscardStream(int Index) override;
  void NormalizeStartTimes() override { FSet.NormalizeStartTimes(); }
  int AssignStreamIds() override { return FSet.AssignStreamIds(); }
  TSourceRead ReadPacket(AVPacket& Packet, int& Stream, int& File) override;
  bool FileHasVideo(int File) const override;
  TVobuCollection* Collection() override { return &FSet.VobuCollection(); }
  void SetExpectedDts(int Stream, std::int64_t Dts) override;
  bool PrepareSubtitles() override { return FSet.PrepareSubtitles(); }
  ISubtitleList* Subtitles() override { return &FSet.Subtitles(); }

private:
  // Where a stream's times begin on the title set's time line: its file's
  // earliest PTS, less where its file begins (µs).
  std::int64_t Origin(const TAV_Input_Stream& S);

  Tav_titleset& FSet;
  // Per file: where it begins on the title set's time line, and where its
  // packets reached (µs); a chain's next file begins where the last ended.
  std::vector<std::int64_t> FFileStart, FFileEnd;
};
