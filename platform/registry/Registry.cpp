/*
 * Keeps each registry root in a text file of its own. TRegistryTree is the content in memory, with
 * Parse and Serialize as the way in and out; TRegistryStore ties a tree to its file. Reads go
 * through Current, which parses the file again unless its identity shows that the cached tree
 * still fits. Writes go through Modify, which takes the locks, reads the file afresh, lets a
 * function change the tree and replaces the file as a whole. Key and value names are matched
 * without regard to case but keep the spelling they were first given.
 */
#include "registry/Registry.h"

#include "AtomicFile.h"
#include "DelphiFormat.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char* kHeader = "; Velmora registry file, UTF-8. One [key] line, then its values.";

// Gives the form under which a key is filed in FKeys, so that lookup and sort order do not depend
// on case; the spelling to show is kept in TKey::Path.
QString Fold(const QString& S) { return S.toCaseFolded(); }

bool SameName(const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

// Texts are written between double quotes; every character that would break the
// line form (or not survive UTF-8, like a lone surrogate) is escaped.
void AppendQuoted(QString& Out, const QString& S) {
  Out += u'"';
  for (QChar c : S) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'\\': Out += u"\\\\"; break;
      case u'"': Out += u"\\\""; break;
      case u'\n': Out += u"\\n"; break;
      case u'\r': Out += u"\\r"; break;
      case u'\t': Out += u"\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F || c.isSurrogate())
          Out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QChar(u'0'));
        else
          Out += c;
    }
  }
  Out += u'"';
}

// Reads a quoted text starting at Line[Pos] == '"'; Pos ends after the closing quote.
bool ReadQuoted(const QString& Line, qsizetype& Pos, QString& Out) {
  if (Pos >= Line.size() || Line[Pos] != u'"') return false;
  ++Pos;
  Out.clear();
  while (Pos < Line.size()) {
    const QChar c = Line[Pos++];
    if (c == u'"') return true;
    if (c != u'\\') {
      Out += c;
      continue;
    }
    // A backslash as the last character has nothing to escape, so the text is malformed.
    if (Pos >= Line.size()) return false;
    const QChar e = Line[Pos++];
    switch (e.unicode()) {
      case u'\\': Out += u'\\'; break;
      case u'"': Out += u'"'; break;
      case u'n': Out += u'\n'; break;
      case u'r': Out += u'\r'; break;
      case u't': Out += u'\t'; break;
      case u'u': {
        if (Pos + 4 > Line.size()) return false;
        bool ok = false;
        const uint v = Line.mid(Pos, 4).toUInt(&ok, 16);
        if (!ok) return false;
        Out += QChar(char16_t(v));
        Pos += 4;
        break;
      }
      default: return false;
    }
  }
  // The line ended before a closing quote. Out may hold part of the text by now, so callers must
  // go by the result.
  return false;
}

// Checked before the Qt conversions because those also accept surrounding blanks. Empty input is
// refused, so "dword:" without digits is not read as 0.
bool IsHex(QStringView S) {
  if (S.isEmpty()) return false;
  for (QChar c : S)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
  return true;
}

