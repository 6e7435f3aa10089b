#pragma once
// The conversion engine: one object, created once by the main window, that holds
// the settings of a Build, its title sets, the encoder option set and the
// disc's playback options, and runs a whole conversion on its own thread. For
// every title set in turn the run chooses standard, aspect and bit rate, opens
// the output and transcodes the title set; after the last it encodes the menu
// and writes the navigation files. The work of each step lies behind the seams
// of IConversionSeams.h.
//
// Threads: the GUI thread calls every operation. The conversion thread runs the
// whole conversion; OnStart and OnFinish reach the GUI thread through the
// dispatcher's blocking call, every other event is raised on the conversion
// thread and its handler must be safe there. Pause, abort and priority are
// requests the conversion thread honours between packets.
//
// The finish event: the run counts as ended for the application (Busy is
// false) while OnFinish runs, but its thread is still inside the event. Reset
// and Start called from the handler are therefore carried out right after the
// handler returns, in the order they were called, on the handler's thread: a
// Reset empties the engine then, and a Start makes the same thread begin the
// next run (a Reset after a Start finds that run going and does nothing).

#include "ConversionDecisions.h"
#include "IConversionSeams.h"
#include "IfoParametersContext.h"
#include "ThreadPriority.h"
#include "U_dvd_auth_enum.h"

#include "GuiDispatcher.h"
#include "U_FileCluster.h"
#include "U_LogConsts.h"

#include "AvPicture.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TDVD_Menu_collection;

// Every event passes its sender first. The video-format and preview events are
// shared with the menu, which raises them as their sender.
using TAvNotifyEvent = std::function<void(const void* Sender)>;
using TAvTitleEvent = std::function<void(const void* Sender, int Index)>;
using TAvVideoFormatEvent =
    std::function<void(const void* Sender, int Width, int Height, int AspectX, int AspectY, int FrameRate)>;
using TAvPreviewFrameEvent =
    std::function<void(const void* Sender, const TAvPicture* Picture, std::int64_t FrameNumber)>;
using TAvProgressEvent =
    std::function<void(const void* Sender, std::int64_t Position, std::int64_t TitleSize, std::int64_t Total)>;
using TAvTranslateEvent = std::function<void(const void* Sender, QString& Text)>;
using TAvTextEvent = std::function<void(const void* Sender, const QString& Text)>;

// Figures of the title set being transcoded; kept by the transcode, read by the
// run for its log and by the status text. Conversion thread only.
struct TRunStatistics {
  int DuplicatedFrames = 0;
  int DroppedFrames = 0;
  std::int64_t VideoBytes = 0;
  std::int64_t VideoDuration = 0;  // 90 kHz ticks
  std::int64_t PeakVideoBitrate = 0;
  std::int64_t AudioBytes = 0;
  std::int64_t ExtraData = 0;
  int Discontinuities = 0;
  std::int64_t FirstGap = 0;  // microseconds
  // When the title set's transcode started; for the frames-per-second figure.
  std::chrono::steady_clock::time_point StartTime{};
};

class AvConverter {
public:
  AvConverter();
  // Aborts a run that still goes and waits for its thread. On the GUI thread
  // the run's start and finish events are then given up rather than waited for.
  ~AvConverter();
  AvConverter(const AvConverter&) = delete;
  AvConverter& operator=(const AvConverter&) = delete;

  // ---- Events (assigned once, before the first run) ----
  TLogFmtEvent OnLog;
  TAvNotifyEvent OnStart;
  TAvTitleEvent OnTitleStart;
  TAvVideoFormatEvent OnVideoFormat;
  TAvPreviewFrameEvent OnPreviewFrame;
  TAvProgressEvent OnProgress;
  TAvTranslateEvent OnTranslate;
  TAvTextEvent OnStatusText;
  TAvNotifyEvent OnFinish;

  // ---- Wiring (before the first run; none is owned) ----
  // Where OnStart and OnFinish run; a direct dispatcher when none is set.
  void SetDispatcher(IGuiDispatcher* Dispatcher);
  void SetSeams(const TConversionSeams& Seams) { FSeams = Seams; }
  // Where priorities are applied; the system's scheduler when none is set.
  void SetScheduler(IThreadScheduler* Scheduler);

  // ---- Settings, filled by the application while idle ----
  std::int64_t Capacity = kDefaultCapacity;
  bool IncludeOriginals = false;
  TIfoParametersContext IfoParameters;
  // The output VOB set. The application sets its path to the VIDEO_TS folder;
  // the run lays it out anew as VTS_nn_1..9.VOB for each title set.
  TFileCluster OutputCluster;
  // The VIDEO_TS folder (with its trailing "/"): the menu and the navigation
  // files go there too.
  QString OutputFolder() const { return OutputCluster.Path(); }

