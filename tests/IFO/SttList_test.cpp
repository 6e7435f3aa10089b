// The subtitle list as the conversion uses it: VobSub units copied out of their
// ".sub" files (checked against FFmpeg's own VobSub reader) and cues drawn and
// encoded (read back through FFmpeg's DVD subtitle decoder).
#include "SttList.h"
#include "SubPicture.h"
#include "U_DVDPalette.h"

#include "LogLines.h"
#include "SpuDecode.h"
#include "TestSupport.h"
#include "VobSubWriter.h"

#include <gtest/gtest.h>

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <filesystem>
#include <map>

using namespace testsupport;

namespace {

// The sixteen colours all differ, so an entry in the wrong place cannot go unnoticed. The same
// table goes into the noise units and into the ".idx" files.
constexpr std::uint32_t kPalette[16] = {0x000000, 0xffffff, 0x808080, 0x0000ff, 0xff0000, 0x00ff00, 0x112233, 0x445566,
                                        0x778899, 0xaabbcc, 0xddeeff, 0x010203, 0x040506, 0x070809, 0x0a0b0c, 0xffff00};
// The length is part of the type, so a table of any other size would not compile. The span only
// views kPalette, which has static storage and therefore outlives every test.
const std::span<const std::uint32_t, 16> kPal(kPalette);

// Noise hardly compresses, so the picture size decides how many packs a unit fills: 720 x 26 takes
// three and 40 x 4 takes one, as the tests below assert.
std::vector<std::uint8_t> NoiseUnit(int Width, int Height, unsigned Seed, int StartMs) {
  return NoiseSpuUnit(Width, Height, Seed, StartMs, kPal);
}

// One packet reduced to what both readers must agree on. Pts is in 90 kHz ticks. The defaulted
// comparison covers time, stream and every byte, so whole lists can be compared with one
// EXPECT_EQ.
struct TOut {
  std::int64_t Pts;
  int Stream;
  std::vector<std::uint8_t> Data;
  bool operator==(const TOut&) const = default;
};

// Every packet of the list, streams bound as 5 + present-stream number.
std::vector<TOut> ReadAll(TSttList& List, std::vector<int>* Sizes = nullptr,
                          std::vector<std::int64_t>* Durations = nullptr) {
  // Binding has to come first: ReadPacket answers 0 for an entry whose stream has no output
  // number. The offset of 5 matches the one FFmpegRead adds, and keeps an output number from being
  // mistaken for the stream's own index.
  for (const TExtSubtitleStream& s : List.PresentStreams()) List.SetOutputStream(s, 5 + s.StreamIndex);
  std::vector<TOut> out;
  AVPacket* p = av_packet_alloc();
  for (;;) {
    // Asked before the read, because ReadPacket moves on to the following entry. The packet must
    // then carry exactly this time.
    const std::int64_t next = List.GetNextPTS();
    const int size = List.ReadPacket(*p, true);
    // A negative size ends the list. Zero means that an entry was used up without giving a packet,
    // so the loop goes on, and Sizes records the zero as well.
    if (size < 0) break;
    if (Sizes) Sizes->push_back(size);
    if (Durations && size > 0) Durations->push_back(p->duration);
    if (size > 0) {
      EXPECT_EQ(p->size, size);
      EXPECT_EQ(p->pts, next);
      EXPECT_EQ(p->dts, next);
      // The bytes are copied here because the unref below releases the packet's buffer before the
      // next read.
      out.push_back({p->pts, p->stream_index, {p->data, p->data + p->size}});
    }
    av_packet_unref(p);
  }
  av_packet_free(&p);
  // An exhausted list reports the largest possible time, so a caller that picks the earliest
  // source will not choose it again.
  EXPECT_EQ(List.GetNextPTS(), std::numeric_limits<std::int64_t>::max());
  return out;
}

// What FFmpeg's VobSub reader makes of the pair: PTS in 90 kHz ticks, the
// stream as the number of the "id" line (5 + its order), and the unit.
std::vector<TOut> FFmpegRead(const std::string& Idx) {
  std::vector<TOut> out;
  AVFormatContext* ctx = nullptr;
  // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. The null
  // check below takes over the early exit.
  EXPECT_EQ(avformat_open_input(&ctx, Idx.c_str(), nullptr, nullptr), 0);
  if (!ctx) return out;
  EXPECT_GE(avformat_find_stream_info(ctx, nullptr), 0);
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(ctx, p) >= 0) {
    const AVStream* st = ctx->streams[p->stream_index];
    // The reader's time base is its own affair, so times are converted to 1/90000 s before they
    // are compared with the list's.
    out.push_back({av_rescale_q(p->pts, st->time_base, AVRational{1, 90000}), 5 + p->stream_index,
                   {p->data, p->data + p->size}});
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&ctx);
  // Ordering by time makes the comparison independent of the order in which the reader hands out
  // its streams. A stable sort leaves units with equal times in the order they were read.
  std::stable_sort(out.begin(), out.end(), [](const TOut& a, const TOut& b) { return a.Pts < b.Pts; });
  return out;
}

