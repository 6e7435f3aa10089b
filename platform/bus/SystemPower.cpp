#include "SystemPower.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

TLogindPower::TLogindPower(QDBusConnection System, const QString& NoBusReason)
    : FConnection(System), FNoBusReason(NoBusReason) {}

std::expected<void, QString> TLogindPower::ShutDown() {
  if (!FConnection.isConnected()) {
    const QString reason = FNoBusReason.isEmpty() ? FConnection.lastError().message() : FNoBusReason;
    return std::unexpected(QStringLiteral("org.freedesktop.DBus.Error.NoServer: no system bus (%1)").arg(reason));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
  call.setInteractiveAuthorizationAllowed(false);
  call << false;
  // Blocks the calling thread for up to 25 seconds. A timeout also comes back as an error message,
  // so the test of the reply type covers it.
  const QDBusMessage reply = FConnection.call(call, QDBus::Block, 25000);
  if (reply.type() == QDBusMessage::ReplyMessage) return {};
  return std::unexpected(QStringLiteral("%1: %2").arg(reply.errorName(), reply.errorMessage()));
}

std::expected<void, QString> TFakeSystemPower::ShutDown() {
  ++FRequests;
  Log(EVT_INFO, QStringLiteral("PowerOff requested (not carried out: VELMORA_POWER=fake)"));
  if (FRecordFile.isEmpty()) return {};
  QFile record(FRecordFile);
  // The 9 bytes are the 8 letters of "PowerOff" and the line feed. QFile buffers, so the flush is
  // needed for a write error to show here.
  if (!record.open(QIODevice::WriteOnly | QIODevice::Append) || record.write("PowerOff\n") != 9 || !record.flush())
    return std::unexpected(QStringLiteral("The power record %1 cannot be written: %2").arg(FRecordFile, record.errorString()));
  return {};
}

std::unique_ptr<ISystemPower> CreateSystemPower() {
  const char* mode = std::getenv("VELMORA_POWER");
  // The comparison is exact: "Fake" or an empty value selects logind.
  if (mode && std::strcmp(mode, "fake") == 0)
    return std::make_unique<TFakeSystemPower>(QString::fromLocal8Bit(std::getenv("VELMORA_POWER_RECORD")));
  const bus::TBusConnection system = bus::SystemBus();
  return std::make_unique<TLogindPower>(system.Connection, system.Reason);
}
