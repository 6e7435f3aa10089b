/*
 * Reaches the buses, checks who calls, and lets several interfaces share one object on the bus.
 * The functions that open a bus return a connection even on failure, with the reason beside it,
 * and Attach turns an unconnected one into a null object. A method call enters at handleMessage
 * and goes to the handler of its interface without any look at the sender; a handler that must
 * refuse other users asks TCallerCheck::Accept itself. TBusObject owns itself and ends with its
 * last interface, so a pointer to it is dead once its holder has detached.
 */
#include "BusCommon.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFileInfo>

#include <cstdlib>
#include <unistd.h>

namespace bus {

namespace {

TBusConnection Reached(QDBusConnection Connection, const char* Variable) {
  QString reason;
  if (!Connection.isConnected()) {
    reason = Connection.lastError().message();
    // Without this fallback an unconnected result could carry an empty reason, which stands for
    // connected.
    if (reason.isEmpty()) reason = QStringLiteral("%1 cannot be reached").arg(QLatin1String(Variable));
  }
  return {Connection, reason};
}

}  // namespace

const char* const NoSessionBusWarning =
    "No D-Bus session bus (%s): Velmora runs alone, without instance limit, remote control, broadcasts or "
    "session notifications";

QString InstanceService(int Index) {
  return ServicePrefix + QStringLiteral("Instance") + QString::number(Index);
}

QDBusConnection NoBus() {
  // A name that was never connected gives a connection object that is not connected.
  return QDBusConnection(QStringLiteral("velmora-no-bus"));
}

TBusConnection SessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty variable counts as unset. When the address is set but fails, that failure is the
  // result; the runtime folder is not tried.
  if (address && *address) return Reached(QDBusConnection::sessionBus(), "DBUS_SESSION_BUS_ADDRESS");
  // A user bus of the service manager has its socket in the runtime folder even
  // where nobody has set the address.
  const QString runtime = QString::fromLocal8Bit(std::getenv("XDG_RUNTIME_DIR"));
  // With XDG_RUNTIME_DIR unset this path is just "/bus", which is why the test below also asks for
  // a non-empty folder. The owner must be our user, so a socket another user put there is not
  // taken.
  const QFileInfo socket(runtime + QStringLiteral("/bus"));
  if (!runtime.isEmpty() && socket.exists() && !socket.isDir() && socket.ownerId() == ::getuid())
    return Reached(QDBusConnection::connectToBus(QStringLiteral("unix:path=") + socket.filePath(),
                                                 QStringLiteral("velmora-user-bus")),
                   "the user bus");
  return {NoBus(), QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set")};
}

TBusConnection SystemBus() {
  return Reached(QDBusConnection::systemBus(), "the system bus");
}

TUidSource DaemonUidSource(const QDBusConnection& Connection) {
  return [Connection](const QString& Sender) -> std::optional<unsigned> {
    QDBusConnectionInterface* daemon = Connection.interface();
    if (!daemon || Sender.isEmpty()) return std::nullopt;
    // This asks the daemon and waits for its answer, so each check of a caller costs a round trip.
    const QDBusReply<uint> reply = daemon->serviceUid(Sender);
    if (!reply.isValid()) return std::nullopt;
    return reply.value();
  };
}

TCallerCheck::TCallerCheck(const QDBusConnection& Connection, const TLoggingObject& Logger)
    : FConnection(Connection), FLogger(Logger), FUidSource(DaemonUidSource(Connection)) {}

bool TCallerCheck::Accept(const QDBusMessage& Message) const {
  const QString sender = Message.service();
  // An unknown uid, or no source at all, leads to refusal below: only a known uid equal to ours
  // passes.
  const std::optional<unsigned> uid = FUidSource ? FUidSource(sender) : std::nullopt;
  if (uid && *uid == static_cast<unsigned>(::getuid())) return true;
  if (uid)
    FLogger.LogFmt(EVT_WARNING, QStringLiteral("D-Bus call %s.%s refused: the sender %s runs as user %d"),
                   {Message.interface(), Message.member(), sender, static_cast<std::int64_t>(*uid)});
  else
    FLogger.LogFmt(EVT_WARNING, QStringLiteral("D-Bus call %s.%s refused: the user of the sender %s is unknown"),
                   {Message.interface(), Message.member(), sender});
  // The refusal is answered here, so a caller that gets false just returns; a second reply would
  // be wrong.
  if (Message.isReplyRequired())
    FConnection.send(Message.createErrorReply(ErrorAccessDenied,
                                              QStringLiteral("Only the user who runs Velmora may call it")));
  return false;
}

// ---------------------------------------------------------------- the object

TBusObject::TBusObject(QDBusConnection Connection) : FConnection(Connection) {}

TBusObject* TBusObject::Attach(QDBusConnection Connection, const QString& Interface,
                               const QString& IntrospectionXml, THandler Handler) {
  if (!Connection.isConnected()) return nullptr;
  // The cast gives null for an empty path and also for a foreign object there. In the second case
  // the registration below fails, and the new object is deleted again.
  auto* object = dynamic_cast<TBusObject*>(Connection.objectRegisteredAt(ObjectPath));
  if (!object) {
    object = new TBusObject(Connection);
    if (!Connection.registerVirtualObject(ObjectPath, object)) {
      delete object;
      return nullptr;
    }
  }
  // Attaching an interface a second time replaces its XML and handler.
  object->FInterfaces[Interface] = {IntrospectionXml, std::move(Handler)};
  return object;
}

void TBusObject::Detach(const QString& Interface) {
  FInterfaces.erase(Interface);
  if (!FInterfaces.empty()) return;
  // The path is given up before the object goes, so the connection keeps no registration of a
  // deleted object.
  FConnection.unregisterObject(ObjectPath);
  delete this;
}

QString TBusObject::introspect(const QString& Path) const {
  QString xml;
  for (const auto& [name, entry] : FInterfaces) xml += entry.Xml;
  return xml;
}

bool TBusObject::handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) {
  if (Message.type() != QDBusMessage::MethodCallMessage) return false;
  // A call that names no interface finds no entry here and is declined, even if its method name
  // would fit.
  const auto it = FInterfaces.find(Message.interface());
  if (it == FInterfaces.end() || !it->second.Handler) return false;
  // The handler may detach (and so delete) us; nothing of ours is touched after it.
  THandler handler = it->second.Handler;
  handler(Message);
  return true;
}

}  // namespace bus
