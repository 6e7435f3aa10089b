#include "AvConverter.h"

#include "codec/CodecLibraryVersions.h"
#include "TextStorage.h"
#include "codec/U_AvUtils_50.h"
#include "menu/DVD_Menu_collection.h"

#include <algorithm>
#include <exception>
#include <string>

AvConverter::AvConverter() : FMenuCollection(std::make_unique<TDVD_Menu_collection>(true)) {
  // The engine is what brings the codec libraries into the program.
  RegisterCodecLibraryVersions();
  FScheduler = &TLinuxThreadScheduler::Instance();
  SetDefaults();
  Capacity = kDefaultCapacity;
}

AvConverter::~AvConverter() {
  FDestroying = true;
  Abort();
  // Destroyed on the GUI thread while a run still goes: the run may be waiting
  // for the GUI thread to take its start or finish event, which it cannot do
  // while it waits here. Those events are given up, so the run can end.
  if (FRunning && FThread.get_id() != std::this_thread::get_id() && FDispatcher->IsGuiThread()) {
    {
      std::lock_guard lk(FHandOver->Lock);
      FHandOver->EngineAlive = false;
    }
    FHandOver->Changed.notify_all();
  }
  WaitFor();
  SetEngineLog(false);
}

void AvConverter::SetEngineLog(bool Value) {
  FEngineLog = Value;
  if (Value && !FEngineLogHooked) {
    SetAvLogSink([this](int, const QString& Line) { HandleEngineLogLine(Line); });
    FEngineLogHooked = true;
  } else if (!Value && FEngineLogHooked) {
    SetAvLogSink({});
    FEngineLogHooked = false;
  }
}

void AvConverter::SetDispatcher(IGuiDispatcher* Dispatcher) { FDispatcher = Dispatcher ? Dispatcher : &FDirect; }

void AvConverter::SetScheduler(IThreadScheduler* Scheduler) {
  std::lock_guard lk(FPriorityLock);
  FScheduler = Scheduler ? Scheduler : &TLinuxThreadScheduler::Instance();
}

void AvConverter::SetDefaults() {
  const int threads = FOptions.ThreadCount;
  FOptions = TEncoderOptions{};
  FOptions.ThreadCount = threads;
}

void AvConverter::Reset() {
  if (FInFinish) {
    FCallsAfterFinish.push_back(TCallAfterFinish::Reset);
    return;
  }
  if (FBusy || FRunning) return;
  ResetNow();
}

void AvConverter::ResetNow() {
  SetDefaults();
  FTitleSets.clear();
  FTitleNames.clear();
  FCurrentTitleSet = nullptr;
  FFinished.clear();
  FMenuCollection->ClearPages();
}

ITitleSet* AvConverter::AddTitleSet(const QString& Name) {
  if (FSeams.TitleSets == nullptr) {
    DoLog(EVT_ERROR, QStringLiteral("No title set can be made: the engine has no source reader"));
    return nullptr;
  }
  return AddTitleSet(Name, FSeams.TitleSets->CreateTitleSet());
}

ITitleSet* AvConverter::AddTitleSet(const QString& Name, std::unique_ptr<ITitleSet> TitleSet) {
  if (!TitleSet || FBusy || FRunning) return nullptr;
  TitleSet->SetOnLog(OnLog);
  TitleSet->SetThreadCount(FOptions.ThreadCount);
  FCurrentTitleSet = TitleSet.get();
  FTitleSets.push_back(std::move(TitleSet));
  FTitleNames.append(Name);
  return FCurrentTitleSet;
}

ITitleSet* AvConverter::TitleSet(int Index) const {
  if (Index < 0 || Index >= TitleSetCount()) return nullptr;
  return FTitleSets[static_cast<std::size_t>(Index)].get();
}

void AvConverter::SetVideoQMin(int Q) { ::SetVideoQMin(FOptions, Q); }

