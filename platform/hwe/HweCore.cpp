/*
 * Runs the slow work of a burning handle on one worker thread, while other threads queue requests
 * and read copies of its state. Requests become tasks that Run takes in order, and when a wait
 * times out it polls instead. Results are stored under FLock and go out through Raise with the
 * lock released. StartWorker must come before any task can run, and Shutdown is final because
 * FStop is never cleared.
 */
#include "hwe/HweCore.h"

#include <utility>

THweHandle::THweHandle() = default;

THweHandle::~THweHandle() { Shutdown(); }

void THweHandle::StartWorker() {
  if (!FWorker.joinable()) FWorker = std::thread([this] { Run(); });
}

void THweHandle::Shutdown() {
  {
    // Set under the lock, so the worker cannot miss the change between testing its wait condition
    // and falling asleep. Tasks still queued are dropped, since Run tests FStop before taking one.
    std::lock_guard l(FLock);
    FStop = true;
    FAbort = true;
  }
  CancelNow();
  FWake.notify_all();
  // A thread cannot join itself, so a call made from a callback on the worker skips the join.
  if (FWorker.joinable() && FWorker.get_id() != std::this_thread::get_id()) FWorker.join();
}

THweHandle::TOptions THweHandle::Options() const {
  std::lock_guard l(FLock);
  return FOptions;
}

void THweHandle::SetOption(int TOptions::*Field, int Value) {
  bool switchedOn = false;
  {
    std::lock_guard l(FLock);
    // Tested before the new value is stored: going from 0 to 1 queues a read, going from 1 to 2
    // does not.
    if (Field == &TOptions::Polling) switchedOn = Value != 0 && FOptions.Polling == 0;
    FOptions.*Field = Value;
  }
  if (switchedOn) {
    // A disc inserted while polling was off is seen at once.
    Queue([this] {
      const int sel = Selected();
      const auto writers = Writers();
      if (sel >= 0 && sel < static_cast<int>(writers.size())) ReadMedia(sel, writers[sel]);
    });
  }
  // A worker sleeping without a time limit has to wake to start polling.
  FWake.notify_all();
}

std::vector<THweWriter> THweHandle::Writers() const {
  std::lock_guard l(FLock);
  return FWriters;
}

int THweHandle::Selected() const {
  std::lock_guard l(FLock);
  return FSelected;
}

THweMedia THweHandle::Media() const {
  std::lock_guard l(FLock);
  return FMedia;
}

bool THweHandle::Select(int Index) {
  THweWriter w;
  {
    std::lock_guard l(FLock);
    if (Index < 0 || Index >= static_cast<int>(FWriters.size())) return false;
    FSelected = Index;
    FMedia = THweMedia{};
    // Makes the next report for this writer go out even if it equals the empty media just stored.
    FMediaKnown = false;
    // The task keeps its own copy, as the list may be replaced before it runs.
    w = FWriters[Index];
  }
  Queue([this, Index, w] { ReadMedia(Index, w); });
  return true;
}

void THweHandle::SetCallback(HWE_CALLBACK Callback, void* UserData) {
  {
    std::lock_guard l(FLock);
    FCallback = Callback;
    FUserData = UserData;
  }
  FWake.notify_all();
}

bool THweHandle::QueueBurn(const std::string& Folder, const std::string& Volume) {
  {
    std::lock_guard l(FLock);
    if (FBurning || FStop) {
      FMessages.push_back("Error: a burn is already running; the new one was not started");
      FWake.notify_all();
      return false;
    }
    FBurning = true;
    // Cleared before the task is queued, so an earlier abort does not carry over and one that
    // follows is not lost.
    FAbort = false;
  }
  Queue([this, Folder, Volume] {
    Raise(HWE_EVENT_WRITE_STARTED, 0);
    const int sel = Selected();
    const auto writers = Writers();
    if (sel < 0 || sel >= static_cast<int>(writers.size())) {
      Fail(HWE_WRITE_DEVICE_INIT_FAILED, "no writer is selected");
    } else {
      try {
        Burn(&writers[sel], Folder, Volume);
      } catch (const std::exception& e) {
        if (FBurning) Fail(HWE_WRITE_FAILED, std::string("the burn stopped: ") + e.what());
      } catch (...) {
        if (FBurning) Fail(HWE_WRITE_FAILED, "the burn stopped");
      }
    }
    if (FBurning) Complete(HWE_WRITE_FAILED);
  });
  return true;
}

bool THweHandle::Abort() {
  if (!FBurning) return false;
  FAbort = true;
  CancelNow();
  return true;
}

void THweHandle::QueueEject() {
  const int sel = Selected();
  const auto writers = Writers();
  if (sel < 0 || sel >= static_cast<int>(writers.size())) return;
  // The writer is fixed now: selecting another before the task runs does not redirect the eject.
  const THweWriter w = writers[sel];
  Queue([this, w] { Eject(w); });
}

