#include "RemoteCommands.h"

#include "bus/RemoteControl.h"

#include <cstdio>
#include <cstdlib>

bool RunRemoteCommand(IRemoteCommandTarget& Target, std::uint32_t WParam, std::int64_t LParam) {
  // Our own broadcasts (2..10) and anything else come back here too: only a command acts.
  if (WParam != VELMORA_CMD) return false;
  switch (static_cast<std::uint8_t>(LParam & 0xFF)) {
    case 0: Target.SetDockVisible(TRemoteDock::Preview, true); return true;
    case 1: Target.SetDockVisible(TRemoteDock::Preview, false); return true;
    case 2: Target.SetDockVisible(TRemoteDock::Info, true); return true;
    case 3: Target.SetDockVisible(TRemoteDock::Info, false); return true;
    case 4: Target.SetDockVisible(TRemoteDock::Log, true); return true;
    case 5: Target.SetDockVisible(TRemoteDock::Log, false); return true;
    case 6: Target.SetConversionPaused(true); return true;
    case 7: Target.SetConversionPaused(false); return true;
    case 8: Target.CloseFromRemote(); return true;
    case 9: Target.EndProcessNow(); return true;
    default: return false;
  }
}

void EndProcessAtOnce(const TProcessEnd& Steps) {
  // Each step is on its own: one that fails must not keep the process alive.
  bool running = false;
  try {
    running = Steps.WorkRunning && Steps.WorkRunning();
  } catch (...) {
  }
  try {
    if (Steps.AbortWork) Steps.AbortWork();
  } catch (...) {
  }
  try {
    if (running && Steps.WriteCompletionStatus) Steps.WriteCompletionStatus(QStringLiteral("failed"));
  } catch (...) {
  }
  try {
    if (Steps.SaveLog) Steps.SaveLog();
  } catch (...) {
  }
  if (Steps.Exit) {
    Steps.Exit(0);
    return;
  }
  std::fflush(nullptr);
  // No destructors and no close handling: the work threads may still run, and
  // nothing may wait for them or ask a question now.
  std::_Exit(0);
}
