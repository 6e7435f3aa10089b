/*
 * Runs the main window: it builds the widgets and services, adds files to the project one
 * event-loop pass at a time, and turns the converter's callbacks into progress, log entries and
 * the steps that follow a build. Creation has two stages, FormCreate in the constructor and
 * AppEvtActivate after the first show, which loads the codec libraries and creates the converter.
 * FRun, FConverting, FCopying and FCloseRequested decide whether a close may go ahead. Timer calls
 * check a QPointer and calls queued from the converter check FAlive, because both can come due
 * after the window has gone.
 */
#include "F_VelmoraMain.h"

#include "C_Logger.h"
#include "Etr.h"
#include "G32_ProgressBar.h"
#include "LangList.h"
#include "LogViewModel.h"
#include "Prompt.h"
#include "QtGuiDispatcher.h"
#include "StartupCommandLine.h"
#include "TextStorage.h"
#include "U_FileBrowser.h"
#include "U_VTHelper.h"
#include "U_VelmoraSettings.h"
#include "Various_utils.h"
#include "VersionInfo.h"
#include "bus/RemoteControl.h"
#include "codec/U_AVFORMAT_50.h"
#include "registry/LangChoiceStore.h"
#include "registry/ParamHolder.h"
#include "registry/Registry.h"
#include "source/Av_input_file.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The user texts of the window, in English; a language file translates them.
const QStringList& WindowTexts() {
  // The English wording itself is what T and TFmt hand to the storage, so a text changed here has
  // to change in the same way at its call, placeholders included.
  static const QStringList texts{
      QStringLiteral("Critical: Engine failed to load (%s)- cannot continue"),
      QStringLiteral("The limit in number of segments (%d) has been reached. No other segments can be added."),
      QStringLiteral("File \"%s\" is already inside a file cluster. Skipped"),
      QStringLiteral("File \"%s\" is unsupported or not A/V file"),
      QStringLiteral("File \"%s\" not added (doesn't contain a video stream)"),
      QStringLiteral("File \"%s\" not added (no support for Stream \"%s\")"),
      QStringLiteral("File \"%s\" not added (Unknown duration)"),
      QStringLiteral("File \"%s\" has a container format (%s) that is partially supported now."),
      QStringLiteral("Converting this file may cause poor result (audio glitches or out of sync)."),
      QStringLiteral("At least one file can't be converted."),
      QStringLiteral("See the log for more details."),
      QStringLiteral("Number of video segments: %d"),
      QStringLiteral("Duration: %s"),
      QStringLiteral("Drag && drop video files to the list or click the add button"),
      QStringLiteral("%d video(s), ~ %s - %s on media"),
      QStringLiteral("There is not enough free space left on your drive %s"),
      QStringLiteral("Make sure this drive has at least %s Free."),
      QStringLiteral("Menu"),
      QStringLiteral("Auto start playback"),
      QStringLiteral("Loop playback"),
      QStringLiteral("Sequential playback"),
      QStringLiteral("Encoder quality: %d%%"),
      QStringLiteral("Engine Log"),
      QStringLiteral("Overwriting folder"),
      QStringLiteral("The folder \"%s\" does already exist."),
      QStringLiteral("All the content will be erased."),
      QStringLiteral("Are you sure you want to continue?"),
      QStringLiteral("Preparing \"%s\" for conversion ... "),
      QStringLiteral("Original files are too big (%s) to fit on the media."),
      QStringLiteral("Project size %s (%s audio - %s video)"),
      QStringLiteral("Project size %s (%s audio - %s video - %s originals)"),
      QStringLiteral("------------Converting Menu--------------"),
      QStringLiteral("----------------Title #%d----------------"),
      QStringLiteral("Converting \"%s\""),
      QStringLiteral("Video bitrate %d/%d/%d Kbps (min/avg/max)"),
      QStringLiteral("Cancel"),
      QStringLiteral("Convert"),
      QStringLiteral("Copying original files"),
      QStringLiteral("Converting"),
      QStringLiteral("Burning"),
      QStringLiteral("%s, %s remaining"),
      QStringLiteral("Conversion completed in %s"),
      QStringLiteral("Conversion failed - See log for details"),
      QStringLiteral("Conversion failed after %s"),
      QStringLiteral("Operation complete."),
      QStringLiteral("Conversion in progress, do you want to cancel it?"),
      QStringLiteral("Burning in progress, do you want to cancel it?"),
      QStringLiteral("Copying in progress, do you want to cancel it?"),
      QStringLiteral("Please wait, copying \"%s\"..."),
      QStringLiteral("File copying completed"),
      QStringLiteral("Original files do not fit on the media; they are not copied"),
      QStringLiteral("The copy of the original files was cancelled"),
      QStringLiteral("Some original files were not copied - See log for details"),
      QStringLiteral("Aborting burn sequence..."),
      QStringLiteral("Add video file"),
      QStringLiteral("Select video files"),
      QStringLiteral("Build DVD"),
      QStringLiteral("Shutdown when finished"),
      QStringLiteral("Close on terminate"),
      QStringLiteral("Exit"),
      QStringLiteral("hours"),
      QStringLiteral("hour"),
      QStringLiteral("minutes"),
      QStringLiteral("minute"),
      QStringLiteral("seconds"),
      QStringLiteral("second"),
  };
  return texts;
}

const QString AppTitle = QStringLiteral("Velmora");
// The same path serves two roots: PH uses it under the local machine, the Reg helpers further down
// under the current user.
const QString UserKey = QStringLiteral("Software\\Quarn\\Velmora");

}  // namespace

// "hh:nn:ss" with the hours not wrapping at a day.
QString HoursMinutesSeconds(double Days) {
  // The 1e-6 keeps a whole second that is stored a trace too low from being rounded down. Zero,
  // negative and not-a-number input give 00:00:00. For example, 1.5 days are 129600 seconds and
  // give 36:00:00.
  const std::int64_t total = Days > 0 ? static_cast<std::int64_t>(std::floor(Days * 86400.0 + 1e-6)) : 0;
  return QStringLiteral("%1:%2:%3")
      .arg(total / 3600, 2, 10, QLatin1Char('0'))
      .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}

// One pass of adding pending files: the list is taken by value when the run
// starts, and one file is handled per pass of the event loop.
struct TFrm_VelmoraMain::TPendingRun {
  QStringList Files;
  int Next = 0;
  QStringList Added;  // every part file of the sources added in this run
  // Set when a file is refused or throws, and read once at the end to show one box for the whole
  // run. Duplicates and files of unknown duration do not set it.
  bool Failed = false;
};

