#include "U_FileCluster.h"

#include "DelphiFormat.h"
#include "U_SpannedFileStream.h"
#include "U_UnicodeUtils.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace {

QString FolderOf(const QString& Path) { return UnicodeExtractFilePath(Path, true); }

bool IsAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// --- The disk ------------------------------------------------------------

// What stands at a name: a regular file has its length (>= 0).
constexpr std::int64_t kMissing = -1;
constexpr std::int64_t kNotAFile = -2;  // a folder, a FIFO, a device ...

// Unlike UnicodeFileSize this tells a missing file from an empty one, and it
// takes regular files only: a FIFO posing as a part would block a reader
// forever, and a folder is never a part.
std::int64_t FileLength(const QString& Name) {
  struct stat st {};
  const QByteArray n = QFile::encodeName(Name);
  if (n.isEmpty() || ::stat(n.constData(), &st) != 0) return kMissing;
  if (!S_ISREG(st.st_mode)) return kNotAFile;
  return static_cast<std::int64_t>(st.st_size);
}

bool FileExists(const QString& Name) { return FileLength(Name) >= 0; }

// Finds the files of one folder by name, with the extension compared regardless
// of letter case: sets made on Windows mix VTS_01_1.VOB with VTS_01_2.vob. The
// rest of the name (stem, part numbers) must match exactly.
class TFolderLookup {
public:
  explicit TFolderLookup(QString Folder) : FFolder(std::move(Folder)) {}

  // The name as it is on disk, or empty when no such file exists.
  QString Find(const QString& Name) {
    if (FileExists(FFolder + Name)) return Name;
    if (!FListed) List();
    const QString found = FByKey.value(Key(Name));
    return !found.isEmpty() && FileExists(FFolder + found) ? found : QString();
  }

private:
  static QString Key(const QString& Name) { return UnicodeExtractFileTitle(Name) + UnicodeExtractFileExt(Name).toCaseFolded(); }

  void List() {
    FListed = true;
    // Sorted, so that of two names differing only in the extension's case the
    // same one is taken every time.
    const QDir dir(FFolder.isEmpty() ? QStringLiteral(".") : FFolder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& n : names) {
      const QString k = Key(n);
      if (!FByKey.contains(k)) FByKey.insert(k, n);
    }
  }

  QString FFolder;
  bool FListed = false;
  QHash<QString, QString> FByKey;
};

