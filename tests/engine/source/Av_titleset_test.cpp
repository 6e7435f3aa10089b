// Title sets over the fixtures: stream records, DVD ids, delays, the order in
// which packets come out of one or several files, and the budget figures.

#include "source/AudioCopyRule.h"
#include "source/Av_titleset.h"
#include "SourceTestSupport.h"
#include "VobSubWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace {

using testsupport::Fixture;

TAv_input_file* Add(Tav_titleset& Ts, const char* Name, TAv_input_file* Predecessor = nullptr) {
  TFileCluster c;
  c.FindParts(FixturePath(Name));
  return Ts.AddFile(c, Predecessor, AV_NOPTS_VALUE);
}

void KeepAll(Tav_titleset& Ts) {
  for (int i = 0; i < Ts.Streams().Count(); ++i) Ts.Streams().GetItem(i)->Discard = false;
}

// What the transcode does with each packet for the choice of the next one.
void Advance(TAV_Input_Stream* S) {
  if (S->LastDts != AV_NOPTS_VALUE) S->NextDts = S->LastDts + S->LastDuration;
}

TEST(TitleSet, StreamRecordsAndFiguresOfOneSource) {
  TLogLines log;
  Tav_titleset ts;
  ts.SetOnLog(log.Event());
  TAv_input_file* f = Add(ts, "mkv_h264_ac3_aac_480p2997.mkv");
  ASSERT_NE(f, nullptr) << log.All().toStdString();
  EXPECT_EQ(f->OnLog != nullptr, true);
  EXPECT_EQ(ts.LastFile(), f);
  EXPECT_EQ(f->CellId, 1);
  ASSERT_EQ(ts.Streams().Count(), 3);
  EXPECT_EQ(ts.VideoCount(), 1);
  EXPECT_EQ(ts.AudioCount(), 2);
  EXPECT_EQ(av_cmp_q(ts.GetFrameRate(), AVRational{30000, 1001}), 0);
  EXPECT_NEAR(ts.GetAspect(), 4.0 / 3, 1e-3);
  EXPECT_EQ(ts.FirstFileName(), FixturePath("mkv_h264_ac3_aac_480p2997.mkv"));

  for (int i = 0; i < 3; ++i) {
    const TAV_Input_Stream* s = ts.Streams().GetItem(i);
    EXPECT_EQ(s->Number, i);
    EXPECT_EQ(s->FileIndex, 0);
    EXPECT_TRUE(s->Discard);  // until the application keeps it
    EXPECT_EQ(s->Stream(), f->FormatContext()->streams[i]);
    EXPECT_EQ(ts.Streams().FindByStream(s->Stream()), s);
  }
  const TAV_Input_Stream* ac3 = ts.Streams().GetItem(1);
  EXPECT_EQ(ac3->Info.Codec, AV_CODEC_ID_AC3);
  EXPECT_EQ(ac3->Info.Language, "en");
  EXPECT_EQ(ac3->Info.BitRate, 448000);
  EXPECT_EQ(ac3->Info.TimeBase.den, 1000);
  EXPECT_EQ(ts.Streams().GetItem(2)->Info.Language, "fr");

  // AC-3 at 48 kHz, 448 kbit/s is copied; the stereo AAC is encoded at 192 kbit/s.
  EXPECT_EQ(ts.GetAudioBitrate(), 448000 + 192000);
  const std::int64_t ms = f->GetDuration() / 1000;
  EXPECT_EQ(ts.GetAudioSize(), ms * 640000 / 1000 / 8);
  EXPECT_EQ(ts.GetDuration(), f->GetDuration());
  EXPECT_EQ(ts.GetSourceSize(), static_cast<std::int64_t>(std::filesystem::file_size(Fixture("mkv_h264_ac3_aac_480p2997.mkv"))));

  // The palette starts black and white; the collection is drawn with it.
  EXPECT_EQ(ts.Palette().Count(), 2);
  EXPECT_EQ(ts.Palette().GetColor(1), 0xFFFFFFu);
  EXPECT_EQ(ts.VobuCollection().Palette(), &ts.Palette());
  ts.Vobus().SetWide(true);
  EXPECT_TRUE(ts.VobuCollection().Wide());
  EXPECT_EQ(dynamic_cast<TVobuCollection*>(&ts.Vobus()), &ts.VobuCollection());

  // No subtitle files until the subtitle list is given.
  bool pal = false;
  EXPECT_FALSE(ts.FindVobSubStandard(pal));
  EXPECT_TRUE(ts.ExternalSubtitleStats().empty());
  EXPECT_TRUE(ts.PrepareSubtitles());
  EXPECT_EQ(ts.Streams().Count(), 3);
  EXPECT_EQ(log.Count(EVT_ERROR), 0);
}

