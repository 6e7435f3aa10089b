#include "transcode/TitleSetTranscoder.h"

#include "AvConverter.h"
#include "DelphiFormat.h"
#include "../EngineFakes.h"
#include "source/TitleSetSource.h"
#include "../transcode/TranscodeTestSupport.h"
#include "DvdReadCheck.h"
#include "VobWalker.h"
#include "VobuDvdnavSupport.h"
#include "ISubtitleList.h"
#include "SttList.h"
#include "VobSubWriter.h"

#include <cstring>
#include <limits>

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

  explicit TConversion(const std::filesystem::path& File) : TConversion(std::vector<std::filesystem::path>{File}) {}
  explicit TConversion(const std::vector<std::filesystem::path>& Files) {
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
    auto ts = MakeTitleSet(Files);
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
  // The decoder-buffer model of the multiplexer saw the streams arrive in time,
  // and a player plays the title from first play to the end without a complaint.
  const TVobuCollection& col = conv.Source->VobuCollection();
  EXPECT_EQ(col.UnderflowCount(), 0) << c.File;
  EXPECT_EQ(col.OverflowCount(), 0) << c.File;
  vobutest::WriteNavigationFiles(conv.Dir.path(), col);
  const vobutest::TDvdnavPlay play = vobutest::PlayWithDvdnav(conv.Dir.path(), 100000);
  EXPECT_TRUE(play.Opened);
  EXPECT_TRUE(play.Stopped);
  EXPECT_EQ(play.NavPackets, col.Count());
  for (const std::string& m : play.Complaints) ADD_FAILURE() << "libdvdnav: " << m;
  const testsupport::DvdReadReport read = testsupport::ReadDvdWithLibdvdread(conv.Dir.path());
  EXPECT_TRUE(read.Ok()) << read.Describe();
  const testsupport::LsdvdResult ls = testsupport::RunLsdvd(conv.Dir.path());
  EXPECT_EQ(ls.ExitCode, 0) << ls.Output;
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].Format, c.Pal ? "PAL" : "NTSC");
  EXPECT_NEAR(ls.Tracks[0].Length, src.EndUs.at(c.VideoIndex) / 1e6, 0.1) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].AudioLanguages.size(), c.Audio.size()) << ls.Output;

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
  const TVobuCollection& col = conv.Source->VobuCollection();
  EXPECT_EQ(col.UnderflowCount(), 0);
  vobutest::WriteNavigationFiles(conv.Dir.path(), col);
  const vobutest::TDvdnavPlay play = vobutest::PlayWithDvdnav(conv.Dir.path(), 100000);
  EXPECT_TRUE(play.Stopped);
  for (const std::string& m : play.Complaints) ADD_FAILURE() << "libdvdnav: " << m;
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
    int texts = 0;
    conv.Engine.OnStatusText = [&](const void*, const QString&) {
      if (++texts == 10) conv.Engine.Abort();
    };
    EXPECT_FALSE(conv.Run());
    EXPECT_GT(conv.Pictures(0), 0);
    EXPECT_LT(conv.Pictures(0), 100);
    EXPECT_GT(std::filesystem::file_size(conv.Vob()), 0u);
    EXPECT_EQ(conv.Navigation.Calls, 0);
  }
}

// The library's own DTS encoder writes core frames of 1024 bytes at 768 kbit/s,
// a size no DVD takes: the copy rule sees the first core header and has the
// stream encoded to AC-3, so the title is made with sound a player takes.
TEST(TitleSetTranscoder, DtsOfASizeNoDvdTakesIsEncodedToAc3) {
  testsupport::TempDir src;
  const auto file = src / "dts.mkv";
  ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 "
                                    "-f lavfi -i sine=sample_rate=48000:duration=1 -c:v mpeg2video -c:a dca -strict -2 "
                                    "-b:a 768k -ac 2 '" + file.string() + "'"),
            0);
  TConversion conv(file);
  const TSourceStreamInfo& dts = conv.Source->Files().GetItem(0)->Streams().at(1);
  EXPECT_EQ(dts.DtsCore.FrameSize, 1024);
  EXPECT_EQ(dts.DtsCore.SampleRate, 48000);
  // The budget is made for the AC-3 that is written, not for the DTS.
  EXPECT_EQ(conv.Source->GetAudioBitrate(), kEncodedAc3BitrateStereo);
  ASSERT_TRUE(conv.Run()) << conv.Log.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(conv.Count(QStringLiteral("(Copy)")), 0) << conv.Log.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(conv.Count(QStringLiteral("cannot go onto a DVD")), 0);
  EXPECT_EQ(Probe(conv.Vob(), "codec_name,sample_rate", "a:0"), "ac3\n48000");
  EXPECT_EQ(conv.Navigation.Calls, 1);

  // Frames that turn out otherwise than the first header said are still not
  // copied onto the disc: the title fails with the reason.
  TConversion lied(file);
  lied.Source->Streams().GetItem(1)->Info.DtsCore = {kDvdDtsSmallFrame, 48000, 512};
  EXPECT_FALSE(lied.Run());
  EXPECT_EQ(lied.Count(QStringLiteral("DTS frames of 1024 bytes at 48000 Hz cannot go onto a DVD")), 1)
      << lied.Log.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(lied.Navigation.Calls, 0);
}

