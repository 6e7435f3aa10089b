// The main window over the real engine and title-set factory, with a
// transcoder and a navigation writer that write nothing: adding sources, the
// Build's checks and output folder, the work progress and the end of a run.
#include "F_VelmoraMain.h"

#include "C_Logger.h"
#include "G32_ProgressBar.h"
#include "Prompt.h"
#include "TestSupport.h"
#include "U_VTHelper.h"
#include "U_VelmoraSettings.h"
#include "registry/Registry.h"
#include "source/Av_input_file.h"
#include "source/Av_titleset.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Opens nothing and writes nothing; reports progress through the engine and
// lets a test look at the title set as the engine got it.
class TNullTranscoder : public ITitleSetTranscoder {
public:
  bool OpenOutput(AvConverter&, ITitleSet&, int) override { return true; }
  int TranscodeTitleSet(AvConverter& E, ITitleSet& T, int) override {
    if (OnTranscode) OnTranscode(E, T);
    E.DoProgress();
    return Result;
  }
  std::function<void(AvConverter&, ITitleSet&)> OnTranscode;
  int Result = 0;
};

class TNullNavigation : public INavigationWriter {
public:
  bool WriteNavigationFiles(AvConverter&, std::span<IVobuInfo* const>, IVobuInfo*, TIfoParametersContext&) override {
    ++Calls;
    return true;
  }
  int Calls = 0;
};

QString Q(const fs::path& P) { return QString::fromStdString(P.string()); }

bool WaitFor(const std::function<bool()>& Done, int Ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < Ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return Done();
}

class MainWindow : public ::testing::Test {
protected:
  TempDir Tmp;
  fs::path Registry = Tmp / "reg";
  fs::path Work = Tmp / "work";
  TSourceTitleSetFactory Factory;
  TNullTranscoder Transcoder;
  TNullNavigation Navigation;
  TScriptedPrompt Prompt;
  std::vector<std::pair<std::uint32_t, std::int64_t>> Broadcasts;
  std::optional<std::int64_t> Free;  // unset: the real free space
  std::unique_ptr<TFrm_VelmoraMain> W;

  void SetUp() override {
    fs::create_directories(Registry);
    fs::create_directories(Work);
    Seed([](TVelmoraSettings&) {});
  }
  void TearDown() override {
    if (W && W->FConverter) W->FConverter->WaitFor();
    W.reset();
  }

  void Seed(const std::function<void(TVelmoraSettings&)>& Change) {
    TVelmoraSettings s(Tmp.qpath(), nullptr, Q(Registry));
    s.LoadDefaults();
    s.SetGen_Workingfolder(Q(Work));
    s.SetGen_CheckForUpdate(false);
    s.SetBurn_On_Dvd(false);
    s.SetEnc_target_size(100);
    s.SetAud_default_language(QStringLiteral("de"));
    s.SetChap_Duration_Ms(1000);
    s.SetChap_dont_insert_in_small_segments(false);
    Change(s);
    ASSERT_TRUE(s.SaveToRegistry());
  }

  TMainWindowServices Services(const QStringList& Args = {}) {
    TMainWindowServices s;
    s.Seams = {&Factory, &Transcoder, nullptr, &Navigation};
    s.Prompt = &Prompt;
    s.RegistryDir = Q(Registry);
    s.Arguments = Args;
    s.CurrentFolder = Tmp.qpath();
    s.Broadcast = [this](std::uint32_t WParam, std::int64_t LParam) { Broadcasts.emplace_back(WParam, LParam); };
    s.FreeSpace = [this](const QString& Folder) -> std::optional<TFreeSpace> {
      if (Free) return TFreeSpace{*Free, QStringLiteral("/mnt/disc")};
      return FreeSpaceFor(Folder);
    };
    return s;
  }

  // The window after its start-up, with the files of the command line added.
  TFrm_VelmoraMain& Start(const QStringList& Args = {}, TMainWindowServices S = {}) {
    if (!S.Seams.TitleSets) S = Services(Args);
    W = std::make_unique<TFrm_VelmoraMain>(std::move(S));
    W->AppEvtActivate();
    EXPECT_TRUE(WaitFor([&] { return !W->AddingFiles(); }));
    return *W;
  }

