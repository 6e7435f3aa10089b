// The program velmora run unattended and offscreen on a session bus of the
// test's own, with "Include originals": the road of a Build to its end as peers
// see it on the bus (a QtDBus listener records Notify), the copy in ORIGINAL, the
// power-off under the fake power layer, and the remote control's pause and end.

#include "../PrivateBus.h"
#include "DvdReadCheck.h"
#include "TestSupport.h"
#include "U_VelmoraSettings.h"
#include "registry/Registry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using TBroadcast = std::pair<std::uint32_t, std::int64_t>;

// Receives Notify as any listener would, by a match on the interface.
class TNotifyRecorder : public QObject {
  Q_OBJECT
public:
  explicit TNotifyRecorder(const QString& Address) {
    // A connection under its own name, apart from the process's default session bus, since each
    // test brings its own bus.
    FConnection = QDBusConnection::connectToBus(Address, QStringLiteral("notify-recorder"));
    // The empty service name accepts the signal from any sender. The slot's signature takes part
    // in the match: a Notify with other argument types would not be delivered.
    FConnection.connect(QString(), QStringLiteral("/org/quarn/Velmora"), QStringLiteral("org.quarn.Velmora.Cmd"),
                        QStringLiteral("Notify"), this, SLOT(Notified(uint, qlonglong)));
    // A round trip: the match is in place once the bus has answered.
    FConnection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
  }
  // Qt keeps named connections beyond the life of this object. Without the disconnect, the next
  // test's recorder would ask for the same name and could get the connection to a bus that is
  // gone.
  ~TNotifyRecorder() override { QDBusConnection::disconnectFromBus(QStringLiteral("notify-recorder")); }
  std::vector<TBroadcast> Received;
  // Optional, and called after the broadcast has been stored, so it can look at Received with the
  // newest entry in it.
  std::function<void(const TBroadcast&)> OnNotify;

public slots:
  // Delivered through the event loop of the test's thread: nothing arrives while the test blocks
  // without processing events.
  void Notified(uint WParam, qlonglong LParam) {
    Received.emplace_back(WParam, LParam);
    if (OnNotify) OnNotify(Received.back());
  }

private:
  // QDBusConnection has no default constructor, so an unconnected one with an empty name stands
  // here until the constructor's body replaces it.
  QDBusConnection FConnection{QString()};
};

// Gives every test a home, registry, work folder and bus of its own. SetUp stores the settings,
// Run starts the program on them and collects its output, and the tests then judge the broadcasts,
// the files and the registry.
class EndOfBuildRun : public ::testing::Test {
protected:
  // Declared first because the paths below are built from it. Members are destroyed in reverse
  // order, so the listener goes before the bus and the folder goes last.
  TempDir Tmp;
  fs::path Home = Tmp / "home";
  fs::path Registry = Tmp / "reg";
  fs::path Work = Tmp / "work";
  fs::path PowerRecord = Tmp / "power.txt";
  TPrivateBus Bus;
  // Made in SetUp, once the bus is known to run and has an address.
  std::unique_ptr<TNotifyRecorder> Listener;
  QString Output;

  void SetUp() override {
    fs::create_directories(Home);
    fs::create_directories(Registry);
    fs::create_directories(Work);
    ASSERT_TRUE(Bus.Ok());
    Listener = std::make_unique<TNotifyRecorder>(Bus.Address());
    // Writes to the same registry folder that Run passes on in VELMORA_REGISTRY_DIR. This is how
    // the settings reach the program, so they must be saved before it starts.
    TVelmoraSettings s(QString::fromStdString(Tmp.path().string()), nullptr, RegistryDir());
    s.LoadDefaults();
    s.SetBurn_On_Dvd(false);
    s.SetGen_CheckForUpdate(false);
    s.SetGen_Workingfolder(QString::fromStdString(Work.string()));
    s.SetEnc_target_size(330);
    // Without this setting there would be no ORIGINAL folder for the tests to look into.
    s.SetBurn_AddOriginalFilesToDvd(true);
    ASSERT_TRUE(s.SaveToRegistry());
  }

  QString RegistryDir() const { return QString::fromStdString(Registry.string()); }

