#pragma once
// Stand-ins for what the conversion run reaches through its seams: title sets
// with set figures, a transcoder that walks a number of "packets" polling pause
// and abort, a menu encoder, a navigation writer, a scheduler that can refuse,
// and a GUI thread of its own for the dispatcher. Every hand-over between the
// test and the run goes through latches, never through sleeps.

#include "AvConverter.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

// A one-shot gate: Wait blocks until Open.
class TLatch {
public:
  // Notifies under the lock: a waiter may destroy the latch as soon as it wakes.
  void Open() {
    std::lock_guard lk(FLock);
    FOpen = true;
    FCond.notify_all();
  }
  void Wait() {
    std::unique_lock lk(FLock);
    FCond.wait(lk, [this] { return FOpen; });
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FOpen = false;
};

class TFakeVobus : public IVobuInfo {
public:
  void SetWide(bool W) override { IsWide = W; }
  bool Wide() const override { return IsWide; }
  void SetFrameRate(int R) override { Rate = R; }
  int FrameRate() const override { return Rate; }
  void SetPulldown(bool P) override { IsPulldown = P; }
  bool Pulldown() const override { return IsPulldown; }
  std::int64_t BytesWritten() const override { return Bytes; }
  std::int64_t GetSize() const override { return AudioBytes; }
  int OverflowCount() const override { return Overflows; }
  int OverflowPeak() const override { return OverflowMax; }
  int UnderflowCount() const override { return Underflows; }
  int UnderflowPeak() const override { return UnderflowMax; }

  bool IsWide = false, IsPulldown = false;
  int Rate = 25;
  std::int64_t Bytes = 0, AudioBytes = 0;
  int Overflows = 0, OverflowMax = 0, Underflows = 0, UnderflowMax = 0;
};

struct TFakeTitleSet : ITitleSet {
  // Its work is faked: it has no files of its own.
  TAv_input_file* AddFile(const TFileCluster&, TAv_input_file*, std::int64_t) override { return nullptr; }
  int StreamCount() const override { return 0; }
  TAV_Input_Stream* GetStream(int) override { return nullptr; }
  TAV_Input_Stream* GetAudioStream(const TAv_input_file*, int) override { return nullptr; }
  void SetOnLog(const TLogFmtEvent& L) override { HasLog = static_cast<bool>(L); }
  void SetThreadCount(int C) override { Threads = C; }
  std::int64_t GetDuration() const override { return Duration; }
  AVRational GetFrameRate() const override { return Rate; }
  double GetAspect() const override { return Aspect; }
  std::int64_t GetAudioBitrate() const override { return AudioBitrate; }
  std::int64_t GetAudioSize() const override { return AudioSize; }
  std::int64_t GetSourceSize() const override { return SourceSize; }
  std::int64_t GetReadPosition() const override { return ReadPosition; }
  QString FirstFileName() const override { return Name; }
  IVobuInfo& Vobus() override { return Vob; }
  bool FindVobSubStandard(bool& IsPal) override {
    if (VobSub == 0) return false;
    IsPal = VobSub > 0;
    return true;
  }
  std::vector<TExtSubtitleStats> ExternalSubtitleStats() const override { return Subtitles; }
  void CloseSubtitles() override { ++SubtitlesClosed; }

  QString Name;
  std::int64_t Duration = 60LL * 1000000;
  AVRational Rate{25, 1};
  double Aspect = 16.0 / 9;
  std::int64_t AudioBitrate = 192000, AudioSize = 0, SourceSize = 1000000, ReadPosition = 0;
  int VobSub = 0;  // 0 none, 1 PAL, -1 NTSC
  std::vector<TExtSubtitleStats> Subtitles;
  // What the transcode "writes" for this title set.
  int Packets = 4;
  std::int64_t BytesToWrite = 1000000;
  int Result = 0;
  bool OpenFails = false;

  TFakeVobus Vob;
  bool HasLog = false;
  int Threads = 0;
  int SubtitlesClosed = 0;
};

// What the engine's option set held when a title set's output was opened.
struct TOpenSnapshot {
  int Index;
  bool IsPal;
  bool Duplicating;
  TEncoderOptions Options;
  QString FirstPart;  // the output's first part file as laid out for the title set
  int Parts;
};

class TFakeTranscoder : public ITitleSetTranscoder {
public:
  bool OpenOutput(AvConverter& E, ITitleSet& T, int Index) override {
    auto& t = static_cast<TFakeTitleSet&>(T);
    const TFileCluster& c = E.OutputCluster;
    Opened.push_back({Index, E.IsPal(), E.FrameDuplication(), E.Options(),
                      c.Count() > 0 ? c.Items(0)->FileName() : QString(), c.Count()});
    if (OnOpen) OnOpen(Index);
    return !t.OpenFails;
  }
  int TranscodeTitleSet(AvConverter& E, ITitleSet& T, int Index) override {
    auto& t = static_cast<TFakeTitleSet&>(T);
    ++Transcoded;
    for (int p = 0; p < t.Packets; ++p) {
      if (E.PollAbortAndPause()) break;
      ++PacketsDone;
      if (Hook) Hook(Index, p);
      if (ThrowAt == p) throw std::runtime_error("muxer assertion");
      t.ReadPosition = t.SourceSize * (p + 1) / t.Packets;
      E.DoProgress();
      E.DoStatusText(QStringLiteral("frame %1").arg(p));
      TAvPicture pic;
      E.DoPreviewFrame(&pic);
    }
    t.Vob.Bytes = t.BytesToWrite;
    if (OnTitleDone) OnTitleDone(Index);
    return t.Result;
  }

