#pragma once
// A wave device for tests. It records the format and every call, keeps a copy
// of every queued buffer's bytes, and plays a buffer only when told to
// (PlayNext, PlayAll), firing the done callback on the caller's thread. With
// AutoPlay each buffer is played as soon as it is queued. It can be told to
// refuse Open. Every member may be used from any thread.

#include "waveout/WaveOut.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class TFakeWaveOut : public IWaveOutDevice {
public:
  std::expected<void, QString> Open(const TWaveFormat& Format, TWaveDoneEvent OnDone) override;
  bool Prepare(TWaveHeader& Header) override;
  bool Unprepare(TWaveHeader& Header) override;
  bool Write(TWaveHeader& Header) override;
  void Reset() override;
  bool Close() override;

  // Plays the oldest queued buffer; false when none is queued.
  bool PlayNext();
  // Plays every queued buffer; how many.
  int PlayAll();

  // An empty text lets Open succeed again.
  void RefuseOpen(const QString& Reason);
  void SetAutoPlay(bool On);

  // "Open", "Prepare", "Write <length>", "Unprepare", "Reset", "Play", "Close".
  std::vector<std::string> Calls() const;
  int Count(const std::string& Call) const;
  TWaveFormat Format() const;
  bool IsOpen() const;
  int Queued() const;
  int Writes() const;
  // Bytes of every buffer queued, in order.
  std::vector<std::uint8_t> Written() const;
  void ClearRecord();

  // Waits until at least N buffers are queued (or have been written); false
  // after Limit, so a test that goes wrong fails instead of hanging.
  bool WaitForQueued(int N, std::chrono::milliseconds Limit = std::chrono::seconds(20));
  bool WaitForWrites(int N, std::chrono::milliseconds Limit = std::chrono::seconds(20));

private:
  TWaveHeader* TakeNext();
  void Record(std::string Call);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  TWaveDoneEvent FOnDone;
  TWaveFormat FFormat;
  bool FOpen = false;
  bool FAutoPlay = false;
  QString FRefusal;
  std::deque<TWaveHeader*> FQueue;
  std::vector<std::string> FCalls;
  std::vector<std::uint8_t> FWritten;
  int FWrites = 0;
};
