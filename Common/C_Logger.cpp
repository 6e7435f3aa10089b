/*
 * Collects log entries in a list owned by one thread and carries them to a crash log, an optional
 * view and, at the end or on request, a log file. Each add call ends in Store, directly or through
 * the event queue; Store stamps the entry, puts it at the front, tells the view, mirrors it to the
 * crash log and then fires the callback. Both files take their text from GetLines, which sorts and
 * filters the list and reuses cached lines. The crash log is removed only after the session was
 * saved elsewhere, so a failed save leaves it in place.
 */
#include "C_Logger.h"

#include "AtomicFile.h"
#include "Lang_Names.h"
#include "VersionInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <typeinfo>
#include <vector>

namespace {

// Works without an application object too: the path is then empty and the fixed name is used.
QString ProgramBaseName() {
  const QString App = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
  const QString Base = QFileInfo(App).completeBaseName();
  return Base.isEmpty() ? QStringLiteral("velmora") : Base;
}

// The name with its last extension replaced.
QString ChangeExt(const QString& Name, const QString& Ext) {
  const qsizetype Dot = Name.lastIndexOf(u'.');
  return (Dot >= 0 ? Name.left(Dot) : Name) + Ext;
}

// __cxa_demangle returns a malloc buffer, so the pointer releases it with std::free. When
// demangling fails, the raw name is returned.
QString Demangled(const char* Name) {
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> D(abi::__cxa_demangle(Name, nullptr, nullptr, &Status), std::free);
  return QString::fromUtf8(Status == 0 && D ? D.get() : Name);
}

void Complain(const QString& Text) { std::fprintf(stderr, "velmora: %s\n", Text.toLocal8Bit().constData()); }

}  // namespace

// Walks the format in runs of one letter, ignoring case, and the run's length picks the form: for
// 5 March, "d" gives "5", "dd" gives "05" and "ddd" the short day name. Characters that are not
// format letters are copied as they stand.
QString FormatDateTimeText(const QString& Format, const QDateTime& When) {
  const QLocale Loc;
  const QDate D = When.date();
  const QTime T = When.time();
  QString Out;
  bool AfterHour = false;
  auto Num = [](int V, int Digits) { return QStringLiteral("%1").arg(V, Digits, 10, QChar(u'0')); };
  for (qsizetype i = 0; i < Format.size();) {
    const QChar C = Format[i];
    if (C == u'\'' || C == u'"') {
      const qsizetype End = Format.indexOf(C, i + 1);
      // Without a closing quote, End is -1 and mid takes everything to the end of the format.
      Out += Format.mid(i + 1, End < 0 ? -1 : End - i - 1);
      i = End < 0 ? Format.size() : End + 1;
      continue;
    }
    const QChar L = C.toLower();
    qsizetype N = 1;
    while (i + N < Format.size() && Format[i + N].toLower() == L) ++N;
    bool Hour = false;
    switch (L.unicode()) {
      // The year 2005 gives "05" for "yy" (2005 % 100 = 5, padded to two digits) and "2005" from
      // three letters on.
      case u'y': Out += N >= 3 ? Num(D.year(), 4) : Num(D.year() % 100, 2); break;
      case u'm':
        if (AfterHour)
          Out += Num(T.minute(), N >= 2 ? 2 : 1);
        else if (N >= 4)
          Out += Loc.monthName(D.month(), QLocale::LongFormat);
        else if (N == 3)
          Out += Loc.monthName(D.month(), QLocale::ShortFormat);
        else
          Out += Num(D.month(), int(N));
        break;
      case u'd':
        if (N >= 4)
          Out += Loc.dayName(D.dayOfWeek(), QLocale::LongFormat);
        else if (N == 3)
          Out += Loc.dayName(D.dayOfWeek(), QLocale::ShortFormat);
        else
          Out += Num(D.day(), int(N));
        break;
      case u'h':
        Out += Num(T.hour(), N >= 2 ? 2 : 1);
        Hour = true;
        break;
      case u'n': Out += Num(T.minute(), N >= 2 ? 2 : 1); break;
      case u's': Out += Num(T.second(), N >= 2 ? 2 : 1); break;
      case u'z': Out += Num(T.msec(), N >= 3 ? 3 : 1); break;
      default:
        // Separators keep "hh:mm" reading minutes.
        Out += Format.mid(i, N);
        // Skips the update of AfterHour below: in "hh:mm" the colon leaves it true, so "mm" is
        // read as minutes, while in "dd-mm" it was never set and "mm" is the month.
        i += N;
        continue;
    }
    // A letter field other than the hour clears the flag, so in "hh:mm dd-mm" the second "mm" is
    // the month again.
    AfterHour = Hour;
    i += N;
  }
  return Out;
}

