// The end of a Build's road in the main window, over the real engine with a
// transcoder and a navigation writer that write nothing: the copy of the
// originals, the after-work step with the fake power, the status broadcasts and
// "Completion_Status", and the remote control's commands from a peer on a bus.
#include "F_VelmoraMain.h"

#include "C_Logger.h"
#include "PrivateBus.h"
#include "Prompt.h"
#include "TestSupport.h"
#include "U_FileBrowser.h"
#include "U_VelmoraSettings.h"
#include "bus/SystemPower.h"
#include "registry/Registry.h"
#include "source/Av_titleset.h"

#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <semaphore>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using TBroadcast = std::pair<std::uint32_t, std::int64_t>;

QString Q(const fs::path& P) { return QString::fromStdString(P.string()); }

// Writes nothing; a test may act while the engine is in the transcode or in the
// navigation step (on the engine's thread) and choose the result.
class TRoadTranscoder : public ITitleSetTranscoder {
public:
  bool OpenOutput(AvConverter&, ITitleSet&, int) override { return true; }
  int TranscodeTitleSet(AvConverter& E, ITitleSet&, int) override {
    if (During) During(E);
    E.DoProgress();
    return Result;
  }
  std::function<void(AvConverter&)> During;
  int Result = 0;
};

class TRoadNavigation : public INavigationWriter {
public:
  bool WriteNavigationFiles(AvConverter& E, std::span<IVobuInfo* const>, IVobuInfo*, TIfoParametersContext&) override {
    if (During) During(E);
    return true;
  }
  std::function<void(AvConverter&)> During;
};

class EndOfBuild : public ::testing::Test {
protected:
  TempDir Tmp;
  fs::path Registry = Tmp / "reg";
  fs::path Work = Tmp / "work";
  fs::path Source;
  TSourceTitleSetFactory Factory;
  TRoadTranscoder Transcoder;
  TRoadNavigation Navigation;
  TScriptedPrompt Prompt;
  TFakeSystemPower Power;
  std::vector<TBroadcast> Broadcasts;
  // "Completion_Status" as it changed, seen at every broadcast and at the end.
  std::vector<std::string> Statuses;
  // What a test does when a broadcast is sent (on the GUI thread).
  std::function<void(const TBroadcast&)> OnBroadcast;
  std::vector<int> ExitStatuses;
  std::unique_ptr<TFrm_VelmoraMain> W;

  void SetUp() override {
    fs::create_directories(Registry);
    fs::create_directories(Work);
    Source = Tmp / "a.mkv";
    fs::copy_file(Fixture("mkv_h264_ac3_aac_480p2997.mkv"), Source);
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
    Change(s);
    ASSERT_TRUE(s.SaveToRegistry());
  }

  std::string Hklm(const char* Name) const {
    const auto v = TRegistryStore(TRegRoot::LocalMachine, Q(Registry))
                       .ReadString(QStringLiteral("Software\\Quarn\\Velmora"), QString::fromUtf8(Name));
    return v ? v->toStdString() : "<none>";
  }
  void NoteStatus() {
    const std::string s = Hklm("Completion_Status");
    if (Statuses.empty() || Statuses.back() != s) Statuses.push_back(s);
  }

  // The window, shown and started, with the source added.
  void Start(QDBusConnection Session = bus::NoBus()) {
    TMainWindowServices s;
    s.Seams = {&Factory, &Transcoder, nullptr, &Navigation};
    s.Prompt = &Prompt;
    s.RegistryDir = Q(Registry);
    s.CurrentFolder = Tmp.qpath();
    s.Power = &Power;
    s.Session = Session;
    s.ExitProcess = [this](int Status) { ExitStatuses.push_back(Status); };
    s.Broadcast = [this](std::uint32_t WParam, std::int64_t LParam) {
      Broadcasts.emplace_back(WParam, LParam);
      NoteStatus();
      if (OnBroadcast) OnBroadcast({WParam, LParam});
    };
    W = std::make_unique<TFrm_VelmoraMain>(std::move(s));
    W->show();
    W->AppEvtActivate();
    W->FPendingFiles = {Q(Source)};
    W->AddPendingFiles();
    ASSERT_TRUE(WaitForEvents([&] { return !W->AddingFiles(); }));
    ASSERT_EQ(W->RootNodeCount(), 2);  // the menu and the title
  }

