/*
 * Tests the session log through what it leaves behind: the entries in memory, the saved log file
 * and the crash log. Each log gets a temporary folder as its data folder, so files can be counted
 * and compared without touching real ones. In memory, index 0 is the newest entry and the last
 * index is the opening banner, which the constructor adds; the saved file is newest first too,
 * while the crash log is oldest first. Tests that need the work done at the end of a session close
 * the log in an inner block and read the files afterwards.
 */
#include "C_Logger.h"

#include "TestSupport.h"
#include "VelmoraVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using testsupport::TempDir;

namespace {

// A missing file gives one "<missing>" line, so it cannot pass for an empty one, which gives no
// lines. Only the piece after the final line break is dropped: "a\n\n" gives "a" and one blank
// line, which the tests of blank lines rely on.
QStringList FileLines(const QString& Path) {
  QFile F(Path);
  if (!F.open(QIODevice::ReadOnly)) return {"<missing>"};
  QStringList L = QString::fromUtf8(F.readAll()).split(u'\n');
  if (!L.isEmpty() && L.back().isEmpty()) L.removeLast();
  return L;
}

QByteArray FileBytes(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

void WriteLines(const QString& Path, int Count, const QString& Prefix) {
  QFile F(Path);
  // A failed assertion leaves only this helper; the calling test goes on.
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  for (int i = 0; i < Count; ++i) F.write((Prefix + QString::number(i) + u'\n').toUtf8());
}

// The text part of a log-file line (after date-time and severity word).
QString TextOf(const QString& Line) { return Line.section(u'\t', 2); }

// Clocks that move on one second per entry, so that file order is defined.
std::function<QDateTime()> SteppingClock() {
  // The time is held by a shared pointer, so copies of the returned function go on from the same
  // clock instead of each starting over.
  auto T = std::make_shared<QDateTime>(QDateTime::currentDateTime());
  return [T] { return *T = T->addSecs(1); };
}

// A temporary limit on the size of files this process writes: what a full disk
// looks like to the writer.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t Bytes) {
    // By default a write past the limit raises SIGXFSZ, which ends the process. With the signal
    // ignored the write fails with an error instead, and the log can react to it.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit L = FOld;
    // Only the soft limit is lowered; the hard limit stays, so the destructor is allowed to raise
    // the soft one again.
    L.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &L);
  }
  ~FileSizeLimit() {
    // The limit is lifted before the signal handler comes back; the other way round, a write in
    // between could end the process.
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

// The current folder belongs to the whole process, so it must be put back before the next test.
// Declare this after the TempDir it points into, so that it leaves the folder before the folder
// goes.
class CurrentDir {
public:
  explicit CurrentDir(const QString& Dir) : FOld(QDir::currentPath()) { QDir::setCurrent(Dir); }
  ~CurrentDir() { QDir::setCurrent(FOld); }

private:
  QString FOld;
};

}  // namespace

TEST(Log, EntriesFromOtherThreadsArriveInOrderOnTheGuiThread) {
  TempDir Dir;
  TLog Log(nullptr, Dir.qpath());
  Log.SetCrashLog(false);
  Log.SetAutosave(false);
  int Fired = 0;
  bool AllOnGui = true;
  // Set after construction, so the opening banner is not counted. The handler can use plain
  // variables because it is expected on the GUI thread alone, after the workers have been joined.
  Log.OnLogEntryAdded = [&](const void* Sender, TSeverity, const QString&) {
    ++Fired;
    AllOnGui = AllOnGui && QThread::currentThread() == QCoreApplication::instance()->thread() && Sender == &Log;
  };
  constexpr int Threads = 4, PerThread = 150;
  std::vector<std::thread> Ts;
  for (int t = 0; t < Threads; ++t)
    Ts.emplace_back([&, t] {
      TLoggingObject Source;
      Source.OnLog = Log.FmtHandler();
      for (int i = 0; i < PerThread; ++i) Source.LogFmt(i % 2 ? EVT_WARNING : EVT_INFO, "T%d #%d", {t, i});
    });
  for (auto& T : Ts) T.join();
  // Nothing is stored before the GUI thread handles the queued entries.
  EXPECT_EQ(Log.Count(), 1);
  EXPECT_EQ(Log.GetLastLogEntry(), STR_SESSION_STARTED.Get());
  // Delivers the waiting entries here without running an event loop.
  QCoreApplication::sendPostedEvents(&Log);
  // Stops the test on a wrong count, since the loop below takes its indexes from it: 1 + 4 * 150 =
  // 601.
  ASSERT_EQ(Log.Count(), 1 + Threads * PerThread);
  EXPECT_EQ(Fired, Threads * PerThread);
  EXPECT_TRUE(AllOnGui);
  // The next number expected from each thread. Threads may interleave freely, but the entries of
  // one thread must keep their order.
  int Next[Threads] = {};
  for (int i = Log.Count() - 2; i >= 0; --i) {  // oldest first
    const TLoggedEvent& E = Log.GetEvent(i);
    // The banner has number 0, so the oldest worker entry, at index 599 of 601, has number 601 - 1
    // - 599 = 1.
    EXPECT_EQ(E.Number, Log.Count() - 1 - i);
    // Reads a single digit, so the test works with at most ten threads.
    const int t = E.Text.mid(1, 1).toInt();
    EXPECT_EQ(E.Text, QStringLiteral("T%1 #%2").arg(t).arg(Next[t]));
    EXPECT_EQ(E.Severity, Next[t] % 2 ? EVT_WARNING : EVT_INFO);
    ++Next[t];
  }
}