TEST(TitleSet, AFileThatCannotBeOpenedLeavesNothingBehind) {
  for (const char* name : {"garbage.avi", "truncated.mp4"}) {
    TLogLines log;
    Tav_titleset ts;
    ts.SetOnLog(log.Event());
    EXPECT_EQ(Add(ts, name), nullptr);
    EXPECT_TRUE(log.Has(EVT_ERROR, "Input file \"" + FixturePath(name) + "\" can't be opened"));
    EXPECT_EQ(ts.Files().Count(), 0);
    EXPECT_EQ(ts.Streams().Count(), 0);
    EXPECT_EQ(ts.LastFile(), nullptr);
    bool eof = false;
    TAvPacketPtr p = MakeAvPacket();
    EXPECT_EQ(ts.ReadPacket(*p, eof), nullptr);
  }
}

TEST(TitleSet, DvdIdsFollowTheFileAndStayWithinTheDvdLimits) {
  Tav_titleset ts;
  ASSERT_NE(Add(ts, "mkv_h264_ac3_aac_480p2997.mkv"), nullptr);
  KeepAll(ts);
  EXPECT_EQ(ts.AssignStreamIds(), 3);
  EXPECT_EQ(ts.Streams().GetItem(0)->DvdStreamId, 0xC0);
  EXPECT_EQ(ts.Streams().GetItem(1)->DvdStreamId, 0x80);
  EXPECT_EQ(ts.Streams().GetItem(2)->DvdStreamId, 0x81);

  // A discarded stream keeps id 0 and uses up no number.
  Tav_titleset ts2;
  ASSERT_NE(Add(ts2, "mkv_h264_ac3_aac_480p2997.mkv"), nullptr);
  KeepAll(ts2);
  ts2.Streams().GetItem(1)->Discard = true;
  EXPECT_EQ(ts2.AssignStreamIds(), 2);
  EXPECT_EQ(ts2.Streams().GetItem(1)->DvdStreamId, 0);
  EXPECT_EQ(ts2.Streams().GetItem(2)->DvdStreamId, 0x80);

  // Ten audio and 34 sub-picture streams: the ninth audio and the 33rd
  // sub-picture stream on are left out with a warning; a chained stream takes
  // its predecessor's id and is not counted.
  TLogLines log;
  Tav_titleset many;
  many.SetOnLog(log.Event());
  auto add = [&](TMuxStreamKind kind) {
    TSourceStreamInfo info;
    info.Kind = kind;
    info.Index = many.Streams().Count();
    auto* s = many.Streams().Add(std::make_unique<TAV_Input_Stream>(nullptr, info));
    s->Number = info.Index;
    s->Discard = false;
    return s;
  };
  std::vector<TAV_Input_Stream*> audio, subs;
  for (int i = 0; i < 10; ++i) audio.push_back(add(TMuxStreamKind::Audio));
  for (int i = 0; i < 34; ++i) subs.push_back(add(TMuxStreamKind::Subpicture));
  TAV_Input_Stream* chained = add(TMuxStreamKind::Audio);
  chained->Predecessor = audio[3];
  EXPECT_EQ(many.AssignStreamIds(), 8 + 32);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(audio[i]->DvdStreamId, 0x80 + i);
  for (int i = 8; i < 10; ++i) EXPECT_TRUE(audio[i]->Discard);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(subs[i]->DvdStreamId, 0x20 + i);
  EXPECT_TRUE(subs[32]->Discard && subs[33]->Discard);
  EXPECT_EQ(chained->DvdStreamId, 0x83);
  EXPECT_FALSE(chained->Discard);
  EXPECT_EQ(log.Count(EVT_WARNING), 4);
}