// FCmdLine reads Services.Arguments before FServices takes the whole structure by move. Members
// are initialised in declaration order, so FCmdLine has to be declared ahead of FServices in the
// class.
TFrm_VelmoraMain::TFrm_VelmoraMain(TMainWindowServices Services, QWidget* Parent)
    : QMainWindow(Parent), FCmdLine(Services.Arguments), FServices(std::move(Services)) {
  if (FServices.CurrentFolder.isEmpty()) FServices.CurrentFolder = QDir::currentPath();
  FormCreate();
}

// Child objects are deleted by Qt after this body; FormDestroy takes down beforehand what has to
// go in a fixed order.
TFrm_VelmoraMain::~TFrm_VelmoraMain() { FormDestroy(); }

QString TFrm_VelmoraMain::T(const QString& Text) const { return Ts->Translate(Text); }

QString TFrm_VelmoraMain::TFmt(const QString& Fmt, const TFmtArgs& Args) const { return Ts->TranslateFmt(Fmt, Args); }

// ---------------------------------------------------------------------------
// Creation, start-up and the end of the window

void TFrm_VelmoraMain::FormCreate() {
  setWindowTitle(AppTitle);
  setObjectName(QStringLiteral("Frm_VelmoraMain"));

  // The log is created first, because the prompt, PH, the settings step and the language list
  // below report to it.
  Log = new TLog(this);
  Log->setObjectName(QStringLiteral("Log"));
  Log->SetDateFormat(QStringLiteral("hh:nn:ss"));
  Log->SetLogFileMode(LFM_INCREMENTAL);
  Log->SetLogFileSize(5000);
  Log->SetLogFileFilter(TSeveritySet::All());
  // The session is written to the log file when the program ends.
  Log->SetAutosave(true);
  Log->CrashLogNumber = FServices.InstanceIndex;
  Log->SetCrashLog(true);

  // T works only once Ts exists, so this precedes the time unit texts and CreateWidgets.
  Ts = new TTextStorage(this, QStringLiteral("Ts"), WindowTexts());
  TsEngine = new TTextStorage(this, QStringLiteral("TsEngine"), {});

  // A dispatcher or prompt passed in is borrowed and has to outlive the window; only those created
  // here are owned.
  if (FServices.Dispatcher) {
    FDispatcher = FServices.Dispatcher;
  } else {
    FOwnDispatcher = std::make_unique<TQtGuiDispatcher>();
    FDispatcher = FOwnDispatcher.get();
  }
  if (FServices.Prompt) {
    FPrompt = FServices.Prompt;
  } else {
    FOwnPrompt = CreatePrompt(this);
    FPrompt = FOwnPrompt.get();
  }
  FPrompt->OnLog = Log->FmtHandler();

  PH = new TParamHolder(this, FServices.RegistryDir);
  PH->setObjectName(QStringLiteral("PH"));
  PH->OnLog = Log->FmtHandler();
  PH->SetRegRoot(TParamHolder::RK_LOCAL_MACHINE);
  PH->SetBaseKey(UserKey);

  ETR = new TEtr(this);
  ETR->setObjectName(QStringLiteral("ETR"));
  ETR->OnPoll = [this](TEtr*, int& Position) { ETRPoll(Position); };
  ETR->OnDisplay = [this](TEtr*) { ETRDisplay(); };
  ETR_HOURS = T(QStringLiteral("hours"));
  ETR_HOUR = T(QStringLiteral("hour"));
  ETR_MINUTES = T(QStringLiteral("minutes"));
  ETR_MINUTE = T(QStringLiteral("minute"));
  ETR_SECONDS = T(QStringLiteral("seconds"));
  ETR_SECOND = T(QStringLiteral("second"));

  // Needs Ts for the captions and Log for the log view's model, and has to come before the project
  // actions, which are added to the MnuProject it creates.
  CreateWidgets();
  CreateBrowseTree();

  TVersionInfo version;
  version.UseApplicationFile();
  FAppVersion = version.FileVersion();

  FSettings = new TVelmoraSettings(QCoreApplication::applicationDirPath(), this, FServices.RegistryDir);
  // A returned error and an exception end alike, with a warning and the defaults, so unreadable
  // settings do not stop the start. Only the returned error adds its reason to the log.
  try {
    if (auto loaded = FSettings->LoadFromRegistry(); !loaded) {
      Log->AddWarning(QStringLiteral("Load settings error. Reset to defaults."));
      Log->AddWarning(loaded.error());
      FSettings->LoadDefaults();
    }
  } catch (...) {
    Log->AddWarning(QStringLiteral("Load settings error. Reset to defaults."));
    FSettings->LoadDefaults();
  }

  // IsRefusedCodec searches the stream descriptions for these marks, and one hit refuses the whole
  // file.
  FRefusedCodecs = {QStringLiteral("WVP2")};

  LangList = new TLangList(this, FServices.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                   : FServices.ProgramFolder,
                           std::make_shared<TRegistryLangChoiceStore>(FServices.RegistryDir));
  LangList->setObjectName(QStringLiteral("LangList"));
  LangList->OnLog = Log->FmtHandler();
  FMenuStorage = new TMenuStorage(this);
  FMenuStorage->setObjectName(QStringLiteral("FMenuStorage"));
  FProject = new TVideo_segments_collection();
  FProject->setParent(this);
  // The menu storage and the project are passed by reference, so both are created first, and
  // FormDestroy deletes the actions explicitly while the two still exist.
  FProjectActions = new TProjectActions(*this, *FMenuStorage, *FProject, Ts, Log->FmtHandler(), this);
  FProjectActions->setObjectName(QStringLiteral("ProjectActions"));
  MnuProject->addAction(FProjectActions->ActNewProject());
  MnuProject->addAction(FProjectActions->ActLoadProject());
  MnuProject->addAction(FProjectActions->ActSaveProject());
}