  void Add(const QStringList& Files) {
    W->FPendingFiles = Files;
    W->AddPendingFiles();
    ASSERT_TRUE(WaitFor([&] { return !W->AddingFiles(); }));
  }

  std::string Hklm(const char* Name) const {
    const auto v = TRegistryStore(TRegRoot::LocalMachine, Q(Registry))
                       .ReadString(QStringLiteral("Software\\Quarn\\Velmora"), QString::fromUtf8(Name));
    return v ? v->toStdString() : "<none>";
  }

  int Warnings(const QString& Part) const {
    int n = 0;
    for (int i = 0; i < W->Log->Count(); ++i)
      if (W->Log->GetEvent(i).Severity == EVT_WARNING && W->Log->GetEvent(i).Text.contains(Part)) ++n;
    return n;
  }

  int Boxes() const {
    int n = 0;
    for (const auto& r : Prompt.Records())
      if (r.Request == TScriptedPrompt::TRequest::Message) ++n;
    return n;
  }

  // Builds and waits for the end of the run.
  bool BuildAndWait() {
    W->BtConvertClick();
    return WaitFor([&] { return Hklm("Completion_Status") == "ok" || Hklm("Completion_Status") == "failed"; });
  }
};

fs::path Copy(const fs::path& Folder, const std::string& Name, const std::string& As) {
  fs::create_directories(Folder);
  fs::copy_file(Fixture(Name), Folder / As, fs::copy_options::overwrite_existing);
  return Folder / As;
}

}  // namespace

TEST_F(MainWindow, AutoAloneOpensTheAddDialogAndItsCancelLeavesNoBuild) {
  Start({"/auto=TRUE"});
  ASSERT_EQ(Prompt.Records().size(), 1u);
  EXPECT_EQ(Prompt.Records()[0].Request, TScriptedPrompt::TRequest::OpenFiles);
  EXPECT_FALSE(W->FAutoStart);
  EXPECT_EQ(Hklm("Completion_Status"), "failed");
  EXPECT_FALSE(W->FConverter->Busy());
}

TEST_F(MainWindow, PendingFilesAreCheckedOneByOne) {
  Start();
  const fs::path parts = Tmp / "parts";
  fs::create_directories(parts);
  for (const char* p : {"film.avi", "film.avi.001", "film.avi.002"}) fs::copy_file(Fixture(std::string("parts/") + p), parts / p);
  Add({Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv")), Q(parts / "film.avi"), Q(parts / "film.avi.001"),
       Q(Copy(Tmp.path(), "mp4_h264_aac_720p25.mp4", "c.mp4")), Q(Tmp / "a.srt")});
  EXPECT_EQ(W->FProject->Count(), 3);
  EXPECT_EQ(Warnings(QStringLiteral("is already inside a file cluster")), 1);
  EXPECT_EQ(Warnings(QStringLiteral("that is partially supported now")), 1);
  EXPECT_EQ(Warnings(QStringLiteral("may cause poor result")), 1);
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(W->FProject->Items(0)->friendly_name(), QStringLiteral("a"));
  // Every stream starts with the default audio language; chapters every second.
  EXPECT_EQ(W->FProject->Items(0)->Streams()->Items(1)->language(), QStringLiteral("de"));
  EXPECT_EQ(W->FProject->Items(0)->Chapters()->Count(), 4);
  EXPECT_EQ(W->LBNumberOfSegments->text(), QStringLiteral("Number of video segments: 3"));
}

TEST_F(MainWindow, RefusedFilesGiveOneSummaryBox) {
  Start();
  int asked = 0;
  Add({Q(Copy(Tmp.path(), "wvp2.avi", "w.avi")), Q(Copy(Tmp.path(), "garbage.avi", "g.avi")), Q(Tmp / "missing.avi"),
       Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "ok.mkv"))});
  EXPECT_EQ(W->FProject->Count(), 1);
  EXPECT_EQ(Warnings(QStringLiteral("no support for Stream")), 1);
  EXPECT_EQ(Warnings(QStringLiteral("is unsupported or not A/V file")), 2);
  ASSERT_EQ(Boxes(), 1);
  EXPECT_TRUE(Prompt.Records()[0].Text.startsWith(QStringLiteral("At least one file can't be converted.")));
  (void)asked;
}

