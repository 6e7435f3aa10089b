/*
 * Gathers the source files of one title, keeps a record for the streams the demuxer lists and
 * merges their packets into one sequence ordered by time. AddFile opens a source and appends its
 * records; PrepareSubtitles appends records for external subtitles. NormalizeStartTimes and
 * AssignStreamIds then work over the whole record list, so they belong after both and before the
 * first ReadPacket. ReadPacket picks a file through its records' NextDts, which the caller has to
 * advance. Records point to files and to each other by plain pointers, so their owners must
 * outlive that use.
 */
#include "source/Av_titleset.h"

#include "source/AudioCopyRule.h"

#include <algorithm>

namespace {
// 60,000,000 in AV_TIME_BASE units; ReadPacket still accepts a duration of exactly this much.
constexpr std::int64_t kMaxPacketDuration = INT64_C(60) * AV_TIME_BASE;
}  // namespace

// A copy of the moment: taken before AssignStreamIds it still carries DvdStreamId 0, and later
// changes to Discard or the language do not reach it.
TMuxStreamInfo TAV_Input_Stream::MuxStreamInfo() const {
  TMuxStreamInfo m;
  m.Kind = Info.Kind;
  m.Codec = Info.Codec;
  m.Channels = Info.Channels;
  m.Language = Info.Language;
  m.DvdStreamId = DvdStreamId;
  m.Discarded = Discard;
  return m;
}

// The list holds pointers, so the address returned stays valid when the vector grows; the
// Predecessor and Successor links depend on that.
TAV_Input_Stream* TAv_Input_Stream_Array::Add(std::unique_ptr<TAV_Input_Stream> Item) {
  FItems.push_back(std::move(Item));
  return FItems.back().get();
}

TAV_Input_Stream* TAv_Input_Stream_Array::FindByStream(const AVStream* Stream) const {
  // External subtitle records have a null Stream(), so a search for null would otherwise match the
  // first of them.
  if (!Stream) return nullptr;
  for (const auto& s : FItems)
    if (s->Stream() == Stream) return s.get();
  return nullptr;
}

TAV_Input_Stream* TAv_Input_Stream_Array::Find(const TAv_input_file* File, int Index) const {
  // External subtitle records carry index -1; without this test a negative index would find one of
  // them instead of nothing.
  if (Index < 0) return nullptr;
  for (const auto& s : FItems)
    if (s->OwnerFile == File && s->Info.Index == Index) return s.get();
  return nullptr;
}

TAV_Input_Stream* Tav_titleset::GetAudioStream(const TAv_input_file* File, int N) {
  return File ? FStreams.Find(File, File->AudioStreamIndex(N)) : nullptr;
}

void TAv_Input_Stream_Array::RemoveOwnedBy(const TAv_input_file* File) {
  // The match is by owner alone, so external subtitle records attached to File go as well.
  std::erase_if(FItems, [&](const auto& s) { return s->OwnerFile == File; });
}

std::int64_t RepairPacketDuration(std::int64_t Duration, std::int64_t Dts, std::int64_t LastDts,
                                  std::int64_t LastDuration, bool IsVideo, std::int64_t FrameDuration) {
  if (Duration > 0) return Duration;
  const bool stepKnown = Dts != AV_NOPTS_VALUE && LastDts != AV_NOPTS_VALUE;
  const std::int64_t step = stepKnown ? Dts - LastDts : -1;
  // The previous duration caps the step, so a gap in the timestamps does not become one long
  // packet: a step of 500000 after a duration of 40000 gives 40000. A backward step counts as 0
  // here.
  std::int64_t d = std::min<std::int64_t>(step >= 0 ? step : 0, LastDuration);
  // Reached with a zero previous duration too, as for the second packet of a stream that gives
  // none: a step of 40000 is then taken uncapped.
  if (d <= 0) d = step;
  // Still nothing for a first packet (step -1), a repeated DTS (step 0) or a backward one. Video
  // falls back to the frame duration, other kinds to 0, so the result is never negative.
  if (d <= 0) d = IsVideo ? std::max<std::int64_t>(FrameDuration, 0) : 0;
  return d;
}

