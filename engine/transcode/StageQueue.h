#pragma once
// The hand-over between the threads of a pipelined transcode: bounded queues
// that make a producer wait while the queue is full (so memory stays bounded
// whatever the source) and a consumer wait while it is empty, all under the one
// control of the pipeline. Stopping the pipeline wakes every thread waiting in
// any of its queues or in its pause, and from then on every push and pop fails
// at once, so no thread is left waiting on a full or empty queue.
//
// One lock and one condition for the whole pipeline: the hand-overs come a few
// hundred times a second, far too seldom for the lock to matter, and a single
// condition cannot miss a wake-up between two of them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

class TPipelineControl {
public:
  // Ends every wait of the pipeline; pushes and pops fail from now on.
  void Stop() {
    {
      std::lock_guard lk(Lock);
      FStopping = true;
    }
    Changed.notify_all();
  }
  bool Stopping() const {
    std::lock_guard lk(Lock);
    return FStopping;
  }
  // Held by the conversion thread while the run is paused: every stage waits
  // at its next picture or packet.
  void SetPaused(bool Value) {
    {
      std::lock_guard lk(Lock);
      FPaused = Value;
    }
    Changed.notify_all();
  }
  // Waits while the pipeline is paused. False when it is stopping.
  bool PassGate() {
    std::unique_lock lk(Lock);
    Changed.wait(lk, [this] { return !FPaused || FStopping; });
    return !FStopping;
  }

private:
  template <class T>
  friend class TStageQueue;
  mutable std::mutex Lock;
  std::condition_variable Changed;
  bool FStopping = false;  // guarded by Lock
  bool FPaused = false;    // guarded by Lock
};

template <class T>
class TStageQueue {
public:
  TStageQueue(TPipelineControl& Control, std::size_t Capacity) : FControl(Control), FCapacity(Capacity) {}
  TStageQueue(const TStageQueue&) = delete;
  TStageQueue& operator=(const TStageQueue&) = delete;

  // Waits for room. False (Item dropped) when the pipeline is stopping.
  bool Push(T&& Item) {
    {
      std::unique_lock lk(FControl.Lock);
      FControl.Changed.wait(lk, [this] { return FItems.size() < FCapacity || FControl.FStopping; });
      if (FControl.FStopping) return false;
      FItems.push_back(std::move(Item));
    }
    FControl.Changed.notify_all();
    return true;
  }
  // Waits for an item. False when the pipeline is stopping.
  bool Pop(T& Item) {
    {
      std::unique_lock lk(FControl.Lock);
      FControl.Changed.wait(lk, [this] { return !FItems.empty() || FControl.FStopping; });
      if (FControl.FStopping) return false;
      Item = std::move(FItems.front());
      FItems.pop_front();
    }
    FControl.Changed.notify_all();
    return true;
  }

private:
  TPipelineControl& FControl;
  const std::size_t FCapacity;
  std::deque<T> FItems;  // guarded by FControl.Lock
};