void TFrm_VelmoraMain::CreateWidgets() {
  resize(500, 300);

  ActAddSegment = new QAction(T(QStringLiteral("Add video file")), this);
  ActAddSegment->setObjectName(QStringLiteral("ActAddSegment"));
  connect(ActAddSegment, &QAction::triggered, this, [this] { ActAddSegmentExecute(); });

  ActConvert = new QAction(T(QStringLiteral("Build DVD")), this);
  ActConvert->setObjectName(QStringLiteral("ActConvert"));
  connect(ActConvert, &QAction::triggered, this, [this] { ActConvertExecute(); });

  ActShutDown = new QAction(T(QStringLiteral("Shutdown when finished")), this);
  ActShutDown->setObjectName(QStringLiteral("ActShutDown"));
  ActShutDown->setCheckable(true);
  ActCloseOnTerminate = new QAction(T(QStringLiteral("Close on terminate")), this);
  ActCloseOnTerminate->setObjectName(QStringLiteral("ActCloseOnTerminate"));
  ActCloseOnTerminate->setCheckable(true);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("MnuFile"));
  file->addAction(ActAddSegment);
  MnuProject = file->addMenu(QStringLiteral("Project"));
  MnuProject->setObjectName(QStringLiteral("MnuProject"));
  file->addSeparator();
  MnuExit = file->addAction(T(QStringLiteral("Exit")));
  MnuExit->setObjectName(QStringLiteral("MnuExit"));
  connect(MnuExit, &QAction::triggered, this, [this] { MnuExitClick(); });

  QMenu* action = menuBar()->addMenu(QStringLiteral("&Action"));
  action->setObjectName(QStringLiteral("MnuAction"));
  // The menu item mirrors the action's caption, as the button does.
  MnuConvert = action->addAction(ActConvert->text());
  MnuConvert->setObjectName(QStringLiteral("MnuConvert"));
  connect(MnuConvert, &QAction::triggered, this, [this] { ActConvertExecute(); });
  action->addSeparator();
  action->addAction(ActShutDown);
  action->addAction(ActCloseOnTerminate);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("PnlSegments"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* tools = new QToolBar(central);
  tools->setObjectName(QStringLiteral("TbSegments"));
  auto makeButton = [&](const QString& Name, QStyle::StandardPixmap Icon) {
    auto* b = new QToolButton(tools);
    b->setObjectName(Name);
    b->setIcon(style()->standardIcon(Icon));
    tools->addWidget(b);
    return b;
  };
  BtAddSegment = makeButton(QStringLiteral("BtAddSegment"), QStyle::SP_FileDialogNewFolder);
  BtAddSegment->setDefaultAction(ActAddSegment);
  BtRemoveSegment = makeButton(QStringLiteral("BtRemoveSegment"), QStyle::SP_TrashIcon);
  BtUp = makeButton(QStringLiteral("BtUp"), QStyle::SP_ArrowUp);
  BtDown = makeButton(QStringLiteral("BtDown"), QStyle::SP_ArrowDown);
  // The tree's own buttons work once the project tree does.
  for (QToolButton* b : {BtRemoveSegment, BtUp, BtDown}) b->setEnabled(false);
  BtConvert = new QToolButton(tools);
  BtConvert->setObjectName(QStringLiteral("BtConvert"));
  BtConvert->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  BtConvert->setText(ActConvert->text());
  connect(BtConvert, &QToolButton::clicked, this, [this] { BtConvertClick(); });
  BtConvertDrawImage();
  tools->addWidget(BtConvert);
  layout->addWidget(tools);
  TVSegments = new QListWidget(central);
  TVSegments->setObjectName(QStringLiteral("TVSegments"));
  layout->addWidget(TVSegments);
  setCentralWidget(central);

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  setStatusBar(StatusBar);
  LbStatus = new QLabel(StatusBar);
  LbStatus->setObjectName(QStringLiteral("LbStatus"));
  LbStatus->setVisible(false);
  Pgb_progress = new TG32_ProgressBar(StatusBar);
  Pgb_progress->setObjectName(QStringLiteral("Pgb_progress"));
  Pgb_progress->SetMax(ProgressMax);
  Pgb_progress->setVisible(false);
  StatusBar->addPermanentWidget(LbStatus);
  StatusBar->addPermanentWidget(Pgb_progress);

  Dkp_Preview = new QDockWidget(QStringLiteral("Video Preview"), this);
  Dkp_Preview->setObjectName(QStringLiteral("Dkp_Preview"));
  LbpreviewDetails = new QLabel(Dkp_Preview);
  LbpreviewDetails->setObjectName(QStringLiteral("LbpreviewDetails"));
  Dkp_Preview->setWidget(LbpreviewDetails);
  addDockWidget(Qt::RightDockWidgetArea, Dkp_Preview);
  // The preview panel shows pictures once the preview capability draws them.
  Dkp_Preview->hide();

  Dkp_Info = new QDockWidget(QStringLiteral("Information"), this);
  Dkp_Info->setObjectName(QStringLiteral("Dkp_Info"));
  auto* info = new QWidget(Dkp_Info);
  auto* infoLayout = new QVBoxLayout(info);
  LBNumberOfSegments = new QLabel(info);
  LBNumberOfSegments->setObjectName(QStringLiteral("LBNumberOfSegments"));
  LbTotalDuration = new QLabel(info);
  LbTotalDuration->setObjectName(QStringLiteral("LbTotalDuration"));
  infoLayout->addWidget(LBNumberOfSegments);
  infoLayout->addWidget(LbTotalDuration);
  infoLayout->addStretch();
  Dkp_Info->setWidget(info);
  addDockWidget(Qt::RightDockWidgetArea, Dkp_Info);

  Dkp_Log = new QDockWidget(QStringLiteral("Log"), this);
  Dkp_Log->setObjectName(QStringLiteral("Dkp_Log"));
  LogView = new QTableView(Dkp_Log);
  LogView->setObjectName(QStringLiteral("LogView"));
  LogModel = new TLogViewModel(Log, LogView);
  LogView->setModel(LogModel);
  LogView->horizontalHeader()->setStretchLastSection(true);
  LogView->verticalHeader()->hide();
  Dkp_Log->setWidget(LogView);
  addDockWidget(Qt::BottomDockWidgetArea, Dkp_Log);
}

void TFrm_VelmoraMain::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  FormShow();
  // A window gets a show event each time it is shown again, so the flag limits the start-up to the
  // first.
  if (!FActivated) {
    FActivated = true;
    // The start-up runs once the window is on screen; an activation event may
    // never come (no window manager), so it does not wait for one.
    QPointer<TFrm_VelmoraMain> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->AppEvtActivate();
    });
  }
}

void TFrm_VelmoraMain::FormShow() {
  if (FConverting) QApplication::beep();
}

