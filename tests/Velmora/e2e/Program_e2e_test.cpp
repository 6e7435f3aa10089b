// The program velmora run the way scripts/run.sh runs it without a display
// (offscreen, unattended), with its home and registry in the test folder:
// "-file VIDEO -auto TRUE -close" builds the disc in the working folder and the
// exit status and "Completion_Status" tell how it went.

#include "DvdDiscCheck.h"
#include "DvdNavPlay.h"
#include "DvdReadCheck.h"
#include "TestSupport.h"
#include "ProjectFile.h"
#include "U_VTHelper.h"
#include "U_VelmoraSettings.h"
#include "registry/Registry.h"
#include "source/Av_input_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs the built program as a child process and judges it by what it leaves behind: exit status,
// printed text, registry values and the disc folder. SetUp makes the folders and stores the
// settings; a test then puts its input in the temporary folder, calls Run and looks at the
// results. Settings must be seeded before Run, because the child finds them in the registry folder
// named in its environment. The finished discs are read back with outside tools and libraries, so
// the program is not its own judge.
class ProgramRun : public ::testing::Test {
protected:
  // Must stay the first member: the three paths below are built from it, and members are
  // initialized in the order they are declared.
  TempDir Tmp;
  fs::path Home = Tmp / "home";
  fs::path Registry = Tmp / "reg";
  fs::path Work = Tmp / "work";
  std::string Output;

  void SetUp() override {
    fs::create_directories(Home);
    fs::create_directories(Registry);
    fs::create_directories(Work);
    // An empty change stores the base settings, so a test without special needs can go straight to
    // Run.
    Seed([](TVelmoraSettings&) {});
  }

  QString RegistryDir() const { return QString::fromStdString(Registry.string()); }

  // The settings an unattended Build needs, and what the test changes on top.
  void Seed(const std::function<void(TVelmoraSettings&)>& Change) {
    TVelmoraSettings s(QString::fromStdString(Tmp.path().string()), nullptr, RegistryDir());
    s.LoadDefaults();
    s.SetBurn_On_Dvd(false);
    s.SetGen_CheckForUpdate(false);
    s.SetGen_Workingfolder(QString::fromStdString(Work.string()));
    s.SetEnc_target_size(330);
    s.SetAud_default_language(QStringLiteral("en"));
    // The two chapters expected of the finished disc rest on this spacing, 15000 ms or 15 seconds.
    s.SetChap_Duration_Ms(15000);
    s.SetChap_dont_insert_in_small_segments(false);
    // Runs after the base values and before the save, so a value set by a test wins.
    Change(s);
    // ASSERT_TRUE returns from the function around it without a value, so Seed has to stay void.
    ASSERT_TRUE(s.SaveToRegistry());
  }

  // Runs the program in the test folder; WithBus gives it a session bus of its own.
  int Run(const std::string& Args, bool WithBus = true) {
    // The change of folder lets tests pass bare names such as in.mkv, and && keeps the program
    // from starting if it fails. env sets the variables for this child alone, so the test process
    // keeps its own.
    std::string cmd = "cd " + ShellQuote(Tmp.path().string()) + " && env HOME=" + ShellQuote(Home.string()) +
                      " XDG_CONFIG_HOME=" + ShellQuote((Home / ".config").string()) +
                      " XDG_DATA_HOME=" + ShellQuote((Home / ".local" / "share").string()) +
                      " VELMORA_REGISTRY_DIR=" + ShellQuote(Registry.string()) +
                      " QT_QPA_PLATFORM=offscreen VELMORA_UNATTENDED=1 ";
    // Both branches continue the env line. The first hands env a command that starts a private bus
    // and then the program; the second adds one more assignment, which has to stand before the
    // program's name. That address points at a socket nobody creates, so a bus on the developer's
    // desktop is not used.
    if (WithBus)
      cmd += "dbus-run-session -- ";
    else
      cmd += "DBUS_SESSION_BUS_ADDRESS=unix:path=" + ShellQuote((Tmp / "no-bus").string()) + " ";
    // Error output is merged in, so the tests can search warnings in Output and print them when an
    // expectation fails.
    cmd += std::string(VELMORA_PROGRAM) + " " + Args + " 2>&1";
    Output.clear();
    const int rc = RunCommand(cmd, &Output);
    return rc;
  }

