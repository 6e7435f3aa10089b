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
  // The hook runs before the progress report, so a test sees the title set while the run is still
  // going. The engine calls this off the test's thread: RunUntilAborted holds it here while the
  // test goes on clicking. Result 0 reports success, and an aborted run still ends as "failed"
  // although 0 is returned.
  int TranscodeTitleSet(AvConverter& E, ITitleSet& T, int) override {
    if (OnTranscode) OnTranscode(E, T);
    E.DoProgress();
    return Result;
  }
  // May stay empty; calling an empty std::function would throw, hence the check before the call.
  // Whatever a lambda captures by reference has to live until the run has ended.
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

// fromStdString reads its bytes as UTF-8, so this suits paths whose narrow form is UTF-8 or plain
// ASCII.
QString Q(const fs::path& P) { return QString::fromStdString(P.string()); }

// Polls Done on the test's own thread and runs the event loop between polls, because the window
// gets the worker's results as events. Returns false once Ms milliseconds have passed without
// success.
bool WaitFor(const std::function<bool()>& Done, int Ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < Ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  // Done is asked once more after the loop, so a condition met just at the deadline still counts.
  // It must therefore be free of side effects.
  return Done();
}

// Member order matters here. The paths are built from Tmp, so Tmp comes first; the window holds
// pointers to the factory, the transcoder, the navigation writer and the prompt, so W comes last
// and would be destroyed before them.
class MainWindow : public ::testing::Test {
protected:
  TempDir Tmp;
  // Folder that holds the registry store of a test. Seed, Services and Hklm share it, so the
  // window reads what Seed saved and Hklm reads what the window wrote.
  fs::path Registry = Tmp / "reg";
  fs::path Work = Tmp / "work";
  TSourceTitleSetFactory Factory;
  TNullTranscoder Transcoder;
  TNullNavigation Navigation;
  TScriptedPrompt Prompt;
  std::vector<std::pair<std::uint32_t, std::int64_t>> Broadcasts;
  // Looked up at each free-space query, so a test can change it while the window is open.
  std::optional<std::int64_t> Free;  // unset: the real free space
  std::unique_ptr<TFrm_VelmoraMain> W;

  void SetUp() override {
    fs::create_directories(Registry);
    fs::create_directories(Work);
    Seed([](TVelmoraSettings&) {});
  }
  // Waits for a running engine before the window goes, since the engine calls back into it. Both
  // checks are needed: a test may have reset W, and FConverter stays null when the codec check
  // fails.
  void TearDown() override {
    if (W && W->FConverter) W->FConverter->WaitFor();
    W.reset();
  }

  // Saves a full set of settings: defaults first, then the values the tests count on, and Change
  // last so that it can override any of them. SetUp has already called it once, so a test that
  // needs other values calls it again before Start.
  void Seed(const std::function<void(TVelmoraSettings&)>& Change) {
    TVelmoraSettings s(Tmp.qpath(), nullptr, Q(Registry));
    s.LoadDefaults();
    s.SetGen_Workingfolder(Q(Work));
    s.SetGen_CheckForUpdate(false);
    s.SetBurn_On_Dvd(false);
    // In units of 1048576 bytes: 330 gives the 346,030,080 bytes that the free-space test takes as
    // its limit.
    s.SetEnc_target_size(330);
    s.SetAud_default_language(QStringLiteral("de"));
    // One chapter mark per 15 seconds of a title. In 90 kHz ticks the first mark is at 15 * 90000
    // = 1,350,000.
    s.SetChap_Duration_Ms(15000);
    s.SetChap_dont_insert_in_small_segments(false);
    Change(s);
    ASSERT_TRUE(s.SaveToRegistry());
  }

  // Both lambdas capture the fixture, so the services are good for as long as the fixture lives. A
  // test that needs one service changed takes this set, edits it and hands it to Start.
  TMainWindowServices Services(const QStringList& Args = {}) {
    TMainWindowServices s;
    s.Seams = {&Factory, &Transcoder, nullptr, &Navigation};
    s.Prompt = &Prompt;
    s.RegistryDir = Q(Registry);
    s.Arguments = Args;
    s.CurrentFolder = Tmp.qpath();
    s.Broadcast = [this](std::uint32_t WParam, std::int64_t LParam) { Broadcasts.emplace_back(WParam, LParam); };
    s.FreeSpace = [this](const QString& Folder) -> std::optional<TFreeSpace> {
      // The made-up drive name is what the free-space test looks for in the message.
      if (Free) return TFreeSpace{*Free, QStringLiteral("/mnt/disc")};
      return FreeSpaceFor(Folder);
    };
    return s;
  }