// The message of the exception being handled: opening never throws past the
// part, it reports.
QString CurrentExceptionText() {
  try {
    throw;
  } catch (const EStreamError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace

// --- TFileAtom -------------------------------------------------------------

TFileAtom::TFileAtom() = default;
TFileAtom::~TFileAtom() = default;

bool TFileAtom::OpenForRead() {
  CloseStream();
  FLastError.clear();
  // A source part holds exactly what it held when it was measured.
  FCapacity = FFileSize;
  try {
    if (!FileExists(FFileName)) throw EFOpenError(Fmt(QStringLiteral("Cannot open file %s"), FFileName));
    FStream = std::make_unique<TWFileStream>(FFileName, fmOpenRead | fmShareDenyNone);
    const std::int64_t len = FStream->Size();
    if (len == FFileSize) return true;
    FLastError = Fmt(QStringLiteral("File \"%s\" missing or modified"), FFileName);
  } catch (...) {
    FLastError = CurrentExceptionText();
  }
  CloseStream();
  return false;
}

bool TFileAtom::OpenForWrite() {
  CloseStream();
  FLastError.clear();
  try {
    const std::int64_t len = FileLength(FFileName);
    if (len == kNotAFile) throw EFCreateError(Fmt(QStringLiteral("Cannot create file %s"), FFileName));
    if (len == kMissing) {
      const QString folder = FolderOf(FFileName);
      if (!folder.isEmpty()) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
      }
      // The created stream is already open for reading and writing.
      FStream = std::make_unique<TWFileStream>(FFileName, fmCreate);
    } else {
      FStream = std::make_unique<TWFileStream>(FFileName, fmOpenReadWrite | fmShareDenyWrite);
    }
    return true;
  } catch (...) {
    FLastError = CurrentExceptionText();
  }
  CloseStream();
  return false;
}

bool TFileAtom::CloseStream() {
  if (!FStream) return true;
  const bool ok = FStream->Close();
  if (!ok) FLastError = FStream->LastErrorText();
  FStream.reset();
  return ok;
}

void TFileAtom::AssignTo(TFileAtom& Dest) const {
  if (&Dest == this) return;
  Dest.FFileName = FFileName;
  Dest.FClusterOffset = FClusterOffset;
  Dest.FFileSize = FFileSize;
  Dest.FCapacity = FCapacity;
}

void TFileAtom::SetFileSize(std::int64_t Value) {
  FFileSize = Value;
  if (Value > FCapacity) FCapacity = Value;
  // An open file the system would not resize keeps the length it really has,
  // so the part is never recorded larger (or smaller) than it is.
  if (FStream && !FStream->SetSize(Value)) {
    FLastError = FStream->LastErrorText();
    const std::int64_t real = FStream->Size();
    if (real >= 0) FFileSize = real;
  }
}

// --- TFileCluster ------------------------------------------------------------

TFileCluster::TFileCluster() = default;
TFileCluster::~TFileCluster() = default;

TFileAtom* TFileCluster::Add() {
  FItems.push_back(std::make_unique<TFileAtom>());
  return FItems.back().get();
}

void TFileCluster::Clear() { FItems.clear(); }

void TFileCluster::Assign(const TFileCluster& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& part : Source.FItems) part->AssignTo(*Add());
}

TFileAtom* TFileCluster::Append(const QString& FileName, std::int64_t Length, std::int64_t Capacity) {
  const TFileAtom* prev = FItems.empty() ? nullptr : FItems.back().get();
  TFileAtom* part = Add();
  part->FFileName = FileName;
  part->FClusterOffset = prev ? prev->FClusterOffset + prev->FCapacity : 0;
  part->FFileSize = Length;
  part->FCapacity = Capacity;
  return part;
}

TFileAtom* TFileCluster::AddFile(const QString& FileName, std::int64_t MaxSize) {
  const std::int64_t len = std::max<std::int64_t>(FileLength(FileName), 0);
  return Append(FileName, len, std::max(MaxSize, len));
}

void TFileCluster::FindParts(const QString& FileName) {
  if (UnicodeExtractFileExt(FileName, true).compare(QStringLiteral("vob"), Qt::CaseInsensitive) == 0)
    FindVobParts(FileName);
  else
    FindNumberedParts(FileName);
}

void TFileCluster::FindNumberedParts(const QString& FileName) {
  Clear();
  const QString folder = FolderOf(FileName);
  const QString name = UnicodeExtractFileName(FileName);
  AddFile(FileName, -1);
  TFolderLookup lookup(folder);

  // film.avi, film.avi.001 .. film.avi.998 (999 is never a part).
  for (int n = 1; n <= 998; ++n) {
    const QString found = lookup.Find(name + u'.' + QString::number(n).rightJustified(3, u'0'));
    if (found.isEmpty()) break;
    AddFile(folder + found, -1);
  }
  if (Count() > 1) return;

  // film.003.avi, film.004.avi ...: the digit count of the chosen file is the
  // least width, and counting starts after the chosen number, never from 1.
  const QString title = UnicodeExtractFileTitle(name);
  const QString ext = UnicodeExtractFileExt(name);
  qsizetype digits = 0;
  while (digits < title.size() && IsAsciiDigit(title[title.size() - 1 - digits])) ++digits;
  if (digits == 0 || digits == title.size() || title[title.size() - 1 - digits] != u'.') return;
  bool ok = false;
  std::int64_t number = title.right(digits).toLongLong(&ok);
  if (!ok) number = 0;
  const QString stem = title.left(title.size() - 1 - digits);
  while (number < std::numeric_limits<std::int64_t>::max()) {
    ++number;
    const QString found = lookup.Find(stem + u'.' + QString::number(number).rightJustified(digits, u'0') + ext);
    if (found.isEmpty()) break;
    AddFile(folder + found, -1);
  }
}

