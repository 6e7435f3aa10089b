#include "FakeBus.h"

#include "bus/ScreenSaverSuppressor.h"
#include "bus/SystemPower.h"
#include "bus/U_SessionNotification.h"

#include <QDBusObjectPath>
#include <QFile>
#include <QTemporaryDir>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

const QString SaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString SaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString SessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// logind as far as the program uses it: this process's session, and PowerOff,
// which answers Error when one is given.
TFakeService::TAnswer Logind(std::optional<QString> Error = std::nullopt) {
  return [Error](const QDBusMessage& Call) {
    if (Call.member() == QStringLiteral("GetSessionByPID"))
      return Call.createReply(QVariant::fromValue(QDBusObjectPath(SessionPath)));
    if (Error) return Call.createErrorReply(*Error, QStringLiteral("Access denied by the fake"));
    return Call.createReply();
  };
}

// The screen saver service: Inhibit hands out cookies from 41 on.
TFakeService::TAnswer ScreenSaver() {
  auto next = std::make_shared<uint>(41);
  return [next](const QDBusMessage& Call) {
    if (Call.member() == QStringLiteral("Inhibit")) return Call.createReply(QVariant::fromValue((*next)++));
    return Call.createReply();
  };
}


}  // namespace

// The suite's own guard: every test runs with the fake power layer and a system bus
// where nothing listens.
TEST(TestEnvironment, NoTestCanReachTheSystemBus) {
  ASSERT_STREQ(std::getenv("VELMORA_POWER"), "fake");
  const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(system, nullptr);
  EXPECT_NE(QString::fromLocal8Bit(system), QStringLiteral("unix:path=/var/run/dbus/system_bus_socket"));
  EXPECT_FALSE(bus::SystemBus().IsConnected());
}

// The screen saver's ActiveChanged reaches the handler once per change of state,
// and only from the owner of the service name.
TEST(SessionNotification, ScreenSaverActiveChangedFromTheOwnerOnly) {
  TFakeService saver(SaverService, SaverPath, ScreenSaver());
  ASSERT_TRUE(saver.Ok());
  TSessionWatcher watcher(QDBusConnection::sessionBus(), bus::NoBus());
  std::vector<unsigned> events;
  ASSERT_TRUE(watcher.Register([&](unsigned Event) { events.push_back(Event); }, 0));
  Settle(QDBusConnection::sessionBus());

  // A connection that does not own the name sends the same signal first.
  TPeerConnection stranger;
  QDBusMessage forged = QDBusMessage::createSignal(SaverPath, SaverService, QStringLiteral("ActiveChanged"));
  forged << true;
  stranger.Connection().send(forged);
  Settle(stranger.Connection());
  for (bool active : {true, true, false}) saver.Emit(SaverPath, SaverService, QStringLiteral("ActiveChanged"), {active});
  ASSERT_TRUE(WaitUntil([&] { return events.size() >= 2; }));
  // A last signal to know that everything before it has arrived.
  saver.Emit(SaverPath, SaverService, QStringLiteral("ActiveChanged"), {true});
  ASSERT_TRUE(WaitUntil([&] { return events.size() >= 3; }));
  EXPECT_EQ(events, (std::vector<unsigned>{WTS_SESSION_LOCK, WTS_SESSION_UNLOCK, WTS_SESSION_LOCK}));

  // Unregistered, nothing more arrives.
  watcher.Unregister();
  saver.Emit(SaverPath, SaverService, QStringLiteral("ActiveChanged"), {false});
  Settle(saver.Connection());
  QCoreApplication::processEvents();
  EXPECT_EQ(events.size(), 3u);
}

