/*
 * Helpers that let bus tests play both sides of a D-Bus conversation. Each peer or fake service
 * opens its own session bus connection under a fresh name and closes it on destruction. A fake
 * records an incoming call and then answers it in its own thread, while the waiting helpers keep
 * the test's event loop turning. Only the list of recorded calls is guarded by a lock.
 */
#include "FakeBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>

#include <atomic>

namespace {

// connectToBus returns the existing connection when a name is reused, so a repeated name would
// merge two peers into one. The counter is shared by all prefixes: "peer" then "fake" gives
// test-peer-1 and test-fake-2.
QString UniqueConnectionName(const QString& What) {
  static std::atomic<int> counter{0};
  return QStringLiteral("test-%1-%2").arg(What).arg(++counter);
}

}  // namespace

bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs) {
  return QTest::qWaitFor(Done, TimeoutMs);
}

TPeerConnection::TPeerConnection()
    : FName(UniqueConnectionName(QStringLiteral("peer"))),
      FConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, FName)) {}

TPeerConnection::~TPeerConnection() { QDBusConnection::disconnectFromBus(FName); }

QDBusMessage TPeerConnection::Call(const QDBusMessage& Message) {
  QDBusPendingCall pending = FConnection.asyncCall(Message);
  WaitUntil([&] { return pending.isFinished(); });
  // If the wait timed out, this is a message of type InvalidMessage.
  return pending.reply();
}

TProcessResult RunPeerProgram(const QString& Program, const QStringList& Args) {
  QProcess process;
  process.start(Program, Args);
  TProcessResult result;
  // A program that can't start leaves ExitCode at -1, the same value as a crash.
  if (!process.waitForStarted(10000)) return result;
  WaitUntil([&] { return process.state() == QProcess::NotRunning; });
  result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.Out = QString::fromUtf8(process.readAllStandardOutput());
  result.Err = QString::fromUtf8(process.readAllStandardError());
  return result;
}

void Settle(const QDBusConnection& Connection) {
  QDBusConnection c = Connection;
  // Only the blocking round trip matters, so the result is dropped.
  if (c.interface()) c.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

class TFakeService::TObject : public QDBusVirtualObject {
public:
  explicit TObject(TFakeService& Owner) : FOwner(Owner) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override {
    if (Message.type() != QDBusMessage::MethodCallMessage) return false;
    // Recorded before answering, so a caller that has its reply already finds the call in Calls().
    FOwner.Record(Message);
    QDBusMessage answer = FOwner.FAnswer ? FOwner.FAnswer(Message) : Message.createReply();
    if (Message.isReplyRequired()) QDBusConnection(Connection).send(answer);
    return true;
  }

private:
  TFakeService& FOwner;
};

TFakeService::TFakeService(const QString& Service, const QString& Path, TAnswer Answer)
    : FName(UniqueConnectionName(QStringLiteral("fake"))),
      FConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, FName)),
      FPath(Path),
      FAnswer(std::move(Answer)) {
  FObject = new TObject(*this);
  // Registered before the move, so that what the bus library hangs on the object
  // moves along with it.
  FOk = FConnection.isConnected() && FConnection.registerVirtualObject(Path, FObject, QDBusConnection::SubPath);
  FObject->moveToThread(&FThread);
  FThread.start();
  // The name is claimed last, and only if the object was registered, so whoever sees the service
  // finds it ready to answer.
  FOk = FOk && FConnection.registerService(Service);
}

TFakeService::~TFakeService() {
  FConnection.unregisterObject(FPath);
  FThread.quit();
  FThread.wait();
  // Its thread has ended, so nothing can run in it any more.
  delete FObject;
  QDBusConnection::disconnectFromBus(FName);
}

void TFakeService::Record(const QDBusMessage& Call) {
  std::lock_guard lock(FLock);
  FCalls.push_back({Call.member(), Call.arguments()});
}

std::vector<TFakeService::TCall> TFakeService::Calls() const {
  // The copy made under the lock lets a test inspect it while further calls arrive.
  std::lock_guard lock(FLock);
  return FCalls;
}

void TFakeService::Emit(const QString& Path, const QString& Interface, const QString& Member,
                        const QVariantList& Args) {
  QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, Member);
  signal.setArguments(Args);
  FConnection.send(signal);
}