void AvConverter::SetVideoBitrate(std::int64_t Rate) {
  if (Rate <= 0) return;
  const ITitleSet* current = FCurrentTitleSet;
  const std::int64_t audio = current ? current->GetAudioBitrate() : 0;
  bool floored = false;
  const std::int64_t peak = VideoPeakRate(audio, &floored);
  if (floored)
    DoLogFmt(EVT_ERROR,
             QStringLiteral("The audio streams need %d kbit/s, which leaves the video no room; its peak rate is held "
                            "at %d kbit/s and the title may not play on every player"),
             {audio / 1000, peak / 1000});
  SetMaxRate(peak);
  SetMinRate(0);
  FOptions.VideoBitRate = std::min(FOptions.MaxRate, Rate);
  FOptions.BitRateTolerance = FOptions.MaxRate;
}

std::int64_t AvConverter::GetAudioSize() const {
  std::int64_t s = 0;
  for (const auto& t : FTitleSets) s += t->GetAudioSize();
  return s;
}

std::int64_t AvConverter::GetVideoSize() const {
  return VideoBudget(Capacity, GetAudioSize(), GetSourceSize(), IncludeOriginals);
}

std::int64_t AvConverter::GetSourceSize() const {
  std::int64_t s = 0;
  for (const auto& t : FTitleSets) s += t->GetSourceSize();
  return s;
}

std::int64_t AvConverter::GetTotalDuration() const {
  std::int64_t s = 0;
  for (const auto& t : FTitleSets) s += t->GetDuration();
  return s;
}

// ---------------------------------------------------------------- running

void AvConverter::Start() {
  if (FInFinish) {
    FCallsAfterFinish.push_back(TCallAfterFinish::Start);
    return;
  }
  if (FBusy || FRunning) return;
  if (FThread.joinable()) FThread.join();  // the last run's thread, already past its end
  // Cleared here, before the thread exists, so an Abort right after Start counts.
  FAbort = 0;
  FSucceeded = false;
  FRunning = true;
  try {
    FThread = std::thread([this] { ThreadBody(); });
  } catch (const std::exception& e) {
    FRunning = false;
    DoLogFmt(EVT_ERROR, QStringLiteral("The conversion thread cannot be started (%s)"), {e.what()});
  }
}

void AvConverter::Abort() {
  {
    std::lock_guard lk(FPauseLock);
    FAbort = 1;
    FPaused = false;
  }
  FPauseChanged.notify_all();
}

void AvConverter::SetPaused(bool Value) {
  {
    std::lock_guard lk(FPauseLock);
    FPaused = Value;
  }
  FPauseChanged.notify_all();
}

bool AvConverter::PollAbortAndPause() {
  if (FAbort) return true;
  if (!FPaused) return false;
  std::unique_lock lk(FPauseLock);
  FWaitingInPause = true;
  FPauseChanged.wait(lk, [this] { return !FPaused || FAbort; });
  FWaitingInPause = false;
  return FAbort != 0;
}

void AvConverter::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void AvConverter::SetPriority(int Index) {
  Index = std::clamp(Index, 0, kPriorityLevels - 1);
  // The thread that sets the priority is raised with it for the top levels, and
  // brought back to normal below them; a refusal changes nothing that matters.
  {
    IThreadScheduler* s;
    {
      std::lock_guard lk(FPriorityLock);
      s = FScheduler;
    }
    const int tid = s->CurrentThreadId();
    const TSchedLevel want{false, CallingThreadNice(Index)};
    const TSchedLevel now = s->Read(tid);
    QString ignored;
    if (!now.Idle && now.Nice != want.Nice) s->Apply(tid, want, ignored);
  }
  {
    std::lock_guard lk(FPriorityLock);
    FRequestedPriority = Index;
    if (FThreadId == 0) {
      FPriority = Index;  // applied when the thread starts
      return;
    }
  }
  ApplyThreadPriority();
}

