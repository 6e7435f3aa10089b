#pragma once
// TLog: the program's log. It keeps every entry of the session in memory (newest
// first), accepts entries from any thread, mirrors the session into a crash log
// after every entry so that a crash leaves a record, and writes the session into
// the log file when it goes.
//
// The crash log is written whole once (when crash logging starts, oldest entry
// first) and from then on every entry is appended to it with one write, so an
// entry costs the same however long the session is, and each entry is in the
// file (in the system's hands) before the call that stored it returns.
//
// Entries from threads other than the log's own (the GUI thread) are queued to it
// and stored when its event loop runs, so the entry list, the crash log, the view
// and OnLogEntryAdded are only ever touched by the GUI thread and need no lock.
// The log file is replaced by writing a new file and renaming it over the old
// one, so a crash or a full disk never costs the history that was already written.

#include "U_LogConsts.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>

// What a view of the log is told; the view asks for the texts itself.
class ILogView {
public:
  virtual ~ILogView() = default;
  virtual void LogEntryAboutToBeAdded() = 0;  // a new entry will become row 0
  virtual void LogEntryAdded() = 0;
  virtual void LogDetached() = 0;  // the log no longer serves the view
};

class TLog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString DateFormat READ GetDateFormat WRITE SetDateFormat)
  Q_PROPERTY(bool CrashLog READ GetCrashLog WRITE SetCrashLog)
  Q_PROPERTY(QString LogFileName READ GetLogFileName WRITE SetLogFileName)
  Q_PROPERTY(int LogFileSize READ GetLogFileSize WRITE SetLogFileSize)
  Q_PROPERTY(bool Autosave READ GetAutosave WRITE SetAutosave)
  Q_PROPERTY(QString LastLogEntry READ GetLastLogEntry)