void THweHandle::Raise(int Event, std::intptr_t Value) {
  HWE_CALLBACK cb;
  void* user;
  {
    std::lock_guard l(FLock);
    // Copied as a pair and called unlocked, because a handler may use methods that take FLock,
    // which is not recursive.
    cb = FCallback;
    user = FUserData;
  }
  if (cb) cb(nullptr, Event, Value, user);
}

void THweHandle::RaiseMessage(const std::string& Text) {
  // The pointer is good only during the callback; a handler that keeps the text must copy it.
  Raise(HWE_EVENT_MESSAGE, reinterpret_cast<std::intptr_t>(Text.c_str()));
}

void THweHandle::Fail(int Code, const std::string& Message) {
  RaiseMessage("Error: " + Message);
  // HWE_WRITE_DEVICE_INIT_FAILED thus gives two completed events, itself and then
  // HWE_WRITE_FAILED; HWE_WRITE_FAILED gives just one.
  if (Code != HWE_WRITE_FAILED) Raise(HWE_EVENT_COMPLETED, Code);
  Complete(HWE_WRITE_FAILED);
}

void THweHandle::Complete(int Code) {
  // Cleared before the last event, so a handler may start the next burn at once.
  FBurning = false;
  Raise(HWE_EVENT_COMPLETED, Code);
}

void THweHandle::Service() {
  for (;;) {
    std::string text;
    {
      std::lock_guard l(FLock);
      if (FMessages.empty() || !FCallback) return;
      text = std::move(FMessages.front());
      FMessages.pop_front();
    }
    RaiseMessage(text);
  }
}

void THweHandle::Post(std::string Text) {
  {
    std::lock_guard l(FLock);
    FMessages.push_back(std::move(Text));
  }
  FWake.notify_all();
}

void THweHandle::Queue(std::function<void()> Task) {
  {
    std::lock_guard l(FLock);
    FTasks.push_back(std::move(Task));
  }
  FWake.notify_all();
}

void THweHandle::SetWriters(std::vector<THweWriter> Writers) {
  std::lock_guard l(FLock);
  // The selection follows the address, not the index: if "/dev/sr1" moves from 1 to 0, FSelected
  // becomes 0, and if it is gone, -1.
  std::string selected = FSelected >= 0 && FSelected < static_cast<int>(FWriters.size()) ? FWriters[FSelected].Address : "";
  FWriters = std::move(Writers);
  FSelected = -1;
  for (size_t i = 0; i < FWriters.size(); ++i)
    if (!selected.empty() && FWriters[i].Address == selected) FSelected = static_cast<int>(i);
}

void THweHandle::ReportMedia(int Index, const THweMedia& Media, bool Always) {
  bool report = false;
  {
    std::lock_guard l(FLock);
    if (Index != FSelected) return;
    // Worked out before FMedia is overwritten with the new reading.
    report = Always || !FMediaKnown || !(FMedia == Media);
    FMedia = Media;
    FMediaKnown = true;
  }
  if (report) Raise(Media.Status == HWE_MEDIA_NONE ? HWE_EVENT_NO_MEDIA : HWE_EVENT_MEDIA, 0);
}

void THweHandle::Run() {
  for (;;) {
    Service();
    std::function<void()> task;
    bool poll = false;
    {
      std::unique_lock l(FLock);
      if (FTasks.empty() && !FStop) {
        if (FOptions.Polling) {
          // The wait gives false only when the interval ran out with nothing to do, and only then
          // is a poll due.
          poll = !FWake.wait_for(l, PollInterval(), [this] { return FStop || !FTasks.empty() || (!FMessages.empty() && FCallback); });
        } else {
          FWake.wait(l, [this] { return FStop || !FTasks.empty() || (!FMessages.empty() && FCallback) || FOptions.Polling; });
        }
      }
      if (FStop) return;
      if (!FTasks.empty()) {
        task = std::move(FTasks.front());
        FTasks.pop_front();
        poll = false;
      }
      // Polling may have been switched off during the timed wait, whose condition does not test
      // it.
      poll = poll && FOptions.Polling;
    }
    try {
      if (task) task();
      else if (poll) Poll();
    } catch (...) {
      // A task that fails leaves the worker running; a burn ends itself above.
    }
  }
}

namespace {
// Its writer list stays empty, so Select returns false and a burn that reaches the worker fails
// for want of a writer.
class TDeadHandle : public THweHandle {
protected:
  void ReadMedia(int, const THweWriter&) override {}
  void Burn(const THweWriter*, const std::string&, const std::string&) override {}
};
}  // namespace

THweHandle* NewDeadHandle() { return new TDeadHandle; }
