#pragma once
// One DVD title set of a conversion: the source files of one title, every
// elementary stream of them as a stream record of our own, the external
// subtitle files, the sub-picture palette and the VOBU collection that the
// multiplexer fills. The application fills it on the GUI thread before the run
// (files, delays, discard flags, offsets, chapters, languages); the conversion
// thread then reads packets from it in time order across files and streams.

#include "source/AudioCopyRule.h"
#include "source/Av_input_file.h"
#include "ISubtitleList.h"
#include "ITitleSet.h"
#include "IConversionSeams.h"
#include "mux/VobuCollectionInfo.h"

#include "SttList.h"
#include "U_DVDPalette.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

// What the copy-or-encode rule needs to know of a source's audio stream; every
// caller of the rule takes the facts from here.
TAudioStreamFacts AudioFactsOf(const TSourceStreamInfo& Info);

// One elementary stream of a title set.
class TAV_Input_Stream {
public:
  TAV_Input_Stream(TAv_input_file* Owner, const TSourceStreamInfo& Info) : OwnerFile(Owner), Info(Info) {}

  // The file that delivers its packets (for an external subtitle stream, the
  // file its subtitle file belongs to).
  TAv_input_file* OwnerFile;
  // What is known of the stream; Info.Index is the demuxer's stream index, -1
  // for an external subtitle stream.
  TSourceStreamInfo Info;
  // Its index in the title set's stream list; packets handed out carry it.
  int Number = -1;
  int FileIndex = -1;
  std::uint8_t DvdStreamId = 0;
  int PacketCount = 0;
  // A discarded stream's packets are read and dropped.
  bool Discard = true;
  bool DecoderOpen = false;
  bool Decode = true;
  // The same-type stream of the previous and next file of a chain.
  TAV_Input_Stream* Predecessor = nullptr;
  TAV_Input_Stream* Successor = nullptr;
  // AV_TIME_BASE units; relative to the earliest stream after NormalizeStartTimes.
  std::int64_t Delay = 0;
  std::int64_t SmallestDts = std::numeric_limits<std::int64_t>::max();
  // Of the last packet read, in AV_TIME_BASE units.
  std::int64_t LastPts = AV_NOPTS_VALUE;
  std::int64_t LastDts = AV_NOPTS_VALUE;
  std::int64_t LastDuration = 0;
  // The DTS expected next, kept by the transcode; ReadPacket reads the file of
  // the stream that is furthest behind.
  std::int64_t NextDts = AV_NOPTS_VALUE;

  TMuxStreamKind Kind() const { return Info.Kind; }
  bool IsExternal() const { return Info.Index < 0; }
  // The demuxer's stream, null for an external subtitle stream.
  AVStream* Stream() const { return IsExternal() || !OwnerFile ? nullptr : OwnerFile->GetStream(Info.Index); }
  // The stream as the multiplexer is told of it.
  TMuxStreamInfo MuxStreamInfo() const;
  // The language the disc gives the stream (a two- or three-letter code, with
  // or without a region; anything else leaves it unspecified). It reaches the
  // multiplexer and the title set's attributes when the run opens the output.
  void SetLanguage(const QString& Code) { Info.Language = DvdLanguageCode(Code); }
};

class TAv_Input_Stream_Array {
public:
  TAV_Input_Stream* Add(std::unique_ptr<TAV_Input_Stream> Item);
  TAV_Input_Stream* GetItem(int Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  // The first record of this demuxer stream, or null.
  TAV_Input_Stream* FindByStream(const AVStream* Stream) const;
  // The record of File's stream Index, or null (a stream the demuxer found after
  // the file was added has none).
  TAV_Input_Stream* Find(const TAv_input_file* File, int Index) const;
  void RemoveOwnedBy(const TAv_input_file* File);

private:
  std::vector<std::unique_ptr<TAV_Input_Stream>> FItems;
};

// The duration of a packet whose container gives none (or a non-positive
// one), all in AV_TIME_BASE units: the DTS step from the previous packet, not
// above the previous duration; for video the frame duration when nothing else
// is known. Only timestamps that are set are used.
std::int64_t RepairPacketDuration(std::int64_t Duration, std::int64_t Dts, std::int64_t LastDts,
                                  std::int64_t LastDuration, bool IsVideo, std::int64_t FrameDuration);

class Tav_titleset : public TLoggingObject, public ITitleSet {
public:
  // DVD-Video limits of one title set.
  static constexpr int MaxAudioStreams = 8;
  static constexpr int MaxSubpictureStreams = 32;

  Tav_titleset();
  ~Tav_titleset() override;
  Tav_titleset(const Tav_titleset&) = delete;
  Tav_titleset& operator=(const Tav_titleset&) = delete;

