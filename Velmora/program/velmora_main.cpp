// The program velmora: holds the running marker and its instance, then runs the
// main window until it closes. Exit status 1 when the start-up failed or the
// last work of this process ended "failed", else 0.
#include "AppInfo.h"
#include "C_Logger.h"
#include "F_VelmoraMain.h"
#include "Prompt.h"
#include "QtGuiDispatcher.h"
#include "authoring/IfoNavigationWriter.h"
#include "bus/AppInstances.h"
#include "bus/NamedMutex.h"
#include "bus/SystemPower.h"
#include "codec/PlatformDecoders.h"
#include "menu/MenuVobEncoder.h"
#include "mux/U_DVDMux_50.h"
#include "source/Av_titleset.h"
#include "transcode/TitleSetTranscoder.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <memory>

namespace {

// Until the window's log exists, what the bus layers report goes to standard error.
void PrintLog(const void*, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
  if (Severity == EVT_DEBUG) return;
  std::fprintf(stderr, "velmora: %s\n", qPrintable(SafeFormat(Fmt, Args)));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  velmora::SetApplicationIdentity();
  QGuiApplication::setApplicationDisplayName(QString());

  const bus::TBusConnection session = bus::SessionBus();
  TNamedMutex running(QStringLiteral("VELMORA_RUNNING"), session.Connection);
  running.OnLog = PrintLog;
  running.Acquire();

  const QStringList arguments = app.arguments().mid(1);
  TAppInstances instances(session.Connection, session.Reason);
  switch (instances.Start(arguments, QDir::currentPath())) {
    case TAppInstances::TStartResult::Forwarded: return 0;
    case TAppInstances::TStartResult::Failed: return 1;
    case TAppInstances::TStartResult::Alone:
    case TAppInstances::TStartResult::Running: break;
  }

  TQtGuiDispatcher dispatcher;
  TSourceTitleSetFactory titleSets;
  TTitleSetTranscoder transcoder;
  TIfoNavigationWriter navigation;
  TMenuVobEncoder menu;

  TMainWindowServices services;
  services.Seams = {&titleSets, &transcoder, &menu, &navigation};
  services.Dispatcher = &dispatcher;
  services.RegisterCodecs = [] {
    RegisterDvdMuxFormat();
    RegisterWindowsMediaDecoders();
  };
  services.Arguments = arguments;
  services.CurrentFolder = QDir::currentPath();
  services.InstanceIndex = instances.InstanceIndex();
  services.Session = instances.Connection();
  // VELMORA_POWER=fake gives the recording fake: no test can power anything off.
  const std::unique_ptr<ISystemPower> power = CreateSystemPower();
  services.Power = power.get();

  int code = 0;
  {
    TFrm_VelmoraMain window(std::move(services));
    // The layer's messages (the warning of a run without a bus among them) go to the log now.
    instances.SetOnLog(window.Log->FmtHandler());
    if (auto* logging = dynamic_cast<TLoggingObject*>(power.get())) logging->OnLog = window.Log->FmtHandler();
    instances.SetOnCmdLineReceived(
        [&window](TAppInstances*, const QStringList& Items, const QString& WorkingFolder) {
          window.AppInstancesCmdLineReceived(Items, WorkingFolder);
        });
    // With nobody at the machine the log is also the program's standard error;
    // the prompt's own lines are there already.
    if (IsUnattended())
      window.Log->OnLogEntryAdded = [](const void*, TSeverity Severity, const QString& Text) {
        if (Severity == EVT_DEBUG || Text.startsWith(QLatin1String("Unattended answer "))) return;
        const QByteArray line = Text.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
      };
    // The other forms join here as their capabilities land.
    window.show();
    code = app.exec();
    instances.SetOnCmdLineReceived(nullptr);
    instances.SetOnLog(PrintLog);
    if (auto* logging = dynamic_cast<TLoggingObject*>(power.get())) logging->OnLog = PrintLog;
    if (window.StartupFailed() || window.LastCompletionStatus() == QLatin1String("failed")) code = 1;
  }
  running.Release();
  return code;
}