void AvConverter::ApplyThreadPriority() {
  QString reason;
  int requested, inForce;
  bool refused;
  {
    std::lock_guard lk(FPriorityLock);
    requested = FRequestedPriority;
    if (FThreadId == 0) {  // the thread ended meanwhile; the next run applies it
      FPriority = requested;
      return;
    }
    refused = !FScheduler->Apply(FThreadId, PriorityLevel(requested), reason);
    inForce = refused ? PriorityIndexOf(FScheduler->Read(FThreadId)) : requested;
    FPriority = inForce;
    // The decoder and encoder threads of the title set being converted work
    // for the run: they take the level the run's thread now has.
    const TSchedLevel level = FScheduler->Read(FThreadId);
    for (const int worker : FScheduler->WorkerThreads(FThreadId)) {
      QString ignored;
      FScheduler->Apply(worker, level, ignored);
    }
  }
  if (refused)
    DoLogFmt(EVT_WARNING,
             QStringLiteral("The conversion priority \"%s\" was refused (%s); the conversion goes on at \"%s\""),
             {PriorityName(requested), reason, PriorityName(inForce)});
}

void AvConverter::ThreadBody() {
  // A name no other thread has (two engines may run at once), which the codec
  // library's threads it starts inherit: a priority change reaches them by it.
  TLinuxThreadScheduler::NameThread(
      ("vconv-" + std::to_string(TLinuxThreadScheduler::Instance().CurrentThreadId())).c_str());
  {
    std::lock_guard lk(FPriorityLock);
    FThreadId = FScheduler->CurrentThreadId();
  }
  ApplyThreadPriority();
  do {
    try {
      Convert();
    } catch (const std::exception& e) {
      DoLogFmt(EVT_ERROR, QStringLiteral("Exception raised in conversion Thread with message \"%s\""), {e.what()});
    } catch (...) {
      DoLogFmt(EVT_ERROR, QStringLiteral("Exception raised in conversion Thread with message \"%s\""),
               {"unknown exception"});
    }
    if (FBusy) {
      FSucceeded = false;
      try {
        DoFinish();
      } catch (...) {
        // A finish handler that throws must not end the program.
      }
    }
    // A Start from the finish handler: the next run goes on this thread.
  } while (FRestart.exchange(false) && !FDestroying);
  {
    std::lock_guard lk(FPriorityLock);
    FThreadId = 0;
  }
  FRunning = false;
}

void AvConverter::RunOnGuiThread(std::function<void()> Fn) {
  if (FDispatcher->IsGuiThread()) {
    Fn();
    return;
  }
  struct TCall {
    bool Done = false;
    std::exception_ptr Failure;
  };
  const std::shared_ptr<TGuiHandOver> handOver = FHandOver;
  const auto call = std::make_shared<TCall>();
  FDispatcher->Queued([handOver, call, Fn = std::move(Fn)] {
    {
      // The destructor clears the flag on this same thread, so once it is seen
      // set here the engine lives until Fn has returned.
      std::lock_guard lk(handOver->Lock);
      if (!handOver->EngineAlive) return;
    }
    std::exception_ptr failure;
    try {
      Fn();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lk(handOver->Lock);
      call->Failure = failure;
      call->Done = true;
    }
    handOver->Changed.notify_all();
  });
  std::exception_ptr failure;
  {
    std::unique_lock lk(handOver->Lock);
    handOver->Changed.wait(lk, [&] { return call->Done || !handOver->EngineAlive; });
    failure = call->Failure;
  }
  if (failure) std::rethrow_exception(failure);
}

void AvConverter::DoStart() {
  RunOnGuiThread([this] {
    FBusy = true;
    if (OnStart) OnStart(this);
  });
}

void AvConverter::DoFinish() {
  RunOnGuiThread([this] {
    FBusy = false;
    FCallsAfterFinish.clear();
    FInFinish = true;
    try {
      if (OnFinish) OnFinish(this);
    } catch (...) {
      FInFinish = false;
      RunCallsAfterFinish();
      throw;
    }
    FInFinish = false;
    RunCallsAfterFinish();
  });
}