std::string Path(const TempDir& T, const char* Name) { return (T / Name).string(); }

}  // namespace

// Writes a pair with two interleaved streams and requires the list to return the same units, times
// and stream order as FFmpeg does. The ids 1 and 3 leave a gap, so numbering by id instead of by
// order would be noticed.
TEST(SttListVobSub, UnitsAsFFmpegReadsThem) {
  TempDir tmp;
  const auto small = NoiseUnit(40, 4, 1, 1000);
  const auto threePacks = NoiseUnit(720, 26, 2, 1500);
  // A 2048-byte pack that starts a unit has 29 bytes of headers, which leaves 2019 for the unit.
  // The two bounds make sure that this unit really has to be put together from three packs.
  ASSERT_GT(threePacks.size(), 2u * 2019);
  ASSERT_LE(threePacks.size(), 3u * 2019);
  const auto other = NoiseUnit(64, 8, 3, 2500);
  // The first number of each entry is the position in the stream list, not the id: 0 is "de" with
  // id 1, and 1 is "fr" with id 3.
  WriteVobSubPair(Path(tmp, "two"), 720, 576, kPal, {{"de", 1, {}}, {"fr", 3, {}}},
                  {{0, 1000, small}, {1, 1500, threePacks}, {0, 2500, other}, {1, 4000, small}});

  TSttList list(nullptr);
  TLogLines log;
  list.OnLog = log.Event();
  TSttFile* f = list.AddFile();
  f->SetFileName(QString::fromStdString(Path(tmp, "two.idx")));
  ASSERT_TRUE(list.LoadAll());
  // 1500 ms are 135000 ticks. A unit states its stop in steps of 1024 ticks, so the durations are
  // compared with a tolerance of 3600 ticks, which is 40 ms.
  std::vector<std::int64_t> durations;
  const std::vector<TOut> ours = ReadAll(list, nullptr, &durations);
  EXPECT_TRUE(log.Lines.empty()) << log.All().toStdString();
  ASSERT_EQ(ours.size(), 4u);
  // Each unit stops itself 1.5 s after its start: the packet says so.
  for (std::int64_t d : durations) EXPECT_NEAR(static_cast<double>(d), 1500 * 90, 3600);
  // Checked on its own before the full comparison, so that a fault in joining packs is reported as
  // such.
  EXPECT_EQ(ours[1].Data, threePacks);
  EXPECT_EQ(ours, FFmpegRead(Path(tmp, "two.idx")));
  EXPECT_EQ(f->EntriesProvided(), 4);
  EXPECT_EQ(list.Stats().at(0).EntriesLoaded, 4);
}

