// The end of a Build's road in the main window: the copy of the originals with
// its progress, the after-work step with the power-off, and the commands and
// status broadcasts of the remote control.

#include "F_VelmoraMain.h"

#include "C_Logger.h"
#include "Etr.h"
#include "G32_ProgressBar.h"
#include "Prompt.h"
#include "QtGuiDispatcher.h"
#include "U_FileBrowser.h"
#include "U_UnicodeUtils.h"
#include "U_VelmoraSettings.h"
#include "bus/RemoteControl.h"
#include "bus/SystemPower.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <cstdint>

namespace {

const QString AppTitle = QStringLiteral("Velmora");

// A system's refusal may carry anything; the log gets it without control characters.
QString WithoutControlCharacters(const QString& Text) {
  QString out;
  out.reserve(Text.size());
  for (QChar c : Text)
    if (c.category() != QChar::Other_Control) out += c;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Copy of the originals

void TFrm_VelmoraMain::CreateBrowseTree() {
  // The copy's end must come through the event loop, after its thread has
  // ended, whatever dispatcher the engine uses.
  FBrowseTree = new TBrowseTree(this, std::make_shared<TQtGuiDispatcher>());
  FBrowseTree->setObjectName(QStringLiteral("FBrowseTree"));
  FBrowseTree->OnCopyStart = [this](TBrowseTree*) { CopyOriginalsStarted(); };
  FBrowseTree->OnCopyProgress = [this](TBrowseTree*, int Value, TFileEntry* Entry) {
    CopyOriginalsProgress(Value, Entry);
  };
  FBrowseTree->OnCopyEnd = [this](TBrowseTree*, TCopyResult Result) { CopyOriginalsFinished(Result); };
}

bool TFrm_VelmoraMain::StartCopyOfOriginals() {
  if (!FBrowseTree || !FConverter) return false;
  FBrowseTree->Clear();
  FBrowseTree->ScanFolder(FDvdFolder + QStringLiteral("VIDEO_TS"), false);
  const std::int64_t videoTs = FBrowseTree->TotalSize();
  const std::int64_t sources = FConverter->GetSourceSize();
  // Signed 64 bits: a huge source cannot wrap the sum into a fit.
  const bool fits = sources >= 0 && videoTs >= 0 && sources <= INT64_MAX - videoTs &&
                    sources + videoTs < FConverter->Capacity;
  FBrowseTree->Clear();
  if (!fits) return false;
  FBrowseTree->OnLog = Log->FmtHandler();
  if (!FBrowseTree->AddFiles(ProjectPartFiles())) return false;
  return FBrowseTree->Start(FDvdFolder + QStringLiteral("ORIGINAL/"));
}

void TFrm_VelmoraMain::CopyOriginalsStarted() {
  SetCopying(true);
  Pgb_progress->SetPosition(0);
  Pgb_progress->setVisible(true);
  LbStatus->setVisible(true);
  ETR->Stop();
  ETR->SetMin(0);
  ETR->SetMax(ProgressMax);
  ETR->Start();
  BroadcastNotify(VELMORA_NOTIFY_COPY_STARTED, 0);
  WriteCompletionStatus(QStringLiteral("filecopy"));
}

void TFrm_VelmoraMain::CopyOriginalsProgress(int Value, TFileEntry* Entry) {
  const QString name = Entry ? UnicodeExtractFileName(Entry->FName) : QString();
  StatusBar->showMessage(TFmt(QStringLiteral("Please wait, copying \"%s\"..."), {name}));
  Pgb_progress->SetPosition(Value);
  BroadcastNotify(VELMORA_NOTIFY_COPY_PROGRESS, Value);
  SetTitle(QStringLiteral("%1 - %2%").arg(AppTitle).arg(Value * 100.0 / 65535.0, 0, 'f', 1));
}

void TFrm_VelmoraMain::CopyOriginalsFinished(TCopyResult Result) {
  SetTitle(AppTitle);
  ETR->Stop();
  const bool copied = Result == TCopyResult::AllCopied;
  if (copied) {
    StatusBar->showMessage(T(QStringLiteral("File copying completed")));
  } else {
    const QString warning = Result == TCopyResult::Cancelled
                                ? T(QStringLiteral("The copy of the original files was cancelled"))
                                : T(QStringLiteral("Some original files were not copied - See log for details"));
    Log->AddWarning(warning);
    StatusBar->showMessage(warning);
  }
  Pgb_progress->SetPosition(Pgb_progress->GetMax());
  SetCopying(false);
  // Peers wait for the end of the copy, whatever its result.
  BroadcastNotify(VELMORA_NOTIFY_COPY_DONE, 1);
  // After a close confirmed during the copy only the after-work step follows.
  if (!FCloseRequested && FSettings->Burn_On_Dvd()) BurnNotAvailable();
  // No burn follows yet, so the copy's result is the Build's.
  WriteCompletionStatus(copied ? QStringLiteral("ok") : QStringLiteral("failed"));
  QueueAfterWork();
}

// ---------------------------------------------------------------------------
// After-work

void TFrm_VelmoraMain::DoAfterOperation() {
  if (ActShutDown->isChecked()) {
    if (!FServices.Power) {
      Log->AddError(QStringLiteral("The computer cannot be shut down: no power control"));
    } else if (auto done = FServices.Power->ShutDown(); !done) {
      Log->AddErrorFmt(QStringLiteral("The computer cannot be shut down: %s"), {WithoutControlCharacters(done.error())});
    }
    close();
  } else if (ActCloseOnTerminate->isChecked()) {
    close();
  } else {
    FPrompt->Ask(TPromptKind::Information, AppTitle, T(QStringLiteral("Operation complete.")), TPromptButtons::Ok,
                 TPromptAnswer::Ok);
  }
}

// ---------------------------------------------------------------------------
// Remote control

void TFrm_VelmoraMain::StartRemoteControl() {
  FRemoteControl = std::make_unique<TRemoteControl>(FServices.Session);
  FRemoteControl->OnLog = Log->FmtHandler();
  FRemoteControl->OnCommand = [this](TRemoteControl*, std::uint32_t WParam, std::int64_t LParam) {
    AppEvtMessage(WParam, LParam);
  };
  FRemoteControl->Start();
}

void TFrm_VelmoraMain::AppEvtMessage(std::uint32_t WParam, std::int64_t LParam) { RunRemoteCommand(*this, WParam, LParam); }

void TFrm_VelmoraMain::SetDockVisible(TRemoteDock Dock, bool Visible) {
  QDockWidget* dock = Dock == TRemoteDock::Preview ? Dkp_Preview : Dock == TRemoteDock::Info ? Dkp_Info : Dkp_Log;
  if (dock) dock->setVisible(Visible);
}

void TFrm_VelmoraMain::SetConversionPaused(bool Paused) {
  if (!FConverting || !FConverter || FConverter->Paused() == Paused) return;
  FConverter->SetPaused(Paused);
}

void TFrm_VelmoraMain::CloseFromRemote() { close(); }

void TFrm_VelmoraMain::EndProcessNow() {
  TProcessEnd steps;
  steps.WorkRunning = [this] { return FConverting || FCopying || FBurning || (FConverter && FConverter->Busy()); };
  steps.AbortWork = [this] {
    if (FConverter) FConverter->Abort();
    if (FBrowseTree) FBrowseTree->Cancel(true);
  };
  steps.WriteCompletionStatus = [this](const QString& Status) { WriteCompletionStatus(Status); };
  steps.SaveLog = [this] {
    Log->AddInfo(QStringLiteral("Ended at once by a remote command"));
    // Entries the work threads queued a moment ago belong to the session too.
    QCoreApplication::sendPostedEvents(Log, QEvent::MetaCall);
    Log->SaveToFile(Log->GetLogFileName());
  };
  steps.Exit = FServices.ExitProcess;
  EndProcessAtOnce(steps);
}