  // Starts the program in the test folder on the test's bus; the event loop runs
  // while it works, so the listener hears it and Act may steer it.
  int Run(const QStringList& Args, const std::function<void(QProcess&)>& Act = {}) {
    // Returns the program's exit code, or a negative value that no normal exit gives here: -1 if
    // it did not start, -2 if it was still running after 240 seconds and was killed, -3 if it
    // crashed.
    QProcess program;
    // Begins with the test's own environment; what is not replaced below passes through to the
    // program unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(Home.string()));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((Home / ".config").string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((Home / ".local" / "share").string()));
    env.insert(QStringLiteral("VELMORA_REGISTRY_DIR"), RegistryDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELMORA_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("VELMORA_POWER"), QStringLiteral("fake"));
    env.insert(QStringLiteral("VELMORA_POWER_RECORD"), QString::fromStdString(PowerRecord.string()));
    // Puts the program on the private bus, where the listener and the remote commands can reach
    // it.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus.Address());
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(Tmp.path().string()));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VELMORA_PROGRAM), Args);
    if (!program.waitForStarted(30000)) return -1;
    // Runs once, with the program already started, and its time is not part of the 240 seconds
    // below. A failed ASSERT inside Act leaves Act only; the wait for the program still follows.
    if (Act) Act(program);
    WaitForEvents([&] { return program.state() == QProcess::NotRunning; }, 240000);
    // Signals sent just before the end are delivered too.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Read before the check for a program that overstays, so a killed run also leaves its output
    // for the failure message.
    Output = QString::fromLocal8Bit(program.readAll());
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(10000);
      return -2;
    }
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -3;
  }

  std::string Hklm(const char* Name) const {
    TRegistryStore store(TRegRoot::LocalMachine, RegistryDir());
    const auto v = store.ReadString(QStringLiteral("Software\\Quarn\\Velmora"), QString::fromUtf8(Name));
    return v ? v->toStdString() : std::string("<none>");
  }

  // The road's broadcasts with the progress values checked and folded into one each.
  std::vector<TBroadcast> Road() const {
    // The broadcasts (2,0), (3,10), (3,900), (4,1) give the road (2,0), (3,0), (4,1). Tests can
    // then compare it with a fixed list although the number and values of the ticks differ from
    // run to run.
    std::vector<TBroadcast> road;
    std::int64_t last3 = -1;
    for (const TBroadcast& b : Listener->Received) {
      if (b.first == 3) {
        EXPECT_GE(b.second, last3) << "conversion progress goes down";
        EXPECT_LE(b.second, 65536);
        last3 = b.second;
      }
      // For these ticks only the range is checked, not that they rise.
      if (b.first == 6) {
        EXPECT_GE(b.second, 0);
        EXPECT_LE(b.second, 65535);
      }
      // Only neighbours are folded. Progress that came back after another broadcast would make a
      // second entry and fail the comparison.
      if ((b.first == 3 || b.first == 6) && !road.empty() && road.back().first == b.first) continue;
      road.emplace_back(b.first, b.first == 3 || b.first == 6 ? 0 : b.second);
    }
    return road;
  }
};