// logind's session of this process: Lock and Unlock give 7 and 8.
TEST(SessionNotification, LogindLockAndUnlock) {
  TFakeService logind(Login1Service, Login1Path, Logind());
  ASSERT_TRUE(logind.Ok());
  // The private bus stands in for the system bus; no screen saver runs there.
  TPeerConnection system;
  TSessionWatcher watcher(bus::NoBus(), system.Connection());
  std::vector<unsigned> events;
  ASSERT_TRUE(watcher.Register([&](unsigned Event) { events.push_back(Event); }, 0));
  ASSERT_TRUE(WaitUntil([&] { return !watcher.LogindSession().isEmpty(); }));
  EXPECT_EQ(watcher.LogindSession(), SessionPath);
  ASSERT_FALSE(logind.Calls().empty());
  EXPECT_EQ(logind.Calls()[0].Member, QStringLiteral("GetSessionByPID"));
  EXPECT_EQ(logind.Calls()[0].Args.value(0).toUInt(), static_cast<uint>(::getpid()));
  Settle(system.Connection());

  logind.Emit(SessionPath, SessionInterface, QStringLiteral("Lock"));
  logind.Emit(SessionPath, SessionInterface, QStringLiteral("Lock"));
  logind.Emit(SessionPath, SessionInterface, QStringLiteral("Unlock"));
  ASSERT_TRUE(WaitUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<unsigned>{WTS_SESSION_LOCK, WTS_SESSION_UNLOCK}));
}

// Without any bus there is nothing to watch: false, and the program runs on.
TEST(SessionNotification, WithoutABusRegisterFails) {
  TSessionWatcher watcher(bus::NoBus(), bus::NoBus());
  EXPECT_FALSE(watcher.Register([](unsigned) {}, 0));
  // Only the notifications of this session are offered.
  TSessionWatcher session(QDBusConnection::sessionBus(), bus::NoBus());
  EXPECT_FALSE(session.Register([](unsigned) {}, 1));
  // The program's functions, over the private session bus of this test.
  EXPECT_TRUE(SafeWTSRegisterSessionNotification([](unsigned) {}, 0));
  EXPECT_TRUE(SafeWTSUnRegisterSessionNotification());
  EXPECT_FALSE(SafeWTSUnRegisterSessionNotification());
}

// True, false, true and destruction: two inhibitions, each lifted with its own
// cookie; the same value again does nothing.
TEST(ScreenSaverSuppressor, InhibitAndUnInhibitWithTheCookie) {
  TFakeService saver(SaverService, SaverPath, ScreenSaver());
  ASSERT_TRUE(saver.Ok());
  {
    TScreenSaverSuppressor suppressor(QDBusConnection::sessionBus());
    suppressor.SetActive(true);
    suppressor.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return suppressor.Inhibited(); }));
    suppressor.SetActive(false);
    suppressor.SetActive(true);
    EXPECT_TRUE(suppressor.Active());
    ASSERT_TRUE(WaitUntil([&] { return suppressor.Inhibited(); }));
  }
  ASSERT_TRUE(WaitUntil([&] { return saver.Calls().size() >= 4; }));
  const auto calls = saver.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].Member, QStringLiteral("Inhibit"));
  EXPECT_EQ(calls[0].Args.value(0).toString(), QStringLiteral("Velmora"));
  EXPECT_FALSE(calls[0].Args.value(1).toString().isEmpty());
  EXPECT_EQ(calls[1].Member, QStringLiteral("UnInhibit"));
  EXPECT_EQ(calls[1].Args.value(0).toUInt(), 41u);
  EXPECT_EQ(calls[2].Member, QStringLiteral("Inhibit"));
  EXPECT_EQ(calls[3].Member, QStringLiteral("UnInhibit"));
  EXPECT_EQ(calls[3].Args.value(0).toUInt(), 42u);
}

// Switched off before the service has answered: the cookie that comes late is
// given back at once.
TEST(ScreenSaverSuppressor, LateCookieIsGivenBack) {
  TFakeService saver(SaverService, SaverPath, ScreenSaver());
  ASSERT_TRUE(saver.Ok());
  {
    TScreenSaverSuppressor suppressor(QDBusConnection::sessionBus());
    suppressor.SetActive(true);
  }
  ASSERT_TRUE(WaitUntil([&] { return saver.Calls().size() >= 2; }));
  EXPECT_EQ(saver.Calls()[1].Member, QStringLiteral("UnInhibit"));
  EXPECT_EQ(saver.Calls()[1].Args.value(0).toUInt(), 41u);
}