void TFileCluster::FindVobParts(const QString& FileName) {
  Clear();
  const QString folder = FolderOf(FileName);
  QString name = UnicodeExtractFileName(FileName);
  // The chosen file is always the first part, so a vanished choice is reported
  // by name when the cluster is read, instead of giving an empty cluster.
  AddFile(FileName, -1);
  // VTS_nn_p.VOB: the eighth character is the part number. Part 0 (the menu
  // VOB) and names such as VIDEO_TS.VOB stand alone.
  if (name.size() < 8 || !IsAsciiDigit(name[7])) return;
  const int first = name[7].unicode() - u'0';
  if (first == 0 || !FileExists(FileName)) return;
  TFolderLookup lookup(folder);
  for (int i = first + 1; i <= VobPartCount; ++i) {
    name[7] = QChar(u'0' + i);
    const QString found = lookup.Find(name);
    if (found.isEmpty()) break;
    AddFile(folder + found, -1);
  }
}

bool TFileCluster::SetupVobOutput(int TitleSetNumber) {
  const QString path = Path();
  Clear();
  if (TitleSetNumber < 1 || TitleSetNumber > 99) return false;
  for (int i = 1; i <= VobPartCount; ++i) {
    const QString name = path + Fmt(QStringLiteral("VTS_%.2d_%d.VOB"), TitleSetNumber, i);
    // Every part gets exactly the DVD cap, whatever an old file of that name
    // holds, so the parts always tile at multiples of VobPartCapacity.
    const std::int64_t len = std::clamp<std::int64_t>(FileLength(name), 0, VobPartCapacity);
    Append(name, len, VobPartCapacity);
  }
  return true;
}

bool TFileCluster::FilesUnchanged(QString& Name) const {
  for (const auto& part : FItems) {
    if (FileLength(part->FFileName) != part->FFileSize || part->FFileSize < 0) {
      Name = part->FFileName;
      return false;
    }
  }
  Name.clear();
  return true;
}

bool TFileCluster::DeleteFiles() {
  bool all = true;
  for (const auto& part : FItems) {
    // Removes files only, never a folder.
    if (!UnicodeDeleteFile(part->FFileName)) all = false;
    part->FFileSize = 0;
  }
  return all;
}

std::int64_t TFileCluster::GetTotalSize() const {
  std::int64_t total = 0;
  for (const auto& part : FItems) total += part->FFileSize;
  return total;
}

QString TFileCluster::Path() const {
  if (!FPath.isEmpty() || FItems.empty()) return FPath;
  return FolderOf(FItems.front()->FFileName);
}

void TFileCluster::SetPath(const QString& Value) {
  FPath = UnicodeIncludeTrailingBackslash(Value);
}

void TFileCluster::CloseAll() {
  for (const auto& part : FItems) part->CloseStream();
}

std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::OpenReadStream(bool OwnsCluster) {
  auto stream = std::make_unique<TFileClusterReadOnlyStream>(this, OwnsCluster);
  FCurrentStream = stream.get();
  return stream;
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::OpenWriteStream(bool OwnsCluster) {
  auto stream = std::make_unique<TFileClusterRWStream>(this, OwnsCluster);
  FCurrentStream = stream.get();
  return stream;
}

// --- TFileClusterReadOnlyStream ----------------------------------------------

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster* Cluster, bool OwnsCluster, TNoOpen)
    : FCluster(Cluster), FOwnsCluster(OwnsCluster) {}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster* Cluster, bool OwnsCluster)
    : FCluster(Cluster), FOwnsCluster(OwnsCluster) {
  for (const auto& part : FCluster->FItems) {
    if (!part->OpenForRead()) {
      const QString msg = Fmt(QStringLiteral("File \"%s\" missing or modified"), part->FFileName);
      FCluster->CloseAll();
      if (FOwnsCluster) delete FCluster;
      throw EStreamError(msg);
    }
    // A source cluster is the plain concatenation of its files, whatever
    // offsets a stored part list claims.
    part->FClusterOffset = FSize;
    FSize += part->FFileSize;
  }
}