  // The window after its start-up, with the files of the command line added.
  TFrm_VelmoraMain& Start(const QStringList& Args = {}, TMainWindowServices S = {}) {
    // A set TitleSets seam marks S as filled by the caller. Args is then ignored, so arguments for
    // such a window have to be in S.Arguments already.
    if (!S.Seams.TitleSets) S = Services(Args);
    // make_unique builds the new window before the assignment destroys an old one. Tests that
    // start twice reset W first, so that two windows never share the store.
    W = std::make_unique<TFrm_VelmoraMain>(std::move(S));
    W->AppEvtActivate();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a reference.
    EXPECT_TRUE(WaitFor([&] { return !W->AddingFiles(); }));
    return *W;
  }

  // Replaces the pending list and waits until the window has worked through it. A failed ASSERT
  // here leaves just this helper; the calling test goes on.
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

  // Searches the whole log of the current window, so counts add up over all Add calls and Builds
  // since Start.
  int Warnings(const QString& Part) const {
    int n = 0;
    for (int i = 0; i < W->Log->Count(); ++i)
      if (W->Log->GetEvent(i).Severity == EVT_WARNING && W->Log->GetEvent(i).Text.contains(Part)) ++n;
    return n;
  }

  // Counts message boxes, questions included, but not file dialogs. Prompt.Records() holds both,
  // so an index into it equals the box number only while no dialog has been opened.
  int Boxes() const {
    int n = 0;
    for (const auto& r : Prompt.Records())
      if (r.Request == TScriptedPrompt::TRequest::Message) ++n;
    return n;
  }