TEST(SttListVobSub, ForeignPackInsideAUnitIsSkipped) {
  TempDir tmp;
  const auto a = NoiseUnit(720, 26, 4, 1000);
  const auto b = NoiseUnit(40, 4, 5, 1500);
  // The packs carry the time in ticks, 90000 for 1000 ms and 135000 for 1500 ms, and the last
  // argument is the sub-stream number that tells A's packs from B's.
  const auto packsA = VobSubPacks(a, 90000, 1);
  const auto packsB = VobSubPacks(b, 135000, 3);
  ASSERT_EQ(packsA.size(), 3u);
  ASSERT_EQ(packsB.size(), 1u);
  // A's first pack, then B, then the rest of A: as muxed for players.
  std::vector<std::uint8_t> sub;
  for (const auto* p : {&packsA[0], &packsB[0], &packsA[1], &packsA[2]}) sub.insert(sub.end(), p->begin(), p->end());
  WriteFileBytes(Path(tmp, "mix.sub"), sub);
  // The positions follow the mixed order: A starts at 0 and B at 2048, the second pack. A's
  // remaining packs have no index entry and must be found by reading on past B.
  WriteFileText(Path(tmp, "mix.idx"), VobSubIdxText(720, 576, kPal, {{"de", 1, {{1000, 0}}}, {"fr", 3, {{1500, 2048}}}}));

  TSttList list(nullptr);
  // Naming the ".sub" has to work as well as naming the ".idx".
  list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "mix.sub")));
  ASSERT_TRUE(list.LoadAll());
  const std::vector<TOut> ours = ReadAll(list);
  ASSERT_EQ(ours.size(), 2u);
  // A must come out without B's bytes, and B must still be read in full although the reader has
  // already passed over its pack.
  EXPECT_EQ(ours[0].Data, a);
  EXPECT_EQ(ours[0].Stream, 5);
  EXPECT_EQ(ours[1].Data, b);
  EXPECT_EQ(ours[1].Stream, 6);
}

TEST(SttListVobSub, DiscardedStreamIsNotRead) {
  TempDir tmp;
  const auto u = NoiseUnit(40, 4, 6, 1000);
  WriteVobSubPair(Path(tmp, "d"), 720, 576, kPal, {{"de", 1, {}}, {"fr", 3, {}}},
                  {{0, 1000, u}, {1, 1200, u}, {1, 1400, u}, {0, 1600, u}});
  TSttFile project;
  project.SetFileName(QString::fromStdString(Path(tmp, "d.idx")));
  // The digits count from the right: the last one belongs to stream 0 and is kept, the 1 before it
  // discards stream 1.
  project.SetDiscardStreams("10");
  TSttList list(nullptr);
  // The settings arrive through Assign, so this also shows that the discard flags are copied
  // together with the file name.
  list.AddFile()->Assign(project);
  ASSERT_TRUE(list.LoadAll());
  std::vector<int> sizes;
  const std::vector<TOut> ours = ReadAll(list, &sizes);
  // Discarded entries keep their turn and answer 0. The entries at 1200 and 1400 ms belong to
  // stream 1, hence the two zeros in the middle.
  EXPECT_EQ(sizes, (std::vector<int>{static_cast<int>(u.size()), 0, 0, static_cast<int>(u.size())}));
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].Stream, 5);
  EXPECT_EQ(ours[1].Stream, 5);
  EXPECT_EQ(list.GetFile(0)->EntriesProvided(), 2);
}