  // The disc's menu (created for PAL). The application sets its title,
  // background, buttons per page and fonts while idle; the menu step of a run
  // builds its pages from the titles that reached the disc.
  TDVD_Menu_collection& MenuCollection() { return *FMenuCollection; }
  const TDVD_Menu_collection& MenuCollection() const { return *FMenuCollection; }

  void SetPreviewEnabled(bool Value) { FPreviewEnabled = Value; }
  bool PreviewEnabled() const { return FPreviewEnabled; }

  // Defaults again; title sets, names and the menu's pages emptied. Only while idle, or from
  // the OnFinish handler (then once the handler has returned).
  void Reset();
  // A new title set from the title-set factory, with the engine's log and thread
  // count; Name becomes its menu caption. Null (logged) without a factory.
  ITitleSet* AddTitleSet(const QString& Name);
  // The same with a title set made elsewhere.
  ITitleSet* AddTitleSet(const QString& Name, std::unique_ptr<ITitleSet> TitleSet);
  int TitleSetCount() const { return static_cast<int>(FTitleSets.size()); }
  ITitleSet* TitleSet(int Index) const;
  const QStringList& TitleNames() const { return FTitleNames; }
  // The title set last added, and during a run the one being converted.
  ITitleSet* CurrentTitleSet() const { return FCurrentTitleSet; }

  void SetVideoStandard(e_video_standard Standard) { FVideoStandard = Standard; }
  e_video_standard VideoStandard() const { return FVideoStandard; }
  void SetTvScreen(e_tv_screen Screen) { FTvScreen = Screen; }
  e_tv_screen TvScreen() const { return FTvScreen; }
  void SetVideoQMin(int Q);
  int VideoQMin() const { return FOptions.QMin; }
  // Library messages are logged as "ENGINE: ..." while set and a run is going.
  // The library's log is one receiver for the whole program; the engine takes it
  // while set and gives it back when cleared or destroyed.
  void SetEngineLog(bool Value);
  bool EngineLog() const { return FEngineLog; }

  // The encoder option set and its rate setters.
  void SetDefaults();
  const TEncoderOptions& Options() const { return FOptions; }
  TEncoderOptions& Options() { return FOptions; }
  void SetVideoBitrate(std::int64_t Rate);
  void SetMaxRate(std::int64_t Rate) { ::SetMaxRate(FOptions, Rate); }
  void SetMinRate(std::int64_t Rate) { ::SetMinRate(FOptions, Rate); }
  void SetDvdTarget() { ::SetDvdTarget(FOptions, FIsPal); }
  std::int64_t VideoBitRate() const { return FOptions.VideoBitRate; }
  std::int64_t VideoMaxRate() const { return FOptions.MaxRate; }
  std::int64_t VideoMinRate() const { return FOptions.MinRate; }

  // Sums over the title sets.
  std::int64_t GetAudioSize() const;
  std::int64_t GetVideoSize() const;
  std::int64_t GetSourceSize() const;
  std::int64_t GetTotalDuration() const;

  // ---- Running ----
  // Starts a run on its own thread; nothing while a run is going. From the
  // OnFinish handler: the next run, once the handler has returned.
  void Start();
  // Ends the run at the next poll, and a pause with it. Menu encoding and the
  // navigation files are not stopped once begun.
  void Abort();
  void SetPaused(bool Value);
  bool Paused() const { return FPaused; }
  // 0..6: idle, lowest, below normal, normal, higher, highest, time critical.
  void SetPriority(int Index);
  // The level in force (after a refused change, the one the thread kept).
  int Priority() const { return FPriority; }
  // Waits until the run's thread has ended. Never call it on the GUI thread
  // while the run may still need the dispatcher (before OnFinish has run).
  void WaitFor();

  bool Busy() const { return FBusy; }
  bool Succeeded() const { return FSucceeded; }
  bool IsPal() const { return FIsPal; }
  bool FrameDuplication() const { return FFrameDuplication; }