  // Builds and waits for the end of the run.
  ::testing::AssertionResult BuildAndWait() {
    W->BtConvertClick();
    // Success here means that the run ended, well or badly; the caller checks which. The wait
    // looks at the stored status, so an "ok" or "failed" left by an earlier run can satisfy it too
    // early.
    if (WaitFor([&] { return Hklm("Completion_Status") == "ok" || Hklm("Completion_Status") == "failed"; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no end of the Build; the log:\n" << LogText();
  }

  std::string LogText() const {
    std::string text;
    // Event 0 is the newest, so counting down gives the text in the order it was logged.
    for (int i = W->Log->Count() - 1; i >= 0; --i) text += W->Log->GetEvent(i).Text.toStdString() + "\n";
    return text;
  }
};

// Puts a fixture under a name of the test's choice, since titles and output folders are named
// after the file. Overwriting lets a test copy to the same place again; without it copy_file fails
// on an existing target.
fs::path Copy(const fs::path& Folder, const std::string& Name, const std::string& As) {
  fs::create_directories(Folder);
  fs::copy_file(Fixture(Name), Folder / As, fs::copy_options::overwrite_existing);
  return Folder / As;
}

}  // namespace

// The switch without a file leads to one file dialog. With no answer queued it counts as
// cancelled: the automatic start is dropped, so files added later don't set off a Build, and the
// stored status says "failed".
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
  // All three parts lie next to each other, though film.avi.002 is not in the list passed to Add.
  for (const char* p : {"film.avi", "film.avi.001", "film.avi.002"}) fs::copy_file(Fixture(std::string("parts/") + p), parts / p);
  Add({Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv")), Q(parts / "film.avi"), Q(parts / "film.avi.001"),
       Q(Copy(Tmp.path(), "mp4_h264_aac_720p25.mp4", "c.mp4")), Q(Tmp / "a.srt")});
  // Five paths, three titles: film.avi already covers film.avi.001, and a.srt is never created.
  EXPECT_EQ(W->FProject->Count(), 3);
  EXPECT_EQ(Warnings(QStringLiteral("is already inside a file cluster")), 1);
  EXPECT_EQ(Warnings(QStringLiteral("that is partially supported now")), 1);
  EXPECT_EQ(Warnings(QStringLiteral("may cause poor result")), 1);
  // These warnings go to the log alone; the summary box is for files that can't be converted.
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(W->FProject->Items(0)->friendly_name(), QStringLiteral("a"));
  // Every stream starts with the default audio language; a title shorter than
  // the chapter duration gets no mark.
  EXPECT_EQ(W->FProject->Items(0)->Streams()->Items(1)->language(), QStringLiteral("de"));
  EXPECT_EQ(W->FProject->Items(0)->Chapters()->Count(), 0);
  EXPECT_EQ(W->LBNumberOfSegments->text(), QStringLiteral("Number of video segments: 3"));
}

TEST_F(MainWindow, RefusedFilesGiveOneSummaryBox) {
  Start();
  int asked = 0;
  // Four paths, one title: the three refusals give 1 + 2 warnings but share a single box. ok.mkv
  // comes last to show that refusals don't stop the files after them.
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
  // A raw H.264 stream has no container to state its duration, so the window has to ask. An empty
  // optional is the user's cancel: the file is left out with a warning, and no box follows.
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
  // Checks the premise: no events have been processed since AddPendingFiles, so the next command
  // line arrives while the first file is still being added.
  ASSERT_TRUE(W->AddingFiles());
  Copy(Tmp / "sender", "mkv_h264_ac3_aac_480p2997.mkv", "b.mkv");
  // The relative name is resolved against the sender's folder. This window's own folder is Tmp,
  // which has no b.mkv. The switch and its value must not be taken for files, hence two titles and
  // not four.
  W->AppInstancesCmdLineReceived({"-auto", "TRUE", "b.mkv"}, Q(Tmp / "sender"));
  ASSERT_TRUE(WaitFor([&] { return !W->AddingFiles(); }));
  ASSERT_EQ(W->FProject->Count(), 2);
  EXPECT_EQ(W->FProject->Items(1)->friendly_name(), QStringLiteral("b"));
  // While converting, another instance's files are not taken.
  W->SetConverting(true);
  // AddingFiles is checked straight after the call, as files taken here would have started an
  // adding run.
  W->AppInstancesCmdLineReceived({"b.mkv"}, Q(Tmp / "sender"));
  EXPECT_FALSE(W->AddingFiles());
  EXPECT_EQ(W->FProject->Count(), 2);
  W->SetConverting(false);
}

TEST_F(MainWindow, AutomaticBuildStartsOnceAfterTheBox) {
  // The double dot tests the folder name: without ".mkv" the title is "film.", and the trailing
  // dot is dropped to give "film".
  Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "film..mkv");
  Copy(Tmp.path(), "garbage.avi", "bad.avi");
  int transcoded = 0;
  Transcoder.OnTranscode = [&](AvConverter& E, ITitleSet&) {
    ++transcoded;
    EXPECT_EQ(E.OutputFolder(), Q(Work / "film" / "VIDEO_TS") + "/");
    // The folder is named before the engine starts.
    EXPECT_EQ(Hklm("Dvd_Folder"), (Work / "film").string() + "/");
  };
  Start();
  // Set after Start, because an automatic start without files would open the file dialog during
  // start-up.
  W->FAutoStart = true;
  Add({Q(Tmp / "bad.avi"), Q(Tmp / "film..mkv")});
  // Waits for boxes and not through BuildAndWait, which would click the Build button itself. The
  // refusal box comes first, then the one at the end of the run.
  ASSERT_TRUE(WaitFor([&] { return Boxes() == 2; })) << Hklm("Completion_Status");
  EXPECT_EQ(Hklm("Completion_Status"), "ok");
  EXPECT_EQ(transcoded, 1);
  EXPECT_TRUE(Prompt.Records()[0].Text.startsWith(QStringLiteral("At least one file can't be converted.")));
  EXPECT_EQ(Prompt.Records()[1].Text, QStringLiteral("Operation complete."));
  EXPECT_TRUE(fs::is_directory(Work / "film" / "AUDIO_TS"));
  ASSERT_FALSE(Broadcasts.empty());
  EXPECT_EQ(Broadcasts.front(), (std::pair<std::uint32_t, std::int64_t>{2, 0}));
  EXPECT_EQ(Broadcasts.back(), (std::pair<std::uint32_t, std::int64_t>{4, 1}));
  EXPECT_EQ(W->windowTitle(), QStringLiteral("Velmora"));
  EXPECT_EQ(W->FDvdFolder, Q(Work / "film") + "/");
}