// Each case damages either the ".sub" data or the index position. Loading must still succeed,
// because the fault shows only when the unit is read, and it must cost one entry and one warning.
TEST(SttListVobSub, BrokenFilesGiveAWarningAndNoPacket) {
  TempDir tmp;
  const auto big = NoiseUnit(720, 26, 7, 1000);
  const auto small = NoiseUnit(40, 4, 8, 1000);
  std::vector<std::uint8_t> sub;
  for (const auto& p : VobSubPacks(big, 90000, 0)) sub.insert(sub.end(), p.begin(), p.end());
  // The offset of the small unit's pack, which belongs to sub-stream 1. An entry of stream 0 that
  // points here meets the wrong stream.
  const std::int64_t second = static_cast<std::int64_t>(sub.size());
  for (const auto& p : VobSubPacks(small, 180000, 1)) sub.insert(sub.end(), p.begin(), p.end());
  // Pos is the position written into the index, and Why is a piece of text that the warning must
  // contain.
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Sub;
    std::int64_t Pos;
    const char* Why;
  };
  // The first pack stays whole and the second is cut after 1000 bytes, so the unit starts well but
  // cannot be completed.
  std::vector<std::uint8_t> truncated(sub.begin(), sub.begin() + 2048 + 1000);
  std::vector<std::uint8_t> garbage(sub);
  std::fill(garbage.begin(), garbage.begin() + 2048, 0x5A);
  std::vector<std::uint8_t> tooSmall(sub);
  const std::size_t unitAt = 14 + 9 + 5 + 1;  // pack header, PES header with PTS, sub-stream id
  // A unit begins with its own size as a big-endian word. 0 and 3 make it 3, less than the four
  // bytes that the two leading words alone need.
  tooSmall[unitAt] = 0;
  tooSmall[unitAt + 1] = 3;
  const std::vector<TCase> cases = {
      {"truncated", truncated, 0, "the file ends inside the unit"},
      {"past the end", sub, static_cast<std::int64_t>(sub.size()) + 4096, "past the end"},
      {"inside a pack", sub, 100, "no sub-picture pack"},
      {"another stream", sub, second, "belongs to sub-stream 0x21"},
      {"garbage", garbage, 0, "no sub-picture pack"},
      {"unit size below 4", tooSmall, 0, "too small"},
      {"short last pack", std::vector<std::uint8_t>(sub.begin(), sub.begin() + 1500), 0, "ends inside the pack"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(Path(tmp, "b.sub"), c.Sub);
    WriteFileText(Path(tmp, "b.idx"), VobSubIdxText(720, 576, kPal, {{"en", 0, {{1000, c.Pos}}}}));
    TSttList list(nullptr);
    TLogLines log;
    list.OnLog = log.Event();
    list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "b.idx")));
    ASSERT_TRUE(list.LoadAll());
    std::vector<int> sizes;
    EXPECT_TRUE(ReadAll(list, &sizes).empty());
    // The broken entry is used up with a 0. A negative size here would end the list early and drop
    // the entries behind it.
    EXPECT_EQ(sizes, std::vector<int>{0});
    EXPECT_EQ(log.Count(EVT_WARNING), 1) << log.All().toStdString();
    EXPECT_TRUE(log.Has(EVT_WARNING, c.Why)) << log.All().toStdString();
  }
}

TEST(SttListVobSub, LoadAllRefusesUnequalHeightsAndAnUnopenableSub) {
  TempDir tmp;
  const auto u = NoiseUnit(40, 4, 9, 1000);
  WriteVobSubPair(Path(tmp, "pal"), 720, 576, kPal, {{"de", 0, {}}}, {{0, 1000, u}});
  WriteVobSubPair(Path(tmp, "ntsc"), 720, 480, kPal, {{"fr", 0, {}}}, {{0, 2000, u}});
  {
    TSttList list(nullptr);
    TLogLines log;
    list.OnLog = log.Event();
    list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "pal.idx")));
    list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "ntsc.sub")));
    bool isPal = false;
    // Asked before LoadAll, with both heights in the list: the answer comes out as PAL, the
    // standard of the first file. isPal starts as false so that the result must have been written.
    ASSERT_TRUE(list.FindVobSubStandard(isPal));
    EXPECT_TRUE(isPal);
    EXPECT_FALSE(list.LoadAll());
    EXPECT_TRUE(log.Has(EVT_ERROR, "ntsc.idx is 480 lines high")) << log.All().toStdString();
    std::vector<int> sizes;
    ReadAll(list, &sizes);
    EXPECT_EQ(sizes, (std::vector<int>{static_cast<int>(u.size()), 0}));  // the second ".sub" stays closed
  }
  {
    TSttList list(nullptr);
    TLogLines log;
    list.OnLog = log.Event();
    TSttFile* f = list.AddFile();
    f->SetFileName(QString::fromStdString(Path(tmp, "pal.idx")));
    EXPECT_EQ(f->Load(), 1);
    // The index has been read by now, so what fails in LoadAll is opening the ".sub" itself.
    std::filesystem::remove(tmp / "pal.sub");
    EXPECT_FALSE(list.LoadAll());
    EXPECT_TRUE(log.Has(EVT_ERROR, "pal.sub cannot be opened")) << log.All().toStdString();
    EXPECT_TRUE(log.Has(EVT_ERROR, "No such file")) << log.All().toStdString();
    std::vector<int> sizes;
    ReadAll(list, &sizes);
    EXPECT_EQ(sizes, std::vector<int>{0});
  }
}