  std::string Hklm(const char* Name) const {
    TRegistryStore store(TRegRoot::LocalMachine, RegistryDir());
    const auto v = store.ReadString(QStringLiteral("Software\\Quarn\\Velmora"), QString::fromUtf8(Name));
    return v ? v->toStdString() : std::string("<none>");
  }

  // The copy goes into the folder Run changes to. copy_file throws when the target exists, so a
  // test can use a name once.
  fs::path CopyFixture(const std::string& Name, const std::string& As) const {
    const fs::path to = Tmp / As;
    fs::copy_file(Fixture(Name), to);
    return to;
  }

  // Gives one comma separated line per stream without a section name; a picture stream reads like
  // "mpeg2video,720,576,25/1". The exit status is ignored, as a failed probe lacks the text the
  // caller searches for.
  static std::string Probe(const fs::path& File) {
    std::string out;
    RunCommand("ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate -of csv=p=0 " +
                   ShellQuote(File.string()),
               &out);
    return out;
  }
};

bool HasLine(const std::vector<std::string>& Lines, const std::string& Part) {
  for (const std::string& l : Lines)
    if (l.find(Part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(ProgramRun, BuildsTheDiscOfOneVideoAndExitsZero) {
  CopyFixture("e2e16s_h264_aac_240p25.mkv", "in.mkv");
  ASSERT_EQ(Run("-file in.mkv -auto TRUE -close"), 0) << Output;
  EXPECT_EQ(Hklm("Completion_Status"), "ok") << Output;
  // The disc folder takes the input's name without its extension, and the stored path ends in a
  // slash.
  EXPECT_EQ(Hklm("Dvd_Folder"), (Work / "in").string() + "/");
  const fs::path disc = Work / "in";

  const DvdReadReport rd = ReadDvdWithLibdvdread(disc);
  EXPECT_TRUE(rd.Ok()) << rd.Describe();
  // libdvdread logs an unexpected field value and can still carry on, so the log is searched as
  // well as the overall result.
  EXPECT_FALSE(HasLine(rd.Log, "CHECK_VALUE")) << rd.Describe();
  EXPECT_FALSE(HasLine(rd.Log, "Zero check")) << rd.Describe();
  const DvdNavPlayResult play = PlayDvdWithLibdvdnav(disc, 1);
  EXPECT_TRUE(play.Opened && play.Errors.empty()) << play.Describe();
  EXPECT_FALSE(play.Titles.empty()) << play.Describe();
  const DvdDiscCheck structure = CheckDvdStructure(disc);
  EXPECT_TRUE(structure.Ok()) << structure.Describe();

  const LsdvdResult ls = RunLsdvd(disc);
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  // Has to stop the test on a mismatch, since the lines below read Tracks[0].
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].Chapters, 2) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].AudioLanguages, std::vector<std::string>{"en"}) << ls.Output;

  const std::string streams = Probe(disc / "VIDEO_TS" / "VTS_01_1.VOB");
  // 720 x 576 at 25 frames is the PAL picture of a DVD, and 48000 Hz its audio rate.
  EXPECT_NE(streams.find("mpeg2video,720,576,25/1"), std::string::npos) << streams;
  EXPECT_NE(streams.find("ac3,48000"), std::string::npos) << streams;
  EXPECT_TRUE(fs::is_directory(disc / "AUDIO_TS"));
  EXPECT_TRUE(fs::is_empty(disc / "AUDIO_TS"));
  // The default settings ask for a menu.
  EXPECT_TRUE(fs::exists(disc / "VIDEO_TS" / "VIDEO_TS.VOB"));
  EXPECT_FALSE(rd.MenuPgcs.empty()) << rd.Describe();
  // Nobody was asked anything.
  EXPECT_EQ(Output.find("Unattended answer"), std::string::npos) << Output;
}

TEST_F(ProgramRun, WithoutASessionBusItStillBuilds) {
  CopyFixture("e2e16s_h264_aac_240p25.mkv", "in.mkv");
  // The options are joined with an equals sign here and with a space in the other tests, so both
  // spellings are covered.
  ASSERT_EQ(Run("-file=in.mkv -auto=TRUE -close", false), 0) << Output;
  EXPECT_EQ(Hklm("Completion_Status"), "ok");
  EXPECT_EQ(RunLsdvd(Work / "in").Tracks.size(), 1u);
}

