#include "U_FileBrowser.h"

#include "AtomicFile.h"
#include "DelphiFormat.h"
#include "U_UnicodeUtils.h"

#include <QDir>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

QByteArray Native(const QString& Path) { return Path.toUtf8(); }

timespec ToTimespec(const statx_timestamp& t) { return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)}; }

// The record of one name; Follow decides whether a symbolic link is looked through.
bool StatRecord(int DirFd, const QByteArray& Name, bool Follow, struct statx& Out) {
  const int flags = Follow ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::statx(DirFd, Name.constData(), flags, STATX_BASIC_STATS | STATX_BTIME, &Out) == 0;
}

TDirListingRecord RecordFrom(const QString& Name, const struct statx& st) {
  TDirListingRecord r;
  r.Name = Name;
  r.Directory = S_ISDIR(st.stx_mode);
  r.Mode = st.stx_mode & 0777;
  r.Size = r.Directory ? 0 : static_cast<std::int64_t>(st.stx_size);
  r.AccessTime = ToTimespec(st.stx_atime);
  r.WriteTime = ToTimespec(st.stx_mtime);
  if (st.stx_mask & STATX_BTIME) r.CreationTime = ToTimespec(st.stx_btime);
  return r;
}

// A file descriptor that closes itself.
class TFd {
public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  // The result of close(); the descriptor is gone either way.
  int Close() {
    if (FFd < 0) return 0;
    const int rc = ::close(FFd);
    FFd = -1;
    return rc;
  }

private:
  int FFd;
};

