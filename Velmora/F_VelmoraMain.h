#pragma once
// TFrm_VelmoraMain, the program's main window: it holds the project, turns
// pending source files into titles, runs the Build through the conversion
// engine and shows the work while it runs.
//
// Everything it uses from outside (the engine's seams, the GUI dispatcher, the
// prompt, the free-space query, the codec check, the broadcasts) comes in one
// TMainWindowServices: the real ones in the program's entry, fakes in tests.

#include "AvConverter.h"
#include "CmdLine.h"
#include "ExtensionFilter.h"
#include "OutputFolder.h"
#include "ProjectActions.h"
#include "RemoteCommands.h"
#include "bus/BusCommon.h"
#include "codec/U_AvUtils_50.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IPrompt;
class ISystemPower;
class QAction;
class QDockWidget;
class QLabel;
class QListWidget;
class QMenu;
class QStatusBar;
class QTableView;
class QToolButton;
class TAv_input_file;
class TBrowseTree;
class TEtr;
class TFileEntry;
class TG32_ProgressBar;
class TLangList;
class TLog;
class TLogViewModel;
class TParamHolder;
class TRemoteControl;
class TTextStorage;
class TVelmoraSettings;
class TMenuStorage;
class TVideo_segments_collection;
class TVideoSegmentstorage;

struct TMainWindowServices {
  // The engine's four seams: title sets, transcoder, menu encoder, navigation writer.
  TConversionSeams Seams;
  IGuiDispatcher* Dispatcher = nullptr;  // null: the window's own over the Qt event loop
  IPrompt* Prompt = nullptr;             // null: the window makes its own (CreatePrompt)
  // The codec libraries' check and the registrations that follow it.
  TFFmpegProbe CodecProbe = LinkedFFmpegProbe();
  std::function<void()> RegisterCodecs;
  std::function<std::optional<TFreeSpace>(const QString& Folder)> FreeSpace = FreeSpaceFor;
  // Every status broadcast of the window (remote-control peers follow the work).
  std::function<void(std::uint32_t WParam, std::int64_t LParam)> Broadcast;
  // The duration a user gives for a source whose container has none (AV_TIME_BASE
  // units); nothing when cancelled.
  std::function<std::optional<std::int64_t>(const QString& FileName)> AskDuration;
  QString RegistryDir;       // empty: the registry layer's own folder
  QStringList Arguments;     // the command line, without the program
  QString CurrentFolder;     // relative command-line paths are taken against it
  int InstanceIndex = 0;     // this process among the running instances
  QString ProgramFolder;     // where the language files are looked for
  // The connection that holds the instance's name: the remote control serves
  // its commands and broadcasts on it (not connected: nothing is sent or taken).
  QDBusConnection Session = bus::NoBus();
  // "Shutdown when finished" switches the machine off through it (null: refused).
  ISystemPower* Power = nullptr;
  // How the remote control's command 9 ends the process (empty: at once, status 0).
  std::function<void(int ExitStatus)> ExitProcess;
};

enum class TCopyResult;

// A time in days as "hh:nn:ss", the hours going on past a day.
QString HoursMinutesSeconds(double Days);

class TFrm_VelmoraMain : public QMainWindow, public IProjectActionsHost, public IRemoteCommandTarget {
  Q_OBJECT
public:
  static constexpr int MaxTitles = 64;
  static constexpr int ProgressMax = 65535;

  explicit TFrm_VelmoraMain(TMainWindowServices Services, QWidget* Parent = nullptr);
  ~TFrm_VelmoraMain() override;

  // The last "Completion_Status" this window wrote, and whether the start-up
  // failed; the program's exit status follows them.
  QString LastCompletionStatus() const { return FLastCompletionStatus; }
  bool StartupFailed() const { return FStartupFailed; }
  bool StartupDone() const { return FStartupDone; }

