// The main window's project side: titles made from sources, the project
// summary, and the Build that fills the conversion engine from the project.
#include "F_VelmoraMain.h"

#include "C_Logger.h"
#include "Prompt.h"
#include "ProjectActions.h"
#include "StartupCommandLine.h"
#include "TextStorage.h"
#include "U_FileBrowser.h"
#include "U_VTHelper.h"
#include "U_VelmoraSettings.h"
#include "SttFile.h"
#include "Various_utils.h"
#include "menu/DVD_Menu_collection.h"
#include "registry/ParamHolder.h"
#include "source/Av_input_file.h"
#include "source/Av_titleset.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QListWidget>
#include <QStatusBar>
#include <QLabel>

#include <cmath>

namespace {

const QString AppTitle = QStringLiteral("Velmora");
// Bytes in one mebibyte. It is 64 bits wide because a disc size in bytes does not fit an int.
constexpr std::int64_t MiB = 1048576;

// A background named without a folder is one of the program's own pictures.
QString MenuBackgroundFile(const QString& Name) {
  // An empty name must come back empty: joined to the program's folder it would name that folder
  // itself, and a menu without a background would seem to have one.
  if (Name.isEmpty() || QDir::isAbsolutePath(Name)) return Name;
  return QDir(QCoreApplication::applicationDirPath()).filePath(Name);
}

// The file name of the title's first part, from its first cluster. The tests run from the outside
// in, so a title without a file set, cluster or part gives an empty string instead of a null
// access.
QString FirstPartFile(const TVideoSegmentstorage& Title) {
  const TAvFileSet* set = Title.FileSet();
  if (set == nullptr || set->Count() == 0 || set->Items(0)->Cluster().Count() == 0) return {};
  return set->Items(0)->Cluster().Items(0)->FileName();
}

}  // namespace

// Counts as zero while there is no project, so the loops over titles in this file need no null
// check of their own.
int TFrm_VelmoraMain::TitleCount() const { return FProject ? FProject->Count() : 0; }

// Counts rows, not titles: with three titles the list holds four rows, the menu's being the first.
int TFrm_VelmoraMain::RootNodeCount() const { return TVSegments->count(); }

// Covers the conversion only; copying and burning have flags of their own, FCopying and FBurning.
bool TFrm_VelmoraMain::IsConverting() const { return FConverting; }

// The row count passed in is ignored, since the rows are derived from the project. Title i stands
// in row i + 1, below the menu's row. The summary is refreshed here too, so callers need not do
// it.
void TFrm_VelmoraMain::RebuildTree(int) {
  // Until the project tree exists, a plain list: no row for an empty project,
  // else the menu's row and one row per title.
  TVSegments->clear();
  if (TitleCount() > 0) {
    TVSegments->addItem(T(QStringLiteral("Menu")));
    for (int i = 0; i < TitleCount(); ++i) TVSegments->addItem(FProject->Items(i)->friendly_name());
  }
  UpdateProjectSummary();
}

QString TFrm_VelmoraMain::WorkingFolder() const { return FSettings->Gen_Workingfolder(); }

bool TFrm_VelmoraMain::LoadProject(const QString& FileName) {
  return FProjectActions && FProjectActions->LoadProject(FileName);
}

// Collects every part of every cluster in project order, duplicates included. PrepareOutputFolder
// passes the list on when it empties an old output folder.
QStringList TFrm_VelmoraMain::ProjectPartFiles() const {
  QStringList files;
  for (int t = 0; t < TitleCount(); ++t) {
    const TAvFileSet* set = FProject->Items(t)->FileSet();
    for (int c = 0; set && c < set->Count(); ++c)
      for (int p = 0; p < set->Items(c)->Cluster().Count(); ++p) files << set->Items(c)->Cluster().Items(p)->FileName();
  }
  return files;
}