// ---------------------------------------------------------------------------

Tav_titleset::Tav_titleset()
    : FPalette(std::make_unique<TDVDPalette>()), FSubtitles(std::make_unique<TEmptySubtitleList>()) {
  FPalette->Add(0x000000);
  FPalette->Add(0xFFFFFF);
  FVobus = std::make_unique<TVobuCollectionInfo>(FPalette.get());
}

// Members are destroyed in reverse order of declaration, which would take FFiles before FStreams;
// hence the explicit order. FPalette, declared first, outlives the collection that refers to it.
Tav_titleset::~Tav_titleset() {
  // Records point into the files; they go first.
  FVobus.reset();
  FStreams = TAv_Input_Stream_Array();
  FSubtitles.reset();
  FFiles.Clear();
}

void Tav_titleset::SetOnLog(const TLogFmtEvent& Event) {
  // Kept as well as passed on, because AddFile and AddSubtitleFile hand OnLog to what they create
  // later.
  OnLog = Event;
  for (int i = 0; i < FFiles.Count(); ++i) FFiles.GetItem(i)->OnLog = Event;
  if (FSttList) FSttList->SetOnLog(Event);
}

void Tav_titleset::SetSubtitleList(std::unique_ptr<ISubtitleList> List) {
  // A null list is replaced by an empty one, so FSubtitles can be used without a test.
  FSubtitles = List ? std::move(List) : std::make_unique<TEmptySubtitleList>();
  // A second, non-owning view of the same object, null when the list is of another class. The
  // owners are cleared below because they are indexed by the files of the former list.
  FSttList = dynamic_cast<TSttList*>(FSubtitles.get());
  FSubtitleOwners.clear();
}

TSttFile* Tav_titleset::AddSubtitleFile() {
  if (!FLastFile) {
    Log(EVT_ERROR, QStringLiteral("A subtitle file needs a source file to go with"));
    return nullptr;
  }
  // A list of another class, the initial empty one included, is replaced here and its contents
  // dropped.
  if (!FSttList) {
    auto list = std::make_unique<TSttList>(FPalette.get());
    list->SetOnLog(OnLog);
    SetSubtitleList(std::move(list));
  }
  // Keeps owner indexes equal to file indexes when files were put on the list by other means. With
  // two files there and no owners yet, both get the last source, and the new file's owner lands at
  // index 2.
  FSubtitleOwners.resize(static_cast<std::size_t>(FSttList->FileCount()), FLastFile);
  TSttFile* file = FSttList->AddFile();
  FSubtitleOwners.push_back(FLastFile);
  return file;
}

TAv_input_file* Tav_titleset::AddFile(const TFileCluster& Files, TAv_input_file* Predecessor, std::int64_t Duration) {
  auto owned = std::make_unique<TAv_input_file>();
  // Thread count and log must be set before Open, which uses the settings and reports through the
  // log.
  owned->ThreadCount = FThreadCount;
  owned->OnLog = OnLog;
  owned->AssignFiles(Files);
  if (!owned->Open()) {
    LogFmt(EVT_ERROR, QStringLiteral("Input file \"%s\" can't be opened"), {owned->FirstFileName()});
    return nullptr;
  }
  TAv_input_file* file = FFiles.Add(std::move(owned));
  FLastFile = file;

  file->SetUserDuration(Duration == AV_NOPTS_VALUE ? file->ContainerDuration() : Duration);
  // Just a file with video starts a new cell id, the first getting 1; a file without video shares
  // the id of the video file added before it.
  if (file->HasVideo()) ++FNextCellId;
  file->CellId = FNextCellId;
  // The first video file with a known frame rate sets the title's aspect, rate and start position;
  // later files leave them alone.
  if (file->HasVideo() && FFrameRate.num == 0) {
    FAspect = file->DisplayAspect();
    FFrameRate = file->FrameRate();
    FStartPosition = file->SeekStart();
  }

  const int fileIndex = FFiles.Count() - 1;
  for (const TSourceStreamInfo& info : file->Streams()) {
    // The record starts with Discard true, and AddFile leaves it so; a stream is handed out by
    // ReadPacket only after the flag is cleared.
    auto record = std::make_unique<TAV_Input_Stream>(file, info);
    switch (info.Kind) {
      case TMuxStreamKind::Video: ++FVideoCount; break;
      case TMuxStreamKind::Audio: ++FAudioCount; break;
      case TMuxStreamKind::Subpicture: ++FSubtitleCount; break;
      default: break;
    }
    record->FileIndex = fileIndex;
    // Taken just before the record is appended, so Number equals its index in the list.
    record->Number = FStreams.Count();
    if (Predecessor) {
      TAV_Input_Stream* match = nullptr;
      for (int i = 0; i < FStreams.Count() && !match; ++i) {
        TAV_Input_Stream* s = FStreams.GetItem(i);
        // Skipping records that already have a successor pairs streams one to one in list order:
        // with two audio streams in both files, first joins first and second joins second.
        if (s->OwnerFile == Predecessor && s->Info.MediaType == info.MediaType && s->Kind() == info.Kind &&
            !s->Successor)
          match = s;
      }
      if (match) {
        match->Successor = record.get();
        record->Predecessor = match;
      } else {
        Log(EVT_WARNING, QStringLiteral("Added file has a stream that doesn't match its predecessor"));
      }
    }
    FStreams.Add(std::move(record));
  }
  return file;
}