TEST(TitleSet, AFileWithMoreStreamsThanADvdTakesTheFirstOnes) {
  TLogLines log;
  Tav_titleset ts;
  ts.SetOnLog(log.Event());
  ASSERT_NE(Add(ts, "many_streams.mkv"), nullptr);
  ASSERT_EQ(ts.Streams().Count(), TAv_input_file::MaxStreams);
  KeepAll(ts);
  EXPECT_EQ(ts.AssignStreamIds(), 1 + 8);
  EXPECT_EQ(ts.Streams().GetItem(8)->DvdStreamId, 0x87);
  EXPECT_TRUE(ts.Streams().GetItem(9)->Discard);
  EXPECT_TRUE(log.Has(EVT_WARNING, "a DVD title holds at most 8 such streams"));
  TAvPacketPtr p = MakeAvPacket();
  bool eof = false;
  std::set<int> seen;
  while (TAV_Input_Stream* s = ts.ReadPacket(*p, eof)) {
    if (eof) continue;
    seen.insert(s->Number);
    Advance(s);
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(TitleSet, DelaysBecomeRelativeToTheEarliestStream) {
  Tav_titleset ts;
  TAv_input_file* f = Add(ts, "mkv_h264_ac3_aac_480p2997.mkv");
  ASSERT_NE(f, nullptr);
  f->SetPtsOffset(0, 150000);
  f->SetPtsOffset(1, 0);
  f->SetPtsOffset(2, 100000);
  ts.Streams().GetItem(0)->Delay = 0;
  ts.Streams().GetItem(1)->Delay = 200000;
  ts.Streams().GetItem(2)->Delay = 0;
  EXPECT_TRUE(ts.NormalizeStartTimes());
  EXPECT_EQ(ts.Streams().GetItem(0)->Delay, 50000);
  EXPECT_EQ(ts.Streams().GetItem(1)->Delay, 100000);
  EXPECT_EQ(ts.Streams().GetItem(2)->Delay, 0);

  // Figures from a project are not trusted to stay in range: no sum of them
  // overflows, and the order they give is kept.
  ts.Streams().GetItem(0)->Delay = INT64_MAX;
  ts.Streams().GetItem(1)->Delay = INT64_MIN;
  f->SetPtsOffset(1, INT64_MIN);
  EXPECT_TRUE(ts.NormalizeStartTimes());
  EXPECT_EQ(ts.Streams().GetItem(1)->Delay, 0);
  EXPECT_GT(ts.Streams().GetItem(2)->Delay, 0);
  EXPECT_GT(ts.Streams().GetItem(0)->Delay, ts.Streams().GetItem(2)->Delay);
}

TEST(TitleSet, AUserDurationOrStartBeyondAnyRealTimeIsBounded) {
  Tav_titleset ts;
  TFileCluster c;
  c.FindParts(FixturePath("mkv_h264_ac3_aac_480p2997.mkv"));
  TAv_input_file* f = ts.AddFile(c, nullptr, INT64_MAX);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetDuration(), kMaxSourceTime);
  EXPECT_EQ(ts.GetDuration(), kMaxSourceTime);
  // 448 + 192 kbit/s over that time, in bytes.
  EXPECT_EQ(ts.GetAudioSize(), kMaxSourceTime / 1000 * 640000 / 1000 / 8);
  ASSERT_NE(ts.AddFile(c, nullptr, INT64_MAX), nullptr);
  EXPECT_EQ(ts.GetDuration(), 2 * kMaxSourceTime);

  auto src = MakeSource(FixturePath("mkv_h264_ac3_aac_480p2997.mkv"));
  src->UserStart = INT64_MAX;
  EXPECT_TRUE(src->Open());
  EXPECT_EQ(src->SeekStart(), kMaxSourceTime);
}

// A file nobody scanned (a caller that only adds it) gets its start times
// scanned before the delays are made, and is read again from its beginning:
// a late-starting transport stream then counts from its first packet.
TEST(TitleSet, AFileNotScannedIsScannedAndRewoundBeforeTheDelays) {
  auto firstPacket = [](TAv_input_file& F) {
    TAvPacketPtr p = MakeAvPacket();
    EXPECT_TRUE(F.ReadPacket(*p));
    return std::pair(p->stream_index, p->pos);
  };
  Tav_titleset fresh;
  TAv_input_file* g = Add(fresh, "ts_h264_ac3_240p25.ts");
  ASSERT_NE(g, nullptr);
  const auto expected = firstPacket(*g);

  Tav_titleset ts;
  TAv_input_file* f = Add(ts, "ts_h264_ac3_240p25.ts");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->StartsScanned());
  EXPECT_TRUE(ts.NormalizeStartTimes());
  EXPECT_TRUE(f->StartsScanned());
  EXPECT_GT(f->StartPtsOffset, AV_TIME_BASE);  // 1.4 s
  EXPECT_EQ(firstPacket(*f), expected);

  // Offsets the caller gave are its own and are not scanned over.
  Tav_titleset given;
  TAv_input_file* h = Add(given, "ts_h264_ac3_240p25.ts");
  ASSERT_NE(h, nullptr);
  h->SetPtsOffset(0, 0);
  EXPECT_TRUE(given.NormalizeStartTimes());
  EXPECT_EQ(h->StartPtsOffset, 0);
}