  std::vector<TOpenSnapshot> Opened;
  int Transcoded = 0;
  int PacketsDone = 0;
  int ThrowAt = -1;
  std::function<void(int Index)> OnOpen;
  std::function<void(int Index, int Packet)> Hook;
  std::function<void(int Index)> OnTitleDone;
};

class TFakeMenu : public IMenuEncoder {
public:
  IVobuInfo* EncodeMenu(AvConverter&, const QStringList& Names, bool Pal, TIfoParametersContext&) override {
    ++Calls;
    TitleNames = Names;
    IsPal = Pal;
    return Fails ? nullptr : &Vob;
  }
  TFakeVobus Vob;
  int Calls = 0;
  QStringList TitleNames;
  bool IsPal = false;
  bool Fails = false;
};

class TFakeNavigation : public INavigationWriter {
public:
  bool WriteNavigationFiles(AvConverter&, std::span<IVobuInfo* const> Sets, IVobuInfo* Menu,
                            TIfoParametersContext&) override {
    ++Calls;
    TitleSets.assign(Sets.begin(), Sets.end());
    MenuVobus = Menu;
    return !Fails;
  }
  int Calls = 0;
  std::vector<IVobuInfo*> TitleSets;
  IVobuInfo* MenuVobus = nullptr;
  bool Fails = false;
};

// A scheduler over fake thread ids. Threads are told apart by std::thread id;
// with RefuseRaise it refuses what an unprivileged Linux thread is refused:
// any step up from the level a thread has.
class TFakeScheduler : public IThreadScheduler {
public:
  int CurrentThreadId() override {
    std::lock_guard lk(FLock);
    auto [it, added] = FIds.try_emplace(std::this_thread::get_id(), static_cast<int>(FIds.size()) + 100);
    return it->second;
  }
  bool Apply(int Tid, const TSchedLevel& L, QString& Reason) override {
    std::lock_guard lk(FLock);
    TSchedLevel& now = FLevels[Tid];
    Applied.push_back({Tid, L});
    const bool raise = (now.Idle && !L.Idle) || (!L.Idle && !now.Idle && L.Nice < now.Nice);
    if (RefuseRaise && raise) {
      Reason = QStringLiteral("Permission denied");
      return false;
    }
    now = L;
    return true;
  }
  TSchedLevel Read(int Tid) override {
    std::lock_guard lk(FLock);
    return FLevels[Tid];
  }
  int IdOf(std::thread::id Id) {
    std::lock_guard lk(FLock);
    return FIds.count(Id) ? FIds[Id] : -1;
  }

  bool RefuseRaise = false;
  std::vector<std::pair<int, TSchedLevel>> Applied;

private:
  std::mutex FLock;
  std::map<std::thread::id, int> FIds;
  std::map<int, TSchedLevel> FLevels;
};

// A GUI thread with a queue: Blocking runs the function there and waits.
class TGuiThread : public IGuiDispatcher {
public:
  TGuiThread() : FThread([this] { Loop(); }) {}
  ~TGuiThread() override {
    {
      std::lock_guard lk(FLock);
      FStop = true;
    }
    FCond.notify_all();
    FThread.join();
  }
  void Blocking(std::function<void()> Fn) override {
    if (IsGuiThread()) {
      Fn();
      return;
    }
    TLatch done;
    Queued([&] {
      Fn();
      done.Open();
    });
    done.Wait();
  }
  void Queued(std::function<void()> Fn) override {
    {
      std::lock_guard lk(FLock);
      FQueue.push_back(std::move(Fn));
    }
    FCond.notify_all();
  }
  bool IsGuiThread() const override { return std::this_thread::get_id() == FThread.get_id(); }
  std::thread::id Id() const { return FThread.get_id(); }

private:
  void Loop() {
    std::unique_lock lk(FLock);
    for (;;) {
      FCond.wait(lk, [this] { return FStop || !FQueue.empty(); });
      if (FQueue.empty()) return;
      auto fn = std::move(FQueue.front());
      FQueue.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  }
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<std::function<void()>> FQueue;
  bool FStop = false;
  std::thread FThread;
};

// Records every event as a line with the thread it came on.
class TEventLog {
public:
  struct Entry {
    std::string Text;
    std::thread::id Thread;
  };
  void Add(std::string Text) {
    std::lock_guard lk(FLock);
    FEntries.push_back({std::move(Text), std::this_thread::get_id()});
  }
  std::vector<Entry> Entries() {
    std::lock_guard lk(FLock);
    return FEntries;
  }
  // The lines without their threads, optionally only those starting with Prefix.
  std::vector<std::string> Lines(const std::string& Prefix = {}) {
    std::vector<std::string> out;
    for (const auto& e : Entries())
      if (e.Text.rfind(Prefix, 0) == 0) out.push_back(e.Text);
    return out;
  }

private:
  std::mutex FLock;
  std::vector<Entry> FEntries;
};

}  // namespace fakes