bool Tav_titleset::PrepareSubtitles() {
  // A failed load does not stop the work: streams that are present still get their records, and
  // the caller learns of the failure from the result.
  const bool result = FSubtitles->LoadAll();
  FSubtitles->ApplyPalettes();
  for (const TExtSubtitleStream& s : FSubtitles->PresentStreams()) {
    TSourceStreamInfo info;
    info.Index = -1;
    info.MediaType = AVMEDIA_TYPE_SUBTITLE;
    info.Kind = TMuxStreamKind::Subpicture;
    info.Codec = AV_CODEC_ID_DVD_SUBTITLE;
    info.TimeBase = AVRational{1, 90000};
    info.Language = DvdLanguageCode(s.Language);
    // A subtitle file without a recorded owner goes with the source added last.
    TAv_input_file* owner = s.FileIndex >= 0 && s.FileIndex < static_cast<int>(FSubtitleOwners.size())
                                ? FSubtitleOwners[static_cast<std::size_t>(s.FileIndex)]
                                : FLastFile;
    auto record = std::make_unique<TAV_Input_Stream>(owner, info);
    record->FileIndex = FFiles.IndexOf(owner);
    record->Number = FStreams.Count();
    record->Discard = s.Discard;
    FSubtitles->SetOutputStream(s, record->Number);
    ++FSubtitleCount;
    FStreams.Add(std::move(record));
  }
  return result;
}

bool Tav_titleset::NormalizeStartTimes() {
  // A file whose start times were never scanned would count its streams from
  // 0 rather than from its first packet: a source starting late (an MPEG-TS
  // cut from a broadcast) would gain that much still picture at its start.
  for (int i = 0; i < FFiles.Count(); ++i) {
    TAv_input_file* const file = FFiles.GetItem(i);
    if (!file->StartsScanned()) file->ScanStartTimesApart();
  }
  const int n = FStreams.Count();
  // Without this the minimum below would be read from an empty range.
  if (n == 0) return true;
  std::vector<std::int64_t> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const TAV_Input_Stream* s = FStreams.GetItem(i);
    // Delays and offsets come from the project: bounded, so that no sum or
    // difference of them overflows.
    std::int64_t v = BoundSourceTime(s->Delay);
    // Both parts lie within 10^15, so a sum stays within 2*10^15 and a difference within 4*10^15,
    // far inside 64 bits.
    if (!s->IsExternal() && s->OwnerFile) v += BoundSourceTime(s->OwnerFile->GetPtsOffset(s->Info.Index));
    values[static_cast<std::size_t>(i)] = v;
  }
  const std::int64_t smallest = *std::min_element(values.begin(), values.end());
  for (int i = 0; i < n; ++i) {
    TAV_Input_Stream* s = FStreams.GetItem(i);
    // Offsets of 1000000 and 1040000 with no delays give 0 and 40000. The offsets themselves stay
    // in the file, so a second call would add them again and turn 40000 into 80000.
    if (!s->IsExternal()) s->Delay = values[static_cast<std::size_t>(i)] - smallest;
  }
  return true;
}