// Turns an opened source into a title with one cluster. The window takes the source over, so it is
// gone afterwards whatever the result. Without a source or a project the answer is false and
// nothing is added. The source must hold at least one part, because the first part's file name
// becomes the title's name.
bool TFrm_VelmoraMain::AddTitleFromSource(std::unique_ptr<TAv_input_file> Source) {
  if (!Source || !FProject) return false;
  TVideoSegmentstorage* title = FProject->Add();
  TAvFileCluster* cluster = title->FileSet()->Add();
  cluster->Cluster().Assign(Source->Cluster());
  cluster->FileTypeName = Source->GetFormatName();
  cluster->FrameRate = Source->GetFrameRate();
  // Two durations are kept side by side: the container's own, and the one in effect for the
  // source. The second drives the chapter marks below and is what FillEngine later hands to the
  // engine.
  cluster->Setduration_from_file(Source->ContainerDuration());
  cluster->Setduration_from_user(Source->GetDuration());
  cluster->SetSync_Ok(Source->ScanStartTimes());
  cluster->Setstart_Pts(Source->StartPtsOffset);
  cluster->Setstart_Dts(Source->StartDtsOffset);

  // Chapter marks every Chap_Duration_Ms, unless the title is too short for them.
  const std::int64_t durationMs = cluster->duration_from_user() / 1000;
  const qint64 every = FSettings->Chap_Duration_Ms();
  // The test for zero guards the division below. The minimum length counts only when the option to
  // spare small segments is on.
  if (FSettings->Chap_AutoInsertChapter() && every != 0 &&
      (!FSettings->Chap_dont_insert_in_small_segments() ||
       durationMs >= FSettings->Chap_Minimum_Segment_Duration_Ms())) {
    // The duration is in microseconds and the interval in milliseconds, hence the factor 1000. One
    // hour with a mark every 300000 ms gives 3600000000 / 300000000 = 12 marks. The count is cut
    // off at 255, so thirty hours at that interval get 255 marks and not 360.
    const std::int64_t count = std::min<std::int64_t>(cluster->duration_from_user() / (every * 1000), 255);
    title->Chapters()->AddEvery(static_cast<int>(count), every);
  }

  const int width = Source->Width();
  const int height = Source->Height();
  // The shape of one pixel, needed because stored pixels need not be square. A 720 x 576 picture
  // with 16:15 pixels gives 16 * 720 / (576 * 15) = 1.333. A ratio with a zero in it counts as
  // square pixels, and a picture without a size gets 0.
  const AVRational sar = Source->SampleAspect();
  if (width > 0 && height > 0)
    cluster->AspectRatio = sar.num != 0 && sar.den != 0
                               ? static_cast<float>(static_cast<double>(sar.num) * width / (static_cast<double>(height) * sar.den))
                               : static_cast<float>(width) / static_cast<float>(height);
  else
    cluster->AspectRatio = 0;

  for (int i = 0; i < Source->GetStreamCount(); ++i) {
    Tsegment_stream* stream = title->Streams()->AddStream(Source->GetStream(i), FSettings->Aud_default_language());
    if (stream == nullptr) continue;
    stream->Setfile_index(0);
    stream->SetPts_Offset(Source->GetPtsOffset(i));
    stream->SetDts_Offset(Source->GetDtsOffset(i));
  }
  // Subtitle files beside the source are added by the adding-titles capability.
  title->Setfriendly_name(QFileInfo(Source->Cluster().Items(0)->FileName()).completeBaseName());
  // Everything taken from the source has to be read above this line; the pointer is null from here
  // on.
  Source.reset();
  RebuildTree(TitleCount() + 1);
  return true;
}

// Copies one way, from the settings to the project's menu. The Build reads its menu options from
// FMenuStorage and not from the settings, so a changed default has no effect on it until it is
// copied.
void TFrm_VelmoraMain::CopyMenuDefaults() {
  if (!FMenuStorage) return;
  FMenuStorage->Setpresent(FSettings->Auth_Integrate_Menu());
  FMenuStorage->Setauto_play(FSettings->Auth_Auto_Start());
  FMenuStorage->Setloop_playback(FSettings->Auth_Loop_Playback());
  FMenuStorage->Setsequential_play(FSettings->Auth_Sequential_Playback());
  FMenuStorage->Setbackground(FSettings->Menu_Default_Background());
  // The cast keeps only the low eight bits, so the setting has to lie between 0 and 255.
  FMenuStorage->Setentries_per_pages(TByteValue(static_cast<std::uint8_t>(FSettings->Menu_Entries_Per_Pages())));
  FMenuStorage->Settitle(FSettings->Menu_Default_title());
  FMenuStorage->SetTitle_Font(FSettings->Menu_Title_Font());
  FMenuStorage->SetItems_Font(FSettings->Menu_Font());
}