std::string ReadAll(const fs::path& P) {
  // A missing file reads as empty, so it never equals a source that has content.
  std::ifstream in(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SameTimesAndMode(const fs::path& A, const fs::path& B) {
  struct stat a {}, b {};
  if (::stat(A.c_str(), &a) != 0 || ::stat(B.c_str(), &b) != 0) return false;
  // The nanoseconds count too, so a copy that keeps whole seconds only is not enough. The mask
  // drops the file type and keeps the permission, set-id and sticky bits.
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         (a.st_mode & 07777) == (b.st_mode & 07777);
}

}  // namespace

TEST_F(EndOfBuildRun, ABuildWithItsOriginalsAsPeersSeeIt) {
  const fs::path source = Tmp / "in.mkv";
  fs::copy_file(Fixture("e2e16s_h264_aac_240p25.mkv"), source);
  ::chmod(source.c_str(), 0640);
  // The bare file name works because Run makes the test folder the working directory.
  ASSERT_EQ(Run({"-file", "in.mkv", "-auto", "TRUE", "-close"}), 0) << Output.toStdString();
  EXPECT_EQ(Hklm("Completion_Status"), "ok") << Output.toStdString();
  // The folder is named after the source without its extension, and the copy gets its number in
  // front of the full name.
  const fs::path copy = Work / "in" / "ORIGINAL" / "1 - in.mkv";
  ASSERT_TRUE(fs::exists(copy)) << Output.toStdString();
  EXPECT_TRUE(ReadAll(copy) == ReadAll(source));
  // The source was set to 0640, which differs from the 0644 a new file gets under the common umask
  // 022, so a mode that was not carried over would show.
  EXPECT_TRUE(SameTimesAndMode(copy, source));
  const LsdvdResult ls = RunLsdvd(Work / "in");
  EXPECT_EQ(ls.ExitCode, 0) << ls.Output;
  EXPECT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  const std::vector<TBroadcast> road = Road();
  const std::vector<TBroadcast> withTicks{{2, 0}, {3, 0}, {4, 1}, {5, 0}, {6, 0}, {7, 1}};
  const std::vector<TBroadcast> withoutCopyTicks{{2, 0}, {3, 0}, {4, 1}, {5, 0}, {7, 1}};
  // A copy shorter than one progress tick has none.
  EXPECT_TRUE(road == withTicks || road == withoutCopyTicks) << ::testing::PrintToString(road);
  // The run did not ask for a shutdown, so the fake power layer must have recorded nothing.
  EXPECT_FALSE(fs::exists(PowerRecord));
}

TEST_F(EndOfBuildRun, APartSetIsCopiedPartByPartInOrder) {
  for (const char* part : {"film.avi", "film.avi.001", "film.avi.002"})
    fs::copy_file(Fixture(std::string("parts/") + part), Tmp / part);
  // Only the first part is named; the program has to find the other two beside it.
  ASSERT_EQ(Run({"-file", "film.avi", "-auto", "TRUE", "-close"}), 0) << Output.toStdString();
  const fs::path original = Work / "film" / "ORIGINAL";
  // The numbers follow the order of the parts, and each part keeps its full name, suffix included.
  EXPECT_TRUE(ReadAll(original / "1 - film.avi") == ReadAll(Tmp / "film.avi"));
  EXPECT_TRUE(ReadAll(original / "2 - film.avi.001") == ReadAll(Tmp / "film.avi.001"));
  EXPECT_TRUE(ReadAll(original / "3 - film.avi.002") == ReadAll(Tmp / "film.avi.002"));
}

TEST_F(EndOfBuildRun, ShutdownPowersOffOnceAfterTheCopy) {
  fs::copy_file(Fixture("e2e16s_h264_aac_240p25.mkv"), Tmp / "in.mkv");
  bool recordedBeforeCopyEnd = false;
  Listener->OnNotify = [&](const TBroadcast& b) {
    // Looked up at the moment the broadcast arrives, because once the program has ended the record
    // exists in any case and tells nothing about the order.
    if (b == TBroadcast{7, 1}) recordedBeforeCopyEnd = fs::exists(PowerRecord);
  };
  ASSERT_EQ(Run({"-file", "in.mkv", "-auto", "TRUE", "-shutdown"}), 0) << Output.toStdString();
  // The whole file is compared, so anything recorded besides a single PowerOff fails the test.
  EXPECT_EQ(ReadAll(PowerRecord), "PowerOff\n");
  // The flag also stays false if the broadcast never came; the check of the last broadcast below
  // rules that out.
  EXPECT_FALSE(recordedBeforeCopyEnd);
  ASSERT_FALSE(Listener->Received.empty());
  EXPECT_EQ(Listener->Received.back(), (TBroadcast{7, 1}));
  EXPECT_EQ(Hklm("Completion_Status"), "ok");
}

// Paused as soon as the conversion has begun (so it cannot finish first), then
// ended at once: status 0, nobody asked, "failed" recorded, the log saved.
TEST_F(EndOfBuildRun, PausedThenEndedByRemoteCommands) {
  fs::copy_file(Fixture("e2e16s_h264_aac_240p25.mkv"), Tmp / "in.mkv");
  const fs::path log = Home / ".local" / "share" / "Quarn";
  const QString instance = QStringLiteral("org.quarn.Velmora.Instance0");
  // Start at -1 so that a command that was never sent, because the wait before it failed, cannot
  // pass for one answered with 0.
  int paused = -1, ended = -1;
  const int rc = Run({"-file", "in.mkv", "-auto", "TRUE", "-close"}, [&](QProcess& program) {
    // The wait also ends when the program does, so an early exit does not cost the full two
    // minutes.
    ASSERT_TRUE(WaitForEvents([&] {
      for (const TBroadcast& b : Listener->Received)
        if (b == TBroadcast{2, 0}) return true;
      return program.state() == QProcess::NotRunning;
    }, 120000));
    // The pause comes first to hold the conversion, so the end command finds the build unfinished.
    paused = Bus.SendCommand(instance, 1, 6);
    ended = Bus.SendCommand(instance, 1, 9);
  });
  EXPECT_EQ(paused, 0);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(rc, 0) << Output.toStdString();
  EXPECT_EQ(Hklm("Completion_Status"), "failed");
  // The program notes each answer it gives by itself when unattended; no such note means no
  // question came up.
  EXPECT_EQ(Output.indexOf(QStringLiteral("Unattended answer")), -1) << Output.toStdString();
  bool saved = false;
  // The name of the log is not known beforehand, so every file in the folder is looked at and one
  // with the right entry is enough.
  for (const auto& e : fs::directory_iterator(log))
    // The log file itself, not the crash log that mirrors every entry.
    if (e.path().extension() == ".log" && e.path().filename().string().find("_crash") == std::string::npos &&
        ReadAll(e.path()).find("Ended at once by a remote command") != std::string::npos)
      saved = true;
  EXPECT_TRUE(saved) << Output.toStdString();
}

#include "EndOfBuild_e2e_test.moc"