// Follows two overlapping cues from text to unit: the first is cut short, drawn, encoded and
// decoded again, the second keeps its full length.
TEST(SttListText, CuesBecomeUnitsAtTheirTimes) {
  TempDir tmp;
  WriteFileText(Path(tmp, "c.srt"),
                "1\n00:00:01,000 --> 00:00:03,000\nHello <i>world</i>, this is\na <font color=\"#ffff00\">yellow</font> word\n\n"
                "2\n00:00:02,500 --> 00:00:04,000\nSecond\n");
  TDVDPalette palette;
  palette.Add(0x000000);
  palette.Add(0xFFFFFF);
  TSttList list(&palette);
  TLogLines log;
  list.OnLog = log.Event();
  list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "c.srt")));
  ASSERT_TRUE(list.LoadAll());
  EXPECT_EQ(log.Count(EVT_WARNING), 1);  // the first cue is shortened to end before the second
  for (const TExtSubtitleStream& s : list.PresentStreams()) list.SetOutputStream(s, 4);

  AVPacket* p = av_packet_alloc();
  EXPECT_EQ(list.GetNextPTS(), 90000);
  const int size = list.ReadPacket(*p, true);
  ASSERT_GT(size, 0) << log.All().toStdString();
  EXPECT_EQ(p->size, size);
  EXPECT_EQ(p->pts, 90000);
  EXPECT_EQ(p->dts, 90000);
  // The first cue would run to 3000 ms but ends at 2450, 50 ms before the second starts, which
  // leaves 1450 ms.
  EXPECT_EQ(p->duration, 1450 * 90);
  EXPECT_EQ(p->stream_index, 4);
  std::uint32_t pal16[16];
  for (int i = 0; i < 16; ++i) pal16[i] = palette.GetColor(i);
  const TDecodedSpu d = DecodeSpu({p->data, static_cast<std::size_t>(p->size)}, std::span<const std::uint32_t, 16>(pal16));
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.rects.size(), 1u);
  // Two lines at 90 percent of a PAL picture: the first line's top at row 443
  // of the map, which sits two rows down the frame; the outline a row above.
  EXPECT_GE(d.rects[0].y, 443 + 2 - 1);
  // The exact top row depends on the font's glyphs, so a range is accepted: rows 444 to 455.
  EXPECT_LE(d.rects[0].y, 443 + 2 + 10);
  // Lines are 36 rows apart, so more than 40 rows means that both lines were drawn.
  EXPECT_GT(d.rects[0].h, 40);
  // The map has 572 rows and starts at row 2 of the frame, so nothing can lie below 574.
  EXPECT_LE(d.rects[0].y + d.rects[0].h, 574);
  EXPECT_NEAR(static_cast<double>(d.endMs), 1450.0, 45.0);
  av_packet_unref(p);

  EXPECT_EQ(list.GetNextPTS(), 2500 * 90);
  EXPECT_GT(list.ReadPacket(*p, false), 0);
  // Nothing follows the last cue, so it keeps its full 2500 to 4000 ms.
  EXPECT_EQ(p->duration, 1500 * 90);
  av_packet_unref(p);
  EXPECT_EQ(list.ReadPacket(*p, true), -1);
  av_packet_free(&p);
  EXPECT_EQ(list.Stats().at(0).EntriesProvided, 2);
}