void TFrm_VelmoraMain::UpdateProjectSummary() {
  // The tree's move and remove buttons follow its selection once the tree does.
  const int titles = TitleCount();
  LBNumberOfSegments->setText(TFmt(QStringLiteral("Number of video segments: %d"), {titles}));
  // Summed in days, the unit HoursMinutesSeconds expects. Each title counts with its first
  // cluster, the same one FillEngine converts, and a title without a cluster adds nothing.
  double total = 0;
  for (int i = 0; i < titles; ++i) {
    const TAvFileSet* set = FProject->Items(i)->FileSet();
    if (set && set->Count() > 0) total += set->Items(0)->DurationAsDateTime();
  }
  const QString duration = HoursMinutesSeconds(total);
  LbTotalDuration->setText(TFmt(QStringLiteral("Duration: %s"), {duration}));
  if (titles == 0) {
    StatusBar->showMessage(T(QStringLiteral("Drag && drop video files to the list or click the add button")));
  } else {
    // A day has 86400 seconds. The small addition keeps a whole number of seconds from being
    // floored to one less when the sum of fractions falls just short of it.
    const std::int64_t seconds = static_cast<std::int64_t>(std::floor(total * 86400.0 + 1e-6));
    // The size is an estimate from the length alone, at 384000 bytes a second: one hour counts as
    // 1382400000 bytes, whatever the target size in the settings.
    StatusBar->showMessage(TFmt(QStringLiteral("%d video(s), ~ %s - %s on media"),
                                {titles, duration, FormatByteSize(seconds * 384000)}));
  }
}

void TFrm_VelmoraMain::BtConvertClick() { ActConvertExecute(); }