void TFrm_VelmoraMain::AppEvtActivate() {
  // A second pass would replace the converter, perhaps in the middle of its work, and read the
  // command line again.
  if (FStartupDone) return;
  FStartupDone = true;

  // The language the user chose last is applied before anything is shown in it.
  if (auto lang = LangList->FirstActivation(FServices.Arguments); !lang)
    Log->AddWarning(lang.error());

  // The session notifications come with the preview-graph client.
  StartRemoteControl();
  // PH is made active before the first status is written, because WriteCompletionStatus goes
  // through it.
  PH->SetActive(true);
  WriteCompletionStatus(QStringLiteral("idle"));
  Log->LogSystemInfo();
  // The log-file hint of the menu comes with the log menu.

  RestorePlacement();
  // The dock layout is restored by the layout capability.

  if (const QString theme = FSettings->Gen_Theme(); QStyleFactory::keys().contains(theme, Qt::CaseInsensitive))
    QApplication::setStyle(QStyleFactory::create(theme));

  // The logo preview comes with the preview capability.

  QString failure;
  bool loaded = false;
  try {
    loaded = LoadFFmpegLibraries(failure, FServices.CodecProbe);
    if (!loaded) Log->AddErrorFmt(QStringLiteral("CODEC DLL failed to load - %s"), {failure});
  } catch (const std::exception& e) {
    Log->AddError(QStringLiteral("Exception when loading Engine"));
    Log->LogException(e);
    loaded = false;
  }
  if (!loaded) {
    // Leaving here keeps FConverter null and the command line unread. No work is running, so the
    // close below goes straight through closeEvent, which tests for the null converter.
    FStartupFailed = true;
    FPrompt->Ask(TPromptKind::Error, AppTitle,
                 TFmt(QStringLiteral("Critical: Engine failed to load (%s)- cannot continue"), {failure}),
                 TPromptButtons::Ok, TPromptAnswer::Ok);
    close();
    return;
  }
  if (FServices.RegisterCodecs) FServices.RegisterCodecs();

  // The burning engine is created by the burn capability; until then it stays null.

  FConverter = std::make_unique<AvConverter>();
  // The handlers, the seams and the dispatcher are in place before ApplyCommandLine can lead to a
  // build. The handlers capture this window, so FormDestroy must stop the converter before the
  // window goes.
  FConverter->OnLog = Log->FmtHandler();
  FConverter->OnProgress = [this](const void*, std::int64_t Position, std::int64_t TitleSize, std::int64_t Total) {
    ConverterProgress(Position, TitleSize, Total);
  };
  FConverter->OnStatusText = [this](const void*, const QString& Text) { ConverterStatusText(Text); };
  FConverter->OnStart = [this](const void*) { ConverterStarted(); };
  FConverter->OnFinish = [this](const void*) { ConverterFinished(); };
  FConverter->OnTitleStart = [this](const void*, int Index) { ConverterTitleStart(Index); };
  FConverter->OnTranslate = [this](const void*, QString& Text) { ConverterTranslate(Text); };
  // The video-format and preview-frame handlers come with the preview capability.
  FConverter->SetSeams(FServices.Seams);
  FConverter->SetDispatcher(FDispatcher);

  const auto translate = [this](const QString& Text) { return T(Text); };
  // Filled after the language has been applied, so that the names in the file dialog's filter are
  // translated.
  FillMediaExtensions(FMediaExtensions, translate);
  FillSubtitleExtensions(FSubtitleExtensions, translate);
  FMediaFilter = BuildMediaFilter(FMediaExtensions);

  TVSegments->clear();
  UpdateProjectSummary();
  // This step comes last: it needs the subtitle list to sort the files, the media filter for the
  // dialog and the converter for an automatic build.
  ApplyCommandLine();
  // The update check and the resize guard come with their capabilities.
}

void TFrm_VelmoraMain::RestorePlacement() {
  // -1 stands for a position that is not stored. A stored negative coordinate fails the same test
  // below, so the window is centred in that case too.
  const int left = RegReadInteger(QStringLiteral("Main_Left"), -1);
  const int top = RegReadInteger(QStringLiteral("Main_Top"), -1);
  const int width = std::max(RegReadInteger(QStringLiteral("Main_Width"), 500), 100);
  const int height = std::max(RegReadInteger(QStringLiteral("Main_Height"), 300), 100);
  resize(width, height);
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  if (left > -1 && top > -1) {
    // A stored position is kept on a screen that exists now.
    QRect wanted(left, top, width, height);
    bool onSome = false;
    for (QScreen* s : QGuiApplication::screens())
      if (s->availableGeometry().intersects(wanted)) onSome = true;
    int x = left;
    int y = top;
    // The position is pulled in when the window touches no screen or its corner lies outside the
    // available area of its current screen. With an area of 1920 by 1040 at 0,0 and a width of
    // 500, a stored left of 3000 becomes 1919 - 500 = 1419, as right() is the last pixel column.
    // The inner max keeps the upper bound from falling below the lower one for a window larger
    // than the screen, which std::clamp does not permit.
    if (!onSome || !available.contains(wanted.topLeft())) {
      x = std::clamp(left, available.left(), std::max(available.left(), available.right() - width));
      y = std::clamp(top, available.top(), std::max(available.top(), available.bottom() - height));
    }
    move(x, y);
  } else {
    move(available.center() - QPoint(width / 2, height / 2));
  }
  // Comes after resize and move, so that those set the geometry the window returns to when it is
  // no longer maximised.
  if (RegReadBool(QStringLiteral("Main_Maximized"), false)) setWindowState(windowState() | Qt::WindowMaximized);
}

void TFrm_VelmoraMain::ApplyCommandLine() {
  const TStartupRequest request = ReadStartupRequest(FCmdLine, FServices.CurrentFolder);
  // The update control file ("co") is written by the update capability.
  FAutoStart = request.AutoStart;
  // FAutoStart is used up when the build is triggered or the file dialog is cancelled;
  // FAutoRequested lasts until the conversion starts, so a build that ends before that can be
  // reported as failed.
  FAutoRequested = request.AutoStart;
  ActShutDown->setChecked(request.ShutDown);
  ActCloseOnTerminate->setChecked(request.CloseOnTerminate);
  FPendingFiles = request.PendingFiles;
  if (!FPendingFiles.isEmpty())
    AddPendingFiles();
  else if (FAutoStart)
    ActAddSegmentExecute();
}

