#include "TitleSetTranscoder.h"

#include "AvConverter.h"
#include "DelphiFormat.h"
#include "../EngineFakes.h"
#include "TitleSetSource.h"
#include "../TranscodeTestSupport.h"
#include "VobWalker.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace transcodetest;

namespace {

// Where each stream of a file begins and ends (µs, from the file's earliest
// start as the transcode counts), the sum of its packet durations, and its
// packets, as the title set reads them.
struct TSourceFigures {
  std::map<int, std::int64_t> StartUs, EndUs, DurationUs;
  std::map<int, int> Packets;
};
TSourceFigures Measure(const std::filesystem::path& File) {
  TSourceFigures f;
  auto ts = MakeTitleSet(File);
  TTitleSetSource s(*ts);
  s.NormalizeStartTimes();
  TAvPacketPtr p = MakeAvPacket();
  int index = 0, file = 0;
  for (;;) {
    const TSourceRead r = s.ReadPacket(*p, index, file);
    if (r == TSourceRead::End) break;
    if (r == TSourceRead::EndOfFile) continue;
    const std::int64_t t = (p->pts != AV_NOPTS_VALUE ? p->pts : p->dts) + s.StreamInfo(index).DelayUs;
    if (!f.StartUs.count(index) || t < f.StartUs[index]) f.StartUs[index] = t;
    f.EndUs[index] = std::max(f.EndUs[index], t + p->duration);
    f.DurationUs[index] += p->duration;
    ++f.Packets[index];
    av_packet_unref(p.get());
  }
  return f;
}

struct TConversion {
  AvConverter Engine;
  TTitleSetTranscoder Transcoder;
  fakes::TFakeNavigation Navigation;
  std::vector<TReleased> Released;
  Tav_titleset* Source = nullptr;
  std::mutex LogLock;
  QStringList Log;
  testsupport::TempDir Dir;

  explicit TConversion(const std::filesystem::path& File) {
    Transcoder.ConfigureMux = [this](TDvdMuxParameters& p) {
      p.VobuSinkFactory = [this](TOutputContext& C) {
        return std::make_unique<TTeeVobuSink>(CreateVobuBuilder(C), &Released);
      };
    };
    Engine.SetSeams({nullptr, &Transcoder, nullptr, &Navigation});
    Engine.OutputCluster.SetPath(Dir.qpath() + QStringLiteral("/"));
    Engine.OnLog = [this](const void*, TSeverity, const QString& Fmt, const TFmtArgs& Args) {
      std::lock_guard lk(LogLock);
      Log.append(SafeFormat(Fmt, Args));
    };
    auto ts = MakeTitleSet(File);
    Source = ts.get();
    Engine.AddTitleSet(QStringLiteral("title"), std::move(ts));
  }
  bool Run() {
    Engine.Start();
    Engine.WaitFor();
    return Engine.Succeeded();
  }
  std::filesystem::path Vob() const { return Dir / "VTS_01_1.VOB"; }
  int Count(const QString& Text) const {
    int n = 0;
    for (const auto& l : Log) n += l.contains(Text) ? 1 : 0;
    return n;
  }
  std::vector<const TReleased*> Of(int Index) const {
    std::vector<const TReleased*> v;
    for (const auto& c : Released)
      if (c.StreamIndex == Index) v.push_back(&c);
    return v;
  }
  // Pictures (the end code left out) and their total duration in ticks.
  int Pictures(int Index, std::int64_t* Ticks = nullptr) const {
    int n = 0;
    std::int64_t t = 0;
    for (const auto* c : Of(Index))
      if (c->Size > 4) {
        ++n;
        t += c->Duration;
      }
    if (Ticks) *Ticks = t;
    return n;
  }
  std::int64_t Ticks(int Index) const {
    std::int64_t t = 0;
    for (const auto* c : Of(Index)) t += c->Duration;
    return t;
  }
  std::int64_t FirstPts(int Index) const {
    std::int64_t first = DVDMUX_NOPTS;
    for (const auto* c : Of(Index))
      if (c->Pts != DVDMUX_NOPTS && (first == DVDMUX_NOPTS || c->Pts < first)) first = c->Pts;
    return first;
  }
};

struct TAudioExpect {
  int Index;
  bool Copied;
  int Channels;
  const char* BitRate;
};
struct TFixtureCase {
  const char* File;
  int VideoIndex;
  const char* Size;    // "720x576"
  const char* Aspect;  // display aspect in the sequence header
  bool Pal;
  bool Pulldown;
  std::vector<TAudioExpect> Audio;
};

}  // namespace

class TranscodeFixtures : public ::testing::TestWithParam<TFixtureCase> {};