// Turns the part after "=" into one of the four data types, picked by its prefix. Out is set only
// on success, so a refused line leaves it as it was.
bool ReadData(QStringView S, TRegData& Out) {
  S = S.trimmed();
  if (S.startsWith(u'"')) {
    const QString Line = S.toString();
    qsizetype Pos = 0;
    QString Text;
    // Nothing but blanks may follow the closing quote: "a" followed by b is refused as a whole
    // instead of being cut to a.
    if (!ReadQuoted(Line, Pos, Text) || !QStringView(Line).mid(Pos).trimmed().isEmpty()) return false;
    Out = Text;
    return true;
  }
  // Shared by dword and qword. Fewer digits than the limit are fine, so "dword:1f" and
  // "dword:0000001f" both give 31; the limit of 8 or 16 digits rules out an overflow.
  auto number = [&](QStringView Prefix, int MaxDigits, std::uint64_t& V) {
    if (!S.startsWith(Prefix, Qt::CaseInsensitive)) return false;
    const QStringView Digits = S.mid(Prefix.size());
    if (!IsHex(Digits) || Digits.size() > MaxDigits) return false;
    bool ok = false;
    V = Digits.toULongLong(&ok, 16);
    return ok;
  };
  std::uint64_t V = 0;
  if (number(u"dword:", 8, V)) {
    // The cast selects the 32-bit alternative of TRegData, and with it the type DWord; V itself
    // would make it a QWord.
    Out = static_cast<std::uint32_t>(V);
    return true;
  }
  if (number(u"qword:", 16, V)) {
    Out = V;
    return true;
  }
  if (S.startsWith(u"hex:", Qt::CaseInsensitive)) {
    const QStringView Body = S.mid(4).trimmed();
    QByteArray Bytes;
    // "hex:" alone stands for an empty byte array, which is how DataText writes one. Without this
    // test the split would give one empty part, and IsHex would refuse it.
    if (!Body.isEmpty()) {
      for (QStringView Part : Body.split(u',')) {
        Part = Part.trimmed();
        if (!IsHex(Part) || Part.size() > 2) return false;
        Bytes.append(static_cast<char>(Part.toUInt(nullptr, 16)));
      }
    }
    Out = Bytes;
    return true;
  }
  return false;
}

// The reverse of ReadData: whatever is written here must be readable there, or the value would
// come back as a kept bad line.
QString DataText(const TRegData& D) {
  QString Out;
  // The cast relies on TRegType listing its members in the same order as the alternatives of
  // TRegData; a change to one needs the same change to the other.
  switch (static_cast<TRegType>(D.index())) {
    case TRegType::String: AppendQuoted(Out, std::get<QString>(D)); break;
    case TRegType::DWord:
      Out = QStringLiteral("dword:%1").arg(std::get<std::uint32_t>(D), 8, 16, QChar(u'0'));
      break;
    case TRegType::QWord:
      Out = QStringLiteral("qword:%1").arg(qulonglong(std::get<std::uint64_t>(D)), 16, 16, QChar(u'0'));
      break;
    case TRegType::Binary: {
      Out = QStringLiteral("hex:");
      const QByteArray& B = std::get<QByteArray>(D);
      Out += QString::fromLatin1(B.toHex(','));
      break;
    }
  }
  return Out;
}

// Key paths go between the brackets of a key line without any escaping, so a line break in one
// would split that line and spoil the file. An empty path passes and means the root key.
bool ValidKeyPath(const QString& Path) {
  for (QChar c : Path)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

}  // namespace

QString RegRootName(TRegRoot Root) {
  return Root == TRegRoot::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE") : QStringLiteral("HKEY_CURRENT_USER");
}