// Work is tested in the order adding, copying, converting, and any of them makes the window ignore
// the event. Once the close is noted in FCloseAfterRun or FCloseRequested, the code that ends the
// work takes it up again. Only an idle window stores its placement and accepts.
void TFrm_VelmoraMain::closeEvent(QCloseEvent* Event) {
  if (FRun) {
    // Adding files: the window closes when the run has ended.
    FCloseAfterRun = true;
    Event->ignore();
    return;
  }
  if (FCopying) {
    // The user has already agreed and the copy is still stopping, so a further attempt is dropped
    // without a second question.
    if (FCloseRequested) {
      Event->ignore();
      return;
    }
    if (FPrompt->Ask(TPromptKind::Warning, AppTitle, T(QStringLiteral("Copying in progress, do you want to cancel it?")),
                     TPromptButtons::YesNo, TPromptAnswer::No) != TPromptAnswer::Yes) {
      Event->ignore();
      return;
    }
    // The copy's end handler records the result and completes the close.
    FCloseRequested = true;
    if (FBrowseTree) FBrowseTree->Cancel(false);
    Event->ignore();
    return;
  }
  // ConverterFinished clears FConverting while the engine's thread still waits for it to return,
  // so Busy is asked as well to cover that gap.
  if (FConverting || (FConverter && FConverter->Busy())) {
    if (FCloseRequested) {
      Event->ignore();
      return;
    }
    if (FPrompt->Ask(TPromptKind::Warning, AppTitle, T(QStringLiteral("Conversion in progress, do you want to cancel it?")),
                     TPromptButtons::YesNo, TPromptAnswer::No) != TPromptAnswer::Yes) {
      Event->ignore();
      return;
    }
    // The finish handler closes the window once the engine has stopped.
    FCloseRequested = true;
    FConverter->Abort();
    Event->ignore();
    return;
  }
  FormClose();
  Event->accept();
}

void TFrm_VelmoraMain::FormClose() {
  // Session notifications and the dock layout belong to their capabilities.
  RegWriteBool(QStringLiteral("Main_Maximized"), isMaximized());
  // For a maximised window this gives the size it had before, so the full-screen size is not
  // stored as the normal one.
  const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
  RegWriteInteger(QStringLiteral("Main_Left"), g.x());
  RegWriteInteger(QStringLiteral("Main_Top"), g.y());
  RegWriteInteger(QStringLiteral("Main_Height"), g.height());
  RegWriteInteger(QStringLiteral("Main_Width"), g.width());
}

void TFrm_VelmoraMain::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  // Lowered before anything is torn down, so that progress, status and repaint calls still in the
  // queue turn into no-ops.
  FAlive->store(false);
  // The preview and the audio player are torn down by their capabilities; each
  // tolerates not existing. The copier cancels a copy and waits for its thread.
  if (FRun) {
    FRun.reset();
    // Pops the wait cursor that AddPendingFiles pushed; with the run gone, FinishPendingRun will
    // not do it.
    QApplication::restoreOverrideCursor();
  }
  delete FBrowseTree;
  FBrowseTree = nullptr;
  FRemoteControl.reset();
  delete FProjectActions;
  FProjectActions = nullptr;
  TVSegments->clear();
  if (ETR) ETR->Stop();
  if (FConverter) {
    // Abort asks the work to stop and WaitFor blocks until the thread has ended. Only then may the
    // converter be freed, because its callbacks use this window until that moment.
    FConverter->Abort();
    FConverter->WaitFor();
    FConverter.reset();
  }
  FBurningEngine = nullptr;
  // Comes after WaitFor, because the converter's thread may be inside these libraries until then.
  UnloadFFmpegLibraries();
}

void TFrm_VelmoraMain::MnuExitClick() { close(); }

bool TFrm_VelmoraMain::IsRefusedCodec(const QString& Text) const {
  for (const QString& codec : FRefusedCodecs)
    if (Text.contains(codec, Qt::CaseSensitive)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The user's values under HKEY_CURRENT_USER

bool TFrm_VelmoraMain::RegReadBool(const QString& Name, bool Default) const {
  // A value that cannot be read gives Default, and any stored number other than 0 counts as true.
  const auto v = TRegistryStore(TRegRoot::CurrentUser, FServices.RegistryDir).ReadDWord(UserKey, Name);
  return v ? *v != 0 : Default;
}

void TFrm_VelmoraMain::RegWriteBool(const QString& Name, bool Value) { RegWriteInteger(Name, Value ? 1 : 0); }

int TFrm_VelmoraMain::RegReadInteger(const QString& Name, int Default) const {
  const auto v = TRegistryStore(TRegRoot::CurrentUser, FServices.RegistryDir).ReadDWord(UserKey, Name);
  return v ? static_cast<int>(*v) : Default;
}

void TFrm_VelmoraMain::RegWriteInteger(const QString& Name, int Value) {
  TRegistryStore store(TRegRoot::CurrentUser, FServices.RegistryDir);
  // The cast is undone in RegReadInteger, so negative positions survive: -8 is stored as
  // 4294967288 and read back as -8. A failed write only leaves a warning.
  if (auto w = store.WriteDWord(UserKey, Name, static_cast<std::uint32_t>(Value)); !w) Log->AddWarning(w.error());
}

// Value is filled in either case; the result tells a stored text from the default, even when the
// two are equal.
bool TFrm_VelmoraMain::RegReadString(const QString& Name, const QString& Default, QString& Value) const {
  const auto v = TRegistryStore(TRegRoot::CurrentUser, FServices.RegistryDir).ReadString(UserKey, Name);
  Value = v ? *v : Default;
  return v.has_value();
}

void TFrm_VelmoraMain::RegWriteString(const QString& Name, const QString& Value) {
  TRegistryStore store(TRegRoot::CurrentUser, FServices.RegistryDir);
  if (auto w = store.WriteString(UserKey, Name, Value); !w) Log->AddWarning(w.error());
}

// Over a build the value goes from "idle" to "converting" and then to "ok" or "failed"; the last
// one is also kept in memory.
void TFrm_VelmoraMain::WriteCompletionStatus(const QString& Value) {
  FLastCompletionStatus = Value;
  PH->WriteString(QStringLiteral("Completion_Status"), Value);
}

// ---------------------------------------------------------------------------
// Pending files

void TFrm_VelmoraMain::AddPendingFiles() {
  if (FRun) {
    // A run is under way: these files follow it.
    FQueuedFiles << FPendingFiles;
    FPendingFiles.clear();
    return;
  }
  // A set FRun is the sign that a run is under way. The list moves into it, so files that arrive
  // later gather separately.
  FRun = std::make_unique<TPendingRun>();
  FRun->Files = FPendingFiles;
  FPendingFiles.clear();
  // Override cursors form a stack, so this push needs exactly one restore, in FinishPendingRun or,
  // when the window goes first, in FormDestroy.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QPointer<TFrm_VelmoraMain> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->ProcessNextPendingFile();
  });
}

