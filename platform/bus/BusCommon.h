#pragma once
// What every part of the bus layer shares: our names on the session bus, the way
// the buses are reached, the check of a caller's user, and the one object on which
// the instances and the remote control answer.
//
// Our names live on the session bus only; on the system bus the program only ever
// calls logind.

#include "U_LogConsts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace bus {

inline const QString ServicePrefix = QStringLiteral("org.quarn.Velmora.");
inline const QString RunningService = QStringLiteral("org.quarn.Velmora.Running");
inline const QString ObjectPath = QStringLiteral("/org/quarn/Velmora");
inline const QString InstanceInterface = QStringLiteral("org.quarn.Velmora.Instance");
inline const QString CmdInterface = QStringLiteral("org.quarn.Velmora.Cmd");

// "org.quarn.Velmora.Instance0" ... "Instance3".
QString InstanceService(int Index);

// The error names of our refusals.
inline const QString ErrorAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
inline const QString ErrorInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
inline const QString ErrorNotStarted = QStringLiteral("org.quarn.Velmora.Error.NotStarted");

// A connection and, when it is not connected, why not.
struct TBusConnection {
  QDBusConnection Connection;
  QString Reason;  // empty when connected
  bool IsConnected() const { return Connection.isConnected(); }
};

// The user's session bus: the one DBUS_SESSION_BUS_ADDRESS names, else the user
// bus in $XDG_RUNTIME_DIR/bus when there is one, else none. The bus library is
// never left to start a bus of its own.
TBusConnection SessionBus();
// The system bus, for logind only.
TBusConnection SystemBus();
// A connection that is not connected: what a caller hands in for "no bus".
QDBusConnection NoBus();

// "No D-Bus session bus (%s): Velmora runs alone, ...", the warning of a run
// without a session bus.
extern const char* const NoSessionBusWarning;

// Where the caller's uid comes from: the bus daemon's answer for a sender, or
// nothing when it cannot be told.
using TUidSource = std::function<std::optional<unsigned>(const QString& Sender)>;
// Asks the daemon of Connection (GetConnectionUnixUser).
TUidSource DaemonUidSource(const QDBusConnection& Connection);

// Accepts calls only from our own user. A refused call gets an error reply and one
// warning naming the sender.
class TCallerCheck {
public:
  TCallerCheck(const QDBusConnection& Connection, const TLoggingObject& Logger);
  void SetUidSource(TUidSource Source) { FUidSource = std::move(Source); }
  // True when the sender of Message runs as our user; else replies with an error.
  bool Accept(const QDBusMessage& Message) const;

private:
  QDBusConnection FConnection;
  const TLoggingObject& FLogger;
  TUidSource FUidSource;
};

// The object at ObjectPath. Each of our interfaces attaches a handler to it; the
// first attachment on a connection registers it there, the last detachment takes
// it away again. Calls arrive on the thread the object was made on (the GUI thread).
class TBusObject : public QDBusVirtualObject {
public:
  // Handles one call of its interface; it must send a reply when one is wanted.
  using THandler = std::function<void(const QDBusMessage& Message)>;

  // The object registered on Connection, made and registered when there is none
  // yet; null when it cannot be registered (another object holds the path).
  static TBusObject* Attach(QDBusConnection Connection, const QString& Interface, const QString& IntrospectionXml,
                            THandler Handler);
  void Detach(const QString& Interface);

  QString introspect(const QString& Path) const override;
  bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override;

private:
  explicit TBusObject(QDBusConnection Connection);
  struct TEntry {
    QString Xml;
    THandler Handler;
  };
  QDBusConnection FConnection;
  std::map<QString, TEntry> FInterfaces;
};

}  // namespace bus