std::optional<TRegRoot> RegRootFromName(const QString& Name) {
  for (TRegRoot R : {TRegRoot::LocalMachine, TRegRoot::CurrentUser})
    if (SameName(Name, RegRootName(R))) return R;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------
// TRegistryTree

TRegistryTree::TRegistryTree() { FKeys.emplace(QString(), TKey{}); }

// Drops leading, trailing and doubled backslashes: "\Software\\X\" becomes "Software\X". A path of
// backslashes alone becomes empty, which is the root key.
QString TRegistryTree::NormalizePath(const QString& Path) {
  return Path.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

const TRegistryTree::TKey* TRegistryTree::Lookup(const QString& Path) const {
  const auto It = FKeys.find(Fold(NormalizePath(Path)));
  return It == FKeys.end() ? nullptr : &It->second;
}

// Returns the key, making it and its missing parents first: "A\B\C" adds "A", then "A\B", then
// itself. SubKeys depends on this, since it lists only keys that have an entry of their own. The
// path must already be normalized, or the same key could be filed twice.
TRegistryTree::TKey& TRegistryTree::Ensure(const QString& NormalPath) {
  const QString F = Fold(NormalPath);
  auto It = FKeys.find(F);
  if (It != FKeys.end()) return It->second;
  const qsizetype Cut = NormalPath.lastIndexOf(u'\\');
  if (Cut > 0) Ensure(NormalPath.left(Cut));
  return FKeys.emplace(F, TKey{NormalPath, {}}).first->second;
}

bool TRegistryTree::HasKey(const QString& Path) const { return Lookup(Path) != nullptr; }

// True only when the key is new; CreateKey of the store uses this to decide whether the file has
// to be written. The root key exists from construction on, so an empty path gives false.
bool TRegistryTree::CreateKey(const QString& Path) {
  const QString N = NormalizePath(Path);
  if (FKeys.contains(Fold(N))) return false;
  Ensure(N);
  return true;
}

bool TRegistryTree::DeleteKey(const QString& Path) {
  const QString F = Fold(NormalizePath(Path));
  auto It = FKeys.find(F);
  if (It == FKeys.end()) return false;
  // The root is emptied rather than removed, so looking up the empty path still works. Lines in
  // FKeptOutside belong to no key and stay.
  if (F.isEmpty()) {
    FKeys.clear();
    FKeys.emplace(QString(), TKey{});
    return true;
  }
  // Keys such as "a b" sort between "a" and "a\\x", so the subkeys are found by
  // their own prefix.
  const QString Prefix = F + u'\\';
  FKeys.erase(It);
  It = FKeys.lower_bound(Prefix);
  while (It != FKeys.end() && It->first.startsWith(Prefix)) It = FKeys.erase(It);
  return true;
}

// Lists direct children only. For "Software", the entry "software\x" leaves "x" after the prefix
// and is taken, while "software\x\y" leaves "x\y" and is skipped. The names come from TKey::Path,
// so they have their original spelling, in the order of the folded paths.
QStringList TRegistryTree::SubKeys(const QString& Path) const {
  const QString F = Fold(NormalizePath(Path));
  const QString Prefix = F.isEmpty() ? QString() : F + u'\\';
  QStringList Out;
  for (auto It = FKeys.lower_bound(Prefix); It != FKeys.end() && It->first.startsWith(Prefix); ++It) {
    // With an empty prefix the loop also meets the root's own entry, which is not a child of
    // itself.
    if (It->first.isEmpty()) continue;
    const QStringView Rest = QStringView(It->first).mid(Prefix.size());
    if (Rest.contains(u'\\')) continue;
    const QString& P = It->second.Path;
    Out += P.mid(P.lastIndexOf(u'\\') + 1);
  }
  return Out;
}

// The result points into the tree, so it must not be used after the tree changes or goes away. A
// missing key and a missing value both give null.
const TRegValue* TRegistryTree::Find(const QString& Path, const QString& Name) const {
  const TKey* K = Lookup(Path);
  if (!K) return nullptr;
  for (const TRegValue& V : K->Values)
    if (SameName(V.Name, Name)) return &V;
  return nullptr;
}

// Creates the key when needed. A value that exists under another case keeps its name and its
// place, and only the data, type included, is replaced.
void TRegistryTree::Set(const QString& Path, const TRegValue& Value) {
  TKey& K = Ensure(NormalizePath(Path));
  for (TRegValue& V : K.Values)
    if (SameName(V.Name, Value.Name)) {
      V.Data = Value.Data;
      return;
    }
  K.Values.push_back(Value);
}

// The key stays even when it loses its last value.
bool TRegistryTree::DeleteValue(const QString& Path, const QString& Name) {
  const auto It = FKeys.find(Fold(NormalizePath(Path)));
  if (It == FKeys.end()) return false;
  auto& Vs = It->second.Values;
  for (auto V = Vs.begin(); V != Vs.end(); ++V)
    if (SameName(V->Name, Name)) {
      Vs.erase(V);
      return true;
    }
  return false;
}

std::vector<TRegValue> TRegistryTree::Values(const QString& Path) const {
  const TKey* K = Lookup(Path);
  return K ? K->Values : std::vector<TRegValue>{};
}

QByteArray TRegistryTree::Serialize(TRegRoot Root) const {
  QString Out = QString::fromLatin1(kHeader) + u'\n';
  const QString RootName = RegRootName(Root);
  // These lines must come before the first key line. Parse then meets them with no current key and
  // files them in FKeptOutside again; further down they would be taken as part of a key.
  if (!FKeptOutside.isEmpty()) Out += u'\n' + FKeptOutside.join(u'\n') + u'\n';
  for (const auto& [F, K] : FKeys) {
    // The empty root is left out; every other key is written, empty or not, so that
    // a created key stays.
    if (F.isEmpty() && K.Values.empty() && K.Kept.isEmpty()) continue;
    Out += u'\n';
    Out += u'[' + RootName + (K.Path.isEmpty() ? QString() : u'\\' + K.Path) + QStringLiteral("]\n");
    for (const TRegValue& V : K.Values) {
      // The value without a name is written as a bare "@", so it can't be confused with one named
      // "@", which gets quotes.
      if (V.Name.isEmpty())
        Out += u'@';
      else
        AppendQuoted(Out, V.Name);
      Out += u'=' + DataText(V.Data) + u'\n';
    }
    for (const QString& L : K.Kept) Out += L + u'\n';
  }
  return Out.toUtf8();
}

// Never fails as a whole: a line that can't be understood is counted and kept word for word, under
// the current key or outside all keys, so that Serialize writes it back.
TRegistryTree TRegistryTree::Parse(const QByteArray& Text, TRegRoot Root, int* BadLines) {
  TRegistryTree T;
  int Bad = 0;
  TKey* Current = nullptr;
  const QString RootName = RegRootName(Root);
  QByteArrayView Rest(Text);
  if (Rest.startsWith("\xEF\xBB\xBF")) Rest = Rest.sliced(3);
  while (!Rest.isEmpty()) {
    qsizetype Eol = Rest.indexOf('\n');
    QByteArrayView Raw = Eol < 0 ? Rest : Rest.first(Eol);
    Rest = Eol < 0 ? QByteArrayView() : Rest.sliced(Eol + 1);
    if (Raw.endsWith('\r')) Raw.chop(1);
    const QString Verbatim = QString::fromUtf8(Raw);
    const QString Line = Verbatim.trimmed();
    // Blank lines and comments are not kept, so they are gone after the next write; Serialize puts
    // in its own header line.
    if (Line.isEmpty() || Line.startsWith(u';') || Line.startsWith(u'#')) continue;
    auto Keep = [&] {
      ++Bad;
      (Current ? Current->Kept : T.FKeptOutside) += Verbatim;
    };
    if (Line.startsWith(u'[')) {
      // Cleared before the line is checked. After a broken line or one for another root, the
      // values that follow then go to FKeptOutside with it and not into the key before.
      Current = nullptr;
      if (!Line.endsWith(u']')) {
        Keep();
        continue;
      }
      const QString Inner = Line.mid(1, Line.size() - 2);
      const qsizetype Cut = Inner.indexOf(u'\\');
      const QString R = Cut < 0 ? Inner : Inner.left(Cut);
      if (!SameName(R, RootName)) {
        Keep();
        continue;
      }
      // "[HKEY_CURRENT_USER\Software\X]" gives the key "Software\X", and the root name alone gives
      // the root key. A key that appears twice is merged into one, because Ensure finds the first.
      Current = &T.Ensure(NormalizePath(Cut < 0 ? QString() : Inner.mid(Cut + 1)));
      continue;
    }
    TRegValue V;
    qsizetype Pos = 0;
    // A value line needs a key line before it; otherwise it is kept as a bad line.
    bool Ok = Current != nullptr;
    if (Ok && Line.startsWith(u'@'))
      Pos = 1;
    else if (Ok)
      Ok = ReadQuoted(Line, Pos, V.Name);
    while (Ok && Pos < Line.size() && Line[Pos].isSpace()) ++Pos;
    Ok = Ok && Pos < Line.size() && Line[Pos] == u'=' && ReadData(QStringView(Line).mid(Pos + 1), V.Data);
    if (!Ok) {
      Keep();
      continue;
    }
    // When a name appears twice in a key, the later data wins at the place and in the spelling of
    // the first.
    bool Replaced = false;
    for (TRegValue& Old : Current->Values)
      if (SameName(Old.Name, V.Name)) {
        Old.Data = V.Data;
        Replaced = true;
      }
    if (!Replaced) Current->Values.push_back(std::move(V));
  }
  if (BadLines) *BadLines = Bad;
  return T;
}

// ---------------------------------------------------------------------------------
// TRegistryStore

TRegistryStore::TRegistryStore(TRegRoot Root, const QString& Dir)
    : FRoot(Root), FDir(Dir.isEmpty() ? DefaultDirectory() : Dir) {
  FFileName = FDir + (Root == TRegRoot::LocalMachine ? QStringLiteral("/HKLM.reg") : QStringLiteral("/HKCU.reg"));
}

QString TRegistryStore::DefaultDirectory() {
  const QString Env = qEnvironmentVariable("VELMORA_REGISTRY_DIR");
  if (!Env.isEmpty()) return Env;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Quarn/Velmora");
}

// Reads and parses the file without using the cache. Id, when given, describes the very file that
// was opened, since it comes from fstat on the descriptor and not from the name.
std::expected<TRegistryTree, QString> TRegistryStore::ReadFile(TFileId* Id) const {
  const QByteArray Path = QFile::encodeName(FFileName);
  const int Fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    // A missing file is an empty registry and not an error, which lets the first write create it.
    // Any other failure is reported, so Modify can stop.
    if (errno == ENOENT) {
      if (Id) *Id = TFileId{};
      return TRegistryTree{};
    }
    return std::unexpected(Fmt("Registry file \"%s\" can't be read: %s", FFileName, SystemErrorText(errno)));
  }
  struct stat St{};
  QByteArray Data;
  QString Error;
  if (::fstat(Fd, &St) != 0) {
    Error = SystemErrorText(errno);
  } else if (St.st_size > MaxFileSize) {
    Error = Fmt("it is larger than %d bytes", MaxFileSize);
  } else {
    Data.resize(static_cast<qsizetype>(St.st_size));
    qsizetype Got = 0;
    while (Got < Data.size()) {
      const ssize_t N = ::read(Fd, Data.data() + Got, static_cast<size_t>(Data.size() - Got));
      if (N < 0 && errno == EINTR) continue;
      // The file ended before the size fstat gave, or the read failed. Got then stays below the
      // size, and this is reported as a short read rather than parsed as half a file.
      if (N <= 0) break;
      Got += N;
    }
    if (Got != Data.size()) Error = QStringLiteral("short read");
  }
  ::close(Fd);
  if (!Error.isEmpty()) return std::unexpected(Fmt("Registry file \"%s\" can't be read: %s", FFileName, Error));
  if (Id) *Id = TFileId{St.st_dev, St.st_ino, St.st_size, std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec};
  return TRegistryTree::Parse(Data, FRoot);
}

// Returns the tree as a copy, so the caller can use it after FCacheLock is released, whatever
// another thread does to the cache.
TRegistryTree TRegistryStore::Current() const {
  std::lock_guard G(FCacheLock);
  struct stat St{};
  // Stays at its default when stat fails, which is also the id ReadFile gives for a missing file,
  // so the two can be compared.
  TFileId Now;
  if (::stat(QFile::encodeName(FFileName).constData(), &St) == 0)
    Now = TFileId{St.st_dev, St.st_ino, St.st_size, std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec};
  if (FCacheId && *FCacheId == Now) return FCache;
  // The id is taken again by ReadFile because the file may have been replaced since the stat
  // above; storing Now could pair new content with an old id.
  TFileId Read;
  auto T = ReadFile(&Read);
  // An unreadable file reads as empty: callers fall back to their defaults.
  FCache = T ? std::move(*T) : TRegistryTree{};
  // Every write replaces the file, and the file system soon hands the freed
  // inode number out again, often with the same size; only the time stamp then
  // tells the files apart, and it moves in coarse steps. So the cache is kept
  // only for a file stamped well before it was read: any later file is stamped
  // later still.
  timespec Clock{};
  ::clock_gettime(CLOCK_REALTIME, &Clock);
  const std::int64_t NowNs = std::int64_t(Clock.tv_sec) * 1000000000 + Clock.tv_nsec;
  // Without a stored id the next call reads the file again. That is also the case after a failed
  // read, and for as long as a file's time stamp lies in the future.
  if (T && NowNs - Read.MTimeNs > SettledNs)
    FCacheId = Read;
  else
    FCacheId.reset();
  return FCache;
}

TRegistryTree TRegistryStore::Snapshot() const { return Current(); }

// Unlike Snapshot, this passes on a read error instead of giving an empty tree.
std::expected<TRegistryTree, QString> TRegistryStore::Load() const { return ReadFile(nullptr); }

bool TRegistryStore::KeyExists(const QString& Key) const { return Current().HasKey(Key); }

std::optional<TRegValue> TRegistryStore::ReadValue(const QString& Key, const QString& Name) const {
  // The copy must outlive V, which points into it; the value is copied out before T is destroyed.
  const TRegistryTree T = Current();
  const TRegValue* V = T.Find(Key, Name);
  return V ? std::optional<TRegValue>(*V) : std::nullopt;
}

namespace {
// Does not convert: a QWord holding 1 is nullopt to ReadDWord. Callers that must tell a wrong type
// from a missing value use ReadValue.
template <typename T>
std::optional<T> As(const std::optional<TRegValue>& V) {
  if (!V || !std::holds_alternative<T>(V->Data)) return std::nullopt;
  return std::get<T>(V->Data);
}
}  // namespace

std::optional<QString> TRegistryStore::ReadString(const QString& Key, const QString& Name) const {
  return As<QString>(ReadValue(Key, Name));
}
std::optional<std::uint32_t> TRegistryStore::ReadDWord(const QString& Key, const QString& Name) const {
  return As<std::uint32_t>(ReadValue(Key, Name));
}
std::optional<std::uint64_t> TRegistryStore::ReadQWord(const QString& Key, const QString& Name) const {
  return As<std::uint64_t>(ReadValue(Key, Name));
}
std::optional<QByteArray> TRegistryStore::ReadBinary(const QString& Key, const QString& Name) const {
  return As<QByteArray>(ReadValue(Key, Name));
}
QStringList TRegistryStore::SubKeys(const QString& Key) const { return Current().SubKeys(Key); }
std::vector<TRegValue> TRegistryStore::Values(const QString& Key) const { return Current().Values(Key); }

// The common path of all changes. Fn edits the tree and returns whether the file has to be
// written. It must not start another write through any store, because ProcessWriters is shared by
// all of them and is not recursive. The cache is left alone; the next Current notices the new file
// by its id.
std::expected<void, QString> TRegistryStore::Modify(const std::function<bool(TRegistryTree&)>& Fn) {
  // One writer per process at a time; the lock file orders the processes.
  static std::mutex ProcessWriters;
  std::lock_guard G(ProcessWriters);
  // The folder has to exist before the lock is tried, since the lock file lies in it.
  if (!QDir().mkpath(FDir)) return std::unexpected(Fmt("Registry folder \"%s\" can't be created", FDir));
  QLockFile Lock(FFileName + QStringLiteral(".lock"));
  // Both times are in milliseconds: a lock counts as stale after 30 s, and this call waits up to
  // 20 s to get it.
  Lock.setStaleLockTime(30000);
  if (!Lock.tryLock(20000))
    return std::unexpected(Fmt("Registry file \"%s\" is locked by another program", FFileName));
  // Read under the lock and past the cache, so that changes other programs have just made are in
  // the tree and are not overwritten.
  auto Tree = ReadFile(nullptr);
  // Never replace a file that could not be read: its values would be lost.
  if (!Tree) return std::unexpected(Tree.error());
  // With nothing changed the file keeps its identity, and cached trees of other stores remain
  // valid.
  if (!Fn(*Tree)) return {};
  if (auto W = WriteFileAtomically(FFileName, Tree->Serialize(FRoot), true); !W)
    return std::unexpected(Fmt("Registry file \"%s\" can't be written: %s", FFileName, W.error()));
  return {};
}

// An existing key is a success with the value false; TParamHolder shows this result as Created.
std::expected<bool, QString> TRegistryStore::CreateKey(const QString& Key) {
  if (!ValidKeyPath(Key)) return std::unexpected(Fmt("Invalid registry key \"%s\"", Key));
  bool Created = false;
  // The assignment serves twice: it keeps the answer for the caller and tells Modify whether to
  // write.
  auto R = Modify([&](TRegistryTree& T) { return Created = T.CreateKey(Key); });
  if (!R) return std::unexpected(R.error());
  return Created;
}

// All typed writers end here. A missing key is created along with its parents.
std::expected<void, QString> TRegistryStore::WriteValue(const QString& Key, const TRegValue& Value) {
  if (!ValidKeyPath(Key)) return std::unexpected(Fmt("Invalid registry key \"%s\"", Key));
  return Modify([&](TRegistryTree& T) {
    const TRegValue* Old = T.Find(Key, Value.Name);
    // The comparison covers the type as well, so a DWord 1 is still replaced by a QWord 1. Writing
    // the same value again leaves the file untouched.
    if (Old && Old->Data == Value.Data) return false;
    T.Set(Key, Value);
    return true;
  });
}

std::expected<void, QString> TRegistryStore::WriteString(const QString& Key, const QString& Name, const QString& Text) {
  // The type of the argument picks the alternative of TRegData, and so the type stored.
  return WriteValue(Key, TRegValue{Name, Text});
}
std::expected<void, QString> TRegistryStore::WriteDWord(const QString& Key, const QString& Name, std::uint32_t V) {
  return WriteValue(Key, TRegValue{Name, V});
}
std::expected<void, QString> TRegistryStore::WriteQWord(const QString& Key, const QString& Name, std::uint64_t V) {
  return WriteValue(Key, TRegValue{Name, V});
}
std::expected<void, QString> TRegistryStore::WriteBinary(const QString& Key, const QString& Name, const QByteArray& V) {
  return WriteValue(Key, TRegValue{Name, V});
}

// False without an error means there was no such value, and the file is not rewritten.
std::expected<bool, QString> TRegistryStore::DeleteValue(const QString& Key, const QString& Name) {
  bool Done = false;
  auto R = Modify([&](TRegistryTree& T) { return Done = T.DeleteValue(Key, Name); });
  if (!R) return std::unexpected(R.error());
  return Done;
}

// Takes the subkeys along. No path check is needed, as a path that matches no key changes nothing.
std::expected<bool, QString> TRegistryStore::DeleteKey(const QString& Key) {
  bool Done = false;
  auto R = Modify([&](TRegistryTree& T) { return Done = T.DeleteKey(Key); });
  if (!R) return std::unexpected(R.error());
  return Done;
}