// A title set of two files one after the other: one output per stream, the
// second file's pictures on from the first's through a new encoder in a cell
// of their own, the sound on without a gap, and a title a player plays through.
TEST(TitleSetTranscoder, TwoFilesOfAChainMakeOneTitle) {
  const auto file = testsupport::Fixture("mp4_h264_aac_720p25.mp4");
  TConversion conv(std::vector<std::filesystem::path>{file, file});
  ASSERT_TRUE(conv.Run()) << conv.Log.join(QStringLiteral("\n")).toStdString();
  std::int64_t ticks = 0;
  // Each file's pictures begin 23 ms after its sound, so one picture may be
  // held at the join.
  const int pictures = conv.Pictures(0, &ticks);
  EXPECT_NEAR(pictures, 200, 1);
  EXPECT_TRUE(conv.Of(2).empty() && conv.Of(3).empty());  // the second file's streams go on in 0 and 1
  int endCodes = 0;
  for (const auto* p : conv.Of(0)) endCodes += p->Size == 4;
  EXPECT_EQ(endCodes, 2);
  EXPECT_NEAR(static_cast<double>(conv.Ticks(1)), static_cast<double>(ticks), 3600 + 2880);
  const TVobuCollection& col = conv.Source->VobuCollection();
  EXPECT_EQ(col.Cells().Count(), 2);
  vobutest::WriteNavigationFiles(conv.Dir.path(), col);
  const vobutest::TDvdnavPlay play = vobutest::PlayWithDvdnav(conv.Dir.path(), 100000);
  EXPECT_TRUE(play.Stopped);
  EXPECT_EQ(play.CellChanges, 2);
  for (const std::string& m : play.Complaints) ADD_FAILURE() << "libdvdnav: " << m;
  EXPECT_EQ(Probe(conv.Vob(), "nb_read_frames", "v:0", "-count_frames"), std::to_string(pictures));
}

// A title with more chapter marks than a DVD title holds: the transcode keeps
// the first 99 with a warning before the marks become cells, so no cell gets a
// chapter number beyond 99. The marks lie a picture apart (closer than a user
// could set them), so without the limit the cursor would pass the 99th mark.
TEST(TitleSetTranscoder, ChapterMarksBeyondThe99thAreDroppedWithAWarning) {
  TConversion conv(testsupport::Fixture("mp4_h264_aac_720p25.mp4"));
  TUserChapterList& marks = conv.Source->Files().GetItem(0)->Chapters();
  for (int i = marks.Count(); i < 120; ++i) {
    auto m = std::make_unique<TUserChapter>();
    m->Time = std::int64_t(i) * 1800;  // 20 ms
    marks.InsertSorted(std::move(m));
  }
  ASSERT_EQ(marks.Count(), 120);
  ASSERT_TRUE(conv.Run()) << conv.Log.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(marks.Count(), 99);
  EXPECT_EQ(conv.Count(QStringLiteral("Title #1 has 120 chapter marks; a DVD title holds at most 99 chapters, so the "
                                      "last 21 marks are dropped")),
            1)
      << conv.Log.join(QStringLiteral("\n")).toStdString();
  // The pictures passed every mark that is left; no cell goes beyond it.
  EXPECT_EQ(marks.CurrentNumber(), 99);
  EXPECT_NE(marks.Item(98)->ActualStart, TUserChapter::NoTime);
  const TVobuCollection& col = conv.Source->VobuCollection();
  ASSERT_GT(col.Cells().Count(), 1);
  for (int i = 0; i < col.Cells().Count(); ++i) EXPECT_LE(col.Cells().Items(i).Chapter, 99) << i;
}