  // Adds and opens one source; null (logged) when it cannot be opened, and
  // the title set then keeps nothing of it. Duration is the user's duration,
  // or AV_NOPTS_VALUE for the container's.
  TAv_input_file* AddFile(const TFileCluster& Files, TAv_input_file* Predecessor, std::int64_t Duration) override;

  // The external subtitle files; an empty list until one is given.
  void SetSubtitleList(std::unique_ptr<ISubtitleList> List);
  ISubtitleList& Subtitles() { return *FSubtitles; }
  // A new subtitle file of the source added last, on the title set's subtitle
  // list and with its log; the caller names it and copies the project's
  // settings in with TSttFile::Assign. Null (logged) before any source.
  TSttFile* AddSubtitleFile();
  // Loads the subtitle files, puts the VobSub colours into the palette and
  // adds one stream record per present stream.
  bool PrepareSubtitles();

  // Delays made relative to the earliest stream (delay plus PTS offset). The
  // start times of a file not yet scanned are scanned first (through a second
  // reader), so the offsets are always the file's own.
  bool NormalizeStartTimes();
  // DVD ids: video $C0, audio $80 + n, sub-pictures $20 + m, a chained stream
  // its predecessor's. Streams beyond the DVD limits are discarded with a
  // warning. Gives the number of kept streams without a predecessor.
  int AssignStreamIds();
  // The next packet in time order: from the file of the kept stream that is
  // furthest behind (by NextDts; not yet read counts as furthest), the files of
  // a chain one after the other. Packets of discarded streams and of streams
  // the demuxer found late are read and dropped. Null when every file is
  // exhausted; on a file's end EndOfFile is true and the chosen stream comes
  // back with an empty packet.
  TAV_Input_Stream* ReadPacket(AVPacket& Packet, bool& EndOfFile);

  Tav_input_file_array& Files() { return FFiles; }
  TAv_Input_Stream_Array& Streams() { return FStreams; }
  TAv_input_file* LastFile() const { return FLastFile; }
  TDVDPalette& Palette() { return *FPalette; }
  TVobuCollection& VobuCollection() { return *FVobus; }
  int VideoCount() const { return FVideoCount; }
  int AudioCount() const { return FAudioCount; }
  int SubtitleCount() const { return FSubtitleCount; }
  std::int64_t StartPosition() const { return FStartPosition; }
  int ThreadCount() const { return FThreadCount; }

  // ITitleSet
  int StreamCount() const override { return FStreams.Count(); }
  TAV_Input_Stream* GetStream(int Index) override {
    return Index >= 0 && Index < FStreams.Count() ? FStreams.GetItem(Index) : nullptr;
  }
  TAV_Input_Stream* GetAudioStream(const TAv_input_file* File, int N) override;
  void SetOnLog(const TLogFmtEvent& Event) override;
  void SetThreadCount(int Count) override { FThreadCount = std::max(Count, 1); }
  std::int64_t GetDuration() const override;
  AVRational GetFrameRate() const override { return FFrameRate; }
  double GetAspect() const override { return FAspect; }
  std::int64_t GetAudioBitrate() const override;
  std::int64_t GetAudioSize() const override;
  std::int64_t GetSourceSize() const override;
  std::int64_t GetReadPosition() const override;
  QString FirstFileName() const override;
  IVobuInfo& Vobus() override { return *FVobus; }
  bool FindVobSubStandard(bool& IsPal) override { return FSubtitles->FindVobSubStandard(IsPal); }
  std::vector<TExtSubtitleStats> ExternalSubtitleStats() const override { return FSubtitles->Stats(); }
  void CloseSubtitles() override { FSubtitles->CloseSubStreams(); }

private:
  std::unique_ptr<TDVDPalette> FPalette;  // before the collection, which refers to it
  std::unique_ptr<TVobuCollectionInfo> FVobus;
  TAv_Input_Stream_Array FStreams;
  Tav_input_file_array FFiles;
  std::unique_ptr<ISubtitleList> FSubtitles;
  // The same list when it is the format library's; the source each of its
  // files belongs to, by file index.
  TSttList* FSttList = nullptr;
  std::vector<TAv_input_file*> FSubtitleOwners;
  TAv_input_file* FLastFile = nullptr;
  int FThreadCount = 1;
  double FAspect = 0;
  AVRational FFrameRate{0, 1};
  std::int64_t FStartPosition = 0;
  int FVideoCount = 0, FAudioCount = 0, FSubtitleCount = 0;
  std::uint16_t FNextCellId = 0;
};

// Makes the engine's title sets.
class TSourceTitleSetFactory final : public ITitleSetFactory {
public:
  std::unique_ptr<ITitleSet> CreateTitleSet() override { return std::make_unique<Tav_titleset>(); }
};
