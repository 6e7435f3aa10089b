// Builds with subtitle files: a SubRip file and a VobSub pair made here reach
// the disc as sub-picture streams, which libdvdread, lsdvd and libdvdnav list
// with their languages and FFmpeg decodes from the VOB at their times and in
// their colours, the VobSub units unchanged.

#include "DvdDiscCheck.h"
#include "DvdNavPlay.h"
#include "DvdReadCheck.h"
#include "SpuDecode.h"
#include "TestSupport.h"
#include "VobSubWriter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using namespace testsupport;

namespace {

// The same sixteen 0xRRGGBB colours go into the generated units and into the .idx file, so the
// pair agrees with itself.
constexpr std::uint32_t kIdxPalette[16] = {0x000000, 0xffffff, 0x808080, 0x0000ff, 0xff0000, 0x00ff00,
                                           0x112233, 0x445566, 0x778899, 0xaabbcc, 0xddeeff, 0x010203,
                                           0x040506, 0x070809, 0x0a0b0c, 0xffff00};
const std::span<const std::uint32_t, 16> kPal(kIdxPalette);

// Times are milliseconds from the start of the film, the unit SubRip uses after the comma.
struct TCueTime {
  int Start, End;  // ms
};
// These must match the times written in kSrt; the first test compares each decoded cue with the
// entry of the same index.
const TCueTime kCues[] = {{500, 1500}, {1700, 2600}, {2800, 3600}};

// Only the second cue carries a colour tag. The first test relies on that position when it expects
// yellow in cue 2 and nowhere else.
const char* const kSrt =
    "1\n00:00:00,500 --> 00:00:01,500\nPlain and <i>italic</i> text\n\n"
    "2\n00:00:01,700 --> 00:00:02,600\nA <font color=\"#ffff00\">yellow</font> word\n\n"
    "3\n00:00:02,800 --> 00:00:03,600\nThe last cue\n";

// The raw units are kept beside the paths so that the bytes read back from the VOB can be compared
// with what was written.
struct TFixtures {
  std::string Srt, Idx, Sub;
  std::vector<std::vector<std::uint8_t>> DeUnits, FrUnits;
};

// The returned paths lie inside Tmp, so the TempDir has to outlive every use of them.
TFixtures MakeFixtures(const TempDir& Tmp) {
  TFixtures f;
  f.Srt = (Tmp / "cues.srt").string();
  WriteFileText(f.Srt, kSrt);
  f.DeUnits = {NoiseSpuUnit(720, 26, 11, 1000, kPal), NoiseSpuUnit(120, 10, 12, 2500, kPal)};
  f.FrUnits = {NoiseSpuUnit(200, 12, 13, 1800, kPal)};
  // The first number of each entry picks the language by its index, the second is the time in ms.
  // The entries run in time order across both streams: de at 1000, fr at 1800, de at 2500.
  WriteVobSubPair((Tmp / "pair").string(), 720, 576, kPal, {{"de", 0, {}}, {"fr", 1, {}}},
                  {{0, 1000, f.DeUnits[0]}, {1, 1800, f.FrUnits[0]}, {0, 2500, f.DeUnits[1]}});
  f.Idx = (Tmp / "pair.idx").string();
  f.Sub = (Tmp / "pair.sub").string();
  return f;
}

struct TRun {
  int ExitCode = -1;
  std::string Output;
};

// Args reaches the shell as it stands, so callers quote every path. Standard error is folded into
// Output, which lets the tests search warnings and the usage text there.
TRun BuildDvd(const std::string& Args) {
  TRun r;
  r.ExitCode = RunCommand(std::string(VELMORA_BUILD_DVD) + " " + Args + " 2>&1", &r.Output);
  return r;
}

// 0x00YYCrCb back to 0xRRGGBB, as a player shows it.
std::uint32_t YCrCbToRgb(std::uint32_t v) {
  // Cr comes before Cb in the word, and both are centred on 128, so 0x80 in each means no colour.
  const double y = (v >> 16) & 0xFF, cr = ((v >> 8) & 0xFF) - 128.0, cb = (v & 0xFF) - 128.0;
  // Luma 16 to 235 is stretched to 0 to 255: 0x00EB8080 gives (235 - 16) * 255 / 219 = 255 in all
  // three channels, which is white, and 0x00108080 gives black.
  const double yy = (y - 16) * 255.0 / 219;
  // Some YCrCb values lie outside RGB. Without the clamp such a channel would spill into its
  // neighbours when the three are shifted together.
  auto c = [](double x) { return static_cast<std::uint32_t>(std::clamp(std::lround(x), 0L, 255L)); };
  const double k = 255.0 / 223;
  const std::uint32_t r = c(yy + 1.402 * cr * k), g = c(yy - 0.344136 * cb * k - 0.714136 * cr * k),
                      b = c(yy + 1.772 * cb * k);
  return r << 16 | g << 8 | b;
}

// Alpha is ignored, so the caller has to rule out transparent colours first. The bytes become int
// before subtracting because an unsigned difference would wrap. With tolerance 6, a channel of
// 0xF9 still matches 0xFF.
bool Near(std::uint32_t Argb, std::uint32_t Rgb, int Tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((Argb >> shift) & 0xFF) - static_cast<int>((Rgb >> shift) & 0xFF)) > Tolerance)
      return false;
  return true;
}

