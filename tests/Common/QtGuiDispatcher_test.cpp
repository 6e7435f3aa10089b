/*
 * Checks how calls are handed to the GUI thread, which is the thread these tests run on and the
 * one that owns the application object. A blocking call returns after its function has run and
 * passes exceptions back to the caller. A queued call returns at once and runs when events are
 * next served.
 */
#include "QtGuiDispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// Serves the GUI thread's event queue until the flag is set.
void ServeEventsUntil(const std::atomic<bool>& flag) {
  while (!flag.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

TEST(QtGuiDispatcher, BlockingFromAWorkerRunsOnTheGuiThreadBeforeReturning) {
  TQtGuiDispatcher d;
  EXPECT_TRUE(d.IsGuiThread());
  std::atomic<bool> workerDone{false};
  QThread* ranOn = nullptr;
  bool ranBeforeReturn = false;
  bool workerSawGui = true;
  bool exceptionArrived = false;
  // The worker's results are plain variables; reading them after join() is what makes that free of
  // data races.
  std::thread worker([&] {
    workerSawGui = d.IsGuiThread();
    int value = 0;
    d.Blocking([&] {
      ranOn = QThread::currentThread();
      value = 42;
    });
    ranBeforeReturn = value == 42;
    try {
      d.Blocking([] { throw std::runtime_error("from the GUI thread"); });
    } catch (const std::runtime_error&) {
      exceptionArrived = true;
    }
    workerDone = true;
  });
  // Events must be served before join(): the worker waits in Blocking for this thread, and joining
  // first would leave both waiting forever.
  ServeEventsUntil(workerDone);
  worker.join();
  EXPECT_FALSE(workerSawGui);
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_TRUE(exceptionArrived);
}

TEST(QtGuiDispatcher, BlockingOnTheGuiThreadRunsDirectly) {
  TQtGuiDispatcher d;
  bool ran = false;
  // No events are served here, so a call that was queued and waited for would hang.
  d.Blocking([&] { ran = true; });
  EXPECT_TRUE(ran);
  d.Blocking(nullptr);
  d.Queued(nullptr);
}

TEST(QtGuiDispatcher, QueuedReturnsAtOnceAndRunsInOrderOnTheGuiThread) {
  TQtGuiDispatcher d;
  std::vector<int> order;  // touched only on the GUI thread
  std::atomic<bool> allRan{false};
  QThread* ranOn = nullptr;
  // From the GUI thread itself the call is queued, not run.
  d.Queued([&] { order.push_back(0); });
  EXPECT_TRUE(order.empty());
  std::thread worker([&] {
    d.Queued([] { throw std::runtime_error("dropped, the loop goes on"); });
    // The counter is captured by value because the function runs after its loop pass has ended.
    for (int i = 1; i <= 3; ++i) d.Queued([&, i] { order.push_back(i); });
    // Queued last, so once the flag is seen the earlier calls have run and no queued function
    // still refers to this test's locals.
    d.Queued([&] {
      ranOn = QThread::currentThread();
      allRan = true;
    });
  });
  worker.join();  // the worker never waited for the GUI thread
  ServeEventsUntil(allRan);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

}  // namespace