  // Builds and runs the event loop until the road has ended: the window closed,
  // or a box (or nothing more) after the after-work step.
  void BuildAndFinish() {
    W->BtConvertClick();
    ASSERT_TRUE(WaitForEvents([&] {
      return !W->FConverting && !W->FCopying && !(W->FConverter && W->FConverter->Busy()) &&
             (!W->isVisible() || BoxCount() > 0);
    })) << Hklm("Completion_Status");
    // Whatever the road queued after its last step has run too.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    NoteStatus();
  }

  int BoxCount() const {
    int n = 0;
    for (const auto& r : Prompt.Records())
      if (r.Request == TScriptedPrompt::TRequest::Message) ++n;
    return n;
  }
  std::vector<QString> Boxes() const {
    std::vector<QString> texts;
    for (const auto& r : Prompt.Records())
      if (r.Request == TScriptedPrompt::TRequest::Message) texts.push_back(r.Text);
    return texts;
  }
  bool Logged(TSeverity Severity, const QString& Part) const {
    for (int i = 0; i < W->Log->Count(); ++i)
      if (W->Log->GetEvent(i).Severity == Severity && W->Log->GetEvent(i).Text.contains(Part)) return true;
    return false;
  }
  // The broadcasts without the progress values (3 and 6), which vary with timing.
  std::vector<TBroadcast> Steps() const {
    std::vector<TBroadcast> steps;
    for (const TBroadcast& b : Broadcasts)
      if (b.first != 3 && b.first != 6) steps.push_back(b);
    return steps;
  }
  fs::path Disc() const { return Work / "a"; }
};

const std::vector<TBroadcast> kConversionOk{{2, 0}, {4, 1}};
const std::vector<TBroadcast> kWithCopy{{2, 0}, {4, 1}, {5, 0}, {7, 1}};

}  // namespace

TEST_F(EndOfBuild, SuccessWithoutOptionsSaysOperationComplete) {
  Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(false); });
  Start();
  BuildAndFinish();
  EXPECT_EQ(Steps(), kConversionOk);
  EXPECT_EQ(Statuses, (std::vector<std::string>{"idle", "converting", "ok"}));
  EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("Operation complete.")});
  EXPECT_TRUE(W->isVisible());
  EXPECT_EQ(Power.Requests(), 0);
  EXPECT_FALSE(fs::exists(Disc() / "ORIGINAL"));
}

TEST_F(EndOfBuild, OriginalsThatFitAreCopiedThenOk) {
  Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(true); });
  Start();
  BuildAndFinish();
  EXPECT_EQ(Steps(), kWithCopy);
  EXPECT_EQ(Statuses, (std::vector<std::string>{"idle", "converting", "ok", "filecopy", "ok"}));
  for (const TBroadcast& b : Broadcasts) {
    if (b.first == 6) {
      EXPECT_TRUE(b.second >= 0 && b.second <= 65535) << b.second;
    }
  }
  const fs::path copy = Disc() / "ORIGINAL" / "1 - a.mkv";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(fs::file_size(copy), fs::file_size(Source));
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(Source));
  EXPECT_EQ(W->StatusBar->currentMessage(), QStringLiteral("File copying completed"));
  EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("Operation complete.")});
  EXPECT_FALSE(W->FCopying);
}

// The navigation step leaves a sparse VIDEO_TS file as large as the disc: the
// originals cannot fit beside it, and the road goes on without them.
TEST_F(EndOfBuild, OriginalsThatDoNotFitAreLeftOutWithAWarning) {
  Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(true); });
  Navigation.During = [](AvConverter& E) {
    const fs::path vob = fs::path(E.OutputFolder().toStdString()) / "VTS_01_1.VOB";
    fs::create_directories(vob.parent_path());
    std::ofstream(vob).close();
    fs::resize_file(vob, static_cast<std::uintmax_t>(E.Capacity));
  };
  Start();
  BuildAndFinish();
  EXPECT_EQ(Steps(), kConversionOk);
  EXPECT_TRUE(Logged(EVT_WARNING, QStringLiteral("Original files do not fit on the media; they are not copied")));
  EXPECT_EQ(Statuses.back(), "ok");
  EXPECT_FALSE(fs::exists(Disc() / "ORIGINAL"));
  EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("Operation complete.")});
}

