#pragma once
// The program's "running" marker for other programs. Every instance asks for the
// bus name with queueing, so the name has an owner while any instance lives; the
// bus frees it when the last one ends, also when it crashed. Nothing waits on it.

#include "bus/BusCommon.h"

#include <QString>

class TNamedMutex : public TLoggingObject {
public:
  // Name is the program's mutex name ("VELMORA_RUNNING"), which stands for the bus
  // name "org.quarn.Velmora.Running". Without a connected bus nothing is held.
  TNamedMutex(const QString& Name, QDBusConnection Session);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // Asks for the name; true when it is owned or queued for.
  bool Acquire();
  void Release();
  bool Held() const { return FHeld; }
  const QString& ServiceName() const { return FService; }

  // "VELMORA_RUNNING" -> "org.quarn.Velmora.Running".
  static QString ServiceNameOf(const QString& Name);

private:
  QDBusConnection FConnection;
  QString FService;
  bool FHeld = false;
};
