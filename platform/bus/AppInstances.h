#pragma once
// Up to four instances of the program per user. Each running instance owns one of
// the bus names "org.quarn.Velmora.Instance0" ... "Instance3"; the first free one
// is its index. A further start hands its command-line items, with its working
// folder, to the lowest-numbered running instance and ends. The bus settles races
// between starts and frees the name of an instance that crashed.

#include "bus/BusCommon.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>

class TAppInstances : public QObject, public TLoggingObject {
public:
  static constexpr int MaxInstances = 4;
  // The largest command line Linux gives a program.
  static constexpr int MaxItems = 10000;
  static constexpr qsizetype MaxBytes = 2 * 1024 * 1024;
  // How long a further start waits for a running instance to take its items.
  static constexpr int ForwardTimeoutMs = 10000;
  // Command lines that arrive before a handler is set.
  static constexpr int MaxKept = 16;

  enum class TStartResult {
    Running,    // this process holds an instance name and runs
    Forwarded,  // the items went to a running instance: end with exit code 0
    Alone,      // no session bus: run as index 0, without instances
    Failed,     // all names taken and no instance answered: end with exit code 1
  };

  using TCmdLineEvent =
      std::function<void(TAppInstances* Sender, const QStringList& Items, const QString& WorkingFolder)>;

  // Session is the session-bus connection (bus::NoBus() for none); Reason says why
  // there is none.
  explicit TAppInstances(QDBusConnection Session, const QString& NoBusReason = QString());
  ~TAppInstances() override;

  // Called in main() before the forms. A failure is also written to standard error.
  TStartResult Start(const QStringList& Items, const QString& WorkingFolder);

  // 0..3; 0 also when alone.
  int InstanceIndex() const { return FIndex; }
  QDBusConnection Connection() const { return FConnection; }
  // The instance name this process holds; empty when it holds none.
  QString InstanceName() const { return FName; }

  // Sets the handler of handed-over command lines, on the GUI thread, after the
  // call has been answered; command lines kept until now are handed to it first.
  void SetOnCmdLineReceived(TCmdLineEvent Handler);
  // Sets OnLog and hands it what was logged before it was set (the no-bus warning
  // is logged in main(), before the program's log exists).
  void SetOnLog(TLogFmtEvent Handler);

  void SetUidSource(bus::TUidSource Source) { FCheck.SetUidSource(std::move(Source)); }

private:
  struct TKeptLine {
    TSeverity Severity;
    QString Fmt;
    TFmtArgs Args;
  };
  void HandleCall(const QDBusMessage& Message);
  void Deliver();
  bool TakeFreeName();
  void ReportFailure(const QString& Text);

  QDBusConnection FConnection;
  QString FNoBusReason;
  bus::TCallerCheck FCheck;
  bus::TBusObject* FObject = nullptr;
  int FIndex = 0;
  QString FName;
  TCmdLineEvent FOnCmdLineReceived;
  struct TCmdLine {
    QStringList Items;
    QString WorkingFolder;
  };
  std::deque<TCmdLine> FPending;
  std::vector<TKeptLine> FKeptLog;
};
