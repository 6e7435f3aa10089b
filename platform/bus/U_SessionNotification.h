#pragma once
// Lock and unlock of the user's session, for the preview. Two sources are heard:
// the screen saver service on the session bus ("ActiveChanged", from the owner of
// the service name only) and logind's session of this process on the system bus
// ("Lock" and "Unlock"). Each change of state reaches the handler once, on the GUI
// thread. Without either bus the program runs on without notifications.

#include "bus/BusCommon.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

constexpr unsigned WTS_SESSION_LOCK = 7;
constexpr unsigned WTS_SESSION_UNLOCK = 8;

using TSessionNotifyHandler = std::function<void(unsigned Event)>;

class TSessionWatcher : public QObject, public TLoggingObject {
  Q_OBJECT
public:
  TSessionWatcher(QDBusConnection Session, QDBusConnection System);
  ~TSessionWatcher() override;

  // Flags 0 (this session) is the only value taken. True when at least one bus is
  // watched.
  bool Register(TSessionNotifyHandler Handler, unsigned Flags = 0);
  void Unregister();

  bool Registered() const { return static_cast<bool>(FHandler); }
  // Logind's session object, once GetSessionByPID has answered and its signals are
  // connected; empty before (and without logind).
  QString LogindSession() const { return FLogindSession; }

private slots:
  void ScreenSaverActiveChanged(bool Active);
  void LogindLock();
  void LogindUnlock();

private:
  void Report(bool Locked);
  void AskLogind();

  QDBusConnection FSession;
  QDBusConnection FSystem;
  TSessionNotifyHandler FHandler;
  std::optional<bool> FLocked;
  QString FLogindSession;
  bool FScreenSaverWatched = false;
  // Tells a late GetSessionByPID answer that it belongs to an earlier registration.
  std::shared_ptr<int> FGeneration = std::make_shared<int>(0);
};

// The program's session notifications over the session and system bus of the
// process: the main window's handler gets WTS_SESSION_LOCK and WTS_SESSION_UNLOCK.
bool SafeWTSRegisterSessionNotification(TSessionNotifyHandler Handler, unsigned Flags);
bool SafeWTSUnRegisterSessionNotification();
