#pragma once
// The conversion thread's priority on Linux. The seven levels the user picks
// (idle, lowest, below normal, normal, higher, highest, time critical) become
// SCHED_IDLE (or nice 19 where that is refused) and the nice values 15, 5, 0,
// -5, -10 and -15 of the one thread. Real-time scheduling is never used: a
// busy encoder under SCHED_FIFO can freeze the whole machine. Without
// privilege a thread may lower its priority but not raise it again, so every
// change may be refused; the level in force is then read back.

#include <QString>

#include <vector>

struct TSchedLevel {
  bool Idle = false;  // SCHED_IDLE
  int Nice = 0;       // the thread's nice value (SCHED_OTHER)
  bool operator==(const TSchedLevel&) const = default;
};

inline constexpr int kPriorityLevels = 7;
inline constexpr int kNormalPriority = 3;

// The level a priority index (0..6) stands for; an index outside is clamped.
TSchedLevel PriorityLevel(int Index);
// The priority index that best describes a level in force.
int PriorityIndexOf(const TSchedLevel& Level);
// "Idle", "Lowest", "Below normal", "Normal", "Higher", "Highest", "Time critical".
QString PriorityName(int Index);
// The nice value tried for the thread that sets the priority: 0 for indexes up
// to normal, -5, -10 and -15 above. The caller ignores a refusal.
int CallingThreadNice(int Index);

// Where the levels are applied: the system, or a fake in tests.
class IThreadScheduler {
public:
  virtual ~IThreadScheduler() = default;
  // The kernel's id of the calling thread.
  virtual int CurrentThreadId() = 0;
  // Applies Level to thread Tid; false with a reason when refused.
  virtual bool Apply(int Tid, const TSchedLevel& Level, QString& Reason) = 0;
  // The level thread Tid has now.
  virtual TSchedLevel Read(int Tid) = 0;
  // The threads that thread Tid started and that still run (the codec
  // library's decoder and encoder threads); none where that cannot be told.
  virtual std::vector<int> WorkerThreads(int /*Tid*/) { return {}; }
};

// The real scheduler: sched_setscheduler (SCHED_IDLE / SCHED_OTHER) and
// setpriority on the thread id. A thread starts with the level and the name of
// the thread that made it, and the codec library gives its threads no names of
// their own: so the threads a thread started are those that carry its name,
// once it has a name no other thread has (NameThread).
class TLinuxThreadScheduler : public IThreadScheduler {
public:
  int CurrentThreadId() override;
  bool Apply(int Tid, const TSchedLevel& Level, QString& Reason) override;
  TSchedLevel Read(int Tid) override;
  std::vector<int> WorkerThreads(int Tid) override;
  // Names the calling thread (at most 15 bytes are kept).
  static void NameThread(const char* Name);
  static TLinuxThreadScheduler& Instance();
};