void TFrm_VelmoraMain::ProcessNextPendingFile() {
  if (!FRun) return;
  bool stop = false;
  if (FRun->Next < FRun->Files.size()) {
    // Next moves on before the file is handled, so a file that throws is reported once and not
    // tried again.
    const QString path = FRun->Files[FRun->Next++];
    if (FSubtitleExtensions.IsKnownFile(path)) {
      // Subtitle files are added to titles, not as titles.
    } else if (QFileInfo(path).suffix().compare(QStringLiteral("Velmora"), Qt::CaseInsensitive) == 0) {
      // A project file ends the run, and the files listed after it are not added.
      LoadProject(path);
      stop = true;
    } else if (TitleCount() >= MaxTitles) {
      Log->AddWarningFmt(T(QStringLiteral("The limit in number of segments (%d) has been reached. No other segments can be added.")),
                         {MaxTitles});
      stop = true;
    } else {
      try {
        AddOnePendingFile(*FRun, path);
      } catch (...) {
        FRun->Failed = true;
        Log->AddWarningFmt(T(QStringLiteral("File \"%s\" is unsupported or not A/V file")), {path});
      }
    }
  } else {
    stop = true;
  }
  // One file per timer shot lets the window react in between. The last file needs no further shot:
  // with three files the third pass leaves Next at 3 and goes straight to FinishPendingRun.
  if (!stop && FRun->Next < FRun->Files.size()) {
    QPointer<TFrm_VelmoraMain> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->ProcessNextPendingFile();
    });
    return;
  }
  FinishPendingRun();
}

void TFrm_VelmoraMain::AddOnePendingFile(TPendingRun& Run, const QString& Path) {
  const QString name = QFileInfo(Path).fileName();
  // Added holds the parts of the files accepted so far, so the second part of a split video is
  // skipped instead of becoming a title of its own.
  if (Run.Added.contains(Path)) {
    Log->AddWarningFmt(T(QStringLiteral("File \"%s\" is already inside a file cluster. Skipped")), {name});
    return;
  }
  auto source = std::make_unique<TAv_input_file>();
  source->OnLog = Log->FmtHandler();
  source->Cluster().FindParts(Path);
  if (!IsExistingRegularFile(Path) || !source->Open()) {
    Run.Failed = true;
    Log->AddWarningFmt(T(QStringLiteral("File \"%s\" is unsupported or not A/V file")), {Path});
    return;
  }
  if (!source->HasVideo()) {
    Run.Failed = true;
    Log->AddWarningFmt(T(QStringLiteral("File \"%s\" not added (doesn't contain a video stream)")), {Path});
    return;
  }
  // Streams of all kinds are checked, not only video, and a single refused one rejects the file.
  for (int i = 0; i < source->GetStreamCount(); ++i) {
    const QString description = source->GetStreamDescription(i);
    if (IsRefusedCodec(description)) {
      Run.Failed = true;
      Log->AddWarningFmt(T(QStringLiteral("File \"%s\" not added (no support for Stream \"%s\")")), {name, description});
      return;
    }
  }
  // A container duration of 0 or less counts as unknown, and the AskDuration hook is asked for it.
  // With no hook, no answer or an answer of 0 or less, the file is left out without marking the
  // run as failed.
  if (source->ContainerDuration() <= 0) {
    // The duration dialog answers Cancel until it exists.
    const std::optional<std::int64_t> duration =
        FServices.AskDuration ? FServices.AskDuration(Path) : std::optional<std::int64_t>{};
    if (!duration || *duration <= 0) {
      Log->AddWarningFmt(T(QStringLiteral("File \"%s\" not added (Unknown duration)")), {name});
      return;
    }
    source->SetUserDuration(*duration);
  }
  const AVFormatContext* context = source->FormatContext();
  // FFmpeg names this demuxer with a comma-separated list that begins with "mov", hence the prefix
  // test, which catches MP4 files too. The file is still added; only the warnings are extra.
  if (context && context->iformat && context->iformat->name &&
      QString::fromUtf8(context->iformat->name).startsWith(QLatin1String("mov"))) {
    const QString longName = context->iformat->long_name ? QString::fromUtf8(context->iformat->long_name) : QString();
    Log->AddWarningFmt(T(QStringLiteral("File \"%s\" has a container format (%s) that is partially supported now.")),
                       {name, longName});
    Log->AddWarning(T(QStringLiteral("Converting this file may cause poor result (audio glitches or out of sync).")));
  }
  // Recorded only once the file has passed the checks, so a refused file does not block its other
  // parts. It must happen before the source is moved away below.
  for (int i = 0; i < source->Cluster().Count(); ++i) {
    const QString part = source->Cluster().Items(i)->FileName();
    if (!Run.Added.contains(part)) Run.Added << part;
  }
  // Asked before the title is added, since afterwards the count no longer shows that it was the
  // first.
  const bool first = TitleCount() == 0;
  if (AddTitleFromSource(std::move(source))) {
    if (first) CopyMenuDefaults();
    UpdateProjectSummary();
  }
}

void TFrm_VelmoraMain::FinishPendingRun() {
  // Taken out before reset destroys the run. The cursor is restored ahead of the box, so the user
  // does not answer it under a wait cursor.
  const bool failed = FRun && FRun->Failed;
  FRun.reset();
  QApplication::restoreOverrideCursor();
  if (failed)
    FPrompt->Ask(TPromptKind::Warning, AppTitle,
                 T(QStringLiteral("At least one file can't be converted.")) + QStringLiteral("\r\n") +
                     T(QStringLiteral("See the log for more details.")),
                 TPromptButtons::Ok, TPromptAnswer::Ok);
  // The follow-ups have a fixed order: files that arrived meanwhile, then a close asked for during
  // the run, then the build. The first two return, so a close waits for the queued files and
  // leaves a pending build unstarted.
  if (!FQueuedFiles.isEmpty()) {
    // What arrived meanwhile is added now; an automatic Build waits for it.
    FPendingFiles = FQueuedFiles;
    FQueuedFiles.clear();
    AddPendingFiles();
    return;
  }
  if (FCloseAfterRun) {
    FCloseAfterRun = false;
    close();
    return;
  }
  if (FAutoStart || FBuildAfterRun) {
    // Both flags are lowered before the click, so that one request triggers one build.
    FAutoStart = false;
    FBuildAfterRun = false;
    BtConvertClick();
  }
}

void TFrm_VelmoraMain::AppInstancesCmdLineReceived(const QStringList& Items, const QString& SenderFolder) {
  if (FConverting || (FConverter && FConverter->Busy())) {
    Log->AddInfo(QStringLiteral("A command line from another instance was ignored: a conversion runs"));
    return;
  }
  // The new files replace the pending list. If a run is under way, AddPendingFiles moves them to
  // its queue, so they are not lost.
  FPendingFiles = ForwardedPendingFiles(Items, SenderFolder);
  if (!FPendingFiles.isEmpty()) AddPendingFiles();
}