TEST(TitleSet, PacketDurationRepair) {
  const std::int64_t N = AV_NOPTS_VALUE;
  struct {
    std::int64_t Duration, Dts, LastDts, LastDuration;
    bool Video;
    std::int64_t Expected;
  } rows[] = {
      {40000, 80000, 40000, 40000, true, 40000},  // given: kept
      {0, 80000, 40000, 40000, false, 40000},     // DTS step, not above the last duration
      {0, 100000, 40000, 40000, false, 40000},    // a longer step is cut to the last duration
      {0, 60000, 40000, 40000, false, 20000},     // a shorter step stands
      {0, 80000, 40000, 0, false, 40000},         // no last duration: the step
      {0, 0, N, 0, true, 33367},                  // first video packet: the frame duration
      {0, 0, N, 0, false, 0},                     // first audio packet: unknown
      {0, N, 40000, 40000, true, 33367},          // no DTS: no step is made up
      {-5, 40000, 80000, 40000, false, 0},        // a DTS going back gives nothing
  };
  for (const auto& r : rows)
    EXPECT_EQ(RepairPacketDuration(r.Duration, r.Dts, r.LastDts, r.LastDuration, r.Video, 33367), r.Expected)
        << r.Duration << " " << r.Dts << " " << r.LastDts;
}

// The packets of one source in the demuxer's order, as ffprobe lists them.
std::vector<int> FfprobePacketStreams(const std::string& Path) {
  std::string out;
  testsupport::RunCommand("ffprobe -v error -show_entries packet=stream_index -of csv=p=0 '" + Path + "'", &out);
  std::vector<int> r;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) r.push_back(std::atoi(line.c_str()));
  return r;
}