TEST_F(MainWindow, AnUnknownDurationAsksAndItsCancelGivesNoBox) {
  int asked = 0;
  auto s = Services();
  s.AskDuration = [&](const QString&) -> std::optional<std::int64_t> {
    ++asked;
    return std::nullopt;
  };
  Start({}, std::move(s));
  Add({Q(Copy(Tmp.path(), "raw_176p25.h264", "raw.h264"))});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Warnings(QStringLiteral("not added (Unknown duration)")), 1);
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(W->FProject->Count(), 0);
}

TEST_F(MainWindow, ACommandLineArrivingWhileAddingIsAddedAfterwards) {
  Start();
  W->FPendingFiles = {Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))};
  W->AddPendingFiles();
  ASSERT_TRUE(W->AddingFiles());
  Copy(Tmp / "sender", "mkv_h264_ac3_aac_480p2997.mkv", "b.mkv");
  W->AppInstancesCmdLineReceived({"-auto", "TRUE", "b.mkv"}, Q(Tmp / "sender"));
  ASSERT_TRUE(WaitFor([&] { return !W->AddingFiles(); }));
  ASSERT_EQ(W->FProject->Count(), 2);
  EXPECT_EQ(W->FProject->Items(1)->friendly_name(), QStringLiteral("b"));
}

TEST_F(MainWindow, AutomaticBuildStartsOnceAfterTheBoxAndWritesTheDisc) {
  Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "film..mkv");
  Copy(Tmp.path(), "garbage.avi", "bad.avi");
  std::vector<std::string> events;
  Transcoder.OnTranscode = [&](AvConverter& E, ITitleSet& T) {
    events.push_back("transcode");
    auto& set = dynamic_cast<Tav_titleset&>(T);
    // Languages reach the engine's streams as DVD codes.
    EXPECT_EQ(set.GetAudioStream(set.Files().GetItem(0), 0)->Info.Language, QStringLiteral("de"));
    EXPECT_EQ(set.Files().GetItem(0)->Chapters().Count(), 4);
    EXPECT_EQ(E.OutputFolder(), Q(Work / "film" / "VIDEO_TS") + "/");
  };
  Start({"-fl", "list.txt", "-auto", "true"});  // no list yet: nothing pending
  W->FAutoStart = true;
  Add({Q(Tmp / "bad.avi"), Q(Tmp / "film..mkv")});
  ASSERT_TRUE(WaitFor([&] { return Hklm("Completion_Status") == "ok"; })) << Hklm("Completion_Status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Boxes(), 2);  // the summary, then "Operation complete."
  EXPECT_EQ(Prompt.Records().back().Text, QStringLiteral("Operation complete."));
  EXPECT_EQ(Hklm("Dvd_Folder"), (Work / "film").string() + "/");
  EXPECT_TRUE(fs::is_directory(Work / "film" / "AUDIO_TS"));
  const std::vector<std::pair<std::uint32_t, std::int64_t>> road{{2, 0}};
  ASSERT_FALSE(Broadcasts.empty());
  EXPECT_EQ(Broadcasts.front(), road.front());
  EXPECT_EQ(Broadcasts.back(), (std::pair<std::uint32_t, std::int64_t>{4, 1}));
  EXPECT_EQ(W->windowTitle(), QStringLiteral("Velmora"));
}

TEST_F(MainWindow, FreeSpaceEqualPassesOneByteShortFails) {
  Start();
  Add({Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))});
  Free = 100 * 1048576LL - 1;
  W->BtConvertClick();
  ASSERT_EQ(Boxes(), 1);
  EXPECT_TRUE(Prompt.Records()[0].Text.contains(QStringLiteral("/mnt/disc")));
  EXPECT_TRUE(Prompt.Records()[0].Text.contains(QStringLiteral("at least 100")));
  EXPECT_FALSE(fs::exists(Work / "a"));
  Free = 100 * 1048576LL;
  ASSERT_TRUE(BuildAndWait());
  EXPECT_EQ(Hklm("Completion_Status"), "ok");
}

