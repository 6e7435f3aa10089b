#include "FakeBus.h"

#include "bus/AppInstances.h"
#include "bus/NamedMutex.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// One run of the probe program: its output lines as they come, its end when its
// standard input is closed.
class TProbe {
public:
  explicit TProbe(const QStringList& Args = {}, const QString& Folder = QString(),
                  const QProcessEnvironment& Env = QProcessEnvironment::systemEnvironment()) {
    FProcess.setProgram(QStringLiteral(VELMORA_INSTANCE_PROBE));
    FProcess.setArguments(Args);
    if (!Folder.isEmpty()) FProcess.setWorkingDirectory(Folder);
    FProcess.setProcessEnvironment(Env);
    FProcess.start();
  }
  ~TProbe() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.closeWriteChannel();
    if (!WaitUntil([&] { return FProcess.state() == QProcess::NotRunning; })) FProcess.kill();
    FProcess.waitForFinished();
  }

  // Waits for the probe's first line: "instance N", "forwarded", "alone" or "failed".
  QString First() {
    WaitFor([&] { return !FLines.isEmpty(); });
    return FLines.value(0);
  }
  // Waits for a line; true when it came.
  bool WaitForLine(const QString& Line) {
    return WaitFor([&] { return FLines.contains(Line); });
  }
  // Closes standard input and waits for the end; the exit code, -1 for a crash.
  int End() {
    FProcess.closeWriteChannel();
    WaitUntil([&] { return FProcess.state() == QProcess::NotRunning; });
    Read();
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
  }
  void Kill() {
    FProcess.kill();
    FProcess.waitForFinished();
  }
  const QStringList& Lines() {
    Read();
    return FLines;
  }
  QString Errors() {
    Read();
    return FErrors;
  }

private:
  void Read() {
    FPartial += FProcess.readAllStandardOutput();
    FErrors += QString::fromUtf8(FProcess.readAllStandardError());
    for (qsizetype nl; (nl = FPartial.indexOf('\n')) >= 0;) {
      FLines << QString::fromUtf8(FPartial.left(nl));
      FPartial.remove(0, nl + 1);
    }
  }
  bool WaitFor(const std::function<bool()>& Done) {
    WaitUntil([&] {
      Read();
      return Done() || FProcess.state() == QProcess::NotRunning;
    });
    Read();
    return Done();
  }

  QProcess FProcess;
  QByteArray FPartial;
  QStringList FLines;
  QString FErrors;
};

bool NameHasOwner(const QString& Name) {
  // Asked as any other program would ask, through dbus-send.
  const TProcessResult r = RunPeerProgram(
      QStringLiteral("dbus-send"),
      {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
       QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
       QStringLiteral("string:") + Name});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  return r.Out.contains(QStringLiteral("boolean true"));
}

QDBusMessage CmdLineCall(const QStringList& Items, const QString& Folder) {
  QDBusMessage call = QDBusMessage::createMethodCall(bus::InstanceService(0), bus::ObjectPath,
                                                     bus::InstanceInterface, QStringLiteral("CmdLine"));
  call << Items << Folder;
  return call;
}

}  // namespace

// Four probes take the four indexes; a fifth, started from another folder, hands
// its relative item with that folder to instance 0 and ends with 0. The running
// marker has an owner exactly while some probe runs.
TEST(Instances, FourRunAndAFifthHandsItsItemsToInstanceZero) {
  EXPECT_FALSE(NameHasOwner(bus::RunningService));
  std::vector<std::unique_ptr<TProbe>> probes;
  for (int i = 0; i < TAppInstances::MaxInstances; ++i) {
    probes.push_back(std::make_unique<TProbe>());
    ASSERT_EQ(probes.back()->First(), QStringLiteral("instance %1").arg(i)) << probes.back()->Errors().toStdString();
  }
  EXPECT_TRUE(NameHasOwner(bus::RunningService));

  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  TProbe fifth({QStringLiteral("clip one.mkv"), QStringLiteral("-auto=TRUE")}, elsewhere.path());
  EXPECT_EQ(fifth.First(), QStringLiteral("forwarded"));
  EXPECT_EQ(fifth.End(), 0) << fifth.Errors().toStdString();
  EXPECT_TRUE(probes[0]->WaitForLine(QStringLiteral("cmdline\t%1\tclip one.mkv\t-auto=TRUE").arg(elsewhere.path())))
      << probes[0]->Lines().join(QLatin1Char('|')).toStdString();

  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_TRUE(NameHasOwner(bus::RunningService));
    EXPECT_EQ(probes[i]->End(), 0);
    // Only the lowest-numbered instance got the items.
    if (i > 0) {
      EXPECT_EQ(probes[i]->Lines().filter(QStringLiteral("cmdline")).size(), 0);
    }
  }
  EXPECT_TRUE(WaitUntil([] { return !NameHasOwner(bus::RunningService); }));
}