// One command both starts and cancels. The work states are tested first and each of them returns,
// so only an idle window gets as far as resetting the engine. From there the order is: check the
// folder and the space, pass on the settings, fill the engine from the project, settle the
// originals, start.
void TFrm_VelmoraMain::ActConvertExecute() {
  if (FRun) {
    // Files are still being added: the Build follows the run.
    FBuildAfterRun = true;
    return;
  }
  if (FCopying) {
    // Yes waits for the copy thread; the copy's end handler then goes on along the road.
    if (FPrompt->Ask(TPromptKind::Warning, AppTitle, T(QStringLiteral("Copying in progress, do you want to cancel it?")),
                     TPromptButtons::YesNo, TPromptAnswer::No) == TPromptAnswer::Yes &&
        FBrowseTree)
      FBrowseTree->Cancel(false);
    return;
  }
  if (FConverter && FConverter->Busy()) {
    if (FPrompt->Ask(TPromptKind::Warning, AppTitle, T(QStringLiteral("Conversion in progress, do you want to cancel it?")),
                     TPromptButtons::YesNo, TPromptAnswer::No) == TPromptAnswer::Yes) {
      FConverter->Abort();
      StatusBar->clearMessage();
      Log->AddInfo(QStringLiteral("User cancellation requested"));
      // Both after-work options are switched off, so that a conversion the user cancelled does not
      // end in a shutdown or a closed program.
      ActShutDown->setChecked(false);
      ActCloseOnTerminate->setChecked(false);
    }
    return;
  }
  if (FBurning) {
    if (FPrompt->Ask(TPromptKind::Warning, AppTitle, T(QStringLiteral("Burning in progress, do you want to cancel it?")),
                     TPromptButtons::YesNo, TPromptAnswer::No) == TPromptAnswer::Yes)
      StatusBar->showMessage(T(QStringLiteral("Aborting burn sequence...")));
    return;
  }
  // The audio preview is stopped by its capability.
  if (TitleCount() == 0) {
    // An empty project leads to the add action instead of a Build. Past this branch there is at
    // least one title, which PrepareOutputFolder relies on when it reads the first one.
    FAutoStart = true;
    ActAddSegmentExecute();
    return;
  }
  if (!FConverter) return;
  // The preview graph is torn down by the preview capability. A thread that
  // is still winding down would refuse the reset.
  FConverter->WaitFor();
  // FillEngine adds a title set for each title on every Build, so the engine has to be back in its
  // initial state first.
  FConverter->Reset();

  // Cleaning drops doubled and trailing slashes: "/data//video/" becomes "/data/video".
  // PrepareOutputFolder derives its path in the same way, so the space is measured for the folder
  // the disc will be written under.
  const QString working = QDir::cleanPath(FSettings->Gen_Workingfolder());
  if (!IsUsableWorkingFolder(FSettings->Gen_Workingfolder())) {
    Log->AddErrorFmt(QStringLiteral("The working folder \"%s\" is not an absolute folder; no Build"),
                     {FSettings->Gen_Workingfolder()});
    FPrompt->Ask(TPromptKind::Error, AppTitle,
                 QStringLiteral("The working folder \"%1\" is not an absolute folder.").arg(FSettings->Gen_Workingfolder()),
                 TPromptButtons::Ok, TPromptAnswer::Ok);
    // The engine has not started, so no finish handler will close an automatic Build. From here
    // on, each refusal before the start reports its reason this way.
    if (FAutoRequested) AutoBuildEndedEarly(QStringLiteral("the working folder is not usable"));
    return;
  }
  // Widened before the multiplication: 4480 MiB are 4697620480 bytes, more than 32 bits can hold.
  const std::int64_t needed = static_cast<std::int64_t>(FSettings->Enc_target_size()) * MiB;
  // Only a known shortage stops the Build. A missing query and a query without an answer are
  // treated alike: a warning, and the work goes on. Exactly the needed amount is enough.
  if (const std::optional<TFreeSpace> space = FServices.FreeSpace ? FServices.FreeSpace(working) : std::nullopt) {
    if (space->Available < needed) {
      FPrompt->Ask(TPromptKind::Error, AppTitle,
                   TFmt(QStringLiteral("There is not enough free space left on your drive %s"), {space->RootPath}) +
                       QStringLiteral("\r\n") +
                       TFmt(QStringLiteral("Make sure this drive has at least %s Free."), {FormatByteSize(needed)}),
                   TPromptButtons::Ok, TPromptAnswer::Ok);
      if (FAutoRequested) AutoBuildEndedEarly(QStringLiteral("too little free space"));
      return;
    }
  } else {
    Log->AddWarningFmt(QStringLiteral("The free space of \"%s\" cannot be read; the Build goes on"), {working});
  }

  FConverter->SetVideoStandard(FSettings->TvFmt_Video_Standard());
  FConverter->SetTvScreen(FSettings->TvFmt_TV_Screen());

  // This block only records the burn settings in the log. Of these, the originals option is the
  // one that affects the engine, further down.
  Log->AddInfo(QStringLiteral("--------------Default burn settings begin--------------"));
  Log->AddCheck(QStringLiteral("Burn result to DVD"), FSettings->Burn_On_Dvd());
  Log->AddCheck(QStringLiteral("Include originals"), FSettings->Burn_AddOriginalFilesToDvd());
  Log->AddCheck(QStringLiteral("Prefer SAO for DVD-R"), FSettings->Burn_Prefer_SAO_Mode());
  Log->AddCheck(QStringLiteral("Don't eject after burn complete"), FSettings->Burn_Dont_Eject_At_Completion());
  Log->AddCheck(QStringLiteral("Delete files after burn complete"), FSettings->Burn_delete_files());
  // The writer is selected on the burning engine once it exists.
  if (FBurningEngine != nullptr && static_cast<char16_t>(FSettings->Burn_Writer()) > 64)
    Log->AddInfoFmt(QStringLiteral("Default speed selected: %s"), {FSettings->Burn_Speed()});
  else
    Log->AddInfo(QStringLiteral("No default writer set"));
  Log->AddInfo(QStringLiteral("--------------Default burn settings end--------------"));
  Log->AddInfo(QStringLiteral("--------------Menu settings begin--------------"));
  const bool menu = FMenuStorage && FMenuStorage->present();
  // Set with and without a menu, whereas the other menu parameters are passed on only when there
  // is one.
  FConverter->IfoParameters.MenuPresent = menu;
  Log->AddCheck(T(QStringLiteral("Menu")), menu);
  if (menu) {
    Log->AddCheck(T(QStringLiteral("Auto start playback")), FMenuStorage->auto_play());
    Log->AddCheck(T(QStringLiteral("Loop playback")), FMenuStorage->loop_playback());
    Log->AddCheck(T(QStringLiteral("Sequential playback")), FMenuStorage->sequential_play());
    FConverter->IfoParameters.AutoPlay = FMenuStorage->auto_play();
    FConverter->IfoParameters.LoopPlayback = FMenuStorage->loop_playback();
    FConverter->IfoParameters.SequentialPlayback = FMenuStorage->sequential_play();
    TDVD_Menu_collection& collection = FConverter->MenuCollection();
    collection.Title = FMenuStorage->title();
    collection.BackgroundFile = MenuBackgroundFile(FMenuStorage->background());
    collection.SetButtonsPerPage(static_cast<int>(FMenuStorage->entries_per_pages()));
    collection.SetTitleFont(FMenuStorage->Title_Font());
    collection.SetButtonFont(FMenuStorage->Items_Font());
  }
  Log->AddInfo(QStringLiteral("--------------Menu settings end--------------"));
  Log->AddInfo(QStringLiteral("--------------Encoding begin--------------"));
  FConverter->SetVideoQMin(FSettings->Enc_video_qmin());
  FConverter->SetEngineLog(FSettings->enc_Log_Engine_Messages());
  // Read back from the engine and raised to at least 1, since it is a divisor. The percentage is
  // only for the log: 2 gives 50, 3 gives 33, and both 0 and 1 give 100.
  const int qmin = std::max(FConverter->VideoQMin(), 1);
  Log->AddInfoFmt(T(QStringLiteral("Encoder quality: %d%%")), {100 / qmin});
  Log->AddCheck(T(QStringLiteral("Engine Log")), FSettings->enc_Log_Engine_Messages());

  // FillEngine has already told the user, reset the engine and ended an automatic Build, so
  // nothing is left to do here.
  if (!FillEngine()) return;

  FConverter->Capacity = needed;
  FConverter->IncludeOriginals = FSettings->Burn_AddOriginalFilesToDvd();
  // The originals share the disc with the video. If they leave it less than 1 GiB (1073741824
  // bytes), they are dropped with a warning and the Build goes on without them.
  if (FConverter->IncludeOriginals && FConverter->GetVideoSize() < 1073741824) {
    Log->AddWarningFmt(T(QStringLiteral("Original files are too big (%s) to fit on the media.")),
                       {FormatByteSize(FConverter->GetSourceSize())});
    // Cleared before the sizes are logged, so that the line is written with the engine set as it
    // will be started.
    FConverter->IncludeOriginals = false;
    Log->AddInfoFmt(T(QStringLiteral("Project size %s (%s audio - %s video)")),
                    {FormatByteSize(FConverter->Capacity), FormatByteSize(FConverter->GetAudioSize()),
                     FormatByteSize(FConverter->GetVideoSize())});
  } else if (FConverter->IncludeOriginals) {
    Log->AddInfoFmt(T(QStringLiteral("Project size %s (%s audio - %s video - %s originals)")),
                    {FormatByteSize(FConverter->Capacity), FormatByteSize(FConverter->GetAudioSize()),
                     FormatByteSize(FConverter->GetVideoSize()), FormatByteSize(FConverter->GetSourceSize())});
  } else {
    Log->AddInfoFmt(T(QStringLiteral("Project size %s (%s audio - %s video)")),
                    {FormatByteSize(FConverter->Capacity), FormatByteSize(FConverter->GetAudioSize()),
                     FormatByteSize(FConverter->GetVideoSize())});
  }
  FConverter->SetPreviewEnabled(Dkp_Preview->isVisible());
  FConverter->SetPriority(static_cast<int>(FSettings->Enc_Conversion_priority()));
  // The priority menu's check follows the engine once the closing capability has it.
  FConverter->Start();
}