void AvConverter::RunCallsAfterFinish() {
  const std::vector<TCallAfterFinish> calls = std::move(FCallsAfterFinish);
  FCallsAfterFinish.clear();
  for (const TCallAfterFinish c : calls) {
    if (FRestart) break;  // the next run is going: a later Reset does nothing, as while busy
    if (c == TCallAfterFinish::Reset) {
      ResetNow();
    } else {
      // As Start does before it makes a thread: an Abort right after counts.
      FAbort = 0;
      FSucceeded = false;
      FRestart = true;
    }
  }
}

void AvConverter::Convert() {
  if (FBusy) return;
  DoStart();
  FSucceeded = false;
  FTotalSourceSize = GetSourceSize();
  FDonePosition = 0;
  FFinished.clear();
  FFirstStandardTitle = 0;
  std::int64_t timeLeft = GetTotalDuration();
  std::int64_t bytesLeft = GetVideoSize();
  if (bytesLeft <= 0 && !FTitleSets.empty())
    DoLog(EVT_WARNING, QStringLiteral("The target disc has no room left for video; the titles will not fit"));

  bool failed = false;
  const int n = TitleSetCount();
  for (int i = 0; i < n; ++i) {
    if (!ConvertTitleSet(i, bytesLeft, timeLeft)) {
      failed = true;
      break;
    }
    if (bytesLeft < 0) {
      if (i + 1 < n) {
        QStringList left;
        for (int j = i + 1; j < n; ++j)
          left.append(Fmt(QStringLiteral("#%d \"%s\""), j + 1, j < FTitleNames.size() ? FTitleNames[j] : QString()));
        DoLogFmt(EVT_WARNING,
                 QStringLiteral("The disc is full after title #%d; these titles are left out: %s"),
                 {i + 1, left.join(QStringLiteral(", "))});
      }
      break;
    }
    if (timeLeft < 0) timeLeft = 0;
  }
  // An abort that came after the last title set still counts: only once the
  // menu or the navigation files have begun is the run carried to its end.
  if (failed || FAbort) FFinished.clear();

  bool written = false;
  if (!FFinished.empty()) {
    std::vector<IVobuInfo*> collections;
    QStringList names;
    for (int i : FFinished) {
      collections.push_back(&FTitleSets[static_cast<std::size_t>(i)]->Vobus());
      names.append(i < FTitleNames.size() ? FTitleNames[i] : QString());
    }
    IVobuInfo* menu = nullptr;
    bool menuFailed = false;
    if (IfoParameters.MenuPresent) {
      if (FSeams.Menu == nullptr) {
        DoLog(EVT_WARNING, QStringLiteral("No menu encoder is available; the disc is written without a menu"));
      } else {
        DoTitleStart(0);
        // The menu holds only the titles that reached the disc, so that no
        // button leads to a title set that is not there.
        menu = FSeams.Menu->EncodeMenu(*this, names, FIsPal, IfoParameters);
        if (menu == nullptr) {
          DoLog(EVT_ERROR, QStringLiteral("The menu could not be encoded"));
          menuFailed = true;
        }
      }
    }
    if (!menuFailed) {
      if (FSeams.Navigation == nullptr) {
        DoLog(EVT_ERROR, QStringLiteral("The navigation files cannot be written: no writer is available"));
      } else {
        written = FSeams.Navigation->WriteNavigationFiles(*this, collections, menu, IfoParameters);
        if (!written) DoLog(EVT_ERROR, QStringLiteral("The navigation files could not be written"));
      }
    }
  }
  FSucceeded = written;
  DoFinish();
}