// The bus settles races: six starts at once give four runners and two forwarders.
TEST(Instances, SixStartedAtOnceGiveFourRunners) {
  std::vector<std::unique_ptr<TProbe>> probes;
  for (int i = 0; i < 6; ++i) probes.push_back(std::make_unique<TProbe>(QStringList{QStringLiteral("f%1").arg(i)}));
  std::set<QString> running;
  int forwarded = 0;
  TProbe* zero = nullptr;
  for (auto& p : probes) {
    const QString first = p->First();
    if (first == QStringLiteral("forwarded")) {
      ++forwarded;
      EXPECT_EQ(p->End(), 0);
    } else {
      running.insert(first);
      if (first == QStringLiteral("instance 0")) zero = p.get();
    }
  }
  EXPECT_EQ(forwarded, 2);
  EXPECT_EQ(running, (std::set<QString>{QStringLiteral("instance 0"), QStringLiteral("instance 1"),
                                        QStringLiteral("instance 2"), QStringLiteral("instance 3")}));
  ASSERT_NE(zero, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return zero->Lines().filter(QStringLiteral("cmdline")).size() == 2; }));
}

// The bus frees the name of a crashed instance, and the next start takes it.
TEST(Instances, KilledInstanceFreesItsIndex) {
  std::vector<std::unique_ptr<TProbe>> probes;
  for (int i = 0; i < TAppInstances::MaxInstances; ++i) {
    probes.push_back(std::make_unique<TProbe>());
    ASSERT_EQ(probes.back()->First(), QStringLiteral("instance %1").arg(i));
  }
  probes[2]->Kill();
  QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
  ASSERT_TRUE(WaitUntil([&] { return !daemon->isServiceRegistered(bus::InstanceService(2)).value(); }));
  TProbe next;
  EXPECT_EQ(next.First(), QStringLiteral("instance 2"));
}

// Without a session bus (not reachable, or not set and no user bus in the runtime
// folder) the program runs alone, as index 0, and says why.
TEST(Instances, WithoutASessionBusAProbeRunsAlone) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QProcessEnvironment unreachable = QProcessEnvironment::systemEnvironment();
  unreachable.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
  QProcessEnvironment unset = QProcessEnvironment::systemEnvironment();
  unset.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  unset.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  for (const QProcessEnvironment& env : {unreachable, unset}) {
    SCOPED_TRACE(env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("(unset)")).toStdString());
    TProbe alone({QStringLiteral("a.mkv")}, QString(), env);
    EXPECT_EQ(alone.First(), QStringLiteral("alone"));
    EXPECT_TRUE(alone.WaitForLine(QStringLiteral("instance 0")));
    EXPECT_EQ(alone.End(), 0);
    const QString errors = alone.Errors();
    EXPECT_TRUE(errors.contains(QStringLiteral("No D-Bus session bus (")) &&
                errors.contains(QStringLiteral("Velmora runs alone, without instance limit")))
        << errors.toStdString();
  }
}