int Tav_titleset::AssignStreamIds() {
  int audio = 0, subpictures = 0, result = 0;
  // The next id of a numbered kind; false (the stream left out, with a
  // warning) once the DVD limit of that kind is reached: a ninth audio id would
  // be a DTS id, a 33rd sub-picture id no sub-picture id at all.
  auto number = [this](TAV_Input_Stream* S, int& Used, int Limit, int Base, const char* What) {
    // A chained stream takes no new number. Its predecessor was added earlier and so already has
    // its id when this loop reaches it.
    if (S->Predecessor) {
      S->DvdStreamId = S->Predecessor->DvdStreamId;
      return true;
    }
    if (Used >= Limit) {
      LogFmt(EVT_WARNING, QStringLiteral("Stream %d (%s): a DVD title holds at most %d such streams; it is left out"),
             {S->Number, What, Limit});
      S->Discard = true;
      return false;
    }
    // Gives 0x80 to 0x87 for audio and 0x20 to 0x3F for sub-pictures. Discarded streams never get
    // here, so the ids have no gaps.
    S->DvdStreamId = static_cast<std::uint8_t>(Base + Used++);
    return true;
  };
  for (int i = 0; i < FStreams.Count(); ++i) {
    TAV_Input_Stream* s = FStreams.GetItem(i);
    if (s->Discard) continue;
    bool kept = true;
    switch (s->Kind()) {
      case TMuxStreamKind::Video: s->DvdStreamId = 0xC0; break;
      case TMuxStreamKind::Audio: kept = number(s, audio, MaxAudioStreams, 0x80, "audio"); break;
      case TMuxStreamKind::Subpicture: kept = number(s, subpictures, MaxSubpictureStreams, 0x20, "sub-picture"); break;
      default: break;
    }
    if (kept && !s->Predecessor) ++result;
  }
  return result;
}

TAV_Input_Stream* Tav_titleset::ReadPacket(AVPacket& Packet, bool& EndOfFile) {
  EndOfFile = false;
  for (;;) {
    TAV_Input_Stream* chosen = nullptr;
    for (int i = 0; i < FStreams.Count(); ++i) {
      TAV_Input_Stream* s = FStreams.GetItem(i);
      // Sub-picture streams never decide which file is read; their packets come along when another
      // stream of the file is chosen.
      if (s->Kind() == TMuxStreamKind::Subpicture || !s->OwnerFile || s->OwnerFile->EndOfFile) continue;
      // The files of a chain are read one after the other.
      if (s->Predecessor && s->Predecessor->OwnerFile && !s->Predecessor->OwnerFile->EndOfFile) break;
      // Nobody keeps the next DTS of a discarded stream; left at "not yet read"
      // it would always win and read its file to the end ahead of the others.
      if (s->Discard) continue;
      // AV_NOPTS_VALUE is the smallest value, so streams not yet read come first.
      if (!chosen || s->NextDts < chosen->NextDts) chosen = s;
    }
    // Null with EndOfFile false ends the reading; a stream with EndOfFile true ends one file, and
    // the caller goes on calling.
    if (!chosen) return nullptr;

    TAv_input_file* file = chosen->OwnerFile;
    // The file reports its end and a read error alike as false, so an error also finishes this
    // file.
    if (!file->ReadPacket(Packet)) {
      file->EndOfFile = true;
      EndOfFile = true;
      return chosen;
    }
    // The packet may belong to another stream of the file than the chosen one, so the record is
    // looked up by the demuxer's index, before that index is overwritten below.
    TAV_Input_Stream* record = FStreams.Find(file, Packet.stream_index);
    if (!record) {
      av_packet_unref(&Packet);
      continue;
    }
    const AVRational tb = record->Info.TimeBase;
    const std::int64_t pts = RescaleToAvTime(Packet.pts, tb);
    std::int64_t dts = RescaleToAvTime(Packet.dts, tb);
    if (dts == AV_NOPTS_VALUE) dts = pts;
    std::int64_t duration = Packet.duration > 0 ? RescaleToAvTime(Packet.duration, tb) : 0;
    // No packet of a DVD source lasts a minute; such a duration is made up.
    if (duration == AV_NOPTS_VALUE || duration > kMaxPacketDuration) duration = 0;
    // Must run before the Last fields are updated, since it compares with the previous packet.
    duration = RepairPacketDuration(duration, dts, record->LastDts, record->LastDuration,
                                    record->Kind() == TMuxStreamKind::Video, file->FrameDuration());

    record->LastPts = pts;
    record->LastDts = dts;
    // AV_NOPTS_VALUE is the smallest 64-bit value and would stick as the minimum.
    if (dts != AV_NOPTS_VALUE) record->SmallestDts = std::min(record->SmallestDts, dts);
    record->LastDuration = duration;
    // Only the index is rewritten: the packet's times stay in the stream's time base, while the
    // converted times and the repaired duration are found in the record.
    Packet.stream_index = record->Number;
    ++record->PacketCount;
    if (record->Discard) {
      av_packet_unref(&Packet);
      continue;
    }
    return record;
  }
}