TLog::TLog(QObject* Owner, const QString& AppDataFolder) : QObject(Owner) {
  FAppData = AppDataFolder.isEmpty()
                 ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quarn")
                 : AppDataFolder;
  QDir().mkpath(FAppData);
  const QString Base = ProgramBaseName();
  FLogFileName = FAppData + u'/' + Base + QStringLiteral(".log");
  FCrashLogBase = FAppData + u'/' + Base + QStringLiteral("_crash");
  FOSDescription = DetectOS();
  // The opening banner is not mirrored yet: the application sets this instance's
  // CrashLogNumber only after construction, and a crash log written now would
  // overwrite the one of the first running instance and stay behind at the end.
  FCrashDeferred = true;
  Store(EVT_INFO, STR_SESSION_STARTED);
  FCrashDeferred = false;
}

// Switching off closes the file but leaves it on disk. The close also makes a later switch-on
// write the whole session again, which brings in the entries stored in between. FCrashLog starts
// as true, so setting true on a new log writes nothing; the next stored entry does.
void TLog::SetCrashLog(bool Value) {
  const bool WasOn = FCrashLog;
  FCrashLog = Value;
  if (!Value) CloseCrashLog();
  if (Value && !WasOn) WriteCrashLog();
}

// The order matters: the view is detached first so that it hears nothing of the last entries, then
// the closing banner is stored so that the save includes it. The catch blocks are needed because
// an exception leaving a destructor ends the program.
TLog::~TLog() {
  try {
    SetVTV(nullptr);
    // Entries that worker threads queued just before the end still belong to the
    // session: store them before the closing banner.
    if (QThread::currentThread() == thread()) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    Store(EVT_INFO, STR_SESSION_CLOSED);
    if (FAutosave) SaveToFile(FLogFileName);
    CloseCrashLog();
  } catch (const std::exception& E) {
    Complain(QString::fromUtf8(E.what()));
  } catch (...) {
    Complain(QStringLiteral("unknown failure while closing the log"));
  }
}

void TLog::SetVTV(ILogView* View) {
  if (FVTV == View) return;
  ILogView* Old = FVTV;
  // The new view is in place before the old one is told, so a call to VTV() from LogDetached
  // already sees the new binding.
  FVTV = View;
  if (Old) Old->LogDetached();
}

void TLog::AddEntry(const void*, TSeverity Severity, const QString& Text) {
  if (QThread::currentThread() != thread()) {
    // The lambda holds its own copy of the text, as the caller may be gone when it runs. The time
    // stamp is taken in Store, so a queued entry carries the time of storing, not of the call.
    QMetaObject::invokeMethod(this, [this, Severity, Text] { Store(Severity, Text); }, Qt::QueuedConnection);
    return;
  }
  Store(Severity, Text);
}

void TLog::AddEntryFmt(const void* Sender, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
  AddEntry(Sender, Severity, SafeFormat(Fmt, Args));
}

void TLog::AddCheck(const QString& Text, bool Checked) {
  AddEntry(this, EVT_INFO, (Checked ? QStringLiteral("[X] ") : QStringLiteral("[ ] ")) + Text);
}

// The handler captures this log, so it must not be called after the log is destroyed.
TLogFmtEvent TLog::FmtHandler() {
  return [this](const void* Sender, TSeverity S, const QString& F, const TFmtArgs& A) { AddEntryFmt(Sender, S, F, A); };
}

// An emptied Clock falls back to the system time, where calling it would throw.
QDateTime TLog::Now() const { return Clock ? Clock() : QDateTime::currentDateTime(); }

// Runs on the log's thread only. The view is told before and after the insertion, so it can
// bracket its row change. The crash log is written before OnLogEntryAdded, so the entry is already
// recorded if the handler crashes.
void TLog::Store(TSeverity Severity, const QString& Text) {
  TLoggedEvent E;
  E.Severity = Severity > EVT_DEBUG ? EVT_UNKNOWN : Severity;
  E.SetMoment(Now());
  E.Text = Text;
  // Taken before the insertion, so the first entry gets number 0.
  E.Number = Count();
  FLastLogEntry = Text;
  FLastLogSeverity = E.Severity;
  if (FVTV) FVTV->LogEntryAboutToBeAdded();
  FEntries.push_front(TEntry{std::move(E), {}, {}});
  if (FVTV) FVTV->LogEntryAdded();
  WriteCrashLog();
  if (OnLogEntryAdded) OnLogEntryAdded(this, FLastLogSeverity, FLastLogEntry);
}

