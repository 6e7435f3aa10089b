#pragma once
// Switching the machine off after the work ("Shutdown when finished"). logind
// decides through polkit whether this user may do it. Tests get the fake, which
// only records the request: no test can power anything off.

#include "bus/BusCommon.h"

#include <QString>

#include <expected>
#include <memory>

class ISystemPower {
public:
  virtual ~ISystemPower() = default;
  // An error names the bus error and its text, for the caller to log.
  virtual std::expected<void, QString> ShutDown() = 0;
};

// org.freedesktop.login1.Manager.PowerOff(false) on the system bus. Never
// interactive: nobody may be at the machine to answer a password question.
class TLogindPower : public ISystemPower, public TLoggingObject {
public:
  explicit TLogindPower(QDBusConnection System, const QString& NoBusReason = QString());
  std::expected<void, QString> ShutDown() override;

private:
  QDBusConnection FConnection;
  QString FNoBusReason;
};

// Records every request; with a record file, each one also appends the line
// "PowerOff" to it, so a test of the whole program can see the request.
class TFakeSystemPower : public ISystemPower, public TLoggingObject {
public:
  explicit TFakeSystemPower(const QString& RecordFile = QString()) : FRecordFile(RecordFile) {}
  std::expected<void, QString> ShutDown() override;
  int Requests() const { return FRequests; }

private:
  QString FRecordFile;
  int FRequests = 0;
};

// The fake when VELMORA_POWER is "fake" (recording into VELMORA_POWER_RECORD),
// else logind. Called in main() only.
std::unique_ptr<ISystemPower> CreateSystemPower();
