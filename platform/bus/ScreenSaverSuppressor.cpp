#include "ScreenSaverSuppressor.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString Service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString Path = QStringLiteral("/org/freedesktop/ScreenSaver");

}  // namespace

// Owned jointly by the suppressor and its pending Inhibit calls (GUI thread only).
struct TScreenSaverSuppressor::TState {
  bool Wanted = false;        // what the suppressor wants now
  bool Pending = false;       // an Inhibit call is on its way
  bool HaveCookie = false;
  unsigned Cookie = 0;
  bool Told = false;          // the missing service has been logged
};

TScreenSaverSuppressor::TScreenSaverSuppressor(QDBusConnection Session, const QString& Reason)
    : FConnection(Session), FReason(Reason), FState(std::make_shared<TState>()) {}

TScreenSaverSuppressor::~TScreenSaverSuppressor() {
  FState->Wanted = false;
  if (FState->HaveCookie) {
    UnInhibit(FConnection, FState->Cookie);
    FState->HaveCookie = false;
  }
  // A pending Inhibit lifts itself when its answer comes (the state outlives us).
}

bool TScreenSaverSuppressor::Inhibited() const { return FState->HaveCookie; }

void TScreenSaverSuppressor::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  FState->Wanted = Value;
  if (!FConnection.isConnected()) return;
  if (Value) {
    if (!FState->Pending && !FState->HaveCookie) Inhibit();
  } else if (FState->HaveCookie) {
    UnInhibit(FConnection, FState->Cookie);
    FState->HaveCookie = false;
  }
}

void TScreenSaverSuppressor::UnInhibit(const QDBusConnection& Connection, unsigned Cookie) {
  QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("UnInhibit"));
  call.setAutoStartService(false);
  call << Cookie;
  // Nobody waits for the answer.
  Connection.send(call);
}

void TScreenSaverSuppressor::Inhibit() {
  QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Inhibit"));
  call.setAutoStartService(false);
  call << QStringLiteral("Velmora") << FReason;
  FState->Pending = true;
  // The watcher is not ours: it must see the answer also after we are destroyed.
  auto* watcher = new QDBusPendingCallWatcher(FConnection.asyncCall(call));
  const std::shared_ptr<TState> state = FState;
  const QDBusConnection connection = FConnection;
  const TLogFmtEvent log = OnLog;
  const QString reason = FReason;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [=, this] {
    watcher->deleteLater();
    state->Pending = false;
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
      if (!state->Told && log) {
        state->Told = true;
        log(this, EVT_INFO, QStringLiteral("No screen saver service (%s): the screen saver is not held off"),
            TFmtArgs{reply.error().message()});
      }
      return;
    }
    if (!state->Wanted) {
      // Switched off (or destroyed) while the call was on its way.
      UnInhibit(connection, reply.value());
      return;
    }
    state->HaveCookie = true;
    state->Cookie = reply.value();
  });
}