  // ---- Called by the transcode on the conversion thread ----
  // Waits while paused; true when the run is to stop.
  bool PollAbortAndPause();
  bool AbortRequested() const { return FAbort.load() != 0; }
  // True while the conversion thread waits in a pause.
  bool WaitingInPause() const { return FWaitingInPause; }
  TRunStatistics& Statistics() { return FStats; }
  void DoTitleStart(int Index);
  void DoVideoFormat(int Width, int Height, int AspectX, int AspectY, int FrameRate);
  void DoProgress();
  void DoStatusText(const QString& Text);
  void DoPreviewFrame(const TAvPicture* Picture);
  QString Translate(const QString& Fmt) const;
  // Translates Fmt and fills it. A translation that cannot be filled with Args
  // (a language file is outside input) gives the English text filled instead.
  QString TranslateFmt(const QString& Fmt, const TFmtArgs& Args) const;
  void DoLog(TSeverity Severity, const QString& Text) const;
  void DoLogFmt(TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) const;
  // One line of the codec library's log.
  void HandleEngineLogLine(const QString& Line);

private:
  void ThreadBody();
  void Convert();
  void DoStart();
  void DoFinish();
  void ResetNow();
  // The Reset and Start calls made from the OnFinish handler, carried out in order.
  void RunCallsAfterFinish();
  // Runs Fn on the GUI thread and waits for it, like the dispatcher's blocking
  // call, but gives up when the engine is destroyed on the GUI thread meanwhile:
  // that thread then waits for the run to end and can run nothing for it.
  void RunOnGuiThread(std::function<void()> Fn);
  bool ConvertTitleSet(int Index, std::int64_t& BytesLeft, std::int64_t& TimeLeft);
  void ApplyThreadPriority();

  std::vector<std::unique_ptr<ITitleSet>> FTitleSets;
  std::unique_ptr<TDVD_Menu_collection> FMenuCollection;
  QStringList FTitleNames;
  // Written by the run (the title set it converts; a VobSub's standard) and read
  // by the application's handlers on any thread.
  std::atomic<ITitleSet*> FCurrentTitleSet{nullptr};
  std::atomic<e_tv_screen> FTvScreen{tvs_automatic};
  std::atomic<e_video_standard> FVideoStandard{vs_automatic};
  TEncoderOptions FOptions;
  TRunStatistics FStats;
  std::atomic<bool> FPreviewEnabled{false};
  std::atomic<bool> FEngineLog{false};
  bool FEngineLogHooked = false;

  TConversionSeams FSeams;
  TDirectDispatcher FDirect;
  IGuiDispatcher* FDispatcher = &FDirect;
  // The hand-over of OnStart and OnFinish to the GUI thread. Shared with the
  // queued calls, which may run after the engine is gone and then do nothing.
  struct TGuiHandOver {
    std::mutex Lock;
    std::condition_variable Changed;
    bool EngineAlive = true;  // cleared by a destructor running on the GUI thread
  };
  std::shared_ptr<TGuiHandOver> FHandOver = std::make_shared<TGuiHandOver>();

  // Run state. Busy and Succeeded are written by the conversion thread (Busy
  // inside the blocking start and finish calls) and read anywhere.
  std::atomic<bool> FBusy{false};
  std::atomic<bool> FSucceeded{false};
  std::atomic<bool> FIsPal{false};
  std::atomic<bool> FFrameDuplication{false};
  // Progress counters (conversion thread).
  std::int64_t FTotalSourceSize = 0;
  std::int64_t FDonePosition = 0;
  std::int64_t FCurrentReadPosition = 0;
  std::int64_t FCurrentTitleSize = 0;
  std::vector<int> FFinished;  // indexes of the title sets that reached the disc
  int FFirstStandardTitle = 0;  // 1-based title whose standard the run chose first; 0: none yet
  bool FFirstIsPal = false;

  // Pause and abort: written by the GUI thread under FPauseLock, waited on by the
  // conversion thread. The abort flag is cleared only when a run starts, so an
  // abort between two title sets is never lost.
  mutable std::mutex FPauseLock;
  std::condition_variable FPauseChanged;
  std::atomic<bool> FPaused{false};
  std::atomic<int> FAbort{0};
  std::atomic<bool> FWaitingInPause{false};

  // The thread: started by Start, joined by the next Start, WaitFor or the
  // destructor. FRunning is true from Start until the body has ended.
  std::thread FThread;
  std::atomic<bool> FRunning{false};
  // While OnFinish runs (set and read on the thread that runs it), the Reset
  // and Start calls it makes, kept until it returns; a Start kept sets
  // FRestart, which the run's thread takes up once the event is over.
  enum class TCallAfterFinish { Reset, Start };
  std::atomic<bool> FInFinish{false};
  std::vector<TCallAfterFinish> FCallsAfterFinish;
  std::atomic<bool> FRestart{false};
  std::atomic<bool> FDestroying{false};

  // Priority: the requested index and the thread id, under FPriorityLock, so a
  // change made while the thread starts is applied exactly once.
  std::mutex FPriorityLock;
  IThreadScheduler* FScheduler = nullptr;
  int FRequestedPriority = 0;
  int FThreadId = 0;
  std::atomic<int> FPriority{0};
};