// ---------------------------------------------------------------------------
// Figures

std::int64_t Tav_titleset::GetDuration() const {
  std::int64_t sum = 0;
  // A file without video adds nothing, so separate audio sources do not lengthen the title.
  for (int i = 0; i < FFiles.Count(); ++i)
    if (FFiles.GetItem(i)->HasVideo()) sum += FFiles.GetItem(i)->GetDuration();
  return sum;
}

TAudioStreamFacts AudioFactsOf(const TSourceStreamInfo& Info) {
  TAudioStreamFacts f;
  f.Codec = Info.Codec;
  f.SampleRate = Info.SampleRate;
  f.Channels = Info.Channels;
  f.BitRate = Info.BitRate;
  f.Profile = Info.Profile;
  f.DtsCore = Info.DtsCore;
  return f;
}

std::int64_t Tav_titleset::GetAudioBitrate() const {
  std::int64_t sum = 0;
  // Goes through the files' stream lists, not the records, so Discard has no influence here or in
  // GetAudioSize.
  for (int i = 0; i < FFiles.Count(); ++i)
    for (const TSourceStreamInfo& info : FFiles.GetItem(i)->Streams())
      if (info.Kind == TMuxStreamKind::Audio) sum += AudioOutputBitrate(AudioFactsOf(info));
  return sum;
}

std::int64_t Tav_titleset::GetAudioSize() const {
  // A copied stream's rate is the file's word: the product is formed in 128
  // bits, and a total beyond 64 bits is cut to the largest size.
  __int128 bits = 0;
  for (int i = 0; i < FFiles.Count(); ++i) {
    const TAv_input_file* file = FFiles.GetItem(i);
    // Milliseconds: a minute gives 60000, and at 192000 bits per second 60000 * 192000 / 1000 =
    // 11520000 bits, or 1440000 bytes.
    const std::int64_t ms = file->GetDuration() / 1000;
    for (const TSourceStreamInfo& info : file->Streams())
      if (info.Kind == TMuxStreamKind::Audio) bits += static_cast<__int128>(ms) * AudioOutputBitrate(AudioFactsOf(info)) / 1000;
  }
  const __int128 bytes = bits / 8;
  return bytes > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                                                          : static_cast<std::int64_t>(bytes);
}

std::int64_t Tav_titleset::GetSourceSize() const {
  std::int64_t sum = 0;
  for (int i = 0; i < FFiles.Count(); ++i) sum += FFiles.GetItem(i)->SourceSize();
  return sum;
}

std::int64_t Tav_titleset::GetReadPosition() const {
  std::int64_t sum = 0;
  for (int i = 0; i < FFiles.Count(); ++i) {
    const std::int64_t pos = FFiles.GetItem(i)->ReadPosition();
    // A closed file reports -1, which must not lower the sum.
    if (pos >= 0) sum += pos;
  }
  return sum;
}

QString Tav_titleset::FirstFileName() const {
  return FFiles.Count() > 0 ? FFiles.GetItem(0)->FirstFileName() : QString();
}
