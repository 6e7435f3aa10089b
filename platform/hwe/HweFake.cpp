/*
 * Plays the part of a drive with state that tests set. A setup parked in a global is copied into
 * each new fake, and the setters change that copy under FFakeLock. ReadMedia, Poll and Burn copy
 * what they need under the lock and raise events after letting it go, so no event is raised with
 * FFakeLock held. A changed medium or device count raises nothing by itself; Poll picks it up.
 */
#include "hwe/HweFake.h"

#include <future>
#include <utility>

namespace {
std::mutex gSetupLock;
// Not used up by a construction: each later fake starts from the same setup until SetNextSetup
// replaces it.
THweFakeSetup gNextSetup;
}  // namespace

THweMedia THweFake::NoDisc() { return THweMedia{}; }

THweMedia THweFake::ClosedDisc(int Profile) {
  THweMedia m;
  m.Status = HWE_MEDIA_CLOSED;
  m.Profile = Profile;
  return m;
}

THweMedia THweFake::BlankDisc(int Profile, std::int64_t Sectors, std::vector<float> Factors) {
  THweMedia m;
  m.Status = HWE_MEDIA_BLANK;
  m.Profile = Profile;
  m.FreeSectors = Sectors;
  m.Speeds = hwe::SpeedsFromFactors(Factors);
  return m;
}

THweMedia THweFake::FullRewritable(int Profile, std::int64_t Sectors) {
  // Blanked before the write, so the whole disc is free for it.
  THweMedia m = BlankDisc(Profile, Sectors, {4, 2});
  m.Status = HWE_MEDIA_WRITABLE;
  return m;
}

std::vector<THweFakeStep> THweFake::GoodBurn() {
  std::vector<THweFakeStep> steps;
  // The first pair spells out its type because the bare braces after it take theirs from it.
  for (auto [event, value] : {std::pair<int, std::intptr_t>{HWE_EVENT_CACHING, 0},
                              {HWE_EVENT_WRITING, 0},
                              {HWE_EVENT_WRITING, 16384},
                              {HWE_EVENT_WRITING, 40000},
                              {HWE_EVENT_WRITING, 65535},
                              {HWE_EVENT_FINALIZING, 0},
                              {HWE_EVENT_COMPLETED, HWE_WRITE_SUCCESS}}) {
    THweFakeStep s;
    s.Event = event;
    s.Value = value;
    steps.push_back(s);
  }
  return steps;
}

void THweFake::SetNextSetup(const THweFakeSetup& Setup) {
  std::lock_guard l(gSetupLock);
  gNextSetup = Setup;
}

// The cast also gives null for a null handle or one of another backend.
THweFake* THweFake::Of(HWE_HANDLE Handle) { return dynamic_cast<THweFake*>(Handle); }

THweFake::THweFake() : FScript(GoodBurn()) {
  THweFakeSetup setup;
  {
    std::lock_guard l(gSetupLock);
    setup = gNextSetup;
  }
  FFakeWriters = setup.Writers;
  // Both counts start equal, so the first poll reports no change. With -1 and two writers both are
  // 2; an explicit 0 is kept as 0, even with writers listed.
  FDeviceCount = FReportedDeviceCount = setup.DeviceCount >= 0 ? setup.DeviceCount : static_cast<int>(setup.Writers.size());
  std::vector<THweWriter> writers;
  for (const THweFakeWriter& f : FFakeWriters) {
    THweWriter w;
    w.Name = f.Name;
    w.Letter = f.Letter;
    w.Address = std::string("fake:") + f.Letter;
    writers.push_back(w);
  }
  SetWriters(std::move(writers));
}

// Called here and not left to a base destructor, because by then this class's overrides and
// members, which the worker uses, would be gone.
THweFake::~THweFake() { Shutdown(); }

void THweFake::SetMedia(int Writer, const THweMedia& Media) {
  std::lock_guard l(FFakeLock);
  // An index outside the list is ignored.
  if (Writer >= 0 && Writer < static_cast<int>(FFakeWriters.size())) FFakeWriters[Writer].Media = Media;
}

void THweFake::SetBusy(int Writer, bool Busy) {
  std::lock_guard l(FFakeLock);
  if (Writer >= 0 && Writer < static_cast<int>(FFakeWriters.size())) FFakeWriters[Writer].Busy = Busy;
}

void THweFake::SetDeviceCount(int Count) {
  std::lock_guard l(FFakeLock);
  FDeviceCount = Count;
}

