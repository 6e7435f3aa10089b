/*
 * Drives TBrowseTree on real temporary folders: building the tree from files or a scan, copying it
 * with numbered names, progress, cancelling and destruction. The copy runs on its own thread and
 * logs from there, while progress and end reach the test through the Qt event loop, so a test has
 * to pump events until the end is told. Copier wires up the callbacks and keeps log, result and
 * end count. Several tests hold the copy thread inside a log callback to fix an order of events
 * that timing alone would leave open.
 */
#include "U_FileBrowser.h"

#include "QtGuiDispatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>

namespace {

// The pattern repeats every 251 bytes. Blocks a power of two apart therefore differ: 262144 bytes
// further on, the pattern is shifted by 100, so swapped or repeated blocks would show.
QByteArray Bytes(std::size_t n, char seed) {
  QByteArray b(static_cast<qsizetype>(n), Qt::Uninitialized);
  for (std::size_t i = 0; i < n; ++i) b[static_cast<qsizetype>(i)] = static_cast<char>(seed + i * 7 % 251);
  return b;
}

// A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
void WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(f.write(data), data.size());
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  // A marker instead of an empty array, so that a missing file cannot pass for an empty one.
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return f.readAll();
}

struct stat Stat(const QString& path) {
  struct stat st {};
  // lstat does not follow links, which lets a test see whether a destination is itself a symbolic
  // link.
  EXPECT_EQ(::lstat(path.toUtf8().constData(), &st), 0) << path.toStdString();
  return st;
}

// A controller on real folders, recording its log and its end.
struct Copier {
  QTemporaryDir tmp;
  std::shared_ptr<IGuiDispatcher> dispatcher = std::make_shared<TQtGuiDispatcher>();
  std::unique_ptr<TBrowseTree> tree = std::make_unique<TBrowseTree>(nullptr, dispatcher);
  // Guards log, which the copy thread appends to while the test thread reads it.
  std::mutex lock;
  QStringList log;
  std::optional<TCopyResult> result;
  int ends = 0;
  // Called on the copy thread for each line, before it is recorded.
  std::function<void(const QString&)> onLine;