// Text that looks like a placeholder but has no argument must come out unchanged, not read a value
// that was never passed.
TEST(Log, AddMethodsFormatSafely) {
  TempDir Dir;
  TLog Log(nullptr, Dir.qpath());
  Log.SetAutosave(false);
  Log.AddInfoFmt("50% of", {});
  EXPECT_EQ(Log.GetLastLogEntry(), "50% of");
  Log.AddWarningFmt("%s done", {});  // a placeholder without argument
  EXPECT_EQ(Log.GetLastLogEntry(), "%s done");
  EXPECT_EQ(Log.GetLastLogSeverity(), EVT_WARNING);
  Log.AddErrorFmt("%d%% of %s", {50, QString("film.avi")});
  EXPECT_EQ(Log.GetLastLogEntry(), "50% of film.avi");
  Log.AddCheck("Burn", false);
  EXPECT_EQ(Log.GetLastLogEntry(), "[ ] Burn");
  Log.AddCheck("Burn", true);
  EXPECT_EQ(Log.GetLastLogEntry(), "[X] Burn");
  Log.LogException(std::runtime_error("disk gone"));
  EXPECT_EQ(Log.GetLastLogEntry(), "Exception std::runtime_error - disk gone");
  EXPECT_EQ(Log.GetLastLogSeverity(), EVT_ERROR);
  try {
    // An int has no exception class or message, so the log can name neither: "unknown" and an
    // empty text.
    throw 42;
  } catch (...) {
    Log.LogException(std::current_exception());
  }
  EXPECT_EQ(Log.GetLastLogEntry(), "Exception unknown - ");
}

TEST(Log, SystemBannerNamesSystemVersionAndLanguages) {
  TempDir Dir;
  const QByteArray Saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES")};
  // LC_ALL overrides the other locale variables, so the user language is French whatever the
  // machine is set to.
  qputenv("LC_ALL", "fr_FR.UTF-8");
  TLog Log(nullptr, Dir.qpath());
  Log.SetAutosave(false);
  Log.LogSystemInfo();
  // Restored before the first assertion, so a failure cannot leave French set for later tests. A
  // variable that was not set is removed again, not set to an empty value.
  if (Saved[0].isNull()) qunsetenv("LC_ALL"); else qputenv("LC_ALL", Saved[0]);
  // The opening banner at index 5 and five system lines, the first of them at index 4.
  ASSERT_EQ(Log.Count(), 6);
  EXPECT_EQ(Log.GetEvent(4).Text, "OS : " + TLog::DetectOS());
  EXPECT_TRUE(Log.GetEvent(4).Text.contains("Linux"));
  EXPECT_EQ(Log.GetEvent(3).Text, "ExeName : \"" + QCoreApplication::applicationFilePath() + "\"");
  EXPECT_EQ(Log.GetEvent(2).Text, QStringLiteral("Version " VELMORA_VERSION_TEXT));
  EXPECT_TRUE(Log.GetEvent(1).Text.startsWith("System default language : ")) << Log.GetEvent(1).Text.toStdString();
  EXPECT_EQ(Log.GetEvent(0).Text, "User default language : 1036 (0x040Ch) - French (Standard)");
}