void TFrm_VelmoraMain::ActAddSegmentExecute() {
  const QStringList files =
      FPrompt->AskOpenFileNames(T(QStringLiteral("Select video files")), QString(), FMediaFilter, true);
  if (files.isEmpty()) {
    // A cancelled dialog cancels a pending automatic Build.
    FAutoStart = false;
    // A cancelled dialog counts as a failure only while a build asked for on the command line is
    // still awaited.
    if (FAutoRequested) AutoBuildEndedEarly(QStringLiteral("no video file was added"));
    return;
  }
  FPendingFiles << files;
  AddPendingFiles();
}

void TFrm_VelmoraMain::AutoBuildEndedEarly(const QString& Reason) {
  FAutoRequested = false;
  Log->AddErrorFmt(QStringLiteral("The automatic Build did not start: %s"), {Reason});
  WriteCompletionStatus(QStringLiteral("failed"));
  // With nobody to answer, "close" and "shutdown" must still end the program.
  if (ActCloseOnTerminate->isChecked() || ActShutDown->isChecked()) {
    QPointer<TFrm_VelmoraMain> self(this);
    // Deferred by one pass, because the caller may still be inside AppEvtActivate, which has to
    // return before the program can be ended.
    QTimer::singleShot(0, this, [self] {
      if (self) self->DoAfterOperation();
    });
  }
}

// ---------------------------------------------------------------------------
// Work progress

void TFrm_VelmoraMain::BroadcastNotify(std::uint32_t WParam, std::int64_t LParam) {
  // The service hook receives every code, the remote control only those from
  // VELMORA_NOTIFY_CONVERT_STARTED to VELMORA_NOTIFY_BURN_DONE.
  if (FServices.Broadcast) FServices.Broadcast(WParam, LParam);
  if (FRemoteControl && WParam >= VELMORA_NOTIFY_CONVERT_STARTED && WParam <= VELMORA_NOTIFY_BURN_DONE)
    FRemoteControl->Broadcast(WParam, LParam);
}

void TFrm_VelmoraMain::ConverterStarted() {
  // The burning engine's polling is switched off by the burn capability.
  FAutoRequested = false;
  // Differs from a first progress of 0, so that ConverterProgress passes even this one on.
  FLastProgress = -1;
  Pgb_progress->SetMin(0);
  Pgb_progress->SetMax(ProgressMax);
  Pgb_progress->SetPosition(0);
  // The estimate starts anew on the same scale as the bar, from 0 to ProgressMax, because ETRPoll
  // feeds it the bar's position.
  ETR->Stop();
  ETR->SetMin(0);
  ETR->SetMax(ProgressMax);
  ETR->Start();
  SetConverting(true);
  LbpreviewDetails->clear();
  BroadcastNotify(2, 0);
  WriteCompletionStatus(QStringLiteral("converting"));
}

void TFrm_VelmoraMain::ConverterTitleStart(int Index) {
  FCurrentTitle = Index;
  {
    // A repaint is the GUI thread's business: it is queued there.
    auto alive = FAlive;
    FDispatcher->Queued([alive, this] {
      if (alive->load()) TVSegments->viewport()->update();
    });
  }
  // Index 0 is the menu, so the numbers logged for titles begin at 1.
  if (Index == 0) {
    Log->AddInfo(T(QStringLiteral("------------Converting Menu--------------")));
    return;
  }
  Log->AddInfo(TFmt(QStringLiteral("----------------Title #%d----------------"), {Index}));
  const ITitleSet* set = FConverter ? FConverter->CurrentTitleSet() : nullptr;
  Log->AddInfo(TFmt(QStringLiteral("Converting \"%s\""), {set ? set->FirstFileName() : QString()}));
  // The rates are divided down to thousands, without a fraction: 6000000 is logged as 6000.
  Log->AddInfo(TFmt(QStringLiteral("Video bitrate %d/%d/%d Kbps (min/avg/max)"),
                    {FConverter->VideoMinRate() / 1000, FConverter->VideoBitRate() / 1000,
                     FConverter->VideoMaxRate() / 1000}));
}

void TFrm_VelmoraMain::ConverterProgress(std::int64_t Position, std::int64_t, std::int64_t Total) {
  const int value = ProgressFraction(Position, Total);
  // The exchange stores the new value and yields the old one in a single step. Many positions
  // round to the same value, and the repeats are dropped before they fill the GUI thread's queue.
  if (FLastProgress.exchange(value) == value) return;
  // Only the value travels; a call that arrives after the window has gone does nothing.
  auto alive = FAlive;
  FDispatcher->Queued([alive, this, value] {
    if (alive->load()) WMConvProgress(value);
  });
}

void TFrm_VelmoraMain::ConverterTranslate(QString& Text) { Text = TsEngine->Translate(Text); }

void TFrm_VelmoraMain::ConverterStatusText(const QString& Text) {
  // The text travels by value.
  auto alive = FAlive;
  FDispatcher->Queued([alive, this, Text] {
    if (alive->load()) WMConvStatus(Text);
  });
}

void TFrm_VelmoraMain::WMConvStatus(const QString& Text) { StatusBar->showMessage(Text); }

void TFrm_VelmoraMain::WMConvProgress(int Value) {
  // Value counts in parts of 65536, so 32768 appears as 50.0% in the title. Only the bar is capped
  // at ProgressMax; the title and the broadcast take the value as it comes.
  Pgb_progress->SetPosition(std::min(Value, ProgressMax));
  SetTitle(QStringLiteral("%1 - %2%").arg(AppTitle).arg(Value * 100.0 / 65536.0, 0, 'f', 1));
  BroadcastNotify(3, Value);
}

void TFrm_VelmoraMain::SetTitle(const QString& Title) {
  // Qt appends a non-empty display name to window titles on some platforms; an empty one leaves
  // the title exactly as given.
  QGuiApplication::setApplicationDisplayName(QString());
  setWindowTitle(Title);
}

void TFrm_VelmoraMain::SetConverting(bool Value) {
  FConverting = Value;
  UpdateWorkState();
}

void TFrm_VelmoraMain::SetCopying(bool Value) {
  FCopying = Value;
  UpdateWorkState();
}

void TFrm_VelmoraMain::SetBurning(bool Value) {
  FBurning = Value;
  // Burning takes over from the conversion, so the two states do not overlap; clearing it leaves
  // FConverting untouched.
  if (Value) FConverting = false;
  UpdateWorkState();
}

