#include "FakeBus.h"

#include "bus/AppInstances.h"
#include "bus/RemoteControl.h"

#include <QObject>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

using TCommand = std::pair<std::uint32_t, std::int64_t>;

// The instance and its remote control as the program sets them up.
struct TRemoteFixture : ::testing::Test {
  TAppInstances Instances{QDBusConnection::sessionBus()};
  std::unique_ptr<TRemoteControl> Remote;
  std::vector<TCommand> Commands;
  QStringList Warnings;

  void SetUp() override {
    ASSERT_EQ(Instances.Start({}, QStringLiteral("/")), TAppInstances::TStartResult::Running);
    Remote = std::make_unique<TRemoteControl>(Instances.Connection());
    Remote->OnLog = [this](const void*, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
      if (Severity == EVT_WARNING) Warnings << SafeFormat(Fmt, Args);
    };
    Remote->OnCommand = [this](TRemoteControl* Sender, std::uint32_t WParam, std::int64_t LParam) {
      EXPECT_EQ(Sender, Remote.get());
      Commands.emplace_back(WParam, LParam);
    };
  }
  static QDBusMessage CommandCall(std::uint32_t WParam, std::int64_t LParam) {
    QDBusMessage call = QDBusMessage::createMethodCall(bus::InstanceService(0), bus::ObjectPath, bus::CmdInterface,
                                                       QStringLiteral("Command"));
    call << WParam << static_cast<qlonglong>(LParam);
    return call;
  }
};

// Receives Notify as any listener would, by a match on the interface.
class TNotifyListener : public QObject {
  Q_OBJECT
public:
  explicit TNotifyListener(QDBusConnection Connection) {
    Connection.connect(QString(), bus::ObjectPath, bus::CmdInterface, QStringLiteral("Notify"), this,
                       SLOT(Notified(uint, qlonglong)));
    Settle(Connection);
  }
  std::vector<TCommand> Received;

public slots:
  void Notified(uint WParam, qlonglong LParam) { Received.emplace_back(WParam, LParam); }
};

}  // namespace

// A peer we did not write sends command 6 in the low byte of 262; it reaches
// OnCommand from the event loop, and the call has its answer.
TEST_F(TRemoteFixture, CommandFromDbusSendReachesOnCommand) {
  Remote->Start();
  const TProcessResult r = RunPeerProgram(
      QStringLiteral("dbus-send"),
      {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + bus::InstanceService(0),
       bus::ObjectPath, bus::CmdInterface + QStringLiteral(".Command"), QStringLiteral("uint32:1"),
       QStringLiteral("int64:262")});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !Commands.empty(); }));
  EXPECT_EQ(Commands, (std::vector<TCommand>{{1, 262}}));
}

// Before Start a command gets an error; after it, a burst arrives complete and in
// order, and never inside the call.
TEST_F(TRemoteFixture, BeforeStartAnErrorThenABurstInOrder) {
  TPeerConnection peer;
  const QDBusMessage early = peer.Call(CommandCall(1, 4));
  EXPECT_EQ(early.errorName(), bus::ErrorNotStarted);
  Remote->Start();
  std::vector<QDBusPendingCall> calls;
  for (int i = 0; i < 100; ++i) calls.push_back(peer.Connection().asyncCall(CommandCall(1, i)));
  ASSERT_TRUE(WaitUntil([&] { return Commands.size() >= 100; }));
  std::vector<TCommand> expected;
  for (int i = 0; i < 100; ++i) expected.emplace_back(1, i);
  EXPECT_EQ(Commands, expected);
  for (QDBusPendingCall& c : calls) EXPECT_FALSE(c.isError()) << c.error().message().toStdString();
  // No command that is not a call of ours: the wrong arguments are refused.
  QDBusMessage wrong = QDBusMessage::createMethodCall(bus::InstanceService(0), bus::ObjectPath, bus::CmdInterface,
                                                      QStringLiteral("Command"));
  wrong << QStringLiteral("1");
  EXPECT_EQ(peer.Call(wrong).errorName(), bus::ErrorInvalidArgs);
}

// Only our own user may steer the program; a uid that differs or cannot be told is
// refused with an error and one warning naming the sender.
TEST_F(TRemoteFixture, CallerUidIsChecked) {
  Remote->Start();
  struct Case {
    const char* What;
    std::optional<unsigned> Uid;
    bool Accepted;
  };
  const unsigned me = ::getuid();
  const Case cases[] = {{"same uid", me, true}, {"another uid", me + 1, false}, {"lookup failed", std::nullopt, false}};
  TPeerConnection peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    QString asked;
    Remote->SetUidSource([&](const QString& Sender) {
      asked = Sender;
      return c.Uid;
    });
    Commands.clear();
    Warnings.clear();
    const QDBusMessage reply = peer.Call(CommandCall(1, 2));
    EXPECT_EQ(asked, peer.Connection().baseService());
    if (c.Accepted) {
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
      EXPECT_TRUE(WaitUntil([&] { return Commands.size() == 1; }));
      EXPECT_TRUE(Warnings.isEmpty());
    } else {
      EXPECT_EQ(reply.errorName(), bus::ErrorAccessDenied);
      ASSERT_EQ(Warnings.size(), 1);
      EXPECT_TRUE(Warnings[0].contains(peer.Connection().baseService())) << Warnings[0].toStdString();
      QCoreApplication::processEvents();
      EXPECT_TRUE(Commands.empty());
    }
  }
}

// A listener on another connection gets the broadcasts in order, also when they
// are sent from a worker thread.
TEST_F(TRemoteFixture, ListenerReceivesBroadcasts) {
  TPeerConnection peer;
  TNotifyListener listener(peer.Connection());
  const std::vector<TCommand> expected{{VELMORA_NOTIFY_CONVERT_STARTED, 0},
                                       {VELMORA_NOTIFY_CONVERT_PROGRESS, 32768},
                                       {VELMORA_NOTIFY_CONVERT_DONE, 1}};
  for (const TCommand& n : expected) Remote->Broadcast(n.first, n.second);
  ASSERT_TRUE(WaitUntil([&] { return listener.Received.size() >= 3; }));
  EXPECT_EQ(listener.Received, expected);

  listener.Received.clear();
  std::thread worker([&] {
    for (const TCommand& n : expected) Remote->Broadcast(n.first, n.second);
  });
  worker.join();
  ASSERT_TRUE(WaitUntil([&] { return listener.Received.size() >= 3; }));
  EXPECT_EQ(listener.Received, expected);
}

// Without a bus the remote control and its broadcasts do nothing, and nothing fails.
TEST(RemoteControl, WithoutABusNothingHappens) {
  TRemoteControl remote(bus::NoBus());
  remote.Start();
  remote.Broadcast(VELMORA_NOTIFY_BURN_DONE, 1);
  EXPECT_TRUE(remote.Started());
}

#include "RemoteControl_test.moc"