// Runs each save mode against an old file, a size limit and a filter. The limit counts lines and
// acts only in incremental mode: 100 new lines and 2 blank ones leave room for 5000 - 102 = 4898
// old lines. A session of 7000 lines is written whole and leaves no old line. A limit of 0 keeps
// everything.
TEST(Log, FileModes) {
  struct Case {
    const char* What;
    TLogFileMode Mode;
    int OldLines;    // lines of an earlier file (-1: none)
    int Entries;     // entries of this session, the opening banner included
    int Size;        // LogFileSize
    bool Info;       // INFO in the filter
    int New, Blank, Old;  // expected: this session's lines, empty lines, old lines kept
  } Cases[] = {
      {"normal", LFM_NORMAL, 30, 10, 0, true, 10, 0, 0},
      {"normal, limited", LFM_NORMAL, -1, 10, 4, true, 10, 0, 0},
      {"normal, no info", LFM_NORMAL, -1, 10, 0, false, 3, 0, 0},
      {"incremental", LFM_INCREMENTAL, 6000, 100, 5000, true, 100, 2, 4898},
      {"incremental, long session", LFM_INCREMENTAL, 6000, 7000, 5000, true, 7000, 0, 0},
      {"incremental, first", LFM_INCREMENTAL, -1, 5, 0, true, 5, 2, 0},
      {"incremental, no limit, no info", LFM_INCREMENTAL, 50, 10, 0, false, 3, 2, 50},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TempDir Dir;
    const QString File = Dir.qpath() + "/logs/velmora.log";
    QDir().mkpath(Dir.qpath() + "/logs");
    if (C.OldLines >= 0) WriteLines(File, C.OldLines, "old ");
    TLog Log(nullptr, Dir.qpath());
    Log.Clock = SteppingClock();
    Log.SetCrashLog(false);
    Log.SetAutosave(false);
    Log.SetLogFileMode(C.Mode);
    Log.SetLogFileSize(C.Size);
    TSeveritySet Filter = TSeveritySet::All();
    // Of the entries 1 to 9 only 3, 6 and 9 are errors, and the banner is filtered out as well,
    // which gives the 3 new lines in the table.
    if (!C.Info) Filter.Exclude(EVT_INFO);
    Log.SetLogFileFilter(Filter);
    // Starts at 1 because the banner is already the first of the session's entries.
    for (int i = 1; i < C.Entries; ++i) Log.AddEntry(nullptr, i % 3 ? EVT_INFO : EVT_ERROR, "entry " + QString::number(i));
    ASSERT_TRUE(Log.SaveToFile(File));
    const QStringList L = FileLines(File);
    ASSERT_EQ(L.size(), C.New + C.Blank + C.Old);
    // This session first, newest first, as one block.
    int Prev = C.Entries;
    for (int i = 0; i < C.New; ++i) {
      const QString T = TextOf(L[i]);
      // The banner counts as entry 0; for the others the six characters of "entry " are cut off.
      // The numbers must fall strictly from line to line.
      const int N = T == STR_SESSION_STARTED.Get() ? 0 : T.mid(6).toInt();
      EXPECT_LT(N, Prev) << L[i].toStdString();
      Prev = N;
      if (!C.Info) {
        EXPECT_TRUE(L[i].contains("\terror\t")) << L[i].toStdString();
      }
    }
    for (int i = 0; i < C.Blank; ++i) EXPECT_EQ(L[C.New + i], "");
    // The old lines are kept from the top of the old file; the limit cuts them at its end, where
    // the oldest entries are.
    for (int i = 0; i < C.Old; ++i) EXPECT_EQ(L[C.New + C.Blank + i], "old " + QString::number(i));
  }
}

TEST(Log, DecoratedFileNameCarriesTheSaveTime) {
  TempDir Dir;
  TLog Log(nullptr, Dir.qpath());
  Log.SetAutosave(false);
  Log.SetLogFileMode(LFM_DECORELOGFILE);
  Log.AddInfo("one");
  // Changed after the entry was added, so the expected name can come only from the time of the
  // save.
  Log.Clock = [] { return QDateTime(QDate(2026, 12, 17), QTime(14, 5, 9)); };
  ASSERT_TRUE(Log.SaveToFile(Dir.qpath() + "/velmora.log"));
  const QStringList L = FileLines(Dir.qpath() + "/velmora_17-12-26_14-05-09.log");
  ASSERT_EQ(L.size(), 2);
  EXPECT_EQ(TextOf(L[0]), "one");
  EXPECT_FALSE(QFile::exists(Dir.qpath() + "/velmora.log"));
  // A bare name goes into the application-data folder.
  Log.SetLogFileMode(LFM_NORMAL);
  ASSERT_TRUE(Log.SaveToFile("bare.log"));
  EXPECT_EQ(FileLines(Dir.qpath() + "/bare.log").size(), 2);
}