// Without the service nothing fails, and one info line says so.
TEST(ScreenSaverSuppressor, WithoutTheServiceOneInfoLine) {
  TScreenSaverSuppressor suppressor(QDBusConnection::sessionBus());
  QStringList infos;
  suppressor.OnLog = [&](const void*, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
    EXPECT_EQ(Severity, EVT_INFO);
    infos << SafeFormat(Fmt, Args);
  };
  suppressor.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return !infos.isEmpty(); }));
  suppressor.SetActive(false);
  suppressor.SetActive(true);
  // The daemon's refusal comes before the answer of a later round trip.
  Settle(QDBusConnection::sessionBus());
  QCoreApplication::processEvents();
  EXPECT_EQ(infos.size(), 1);
  EXPECT_FALSE(suppressor.Inhibited());
  TScreenSaverSuppressor idle(bus::NoBus());
  idle.SetActive(true);
  EXPECT_FALSE(idle.Inhibited());
}

// logind is asked to power off, never interactively; its refusals and its absence
// come back as errors with the bus error's name and text.
TEST(SystemPower, LogindPowerOff) {
  TPeerConnection system;
  {
    TFakeService logind(Login1Service, Login1Path, Logind());
    ASSERT_TRUE(logind.Ok());
    TLogindPower power(system.Connection());
    const auto done = power.ShutDown();
    EXPECT_TRUE(done.has_value()) << done.error().toStdString();
    ASSERT_EQ(logind.Calls().size(), 1u);
    EXPECT_EQ(logind.Calls()[0].Member, QStringLiteral("PowerOff"));
    EXPECT_EQ(logind.Calls()[0].Args, (QVariantList{false}));
  }
  {
    TFakeService logind(Login1Service, Login1Path, Logind(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")));
    ASSERT_TRUE(logind.Ok());
    const auto denied = TLogindPower(system.Connection()).ShutDown();
    ASSERT_FALSE(denied.has_value());
    EXPECT_TRUE(denied.error().contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")));
    EXPECT_TRUE(denied.error().contains(QStringLiteral("Access denied by the fake")));
  }
  const auto absent = TLogindPower(system.Connection()).ShutDown();
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")))
      << absent.error().toStdString();
  const auto noBus = TLogindPower(bus::NoBus(), QStringLiteral("not reachable")).ShutDown();
  ASSERT_FALSE(noBus.has_value());
  EXPECT_TRUE(noBus.error().contains(QStringLiteral("not reachable")));
}

// VELMORA_POWER=fake: the request is recorded in the file, and logind is not called.
TEST(SystemPower, FakeRecordsAndCallsNoBus) {
  TFakeService logind(Login1Service, Login1Path, Logind());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString record = dir.filePath(QStringLiteral("power.txt"));
  testsupport::EnvGuard mode("VELMORA_POWER", "fake");
  testsupport::EnvGuard file("VELMORA_POWER_RECORD", record.toLocal8Bit().constData());
  const std::unique_ptr<ISystemPower> power = CreateSystemPower();
  auto* fake = dynamic_cast<TFakeSystemPower*>(power.get());
  ASSERT_NE(fake, nullptr);
  EXPECT_TRUE(power->ShutDown().has_value());
  EXPECT_TRUE(power->ShutDown().has_value());
  EXPECT_EQ(fake->Requests(), 2);
  QFile f(record);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("PowerOff\nPowerOff\n"));
  EXPECT_TRUE(logind.Calls().empty());
  // A record that cannot be written is an error, not a silent success.
  TFakeSystemPower broken(dir.filePath(QStringLiteral("missing/power.txt")));
  EXPECT_FALSE(broken.ShutDown().has_value());
}
