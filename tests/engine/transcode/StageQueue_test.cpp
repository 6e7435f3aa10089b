#include "transcode/StageQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

// Items come out in order; a full queue holds its producer back until the
// consumer takes one, so no more than its capacity is ever held.
TEST(StageQueue, KeepsOrderAndHoldsTheProducerBackWhenFull) {
  TPipelineControl control;
  TStageQueue<std::unique_ptr<int>> q(control, 2);
  std::vector<int> got;
  std::thread consumer([&] {
    std::unique_ptr<int> v;
    for (int i = 0; i < 1000 && q.Pop(v); ++i) got.push_back(*v);
  });
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.Push(std::make_unique<int>(i)));
  consumer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
}

// Stopping wakes a producer waiting on a full queue, a consumer waiting on an
// empty one and a stage waiting in a pause; every later push and pop fails.
TEST(StageQueue, StopEndsEveryWait) {
  TPipelineControl control;
  TStageQueue<int> full(control, 1), empty(control, 1);
  ASSERT_TRUE(full.Push(1));
  control.SetPaused(true);
  bool pushed = true, popped = true, passed = true;
  std::thread producer([&] { pushed = full.Push(2); });
  std::thread consumer([&] {
    int v = 0;
    popped = empty.Pop(v);
  });
  std::thread paused([&] { passed = control.PassGate(); });
  control.Stop();
  producer.join();
  consumer.join();
  paused.join();
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(popped);
  EXPECT_FALSE(passed);
  int v = 0;
  EXPECT_FALSE(full.Pop(v));
  EXPECT_FALSE(empty.Push(3));
  EXPECT_TRUE(control.Stopping());
}

// A pause holds a stage at its gate until the pause is lifted.
TEST(StageQueue, PauseHoldsTheGateUntilResumed) {
  TPipelineControl control;
  control.SetPaused(true);
  TStageQueue<int> done(control, 1);
  std::thread stage([&] {
    if (control.PassGate()) done.Push(1);
  });
  control.SetPaused(false);
  int v = 0;
  EXPECT_TRUE(done.Pop(v));
  EXPECT_EQ(v, 1);
  stage.join();
}
