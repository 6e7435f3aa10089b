/*
 * Translates between the user's priority indexes and Linux scheduling levels, and applies and
 * reads those levels by kernel thread id. PriorityLevel turns an index into the level that Apply
 * sets; after a refusal, Read and PriorityIndexOf lead back from the level in force to an index.
 * WorkerThreads recognises threads by name alone, so the parent must have called NameThread before
 * it starts them.
 */
#include "ThreadPriority.h"

#include "AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kNice[kPriorityLevels] = {19, 15, 5, 0, -5, -10, -15};

QString ErrnoText(int e) { return SystemErrorText(e); }

}  // namespace

TSchedLevel PriorityLevel(int Index) {
  Index = std::clamp(Index, 0, kPriorityLevels - 1);
  return {Index == 0, Index == 0 ? 0 : kNice[Index]};
}

int PriorityIndexOf(const TSchedLevel& Level) {
  if (Level.Idle) return 0;
  // Nice 19 is what idle falls back to where SCHED_IDLE is refused.
  if (Level.Nice >= 17) return 0;
  // Index 0 is settled above, so the search starts at 1. Just a strictly smaller distance wins, so
  // a tie goes to the lower priority: nice 10 is 5 away from both 15 and 5 and stays at index 1.
  int best = 1;
  for (int i = 2; i < kPriorityLevels; ++i)
    if (std::abs(kNice[i] - Level.Nice) < std::abs(kNice[best] - Level.Nice)) best = i;
  return best;
}

QString PriorityName(int Index) {
  static const char* const kNames[kPriorityLevels] = {"Idle",    "Lowest",  "Below normal", "Normal",
                                                      "Higher",  "Highest", "Time critical"};
  return QString::fromLatin1(kNames[std::clamp(Index, 0, kPriorityLevels - 1)]);
}

int CallingThreadNice(int Index) {
  Index = std::clamp(Index, 0, kPriorityLevels - 1);
  return Index <= kNormalPriority ? 0 : kNice[Index];
}

int TLinuxThreadScheduler::CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

bool TLinuxThreadScheduler::Apply(int Tid, const TSchedLevel& Level, QString& Reason) {
  sched_param param{};
  param.sched_priority = 0;
  if (Level.Idle) {
    if (::sched_setscheduler(Tid, SCHED_IDLE, &param) == 0) return true;
    // Kept before the fallback calls, which may overwrite errno; the reason reported is the
    // refusal of SCHED_IDLE.
    const int e = errno;
    // Where SCHED_IDLE is refused, the lowest nice value is the nearest thing.
    if (::sched_getscheduler(Tid) == SCHED_OTHER && ::setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), 19) == 0)
      return true;
    Reason = ErrnoText(e);
    return false;
  }
  // SCHED_IDLE ignores the nice value, so a thread coming from idle must change its policy first.
  const int policy = ::sched_getscheduler(Tid);
  if (policy != SCHED_OTHER && ::sched_setscheduler(Tid, SCHED_OTHER, &param) != 0) {
    Reason = ErrnoText(errno);
    return false;
  }
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), Level.Nice) != 0) {
    Reason = ErrnoText(errno);
    return false;
  }
  return true;
}

TSchedLevel TLinuxThreadScheduler::Read(int Tid) {
  TSchedLevel l;
  l.Idle = ::sched_getscheduler(Tid) == SCHED_IDLE;
  // A nice value of -1 looks like getpriority's error return, so errno is cleared and decides; a
  // failure reads as nice 0.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(Tid));
  l.Nice = errno == 0 ? nice : 0;
  return l;
}

namespace {

std::string TaskName(const std::string& Tid) {
  std::ifstream in("/proc/self/task/" + Tid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::vector<int> TLinuxThreadScheduler::WorkerThreads(int Tid) {
  std::vector<int> out;
  const std::string own = std::to_string(Tid);
  const std::string name = TaskName(own);
  if (name.empty()) return out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string tid = e.path().filename().string();
    // A thread that ended during the walk gives an empty name and drops out, since name is not
    // empty here.
    if (tid == own || TaskName(tid) != name) continue;
    out.push_back(std::atoi(tid.c_str()));
  }
  return out;
}

void TLinuxThreadScheduler::NameThread(const char* Name) {
  // pthread_setname_np refuses names over 15 bytes; the zeroed last byte stays as the terminator.
  char cut[16] = {};
  std::strncpy(cut, Name, sizeof cut - 1);
  ::pthread_setname_np(::pthread_self(), cut);
}

TLinuxThreadScheduler& TLinuxThreadScheduler::Instance() {
  static TLinuxThreadScheduler s;
  return s;
}