namespace {

// A subtitle list of one stream with two frames, at 1 s and 2 s.
class TTwoFrameSubtitles : public ISubtitleList {
public:
  int FileCount() const override { return 1; }
  bool LoadAll() override { return true; }
  std::vector<TExtSubtitleStream> PresentStreams() const override { return {TExtSubtitleStream{0, 0, "en", false}}; }
  void SetOutputStream(const TExtSubtitleStream&, int Number) override { FStream = Number; }
  void ApplyPalettes() override {}
  bool FindVobSubStandard(bool&) override { return false; }
  std::int64_t GetNextPTS() override {
    return FNext < 2 ? (FNext + 1) * 90000 : std::numeric_limits<std::int64_t>::max();
  }
  int ReadPacket(AVPacket& P, bool) override {
    if (FNext >= 2) return -1;
    av_new_packet(&P, 100);
    std::memset(P.data, 0, 100);
    P.data[1] = 100;  // the unit's size
    P.pts = (FNext + 1) * 90000;
    P.stream_index = FStream;
    ++FNext;
    return 100;
  }
  void CloseSubStreams() override {}
  std::vector<TExtSubtitleStats> Stats() const override { return {{QStringLiteral("film.srt"), FNext, 2}}; }

private:
  int FStream = -1;
  int FNext = 0;
};

}  // namespace

// In a title of two files, each cue goes into the cell of the file being
// written when it is due, and lasts its own time on the disc.
TEST(TitleSetTranscoder, SubtitlePacketsTakeTheCellBeingWrittenAndTheirDuration) {
  const auto film = testsupport::Fixture("mp4_h264_aac_720p25.mp4");
  TConversion conv(std::vector<std::filesystem::path>{film, film});
  ASSERT_NE(conv.Source, nullptr);
  testsupport::WriteFileText((conv.Dir / "two.srt").string(),
                             "1\n00:00:01,000 --> 00:00:02,000\nIn the first file\n\n"
                             "2\n00:00:05,000 --> 00:00:05,800\nIn the second file\n");
  TSttFile* sub = conv.Source->AddSubtitleFile();
  ASSERT_NE(sub, nullptr);
  sub->SetFileName(conv.Dir.qpath() + QStringLiteral("/two.srt"));
  const int index = conv.Source->Streams().Count();
  ASSERT_TRUE(conv.Run()) << conv.Log.join(QStringLiteral("\n")).toStdString();
  const auto subs = conv.Of(index);
  ASSERT_EQ(subs.size(), 2u) << conv.Log.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(subs[0]->CellId, 1);
  EXPECT_EQ(subs[0]->Duration, 1000 * 90);
  EXPECT_EQ(subs[1]->CellId, 2);
  EXPECT_EQ(subs[1]->Duration, 800 * 90);
  EXPECT_EQ(conv.Count(QStringLiteral("loaded - 2 entries found")), 1);
}

// The packets of a title set's subtitle files go in beside the pictures they
// belong to, a frame after their own time like the sound.
TEST(TitleSetTranscoder, SubtitlePacketsAreInterleavedByTheVideo) {
  TConversion conv(testsupport::Fixture("mp4_h264_aac_720p25.mp4"));
  conv.Source->SetSubtitleList(std::make_unique<TTwoFrameSubtitles>());
  ASSERT_TRUE(conv.Run()) << conv.Log.join(QStringLiteral("\n")).toStdString();
  const auto subs = conv.Of(2);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]->Pts, 90000 + 3600);
  EXPECT_EQ(subs[1]->Pts, 180000 + 3600);
  EXPECT_EQ(conv.Count(QStringLiteral("Output Stream#2 - External subtitle (en)")), 1);
  EXPECT_EQ(conv.Count(QStringLiteral("Ext. Subtitle file film.srt loaded - 2 entries found")), 1);
  int subpicturePes = 0;
  const testsupport::TVobWalk walk = testsupport::WalkVobFile(conv.Vob(), [&](const testsupport::TVobPack& p, auto) {
    if (p.Find(0xBD, 0x20)) ++subpicturePes;
  });
  EXPECT_TRUE(walk.Ok()) << walk.Report();
  EXPECT_EQ(subpicturePes, 2);
}