// Needs a converter and at least one title. On success FProjectName, FDvdFolder and the engine's
// output path are set and the folder exists. Each failure resets the engine, reports an automatic
// Build as ended and returns false, so the caller only has to stop.
bool TFrm_VelmoraMain::PrepareOutputFolder() {
  const QString working = QDir::cleanPath(FSettings->Gen_Workingfolder());
  FProjectName = ProjectFolderName(FirstPartFile(*FProject->Items(0)));
  // A working folder of "/" would give a path starting with two slashes, so it counts as empty
  // here. With "/data" and a project name of "trip" the result is "/data/trip/".
  const QString base = working == QLatin1String("/") ? QString() : working;
  FDvdFolder = base + QLatin1Char('/') + FProjectName + QLatin1Char('/');
  FConverter->OutputCluster.SetPath(FDvdFolder + QStringLiteral("VIDEO_TS/"));

  const QDir videoTs(FDvdFolder + QStringLiteral("VIDEO_TS"));
  // An existing but empty VIDEO_TS raises no question. Hidden and system entries count as content,
  // so they are not erased without asking either.
  if (videoTs.exists() &&
      !videoTs.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
    const QString question = TFmt(QStringLiteral("The folder \"%s\" does already exist."), {FDvdFolder}) +
                             QStringLiteral("\r\n") + T(QStringLiteral("All the content will be erased.")) +
                             QStringLiteral("\r\n") + T(QStringLiteral("Are you sure you want to continue?"));
    // No is the preset answer, and anything but Yes leaves the folder untouched.
    if (FPrompt->Ask(TPromptKind::Question, T(QStringLiteral("Overwriting folder")), question, TPromptButtons::YesNo,
                     TPromptAnswer::No) != TPromptAnswer::Yes) {
      FConverter->Reset();
      if (FAutoRequested) AutoBuildEndedEarly(QStringLiteral("the output folder already holds a disc"));
      return false;
    }
    // Reached only after the user's Yes. The source files are passed along because a part of the
    // project may lie inside the folder about to be emptied.
    const TOutputClearResult cleared = ClearOutputFolder(FDvdFolder, working, ProjectPartFiles());
    if (!cleared.Ok) {
      Log->AddErrorFmt(QStringLiteral("The folder \"%s\" was not emptied: %s"), {FDvdFolder, cleared.Reason});
      FPrompt->Ask(TPromptKind::Error, AppTitle,
                   QStringLiteral("The folder \"%1\" cannot be emptied: %2.").arg(FDvdFolder, cleared.Reason),
                   TPromptButtons::Ok, TPromptAnswer::Ok);
      FConverter->Reset();
      if (FAutoRequested) AutoBuildEndedEarly(QStringLiteral("the output folder cannot be emptied"));
      return false;
    }
    if (!cleared.Kept.isEmpty())
      Log->AddWarningFmt(QStringLiteral("These entries of \"%s\" are not the program's and stay: %s"),
                         {FDvdFolder, cleared.Kept.join(QStringLiteral(", "))});
  }
  // Creates the missing parent folders as well, the project's folder among them, and succeeds if
  // the folder is already there.
  if (!QDir().mkpath(FDvdFolder + QStringLiteral("AUDIO_TS"))) {
    Log->AddErrorFmt(QStringLiteral("The folder \"%s\" cannot be made"), {FDvdFolder + QStringLiteral("AUDIO_TS")});
    FPrompt->Ask(TPromptKind::Error, AppTitle,
                 QStringLiteral("The folder \"%1AUDIO_TS\" cannot be made.").arg(FDvdFolder), TPromptButtons::Ok,
                 TPromptAnswer::Ok);
    FConverter->Reset();
    if (FAutoRequested) AutoBuildEndedEarly(QStringLiteral("the output folder cannot be made"));
    return false;
  }
  // Stored only once the folder is ready; a refused Build leaves the earlier value in place.
  PH->WriteString(QStringLiteral("Dvd_Folder"), FDvdFolder);
  return true;
}