  Copier() {
    // Only the source folder is made here; the destination folders are left for the copy to
    // create.
    QDir(tmp.path()).mkpath(QStringLiteral("src"));
    tree->OnLog = [this](const void*, TSeverity, const QString& fmt, const TFmtArgs& args) {
      const QString line = SafeFormat(fmt, args);
      // Called before the lock is taken, so a hook that blocks the copy thread does not also block
      // Log() on the test thread.
      if (onLine) onLine(line);
      std::lock_guard g(lock);
      log << line;
    };
    // Sets result and ends without the lock, because it runs on the thread that pumps events in
    // WaitEnd and reads them afterwards.
    tree->OnCopyEnd = [this](TBrowseTree*, TCopyResult r) {
      result = r;
      ++ends;
    };
  }
  QString Src(const QString& name) const { return tmp.filePath(QStringLiteral("src/") + name); }
  QString Dest() const { return tmp.filePath(QStringLiteral("out/ORIGINAL/")); }
  QString Out(const QString& name) const { return Dest() + name; }
  // Returns a copy made under the lock, so callers can iterate while the copy thread keeps
  // logging.
  QStringList Log() {
    std::lock_guard g(lock);
    return log;
  }
  bool Logged(const QString& part) {
    for (const QString& l : Log())
      if (l.contains(part)) return true;
    return false;
  }
  // Runs the event loop until the end of the copy has been told.
  void WaitEnd() {
    while (ends == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};

}  // namespace

// Numbers are padded to the width of the file count: 12 files need two digits, so the first is
// "01", and 100 files need three.
TEST(FileBrowser, NumberingFollowsTheFileCount) {
  struct Row {
    int files;
    const char* first;
    const char* last;
  } rows[] = {{3, "1 - f0", "3 - f2"}, {12, "01 - f0", "12 - f11"}, {100, "001 - f0", "100 - f99"},
              {1000, "0001 - f0", "1000 - f999"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.files);
    Copier c;
    QStringList files;
    for (int i = 0; i < row.files; ++i) {
      files << c.Src(QStringLiteral("f%1").arg(i));
      QFile f(files.back());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(c.tree->AddFiles(files));
    ASSERT_EQ(c.tree->Root()->Count(), row.files);
    EXPECT_EQ(c.tree->Root()->GetItem(0)->FDisplayName, QString::fromUtf8(row.first));
    EXPECT_EQ(c.tree->Root()->GetItem(row.files - 1)->FDisplayName, QString::fromUtf8(row.last));
    // One past the last index gives null rather than undefined access.
    EXPECT_EQ(c.tree->Root()->GetItem(row.files), nullptr);
  }
}

TEST(FileBrowser, MissingAndSpecialSourcesLeaveGapsAndTheRestIsCopied) {
  Copier c;
  WriteFile(c.Src("a.avi"), "first");
  WriteFile(c.Src("c.avi"), "third");
  // A FIFO would block a reader with no writer, so it must be turned away before it is opened.
  ASSERT_EQ(::mkfifo(c.Src("pipe").toUtf8().constData(), 0600), 0);
  QDir(c.tmp.path()).mkpath(QStringLiteral("src/folder"));
  EXPECT_FALSE(c.tree->AddFiles({}));
  // A list in which no file is usable is refused as a whole, like an empty one.
  EXPECT_FALSE(c.tree->AddFiles({c.Src("gone.avi")}));
  ASSERT_TRUE(c.tree->AddFiles({c.Src("a.avi"), c.Src("b.avi"), c.Src("c.avi"), c.Src("pipe"), c.Src("folder")}));
  // Only the two regular files remain, but c.avi keeps number 3 from its place in the list: the
  // missing b.avi leaves the gap at 2.
  ASSERT_EQ(c.tree->Root()->Count(), 2);
  EXPECT_EQ(c.tree->TotalSize(), 10);
  ASSERT_TRUE(c.tree->Start(c.Dest()));
  c.WaitEnd();
  EXPECT_EQ(*c.result, TCopyResult::AllCopied);
  EXPECT_EQ(ReadFile(c.Out("1 - a.avi")), "first");
  EXPECT_EQ(ReadFile(c.Out("3 - c.avi")), "third");
  EXPECT_EQ(QDir(c.Dest()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
  EXPECT_TRUE(c.Logged(QStringLiteral("Copying \"") + c.Src("a.avi") + "\" -> \"" + c.Out("1 - a.avi") + "\""));
  EXPECT_FALSE(c.tree->Copying());
  EXPECT_EQ(c.tree->CopiedBytes(), 10);
}

TEST(FileBrowser, CopiesAreByteEqualWithTimesAndPermissionBits) {
  Copier c;
  // Sizes cover an empty file, exactly 256 KiB and a length that is no multiple of it; modes cover
  // a source without write permission.
  struct Src {
    const char* name;
    std::size_t size;
    mode_t mode;
    mode_t expected;
  } srcs[] = {{"one-chunk.bin", 262144, 0640, 0640},
              {"empty.bin", 0, 0644, 0644},
              {"read-only.bin", 300000, 0444, 0444},
              {"setuid.bin", 10, 04755, 0755}};  // set-id bits are never copied
  QStringList files;
  for (const Src& s : srcs) {
    const QString path = c.Src(s.name);
    WriteFile(path, Bytes(s.size, s.name[0]));
    ASSERT_EQ(::chmod(path.toUtf8().constData(), s.mode), 0);
    // Times in the past with nanoseconds, as a camera or a download leaves them.
    const timespec times[2] = {{1'500'000'000, 123456789}, {1'400'000'000, 987654321}};
    // Set after the content is written, as writing would change the modification time. The first
    // entry is the access time, the second the modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0);
    files << path;
  }
  ASSERT_TRUE(c.tree->AddFiles(files));
  ASSERT_TRUE(c.tree->Start(c.Dest()));
  c.WaitEnd();
  EXPECT_EQ(*c.result, TCopyResult::AllCopied) << c.Log().join('\n').toStdString();
  for (int i = 0; i < 4; ++i) {
    const Src& s = srcs[i];
    SCOPED_TRACE(s.name);
    const QString out = c.Out(QStringLiteral("%1 - %2").arg(i + 1).arg(QString::fromUtf8(s.name)));
    const struct stat st = Stat(out);  // before the read below touches the access time
    EXPECT_EQ(ReadFile(out), Bytes(s.size, s.name[0]));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 includes the set-id and sticky bits, so a surviving 04000 would show.
    EXPECT_EQ(st.st_mode & 07777, s.expected);
    EXPECT_EQ(st.st_atim.tv_sec, 1'500'000'000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'400'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  }
}

TEST(FileBrowser, ScanTotalsFilesAndSkipsDotFoldersAndFolderLinks) {
  Copier c;
  const QString root = c.tmp.filePath(QStringLiteral("scan"));
  QDir().mkpath(root + "/sub");
  QDir().mkpath(root + "/.cache");
  WriteFile(root + "/VIDEO_TS.IFO", Bytes(100, 'a'));
  WriteFile(root + "/.hidden", Bytes(20, 'b'));
  WriteFile(root + "/sub/deep.vob", Bytes(1000, 'c'));
  // The odd sizes identify what was counted: a total with 5000 in it would mean that the dot
  // folder had been entered.
  WriteFile(root + "/.cache/skip", Bytes(5000, 'd'));
  ASSERT_EQ(::symlink((root + "/sub").toUtf8().constData(), (root + "/link-to-sub").toUtf8().constData()), 0);
  ASSERT_EQ(::symlink((root + "/VIDEO_TS.IFO").toUtf8().constData(), (root + "/link-to-file").toUtf8().constData()), 0);
  ASSERT_EQ(::mkfifo((root + "/fifo").toUtf8().constData(), 0600), 0);
  int starts = 0, ends = 0;
  c.tree->OnScanStart = [&](TBrowseTree*) { ++starts; };
  c.tree->OnScanEnd = [&](TBrowseTree*) { ++ends; };

  ASSERT_TRUE(c.tree->ScanFolder(root + "/", false));
  EXPECT_EQ(c.tree->TotalSize(), 100 + 20 + 100);  // the file, the hidden file, the link to the file
  // The four are VIDEO_TS.IFO, .hidden, link-to-file and sub; the FIFO, the dot folder and the
  // link to a folder are left out.
  EXPECT_EQ(c.tree->Root()->Count(), 4);           // and the folder sub, not scanned
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  // The scan was started with a trailing slash, which must not stay in the name, or joined paths
  // would contain it twice.
  EXPECT_EQ(c.tree->Root()->FName, root);

  ASSERT_TRUE(c.tree->Clear());
  EXPECT_EQ(c.tree->TotalSize(), 0);
  EXPECT_EQ(c.tree->ProgressValue(), 65535) << "nothing to copy counts as done";
  ASSERT_TRUE(c.tree->ScanFolder(root, true));
  // deep.vob counts once; following link-to-sub as well would add its 1000 bytes a second time.
  EXPECT_EQ(c.tree->TotalSize(), 100 + 20 + 100 + 1000);
  // The folder is searched for, so the test does not rely on the order of the entries.
  const TFileEntry* sub = nullptr;
  for (int i = 0; i < c.tree->Root()->Count(); ++i)
    if (c.tree->Root()->GetItem(i)->IsDirectory()) sub = c.tree->Root()->GetItem(i);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetItem(0)->GetSourcePath(), root + "/sub/deep.vob");
}

// The copy thread is held in its first log line until the first progress tick has
// cancelled the copy: the file in hand is then deleted and no later file is touched.
TEST(FileBrowser, CancelAtTheFirstTickLeavesNoPartialFile) {
  Copier c;
  {
    QFile big(c.Src("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(50 * 1024 * 1024));  // sparse
  }
  WriteFile(c.Src("later.bin"), "later");
  // A shared future is copyable, as the std::function that holds the hook requires.
  std::promise<void> cancelled;
  std::shared_future<void> held = cancelled.get_future().share();
  c.onLine = [held](const QString& line) {
    if (line.startsWith(QLatin1String("Copying"))) held.wait();
  };
  std::vector<int> ticks;
  c.tree->OnCopyProgress = [&](TBrowseTree* sender, int value, TFileEntry* entry) {
    ticks.push_back(value);
    // The promise may be fulfilled once only; a second set_value would throw.
    if (ticks.size() == 1) {
      EXPECT_EQ(entry->FDisplayName, QStringLiteral("1 - big.bin"));
      // True asks without waiting. A waiting cancel would hang here, since the copy thread stays
      // held until set_value two lines below.
      EXPECT_TRUE(sender->Cancel(true));
      EXPECT_FALSE(sender->Cancel(true)) << "already asked";
      cancelled.set_value();
    }
  };
  ASSERT_TRUE(c.tree->AddFiles({c.Src("big.bin"), c.Src("later.bin")}));
  ASSERT_TRUE(c.tree->Start(c.Dest()));
  c.WaitEnd();
  EXPECT_EQ(*c.result, TCopyResult::Cancelled);
  EXPECT_EQ(c.ends, 1);
  // Removing the partial file is the copy's task; the second file must not even have a log line.
  EXPECT_FALSE(QFile::exists(c.Out("1 - big.bin")));
  EXPECT_FALSE(QFile::exists(c.Out("2 - later.bin")));
  EXPECT_FALSE(c.Logged(QStringLiteral("later.bin")));
  EXPECT_FALSE(c.tree->Cancel(false)) << "nothing runs any more";
}

TEST(FileBrowser, WhatStandsAtTheDestinationName) {
  Copier c;
  WriteFile(c.Src("a"), "aaa");
  WriteFile(c.Src("b"), "bbb");
  WriteFile(c.Src("c"), "ccc");
  // The subfolder makes the folder non-empty, so a plain removal of the name cannot clear it
  // either.
  QDir().mkpath(c.Out("1 - a/inside"));  // a folder: cannot be replaced
  const QString victim = c.tmp.filePath(QStringLiteral("victim"));
  WriteFile(victim, "keep");
  ASSERT_EQ(::symlink(victim.toUtf8().constData(), c.Out("2 - b").toUtf8().constData()), 0);
  WriteFile(c.Out("3 - c"), "old copy");
  ASSERT_TRUE(c.tree->AddFiles({c.Src("a"), c.Src("b"), c.Src("c")}));
  ASSERT_TRUE(c.tree->Start(c.Dest()));
  c.WaitEnd();
  EXPECT_EQ(*c.result, TCopyResult::SomeFailed);
  EXPECT_TRUE(c.Logged(QStringLiteral("COPY ORIGINAL: Can't create destination File \"") + c.Out("1 - a") + "\""));
  EXPECT_TRUE(QFileInfo(c.Out("1 - a/inside")).isDir());
  // The link itself is replaced by a regular file. Writing through it would have overwritten the
  // victim, which the check two lines below excludes.
  EXPECT_FALSE(S_ISLNK(Stat(c.Out("2 - b")).st_mode));
  EXPECT_EQ(ReadFile(c.Out("2 - b")), "bbb");
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_EQ(ReadFile(c.Out("3 - c")), "ccc");
}

// The child of the write-failure test: a file-size limit below the source makes
// the write fail half-way, as on a full disk. It prints the log and its verdict.
[[noreturn]] void RunCopyUnderFileSizeLimit() {
  Copier c;
  // Both sources are written before the limit is set, as it would apply to them too.
  WriteFile(c.Src("big.bin"), Bytes(300000, 'x'));
  WriteFile(c.Src("small.bin"), "small");
  ::signal(SIGXFSZ, SIG_IGN);
  // Beyond 100000 bytes a write fails with EFBIG, provided SIGXFSZ is ignored; its default action
  // would kill the process.
  const rlimit limit{100000, 100000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::vector<int> ticks;
  c.tree->Timer()->setInterval(1);
  c.tree->OnCopyProgress = [&](TBrowseTree*, int v, TFileEntry*) { ticks.push_back(v); };
  c.tree->AddFiles({c.Src("big.bin"), c.Src("small.bin")});
  c.tree->Start(c.Dest());
  c.WaitEnd();
  for (const QString& l : c.Log()) std::fprintf(stderr, "%s\n", l.toUtf8().constData());
  // At most 100000 bytes of the big file and the 5 of the small one can have been written. Of
  // 300005 in total that allows a progress value of 21845 at most.
  bool ok = *c.result == TCopyResult::SomeFailed && !QFile::exists(c.Out("1 - big.bin")) &&
            ReadFile(c.Out("2 - small.bin")) == "small" && c.tree->CopiedBytes() <= 100000 + 5;
  // Progress never counts more than what reached the disk.
  for (int v : ticks) ok = ok && v <= (100000 + 5) * 65535LL / 300005;
  std::fprintf(stderr, "%s\n", ok ? "all as expected" : "unexpected");
  std::fflush(stderr);
  // Ends at once with the verdict as status, without destructors or exit handlers, so that nothing
  // else can change the result.
  std::_Exit(ok ? 0 : 1);
}

TEST(FileBrowserDeathTest, WriteFailureRemovesThePartialCopy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern needs the system's error text in the log and the verdict after it, so a child that
  // stops earlier does not pass.
  EXPECT_EXIT(RunCopyUnderFileSizeLimit(), ::testing::ExitedWithCode(0),
              "Can't write destination File \"[^\"]*1 - big.bin\" \\(File too large\\)(.|\n)*all as expected");
}

TEST(FileBrowser, ProgressIsMonotonicAndBoundedAndTheTreeIsLockedWhileCopying) {
  Copier c;
  QStringList files;
  for (int i = 0; i < 3; ++i) {
    files << c.Src(QStringLiteral("p%1").arg(i));
    WriteFile(files.back(), Bytes(400000, static_cast<char>('a' + i)));
  }
  // Each file is held at its start until the GUI thread has seen a tick for it.
  std::mutex m;
  std::condition_variable cv;
  // Both counters are guarded by m: started rises on the copy thread at each file, and ticked
  // catches up on the GUI thread.
  int ticked = 0, started = 0;
  c.onLine = [&](const QString& line) {
    if (!line.startsWith(QLatin1String("Copying"))) return;
    std::unique_lock l(m);
    ++started;
    // The predicate also covers a tick that comes before the wait begins, so no wake-up is lost.
    cv.wait(l, [&] { return ticked >= started; });
  };
  std::vector<int> values;
  bool lockedChecked = false;
  c.tree->OnCopyProgress = [&](TBrowseTree* t, int v, TFileEntry*) {
    values.push_back(v);
    // Checked in the first tick, before ticked is raised: no file can have got past its first log
    // line, so the copy is surely still running.
    if (!lockedChecked) {
      lockedChecked = true;
      EXPECT_FALSE(t->Clear());
      EXPECT_FALSE(t->AddFiles(files));
      EXPECT_FALSE(t->Start(c.Dest()));
      EXPECT_FALSE(t->ScanFolder(c.tmp.path(), false));
    }
    std::lock_guard l(m);
    // Releases the file now waiting. A tick before the next file starts leaves ticked behind
    // again, so that file needs a tick of its own.
    ticked = started;
    cv.notify_all();
  };
  int copyStarts = 0;
  c.tree->OnCopyStart = [&](TBrowseTree* t) {
    ++copyStarts;
    EXPECT_TRUE(t->Copying());
  };
  // A short interval keeps the held copy thread from waiting long for each tick.
  c.tree->Timer()->setInterval(1);
  ASSERT_TRUE(c.tree->AddFiles(files));
  ASSERT_TRUE(c.tree->Start(c.Dest()));
  c.WaitEnd();
  EXPECT_EQ(copyStarts, 1);
  EXPECT_EQ(*c.result, TCopyResult::AllCopied);
  // Follows from the handshake: three files, each released by a separate tick.
  ASSERT_GE(values.size(), 3u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_GE(values[i], 0);
    EXPECT_LE(values[i], 65535);
    if (i) EXPECT_GE(values[i], values[i - 1]);
  }
  EXPECT_EQ(c.tree->ProgressValue(), 65535);
  // The timer must stop with the copy, or ticks would go on for a finished job.
  EXPECT_FALSE(c.tree->Timer()->isActive());
}

TEST(FileBrowser, DestroyDuringACopyAndAfterANoWaitCancel) {
  // Covers destruction with the copy still wanted, and with a cancel asked for but not awaited.
  for (bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst);
    Copier c;
    {
      QFile big(c.Src("big.bin"));
      ASSERT_TRUE(big.open(QIODevice::WriteOnly));
      ASSERT_TRUE(big.resize(50 * 1024 * 1024));
    }
    ASSERT_TRUE(c.tree->AddFiles({c.Src("big.bin"), c.Src("big.bin")}));
    c.tree->OnCopyProgress = [](TBrowseTree*, int, TFileEntry*) {};
    ASSERT_TRUE(c.tree->Start(c.Dest()));
    if (cancelFirst) EXPECT_TRUE(c.tree->Cancel(true));
    // Destroys the controller while its thread may be in the middle of a file; the thread must not
    // use it afterwards.
    c.tree.reset();
    // The end notification queued by the thread finds the controller gone.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // Checked after the queue is drained, as a late notification would otherwise go unnoticed.
    EXPECT_EQ(c.ends, 0);
  }
}