// Sorts pointers, which leaves the stored entries in place and uncopied. The stable sort keeps the
// list's own newest-first order for entries that compare equal.
int TLog::GetLines(QStringList& Lines, TSeveritySet Filter, int MaxLines) const {
  std::vector<const TEntry*> Sorted;
  Sorted.reserve(FEntries.size());
  for (const TEntry& E : FEntries) Sorted.push_back(&E);
  std::stable_sort(Sorted.begin(), Sorted.end(), [](const TEntry* A, const TEntry* B) {
    return CompareEventsNewestFirst(A->Event, B->Event) < 0;
  });
  QStringList Block;
  Block.reserve(static_cast<qsizetype>(Sorted.size()));
  for (const TEntry* E : Sorted)
    if (Filter.Contains(E->Event.Severity)) Block += LineOf(*E);
  const int Written = static_cast<int>(Block.size());
  Lines = Block + Lines;
  if (MaxLines > 0) {
    // The block never holds more than Count() lines, so the cut only takes lines that were in
    // Lines before, from the bottom. With MaxLines 100, 30 entries leave up to 100 lines and 250
    // entries up to 250.
    const qsizetype Limit = std::max<qsizetype>(MaxLines, Count());
    if (Lines.size() > Limit) Lines.erase(Lines.begin() + Limit, Lines.end());
  }
  return Written;
}

// A null Line marks an entry whose text was not formed yet. The severity word is looked up on each
// call, as comparing it is what reveals a language switch.
const QString& TLog::LineOf(const TEntry& E) const {
  const QString Word = E.Event.SeverityText();
  if (E.Line.isNull() || Word != E.Word) {
    E.Line = E.Event.AsText();
    E.Word = Word;
  }
  return E.Line;
}

QString TLog::GetCrashLogFileName() const {
  return CrashLogNumber < 1 ? FCrashLogBase + QStringLiteral(".log")
                            : FCrashLogBase + u'_' + QString::number(CrashLogNumber) + QStringLiteral(".log");
}

// Clearing the descriptor and the name makes the next WriteCrashLog start over with the whole
// session.
void TLog::CloseCrashLog() {
  if (FCrashFd >= 0) ::close(FCrashFd);
  FCrashFd = -1;
  FCrashFdName.clear();
}