TFileClusterReadOnlyStream::~TFileClusterReadOnlyStream() {
  FCluster->CloseAll();
  if (FCluster->FCurrentStream == this) FCluster->FCurrentStream = nullptr;
  if (FOwnsCluster) delete FCluster;
}

int TFileClusterReadOnlyStream::LocatePart(std::int64_t Pos) const {
  const int n = FCluster->Count();
  if (n == 0) return 0;
  const auto holds = [&](int i) {
    const TFileAtom& p = *FCluster->FItems[static_cast<std::size_t>(i)];
    return p.FClusterOffset <= Pos && Pos - p.FClusterOffset < p.FCapacity;
  };
  if (FPartIndex < n && holds(FPartIndex)) return FPartIndex;
  for (int i = 0; i < n; ++i)
    if (holds(i)) return i;
  return n - 1;
}

template <typename Reach, typename Move>
std::int64_t TFileClusterReadOnlyStream::Transfer(std::int64_t Count, Reach PartReach, Move MoveBytes) {
  if (Count <= 0 || FCluster->Count() == 0) return 0;
  std::int64_t total = 0;
  int idx = LocatePart(FPosition);
  const int last = FCluster->Count() - 1;
  while (Count > 0) {
    TFileAtom& part = *FCluster->FItems[static_cast<std::size_t>(idx)];
    if (FPosition < part.FClusterOffset) break;  // a gap: no part holds this position
    const std::int64_t room = part.FClusterOffset + PartReach(part) - FPosition;
    if (room > 0) {
      const std::int64_t n = std::min(Count, room);
      const std::int64_t moved = MoveBytes(part, FPosition - part.FClusterOffset, total, n);
      // The position follows only what really moved.
      if (moved > 0) {
        total += moved;
        FPosition += moved;
        Count -= moved;
      }
      if (moved < n) break;
    }
    if (Count > 0) {
      if (idx >= last) break;
      ++idx;
    }
  }
  FPartIndex = idx;
  return total;
}

std::int64_t TFileClusterReadOnlyStream::Read(void* Buffer, std::int64_t Count) {
  auto* p = static_cast<char*>(Buffer);
  bool failed = false;
  const std::int64_t total = Transfer(
      Count, [](const TFileAtom& part) { return part.FFileSize; },
      [&](TFileAtom& part, std::int64_t local, std::int64_t done, std::int64_t n) -> std::int64_t {
        // Every access positions the part's file itself, so the file position
        // can never drift from the logical one.
        if (!part.FStream || part.FStream->Seek(local, TSeekOrigin::soBeginning) != local) {
          failed = true;
          return 0;
        }
        const std::int64_t got = part.FStream->Read(p + done, n);
        // The part holds less than it held when it was opened: an error, not
        // the end of the cluster.
        if (got < n) failed = true;
        return std::max<std::int64_t>(got, 0);
      });
  return failed && total == 0 ? -1 : total;
}

std::int64_t TFileClusterReadOnlyStream::Write(const void*, std::int64_t) { return 0; }

bool TFileClusterReadOnlyStream::SetSize(std::int64_t) { return false; }

std::int64_t TFileClusterReadOnlyStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t base = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent:
      if (Offset == 0) return FPosition;
      base = FPosition;
      break;
    case TSeekOrigin::soEnd: base = FSize; break;
  }
  std::int64_t pos = 0;
  if (__builtin_add_overflow(base, Offset, &pos) || pos < 0) return -1;
  FPosition = pos;
  FPartIndex = LocatePart(pos);
  return pos;
}