TEST_F(MainWindow, TheBuildGivesTheProjectToTheEngine) {
  Start();
  Add({Q(Copy(Tmp.path(), "e2e16s_h264_aac_240p25.mkv", "film.mkv"))});
  ASSERT_EQ(W->FProject->Count(), 1);
  TVideoSegmentstorage* title = W->FProject->Items(0);
  ASSERT_EQ(title->Chapters()->Count(), 1);
  // Stream 1 is the audio stream. Its language must reach the engine even though the stream is
  // discarded, so both are checked on the same one.
  title->Streams()->Items(1)->Setdiscard(true);
  title->Streams()->Items(0)->SetPts_Offset(40000);
  int transcoded = 0;
  Transcoder.OnTranscode = [&](AvConverter&, ITitleSet& T) {
    ++transcoded;
    // The cast to a reference throws if the factory made some other kind of title set.
    auto& set = dynamic_cast<Tav_titleset&>(T);
    TAv_input_file* file = set.Files().GetItem(0);
    // Languages as DVD codes, the project's discard flags and offsets, chapter
    // marks in 90 kHz ticks.
    EXPECT_EQ(set.GetAudioStream(file, 0)->Info.Language, QStringLiteral("de"));
    EXPECT_TRUE(set.GetStream(1)->Discard);
    EXPECT_FALSE(set.GetStream(0)->Discard);
    EXPECT_EQ(file->GetPtsOffset(0), 40000);
    // The project's single mark arrives as the second of two; item 1 is the one at 15 seconds.
    // ASSERT leaves the hook before item 1 is read if it is missing.
    ASSERT_EQ(file->Chapters().Count(), 2);
    EXPECT_EQ(file->Chapters().Item(1)->Time, 15 * 90000);
  };
  ASSERT_TRUE(BuildAndWait());
  // Without this the test would pass even if the hook and its checks had never run.
  EXPECT_EQ(transcoded, 1);
}