// Reads up to Size bytes, as many as the file still has; -1 on an error.
ssize_t ReadFully(int Fd, char* Buffer, std::size_t Size) {
  std::size_t got = 0;
  while (got < Size) {
    const ssize_t n = ::read(Fd, Buffer + got, Size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int DecimalDigits(std::size_t Count) {
  int digits = 1;
  while (Count >= 10) {
    Count /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

// ---------------------------------------------------------------------------
// TFileEntry

std::unique_ptr<TFileEntry> TFileEntry::CreateRoot(TBrowseTree* Tree) {
  auto e = std::make_unique<TFileEntry>();
  e->FTree = Tree;
  e->FDirectory = true;
  return e;
}

std::unique_ptr<TFileEntry> TFileEntry::CreateFromFindData(TBrowseTree* Tree, bool Recursive,
                                                           const TDirListingRecord& FindData, TFileEntry* Parent) {
  auto e = std::make_unique<TFileEntry>();
  e->FTree = Tree;
  e->FParent = Parent;
  e->FDirectory = FindData.Directory;
  e->FAttributes = FindData.Mode & 0777;
  e->FCreationTime = FindData.CreationTime;
  e->FLastAccessTime = FindData.AccessTime;
  e->FLastWriteTime = FindData.WriteTime;
  e->FSize = FindData.Directory ? 0 : FindData.Size;
  e->FName = FindData.Name;
  e->FDisplayName = FindData.Name;
  if (Tree) Tree->FTotalSize += e->FSize;
  if (e->FDirectory && Recursive) e->Scan(true);
  return e;
}

std::unique_ptr<TFileEntry> TFileEntry::CreateFromPath(TBrowseTree* Tree, const QString& Path, TFileEntry* Parent) {
  if (Path.isEmpty()) return nullptr;
  struct statx st {};
  // Only the name is looked at: a pipe or a device is never opened.
  if (!StatRecord(AT_FDCWD, Native(Path), true, st) || !S_ISREG(st.stx_mode)) return nullptr;
  const TDirListingRecord r = RecordFrom(Path, st);
  auto e = std::make_unique<TFileEntry>();
  e->FTree = Tree;
  e->FParent = Parent;
  e->FFromPath = true;
  e->FAttributes = r.Mode;
  e->FCreationTime = r.CreationTime;
  e->FLastAccessTime = r.AccessTime;
  e->FLastWriteTime = r.WriteTime;
  e->FSize = r.Size;
  e->FName = Path;
  e->FDisplayName = UnicodeExtractFileName(Path);
  if (Tree) Tree->FTotalSize += e->FSize;
  return e;
}

QString TFileEntry::GetSourcePath() const {
  if (FFromPath || !FParent) return FName;
  return UnicodeIncludeTrailingBackslash(FParent->GetSourcePath()) + FName;
}

QString TFileEntry::GetDestPath() const {
  if (!FParent) return FDisplayName;
  return UnicodeIncludeTrailingBackslash(FParent->GetDestPath()) + FDisplayName;
}

TFileEntry* TFileEntry::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return FChildren[static_cast<std::size_t>(Index)].get();
}

void TFileEntry::Add(std::unique_ptr<TFileEntry> Child) {
  Child->FParent = this;
  FChildren.push_back(std::move(Child));
}

void TFileEntry::Scan(bool Recursive) {
  const QString folder = GetSourcePath();
  DIR* dir = ::opendir(Native(folder.isEmpty() ? QStringLiteral("/") : folder).constData());
  if (!dir) return;
  struct DirCloser {
    DIR* d;
    ~DirCloser() { ::closedir(d); }
  } closer{dir};
  const int dfd = ::dirfd(dir);
  while (dirent* de = ::readdir(dir)) {
    const QByteArray raw(de->d_name);
    if (raw == "." || raw == "..") continue;
    const QString name = QString::fromUtf8(raw);
    struct statx st {};
    if (!StatRecord(dfd, raw, false, st)) continue;
    if (S_ISLNK(st.stx_mode)) {
      // A link counts as the file it points at; a link to a folder is not followed.
      struct statx target {};
      if (!StatRecord(dfd, raw, true, target) || !S_ISREG(target.stx_mode)) continue;
      st = target;
    }
    if (S_ISDIR(st.stx_mode)) {
      if (name.startsWith(QLatin1Char('.'))) continue;
    } else if (!S_ISREG(st.stx_mode)) {
      continue;  // pipes, sockets and devices have nothing to copy
    }
    Add(CreateFromFindData(FTree, Recursive, RecordFrom(name, st), this));
  }
}

bool TFileEntry::CopyChildren() {
  bool ok = true;
  for (const auto& child : FChildren) {
    if (FTree && FTree->FCancel.load()) return false;
    if (child->IsDirectory()) {
      const QString dest = child->GetDestPath();
      if (!QDir().mkpath(dest)) {
        if (FTree)
          FTree->LogFmt(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't create destination File \"%s\""), {dest});
        ok = false;
        continue;
      }
      if (!child->CopyChildren()) ok = false;
    } else if (!child->CopyFile()) {
      ok = false;
    }
  }
  return ok;
}

bool TFileEntry::CopyFile() {
  TBrowseTree* tree = FTree;
  const QString source = GetSourcePath();
  const QString dest = GetDestPath();
  auto log = [tree](TSeverity s, const QString& fmt, const TFmtArgs& args) {
    if (tree) tree->LogFmt(s, fmt, args);
  };
  if (tree) tree->FCurrentEntry.store(this);
  log(EVT_INFO, QStringLiteral("Copying \"%s\" -> \"%s\""), {source, dest});

  const QByteArray destName = Native(dest);
  // The old copy goes first; the new one is then made under a free name, so a link
  // left at that name is replaced, never written through.
  ::unlink(destName.constData());

  TFd src(::open(Native(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat sst {};
  if (!src.Valid() || ::fstat(src.Get(), &sst) != 0 || !S_ISREG(sst.st_mode)) {
    log(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't open File \"%s\""), {source});
    return false;
  }
  TFd dst(::open(destName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!dst.Valid()) {
    log(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't create destination File \"%s\""), {dest});
    return false;
  }

  // From here a copy that does not end well (also through an exception) is removed.
  bool ok = false;
  struct PartialRemover {
    const QByteArray& name;
    TFd& fd;
    bool& ok;
    ~PartialRemover() {
      if (!ok) {
        fd.Close();
        ::unlink(name.constData());
      }
    }
  } remover{destName, dst, ok};

  std::vector<char> ownBuffer;
  char* buffer = nullptr;
  std::size_t bufferSize = TBrowseTree::kBufferSize;
  if (tree && tree->FBuffer.size() >= bufferSize) {
    buffer = tree->FBuffer.data();
  } else {
    ownBuffer.resize(bufferSize);
    buffer = ownBuffer.data();
  }

  std::int64_t remaining = FSize;
  std::int64_t copied = 0;
  bool failed = false;
  while (remaining > 0) {
    if (tree && tree->FCancel.load()) break;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(remaining, bufferSize));
    const ssize_t got = ReadFully(src.Get(), buffer, chunk);
    if (got < 0) {
      log(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't read File \"%s\" (%s)"), {source, SystemErrorText(errno)});
      failed = true;
      break;
    }
    if (got == 0) {
      log(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't read File \"%s\" (%s)"),
          {source, QStringLiteral("the file became shorter while it was copied")});
      failed = true;
      break;
    }
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      const ssize_t n = ::write(dst.Get(), buffer + written, static_cast<std::size_t>(got) - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        log(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't write destination File \"%s\" (%s)"),
            {dest, SystemErrorText(errno)});
        failed = true;
        break;
      }
      written += static_cast<std::size_t>(n);
      // Only what really reached the file counts.
      if (tree) tree->FCopiedBytes.fetch_add(n);
    }
    copied += static_cast<std::int64_t>(written);
    if (failed) break;
    remaining -= got;
    if (static_cast<std::size_t>(got) < chunk) break;  // a short read ends the loop
  }
  if (!failed && copied == FSize) {
    if (::fchmod(dst.Get(), FAttributes & 0777) != 0)
      log(EVT_WARNING, QStringLiteral("COPY ORIGINAL: Can't set file attributes to file \"%s\""), {dest});
    // Linux cannot set a creation time; access and write times go on the open copy.
    const timespec times[2] = {FLastAccessTime, FLastWriteTime};
    if (::futimens(dst.Get(), times) != 0)
      log(EVT_WARNING, QStringLiteral("COPY ORIGINAL: Can't set file time to file \"%s\""), {dest});
    if (dst.Close() != 0) {
      log(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't write destination File \"%s\" (%s)"),
          {dest, SystemErrorText(errno)});
      return false;
    }
    ok = true;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// TBrowseTree

TBrowseTree::TBrowseTree(QObject* Owner, std::shared_ptr<IGuiDispatcher> Dispatcher)
    : QObject(Owner),
      FDispatcher(std::move(Dispatcher)),
      FRoot(TFileEntry::CreateRoot(this)),
      FTimer(new QTimer(this)),
      FAlive(std::make_shared<TBrowseTree*>(this)) {
  FTimer->setInterval(kTimerInterval);
  connect(FTimer, &QTimer::timeout, this, [this] { ProgressTimer(); });
}

TBrowseTree::~TBrowseTree() {
  // A queued end notification finds the controller gone and does nothing.
  FAlive.reset();
  FCancel.store(true);
  JoinThread();
  FTimer->stop();
}

void TBrowseTree::JoinThread() {
  if (FThread.joinable()) FThread.join();
}

bool TBrowseTree::ScanFolder(const QString& Folder, bool Recursive) {
  if (FScanning || FCopying) return false;
  FRoot->FChildren.clear();
  FRoot->FName = UnicodeExcludeTrailingBackslash(Folder);
  FScanning = true;
  if (OnScanStart) OnScanStart(this);
  FRoot->Scan(Recursive);
  FScanning = false;
  if (OnScanEnd) OnScanEnd(this);
  return true;
}

bool TBrowseTree::AddFiles(const QStringList& Files) {
  if (Files.isEmpty() || FCopying) return false;
  const QString format = QStringLiteral("%.") + QString::number(DecimalDigits(static_cast<std::size_t>(Files.size()))) +
                         QStringLiteral("d - %s");
  bool added = false;
  for (qsizetype i = 0; i < Files.size(); ++i) {
    auto entry = TFileEntry::CreateFromPath(this, Files[i], FRoot.get());
    // A file that is missing (or no regular file) leaves a gap in the numbering.
    if (!entry) continue;
    entry->FDisplayName = Fmt(format, static_cast<std::int64_t>(i + 1), UnicodeExtractFileName(Files[i]));
    FRoot->Add(std::move(entry));
    added = true;
  }
  return added;
}

bool TBrowseTree::Start(const QString& Destination) {
  if (FRoot->Count() == 0 || FCopying) return false;
  JoinThread();
  FBuffer.assign(kBufferSize, 0);
  FRoot->FDisplayName = UnicodeExcludeTrailingBackslash(Destination);
  FCopying = true;
  FCancel.store(false);
  {
    std::lock_guard lock(FDoneLock);
    FDone = false;
  }
  FCurrentEntry.store(nullptr);
  if (OnCopyStart) OnCopyStart(this);
  try {
    FThread = std::thread([body = TCopyThread(this, FAlive, FDispatcher)]() mutable { body.Execute(); });
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(FDoneLock);
      FDone = true;
    }
    FCopying = false;
    LogFmt(EVT_ERROR, QStringLiteral("COPY ORIGINAL: the copy could not be started (%s)"), {QString::fromUtf8(e.what())});
    return false;
  }
  if (OnCopyProgress) FTimer->start();
  return true;
}

bool TBrowseTree::Cancel(bool NoWait) {
  if (!FCopying || FCancel.load()) return false;
  FCancel.store(true);
  // Asked from OnCopyStart the thread does not run yet: it stops as it starts.
  if (!NoWait && FThread.joinable()) {
    std::unique_lock lock(FDoneLock);
    FDoneSignal.wait(lock, [this] { return FDone; });
  }
  return true;
}

bool TBrowseTree::Clear() {
  if (FCopying) return false;
  FRoot->FChildren.clear();
  FTotalSize = 0;
  FCopiedBytes.store(0);
  FCurrentEntry.store(nullptr);
  return true;
}

int TBrowseTree::ProgressValue() const {
  if (FTotalSize <= 0) return 65535;
  const __int128 v = static_cast<__int128>(FCopiedBytes.load()) * 65535 / FTotalSize;
  return static_cast<int>(std::clamp<__int128>(v, 0, 65535));
}

void TBrowseTree::ProgressTimer() {
  TFileEntry* entry = FCurrentEntry.load();
  if (entry && OnCopyProgress) OnCopyProgress(this, ProgressValue(), entry);
}

void TBrowseTree::CopyThreadTerminated() {
  JoinThread();
  FTimer->stop();
  TCopyResult result;
  {
    std::lock_guard lock(FDoneLock);
    result = FResult;
  }
  // The copy is over before its end is told, so the handler may start the next work.
  FCopying = false;
  if (OnCopyEnd) OnCopyEnd(this, result);
}

void TCopyThread::Execute() {
  TBrowseTree* tree = FTree;
  bool ok = false;
  try {
    const QString dest = tree->FRoot->GetDestPath();
    if (!QDir().mkpath(dest))
      tree->LogFmt(EVT_ERROR, QStringLiteral("COPY ORIGINAL: Can't create destination File \"%s\""), {dest});
    ok = tree->FRoot->CopyChildren();
  } catch (const std::exception& e) {
    try {
      tree->LogFmt(EVT_ERROR, QStringLiteral("COPY ORIGINAL: %s"), {QString::fromUtf8(e.what())});
    } catch (...) {
    }
    ok = false;
  } catch (...) {
    ok = false;
  }
  const TCopyResult result =
      tree->FCancel.load() ? TCopyResult::Cancelled : (ok ? TCopyResult::AllCopied : TCopyResult::SomeFailed);
  std::weak_ptr<TBrowseTree*> alive = FAlive;
  std::shared_ptr<IGuiDispatcher> dispatcher = FDispatcher;
  {
    std::lock_guard lock(tree->FDoneLock);
    tree->FResult = result;
    tree->FDone = true;
  }
  tree->FDoneSignal.notify_all();
  // The controller may be destroyed from here on (its destructor joins this thread).
  if (!dispatcher) return;
  try {
    dispatcher->Queued([alive] {
      if (auto a = alive.lock()) (*a)->CopyThreadTerminated();
    });
  } catch (...) {
  }
}