// A folder where the copy should go: the copy fails, peers still get the end of
// the copy, and the Build says "failed".
TEST_F(EndOfBuild, ACopyWithAFailingFileEndsFailed) {
  Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(true); });
  Transcoder.During = [this](AvConverter&) { fs::create_directories(Disc() / "ORIGINAL" / "1 - a.mkv" / "x"); };
  Start();
  BuildAndFinish();
  EXPECT_EQ(Steps(), kWithCopy);
  EXPECT_EQ(Statuses, (std::vector<std::string>{"idle", "converting", "ok", "filecopy", "failed"}));
  EXPECT_EQ(W->LastCompletionStatus(), QStringLiteral("failed"));
  EXPECT_TRUE(Logged(EVT_ERROR, QStringLiteral("Can't create destination File")));
  EXPECT_TRUE(Logged(EVT_WARNING, QStringLiteral("Some original files were not copied")));
  EXPECT_EQ(W->StatusBar->currentMessage(), QStringLiteral("Some original files were not copied - See log for details"));
  EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("Operation complete.")});
}

// The Build action pressed as the copy starts, answered Yes: the copy stops, its
// end is still told, and the road goes on to the burn that was asked for.
TEST_F(EndOfBuild, ACopyCancelledByTheBuildActionStillReachesTheBurn) {
  Seed([](TVelmoraSettings& s) {
    s.SetBurn_AddOriginalFilesToDvd(true);
    s.SetBurn_On_Dvd(true);
  });
  Start();
  OnBroadcast = [this](const TBroadcast& b) {
    if (b != TBroadcast{5, 0}) return;
    Prompt.QueueAnswer(TPromptAnswer::Yes);
    W->BtConvertClick();
  };
  BuildAndFinish();
  EXPECT_EQ(Steps(), kWithCopy);
  ASSERT_GE(Prompt.Records().size(), 1u);
  EXPECT_EQ(Prompt.Records()[0].Text, QStringLiteral("Copying in progress, do you want to cancel it?"));
  EXPECT_TRUE(Logged(EVT_WARNING, QStringLiteral("Burning is not available")));
  EXPECT_TRUE(Logged(EVT_WARNING, QStringLiteral("The copy of the original files was cancelled")));
  EXPECT_FALSE(fs::exists(Disc() / "ORIGINAL" / "1 - a.mkv"));
  EXPECT_EQ(W->LastCompletionStatus(), QStringLiteral("failed"));
}

TEST_F(EndOfBuild, FailureWithCloseClosesWithoutABox) {
  Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(true); });
  Transcoder.Result = -1;
  Start();
  W->ActCloseOnTerminate->setChecked(true);
  BuildAndFinish();
  EXPECT_EQ(Steps(), (std::vector<TBroadcast>{{2, 0}, {4, 0}}));
  EXPECT_EQ(Statuses.back(), "failed");
  EXPECT_EQ(BoxCount(), 0);
  EXPECT_FALSE(W->isVisible());
  EXPECT_EQ(Power.Requests(), 0);
}

TEST_F(EndOfBuild, FailureWithShutdownPowersOffThenCloses) {
  Seed([](TVelmoraSettings&) {});
  Transcoder.Result = -1;
  Start();
  W->ActShutDown->setChecked(true);
  BuildAndFinish();
  EXPECT_EQ(Power.Requests(), 1);
  EXPECT_FALSE(W->isVisible());
  EXPECT_EQ(BoxCount(), 0);
  EXPECT_EQ(Statuses.back(), "failed");
}

TEST_F(EndOfBuild, ShutdownWaitsForTheEndOfTheCopy) {
  Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(true); });
  Start();
  W->ActShutDown->setChecked(true);
  std::vector<int> requestsAt;
  OnBroadcast = [&](const TBroadcast& b) {
    if (b.first == 4 || b.first == 5 || b.first == 7) requestsAt.push_back(Power.Requests());
  };
  BuildAndFinish();
  EXPECT_EQ(Steps(), kWithCopy);
  EXPECT_EQ(requestsAt, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Power.Requests(), 1);
  EXPECT_FALSE(W->isVisible());
  EXPECT_TRUE(fs::exists(Disc() / "ORIGINAL" / "1 - a.mkv"));
}

// Closed (Yes) while the navigation files are written, which no abort stops: the
// conversion still succeeds, but only the after-work step follows: no copy.
TEST_F(EndOfBuild, ACloseConfirmedDuringTheConversionStartsNoCopy) {
  Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(true); });
  Start();
  W->ActShutDown->setChecked(true);
  TFrm_VelmoraMain* w = W.get();
  Navigation.During = [&](AvConverter&) {
    QMetaObject::invokeMethod(
        w,
        [&] {
          Prompt.QueueAnswer(TPromptAnswer::Yes);
          w->close();
        },
        Qt::BlockingQueuedConnection);
  };
  BuildAndFinish();
  EXPECT_EQ(Steps(), kConversionOk);
  EXPECT_EQ(Statuses.back(), "ok");
  EXPECT_FALSE(fs::exists(Disc() / "ORIGINAL"));
  EXPECT_EQ(Power.Requests(), 1);
  EXPECT_FALSE(W->isVisible());
  ASSERT_EQ(BoxCount(), 1);
  EXPECT_EQ(Prompt.Records()[0].Text, QStringLiteral("Conversion in progress, do you want to cancel it?"));
}