TEST_F(MainWindow, AnExistingDiscIsEmptiedOnlyOnYes) {
  Start();
  Add({Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))});
  const fs::path disc = Work / "a";
  fs::create_directories(disc / "VIDEO_TS");
  fs::create_directories(disc / "ORIGINAL");
  std::ofstream(disc / "VIDEO_TS" / "VIDEO_TS.IFO") << "old";
  std::ofstream(disc / "mine.txt") << "mine";
  // No: nothing deleted, no Build.
  Prompt.QueueAnswer(TPromptAnswer::No);
  W->BtConvertClick();
  EXPECT_TRUE(fs::exists(disc / "VIDEO_TS" / "VIDEO_TS.IFO"));
  EXPECT_EQ(Hklm("Completion_Status"), "idle");
  ASSERT_EQ(Prompt.Records().size(), 1u);
  EXPECT_EQ(Prompt.Records()[0].Caption, QStringLiteral("Overwriting folder"));
  // Yes: the program's output goes, the user's file stays and is named.
  Prompt.QueueAnswer(TPromptAnswer::Yes);
  ASSERT_TRUE(BuildAndWait());
  EXPECT_FALSE(fs::exists(disc / "VIDEO_TS" / "VIDEO_TS.IFO"));
  EXPECT_FALSE(fs::exists(disc / "ORIGINAL"));
  EXPECT_TRUE(fs::exists(disc / "AUDIO_TS"));
  EXPECT_TRUE(fs::exists(disc / "mine.txt"));
  EXPECT_EQ(Warnings(QStringLiteral("mine.txt")), 1);
}