TEST(Log, AFailedSaveLeavesTheOldFileIntact) {
  TempDir Dir;
  const QString File = Dir.qpath() + "/velmora.log";
  WriteLines(File, 3000, "history line ");
  const QByteArray Before = FileBytes(File);
  const QString Retry = Dir.qpath() + "/cwd/velmora.log";
  QDir().mkpath(Dir.qpath() + "/cwd");
  // The log can fall back to the current folder, so that is moved to where the test can look for
  // such a copy.
  CurrentDir Cwd(Dir.qpath() + "/cwd");
  // A data folder of its own keeps the crash log out of the listing of the main folder below.
  TLog Log(nullptr, Dir.qpath() + "/data");
  Log.SetAutosave(false);
  Log.SetLogFileMode(LFM_INCREMENTAL);
  Log.AddError("the disk fills up");
  ASSERT_TRUE(QFile::exists(Log.GetCrashLogFileName()));
  {
    FileSizeLimit Full(4096);  // the old file is larger: its rewrite cannot fit
    EXPECT_FALSE(Log.SaveToFile(File));
  }
  EXPECT_TRUE(Log.LastSaveError().contains("velmora.log")) << Log.LastSaveError().toStdString();
  EXPECT_EQ(FileBytes(File), Before);
  // This failure leaves no copy in the current folder, unlike the old file that is too large to
  // read, further down.
  EXPECT_FALSE(QFile::exists(Retry));
  EXPECT_EQ(QDir(Dir.qpath()).entryList(QDir::Files), QStringList{"velmora.log"});  // no temporary left
  EXPECT_TRUE(QFile::exists(Log.GetCrashLogFileName()));  // the session is still on record

  // An old file too large to read is not replaced; the session goes to the current folder.
  const QString Huge = Dir.qpath() + "/huge/velmora.log";
  QDir().mkpath(Dir.qpath() + "/huge");
  WriteLines(Huge, 1, "x");
  // One byte over the limit; the file is grown without writing its contents.
  std::filesystem::resize_file(Huge.toStdString(), TLog::MaxLogFileBytes + 1);
  EXPECT_TRUE(Log.SaveToFile(Huge));
  EXPECT_EQ(QFileInfo(Huge).size(), TLog::MaxLogFileBytes + 1);
  const QStringList R = FileLines(Retry);
  // The error, the banner and the two blank lines that incremental mode adds even without old
  // lines.
  ASSERT_EQ(R.size(), 4);
  EXPECT_EQ(TextOf(R[0]), "the disk fills up");
  EXPECT_FALSE(QFile::exists(Log.GetCrashLogFileName()));  // saved, so the crash log goes
}

TEST(Log, CrashLogMirrorsTheSessionWithoutDebugEntries) {
  TempDir Dir;
  {
    TLog Log(nullptr, Dir.qpath());
    Log.SetCrashLog(false);
    // Set while the crash log is off, so the file created by switching it on already has the
    // number in its name.
    Log.CrashLogNumber = 2;
    Log.SetCrashLog(true);
    // Only this instance's crash log exists, and it already holds the opening banner.
    EXPECT_EQ(QDir(Dir.qpath()).entryList(QDir::Files), QStringList{QFileInfo(Log.GetCrashLogFileName()).fileName()});
    EXPECT_EQ(FileLines(Log.GetCrashLogFileName()).size(), 1);
    EXPECT_EQ(Log.GetCrashLogFileName(), Dir.qpath() + "/" + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + "_crash_2.log");
    // Autosave is left on in this test, so the end of the block saves to this name.
    Log.SetLogFileName(Dir.qpath() + "/velmora.log");
    // The inode number tells an append from a replacement: a new file renamed over the old one
    // would have another number.
    const auto FileId = [&] {
      struct stat St{};
      ::stat(QFile::encodeName(Log.GetCrashLogFileName()).constData(), &St);
      return St.st_ino;
    };
    const auto First = FileId();
    Log.AddEntry(nullptr, EVT_DEBUG, "debug detail");
    Log.AddWarning("low disk space");
    // Appended, oldest first: the file is the same one, not a rewrite of it.
    const QStringList C = FileLines(Log.GetCrashLogFileName());
    ASSERT_EQ(C.size(), 2);
    EXPECT_EQ(TextOf(C[0]), STR_SESSION_STARTED.Get());
    EXPECT_EQ(TextOf(C[1]), "low disk space");
    EXPECT_TRUE(C[1].contains("\twarning\t"));
    EXPECT_EQ(FileId(), First);
  }
  // A normal end saved the log file (debug entries included) and removed the crash log.
  const QStringList L = FileLines(Dir.qpath() + "/velmora.log");
  // From the top: session closed, the warning, the debug entry, session started.
  ASSERT_EQ(L.size(), 4);
  EXPECT_EQ(TextOf(L[0]), STR_SESSION_CLOSED.Get());
  EXPECT_EQ(TextOf(L[2]), "debug detail");
  EXPECT_EQ(QDir(Dir.qpath()).entryList(QDir::Files), QStringList{"velmora.log"});
}

