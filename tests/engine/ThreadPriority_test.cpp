#include "ThreadPriority.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace {

TEST(ThreadPriority, LevelsMapToIdleAndNiceValues) {
  struct Row {
    int index;
    TSchedLevel level;
    const char* name;
    int callingNice;
  };
  const Row rows[] = {{0, {true, 0}, "Idle", 0},      {1, {false, 15}, "Lowest", 0},
                      {2, {false, 5}, "Below normal", 0}, {3, {false, 0}, "Normal", 0},
                      {4, {false, -5}, "Higher", -5}, {5, {false, -10}, "Highest", -10},
                      {6, {false, -15}, "Time critical", -15}};
  for (const Row& r : rows) {
    EXPECT_EQ(PriorityLevel(r.index), r.level) << r.index;
    EXPECT_EQ(PriorityIndexOf(r.level), r.index);
    EXPECT_EQ(PriorityName(r.index), r.name);
    EXPECT_EQ(CallingThreadNice(r.index), r.callingNice);
  }
  // Levels between the steps, and what idle falls back to.
  EXPECT_EQ(PriorityIndexOf({false, 19}), 0);
  EXPECT_EQ(PriorityIndexOf({false, 10}), 1);
  EXPECT_EQ(PriorityIndexOf({false, -20}), 6);
  EXPECT_EQ(PriorityLevel(9), PriorityLevel(6));
  EXPECT_EQ(PriorityLevel(-1), PriorityLevel(0));
}

// On a thread of its own, so that the test program keeps its priority.
TEST(ThreadPriority, SystemSchedulerLowersAThreadAndNeverUsesRealTime) {
  std::thread t([] {
    TLinuxThreadScheduler& s = TLinuxThreadScheduler::Instance();
    const int tid = s.CurrentThreadId();
    QString reason;
    ASSERT_TRUE(s.Apply(tid, PriorityLevel(2), reason)) << reason.toStdString();
    EXPECT_EQ(s.Read(tid), (TSchedLevel{false, 5}));
    ASSERT_TRUE(s.Apply(tid, PriorityLevel(1), reason)) << reason.toStdString();
    EXPECT_EQ(PriorityIndexOf(s.Read(tid)), 1);
    // "Time critical" may be refused without privilege; granted or not, the
    // thread stays under the ordinary scheduler.
    s.Apply(tid, PriorityLevel(6), reason);
    EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
    ASSERT_TRUE(s.Apply(tid, PriorityLevel(0), reason)) << reason.toStdString();
    EXPECT_EQ(PriorityIndexOf(s.Read(tid)), 0);
  });
  t.join();
}

}  // namespace