// --- TFileClusterRWStream ----------------------------------------------------

TFileClusterRWStream::TFileClusterRWStream(TFileCluster* Cluster, bool OwnsCluster)
    : TFileClusterReadOnlyStream(Cluster, OwnsCluster, TNoOpen{}) {
  // The parts tile the output by capacity; the stream starts at the end of the
  // existing data, so writing appends.
  std::int64_t offset = 0;
  for (const auto& part : FCluster->FItems) {
    part->FClusterOffset = offset;
    offset += std::max<std::int64_t>(part->FCapacity, 0);
    if (part->FFileSize > 0) FSize = std::max(FSize, part->FClusterOffset + part->FFileSize);
  }
  if (FCluster->Count() > 0) {
    TFileAtom& first = *FCluster->FItems.front();
    // Without its first file the output cannot even begin. (The base
    // destructor closes the parts and frees an owned cluster.)
    if (!first.OpenForWrite()) throw EFCreateError(Fmt(QStringLiteral("Cannot create file %s"), first.FFileName));
  }
  Seek(FSize, TSeekOrigin::soBeginning);
}

void TFileClusterRWStream::Fail(const TFileAtom& Part, const QString& Reason) {
  FFailedFileName = Part.FFileName;
  FFailedReason = Reason;
}

std::int64_t TFileClusterRWStream::Write(const void* Buffer, std::int64_t Count) {
  FFailedFileName.clear();
  FFailedReason.clear();
  const auto* p = static_cast<const char*>(Buffer);
  return Transfer(
      Count, [](const TFileAtom& part) { return part.FCapacity; },
      [&](TFileAtom& part, std::int64_t local, std::int64_t done, std::int64_t n) -> std::int64_t {
        // A part file comes into being only when data reaches it.
        if (!part.FStream && !part.OpenForWrite()) {
          Fail(part, part.FLastError);
          return 0;
        }
        if (part.FStream->Seek(local, TSeekOrigin::soBeginning) != local) {
          Fail(part, part.FStream->LastErrorText());
          return 0;
        }
        const std::int64_t put = std::max<std::int64_t>(part.FStream->Write(p + done, n), 0);
        // Only what really reached the file counts, so a full disk never leaves
        // a part recorded larger than it is.
        part.FFileSize = std::max(part.FFileSize, local + put);
        FSize = std::max(FSize, part.FClusterOffset + part.FFileSize);
        if (put < n) Fail(part, part.FStream->LastErrorText());
        return put;
      });
}

bool TFileClusterRWStream::Close() {
  FFailedFileName.clear();
  FFailedReason.clear();
  bool ok = true;
  for (const auto& part : FCluster->FItems) {
    if (!part->CloseStream() && ok) {
      Fail(*part, part->FLastError);
      ok = false;
    }
  }
  return ok;
}

bool TFileClusterRWStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0 || FCluster->Count() == 0) return false;
  bool ok = true;
  std::int64_t end = 0;
  for (const auto& item : FCluster->FItems) {
    TFileAtom& part = *item;
    const std::int64_t share = std::min(NewSize - part.FClusterOffset, part.FCapacity);
    end = part.FClusterOffset + share;
    // A part with data must be cut even when it is not open; an empty part that
    // gets no share is left alone (it need not exist).
    if (share <= 0 && !part.FStream && part.FFileSize == 0) continue;
    if (!part.FStream && !part.OpenForWrite()) {
      Fail(part, part.FLastError);
      ok = false;
      continue;
    }
    const std::int64_t len = std::max<std::int64_t>(share, 0);
    if (part.FStream->SetSize(len)) {
      part.FFileSize = len;
    } else {
      Fail(part, part.FStream->LastErrorText());
      ok = false;
    }
  }
  FSize = end;
  FPosition = end;
  FPartIndex = LocatePart(end);
  // Beyond the last part's capacity there is nowhere to put the rest: the
  // cluster holds less than asked, which the caller must learn.
  return ok && end == NewSize;
}
