#include "QtGuiDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// Work travels to the GUI thread through this queue, guarded by our own mutex,
// and Qt only carries a wake-up call that captures nothing. Every hand-over is
// thus made under a lock that thread checkers see, even though Qt's own event
// queue is invisible to them; and each wake-up runs exactly the oldest task, so
// the order of calls is kept.
struct Task {
  std::function<void()> Fn;
  bool Blocking = false;
  bool Done = false;
  std::exception_ptr Failure;
};

std::mutex gLock;
std::condition_variable gDone;
std::deque<std::shared_ptr<Task>> gTasks;

void RunOldestTask() {
  std::shared_ptr<Task> task;
  std::function<void()> fn;
  {
    std::lock_guard lock(gLock);
    if (gTasks.empty()) return;
    task = std::move(gTasks.front());
    gTasks.pop_front();
    fn = std::move(task->Fn);
  }
  std::exception_ptr failure;
  try {
    fn();
  } catch (...) {
    // A queued call has no one to tell; a blocking one hands it to its caller.
    failure = std::current_exception();
  }
  if (!task->Blocking) return;
  {
    std::lock_guard lock(gLock);
    task->Failure = failure;
    task->Done = true;
  }
  gDone.notify_all();
}

std::shared_ptr<Task> Post(QCoreApplication* app, std::function<void()> Fn, bool blocking) {
  auto task = std::make_shared<Task>();
  {
    std::lock_guard lock(gLock);
    task->Fn = std::move(Fn);
    task->Blocking = blocking;
    gTasks.push_back(task);
  }
  QMetaObject::invokeMethod(app, &RunOldestTask, Qt::QueuedConnection);
  return task;
}

}  // namespace

bool TQtGuiDispatcher::IsGuiThread() const {
  const QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void TQtGuiDispatcher::Blocking(std::function<void()> Fn) {
  if (!Fn) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    Fn();
    return;
  }
  const std::shared_ptr<Task> task = Post(app, std::move(Fn), true);
  std::exception_ptr failure;
  {
    std::unique_lock lock(gLock);
    gDone.wait(lock, [&] { return task->Done; });
    failure = task->Failure;
  }
  if (failure) std::rethrow_exception(failure);
}

void TQtGuiDispatcher::Queued(std::function<void()> Fn) {
  if (!Fn) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    Fn();
    return;
  }
  Post(app, std::move(Fn), false);
}