bool AvConverter::ConvertTitleSet(int i, std::int64_t& bytesLeft, std::int64_t& timeLeft) {
  if (FAbort) return false;
  ITitleSet& ts = *FTitleSets[static_cast<std::size_t>(i)];
  FCurrentTitleSet = &ts;
  FStats = TRunStatistics{};
  FStats.StartTime = std::chrono::steady_clock::now();

  // 1. Bit rate from what is left of the disc and of the playing time.
  if (timeLeft == 0) timeLeft = ts.GetDuration();
  SetVideoBitrate(TitleBitrate(bytesLeft, timeLeft));

  // 2. Title start.
  DoTitleStart(i + 1);
  FCurrentReadPosition = 0;
  FCurrentTitleSize = ts.GetSourceSize();

  // 3. No pads or crop until the transcode computes them.
  FOptions.PadTop = FOptions.PadBottom = FOptions.PadLeft = FOptions.PadRight = 0;
  FOptions.CropTop = FOptions.CropBottom = FOptions.CropLeft = FOptions.CropRight = 0;

  // 4. Aspect.
  const TAspectChoice aspect = ChooseAspect(FTvScreen, ts.GetAspect());
  FOptions.FrameAspect = aspect.Wide ? 16.0f / 9.0f : 4.0f / 3.0f;
  ts.Vobus().SetWide(aspect.Wide);
  DoLog(EVT_INFO, AspectMessage(aspect));

  // 5. A VobSub subtitle decides the standard, for this and the later title sets.
  bool subPal = false;
  if (ts.FindVobSubStandard(subPal)) {
    DoLog(EVT_INFO, subPal ? QStringLiteral("The Subtitles included in this movie force the video standard to PAL")
                           : QStringLiteral("The Subtitles included in this movie force the video standard to NTSC"));
    SetVideoStandard(subPal ? vs_forcepal : vs_forcentsc);
  }

  // 6. Standard.
  const AVRational source = ts.GetFrameRate();
  const double fps = source.den > 0 ? static_cast<double>(source.num) / source.den : 0.0;
  const TStandardChoice standard = ChooseStandard(FVideoStandard, fps);
  FIsPal = standard.IsPal;
  DoLog(EVT_INFO, StandardMessage(standard));
  // Each title set takes the standard of its source, yet a disc is meant to hold
  // one standard, and many players refuse the titles of the other.
  if (FFirstStandardTitle == 0) {
    FFirstStandardTitle = i + 1;
    FFirstIsPal = standard.IsPal;
  } else if (standard.IsPal != FFirstIsPal) {
    DoLogFmt(EVT_WARNING,
             QStringLiteral("Title #%d is made as %s, title #%d as %s: a disc that mixes PAL and NTSC titles does "
                            "not play on every player"),
             {i + 1, standard.IsPal ? "PAL" : "NTSC", FFirstStandardTitle, FFirstIsPal ? "PAL" : "NTSC"});
  }

  // 7. DVD target and the source's own rate.
  SetDvdTarget();
  FOptions.FrameRate = source.num;
  FOptions.FrameRateBase = source.den;
  DoLogFmt(EVT_INFO, QStringLiteral("Video source original frame rate: %.2f"), {fps});

  // 8. Frame duplication below the pulldown range.
  FFrameDuplication = NeedsFrameDuplication(FIsPal, fps);
  FOptions.StandardName = FIsPal ? QStringLiteral("pal") : QStringLiteral("ntsc");
  ts.Vobus().SetFrameRate(FIsPal ? 25 : 30);
  if (FFrameDuplication) {
    const AVRational r = DuplicationRate(FIsPal);
    FOptions.FrameRate = r.num;
    FOptions.FrameRateBase = r.den;
    DoLog(EVT_WARNING,
          QStringLiteral("Source frame rate is too low to allow pulldown conversion.Frame duplication will be used."));
  }

  // 9. The output laid out as this title set's VOB set, old parts deleted.
  if (OutputCluster.Path().isEmpty()) {
    DoLog(EVT_ERROR, QStringLiteral("No output folder is set"));
    return false;
  }
  if (!OutputCluster.SetupVobOutput(i + 1)) {
    DoLogFmt(EVT_ERROR, QStringLiteral("Title set %d cannot be written: a DVD holds at most 99 title sets"), {i + 1});
    return false;
  }
  // Most parts do not exist yet, so a false result says nothing; a stale part
  // that could not be removed is never referred to by the navigation files.
  OutputCluster.DeleteFiles();

  // 10. The output opened.
  if (FSeams.Transcoder == nullptr) {
    DoLog(EVT_ERROR, QStringLiteral("Output format unknown"));
    return false;
  }
  if (!FSeams.Transcoder->OpenOutput(*this, ts, i)) return false;

  // 11.
  DoVideoFormat(720, FIsPal ? 576 : 480, aspect.Wide ? 16 : 4, aspect.Wide ? 9 : 3, FIsPal ? 25 : 30);

  // 12. The transcode polls the abort flag itself; it closes the output in any case.
  const int result = FSeams.Transcoder->TranscodeTitleSet(*this, ts, i);
  if (result != 0 || FAbort) return false;

  // 13. Statistics.
  if (FStats.DuplicatedFrames) DoLogFmt(EVT_WARNING, QStringLiteral("%d frames duplicated"), {FStats.DuplicatedFrames});
  if (FStats.DroppedFrames) DoLogFmt(EVT_WARNING, QStringLiteral("%d frames dropped"), {FStats.DroppedFrames});
  const IVobuInfo& v = ts.Vobus();
  if (v.OverflowCount())
    DoLogFmt(EVT_WARNING, QStringLiteral("P-SDT buffer overflow %d times, %d bytes peak"),
             {v.OverflowCount(), v.OverflowPeak()});
  if (v.UnderflowCount())
    DoLogFmt(EVT_WARNING, QStringLiteral("P-SDT buffer Underflow %d times, %d bytes peak"),
             {v.UnderflowCount(), v.UnderflowPeak()});
  FFinished.push_back(i);
  for (const TExtSubtitleStats& s : ts.ExternalSubtitleStats())
    DoLogFmt(EVT_INFO, QStringLiteral("Ext. Subtitle file %s has provided %d / %d entries"),
             {s.FileName, s.EntriesProvided, s.EntriesLoaded});
  ts.CloseSubtitles();

  // 14. What this title set used of the disc and of the time.
  FDonePosition += FCurrentTitleSize;
  bytesLeft -= v.BytesWritten() - v.GetSize();
  timeLeft -= ts.GetDuration();
  return true;
}