TEST_F(ProgramRun, BurningAskedForLeavesTheFolderWithAWarning) {
  // Seeds a second time over what SetUp stored. Seed starts from the defaults again, so burning is
  // the one difference from the other runs.
  Seed([](TVelmoraSettings& S) { S.SetBurn_On_Dvd(true); });
  CopyFixture("e2e16s_h264_aac_240p25.mkv", "in.mkv");
  ASSERT_EQ(Run("-file in.mkv -auto TRUE -close"), 0) << Output;
  EXPECT_EQ(Hklm("Completion_Status"), "ok");
  EXPECT_NE(Output.find("Burning is not available"), std::string::npos) << Output;
}

TEST_F(ProgramRun, AFileThatIsNoVideoFailsWithExitOne) {
  CopyFixture("garbage.avi", "in.avi");
  EXPECT_EQ(Run("-file in.avi -auto TRUE -close"), 1) << Output;
  EXPECT_EQ(Hklm("Completion_Status"), "failed");
  // A failed run must not leave a folder that could be taken for a disc.
  EXPECT_FALSE(fs::exists(Work / "in"));
}

TEST_F(ProgramRun, AnExistingDiscIsNotOverwrittenUnattended) {
  CopyFixture("e2e16s_h264_aac_240p25.mkv", "in.mkv");
  fs::create_directories(Work / "in" / "VIDEO_TS");
  {
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // the program starts.
    std::ofstream(Work / "in" / "VIDEO_TS" / "VIDEO_TS.IFO") << "old disc";
  }
  EXPECT_EQ(Run("-file in.mkv -auto TRUE -close"), 1) << Output;
  EXPECT_EQ(Hklm("Completion_Status"), "failed");
  std::ifstream in(Work / "in" / "VIDEO_TS" / "VIDEO_TS.IFO");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old disc");
  EXPECT_EQ(fs::directory_iterator(Work / "in" / "VIDEO_TS")->path().filename(), "VIDEO_TS.IFO");
}

TEST_F(ProgramRun, AProjectFileWithoutMenuAndWithASubtitleFile) {
  const fs::path video = CopyFixture("e2e16s_h264_aac_240p25.mkv", "film.mkv");
  {
    std::ofstream(Tmp / "film.srt") << "1\n00:00:01,000 --> 00:00:04,000\nHallo\n\n2\n00:00:06,000 --> 00:00:09,000\nWelt\n";
  }
  // The project as the project file stores it: one title with its streams and
  // one SubRip file in German, the menu off.
  TMenuStorage menu;
  // The default settings ask for a menu, so a disc without one shows that the project's own value
  // was used.
  menu.Setpresent(false);
  TVideo_segments_collection project;
  TVideoSegmentstorage* title = project.Add();
  title->Setfriendly_name(QStringLiteral("film"));
  TAvFileCluster* cluster = title->FileSet()->Add();
  TAv_input_file source;
  // The parts have to be known before Open, and the durations and streams below are read from the
  // opened file.
  source.Cluster().FindParts(QString::fromStdString(video.string()));
  ASSERT_TRUE(source.Open());
  cluster->Cluster().Assign(source.Cluster());
  cluster->Setduration_from_file(source.ContainerDuration());
  cluster->Setduration_from_user(source.GetDuration());
  for (int i = 0; i < source.GetStreamCount(); ++i) title->Streams()->AddStream(source.GetStream(i), QStringLiteral("en"));
  TExternal_Subt* subtitle = title->External_Subts()->Add();
  subtitle->Setfilename(QString::fromStdString((Tmp / "film.srt").string()));
  subtitle->Setlanguage(QStringLiteral("de"));
  const auto saved = SaveProject(QString::fromStdString((Tmp / "film.Velmora").string()), menu, project, nullptr);
  ASSERT_TRUE(saved) << saved.error().toStdString();

  ASSERT_EQ(Run("-file film.Velmora -auto TRUE -close"), 0) << Output;
  EXPECT_EQ(Hklm("Completion_Status"), "ok") << Output;
  const fs::path disc = Work / "film";
  const LsdvdResult ls = RunLsdvd(disc);
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].SubpictureLanguages, std::vector<std::string>{"de"}) << ls.Output;
  const DvdReadReport rd = ReadDvdWithLibdvdread(disc);
  EXPECT_TRUE(rd.Ok()) << rd.Describe();
  // The counterpart of the first test: with the menu off there are no menu program chains and no
  // VIDEO_TS.VOB.
  EXPECT_TRUE(rd.MenuPgcs.empty()) << rd.Describe();
  EXPECT_FALSE(fs::exists(disc / "VIDEO_TS" / "VIDEO_TS.VOB"));
}