TEST_F(MainWindow, AnEmptyVideoTsAsksNothingAndASourceInsideTheOutputIsKept) {
  Start();
  const fs::path disc = Work / "a";
  fs::create_directories(disc / "VIDEO_TS");
  Add({Q(Copy(disc / "ORIGINAL", "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))});
  ASSERT_TRUE(BuildAndWait());
  EXPECT_EQ(Boxes(), 1);  // "Operation complete." only
  // A second Build would delete its own source: refused, nothing deleted.
  fs::create_directories(disc / "VIDEO_TS");
  std::ofstream(disc / "VIDEO_TS" / "x.VOB") << "x";
  Prompt.QueueAnswer(TPromptAnswer::Yes);
  W->BtConvertClick();
  EXPECT_TRUE(fs::exists(disc / "ORIGINAL" / "a.mkv"));
  EXPECT_TRUE(fs::exists(disc / "VIDEO_TS" / "x.VOB"));
  EXPECT_EQ(Prompt.Records().back().Kind, TPromptKind::Error);
}

TEST_F(MainWindow, ProgressTitleAndBar) {
  Start();
  const struct {
    std::int64_t Position, Total;
    int Bar;
    const char* Title;
  } rows[] = {{0, 100, 0, "Velmora - 0.0%"},
              {50, 100, 32768, "Velmora - 50.0%"},
              {100, 100, 65535, "Velmora - 100.0%"},
              {120, 100, 65535, "Velmora - 100.0%"}};
  for (const auto& r : rows) {
    W->WMConvProgress(ProgressFraction(r.Position, r.Total));
    EXPECT_EQ(W->Pgb_progress->GetPosition(), r.Bar);
    EXPECT_EQ(W->windowTitle(), QString::fromUtf8(r.Title));
  }
  EXPECT_EQ(Broadcasts.back(), (std::pair<std::uint32_t, std::int64_t>{3, 65536}));
}

TEST_F(MainWindow, StatusTextsFromAWorkerArriveInOrder) {
  Start();
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) W->ConverterStatusText(i == 500 ? QString() : QStringLiteral("text %1").arg(i));
  });
  worker.join();
  QStringList seen;
  QObject::connect(W->StatusBar, &QStatusBar::messageChanged, W.get(), [&](const QString& T) { seen << T; });
  ASSERT_TRUE(WaitFor([&] { return W->StatusBar->currentMessage() == QStringLiteral("text 999"); }));
  EXPECT_EQ(seen.front(), QStringLiteral("text 0"));
  EXPECT_TRUE(seen.contains(QString()));
  for (int i = 1; i < seen.size(); ++i) {
    if (!seen[i].isEmpty() && !seen[i - 1].isEmpty()) {
      EXPECT_LT(seen[i - 1].mid(5).toInt(), seen[i].mid(5).toInt());
    }
  }
}

TEST_F(MainWindow, WorkStates) {
  Start();
  W->SetCopying(true);
  EXPECT_EQ(W->FWorkText, QStringLiteral("Copying original files"));
  EXPECT_EQ(W->ActConvert->text(), QStringLiteral("Cancel"));
  EXPECT_TRUE(W->FBusyLook);
  W->SetCopying(false);
  W->SetConverting(true);
  EXPECT_EQ(W->FWorkText, QStringLiteral("Converting"));
  EXPECT_FALSE(W->ActAddSegment->isEnabled());
  W->SetBurning(true);
  EXPECT_FALSE(W->FConverting);
  EXPECT_EQ(W->FWorkText, QStringLiteral("Burning"));
  EXPECT_TRUE(W->ActAddSegment->isEnabled());
  W->SetBurning(false);
  EXPECT_EQ(W->FWorkText, QString());
  EXPECT_EQ(W->ActConvert->text(), QStringLiteral("Convert"));
  EXPECT_EQ(W->BtConvert->text(), QStringLiteral("Convert"));
  EXPECT_FALSE(W->FBusyLook);
  EXPECT_EQ(W->windowTitle(), QStringLiteral("Velmora"));
}

TEST_F(MainWindow, TitleStartOfTheMenuWritesNoBanner) {
  Start();
  const int before = W->Log->Count();
  W->ConverterTitleStart(0);
  ASSERT_EQ(W->Log->Count(), before + 1);
  EXPECT_EQ(W->Log->GetEvent(0).Text, QStringLiteral("------------Converting Menu--------------"));
  EXPECT_EQ(W->FCurrentTitle.load(), 0);
}

TEST_F(MainWindow, AFailingCodecCheckClosesTheWindowWithoutEngines) {
  auto s = Services();
  s.CodecProbe.AvCodecVersion = [] { return 1u << 16; };
  W = std::make_unique<TFrm_VelmoraMain>(std::move(s));
  W->show();
  W->AppEvtActivate();
  EXPECT_TRUE(W->StartupFailed());
  EXPECT_FALSE(W->isVisible());
  EXPECT_EQ(W->FConverter, nullptr);
  ASSERT_EQ(Boxes(), 1);
  EXPECT_TRUE(Prompt.Records()[0].Text.startsWith(QStringLiteral("Critical: Engine failed to load (")));
}

TEST_F(MainWindow, Placement) {
  Start();
  EXPECT_EQ(W->size(), QSize(500, 300));
  W.reset();
  TRegistryStore user(TRegRoot::CurrentUser, Q(Registry));
  ASSERT_TRUE(user.WriteDWord(QStringLiteral("Software\\Quarn\\Velmora"), QStringLiteral("Main_Left"), 5000));
  ASSERT_TRUE(user.DeleteValue(QStringLiteral("Software\\Quarn\\Velmora"), QStringLiteral("Main_Top")));
  Start();
  EXPECT_LT(W->pos().x(), 5000);
  ASSERT_TRUE(user.WriteDWord(QStringLiteral("Software\\Quarn\\Velmora"), QStringLiteral("Main_Top"), 4000));
  W.reset();
  ASSERT_TRUE(user.WriteDWord(QStringLiteral("Software\\Quarn\\Velmora"), QStringLiteral("Main_Left"), 5000));
  ASSERT_TRUE(user.WriteDWord(QStringLiteral("Software\\Quarn\\Velmora"), QStringLiteral("Main_Top"), 4000));
  Start();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(W->pos())) << W->pos().x() << "," << W->pos().y();
}