// Appends the newest entry when the right file is open, else writes the session so far and opens
// the file. A changed CrashLogNumber gives another name and so leads to a whole new file. Debug
// entries are left out on both ways.
void TLog::WriteCrashLog() {
  if (!FCrashLog || FCrashStopped || FCrashDeferred) return;
  const QString Name = GetCrashLogFileName();
  bool Written = false;
  if (FCrashFd >= 0 && Name == FCrashFdName) {
    // The newest entry goes on at the end, in one write: the file never holds
    // half a line that a later entry would continue.
    const TEntry& E = FEntries.front();
    if (E.Event.Severity == EVT_DEBUG) return;
    const QByteArray Line = LineOf(E).toUtf8() + '\n';
    ssize_t N;
    do N = ::write(FCrashFd, Line.constData(), static_cast<size_t>(Line.size()));
    while (N < 0 && errno == EINTR);
    // A short write counts as a failure, just like an error.
    Written = N == Line.size();
  } else {
    // The session so far, oldest first, then the file stays open for the entries
    // to come. Not synced: the crash log is there for a crash of the program,
    // which data in the system's hands survives; a sync per entry would stall the
    // GUI thread.
    CloseCrashLog();
    TSeveritySet Filter = TSeveritySet::All();
    Filter.Exclude(EVT_DEBUG);
    QStringList Lines;
    GetLines(Lines, Filter, 0);
    // GetLines delivers newest first, but appending needs the oldest at the top.
    std::reverse(Lines.begin(), Lines.end());
    QDir().mkpath(QFileInfo(Name).path());
    if (SaveLinesAtomically(Name, Lines, false)) {
      // Opened only after the save, because its rename puts a new file under this name; a
      // descriptor opened earlier would point to the replaced one.
      FCrashFd = ::open(QFile::encodeName(Name).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
      FCrashFdName = Name;
      Written = FCrashFd >= 0;
    }
  }
  if (Written) return;
  CloseCrashLog();
  // Must be set before the error is added: AddErrorFmt comes back here through Store, and without
  // the flag each failed write would cause the next.
  FCrashStopped = true;
  if (FCrashReported) return;
  FCrashReported = true;
  AddErrorFmt(QStringLiteral("Log file can't be saved on disk. Please select a different location - Current \"%s\""),
              {Name});
}

// Splits the name into folder and file, builds the lines for the mode, writes them and then drops
// the crash log. "/home/u/a.log" gives "/home/u" and "a.log", "/a.log" gives "/", and a bare
// "a.log" goes into FAppData.
bool TLog::SaveToFile(const QString& FileName) noexcept {
  try {
    if (FileName.isEmpty() || FEntries.empty()) return true;
    const qsizetype Slash = FileName.lastIndexOf(u'/');
    QString Folder = Slash < 0 ? QString() : (Slash == 0 ? QStringLiteral("/") : FileName.left(Slash));
    if (Folder.isEmpty()) Folder = FAppData;
    const QString Name = FileName.mid(Slash + 1);
    QDir().mkpath(Folder);
    const QString Dir = Folder.endsWith(u'/') ? Folder : Folder + u'/';
    QString Target = Dir + Name;
    QStringList Lines;
    QString Error;
    switch (FLogFileMode) {
      case LFM_DECORELOGFILE:
        // "app.log" becomes, for example, "app_05-03-24_14-30-00.log". The pattern follows Qt's
        // rules, where MM is the month and mm the minutes, unlike FormatDateTimeText.
        Target = Dir + ChangeExt(Name, u'_' + Now().toString(QStringLiteral("dd-MM-yy_HH-mm-ss")) +
                                           QStringLiteral(".log"));
        GetLines(Lines, FLogFileFilter, FLogFileSize);
        break;
      case LFM_INCREMENTAL: {
        auto Old = LoadLines(Target, MaxLogFileBytes);
        // An old file that cannot be read is never replaced: it holds the history.
        if (Old)
          Lines = std::move(*Old);
        else
          Error = Old.error();
        // Two empty lines part the new block, which GetLines puts on top, from the older sessions
        // below. Here FLogFileSize can cut old lines; in the other modes Lines starts empty and
        // nothing is cut.
        Lines.prepend(QString());
        Lines.prepend(QString());
        GetLines(Lines, FLogFileFilter, FLogFileSize);
        break;
      }
      case LFM_NORMAL:
      default: GetLines(Lines, FLogFileFilter, FLogFileSize); break;
    }
    if (Error.isEmpty())
      if (auto W = SaveLinesAtomically(Target, Lines, true); !W) Error = W.error();
    if (!Error.isEmpty()) {
      FLastSaveError = Fmt("Log file \"%s\" can't be saved: %s", Target, Error);
      Complain(FLastSaveError);
      const QString Retry = QDir::currentPath() + u'/' + Name;
      // If both names mean the same file, a second try is pointless, and after a failed load it
      // would overwrite the history that could not be read.
      if (QFileInfo(Retry).absoluteFilePath() == QFileInfo(Target).absoluteFilePath()) return false;
      if (auto W = SaveLinesAtomically(Retry, Lines, true); !W) {
        FLastSaveError += Fmt("; \"%s\" can't be saved either: %s", Retry, W.error());
        Complain(FLastSaveError);
        return false;
      }
    }
    // Only now is the session safe in a log file, so the crash log may go; an
    // entry after this starts a new one with the whole session.
    if (FCrashLog) {
      // Without the close, later entries would be appended to the removed file and vanish with it.
      CloseCrashLog();
      QFile::remove(GetCrashLogFileName());
    }
    return true;
  } catch (const std::exception& E) {
    FLastSaveError = QString::fromUtf8(E.what());
  } catch (...) {
    FLastSaveError = QStringLiteral("unknown failure");
  }
  Complain(FLastSaveError);
  return false;
}

QString TLog::DetectOS() {
  return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + u' ' +
         QSysInfo::kernelVersion() + QStringLiteral(", ") + QSysInfo::currentCpuArchitecture() + u')';
}

void TLog::LogSystemInfo() {
  AddInfo(QStringLiteral("OS : ") + FOSDescription);
  const QString Exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
  AddInfoFmt(QStringLiteral("ExeName : \"%s\""), {Exe});
  TVersionInfo V;
  V.UseApplicationFile();
  AddInfoFmt(QStringLiteral("Version %s"), {V.FileVersion()});
  TLAnguage L;
  AddInfoFmt(QStringLiteral("System default language : %s"), {L.SystemDefaultText()});
  AddInfoFmt(QStringLiteral("User default language : %s"), {L.UserDefaultText()});
}

void TLog::LogException(const std::exception& E) {
  // typeid on the reference gives the thrown type, not the base: a std::runtime_error with "disk"
  // is logged as "Exception std::runtime_error - disk".
  AddErrorFmt(QStringLiteral("Exception %s - %s"), {Demangled(typeid(E).name()), QString::fromUtf8(E.what())});
}

// Rethrowing is the way to get back at the object inside the pointer. A null pointer logs nothing.
void TLog::LogException(std::exception_ptr E) {
  try {
    if (E) std::rethrow_exception(E);
  } catch (const std::exception& X) {
    LogException(X);
  } catch (...) {
    AddErrorFmt(QStringLiteral("Exception %s - %s"), {QStringLiteral("unknown"), QString()});
  }
}

// Formed anew on each call, so a changed DateFormat also applies to entries already stored.
QString TLog::TimeText(const TLoggedEvent& E) const {
  if (E.Time == 0) return QStringLiteral("-");
  return FormatDateTimeText(FDateFormat, DateTimeToQDateTime(E.Time));
}