// The sub-picture units of the VOB by sub-stream id, each gathered from its
// packs by its own size, with its PTS relative to the first picture.
struct TVobUnit {
  // Holds the raw 90 kHz time stamp while the file is being read and becomes seconds only at the
  // end of ReadVobUnits.
  double Seconds = 0;
  // Stays empty if the file ends before the unit is complete; the unit still counts in the list.
  std::vector<std::uint8_t> Data;
};

// Error is set only when the file cannot be opened. The map's keys are the stream ids FFmpeg
// reports, 0x20 for the first sub-picture stream.
std::map<int, std::vector<TVobUnit>> ReadVobUnits(const std::string& Vob, std::string& Error) {
  std::map<int, std::vector<TVobUnit>> units;
  AVFormatContext* ctx = nullptr;
  // A failed open frees the context itself, so the early return has nothing to release.
  if (avformat_open_input(&ctx, Vob.c_str(), nullptr, nullptr) < 0) {
    Error = "cannot open " + Vob;
    return units;
  }
  avformat_find_stream_info(ctx, nullptr);
  std::int64_t firstVideo = AV_NOPTS_VALUE;
  std::map<int, std::vector<std::uint8_t>> pending;
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(ctx, p) >= 0) {
    const AVStream* st = ctx->streams[p->stream_index];
    // A missing time stamp is passed through by hand, since rescaling would turn the marker into
    // an ordinary number.
    const std::int64_t pts = p->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(p->pts, st->time_base, {1, 90000});
    // Packets come in decoding order, where a picture shown later can precede one shown earlier,
    // so the smallest time stamp is sought rather than the first.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && pts != AV_NOPTS_VALUE)
      firstVideo = firstVideo == AV_NOPTS_VALUE ? pts : std::min(firstVideo, pts);
    if (st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
      const int id = st->id;
      std::vector<std::uint8_t>& buf = pending[id];
      // An empty buffer means this packet begins a new unit, and its time stamp becomes the
      // unit's; those of the following packets are not used.
      if (buf.empty()) units[id].push_back({static_cast<double>(pts), {}});
      buf.insert(buf.end(), p->data, p->data + p->size);
      // A unit opens with its own size in two bytes, high byte first. With 0x0A 0x10 the size is
      // 2576, so a first packet of 2000 bytes waits and another 576 complete it. Clearing the
      // buffer lets the next packet start a new unit.
      if (buf.size() >= 2 && buf.size() >= static_cast<std::size_t>(buf[0] << 8 | buf[1])) {
        units[id].back().Data = buf;
        buf.clear();
      }
    }
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&ctx);
  // This waits for the end of the loop because firstVideo can still fall until the last packet. A
  // unit at 126000 with the first picture at 36000 comes to 1.0 second.
  for (auto& [id, list] : units)
    for (TVobUnit& u : list) u.Seconds = (u.Seconds - static_cast<double>(firstVideo)) / 90000.0;
  return units;
}

}  // namespace

