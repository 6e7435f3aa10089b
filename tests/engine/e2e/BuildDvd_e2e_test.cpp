// Whole Builds: DVD-Video folders made from the media fixtures by the test
// program velmora-build-dvd (the engine writes VOBs and navigation files), then
// checked with readers no one here wrote: libdvdread, libdvdnav, lsdvd and
// ffprobe, and with the structure check over navigation packs and tables.

#include "DvdDiscCheck.h"
#include "DvdNavPlay.h"
#include "DvdReadCheck.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Duration of a media file as ffprobe reads its container, in seconds.
double ProbeSeconds(const std::filesystem::path& File) {
  std::string out;
  RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(File.string()), &out);
  return std::atof(out.c_str());
}

// The aspect of every track as lsdvd prints it, in track order.
std::vector<std::string> LsdvdAspects(const std::string& Output) {
  std::vector<std::string> out;
  const std::regex re("'aspect' : '([^']*)'");
  for (auto it = std::sregex_iterator(Output.begin(), Output.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// Where each title set's IFO lies on a DVD-Video image of the folder, counted
// from VIDEO_TS.IFO (what a player takes the title search pointers for).
std::vector<std::uint32_t> IsoTitleSetStarts(const std::filesystem::path& Iso, std::string& Listing) {
  RunCommand("isoinfo -l -i " + ShellQuote(Iso.string()), &Listing);
  const std::regex re(R"(\[ *(\d+) 00\]  (VIDEO_TS|VTS_(\d\d)_0)\.IFO;1)");
  std::int64_t vmg = -1;
  std::vector<std::pair<int, std::int64_t>> sets;
  for (auto it = std::sregex_iterator(Listing.begin(), Listing.end(), re); it != std::sregex_iterator(); ++it) {
    const std::int64_t extent = std::stoll((*it)[1]);
    if ((*it)[2] == "VIDEO_TS")
      vmg = extent;
    else
      sets.emplace_back(std::stoi((*it)[3]), extent);
  }
  std::sort(sets.begin(), sets.end());
  std::vector<std::uint32_t> out;
  for (const auto& [n, extent] : sets) out.push_back(static_cast<std::uint32_t>(extent - vmg));
  return out;
}

struct ExpectedTitle {
  const char* Source;
  int Chapters;
  int AudioStreams;
  const char* Aspect;  // as lsdvd writes it
  double Seconds = 0;  // the title's length; 0: the source's, as ffprobe reads its container
  double LengthTolerance = 1.0;  // seconds, against that length
};

struct DiscCase {
  const char* Name;
  std::string Options;
  std::vector<ExpectedTitle> Titles;
  const char* Standard;  // "PAL" or "NTSC"
};

void PrintTo(const DiscCase& C, std::ostream* Os) { *Os << C.Name; }

struct BuiltDisc {
  int ExitCode = -1;
  std::string Output;
};

BuiltDisc Build(const std::filesystem::path& Out, const DiscCase& C) {
  std::string cmd = std::string(VELMORA_BUILD_DVD) + " --out " + ShellQuote(Out.string()) + " " + C.Options;
  for (const ExpectedTitle& t : C.Titles) cmd += " " + ShellQuote(Fixture(t.Source).string());
  BuiltDisc b;
  b.ExitCode = RunCommand(cmd + " 2>&1", &b.Output);
  return b;
}

class BuildDvd : public ::testing::TestWithParam<DiscCase> {};

}  // namespace

TEST_P(BuildDvd, ReadersAcceptThePlayableDisc) {
  const DiscCase& c = GetParam();
  TempDir tmp;
  const auto out = tmp / "disc";
  const BuiltDisc built = Build(out, c);
  ASSERT_EQ(built.ExitCode, 0) << built.Output;
  EXPECT_TRUE(std::filesystem::is_directory(out / "AUDIO_TS"));
  EXPECT_TRUE(std::filesystem::is_empty(out / "AUDIO_TS"));
  const int n = static_cast<int>(c.Titles.size());

  const DvdReadReport rd = ReadDvdWithLibdvdread(out);
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  ASSERT_EQ(static_cast<int>(rd.Titles.size()), n);

  const DvdDiscCheck structure = CheckDvdStructure(out);
  EXPECT_TRUE(structure.Ok()) << structure.Describe();
  ASSERT_EQ(static_cast<int>(structure.TitleSeconds.size()), n);
  EXPECT_LE(structure.LongestVobu, 1.0);
  RecordProperty("LargestLatenessMs", std::to_string(structure.LargestLateness * 1000));
  RecordProperty("LongestVobuMs", std::to_string(structure.LongestVobu * 1000));

  // From first play through every title once; the next jump is title 1 again
  // (the disc loops) and nothing went wrong on the way.
  const DvdNavPlayResult play = PlayDvdWithLibdvdnav(out, n);
  EXPECT_TRUE(play.Errors.empty()) << play.Describe();
  std::vector<int> order;
  for (int i = 1; i <= n; ++i) order.push_back(i);
  EXPECT_EQ(play.TitleOrder(), order) << play.Describe();
  EXPECT_TRUE(play.NextTitle == 1 || play.Stopped) << play.Describe();
  for (const auto& t : play.Titles) EXPECT_GT(t.Blocks, 0) << "title " << t.Title;
  // Chapters follow each other without the picture stopping: a pause is only
  // where a title's video ends, in its last chapter.
  for (const auto& [title, chapter] : play.TitlePauses) {
    ASSERT_GE(title, 1);
    ASSERT_LE(title, n);
    EXPECT_EQ(chapter, c.Titles[static_cast<std::size_t>(title - 1)].Chapters) << "a pause in title " << title;
  }

  // On a DVD-Video image each title set lies where the title table says.
  const auto iso = tmp / "disc.iso";
  std::string isoLog;
  ASSERT_EQ(RunCommand("genisoimage -quiet -dvd-video -o " + ShellQuote(iso.string()) + " " + ShellQuote(out.string()) + " 2>&1",
                       &isoLog),
            0)
      << isoLog;
  EXPECT_EQ(isoLog, "");
  std::string listing;
  const auto starts = IsoTitleSetStarts(iso, listing);
  ASSERT_EQ(static_cast<int>(starts.size()), n) << listing;
  for (int i = 0; i < n; ++i) EXPECT_EQ(rd.Titles[i].StartSector, starts[static_cast<std::size_t>(i)]) << listing;
  EXPECT_EQ(RunLsdvd(iso).Tracks.size(), static_cast<std::size_t>(n));

  const LsdvdResult ls = RunLsdvd(out);
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  ASSERT_EQ(static_cast<int>(ls.Tracks.size()), n) << ls.Output;
  const auto aspects = LsdvdAspects(ls.Output);
  ASSERT_EQ(static_cast<int>(aspects.size()), n) << ls.Output;
  for (int i = 0; i < n; ++i) {
    const ExpectedTitle& t = c.Titles[static_cast<std::size_t>(i)];
    SCOPED_TRACE(t.Source);
    const double source = t.Seconds > 0 ? t.Seconds : ProbeSeconds(Fixture(t.Source));
    EXPECT_EQ(ls.Tracks[i].Format, c.Standard);
    EXPECT_EQ(ls.Tracks[i].Chapters, t.Chapters);
    EXPECT_EQ(static_cast<int>(ls.Tracks[i].AudioLanguages.size()), t.AudioStreams) << ls.Output;
    EXPECT_EQ(aspects[static_cast<std::size_t>(i)], t.Aspect);
    EXPECT_NEAR(ls.Tracks[i].Length, source, t.LengthTolerance) << ls.Output;
    EXPECT_NEAR(structure.TitleSeconds[static_cast<std::size_t>(i)], source, t.LengthTolerance);

    // What is in the title set's first VOB: DVD video of the standard's size, and
    // AC-3 at 48 kHz for every audio track whatever the source had.
    char vob[32];
    std::snprintf(vob, sizeof vob, "VTS_%02d_1.VOB", i + 1);
    std::string streams;
    RunCommand("ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,sample_rate -of csv=p=0 " +
                   ShellQuote((out / "VIDEO_TS" / vob).string()),
               &streams);
    const std::string video = std::string("mpeg2video,video,720,") + (std::string(c.Standard) == "PAL" ? "576" : "480");
    EXPECT_NE(streams.find(video), std::string::npos) << streams;
    int audio = 0, ac3 = 0;
    for (std::size_t p = 0; (p = streams.find(",audio,", p)) != std::string::npos; ++p) ++audio;
    for (std::size_t p = 0; (p = streams.find("ac3,audio,48000", p)) != std::string::npos; ++p) ++ac3;
    EXPECT_EQ(audio, t.AudioStreams) << streams;
    EXPECT_EQ(ac3, audio) << streams;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BuildDvd,
    ::testing::Values(
        DiscCase{"Pal16x9", "", {{"mp4_h264_aac_720p25.mp4", 1, 1, "16/9"}}, "PAL"},
        // 29.97, 23.976 (soft pulldown) and 25 fps sources, NTSC forced; the
        // first has two audio tracks.
        DiscCase{"ThreeTitlesNtsc",
                 "--ntsc",
                 {{"mkv_h264_ac3_aac_480p2997.mkv", 1, 2, "4/3"},
                  {"avi_mpeg4_mp3_480p23976.avi", 1, 1, "4/3"},
                  {"mpeg2ps_ac3_576i25.mpg", 1, 1, "4/3"}},
                 "NTSC"},
        DiscCase{"ChaptersEvery10s", "--chapters-every 10", {{"long22s_h264_aac_288p25.mp4", 3, 1, "4/3"}}, "PAL"},
        DiscCase{"NoAudioForcedFull", "--pal --full", {{"noaudio_720x576p25.mp4", 1, 0, "4/3"}}, "PAL"},
        // A transport stream whose clock starts well after 0: the title lasts
        // as long as the source, with no leading pictures repeated.
        DiscCase{"TransportStreamStartingLate", "", {{"ts_h264_ac3_240p25.ts", 1, 1, "4/3"}}, "PAL"},
        // Windows Media: WMV1 with 22,050 Hz mono WMA1 and WMV2 + WMA2 at 25 fps
        // (PAL), MPEG-4 v3 + WMA2 at 29.97 fps (NTSC).
        DiscCase{"WindowsMediaPal",
                 "",
                 {{"asf_wmv1_wmav1_240p25.wmv", 1, 1, "4/3", 0, 0.5},
                  {"asf_wmv2_wmav2_240p25_3s.wmv", 1, 1, "4/3", 0, 0.5}},
                 "PAL"},
        DiscCase{"WindowsMediaNtsc", "", {{"asf_msmpeg4_wmav2_240p2997.asf", 1, 1, "4/3", 0, 0.5}}, "NTSC"},
        // Sound that ends before the picture: its last packs still come in time.
        DiscCase{"AudioEndsEarly",
                 "",
                 {{"audioshort02_176p25.mp4", 1, 1, "4/3", 4},
                  {"audioshort05_176p25.mp4", 1, 1, "4/3", 4},
                  {"audioshort5s_176p25.mp4", 1, 1, "4/3", 8}},
                 "PAL"},
        // Sound that runs 5 s past the picture: the title ends with the picture.
        DiscCase{"AudioRunsOn", "", {{"audiolong5s_176p25.mp4", 1, 1, "4/3", 3}}, "PAL"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A source whose clock starts far from 0 (a transport stream cut from a
// broadcast): the title counts from the source's first packet, so it lasts as
// long as the source rather than gaining a still picture for the offset.
TEST(BuildDvdLateStart, ATitleFromALateStartingSourceLastsAsLongAsTheSource) {
  TempDir tmp;
  const auto src = tmp / "late.ts";
  ASSERT_EQ(RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=352x288:rate=25:duration=3 -f lavfi -i "
                       "sine=sample_rate=48000:duration=3 -c:v mpeg2video -c:a mp2 -output_ts_offset 10 " +
                       ShellQuote(src.string())),
            0);
  std::string start;
  RunCommand("ffprobe -v error -show_entries format=start_time -of csv=p=0 " + ShellQuote(src.string()), &start);
  ASSERT_GT(std::atof(start.c_str()), 10.0);
  const auto out = tmp / "disc";
  std::string log;
  ASSERT_EQ(RunCommand(std::string(VELMORA_BUILD_DVD) + " --out " + ShellQuote(out.string()) + " " + ShellQuote(src.string()) +
                           " 2>&1",
                       &log),
            0)
      << log;
  const double source = ProbeSeconds(src);
  const LsdvdResult ls = RunLsdvd(out);
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_NEAR(ls.Tracks[0].Length, source, 1.0) << ls.Output;
  const DvdDiscCheck structure = CheckDvdStructure(out);
  EXPECT_TRUE(structure.Ok()) << structure.Describe();
  ASSERT_EQ(structure.TitleSeconds.size(), 1u);
  EXPECT_NEAR(structure.TitleSeconds[0], source, 1.0);
  EXPECT_EQ(log.find("frames duplicated"), std::string::npos) << log;
}

// A source that cannot be read fails the Build: no exit 0, no navigation files.
TEST(BuildDvdFailure, AnUnreadableSourceFailsTheBuild) {
  TempDir tmp;
  const auto out = tmp / "disc";
  const BuiltDisc built = Build(out, DiscCase{"Garbage", "", {{"garbage.avi", 0, 0, ""}}, ""});
  EXPECT_NE(built.ExitCode, 0) << built.Output;
  EXPECT_FALSE(std::filesystem::exists(out / "VIDEO_TS" / "VIDEO_TS.IFO"));
  // Bad arguments are refused before anything is made.
  std::string usage;
  EXPECT_NE(RunCommand(std::string(VELMORA_BUILD_DVD) + " --chapters-every x --out " + ShellQuote((tmp / "x").string()) +
                           " a.mp4 2>&1",
                       &usage),
            0);
  EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
}

// The languages a project gives the audio streams after the files are opened
// are the ones on the disc, not those the source's tags named (eng, fre).
TEST(BuildDvdLanguages, TheProjectsAudioLanguagesReachTheDisc) {
  TempDir tmp;
  const auto out = tmp / "disc";
  std::string log;
  ASSERT_EQ(RunCommand(std::string(VELMORA_BUILD_DVD) + " --out " + ShellQuote(out.string()) + " --audio-languages de,it " +
                           ShellQuote(Fixture("mkv_h264_ac3_aac_480p2997.mkv").string()) + " 2>&1",
                       &log),
            0)
      << log;
  const LsdvdResult ls = RunLsdvd(out);
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].AudioLanguages, (std::vector<std::string>{"de", "it"})) << ls.Output;
  const DvdReadReport rd = ReadDvdWithLibdvdread(out);
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  ASSERT_EQ(rd.Sets.size(), 1u);
  EXPECT_EQ(rd.Sets[0].AudioLanguages, (std::vector<std::string>{"de", "it"}));
}

// A WMV 9 stream without the extradata its decoder needs fails the Build, with the
// reason in the codec library's messages, and never reports success.
TEST(BuildDvdFailure, AWmv3StreamWithoutExtradataFailsTheBuildWithTheReason) {
  TempDir tmp;
  const auto out = tmp / "disc";
  std::string log;
  EXPECT_NE(RunCommand(std::string(VELMORA_BUILD_DVD) + " --engine-log --out " + ShellQuote(out.string()) + " " +
                           ShellQuote(Fixture("wmv3_noextra.avi").string()) + " 2>&1",
                       &log),
            0)
      << log;
  EXPECT_NE(log.find("Error while opening decoder for stream #0.0"), std::string::npos) << log;
  // The library's line, logged by the engine while its messages are on.
  EXPECT_TRUE(std::regex_search(log, std::regex("ENGINE: .*Demux problem: Some extradata are required for Wmv decoding")))
      << log;
  EXPECT_FALSE(std::filesystem::exists(out / "VIDEO_TS" / "VIDEO_TS.IFO"));
}