// Each fixture converts to DVD video and audio that ffprobe reads with the
// right figures, as long as the source (within a frame), with nothing lost at
// the end and the streams in step, through decoders on their own threads.
TEST_P(TranscodeFixtures, ConvertsToDvdStreams) {
  const TFixtureCase& c = GetParam();
  const auto file = testsupport::Fixture(c.File);
  const TSourceFigures src = Measure(file);
  TConversion conv(file);
  ASSERT_TRUE(conv.Run()) << conv.Log.join(QStringLiteral("\n")).toStdString();
  if (getenv("VELMORA_KEEP_VOB")) std::filesystem::copy_file(conv.Vob(), getenv("VELMORA_KEEP_VOB"), std::filesystem::copy_options::overwrite_existing);
  if (getenv("VELMORA_SHOW_LOG")) std::cerr << conv.Log.join(QStringLiteral("\n")).toStdString() << "\n";
  EXPECT_EQ(conv.Navigation.Calls, 1);

  // What a reader makes of the VOB: DVD video and audio, decoded without an error.
  const auto vob = conv.Vob();
  ASSERT_TRUE(std::filesystem::exists(vob));
  EXPECT_EQ(Probe(vob, "codec_name,width,height,display_aspect_ratio"),
            std::string("mpeg2video\n") + std::string(c.Size).replace(3, 1, "\n") + "\n" + c.Aspect);
  std::string errors;
  testsupport::RunCommand("ffprobe -v error -show_entries frame=pict_type -of csv '" + vob.string() + "' 2>&1 >/dev/null",
                          &errors);
  EXPECT_EQ(errors, "") << c.File;
  const testsupport::TVobWalk walk = testsupport::WalkVobFile(vob);
  EXPECT_TRUE(walk.Ok()) << walk.Report();

  // The video ends where the source's does (it begins at 0, a source that
  // starts later is held on its first picture), with no picture lost.
  std::int64_t ticks = 0;
  const int pictures = conv.Pictures(c.VideoIndex, &ticks);
  const std::int64_t frame = c.Pal ? 3600 : 3003;
  EXPECT_NEAR(static_cast<double>(ticks), src.EndUs.at(c.VideoIndex) * 0.09, static_cast<double>(frame)) << c.File;
  if (!c.Pulldown) EXPECT_GE(pictures, src.Packets.at(c.VideoIndex)) << c.File;
  const auto& vp = conv.Of(c.VideoIndex);
  ASSERT_FALSE(vp.empty());
  EXPECT_EQ(vp.back()->Size, 4);  // the sequence end code after the last picture
  EXPECT_EQ(conv.Source->VobuCollection().Pulldown(), c.Pulldown);
  EXPECT_EQ(Probe(vob, "nb_read_frames", "v:0", "-count_frames"), std::to_string(pictures)) << c.File;
  EXPECT_EQ(Probe(vob, "r_frame_rate"), c.Pal ? "25/1" : (c.Pulldown ? "60000/1001" : "30000/1001"));
  EXPECT_EQ(conv.FirstPts(c.VideoIndex), frame);

  // Audio.
  for (const auto& a : c.Audio) {
    char id[8];
    std::snprintf(id, sizeof id, "i:0x%x", conv.Source->Streams().GetItem(a.Index)->DvdStreamId);
    EXPECT_EQ(Probe(vob, "codec_name,sample_rate,channels,bit_rate", id),
              "ac3\n48000\n" + std::to_string(a.Channels) + "\n" + a.BitRate)
        << c.File << " #" << a.Index;
    if (a.Copied) {
      // A copy keeps its frames and their place beside the video.
      EXPECT_EQ(conv.Ticks(a.Index), src.DurationUs.at(a.Index) * 9 / 100) << a.Index;
      EXPECT_NEAR(static_cast<double>(conv.FirstPts(a.Index) - frame), src.StartUs.at(a.Index) * 0.09, 1.0) << a.Index;
    } else {
      // An encode begins at 0 (silence up to the source's first sound) and ends
      // where the source's sound ends, within one AC-3 frame.
      EXPECT_EQ(conv.FirstPts(a.Index), frame) << a.Index;
      EXPECT_NEAR(static_cast<double>(conv.Ticks(a.Index)), src.EndUs.at(a.Index) * 0.09, 2880.0)
          << c.File << " #" << a.Index;
    }
  }
  EXPECT_EQ(conv.Count(QStringLiteral("(Copy)")),
            std::count_if(c.Audio.begin(), c.Audio.end(), [](const TAudioExpect& x) { return x.Copied; }));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TranscodeFixtures,
    ::testing::Values(
        TFixtureCase{"mp4_h264_aac_720p25.mp4", 0, "720x576", "16:9", true, false, {{1, false, 2, "192000"}}},
        TFixtureCase{"mkv_h264_ac3_aac_480p2997.mkv", 0, "720x480", "4:3", false, false,
                     {{1, true, 6, "448000"}, {2, false, 2, "192000"}}},
        TFixtureCase{"avi_mpeg4_mp3_480p23976.avi", 0, "720x480", "4:3", false, true, {{1, false, 2, "192000"}}},
        TFixtureCase{"mpeg2ps_ac3_576i25.mpg", 0, "720x576", "4:3", true, false, {{1, true, 2, "192000"}}},
        TFixtureCase{"noaudio_720x576p25.mp4", 0, "720x576", "16:9", true, false, {}}),
    [](const auto& info) {
      std::string n = info.param.File;
      return n.substr(0, n.find('_'));
    });