  // Start-up at the first show; runs once.
  void AppEvtActivate();
  void AddPendingFiles();
  // True while pending files are being added (one a pass of the event loop).
  bool AddingFiles() const { return FRun != nullptr; }
  void AppInstancesCmdLineReceived(const QStringList& Items, const QString& SenderFolder);
  void ActAddSegmentExecute();
  bool AddTitleFromSource(std::unique_ptr<TAv_input_file> Source);
  // Loads a ".Velmora" file through the project actions.
  bool LoadProject(const QString& FileName);
  // What the project actions ask of the window.
  int RootNodeCount() const override;
  bool IsConverting() const override;
  void RebuildTree(int RootNodeCount) override;
  QString WorkingFolder() const override;
  void UpdateProjectSummary();
  void BtConvertClick();
  void ActConvertExecute();
  void MnuExitClick();

  // Work progress and the end of a conversion.
  void ConverterStarted();
  void ConverterTitleStart(int Index);
  void ConverterProgress(std::int64_t Position, std::int64_t TitleSize, std::int64_t Total);
  void ConverterTranslate(QString& Text);
  void ConverterStatusText(const QString& Text);
  void WMConvStatus(const QString& Text);
  void WMConvProgress(int Value);
  void ConverterFinished();
  // The copy of the originals after a successful conversion.
  void CopyOriginalsStarted();
  void CopyOriginalsProgress(int Value, TFileEntry* Entry);
  void CopyOriginalsFinished(TCopyResult Result);
  void DoAfterOperation();
  void SetConverting(bool Value);
  void SetCopying(bool Value);
  void SetBurning(bool Value);
  void UpdateWorkState();
  void BtConvertDrawImage();
  void ETRPoll(int& Position);
  void ETRDisplay();
  // The one way the window tells its peers about the work.
  void BroadcastNotify(std::uint32_t WParam, std::int64_t LParam);
  // The remote control's command handler (the bus delivers it on the GUI thread).
  void AppEvtMessage(std::uint32_t WParam, std::int64_t LParam);
  void SetDockVisible(TRemoteDock Dock, bool Visible) override;
  void SetConversionPaused(bool Paused) override;
  void CloseFromRemote() override;
  void EndProcessNow() override;
  // Writes "Completion_Status" (and remembers it for the exit status).
  void WriteCompletionStatus(const QString& Value);

  bool IsRefusedCodec(const QString& Text) const;

  bool RegReadBool(const QString& Name, bool Default) const;
  void RegWriteBool(const QString& Name, bool Value);
  int RegReadInteger(const QString& Name, int Default) const;
  void RegWriteInteger(const QString& Name, int Value);
  bool RegReadString(const QString& Name, const QString& Default, QString& Value) const;
  void RegWriteString(const QString& Name, const QString& Value);

  // Fields other parts of the program reach.
  TVelmoraSettings* FSettings = nullptr;
  std::unique_ptr<AvConverter> FConverter;
  TCmdLine FCmdLine;
  QStringList FPendingFiles;
  TExtensionFilter FMediaExtensions;
  TExtensionFilter FSubtitleExtensions;
  QString FMediaFilter;
  bool FAutoStart = false;
  bool FConverting = false;
  bool FCopying = false;
  bool FBurning = false;
  std::atomic<int> FCurrentTitle{0};
  QObject* FBurningEngine = nullptr;  // the burning engine, once it exists
  QString FProjectName;
  QString FDvdFolder;
  bool FBusyLook = false;
  QStringList FRefusedCodecs;
  QString FWorkText;
  QString FAppVersion;
  // The copier of the original files.
  TBrowseTree* FBrowseTree = nullptr;
  std::unique_ptr<TRemoteControl> FRemoteControl;
  // Set by a close confirmed while converting or copying: the window closes once
  // the finish handler has run.
  bool FCloseRequested = false;
  // The Build was asked for by the command line's "auto" and has not started.
  bool FAutoRequested = false;

