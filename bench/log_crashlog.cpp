// How long storing one log entry takes as the session grows, crash log on. The
// crash log is appended to, so the figure stays flat; a rise with the session
// size means entries are rewriting what is already there. Prints milliseconds
// per entry around each session size. Usage: bench_log_crashlog [max entries, default 10000]
#include "C_Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const int Max = argc > 1 ? std::atoi(argv[1]) : 10000;
  QTemporaryDir Dir;
  TLog Log(nullptr, Dir.path());
  Log.SetAutosave(false);
  using Clock = std::chrono::steady_clock;
  for (int Size = 1000; Size <= Max; Size *= 2) {
    Log.SetCrashLog(false);
    while (Log.Count() < Size) Log.AddInfoFmt("ENGINE: frame %d decoded", {Log.Count()});
    Log.SetCrashLog(true);
    const auto T0 = Clock::now();
    constexpr int Probe = 20;
    for (int i = 0; i < Probe; ++i) Log.AddInfo("probe entry");
    const double Ms = std::chrono::duration<double, std::milli>(Clock::now() - T0).count() / Probe;
    std::printf("%6d entries: %.2f ms per stored entry\n", Log.Count(), Ms);
  }
  return 0;
}