// Closed (Yes) as the copy starts: the copy stops, its end is recorded, and the
// window closes without the box.
TEST_F(EndOfBuild, ACloseWhileCopyingCancelsTheCopyAndCloses) {
  Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(true); });
  Start();
  OnBroadcast = [this](const TBroadcast& b) {
    if (b != TBroadcast{5, 0}) return;
    Prompt.QueueAnswer(TPromptAnswer::Yes);
    W->close();
  };
  BuildAndFinish();
  EXPECT_EQ(Steps(), kWithCopy);
  EXPECT_FALSE(W->isVisible());
  ASSERT_EQ(BoxCount(), 1);
  EXPECT_EQ(Prompt.Records()[0].Text, QStringLiteral("Copying in progress, do you want to cancel it?"));
  EXPECT_EQ(Statuses.back(), "failed");
  EXPECT_FALSE(fs::exists(Disc() / "ORIGINAL" / "1 - a.mkv"));
}

// A refusal of the power-off is logged without the control characters it may
// carry, and the window still closes.
TEST_F(EndOfBuild, ARefusedPowerOffIsLoggedAndTheWindowCloses) {
  class TRefusingPower : public ISystemPower {
  public:
    std::expected<void, QString> ShutDown() override {
      return std::unexpected(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied:\x1b[31m not\nallowed"));
    }
  } refusing;
  Seed([](TVelmoraSettings&) {});
  Start();
  // The window takes its power control once, at creation: build a second one.
  TMainWindowServices s;
  s.Seams = {&Factory, &Transcoder, nullptr, &Navigation};
  s.Prompt = &Prompt;
  s.RegistryDir = Q(Registry);
  s.Power = &refusing;
  W = std::make_unique<TFrm_VelmoraMain>(std::move(s));
  W->show();
  W->AppEvtActivate();
  W->ActShutDown->setChecked(true);
  W->DoAfterOperation();
  EXPECT_TRUE(Logged(EVT_ERROR, QStringLiteral("AccessDenied:[31m notallowed")));
  EXPECT_FALSE(W->isVisible());
}

// ---------------------------------------------------------------------------
// Commands from a peer on the bus

namespace {

// The window on a private bus, its conversion held in the transcode step until
// the test lets it go.
class RemoteCommandsOnTheWindow : public EndOfBuild {
protected:
  TPrivateBus Bus;
  std::binary_semaphore Release{0};
  std::atomic<bool> InTranscode{false};

  void SetUp() override {
    EndOfBuild::SetUp();
    ASSERT_TRUE(Bus.Ok());
    Seed([](TVelmoraSettings& s) { s.SetBurn_AddOriginalFilesToDvd(false); });
    Transcoder.During = [this](AvConverter&) {
      InTranscode = true;
      Release.acquire();
    };
    Start(Bus.Connection());
  }
  void TearDown() override {
    // The held run ends through the event loop: its finish is handed to the GUI thread.
    if (InTranscode) Release.release();
    EXPECT_TRUE(WaitForEvents([&] { return !W || !W->FConverter || !W->FConverter->Busy(); }));
    EndOfBuild::TearDown();
  }
  int Send(std::uint32_t WParam, std::int64_t LParam) {
    return Bus.SendCommand(Bus.Connection().baseService(), WParam, LParam);
  }
  // Sends the commands, then one that shows the log panel, and waits until that
  // one has acted: every command before it has been handled by then.
  void SendAndSettle(const std::vector<TBroadcast>& Commands) {
    W->Dkp_Log->hide();
    for (const TBroadcast& c : Commands) ASSERT_EQ(Send(c.first, c.second), 0);
    ASSERT_EQ(Send(1, 4), 0);
    ASSERT_TRUE(WaitForEvents([&] { return !W->Dkp_Log->isHidden(); }));
  }
  void StartConverting() {
    W->BtConvertClick();
    ASSERT_TRUE(WaitForEvents([&] { return InTranscode.load(); }));
    ASSERT_TRUE(W->FConverting);
  }
};

}  // namespace

TEST_F(RemoteCommandsOnTheWindow, PanelsFollowTheCommands) {
  struct Row {
    std::int64_t command;
    QDockWidget* TFrm_VelmoraMain::*dock;
    bool visible;
  } rows[] = {{1, &TFrm_VelmoraMain::Dkp_Preview, false}, {0, &TFrm_VelmoraMain::Dkp_Preview, true},
              {3, &TFrm_VelmoraMain::Dkp_Info, false},    {2, &TFrm_VelmoraMain::Dkp_Info, true},
              {5, &TFrm_VelmoraMain::Dkp_Log, false},     {4, &TFrm_VelmoraMain::Dkp_Log, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    ASSERT_EQ(Send(1, row.command), 0);
    ASSERT_TRUE(WaitForEvents([&] { return (W.get()->*row.dock)->isHidden() != row.visible; }));
  }
}

TEST_F(RemoteCommandsOnTheWindow, PauseAndResumeActOnlyOnARunningConversion) {
  SendAndSettle({{1, 6}});
  ASSERT_TRUE(W->FConverter);
  EXPECT_FALSE(W->FConverter->Paused()) << "idle: nothing to pause";
  StartConverting();
  SendAndSettle({{1, 0x106}});
  EXPECT_TRUE(W->FConverter->Paused());
  SendAndSettle({{1, 7}});
  EXPECT_FALSE(W->FConverter->Paused());
  SendAndSettle({{1, 6}, {1, 10}, {1, 255}, {2, 7}});
  EXPECT_TRUE(W->FConverter->Paused()) << "10, 255 and broadcasts do nothing";
  W->FConverter->SetPaused(false);
}

TEST_F(RemoteCommandsOnTheWindow, CloseAsksAndNoKeepsTheConversion) {
  StartConverting();
  Prompt.QueueAnswer(TPromptAnswer::No);
  SendAndSettle({{1, 8}});
  ASSERT_EQ(BoxCount(), 1);
  EXPECT_EQ(Prompt.Records()[0].Text, QStringLiteral("Conversion in progress, do you want to cancel it?"));
  EXPECT_TRUE(W->isVisible());
  EXPECT_TRUE(W->FConverter->Busy());
  EXPECT_FALSE(W->FConverter->AbortRequested());
}

TEST_F(RemoteCommandsOnTheWindow, EndAtOnceAbortsRecordsAndSavesTheLog) {
  StartConverting();
  SendAndSettle({{1, 9}});
  EXPECT_EQ(ExitStatuses, std::vector<int>{0});
  EXPECT_EQ(BoxCount(), 0);
  EXPECT_TRUE(W->FConverter->AbortRequested());
  EXPECT_EQ(Hklm("Completion_Status"), "failed");
  EXPECT_TRUE(QFileInfo::exists(W->Log->GetLogFileName()));
  EXPECT_TRUE(Logged(EVT_INFO, QStringLiteral("Ended at once by a remote command")));
}

namespace {

// Receives Notify as any listener would, by a match on the interface.
class TNotifyListener : public QObject {
  Q_OBJECT
public:
  explicit TNotifyListener(const QString& Address) : FName(QStringLiteral("notify-listener")) {
    FConnection = QDBusConnection::connectToBus(Address, FName);
    FConnection.connect(QString(), QStringLiteral("/org/quarn/Velmora"), QStringLiteral("org.quarn.Velmora.Cmd"),
                        QStringLiteral("Notify"), this, SLOT(Notified(uint, qlonglong)));
    // A round trip: the match is in place once the bus has answered.
    FConnection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
  }
  ~TNotifyListener() override { QDBusConnection::disconnectFromBus(FName); }
  std::vector<TBroadcast> Received;

public slots:
  void Notified(uint WParam, qlonglong LParam) { Received.emplace_back(WParam, LParam); }

private:
  QString FName;
  QDBusConnection FConnection{QString()};
};

}  // namespace

// The window's broadcasts reach listeners on the bus as the signal Notify; what is
// not a broadcast stays off the bus.
TEST_F(RemoteCommandsOnTheWindow, BroadcastsReachTheBus) {
  TNotifyListener listener(Bus.Address());
  W->BroadcastNotify(1, 6);
  W->BroadcastNotify(11, 0);
  W->BroadcastNotify(5, 0);
  W->BroadcastNotify(6, 65535);
  W->BroadcastNotify(7, 1);
  ASSERT_TRUE(WaitForEvents([&] { return listener.Received.size() >= 3; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(listener.Received, (std::vector<TBroadcast>{{5, 0}, {6, 65535}, {7, 1}}));
}

#include "F_VelmoraMainFinish_test.moc"