TEST(TitleSet, OneSourceIsReadInTheDemuxersOrderWithTimesInMicroseconds) {
  for (const char* name : {"mkv_h264_ac3_aac_480p2997.mkv", "mpeg2ps_ac3_576i25.mpg", "mp4_h264_aac_720p25.mp4",
                           "ts_h264_ac3_240p25.ts"}) {
    SCOPED_TRACE(name);
    Tav_titleset ts;
    ASSERT_NE(Add(ts, name), nullptr);
    KeepAll(ts);
    std::vector<int> order;
    std::map<int, std::int64_t> lastDts;
    TAvPacketPtr p = MakeAvPacket();
    bool eof = false;
    int ends = 0;
    while (TAV_Input_Stream* s = ts.ReadPacket(*p, eof)) {
      if (eof) {
        ++ends;
        continue;
      }
      ASSERT_EQ(p->stream_index, s->Number);
      order.push_back(s->Info.Index);
      ASSERT_NE(s->LastDts, AV_NOPTS_VALUE);
      EXPECT_GT(s->LastDuration, 0);
      // Within a stream the DTS never goes back.
      if (lastDts.count(s->Number)) {
        EXPECT_GE(s->LastDts, lastDts[s->Number]);
      }
      lastDts[s->Number] = s->LastDts;
      EXPECT_EQ(s->SmallestDts, std::min(s->SmallestDts, s->LastDts));
      Advance(s);
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(order, FfprobePacketStreams(Fixture(name).string()));
    for (int i = 0; i < ts.Streams().Count(); ++i) EXPECT_GT(ts.Streams().GetItem(i)->PacketCount, 0);
    EXPECT_EQ(ts.GetReadPosition(), ts.GetSourceSize());
  }
}

TEST(TitleSet, DiscardedStreamsAreReadAndDropped) {
  Tav_titleset ts;
  ASSERT_NE(Add(ts, "mkv_h264_ac3_aac_480p2997.mkv"), nullptr);
  KeepAll(ts);
  ts.Streams().GetItem(1)->Discard = true;
  TAvPacketPtr p = MakeAvPacket();
  bool eof = false;
  int returned = 0;
  while (TAV_Input_Stream* s = ts.ReadPacket(*p, eof)) {
    if (eof) continue;
    EXPECT_NE(s->Number, 1);
    ++returned;
    Advance(s);
  }
  EXPECT_GT(ts.Streams().GetItem(1)->PacketCount, 0);
  int total = 0;
  for (int i = 0; i < 3; ++i) total += ts.Streams().GetItem(i)->PacketCount;
  EXPECT_EQ(returned + ts.Streams().GetItem(1)->PacketCount, total);
}

TEST(TitleSet, AChainOfFilesIsReadOneAfterTheOtherWithItsCellIds) {
  TLogLines log;
  Tav_titleset ts;
  ts.SetOnLog(log.Event());
  TAv_input_file* a = Add(ts, "mp4_h264_aac_720p25.mp4");
  ASSERT_NE(a, nullptr);
  TAv_input_file* b = Add(ts, "avi_mpeg4_mp3_480p23976.avi", a);
  ASSERT_NE(b, nullptr);
  TAv_input_file* c = Add(ts, "audioonly_mp2_48k.mp2", b);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(log.Count(EVT_WARNING), 0) << log.All().toStdString();
  // A file without video shares the cell of the file before it.
  EXPECT_EQ(a->CellId, 1);
  EXPECT_EQ(b->CellId, 2);
  EXPECT_EQ(c->CellId, 2);
  // Figures of the first file with video.
  EXPECT_EQ(av_cmp_q(ts.GetFrameRate(), AVRational{25, 1}), 0);
  EXPECT_NEAR(ts.GetAspect(), 16.0 / 9, 1e-3);
  EXPECT_EQ(ts.GetDuration(), a->GetDuration() + b->GetDuration());

  ASSERT_EQ(ts.Streams().Count(), 5);
  TAV_Input_Stream* s0 = ts.Streams().GetItem(0);
  TAV_Input_Stream* s3 = ts.Streams().GetItem(3);
  TAV_Input_Stream* s4 = ts.Streams().GetItem(4);
  EXPECT_EQ(ts.Streams().GetItem(2)->Predecessor, s0);
  EXPECT_EQ(s0->Successor, ts.Streams().GetItem(2));
  EXPECT_EQ(s3->Predecessor, ts.Streams().GetItem(1));
  EXPECT_EQ(s4->Predecessor, s3);
  EXPECT_EQ(s4->FileIndex, 2);
  KeepAll(ts);
  EXPECT_EQ(ts.AssignStreamIds(), 2);
  EXPECT_EQ(s4->DvdStreamId, 0x80);

  std::vector<int> fileOfPacket;
  TAvPacketPtr p = MakeAvPacket();
  bool eof = false;
  std::vector<TAv_input_file*> ended;
  while (TAV_Input_Stream* s = ts.ReadPacket(*p, eof)) {
    if (eof) {
      ended.push_back(s->OwnerFile);
      continue;
    }
    fileOfPacket.push_back(s->FileIndex);
    Advance(s);
  }
  EXPECT_EQ(ended, (std::vector<TAv_input_file*>{a, b, c}));
  EXPECT_TRUE(std::is_sorted(fileOfPacket.begin(), fileOfPacket.end()));
  EXPECT_EQ(fileOfPacket.front(), 0);
  EXPECT_EQ(fileOfPacket.back(), 2);

  // A cover picture is no video of the chain: it takes neither the film's
  // video as its predecessor nor a video id.
  Tav_titleset ts3;
  TAv_input_file* film = Add(ts3, "mp4_h264_aac_720p25.mp4");
  ASSERT_NE(Add(ts3, "mp3_cover_48k.mp3", film), nullptr);
  ASSERT_EQ(ts3.Streams().Count(), 4);
  EXPECT_EQ(ts3.VideoCount(), 1);
  EXPECT_EQ(ts3.Streams().GetItem(2)->Predecessor, ts3.Streams().GetItem(1));
  TAV_Input_Stream* cover = ts3.Streams().GetItem(3);
  EXPECT_EQ(cover->Kind(), TMuxStreamKind::Other);
  EXPECT_EQ(cover->Predecessor, nullptr);
  EXPECT_EQ(ts3.Streams().GetItem(0)->Successor, nullptr);
  KeepAll(ts3);
  ts3.AssignStreamIds();
  EXPECT_EQ(cover->DvdStreamId, 0);

  // A stream with no counterpart in the predecessor stays unlinked, with a warning.
  Tav_titleset ts2;
  ts2.SetOnLog(log.Event());
  TAv_input_file* audioOnly = Add(ts2, "audioonly_mp2_48k.mp2");
  ASSERT_NE(Add(ts2, "noaudio_720x576p25.mp4", audioOnly), nullptr);
  EXPECT_TRUE(log.Has(EVT_WARNING, "Added file has a stream that doesn't match its predecessor"));
  EXPECT_EQ(ts2.Streams().GetItem(1)->Predecessor, nullptr);
}

TEST(TitleSet, SourcesNotChainedAreInterleavedByTime) {
  Tav_titleset ts;
  ASSERT_NE(Add(ts, "mp4_h264_aac_720p25.mp4"), nullptr);
  ASSERT_NE(Add(ts, "avi_mpeg4_mp3_480p23976.avi"), nullptr);
  KeepAll(ts);
  // The audio of the first file is left out: the choice must not stall on it.
  ts.Streams().GetItem(1)->Discard = true;
  TAvPacketPtr p = MakeAvPacket();
  bool eof = false;
  std::int64_t reached[2] = {0, 0};
  int switches = 0, last = -1;
  std::int64_t widest = 0;
  int ends = 0;
  while (TAV_Input_Stream* s = ts.ReadPacket(*p, eof)) {
    if (eof) {
      ++ends;
      continue;
    }
    reached[s->FileIndex] = std::max(reached[s->FileIndex], s->LastDts);
    if (ends == 0) widest = std::max(widest, std::abs(reached[0] - reached[1]));
    if (last >= 0 && last != s->FileIndex) ++switches;
    last = s->FileIndex;
    Advance(s);
  }
  EXPECT_EQ(ends, 2);
  EXPECT_GT(switches, 20);
  // Neither file runs ahead of the other by more than the demuxer's own
  // interleaving (about one second of either file).
  EXPECT_LT(widest, 1200000);
}

// A subtitle list with two present streams, the second one left out.
class TTwoStreamSubtitles final : public ISubtitleList {
public:
  std::vector<int> Bound;
  int FileCount() const override { return 1; }
  bool LoadAll() override { return true; }
  std::vector<TExtSubtitleStream> PresentStreams() const override {
    return {{0, 0, "de", false}, {0, 3, "ger", true}};
  }
  void SetOutputStream(const TExtSubtitleStream&, int Number) override { Bound.push_back(Number); }
  void ApplyPalettes() override {}
  bool FindVobSubStandard(bool&) override { return false; }
  std::int64_t GetNextPTS() override { return INT64_MAX; }
  int ReadPacket(AVPacket&, bool) override { return -1; }
  void CloseSubStreams() override {}
  std::vector<TExtSubtitleStats> Stats() const override { return {{"film.srt", 3, 3}}; }
};

TEST(TitleSet, ExternalSubtitleStreamsFollowTheFileStreams) {
  Tav_titleset ts;
  ASSERT_NE(Add(ts, "mkv_h264_ac3_aac_480p2997.mkv"), nullptr);
  KeepAll(ts);
  auto list = std::make_unique<TTwoStreamSubtitles>();
  TTwoStreamSubtitles* subs = list.get();
  ts.SetSubtitleList(std::move(list));
  ASSERT_TRUE(ts.PrepareSubtitles());
  ASSERT_EQ(ts.Streams().Count(), 5);
  EXPECT_EQ(subs->Bound, (std::vector<int>{3, 4}));
  TAV_Input_Stream* de = ts.Streams().GetItem(3);
  EXPECT_TRUE(de->IsExternal());
  EXPECT_EQ(de->Stream(), nullptr);
  EXPECT_EQ(de->Info.Language, "de");
  EXPECT_EQ(ts.Streams().GetItem(4)->Info.Language, "de");
  EXPECT_FALSE(de->Discard);
  EXPECT_TRUE(ts.Streams().GetItem(4)->Discard);
  de->Delay = 300000;
  ts.NormalizeStartTimes();
  EXPECT_EQ(de->Delay, 300000);
  EXPECT_EQ(ts.AssignStreamIds(), 4);
  EXPECT_EQ(de->DvdStreamId, 0x20);
  EXPECT_EQ(de->MuxStreamInfo().Kind, TMuxStreamKind::Subpicture);
  EXPECT_EQ(ts.ExternalSubtitleStats().size(), 1u);
  // Subtitle streams are never read from the file.
  TAvPacketPtr p = MakeAvPacket();
  bool eof = false;
  while (TAV_Input_Stream* s = ts.ReadPacket(*p, eof)) EXPECT_FALSE(s->IsExternal());
}

TEST(TitleSet, SubtitleFilesNeedASource) {
  Tav_titleset ts;
  TLogLines log;
  ts.SetOnLog(log.Event());
  EXPECT_EQ(ts.AddSubtitleFile(), nullptr);
  EXPECT_EQ(log.Count(EVT_ERROR), 1);
  EXPECT_EQ(ts.Subtitles().FileCount(), 0);
}

TEST(TitleSet, SubtitleFilesBecomeStreamsOfTheirSource) {
  testsupport::TempDir tmp;
  std::uint32_t first[16] = {0x000000, 0xffffff, 0x808080, 0x0000ff};
  std::uint32_t second[16] = {0x000000, 0xffffff, 0x808080, 0xff0000};
  const auto unit = testsupport::NoiseSpuUnit(16, 2, 1, 500, std::span<const std::uint32_t, 16>(first));
  testsupport::WriteVobSubPair((tmp / "a").string(), 720, 576, std::span<const std::uint32_t, 16>(first),
                               {{"EN", 0, {}}, {"xx", 2, {}}}, {{0, 500, unit}, {1, 700, unit}});
  testsupport::WriteVobSubPair((tmp / "b").string(), 720, 576, std::span<const std::uint32_t, 16>(second),
                               {{"fr", 0, {}}}, {{0, 900, unit}});
  Tav_titleset ts;
  TLogLines log;
  ts.SetOnLog(log.Event());
  TAv_input_file* film = Add(ts, "mkv_h264_ac3_aac_480p2997.mkv");
  ASSERT_NE(film, nullptr);
  KeepAll(ts);
  TSttFile* a = ts.AddSubtitleFile();
  TSttFile* b = ts.AddSubtitleFile();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->SetFileName(tmp.qpath() + "/a.idx");
  b->SetFileName(tmp.qpath() + "/b.sub");
  bool pal = false;
  EXPECT_TRUE(ts.FindVobSubStandard(pal));
  EXPECT_TRUE(pal);
  ASSERT_TRUE(ts.PrepareSubtitles()) << log.All().toStdString();
  ASSERT_EQ(ts.Streams().Count(), 3 + 3);
  const char* languages[] = {"en", "", "fr"};  // "EN" as the index has it; "xx" is no language
  for (int i = 0; i < 3; ++i) {
    TAV_Input_Stream* s = ts.Streams().GetItem(3 + i);
    EXPECT_TRUE(s->IsExternal());
    EXPECT_EQ(s->OwnerFile, film);
    EXPECT_EQ(s->Info.Language, languages[i]);
    EXPECT_EQ(s->Number, 3 + i);
  }
  // One chain holds one palette: the second file's, with a warning naming both.
  EXPECT_EQ(ts.Palette().GetColor(3), 0xff0000u);
  EXPECT_TRUE(log.Has(EVT_WARNING, "a.idx and ")) << log.All().toStdString();
  EXPECT_TRUE(log.Has(EVT_WARNING, "b.idx have different palettes")) << log.All().toStdString();
  // The log set later reaches the files too.
  TLogLines later;
  ts.SetOnLog(later.Event());
  b->SetFileName(tmp.qpath() + "/missing.idx");
  b->Load();
  EXPECT_TRUE(later.Has(EVT_ERROR, "subtitle file (missing.sub or .idx) is missing")) << later.All().toStdString();
  const auto stats = ts.ExternalSubtitleStats();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].EntriesLoaded, 2);
}

