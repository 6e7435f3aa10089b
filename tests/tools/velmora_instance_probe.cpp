// A stand-in for the program's entry, for the instance tests: it holds the running
// marker, takes an instance (or hands its items on), serves the remote control and
// prints its index and everything it receives, one line each. It ends when its
// standard input closes.
#include "bus/AppInstances.h"
#include "bus/NamedMutex.h"
#include "bus/RemoteControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void Print(const QString& Line) {
  const QByteArray bytes = Line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

void PrintLog(const void*, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
  const QByteArray bytes = QStringLiteral("log %1: %2\n").arg(Severity).arg(SafeFormat(Fmt, Args)).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bus::TBusConnection session = bus::SessionBus();

  TNamedMutex running(QStringLiteral("VELMORA_RUNNING"), session.Connection);
  running.OnLog = PrintLog;
  running.Acquire();

  TAppInstances instances(session.Connection, session.Reason);
  const TAppInstances::TStartResult result = instances.Start(app.arguments().mid(1), QDir::currentPath());
  // As the program does: its log exists only after the start.
  instances.SetOnLog(PrintLog);
  switch (result) {
    case TAppInstances::TStartResult::Forwarded: Print(QStringLiteral("forwarded")); return 0;
    case TAppInstances::TStartResult::Failed: Print(QStringLiteral("failed")); return 1;
    case TAppInstances::TStartResult::Alone: Print(QStringLiteral("alone")); break;
    case TAppInstances::TStartResult::Running: break;
  }
  Print(QStringLiteral("instance %1").arg(instances.InstanceIndex()));

  TRemoteControl remote(instances.Connection());
  remote.OnLog = PrintLog;
  remote.OnCommand = [](TRemoteControl*, std::uint32_t WParam, std::int64_t LParam) {
    Print(QStringLiteral("command %1 %2").arg(WParam).arg(LParam));
  };
  remote.Start();
  instances.SetOnCmdLineReceived([](TAppInstances*, const QStringList& Items, const QString& WorkingFolder) {
    Print(QStringLiteral("cmdline\t%1\t%2").arg(WorkingFolder, Items.join(QLatin1Char('\t'))));
  });

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      input.setEnabled(false);
      app.quit();
    }
  });
  const int code = app.exec();
  running.Release();
  return code;
}