public:
  // AppDataFolder empty: the "Quarn" folder of the user's data folder
  // (~/.local/share/Quarn), which holds the log file and the crash log.
  explicit TLog(QObject* Owner = nullptr, const QString& AppDataFolder = {});
  ~TLog() override;

  // Add methods: any thread.
  void AddEntry(const void* Sender, TSeverity Severity, const QString& Text);
  void AddEntryFmt(const void* Sender, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args);
  void AddInfo(const QString& Text) { AddEntry(this, EVT_INFO, Text); }
  void AddWarning(const QString& Text) { AddEntry(this, EVT_WARNING, Text); }
  void AddError(const QString& Text) { AddEntry(this, EVT_ERROR, Text); }
  void AddInfoFmt(const QString& Fmt, const TFmtArgs& Args) { AddEntryFmt(this, EVT_INFO, Fmt, Args); }
  void AddWarningFmt(const QString& Fmt, const TFmtArgs& Args) { AddEntryFmt(this, EVT_WARNING, Fmt, Args); }
  void AddErrorFmt(const QString& Fmt, const TFmtArgs& Args) { AddEntryFmt(this, EVT_ERROR, Fmt, Args); }
  // "[X] Text" when Checked, else "[ ] Text", as information.
  void AddCheck(const QString& Text, bool Checked);
  // The handler to give every TLoggingObject (and the engines) as OnLog.
  TLogFmtEvent FmtHandler();

  // The rest: the log's own thread only.
  int Count() const { return static_cast<int>(FEntries.size()); }
  const TLoggedEvent& GetEvent(int Index) const { return FEntries.at(static_cast<size_t>(Index)).Event; }
  // Puts the entries whose severity is in Filter, newest first, as one block at the
  // top of Lines; with MaxLines > 0 Lines is then cut to the larger of MaxLines and
  // the number of entries. Returns the number of lines put in.
  int GetLines(QStringList& Lines, TSeveritySet Filter, int MaxLines) const;
  // Writes the session in LogFileMode; never throws. A failed write is tried once
  // more under the bare file name in the current folder. True when one of them
  // succeeded (or there was nothing to write).
  bool SaveToFile(const QString& FileName) noexcept;
  QString LastSaveError() const { return FLastSaveError; }
  // <crash-log base>.log, or <crash-log base>_<CrashLogNumber>.log from 1 on.
  QString GetCrashLogFileName() const;
  // Five information lines: the system, the program's path and version, the
  // system's and the user's default language.
  void LogSystemInfo();
  void LogException(const std::exception& E);
  // For catch (...): a std::exception is named, anything else is "unknown".
  void LogException(std::exception_ptr E);
  QString OSDescription() const { return FOSDescription; }
  static QString DetectOS();

  QString GetLastLogEntry() const { return FLastLogEntry; }
  TSeverity GetLastLogSeverity() const { return FLastLogSeverity; }
  QString GetDateFormat() const { return FDateFormat; }
  void SetDateFormat(const QString& Value) { FDateFormat = Value; }
  bool GetCrashLog() const { return FCrashLog; }
  // Switching it on writes the crash log of the session so far at once.
  void SetCrashLog(bool Value);
  QString GetLogFileName() const { return FLogFileName; }
  void SetLogFileName(const QString& Value) { FLogFileName = Value; }
  TLogFileMode GetLogFileMode() const { return FLogFileMode; }
  void SetLogFileMode(TLogFileMode Value) { FLogFileMode = Value; }
  int GetLogFileSize() const { return FLogFileSize; }
  void SetLogFileSize(int Value) { FLogFileSize = Value; }
  TSeveritySet GetLogFileFilter() const { return FLogFileFilter; }
  void SetLogFileFilter(TSeveritySet Value) { FLogFileFilter = Value; }
  bool GetAutosave() const { return FAutosave; }
  void SetAutosave(bool Value) { FAutosave = Value; }
  QString AppDataFolder() const { return FAppData; }

  ILogView* VTV() const { return FVTV; }
  // Binds a view (or none); the previous view is told that it is detached.
  void SetVTV(ILogView* View);

  // The text of column 0 of the view: the time in DateFormat, "-" when unknown.
  QString TimeText(const TLoggedEvent& E) const;

  // Fired after every stored entry, on the log's thread.
  TLogAddEvent OnLogEntryAdded;
  // Index of this instance among the running instances; set before CrashLog.
  int CrashLogNumber = 0;
  // The clock of time stamps and of decorated file names (tests set it).
  std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };

  // Old log files above this size are not read (and so not rewritten).
  static constexpr qint64 MaxLogFileBytes = 64 * 1024 * 1024;

private:
  void Store(TSeverity Severity, const QString& Text);
  QDateTime Now() const;
  void WriteCrashLog();
  // Closes the crash log the entries are appended to (if open).
  void CloseCrashLog();

  // An entry with its file line as last formed. Lines are formed once and again
  // only when the severity word they hold was replaced (a language switch).
  struct TEntry {
    TLoggedEvent Event;
    mutable QString Line;
    mutable QString Word;
  };
  const QString& LineOf(const TEntry& E) const;
  std::deque<TEntry> FEntries;  // newest first
  QString FLastLogEntry;
  TSeverity FLastLogSeverity = EVT_INFO;
  QString FDateFormat = QStringLiteral("hh:nn:ss");
  bool FCrashLog = true;
  QString FAppData;
  QString FLogFileName;
  QString FCrashLogBase;
  TLogFileMode FLogFileMode = LFM_NORMAL;
  int FLogFileSize = 0;
  TSeveritySet FLogFileFilter = TSeveritySet::All();
  bool FAutosave = true;
  QString FOSDescription;
  bool FCrashStopped = false;
  bool FCrashDeferred = false;
  bool FCrashReported = false;
  int FCrashFd = -1;       // the crash log open for appending, or -1
  QString FCrashFdName;    // the name it was opened under
  QString FLastSaveError;
  ILogView* FVTV = nullptr;
};

// A date-time in the program's date-time format syntax ("hh:nn:ss", "dd-mm-yy",
// "yyyy", "zzz"; "m" right after an hour means minutes; quoted text stays).
QString FormatDateTimeText(const QString& Format, const QDateTime& When);
