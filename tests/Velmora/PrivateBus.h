#pragma once
// A session bus of the test's own (a dbus-daemon it starts and ends), so that
// programs of the test, peers such as dbus-send and the code under test meet on
// one bus whatever bus the test itself runs under.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <functional>

class TPrivateBus {
public:
  TPrivateBus() {
    FDaemon.setProgram(QStringLiteral("dbus-daemon"));
    FDaemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                          QStringLiteral("--print-address=1")});
    FDaemon.start();
    if (!FDaemon.waitForStarted(10000)) return;
    QByteArray line;
    while (!line.contains('\n') && FDaemon.waitForReadyRead(10000)) line += FDaemon.readAllStandardOutput();
    FAddress = QString::fromUtf8(line).trimmed();
    FConnection = QDBusConnection::connectToBus(FAddress, ConnectionName());
  }
  ~TPrivateBus() {
    QDBusConnection::disconnectFromBus(ConnectionName());
    FDaemon.kill();
    FDaemon.waitForFinished(5000);
  }
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  bool Ok() const { return FConnection.isConnected(); }
  QString Address() const { return FAddress; }
  QDBusConnection Connection() const { return FConnection; }

  // dbus-send as a peer, the way the bus's documentation sends a command: it waits
  // for the answer (so the bus can still tell its uid) while the event loop runs.
  int SendCommand(const QString& Destination, std::uint32_t WParam, std::int64_t LParam) const {
    QProcess peer;
    peer.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--bus=") + FAddress, QStringLiteral("--print-reply"),
                QStringLiteral("--dest=") + Destination, QStringLiteral("/org/quarn/Velmora"),
                QStringLiteral("org.quarn.Velmora.Cmd.Command"), QStringLiteral("uint32:%1").arg(WParam),
                QStringLiteral("int64:%1").arg(LParam)});
    if (!peer.waitForStarted(10000)) return -1;
    while (peer.state() != QProcess::NotRunning) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      peer.waitForFinished(20);
    }
    return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
  }

private:
  QString ConnectionName() const {
    return QStringLiteral("test-private-bus-%1").arg(reinterpret_cast<quintptr>(this));
  }
  QProcess FDaemon;
  QString FAddress;
  QDBusConnection FConnection{QString()};
};

// Runs the event loop until Done holds; false after a generous deadline.
inline bool WaitForEvents(const std::function<bool()>& Done, int TimeoutMs = 30000) {
  QDeadlineTimer deadline(TimeoutMs);
  while (!Done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return Done();
}