TEST_F(MainWindow, FreeSpaceEqualPassesOneByteShortFails) {
  Start();
  Add({Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))});
  // 346,030,079 bytes, one less than the target size needs. The click refuses at once, so the box
  // is counted without waiting, and it does so before the output folder is made.
  Free = 330 * 1048576LL - 1;
  W->BtConvertClick();
  ASSERT_EQ(Boxes(), 1);
  EXPECT_TRUE(Prompt.Records()[0].Text.contains(QStringLiteral("/mnt/disc")));
  EXPECT_TRUE(Prompt.Records()[0].Text.contains(QStringLiteral("Make sure this drive has at least")));
  EXPECT_FALSE(fs::exists(Work / "a"));
  // Exactly the needed size: the comparison must accept equality. The same window sees the new
  // value because it asks again on each click.
  Free = 330 * 1048576LL;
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
  // A plain click, since a refused Build leaves the status at "idle" and BuildAndWait would run
  // into its timeout.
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
  // A VIDEO_TS folder with nothing in it holds nothing to lose, so no overwrite question may come.
  fs::create_directories(disc / "VIDEO_TS");
  Add({Q(Copy(disc / "ORIGINAL", "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))});
  ASSERT_TRUE(BuildAndWait());
  // The status can be stored before the box is shown, so the box needs a wait of its own.
  ASSERT_TRUE(WaitFor([&] { return Boxes() == 1; }));  // "Operation complete." only
  EXPECT_EQ(Prompt.Records()[0].Text, QStringLiteral("Operation complete."));
  // A second Build would delete its own source: refused, nothing deleted.
  fs::create_directories(disc / "VIDEO_TS");
  // Now there is a file to lose. The queued Yes makes sure that the refusal comes from the source
  // check and not from the answer.
  std::ofstream(disc / "VIDEO_TS" / "x.VOB") << "x";
  Prompt.QueueAnswer(TPromptAnswer::Yes);
  W->BtConvertClick();
  EXPECT_TRUE(fs::exists(disc / "ORIGINAL" / "a.mkv"));
  EXPECT_TRUE(fs::exists(disc / "VIDEO_TS" / "x.VOB"));
  EXPECT_EQ(Prompt.Records().back().Kind, TPromptKind::Error);
}

TEST_F(MainWindow, ProgressTitleAndBar) {
  Start();
  // Progress is counted in 65536ths: 50 of 100 is 32768. The bar ends at 65535, one less than a
  // full fraction, and 120 of 100 is held at the end.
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
  // The broadcast carries the full 65536 even though the bar stops at 65535.
  EXPECT_EQ(Broadcasts.back(), (std::pair<std::uint32_t, std::int64_t>{3, 65536}));
}

TEST_F(MainWindow, StatusTextsFromAWorkerArriveInOrder) {
  Start();
  std::thread worker([&] {
    // The empty text in the middle must arrive as well and not be skipped.
    for (int i = 0; i < 1000; ++i) W->ConverterStatusText(i == 500 ? QString() : QStringLiteral("text %1").arg(i));
  });
  // Joins without running events, so ConverterStatusText must not wait for the window's thread; if
  // it did, both threads would hang here.
  worker.join();
  QStringList seen;
  // Connected before any event is processed, which is how the first text seen can be number 0.
  QObject::connect(W->StatusBar, &QStatusBar::messageChanged, W.get(), [&](const QString& T) { seen << T; });
  ASSERT_TRUE(WaitFor([&] { return W->StatusBar->currentMessage() == QStringLiteral("text 999"); }));
  EXPECT_EQ(seen.front(), QStringLiteral("text 0"));
  EXPECT_TRUE(seen.contains(QString()));
  for (int i = 1; i < seen.size(); ++i) {
    // Compares neighbours by the number after "text ". The numbers must rise, gaps are allowed,
    // and pairs with the empty text are skipped as it has no number.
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
  // Burning replaces converting without a SetConverting(false) in between, and sources can be
  // added again during it.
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
  // Title 0 is the menu, and event 0 is the newest log entry.
  EXPECT_EQ(W->Log->GetEvent(0).Text, QStringLiteral("------------Converting Menu--------------"));
  EXPECT_EQ(W->FCurrentTitle.load(), 0);
}

TEST_F(MainWindow, AFailingCodecCheckClosesTheWindowWithoutEngines) {
  auto s = Services();
  // FFmpeg packs a version as major << 16 | minor << 8 | micro, so this is 1.0.0.
  s.CodecProbe.AvCodecVersion = [] { return 1u << 16; };
  W = std::make_unique<TFrm_VelmoraMain>(std::move(s));
  // Shown first, otherwise the later check that it is not visible would prove nothing.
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
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(W->size(), QSize(500, 300));
  // One pixel of tolerance, as halving odd sizes rounds.
  EXPECT_LE(std::abs(W->geometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(W->geometry().center().y() - screen.center().y()), 1);
  W.reset();
  const QString key = QStringLiteral("Software\\Quarn\\Velmora");
  // The position is read from the current user's part of the store, while Hklm reads the local
  // machine's.
  TRegistryStore user(TRegRoot::CurrentUser, Q(Registry));
  // Only one of the two: not applied.
  ASSERT_TRUE(user.WriteDWord(key, QStringLiteral("Main_Left"), 7));
  Start();
  EXPECT_NE(W->pos().x(), 7);
  W.reset();
  // Off every screen: brought back onto one.
  ASSERT_TRUE(user.WriteDWord(key, QStringLiteral("Main_Left"), 5000));
  ASSERT_TRUE(user.WriteDWord(key, QStringLiteral("Main_Top"), 4000));
  Start();
  EXPECT_TRUE(screen.contains(W->geometry())) << W->pos().x() << "," << W->pos().y();
}

namespace {

// Keeps the run going until it is aborted.
void RunUntilAborted(TNullTranscoder& Transcoder, std::atomic<bool>& Running) {
  // Holds Running by reference, so the flag has to outlive the run. It tells the test that the
  // engine is inside the transcoder and that an abort will meet work in progress.
  Transcoder.OnTranscode = [&Running](AvConverter& E, ITitleSet&) {
    Running = true;
    while (!E.PollAbortAndPause()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
}

}  // namespace

TEST_F(MainWindow, TheBuildButtonWhileConvertingAsksBeforeItCancels) {
  std::atomic<bool> running{false};
  RunUntilAborted(Transcoder, running);
  Start({"-close", "-shutdown"});
  Add({Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))});
  W->BtConvertClick();
  // Two threads are involved: the worker sets running, while FConverting follows once the window
  // has handled its events.
  ASSERT_TRUE(WaitFor([&] { return running.load() && W->FConverting; }));
  EXPECT_EQ(W->ActConvert->text(), QStringLiteral("Cancel"));
  // No: the run goes on.
  Prompt.QueueAnswer(TPromptAnswer::No);
  W->BtConvertClick();
  EXPECT_TRUE(W->FConverter->Busy());
  EXPECT_TRUE(W->ActCloseOnTerminate->isChecked());
  // Yes: aborted, and the after-work switches are cleared.
  Prompt.QueueAnswer(TPromptAnswer::Yes);
  W->BtConvertClick();
  // Checked right after the click, while the run may still be ending: the switches must be off
  // before the finish handler could act on them.
  EXPECT_FALSE(W->ActCloseOnTerminate->isChecked());
  EXPECT_FALSE(W->ActShutDown->isChecked());
  ASSERT_TRUE(WaitFor([&] { return Hklm("Completion_Status") == "failed"; }));
  EXPECT_EQ(Prompt.Records()[0].Text, QStringLiteral("Conversion in progress, do you want to cancel it?"));
  EXPECT_EQ(Prompt.Records()[1].Text, Prompt.Records()[0].Text);
  // Two questions and the closing message.
  ASSERT_TRUE(WaitFor([&] { return Boxes() == 3; }));
  EXPECT_EQ(Prompt.Records()[2].Text, QStringLiteral("Operation complete."));
}

TEST_F(MainWindow, AConfirmedCloseWhileConvertingClosesOnceTheRunHasEnded) {
  std::atomic<bool> running{false};
  RunUntilAborted(Transcoder, running);
  Start();
  W->show();
  Add({Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))});
  W->BtConvertClick();
  ASSERT_TRUE(WaitFor([&] { return running.load() && W->FConverting; }));
  Prompt.QueueAnswer(TPromptAnswer::Yes);
  // The confirmed close first aborts the run. The single box counted below is the question; unlike
  // a cancel by button, no "Operation complete." follows.
  W->close();
  // Still open until the finish handler has run; then closed without a box.
  ASSERT_TRUE(WaitFor([&] { return !W->isVisible(); }));
  EXPECT_EQ(Hklm("Completion_Status"), "failed");
  EXPECT_EQ(Boxes(), 1);
  EXPECT_FALSE(W->FConverter->Busy());
}

TEST_F(MainWindow, TheProjectSizeLineHasThreeForms) {
  // The originals fit beside a project of 4400 but not of 330. When they don't fit, the line falls
  // back to the plain form and the log says why.
  const struct {
    bool Originals;
    int TargetMb;
    const char* Line;
    bool TooBig;
  } rows[] = {{false, 330, "Project size 330", false},
              {true, 330, "Project size 330", true},
              {true, 4400, " originals)", false}};
  for (const auto& r : rows) {
    Seed([&](TVelmoraSettings& S) {
      S.SetBurn_AddOriginalFilesToDvd(r.Originals);
      S.SetEnc_target_size(r.TargetMb);
    });
    // 2^50 bytes, enough for each target size in the table.
    Free = std::int64_t(1) << 50;
    Start();
    Add({Q(Copy(Tmp.path(), "mkv_h264_ac3_aac_480p2997.mkv", "a.mkv"))});
    ASSERT_TRUE(BuildAndWait());
    const std::string log = LogText();
    EXPECT_NE(log.find(r.Line), std::string::npos) << log;
    EXPECT_EQ(log.find("Original files are too big") != std::string::npos, r.TooBig) << log;
    EXPECT_EQ(log.find(" originals)") != std::string::npos, !r.TooBig && r.Originals) << log;
    W->FConverter->WaitFor();
    W.reset();
    // The output folder and the stored status outlast the window. Left alone, the next row would
    // be asked about overwriting, and its wait would end on this row's status.
    fs::remove_all(Work / "a");
    TRegistryStore(TRegRoot::LocalMachine, Q(Registry))
        .WriteString(QStringLiteral("Software\\Quarn\\Velmora"), QStringLiteral("Completion_Status"), QStringLiteral("idle"));
  }
}