TEST(SubtitlesE2E, SubRipAndVobSubReachTheDisc) {
  TempDir tmp;
  const TFixtures fx = MakeFixtures(tmp);
  const auto out = tmp / "disc";
  // The language option follows the SubRip file, while the pair names its own languages in the
  // .idx. The streams are therefore expected in command-line order: en, de, fr.
  const TRun run = BuildDvd("--out " + ShellQuote(out.string()) + " " +
                            ShellQuote(Fixture("mp4_h264_aac_720p25.mp4").string()) + " --subtitle " +
                            ShellQuote(fx.Srt) + " --subtitle-language en --subtitle " + ShellQuote(fx.Idx));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find("warning: Subtitle frame"), std::string::npos) << run.Output;

  const DvdReadReport rd = ReadDvdWithLibdvdread(out);
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  ASSERT_EQ(rd.Sets.size(), 1u);
  EXPECT_EQ(rd.Sets[0].SubpictureLanguages, (std::vector<std::string>{"en", "de", "fr"})) << rd.Describe();
  const LsdvdResult ls = RunLsdvd(out);
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].SubpictureLanguages, (std::vector<std::string>{"en", "de", "fr"})) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].Format, "PAL");

  const DvdDiscCheck structure = CheckDvdStructure(out);
  EXPECT_TRUE(structure.Ok()) << structure.Describe();

  const std::string vob = (out / "VIDEO_TS" / "VTS_01_1.VOB").string();
  std::string decodeLog;
  // The exit code is not looked at; at this log level any decoding error prints a line, which
  // makes the log non-empty.
  RunCommand("ffmpeg -nostdin -v error -xerror -i " + ShellQuote(vob) + " -f null - 2>&1", &decodeLog);
  EXPECT_EQ(decodeLog, "");

  // A player offers the three streams with their languages and plays units of each.
  const DvdNavPlayResult play = PlayDvdWithLibdvdnav(out, 1);
  EXPECT_TRUE(play.Errors.empty()) << play.Describe();
  ASSERT_EQ(play.SpuStreams.count(1), 1u) << play.Describe();
  const auto& offered = play.SpuStreams.at(1);
  ASSERT_EQ(offered.size(), 3u) << play.Describe();
  const char* langs[] = {"en", "de", "fr"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(offered[static_cast<std::size_t>(i)].Physical, i);
    EXPECT_EQ(offered[static_cast<std::size_t>(i)].Logical, i);
    EXPECT_EQ(offered[static_cast<std::size_t>(i)].Language, langs[i]);
  }
  ASSERT_EQ(play.SpuUnits.count(1), 1u) << play.Describe();
  // A copy, because operator[] needs a map it can change. An id that never appeared then reads as
  // 0 and fails the expectation instead of throwing.
  auto units = play.SpuUnits.at(1);
  EXPECT_EQ(units[0x20], 3);
  EXPECT_EQ(units[0x21], 2);
  EXPECT_EQ(units[0x22], 1);

  // FFmpeg's DVD subtitle decoder, given the chain's palette, shows each cue
  // at its time, for its time, in its colours.
  ASSERT_FALSE(rd.Sets[0].Pgcs.empty());
  std::uint32_t rgb[16];
  // The colours come from the disc's own palette, so a wrong palette in the program chain shows up
  // as wrong cue colours below.
  for (int i = 0; i < 16; ++i) rgb[i] = YCrCbToRgb(rd.Sets[0].Pgcs[0].Palette.at(static_cast<std::size_t>(i)));
  std::string error;
  auto vobUnits = ReadVobUnits(vob, error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(vobUnits[0x20].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("cue " + std::to_string(i + 1));
    const TVobUnit& u = vobUnits[0x20][static_cast<std::size_t>(i)];
    // The tolerance is one picture at 25 per second: cue 2, due at 1.7 s, may start between 1.66
    // and 1.74.
    EXPECT_NEAR(u.Seconds, kCues[i].Start / 1000.0, 0.040);
    const TDecodedSpu d = DecodeSpu(u.Data, std::span<const std::uint32_t, 16>(rgb));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.rects.size(), 1u);
    EXPECT_NEAR(static_cast<double>(d.endMs) - d.startMs, kCues[i].End - kCues[i].Start, 50.0);
    // The values on screen: white text with a black outline, and in the second
    // cue a yellow word.
    std::set<int> values(d.rects[0].pixels.begin(), d.rects[0].pixels.end());
    bool white = false, black = false, yellow = false;
    for (int v : values) {
      const std::uint32_t c = d.rects[0].colours[v];
      // Fully transparent values are skipped, or an invisible 0x00000000 background would pass for
      // the black outline.
      if ((c >> 24) == 0) continue;
      white |= Near(c, 0xFFFFFF, 6);
      black |= Near(c, 0x000000, 6);
      yellow |= Near(c, 0xFFFF00, 8);
    }
    EXPECT_TRUE(white);
    EXPECT_TRUE(black);
    // Checked both ways: yellow must appear in cue 2 and must be absent from cues 1 and 3.
    EXPECT_EQ(yellow, i == 1);
  }
  // The VobSub units come out as FFmpeg's own VobSub reader reads them from the pair.
  ASSERT_EQ(vobUnits[0x21].size(), 2u);
  ASSERT_EQ(vobUnits[0x22].size(), 1u);
  EXPECT_EQ(vobUnits[0x21][0].Data, fx.DeUnits[0]);
  EXPECT_EQ(vobUnits[0x21][1].Data, fx.DeUnits[1]);
  EXPECT_EQ(vobUnits[0x22][0].Data, fx.FrUnits[0]);
  EXPECT_NEAR(vobUnits[0x21][0].Seconds, 1.0, 0.040);
  EXPECT_NEAR(vobUnits[0x22][0].Seconds, 1.8, 0.040);
  AVFormatContext* pair = nullptr;
  ASSERT_EQ(avformat_open_input(&pair, fx.Idx.c_str(), nullptr, nullptr), 0);
  std::map<int, std::vector<std::vector<std::uint8_t>>> fromPair;
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(pair, p) >= 0) {
    fromPair[p->stream_index].emplace_back(p->data, p->data + p->size);
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&pair);
  // Stream 0 of the pair is de and stream 1 is fr, as in MakeFixtures. Each packet of the pair is
  // taken as one whole unit, so it compares directly with the units gathered from the VOB.
  EXPECT_EQ(fromPair[0], (std::vector<std::vector<std::uint8_t>>{vobUnits[0x21][0].Data, vobUnits[0x21][1].Data}));
  EXPECT_EQ(fromPair[1], std::vector<std::vector<std::uint8_t>>{vobUnits[0x22][0].Data});
}