void THweFake::SetBurnScript(std::vector<THweFakeStep> Steps) {
  std::lock_guard l(FFakeLock);
  FScript = std::move(Steps);
}

void THweFake::Inject(int Event, std::intptr_t Value) {
  Queue([this, Event, Value] { Raise(Event, Value); });
}

void THweFake::InjectText(const std::string& Text) {
  Queue([this, Text] { RaiseMessage(Text); });
}

void THweFake::WaitIdle() {
  // Shared, so the promise outlives this call's stack frame while the worker may still be inside
  // set_value.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  Queue([done] { done->set_value(); });
  f.wait();
}

std::vector<std::string> THweFake::Calls() const {
  std::lock_guard l(FFakeLock);
  return FCalls;
}

void THweFake::ClearCalls() {
  std::lock_guard l(FFakeLock);
  FCalls.clear();
}

void THweFake::Note(const char* Call, const std::string& Args) {
  std::lock_guard l(FFakeLock);
  FCalls.push_back(std::string(Call) + "(" + Args + ")");
}

void THweFake::ReadMedia(int Index, const THweWriter&) {
  THweMedia m;
  {
    std::lock_guard l(FFakeLock);
    if (Index < 0 || Index >= static_cast<int>(FFakeWriters.size())) return;
    m = FFakeWriters[Index].Media;
  }
  ReportMedia(Index, m, true);
}

void THweFake::Poll() {
  int count, reported;
  THweMedia m;
  const int sel = Selected();
  bool haveSel = false;
  {
    std::lock_guard l(FFakeLock);
    count = FDeviceCount;
    reported = FReportedDeviceCount;
    // Stored under the same lock as the read, so one change is raised once: going from 1 to 2
    // raises 2 at this poll and nothing at the next. A count changed and set back between polls
    // goes unnoticed.
    FReportedDeviceCount = count;
    if (sel >= 0 && sel < static_cast<int>(FFakeWriters.size())) {
      m = FFakeWriters[sel].Media;
      haveSel = true;
    }
  }
  if (count != reported) Raise(HWE_EVENT_DEVICES_CHANGED, count);
  if (haveSel) ReportMedia(sel, m, false);
}

void THweFake::Burn(const THweWriter* Writer, const std::string&, const std::string&) {
  const int sel = Selected();
  THweFakeWriter w;
  std::vector<THweFakeStep> script;
  {
    // The burn works on copies, so a script, medium or busy flag set while it runs counts only for
    // the next burn.
    std::lock_guard l(FFakeLock);
    if (sel < 0 || sel >= static_cast<int>(FFakeWriters.size())) return;
    w = FFakeWriters[sel];
    script = FScript;
  }
  // Busy is tested before the media, so a busy writer without a disc fails as busy.
  if (w.Busy) return Fail(HWE_WRITE_DEVICE_BUSY, Writer->Name + " is in use by another program");
  if (w.Media.Status != HWE_MEDIA_BLANK && w.Media.Status != HWE_MEDIA_WRITABLE)
    return Fail(HWE_WRITE_MEDIA_NOT_READY, "the media in " + Writer->Name + " is not ready to be written");
  for (const THweFakeStep& s : script) {
    Service();
    // A held step leaves this loop only on an abort; the check below then fails the burn before
    // the step's own event is raised.
    while (s.Hold && !AbortRequested()) {
      Service();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (AbortRequested()) return Fail(HWE_WRITE_FAILED, "the burn was aborted");
    // A completed event ends the burn only with one of the two result values; with any other value
    // it is raised like a plain event and the script goes on.
    if (s.Event == HWE_EVENT_MESSAGE) RaiseMessage(s.Text);
    else if (s.Event == HWE_EVENT_COMPLETED && (s.Value == HWE_WRITE_FAILED || s.Value == HWE_WRITE_SUCCESS))
      return Complete(static_cast<int>(s.Value));
    else Raise(s.Event, s.Value);
  }
}

void THweFake::Eject(const THweWriter&) {
  const int sel = Selected();
  std::lock_guard l(FFakeLock);
  // Only the stored medium changes here; the empty drive is reported by the next poll or media
  // read.
  if (sel >= 0 && sel < static_cast<int>(FFakeWriters.size())) FFakeWriters[sel].Media = NoDisc();
}

THweHandle* NewFakeHandle() { return new THweFake; }