// The 20 s jump of every stream is taken out: the output lasts as long as the
// source's pictures, and sound and pictures stay together.
TEST(TitleSetTranscoder, TwentySecondJumpIsTakenOut) {
  TConversion conv(testsupport::Fixture("jump20s.ts"));
  ASSERT_TRUE(conv.Run()) << conv.Log.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(conv.Count(QStringLiteral("Discontinuity #1 in stream#")), 2);
  EXPECT_EQ(conv.Count(QStringLiteral("This is frequent from TV source")), 1);
  EXPECT_EQ(conv.Count(QStringLiteral("of gap delta")), 1);
  EXPECT_EQ(conv.Engine.Statistics().Discontinuities, 1);
  std::int64_t ticks = 0;
  const int pictures = conv.Pictures(0, &ticks);
  EXPECT_NEAR(pictures, 100, 2);
  EXPECT_NEAR(static_cast<double>(conv.Ticks(1)), static_cast<double>(ticks), 3600 + 2880);
  EXPECT_EQ(conv.Count(QStringLiteral("frames duplicated")), 0);
}

TEST(TitleSetTranscoder, FailuresAreReportedAndNothingCountsAsDone) {
  {
    // Without a video stream to decode there is nothing to convert.
    TConversion conv(testsupport::Fixture("mp4_h264_aac_720p25.mp4"));
    conv.Source->Streams().GetItem(0)->Discard = true;
    EXPECT_FALSE(conv.Run());
    EXPECT_EQ(conv.Count(QStringLiteral("No decodable video stream found. Can't convert.")), 1);
    EXPECT_EQ(conv.Navigation.Calls, 0);
  }
  {
    // A multiplexer whose output fails ends the title set as failed.
    struct TFailingSink : IVobuSink {
      bool StoreGroup(TOutputContext& C, TPacketGroup&) override {
        C.LastError = QStringLiteral("disk full");
        return false;
      }
      bool Flush(TOutputContext&) override { return true; }
    };
    TConversion conv(testsupport::Fixture("mp4_h264_aac_720p25.mp4"));
    conv.Transcoder.ConfigureMux = [](TDvdMuxParameters& p) {
      p.VobuSinkFactory = [](TOutputContext&) { return std::make_unique<TFailingSink>(); };
    };
    EXPECT_FALSE(conv.Run());
    EXPECT_EQ(conv.Count(QStringLiteral("The title set could not be written: disk full")), 1);
    EXPECT_EQ(conv.Navigation.Calls, 0);
  }
  {
    // An abort stops the loop before the next packet; the output is closed
    // with its trailer and the run counts as failed.
    TConversion conv(testsupport::Fixture("mp4_h264_aac_720p25.mp4"));
    conv.Engine.OnTitleStart = [&](const void*, int) { conv.Engine.Abort(); };
    EXPECT_FALSE(conv.Run());
    EXPECT_LT(conv.Pictures(0), 100);
    EXPECT_EQ(conv.Navigation.Calls, 0);
  }
}

// The library's own DTS encoder writes core frames of 1024 bytes at 768 kbit/s,
// a size no DVD takes: a copy of it would be refused by players, so the title
// fails with the reason instead.
TEST(TitleSetTranscoder, DtsOfASizeNoDvdTakesFailsTheTitle) {
  testsupport::TempDir src;
  const auto file = src / "dts.mkv";
  ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 "
                                    "-f lavfi -i sine=sample_rate=48000:duration=1 -c:v mpeg2video -c:a dca -strict -2 "
                                    "-b:a 768k -ac 2 '" + file.string() + "'"),
            0);
  TConversion conv(file);
  EXPECT_FALSE(conv.Run());
  EXPECT_EQ(conv.Count(QStringLiteral("Output Stream#1 - ")), 1) << conv.Log.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(conv.Count(QStringLiteral("DTS frames of 1024 bytes at 48000 Hz cannot go onto a DVD")), 1)
      << conv.Log.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(conv.Navigation.Calls, 0);
}
