#pragma once
// The copy of the original source files beside a Build's VIDEO_TS, and the size
// of a folder's files. A small tree of file entries (TFileEntry) under a
// controller (TBrowseTree) is filled from a folder scan or from a list of files;
// a copy thread then writes every file below the destination in 256 KiB chunks,
// with the source's permission bits and access and write times. Copies are
// numbered ("01 - film.avi") so that their order on the disc follows the project.
//
// Threads: the tree is built and read on the GUI thread; while a copy runs, the
// copy thread reads it and nobody changes it (ScanFolder, AddFiles, Clear and
// Start refuse). The copy thread shares only the cancel flag, the current entry
// and the byte count with the GUI thread, and never waits for it. Its end reaches
// the GUI thread through the dispatcher's queued call.

#include "GuiDispatcher.h"
#include "U_LogConsts.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QTimer;
class TBrowseTree;

// How a copy ended.
enum class TCopyResult { AllCopied, SomeFailed, Cancelled };

// What a folder listing tells of one of its entries.
struct TDirListingRecord {
  QString Name;
  bool Directory = false;
  std::uint32_t Mode = 0;  // permission bits
  std::int64_t Size = 0;
  timespec AccessTime{};
  timespec WriteTime{};
  std::optional<timespec> CreationTime;  // where the file system keeps it
};

class TFileEntry {
public:
  static std::unique_ptr<TFileEntry> CreateRoot(TBrowseTree* Tree);
  // A folder made with Recursive scans itself.
  static std::unique_ptr<TFileEntry> CreateFromFindData(TBrowseTree* Tree, bool Recursive,
                                                        const TDirListingRecord& FindData, TFileEntry* Parent);
  // Nothing when Path does not name an existing regular file: folders, pipes and
  // devices are never opened.
  static std::unique_ptr<TFileEntry> CreateFromPath(TBrowseTree* Tree, const QString& Path, TFileEntry* Parent);

  QString GetSourcePath() const;
  QString GetDestPath() const;
  bool IsDirectory() const { return FDirectory; }
  TFileEntry* GetItem(int Index) const;
  int Count() const { return static_cast<int>(FChildren.size()); }
  // Lists the entry's folder: every file (hidden ones too) and every folder whose
  // name does not begin with "."; a link to a folder is never followed.
  void Scan(bool Recursive);
  // False when any child failed; a failure does not stop the others, a cancel does.
  bool CopyChildren();
  bool CopyFile();
  // Takes Child as the last child.
  void Add(std::unique_ptr<TFileEntry> Child);

  TBrowseTree* FTree = nullptr;
  TFileEntry* FParent = nullptr;
  std::uint32_t FAttributes = 0;  // permission bits (no set-id bits)
  std::optional<timespec> FCreationTime;  // read where known; Linux cannot set it
  timespec FLastAccessTime{};
  timespec FLastWriteTime{};
  std::int64_t FSize = 0;
  QString FName;
  QString FDisplayName;
  QString FShortName;  // there are no short names here: always empty
  bool FFromPath = false;

private:
  friend class TBrowseTree;

  bool FDirectory = false;
  std::vector<std::unique_ptr<TFileEntry>> FChildren;
};

class TBrowseTree : public QObject, public TLoggingObject {
public:
  using TNotifyEvent = std::function<void(TBrowseTree* Sender)>;
  using TCopyProgressEvent = std::function<void(TBrowseTree* Sender, int Value, TFileEntry* Entry)>;
  using TCopyEndEvent = std::function<void(TBrowseTree* Sender, TCopyResult Result)>;

  static constexpr int kBufferSize = 262144;
  static constexpr int kTimerInterval = 100;

  // The copy's end is handed to the GUI thread through Dispatcher.
  TBrowseTree(QObject* Owner, std::shared_ptr<IGuiDispatcher> Dispatcher);
  // Cancels a running copy, waits for its thread and drops its end notification.
  ~TBrowseTree() override;

  // False while a scan or a copy runs. The totals are not reset (Clear first).
  bool ScanFolder(const QString& Folder, bool Recursive);
  // True when at least one entry was added; false while a copy runs.
  bool AddFiles(const QStringList& Files);
  // False when there is nothing to copy or a copy runs.
  bool Start(const QString& Destination);
  // True when this call asked a running copy to stop. Without NoWait it returns
  // once the copy thread has finished.
  bool Cancel(bool NoWait);
  // Empties the tree and resets the totals; refused (false) while a copy runs.
  bool Clear();

  bool Copying() const { return FCopying; }
  bool Scanning() const { return FScanning; }
  std::int64_t TotalSize() const { return FTotalSize; }
  std::int64_t CopiedBytes() const { return FCopiedBytes.load(); }
  TFileEntry* Root() const { return FRoot.get(); }
  TFileEntry* CurrentEntry() const { return FCurrentEntry.load(); }
  // Copied x 65535 div total, within 0..65535; 65535 when there is nothing to copy.
  int ProgressValue() const;
  QTimer* Timer() const { return FTimer; }
  bool CancelRequested() const { return FCancel.load(); }

  TNotifyEvent OnScanStart;
  TNotifyEvent OnScanEnd;
  TNotifyEvent OnCopyStart;
  TCopyProgressEvent OnCopyProgress;
  TCopyEndEvent OnCopyEnd;

  // Timer tick (GUI thread).
  void ProgressTimer();

private:
  friend class TFileEntry;
  friend class TCopyThread;
  // On the GUI thread once the copy thread has ended.
  void CopyThreadTerminated();
  void JoinThread();

  std::shared_ptr<IGuiDispatcher> FDispatcher;
  std::unique_ptr<TFileEntry> FRoot;
  std::vector<char> FBuffer;  // used by the copy thread only while it runs
  QTimer* FTimer;
  bool FCopying = false;
  bool FScanning = false;
  std::int64_t FTotalSize = 0;
  std::atomic<TFileEntry*> FCurrentEntry{nullptr};
  std::atomic<std::int64_t> FCopiedBytes{0};

  // Cancel and done: set by the GUI thread and the copy thread respectively.
  std::atomic<bool> FCancel{false};
  std::mutex FDoneLock;
  std::condition_variable FDoneSignal;
  bool FDone = true;
  TCopyResult FResult = TCopyResult::AllCopied;  // written by the thread before done

  std::thread FThread;
  // Lets a queued end notification find out that the controller has gone.
  std::shared_ptr<TBrowseTree*> FAlive;
};

// The copy thread's body: the destination folder with its parents, then every
// entry below the root. It catches everything and always reports its end.
class TCopyThread {
public:
  TCopyThread(TBrowseTree* Tree, std::weak_ptr<TBrowseTree*> Alive, std::shared_ptr<IGuiDispatcher> Dispatcher)
      : FTree(Tree), FAlive(std::move(Alive)), FDispatcher(std::move(Dispatcher)) {}
  void Execute();

private:
  TBrowseTree* FTree;
  std::weak_ptr<TBrowseTree*> FAlive;
  std::shared_ptr<IGuiDispatcher> FDispatcher;
};