// ---------------------------------------------------------------- reports

void AvConverter::DoTitleStart(int Index) {
  if (OnTitleStart) OnTitleStart(this, Index);
}

void AvConverter::DoVideoFormat(int Width, int Height, int AspectX, int AspectY, int FrameRate) {
  if (OnVideoFormat) OnVideoFormat(this, Width, Height, AspectX, AspectY, FrameRate);
}

void AvConverter::DoProgress() {
  if (const ITitleSet* current = FCurrentTitleSet) FCurrentReadPosition = current->GetReadPosition();
  if (OnProgress) OnProgress(this, FDonePosition + FCurrentReadPosition, FCurrentTitleSize, FTotalSourceSize);
}

void AvConverter::DoStatusText(const QString& Text) {
  if (OnStatusText) OnStatusText(this, Text);
}

void AvConverter::DoPreviewFrame(const TAvPicture* Picture) {
  if (FPreviewEnabled && OnPreviewFrame) OnPreviewFrame(this, Picture, 0);
}

QString AvConverter::Translate(const QString& Fmt) const {
  QString text = Fmt;
  if (OnTranslate) OnTranslate(this, text);
  return text;
}

QString AvConverter::TranslateFmt(const QString& Fmt, const TFmtArgs& Args) const {
  return FillTranslatedFormat(Fmt, Translate(Fmt), Args);
}

void AvConverter::DoLog(TSeverity Severity, const QString& Text) const {
  if (OnLog) OnLog(this, Severity, Text, TFmtArgs{});
}

void AvConverter::DoLogFmt(TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) const {
  if (OnLog) OnLog(this, Severity, Fmt, Args);
}

void AvConverter::HandleEngineLogLine(const QString& Line) {
  // Messages outside a run have no one to read them.
  if (!FEngineLog || !FRunning) return;
  QString text = Line;
  text.remove(QLatin1Char('\n'));
  DoLogFmt(EVT_INFO, QStringLiteral("ENGINE: %s"), {text});
}