TEST(Log, LinesFormedAfterALanguageSwitchUseTheNewWords) {
  TempDir Dir;
  TLog Log(nullptr, Dir.qpath());
  Log.SetAutosave(false);
  Log.AddWarning("before");
  EXPECT_TRUE(FileLines(Log.GetCrashLogFileName()).back().contains("\twarning\t"));
  STR_WARNING.Set("avertissement");
  Log.AddWarning("after");
  const QStringList C = FileLines(Log.GetCrashLogFileName());
  const QString Saved = Dir.qpath() + "/velmora.log";
  const bool SavedOk = Log.SaveToFile(Saved);
  // The words are global, so the old one is put back before any assertion can leave the test.
  STR_WARNING.Set("warning");
  // The crash log keeps each line as it was appended; the log file forms them all again.
  ASSERT_EQ(C.size(), 3);
  EXPECT_TRUE(C[2].endsWith("\tavertissement\tafter")) << C[2].toStdString();
  EXPECT_TRUE(C[1].endsWith("\twarning\tbefore")) << C[1].toStdString();
  ASSERT_TRUE(SavedOk);
  const QStringList L = FileLines(Saved);
  ASSERT_EQ(L.size(), 3);
  EXPECT_TRUE(L[0].endsWith("\tavertissement\tafter")) << L[0].toStdString();
  EXPECT_TRUE(L[1].endsWith("\tavertissement\tbefore")) << L[1].toStdString();
}

TEST(Log, AnUnwritableCrashLogIsReportedOnce) {
  TempDir Dir;
  // A plain file stands where the data folder should be, so no crash log can be created below it.
  WriteLines(Dir.qpath() + "/notafolder", 1, "x");
  TLog Log(nullptr, Dir.qpath() + "/notafolder");
  Log.SetAutosave(false);
  Log.AddInfo("first");
  // The banner, "first" and the report of the failure, which is the newest.
  ASSERT_EQ(Log.Count(), 3);
  EXPECT_EQ(Log.GetEvent(0).Severity, EVT_ERROR);
  EXPECT_EQ(Log.GetEvent(0).Text, "Log file can't be saved on disk. Please select a different location - Current \"" +
                                      Log.GetCrashLogFileName() + "\"");
  Log.AddInfo("more");
  Log.AddError("still more");
  // Two more entries and no second report: 3 + 2 = 5.
  EXPECT_EQ(Log.Count(), 5);
}

TEST(Log, EntriesQueuedBeforeTheEndAreSaved) {
  TempDir Dir;
  const QString File = Dir.qpath() + "/velmora.log";
  {
    TLog Log(nullptr, Dir.qpath());
    Log.SetLogFileName(File);
    // The thread has ended, but its entry still waits for the GUI thread, and no events are sent
    // here. The destructor has to take it in before it adds the closing line, or the entry would
    // be lost.
    std::thread([&] { Log.AddInfo("last words of the conversion thread"); }).join();
  }
  const QStringList L = FileLines(File);
  ASSERT_EQ(L.size(), 3);
  EXPECT_EQ(TextOf(L[0]), STR_SESSION_CLOSED.Get());
  EXPECT_EQ(TextOf(L[1]), "last words of the conversion thread");
}

TEST(Log, DateFormatsOfTheTimeColumn) {
  // Month 3 and minute 4 differ, so a mix-up of the two shows in the text.
  const QDateTime T(QDate(2026, 3, 7), QTime(9, 4, 5, 67));
  struct Case {
    // "mm" means minutes right after the hours and the month elsewhere; "nn" is minutes. A single
    // letter drops the leading zero, and text in either kind of quotes is copied as it is.
    const char* Format;
    const char* Text;
  } Cases[] = {{"hh:nn:ss", "09:04:05"}, {"hh:mm", "09:04"},   {"h:n:s.zzz", "9:4:5.067"},
               {"dd-mm-yy", "07-03-26"}, {"d/m/yyyy", "7/3/2026"}, {"'at' hh\"h\"", "at 09h"}};
  for (const Case& C : Cases) EXPECT_EQ(FormatDateTimeText(C.Format, T), C.Text) << C.Format;
}