void TFrm_VelmoraMain::SetBuildCaption(const QString& Caption) {
  // The action, the button and the menu item hold separate copies of the caption, so the three
  // have to change together.
  ActConvert->setText(Caption);
  BtConvert->setText(Caption);
  MnuConvert->setText(Caption);
}

void TFrm_VelmoraMain::UpdateWorkState() {
  // The tree's add button follows the work; its other buttons wait for the tree.
  const bool busy = FCopying || FConverting || FBurning;
  // Only a conversion blocks adding files; copying and burning leave it enabled.
  BtAddSegment->setEnabled(!FConverting);
  ActAddSegment->setEnabled(!FConverting);
  Pgb_progress->setVisible(busy);
  LbStatus->setVisible(busy);
  FBusyLook = busy;
  // The first match wins, so the text names the copy when another kind of work is marked at the
  // same time.
  if (FCopying)
    FWorkText = T(QStringLiteral("Copying original files"));
  else if (FConverting)
    FWorkText = T(QStringLiteral("Converting"));
  else if (FBurning)
    FWorkText = T(QStringLiteral("Burning"));
  else
    FWorkText.clear();
  if (busy) {
    SetBuildCaption(T(QStringLiteral("Cancel")));
  } else {
    SetBuildCaption(T(QStringLiteral("Convert")));
    // Removes the percentage that WMConvProgress wrote into the title.
    SetTitle(AppTitle);
  }
  BtConvertDrawImage();
}

void TFrm_VelmoraMain::BtConvertDrawImage() {
  // The Build button's two looks, drawn here: a disc while idle, a stop square
  // while work runs.
  QPixmap picture(24, 24);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  if (FBusyLook) {
    p.setPen(QPen(QColor(120, 20, 20), 1));
    p.setBrush(QColor(210, 50, 40));
    // The half-pixel coordinates centre the one-pixel outline on whole pixels, which keeps it
    // sharp in spite of the antialiasing.
    p.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 2, 2);
  } else {
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(QColor(200, 205, 215));
    p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
    p.setBrush(QColor(245, 245, 250));
    p.drawEllipse(QRectF(9.5, 9.5, 5, 5));
  }
  // The painter has to let go of the pixmap before the icon takes a copy of it.
  p.end();
  BtConvert->setIcon(QIcon(picture));
}

// Reads the bar and not the converter, so the estimate stays on the GUI thread.
void TFrm_VelmoraMain::ETRPoll(int& Position) { Position = Pgb_progress->GetPosition(); }

void TFrm_VelmoraMain::ETRDisplay() {
  const QString remaining = ETR->GetRemainingText();
  LbStatus->setText(remaining.isEmpty() ? FWorkText
                                        : TFmt(QStringLiteral("%s, %s remaining"), {FWorkText, remaining}));
}

// ---------------------------------------------------------------------------
// The end of a conversion

void TFrm_VelmoraMain::ConverterFinished() {
  // Runs inside the engine's hand-off, while its thread waits: no box opens
  // here, and what may wait for the thread runs after the hand-off returned.
  ETR->Stop();
  SetConverting(false);
  SetTitle(AppTitle);
  const QString elapsed = HoursMinutesSeconds(ETR->GetElapsedTime());
  const bool succeeded = FConverter && FConverter->Succeeded();
  // Tells QueueAfterFinish whether to go on to the closing or shutdown step. It turns false only
  // when a copy has started, which then takes over that duty.
  bool afterWork = true;
  if (succeeded) {
    // Code 4 announces the end of the conversion, with 1 for success and 0 in the failure branch
    // below.
    BroadcastNotify(4, 1);
    WriteCompletionStatus(QStringLiteral("ok"));
    Log->AddInfo(TFmt(QStringLiteral("Conversion completed in %s"), {elapsed}));
    QString folder = FConverter->OutputCluster.Path();
    // Cuts the nine characters of "VIDEO_TS/", so "/out/Disc/VIDEO_TS/" leaves "/out/Disc/". A
    // path with another ending is kept whole.
    if (folder.endsWith(QLatin1String("VIDEO_TS/"))) folder.chop(9);
    FDvdFolder = folder;
    // After a close confirmed during the work only the after-work step follows.
    if (!FCloseRequested && FSettings->Burn_AddOriginalFilesToDvd()) {
      if (StartCopyOfOriginals()) {
        afterWork = false;  // the road goes on when the copy ends
      } else {
        Log->AddWarning(T(QStringLiteral("Original files do not fit on the media; they are not copied")));
      }
    }
    if (afterWork && FSettings->Burn_On_Dvd() && !FCloseRequested) BurnNotAvailable();
  } else {
    BroadcastNotify(4, 0);
    WriteCompletionStatus(QStringLiteral("failed"));
    StatusBar->showMessage(T(QStringLiteral("Conversion failed - See log for details")));
    Log->AddInfo(TFmt(QStringLiteral("Conversion failed after %s"), {elapsed}));
  }
  Log->AddInfo(QStringLiteral("--------------Encoding end--------------"));
  // Refused while the thread runs; the engine does it once the hand-off returned.
  if (FConverter) FConverter->Reset();
  TVSegments->viewport()->update();
  QueueAfterFinish(afterWork);
}

void TFrm_VelmoraMain::QueueAfterFinish(bool AfterWork) {
  QPointer<TFrm_VelmoraMain> self(this);
  QTimer::singleShot(0, this, [self, AfterWork] {
    if (!self) return;
    if (self->FConverter) {
      // The finish handler has returned by now, so this wait can end; inside the handler it would
      // block for good, because the thread was waiting for the handler. Reset then finds the
      // thread stopped.
      self->FConverter->WaitFor();
      self->FConverter->Reset();
    }
    if (AfterWork) self->QueueAfterWork();
  });
}

void TFrm_VelmoraMain::QueueAfterWork() {
  QPointer<TFrm_VelmoraMain> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // With shutdown or close-on-terminate ticked, the confirmed close goes through
    // DoAfterOperation, otherwise through a plain close. The flag is cleared first, so that a
    // later close during other work asks its question again.
    if (self->FCloseRequested) {
      // The close confirmed during the work goes on now that it ended.
      self->FCloseRequested = false;
      if (self->ActShutDown->isChecked() || self->ActCloseOnTerminate->isChecked())
        self->DoAfterOperation();
      else
        self->close();
      return;
    }
    self->DoAfterOperation();
  });
}

void TFrm_VelmoraMain::BurnNotAvailable() {
  // The conversion has already been recorded as "ok", so this is a warning and leaves that status
  // alone.
  Log->AddWarningFmt(QStringLiteral("Burning is not available; the DVD folder is \"%s\""), {FDvdFolder});
}