// The source is 480 lines at 29.97 pictures a second, but the pair is made for 720x576, so the
// disc has to come out as PAL. The pair is named by its .sub file here, and with no language
// option the list holds just de and fr.
TEST(SubtitlesE2E, VobSubForcesTheStandard) {
  TempDir tmp;
  const TFixtures fx = MakeFixtures(tmp);
  const auto out = tmp / "disc";
  const TRun run = BuildDvd("--out " + ShellQuote(out.string()) + " " +
                            ShellQuote(Fixture("mkv_h264_ac3_aac_480p2997.mkv").string()) + " --subtitle " +
                            ShellQuote(fx.Sub));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("The Subtitles included in this movie force the video standard to PAL"), std::string::npos)
      << run.Output;
  const LsdvdResult ls = RunLsdvd(out);
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].Format, "PAL");
  EXPECT_EQ(ls.Tracks[0].SubpictureLanguages, (std::vector<std::string>{"de", "fr"})) << ls.Output;
}

TEST(SubtitlesE2E, UnusableSubtitleFilesAreRefused) {
  TempDir tmp;
  const std::string source = ShellQuote(Fixture("mp4_h264_aac_720p25.mp4").string());
  const std::string out = ShellQuote((tmp / "disc").string());
  WriteFileText((tmp / "garbage.srt").string(), "this is\nno subtitle\nat all\n");
  // Zero bytes with no .idx of the same name beside them.
  std::vector<std::uint8_t> sub(2048, 0);
  WriteFileBytes((tmp / "alone.sub").string(), sub);
  struct TCase {
    std::string Args;
    int Exit;
    const char* Says;
  };
  // Exit code 1 goes with a message naming the unusable file. The last case puts --subtitle before
  // any title and expects code 2 with the usage text, although it names the same garbage file as
  // the first.
  const std::vector<TCase> cases = {
      {"--out " + out + " " + source + " --subtitle " + ShellQuote((tmp / "garbage.srt").string()), 1, "garbage.srt"},
      {"--out " + out + " " + source + " --subtitle " + ShellQuote((tmp / "alone.sub").string()), 1, "alone.sub"},
      {"--out " + out + " --subtitle " + ShellQuote((tmp / "garbage.srt").string()) + " " + source, 2, "usage"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun run = BuildDvd(c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
    // All cases share one output folder that is not emptied between them, so a VOB left by one
    // would also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(tmp / "disc" / "VIDEO_TS" / "VTS_01_1.VOB"));
  }
}
