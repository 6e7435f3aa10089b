/*
 * Turns D-Bus signals from the desktop's screen saver services and from logind into lock and
 * unlock events for one handler. Register connects the screen saver signals at once and asks
 * logind which session this process belongs to; the answer comes later through the event loop, and
 * only then are logind's signals connected. The slots all end in Report, which uses FLocked to
 * drop repeats, so two sources telling of the same change give one event. The free functions at
 * the end keep a single watcher for the whole program.
 */
#include "U_SessionNotification.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

namespace {

struct TScreenSaverService {
  const char* Service;
  const char* Path;
  const char* Interface;
};

// The freedesktop service, and the one of GNOME's shell, which tells only its own.
const TScreenSaverService ScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Session = QStringLiteral("org.freedesktop.login1.Session");

}  // namespace

TSessionWatcher::TSessionWatcher(QDBusConnection Session, QDBusConnection System)
    : FSession(Session), FSystem(System) {}

TSessionWatcher::~TSessionWatcher() { Unregister(); }

// Because it starts with Unregister, a second call replaces the earlier handler, and a refused
// call also leaves the watcher without one.
bool TSessionWatcher::Register(TSessionNotifyHandler Handler, unsigned Flags) {
  Unregister();
  if (Flags != 0 || !Handler) return false;
  // The |= keeps a success from either service and still tries both, since it does not
  // short-circuit.
  if (FSession.isConnected()) {
    // Connected by service name: the bus delivers only what the name's owner sends.
    for (const TScreenSaverService& s : ScreenSavers)
      FScreenSaverWatched |=
          FSession.connect(QString::fromLatin1(s.Service), QString::fromLatin1(s.Path), QString::fromLatin1(s.Interface),
                           QStringLiteral("ActiveChanged"), this, SLOT(ScreenSaverActiveChanged(bool)));
  }
  // A connected system bus is enough for true, before logind has answered. An error reply later is
  // only logged; the caller is not told.
  const bool logind = FSystem.isConnected();
  if (!FScreenSaverWatched && !logind) return false;
  FHandler = std::move(Handler);
  if (logind) AskLogind();
  return true;
}

void TSessionWatcher::AskLogind() {
  // Asked without waiting: logind may be slow, and the GUI thread must not stop.
  QDBusMessage call = QDBusMessage::createMethodCall(Login1Service, QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("GetSessionByPID"));
  call << static_cast<uint>(::getpid());
  // This object is both the parent of the call watcher and the context of the connection, so once
  // it is destroyed the lambda can no longer run with a dangling this.
  auto* watcher = new QDBusPendingCallWatcher(FSystem.asyncCall(call), this);
  // Held weakly, so that Unregister, by putting a new object into FGeneration, makes this one
  // expire. After two registrations in quick succession two answers are pending, and only the
  // second gets past the check below.
  std::weak_ptr<int> generation = FGeneration;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
    // Deleted later because this code runs inside the watcher's own finished signal.
    watcher->deleteLater();
    if (generation.expired() || !FHandler) return;
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
      LogFmt(EVT_INFO, QStringLiteral("No session lock notifications from logind: %s"), {reply.error().message()});
      return;
    }
    const QString path = reply.value().path();
    if (FSystem.connect(Login1Service, path, Login1Session, QStringLiteral("Lock"), this, SLOT(LogindLock())) &&
        FSystem.connect(Login1Service, path, Login1Session, QStringLiteral("Unlock"), this, SLOT(LogindUnlock())))
      FLogindSession = path;
  });
}

void TSessionWatcher::Unregister() {
  if (FScreenSaverWatched)
    for (const TScreenSaverService& s : ScreenSavers)
      FSession.disconnect(QString::fromLatin1(s.Service), QString::fromLatin1(s.Path), QString::fromLatin1(s.Interface),
                          QStringLiteral("ActiveChanged"), this, SLOT(ScreenSaverActiveChanged(bool)));
  if (!FLogindSession.isEmpty()) {
    FSystem.disconnect(Login1Service, FLogindSession, Login1Session, QStringLiteral("Lock"), this, SLOT(LogindLock()));
    FSystem.disconnect(Login1Service, FLogindSession, Login1Session, QStringLiteral("Unlock"), this,
                       SLOT(LogindUnlock()));
  }
  FScreenSaverWatched = false;
  FLogindSession.clear();
  FHandler = nullptr;
  FLocked.reset();
  FGeneration = std::make_shared<int>(0);
}

// FLocked is empty after each registration and then equals neither true nor false, so the first
// signal is reported even if it is an unlock. The sequence true, true, false gives
// WTS_SESSION_LOCK, nothing, WTS_SESSION_UNLOCK.
void TSessionWatcher::Report(bool Locked) {
  if (!FHandler || FLocked == Locked) return;
  FLocked = Locked;
  // A copy is called because the handler may unregister, which would destroy FHandler while it
  // runs. For the same reason no member is touched after the call.
  const TSessionNotifyHandler handler = FHandler;
  handler(Locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK);
}

void TSessionWatcher::ScreenSaverActiveChanged(bool Active) { Report(Active); }
void TSessionWatcher::LogindLock() { Report(true); }
void TSessionWatcher::LogindUnlock() { Report(false); }

namespace {

// Made at the first registration and freed at unregistration, on the GUI thread,
// while the application object and its buses still exist.
TSessionWatcher* gProgramWatcher = nullptr;

}  // namespace

bool SafeWTSRegisterSessionNotification(TSessionNotifyHandler Handler, unsigned Flags) {
  if (!gProgramWatcher) gProgramWatcher = new TSessionWatcher(bus::SessionBus().Connection, bus::SystemBus().Connection);
  return gProgramWatcher->Register(std::move(Handler), Flags);
}

bool SafeWTSUnRegisterSessionNotification() {
  if (!gProgramWatcher) return false;
  // Read before the delete. A watcher left behind by a refused Register has no handler, so the
  // answer is then false.
  const bool registered = gProgramWatcher->Registered();
  delete gProgramWatcher;
  gProgramWatcher = nullptr;
  return registered;
}
