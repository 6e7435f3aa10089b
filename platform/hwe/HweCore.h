#pragma once
// The part of a burning-library handle that every backend shares: the stored
// options, the writer list and the media as the worker last read them, the
// callback, and the one worker thread that runs every slow task and raises
// every event. A backend derives from it and does the drive work.
//
// Ownership: everything below FLock is guarded by it; the worker owns the
// drive. The lock is never held while calling back or while a drive is used.

#include "hwe/HweRules.h"
#include "hwe/quarn_hwe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct THweWriter {
  std::string Name;
  char Letter = 0;
  std::string Address;  // "/dev/srN", or the pseudo writer's target file
  bool Pseudo = false;
  hwe::TPseudoWriter Config;  // a pseudo writer's replacements
};

struct THweMedia {
  int Status = HWE_MEDIA_NONE;
  int Profile = 0;
  std::int64_t FreeSectors = 0;
  std::vector<hwe::TSpeed> Speeds;
  bool operator==(const THweMedia&) const = default;
};

struct THweHandle {
  THweHandle();
  virtual ~THweHandle();
  THweHandle(const THweHandle&) = delete;
  THweHandle& operator=(const THweHandle&) = delete;

  // Starts the worker; called once the backend is built.
  void StartWorker();
  // Cancels a burn, stops and joins the worker. No callback after it.
  void Shutdown();

  // Every Hwe_* call on the handle tells the backend its name and arguments first.
  virtual void Note(const char* Call, const std::string& Args) {}

  // The options and the selection, under the lock.
  struct TOptions {
    int Polling = 1;
    int SendWebStats = 0;
    int DontAutoEject = 0;
    int PreferDVDRSao = 0;
    int WriteSpeed = 0;
  };
  TOptions Options() const;
  void SetOption(int TOptions::*Field, int Value);
  std::vector<THweWriter> Writers() const;
  int Selected() const;
  THweMedia Media() const;
  bool Select(int Index);
  void SetCallback(HWE_CALLBACK Callback, void* UserData);

  // Queues a burn; false (with a message) while one is queued or runs.
  bool QueueBurn(const std::string& Folder, const std::string& Volume);
  bool Abort();
  void QueueEject();
  bool Burning() const { return FBurning.load(); }

protected:
  // Worker thread only.
  void Raise(int Event, std::intptr_t Value);
  void RaiseMessage(const std::string& Text);
  // "Error: " message, then the code and 16.
  void Fail(int Code, const std::string& Message);
  // The burn's last event: 16 or 17.
  void Complete(int Code);
  // Raises the messages other threads left (a refused second burn) once a
  // callback is there to take them.
  void Service();
  // Leaves a message for Service (any thread).
  void Post(std::string Text);
  void Queue(std::function<void()> Task);
  void SetWriters(std::vector<THweWriter> Writers);
  // Stores what the worker read for writer Index and reports 2 or 3 when
  // Always or when it changed. Ignored when the selection moved on.
  void ReportMedia(int Index, const THweMedia& Media, bool Always);
  bool AbortRequested() const { return FAbort.load(); }
  bool Stopping() const { return FStop.load(); }

  // What the backend does on the worker.
  virtual void ReadMedia(int Index, const THweWriter& Writer) = 0;
  virtual void Poll() {}
  virtual void Burn(const THweWriter* Writer, const std::string& Folder, const std::string& Volume) = 0;
  virtual void Eject(const THweWriter& Writer) {}
  // The GUI thread's part of an abort: cancel what blocks the worker. Must not
  // wait for the drive.
  virtual void CancelNow() {}
  virtual std::chrono::milliseconds PollInterval() const { return std::chrono::milliseconds(1500); }

  mutable std::mutex FLock;

private:
  void Run();

  std::condition_variable FWake;
  std::deque<std::function<void()>> FTasks;
  std::deque<std::string> FMessages;
  TOptions FOptions;
  std::vector<THweWriter> FWriters;
  int FSelected = -1;
  THweMedia FMedia;
  bool FMediaKnown = false;
  bool FWasPolling = true;
  HWE_CALLBACK FCallback = nullptr;
  void* FUserData = nullptr;
  std::atomic<bool> FBurning{false};
  std::atomic<bool> FAbort{false};
  std::atomic<bool> FStop{false};
  std::thread FWorker;
};

// Backends.
THweHandle* NewFakeHandle();
// Null with Error set when the library cannot start.
THweHandle* NewLibburnHandle(std::string& Error);
// A handle with no writers: what a failed start gives.
THweHandle* NewDeadHandle();