TEST(TitleSet, FactoryMakesSourceTitleSets) {
  TSourceTitleSetFactory factory;
  std::unique_ptr<ITitleSet> ts = factory.CreateTitleSet();
  ASSERT_NE(dynamic_cast<Tav_titleset*>(ts.get()), nullptr);
  EXPECT_EQ(ts->GetDuration(), 0);
  EXPECT_EQ(ts->GetReadPosition(), 0);
  EXPECT_EQ(ts->FirstFileName(), QString());
  EXPECT_EQ(av_cmp_q(ts->GetFrameRate(), AVRational{0, 1}), 0);
}

TEST(AudioCopyRule, CopiesOnlyWhatADvdCarries) {
  struct {
    AVCodecID Codec;
    int Rate, Channels;
    std::int64_t BitRate;
    int Profile;
    TAudioOutputMode Mode;
    std::int64_t Output;
    TDtsCoreHeader Core{};
  } rows[] = {
      {AV_CODEC_ID_AC3, 48000, 6, 448000, FF_PROFILE_UNKNOWN, TAudioOutputMode::Copy, 448000},
      {AV_CODEC_ID_AC3, 48000, 2, 192000, FF_PROFILE_UNKNOWN, TAudioOutputMode::Copy, 192000},
      {AV_CODEC_ID_AC3, 48000, 6, 640000, FF_PROFILE_UNKNOWN, TAudioOutputMode::EncodeAc3, 448000},
      {AV_CODEC_ID_AC3, 44100, 2, 192000, FF_PROFILE_UNKNOWN, TAudioOutputMode::EncodeAc3, 192000},
      {AV_CODEC_ID_AC3, 48000, 2, 0, FF_PROFILE_UNKNOWN, TAudioOutputMode::EncodeAc3, 192000},
      {AV_CODEC_ID_EAC3, 48000, 6, 384000, FF_PROFILE_UNKNOWN, TAudioOutputMode::EncodeAc3, 448000},
      {AV_CODEC_ID_DTS, 48000, 6, 1509000, FF_PROFILE_DTS, TAudioOutputMode::Copy, 1509000, {2013, 48000, 512}},
      {AV_CODEC_ID_DTS, 48000, 6, 754000, FF_PROFILE_DTS_ES, TAudioOutputMode::Copy, 754000, {1006, 48000, 512}},
      {AV_CODEC_ID_DTS, 48000, 6, 0, FF_PROFILE_DTS, TAudioOutputMode::Copy, kDtsCoreBitrateUnknown, {2013, 48000, 512}},
      {AV_CODEC_ID_DTS, 48000, 6, 1509000, FF_PROFILE_DTS_HD_MA, TAudioOutputMode::EncodeAc3, 448000, {2013, 48000, 512}},
      {AV_CODEC_ID_DTS, 96000, 6, 1509000, FF_PROFILE_DTS, TAudioOutputMode::EncodeAc3, 448000, {2013, 96000, 512}},
      {AV_CODEC_ID_DTS, 48000, 6, 1509000, FF_PROFILE_UNKNOWN, TAudioOutputMode::EncodeAc3, 448000, {2013, 48000, 512}},
      // Core frames of sizes no DVD takes (the library's own encoder makes
      // 1024-byte frames), and a stream whose header was never read.
      {AV_CODEC_ID_DTS, 48000, 2, 768000, FF_PROFILE_DTS, TAudioOutputMode::EncodeAc3, 192000, {1024, 48000, 512}},
      {AV_CODEC_ID_DTS, 48000, 6, 1509000, FF_PROFILE_DTS, TAudioOutputMode::EncodeAc3, 448000, {2013, 48000, 1024}},
      {AV_CODEC_ID_DTS, 48000, 6, 1509000, FF_PROFILE_DTS, TAudioOutputMode::EncodeAc3, 448000},
      {AV_CODEC_ID_AAC, 48000, 2, 128000, FF_PROFILE_UNKNOWN, TAudioOutputMode::EncodeAc3, 192000},
      {AV_CODEC_ID_MP2, 48000, 2, 192000, FF_PROFILE_UNKNOWN, TAudioOutputMode::EncodeAc3, 192000},
  };
  for (const auto& r : rows) {
    const TAudioStreamFacts f{r.Codec, r.Rate, r.Channels, r.BitRate, r.Profile, r.Core};
    EXPECT_EQ(ChooseAudioOutput(f), r.Mode) << avcodec_get_name(r.Codec) << " " << r.Rate << " " << r.BitRate;
    EXPECT_EQ(AudioOutputBitrate(f), r.Output) << avcodec_get_name(r.Codec) << " " << r.Rate << " " << r.BitRate;
  }
}

}  // namespace