// A command line beyond what Linux gives a program, or with a working folder that
// is not absolute, is refused with an error and a warning naming the sender.
TEST(Instances, CallsOverTheLimitsAreRefused) {
  TAppInstances instances(QDBusConnection::sessionBus());
  QStringList warnings;
  instances.SetOnLog([&](const void*, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
    if (Severity == EVT_WARNING) warnings << SafeFormat(Fmt, Args);
  });
  ASSERT_EQ(instances.Start({}, QStringLiteral("/")), TAppInstances::TStartResult::Running);
  EXPECT_EQ(instances.InstanceIndex(), 0);
  EXPECT_EQ(instances.InstanceName(), bus::InstanceService(0));
  std::vector<std::pair<QStringList, QString>> received;
  instances.SetOnCmdLineReceived([&](TAppInstances*, const QStringList& Items, const QString& Folder) {
    received.emplace_back(Items, Folder);
  });

  struct Case {
    const char* What;
    QStringList Items;
    QString Folder;
    bool Accepted;
  };
  const QString mebi(1024 * 1024 - 1, QLatin1Char('x'));  // with its end: 1 MiB
  const Case cases[] = {
      {"10,000 items", QStringList(TAppInstances::MaxItems, QStringLiteral("a")), QStringLiteral("/v"), true},
      {"10,001 items", QStringList(TAppInstances::MaxItems + 1, QStringLiteral("a")), QStringLiteral("/v"), false},
      {"2 MiB with the folder", {mebi, mebi.left(mebi.size() - 3)}, QStringLiteral("/v"), true},
      {"one byte more", {mebi, mebi.left(mebi.size() - 2)}, QStringLiteral("/v"), false},
      {"relative folder", {QStringLiteral("a.mkv")}, QStringLiteral("videos"), false},
      {"empty folder", {QStringLiteral("a.mkv")}, QString(), false},
  };
  TPeerConnection peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    warnings.clear();
    received.clear();
    const QDBusMessage reply = peer.Call(CmdLineCall(c.Items, c.Folder));
    if (c.Accepted) {
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
      ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }));
      EXPECT_EQ(received[0].first, c.Items);
      EXPECT_EQ(received[0].second, c.Folder);
    } else {
      EXPECT_EQ(reply.errorName(), bus::ErrorInvalidArgs);
      ASSERT_EQ(warnings.size(), 1);
      EXPECT_TRUE(warnings[0].contains(peer.Connection().baseService())) << warnings[0].toStdString();
      QCoreApplication::processEvents();
      EXPECT_TRUE(received.empty());
    }
  }
}

// Command lines that come before the handler is set wait for it, in order, up to
// a bound; the one beyond the bound is refused.
TEST(Instances, CommandLinesBeforeTheHandlerAreKept) {
  TAppInstances instances(QDBusConnection::sessionBus());
  ASSERT_EQ(instances.Start({}, QStringLiteral("/")), TAppInstances::TStartResult::Running);
  TPeerConnection peer;
  for (int i = 0; i < TAppInstances::MaxKept; ++i)
    ASSERT_EQ(peer.Call(CmdLineCall({QString::number(i)}, QStringLiteral("/v"))).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(peer.Call(CmdLineCall({QStringLiteral("late")}, QStringLiteral("/v"))).type(),
            QDBusMessage::ErrorMessage);
  QStringList received;
  instances.SetOnCmdLineReceived([&](TAppInstances* Sender, const QStringList& Items, const QString&) {
    EXPECT_EQ(Sender, &instances);
    received << Items;
  });
  // Handed over from the event loop, not inside the setter.
  EXPECT_TRUE(received.isEmpty());
  ASSERT_TRUE(WaitUntil([&] { return received.size() == TAppInstances::MaxKept; }));
  for (int i = 0; i < TAppInstances::MaxKept; ++i) EXPECT_EQ(received[i], QString::number(i));
}

TEST(NamedMutex, NameOfTheMutexOnTheBus) {
  EXPECT_EQ(TNamedMutex::ServiceNameOf(QStringLiteral("VELMORA_RUNNING")), bus::RunningService);
  TNamedMutex first(QStringLiteral("VELMORA_RUNNING"), QDBusConnection::sessionBus());
  TPeerConnection peer;
  TNamedMutex second(QStringLiteral("VELMORA_RUNNING"), peer.Connection());
  // Both hold it (the second queued), and it stays owned until both let go.
  EXPECT_TRUE(first.Acquire());
  EXPECT_TRUE(second.Acquire());
  QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
  first.Release();
  EXPECT_TRUE(daemon->isServiceRegistered(bus::RunningService).value());
  second.Release();
  EXPECT_FALSE(daemon->isServiceRegistered(bus::RunningService).value());
  // Without a bus nothing is held and nothing fails.
  TNamedMutex none(QStringLiteral("VELMORA_RUNNING"), bus::NoBus());
  EXPECT_FALSE(none.Acquire());
}