// Three ways for an entry to give no packet: its stream has no output number, it is discarded, or
// it names no stream at all. In each the entry is used up with a 0.
TEST(SttListText, UnboundAndDiscardedStreamsAreNotDrawn) {
  TempDir tmp;
  WriteFileText(Path(tmp, "u.srt"), "1\n00:00:01,000 --> 00:00:02,000\nText\n");
  TDVDPalette palette;
  AVPacket* p = av_packet_alloc();
  {
    TSttList list(&palette);
    list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "u.srt")));
    ASSERT_TRUE(list.LoadAll());
    EXPECT_EQ(list.ReadPacket(*p, true), 0);  // no stream bound
    EXPECT_EQ(list.ReadPacket(*p, true), -1);
  }
  {
    TSttList list(&palette);
    TSttFile* f = list.AddFile();
    f->SetFileName(QString::fromStdString(Path(tmp, "u.srt")));
    f->SetDiscard(0, true);
    ASSERT_TRUE(list.LoadAll());
    // Binding what the list presents rules out a forgotten binding as the reason for the 0.
    for (const TExtSubtitleStream& s : list.PresentStreams()) list.SetOutputStream(s, 1);
    EXPECT_EQ(list.ReadPacket(*p, true), 0);
    EXPECT_EQ(f->EntriesProvided(), 0);
  }
  av_packet_free(&p);

  // A VobSub "timestamp" before any "id" line names no stream.
  WriteFileBytes(Path(tmp, "n.sub"), VobSubPacks(NoiseUnit(8, 2, 1, 0), 0, 0)[0]);
  WriteFileText(Path(tmp, "n.idx"), "size: 720x576\ntimestamp: 00:00:01:000, filepos: 000000000\nid: en, index: 0\n");
  TSttList list(nullptr);
  list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "n.idx")));
  ASSERT_TRUE(list.LoadAll());
  std::vector<int> sizes;
  ReadAll(list, &sizes);
  EXPECT_EQ(sizes, std::vector<int>{0});
}

TEST(SttListTest, EmptyListAndPalettes) {
  TDVDPalette palette;
  TSttList empty(&palette);
  EXPECT_TRUE(empty.LoadAll());
  EXPECT_EQ(empty.GetNextPTS(), std::numeric_limits<std::int64_t>::max());
  AVPacket* p = av_packet_alloc();
  EXPECT_EQ(empty.ReadPacket(*p, true), -1);
  av_packet_free(&p);
  bool isPal = false;
  EXPECT_FALSE(empty.FindVobSubStandard(isPal));

  TempDir tmp;
  const auto u = NoiseUnit(8, 2, 1, 0);
  std::uint32_t other[16];
  std::copy(std::begin(kPalette), std::end(kPalette), other);
  // Only the last entry differs, so comparing just the first few colours would miss the conflict.
  other[15] = 0x123456;
  WriteVobSubPair(Path(tmp, "a"), 720, 576, kPal, {{"de", 0, {}}}, {{0, 1000, u}});
  WriteVobSubPair(Path(tmp, "b"), 720, 576, std::span<const std::uint32_t, 16>(other), {{"fr", 0, {}}}, {{0, 1000, u}});
  TSttList list(&palette);
  TLogLines log;
  list.OnLog = log.Event();
  list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "a.idx")));
  list.AddFile()->SetFileName(QString::fromStdString(Path(tmp, "b.idx")));
  ASSERT_TRUE(list.LoadAll());
  list.ApplyPalettes();
  // The file added last wins: entry 15 comes from "b", where "a" has 0xffff00.
  EXPECT_EQ(palette.GetColor(15), 0x123456u);
  EXPECT_EQ(log.Count(EVT_WARNING), 1) << log.All().toStdString();
  // Two searches, since only the ends of the file names are known here. The count of 1 shows that
  // both pieces belong to the same warning.
  EXPECT_TRUE(log.Has(EVT_WARNING, "a.idx and ")) << log.All().toStdString();
  EXPECT_TRUE(log.Has(EVT_WARNING, "b.idx have different palettes")) << log.All().toStdString();
}