// Makes one title set for each title, in project order. It is all or nothing: the first source
// that fails resets the engine, which also gives up the titles filled before it.
bool TFrm_VelmoraMain::FillEngine() {
  for (int t = 0; t < TitleCount(); ++t) {
    TVideoSegmentstorage* title = FProject->Items(t);
    // Done once, ahead of the first title set, so the output path is known before any title is
    // added.
    if (t == 0 && !PrepareOutputFolder()) return false;
    ITitleSet* set = FConverter->AddTitleSet(title->friendly_name());
    const TAvFileCluster* cluster = title->FileSet()->Count() > 0 ? title->FileSet()->Items(0) : nullptr;
    const QString first = FirstPartFile(*title);
    LbStatus->setText(TFmt(QStringLiteral("Preparing \"%s\" for conversion ... "), {QFileInfo(first).fileName()}));
    // A missing title set, a title without a cluster and a file the engine refuses all end as a
    // null source, and so share the failure branch below.
    TAv_input_file* source =
        set && cluster ? set->AddFile(cluster->Cluster(), nullptr, cluster->duration_from_user()) : nullptr;
    if (source == nullptr) {
      Log->AddErrorFmt(QStringLiteral("File \"%s\" preparation failed. Can't continue"), {first});
      FPrompt->Ask(TPromptKind::Warning, AppTitle,
                   T(QStringLiteral("At least one file can't be converted.")) + QStringLiteral("\r\n") +
                       T(QStringLiteral("See the log for more details.")),
                   TPromptButtons::Ok, TPromptAnswer::Ok);
      FConverter->Reset();
      SetConverting(false);
      if (FAutoRequested) AutoBuildEndedEarly(QStringLiteral("a source could not be prepared"));
      return false;
    }
    // The engine works on a source object of its own, so the offsets kept in the project have to
    // be carried over to it.
    source->StartPtsOffset = cluster->start_Pts();
    source->StartDtsOffset = cluster->start_Dts();
    for (int i = 0; i < title->Streams()->Count(); ++i) {
      const Tsegment_stream* stream = title->Streams()->Items(i);
      if (TAV_Input_Stream* target = set->GetStream(i)) {
        target->Delay = stream->delay();
        target->Discard = stream->discard();
      }
      source->SetPtsOffset(i, stream->Pts_Offset());
      source->SetDtsOffset(i, stream->Dts_Offset());
    }
    for (int c = 0; c < title->Chapters()->Count(); ++c)
      if (const Tchapter* chapter = title->Chapters()->SortedItems(c))
        source->Chapters().AddAtTime(chapter->StartAsDateTime());
    for (int j = 0; j < source->AudioStreamCount(); ++j) {
      // Audio streams are matched by their number among the audio streams, not among all streams.
      // Only the first two letters of the language go on: "eng" is passed as "en".
      const Tsegment_stream* stream = title->GetAudioStream(j);
      TAV_Input_Stream* audio = set->GetAudioStream(source, j);
      // A code the DVD language table does not know leaves the stream without one.
      if (stream && audio) audio->SetLanguage(stream->language().left(2));
    }
    // The project's subtitle files, with their settings, as the title set's own.
    auto* titleSet = dynamic_cast<Tav_titleset*>(set);
    for (int k = 0; k < title->External_Subts()->Count(); ++k) {
      const TExternal_Subt* subtitle = title->External_Subts()->Items(k);
      TSttFile* file = titleSet ? titleSet->AddSubtitleFile() : nullptr;
      // Unlike a failed source, a subtitle file that cannot be added does not stop the Build. This
      // also happens when the title set is not a Tav_titleset, as only that class is asked for
      // subtitle files.
      if (file == nullptr) {
        Log->AddWarningFmt(QStringLiteral("Subtitle file \"%s\" cannot be added; the title goes on without it"),
                           {subtitle->filename()});
        continue;
      }
      file->Assign(subtitle->SttFile());
    }
  }
  return true;
}