  TMenuStorage* FMenuStorage = nullptr;
  TVideo_segments_collection* FProject = nullptr;
  TProjectActions* FProjectActions = nullptr;

  // Components.
  TLog* Log = nullptr;
  TTextStorage* Ts = nullptr;
  TTextStorage* TsEngine = nullptr;
  TParamHolder* PH = nullptr;
  TEtr* ETR = nullptr;
  TLangList* LangList = nullptr;
  TG32_ProgressBar* Pgb_progress = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* LbStatus = nullptr;
  QListWidget* TVSegments = nullptr;
  QDockWidget* Dkp_Preview = nullptr;
  QLabel* LbpreviewDetails = nullptr;
  QDockWidget* Dkp_Info = nullptr;
  QLabel* LBNumberOfSegments = nullptr;
  QLabel* LbTotalDuration = nullptr;
  QDockWidget* Dkp_Log = nullptr;
  QTableView* LogView = nullptr;
  TLogViewModel* LogModel = nullptr;
  QAction* ActConvert = nullptr;
  QToolButton* BtConvert = nullptr;
  QAction* MnuConvert = nullptr;
  QAction* ActAddSegment = nullptr;
  QAction* ActShutDown = nullptr;
  QAction* ActCloseOnTerminate = nullptr;
  QAction* MnuExit = nullptr;
  QMenu* MnuProject = nullptr;
  QToolButton* BtAddSegment = nullptr;
  QToolButton* BtRemoveSegment = nullptr;
  QToolButton* BtUp = nullptr;
  QToolButton* BtDown = nullptr;

  IPrompt& Prompt() override { return *FPrompt; }
  TProjectActions* ProjectActions() const { return FProjectActions; }
  const TMainWindowServices& Services() const { return FServices; }

protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

private:
  struct TPendingRun;

  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void CreateWidgets();
  void RestorePlacement();
  void ApplyCommandLine();
  void ProcessNextPendingFile();
  void AddOnePendingFile(TPendingRun& Run, const QString& Path);
  void FinishPendingRun();
  void CopyMenuDefaults();
  // A Build asked for by "auto" that ends before the engine starts.
  void AutoBuildEndedEarly(const QString& Reason);
  bool PrepareOutputFolder();
  bool FillEngine();
  void SetBuildCaption(const QString& Caption);
  void SetTitle(const QString& Title);
  // After the engine's hand-off has returned: the engine is reset, then (unless
  // the road goes on elsewhere) the after-work step runs.
  void QueueAfterFinish(bool AfterWork = true);
  // The after-work step, or the close asked for during the work, queued.
  void QueueAfterWork();
  // Stands in for the burn until burning exists: a warning saying where the disc is.
  void BurnNotAvailable();
  void CreateBrowseTree();
  // Scans VIDEO_TS, checks that the originals fit beside it and starts the copy;
  // false when nothing was started.
  bool StartCopyOfOriginals();
  void StartRemoteControl();
  QStringList ProjectPartFiles() const;
  int TitleCount() const;
  QString T(const QString& Text) const;
  QString TFmt(const QString& Fmt, const TFmtArgs& Args) const;

  TMainWindowServices FServices;
  std::unique_ptr<IPrompt> FOwnPrompt;
  std::unique_ptr<IGuiDispatcher> FOwnDispatcher;
  IGuiDispatcher* FDispatcher = nullptr;
  IPrompt* FPrompt = nullptr;
  std::unique_ptr<TPendingRun> FRun;
  QStringList FQueuedFiles;  // arrived while a run was adding files
  bool FBuildAfterRun = false;
  bool FCloseAfterRun = false;
  bool FActivated = false;
  bool FStartupDone = false;
  bool FStartupFailed = false;
  bool FDestroyed = false;
  std::atomic<int> FLastProgress{-1};  // the last value sent from the conversion thread
  QString FLastCompletionStatus;
  // Lives as long as the window: queued calls from other threads check it.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};
