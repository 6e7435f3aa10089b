/*
 * Buffers pass through a queue of borrowed header pointers: Write adds them, and PlayNext or Reset
 * takes them out, marks them finished and calls the done callback. One mutex guards the state, but
 * the callback runs on a copy after the lock is released, so it may call straight back into the
 * device.
 */
#include "waveout/FakeWaveOut.h"

std::expected<void, QString> TFakeWaveOut::Open(const TWaveFormat& Format, TWaveDoneEvent OnDone) {
  std::lock_guard lk(FLock);
  FCalls.push_back("Open");
  // Recorded before the checks, so a refused Open also leaves its format and its log entry.
  FFormat = Format;
  if (!FRefusal.isEmpty()) return std::unexpected(FRefusal);
  if (FOpen) return std::unexpected(QStringLiteral("open already"));
  FOnDone = std::move(OnDone);
  FOpen = true;
  return {};
}

bool TFakeWaveOut::Prepare(TWaveHeader& Header) {
  Record("Prepare");
  return waveheader::Prepare(Header);
}

bool TFakeWaveOut::Unprepare(TWaveHeader& Header) {
  Record("Unprepare");
  return waveheader::Unprepare(Header);
}

bool TFakeWaveOut::Write(TWaveHeader& Header) {
  bool autoPlay = false;
  {
    std::lock_guard lk(FLock);
    FCalls.push_back("Write " + std::to_string(Header.BufferLength));
    // A closed device refuses before the header is touched; the attempt is logged either way.
    if (!FOpen || !waveheader::Queue(Header)) return false;
    FWritten.insert(FWritten.end(), Header.Data, Header.Data + Header.BufferLength);
    ++FWrites;
    // The pointer is kept, not the header, so the caller must keep the header alive until it is
    // finished.
    FQueue.push_back(&Header);
    autoPlay = FAutoPlay;
  }
  FChanged.notify_all();
  // Plays the oldest buffer, not necessarily this one, and must follow the unlock because PlayNext
  // takes FLock itself.
  if (autoPlay) PlayNext();
  return true;
}

void TFakeWaveOut::Reset() {
  std::deque<TWaveHeader*> queued;
  TWaveDoneEvent done;
  {
    std::lock_guard lk(FLock);
    FCalls.push_back("Reset");
    // Emptying the queue first means a buffer written from a callback lands in the new queue and
    // is not finished by this Reset.
    queued.swap(FQueue);
    done = FOnDone;
  }
  for (TWaveHeader* h : queued) {
    waveheader::Finish(*h);
    if (done) done(*h);
  }
  FChanged.notify_all();
}

bool TFakeWaveOut::Close() {
  std::lock_guard lk(FLock);
  FCalls.push_back("Close");
  // Fails while buffers are queued, so Reset or PlayAll has to come first.
  if (!FQueue.empty()) return false;
  FOpen = false;
  FOnDone = nullptr;
  return true;
}

TWaveHeader* TFakeWaveOut::TakeNext() {
  std::lock_guard lk(FLock);
  if (FQueue.empty()) return nullptr;
  TWaveHeader* h = FQueue.front();
  FQueue.pop_front();
  FCalls.push_back("Play");
  return h;
}

bool TFakeWaveOut::PlayNext() {
  TWaveDoneEvent done;
  TWaveHeader* h = TakeNext();
  if (!h) return false;
  {
    std::lock_guard lk(FLock);
    done = FOnDone;
  }
  waveheader::Finish(*h);
  if (done) done(*h);
  FChanged.notify_all();
  return true;
}

// Buffers queued by the callbacks along the way are played and counted too.
int TFakeWaveOut::PlayAll() {
  int n = 0;
  while (PlayNext()) ++n;
  return n;
}

void TFakeWaveOut::RefuseOpen(const QString& Reason) {
  std::lock_guard lk(FLock);
  FRefusal = Reason;
}

void TFakeWaveOut::SetAutoPlay(bool On) {
  {
    std::lock_guard lk(FLock);
    FAutoPlay = On;
  }
  if (On) PlayAll();
}

void TFakeWaveOut::Record(std::string Call) {
  std::lock_guard lk(FLock);
  FCalls.push_back(std::move(Call));
}

std::vector<std::string> TFakeWaveOut::Calls() const {
  std::lock_guard lk(FLock);
  return FCalls;
}

// "Write" counts "Write 512" as well, while "Write 5" does not, since a space must follow the
// given text.
int TFakeWaveOut::Count(const std::string& Call) const {
  std::lock_guard lk(FLock);
  int n = 0;
  for (const auto& c : FCalls)
    if (c == Call || c.rfind(Call + " ", 0) == 0) ++n;
  return n;
}

TWaveFormat TFakeWaveOut::Format() const {
  std::lock_guard lk(FLock);
  return FFormat;
}

bool TFakeWaveOut::IsOpen() const {
  std::lock_guard lk(FLock);
  return FOpen;
}

int TFakeWaveOut::Queued() const {
  std::lock_guard lk(FLock);
  return static_cast<int>(FQueue.size());
}

int TFakeWaveOut::Writes() const {
  std::lock_guard lk(FLock);
  return FWrites;
}

std::vector<std::uint8_t> TFakeWaveOut::Written() const {
  std::lock_guard lk(FLock);
  return FWritten;
}

// The queue, format and open state stay; WaitForWrites counts from zero again.
void TFakeWaveOut::ClearRecord() {
  std::lock_guard lk(FLock);
  FCalls.clear();
  FWritten.clear();
  FWrites = 0;
}

bool TFakeWaveOut::WaitForQueued(int N, std::chrono::milliseconds Limit) {
  std::unique_lock lk(FLock);
  return FChanged.wait_for(lk, Limit, [&] { return static_cast<int>(FQueue.size()) >= N; });
}

// Unlike the queue length, this count does not fall when a buffer is played, so it also suits
// AutoPlay.
bool TFakeWaveOut::WaitForWrites(int N, std::chrono::milliseconds Limit) {
  std::unique_lock lk(FLock);
  return FChanged.wait_for(lk, Limit, [&] { return FWrites >= N; });
}
