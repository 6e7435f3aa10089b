#pragma once
// Keeps the screen saver away while the preview shows pictures, through the
// screen saver service's Inhibit and UnInhibit. The calls never wait, so the GUI
// thread never stops for the service; without the service nothing fails.

#include "bus/BusCommon.h"

#include <QObject>

#include <memory>

class TScreenSaverSuppressor : public QObject, public TLoggingObject {
public:
  explicit TScreenSaverSuppressor(QDBusConnection Session,
                                  const QString& Reason = QStringLiteral("The video preview is shown"));
  ~TScreenSaverSuppressor() override;

  bool Active() const { return FActive; }
  // True inhibits, false (and destruction) lifts the inhibition; the same value
  // again does nothing.
  void SetActive(bool Value);

  // What the service's answers have left: inhibited with a cookie, or not.
  bool Inhibited() const;

private:
  struct TState;
  void Inhibit();
  static void UnInhibit(const QDBusConnection& Connection, unsigned Cookie);

  QDBusConnection FConnection;
  QString FReason;
  bool FActive = false;
  // Shared with the answers still on their way, which may arrive after we are gone.
  std::shared_ptr<TState> FState;
};
