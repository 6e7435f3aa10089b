#pragma once
// The state every unit of the codec-library binding keeps: a loaded flag and the
// message of its last failed load. Internal to the binding units.

#include "DelphiFormat.h"

#include <QString>

#include <functional>
#include <mutex>

// The unit's failure message: FailForm ("libavutil failed to load - %s") filled
// with Reason, or an empty text when there is no reason.
inline QString LoadFailure(const char* FailForm, const QString& Reason) {
  return Reason.isEmpty() ? QString() : Fmt(QString::fromUtf8(FailForm), Reason);
}

class TBindingUnit {
public:
  // Runs Check unless the unit is loaded already. Check gives an empty text when
  // all is well, else the failure message, which becomes the unit's error text.
  bool Load(const std::function<QString()>& Check) {
    std::lock_guard lock(FLock);
    if (FLoaded) return true;
    FError = Check();
    FLoaded = FError.isEmpty();
    return FLoaded;
  }
  void Unload() {
    std::lock_guard lock(FLock);
    FLoaded = false;
  }
  bool Loaded() const {
    std::lock_guard lock(FLock);
    return FLoaded;
  }
  QString Error() const {
    std::lock_guard lock(FLock);
    return FError;
  }

private:
  mutable std::mutex FLock;
  bool FLoaded = false;
  QString FError;
};
