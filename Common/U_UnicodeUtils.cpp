/*
 * Provides Windows-style file calls and code page conversions on top of POSIX and iconv. File
 * names become bytes through Encode, and both opening calls end in OpenFile, which retries
 * interrupted opens and refuses folders. A search lives in a TUnicodeSearch: UnicodeFindFirst
 * creates it and delivers the first entry, UnicodeFindNext continues it, and dropping the handle
 * closes the folder. The code page half looks a Windows number up in one table and accepts it only
 * when the system's iconv can convert that page.
 */
#include "U_UnicodeUtils.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

QByteArray Encode(const QString& Name) { return QFile::encodeName(Name); }

// stat follows symbolic links, so callers see the target, and a link whose target is gone counts
// as missing.
bool StatName(const QString& Name, struct stat& st) {
  if (Name.isEmpty()) return false;
  return ::stat(Encode(Name).constData(), &st) == 0;
}

// Opens with EINTR retried; a folder is no file to read or write, so one that
// opens (read-only folders do) is closed again and refused.
//
// A FIFO standing where a file is expected is opened and used without waiting:
// opening it for reading would otherwise wait for a writer, and writing into it
// for a reader, for ever. So a read finds its end (or an error), opening it for
// writing alone fails, and a write that finds it full comes back short.
THandle OpenFile(const QByteArray& name, int flags, mode_t perms) {
  struct stat before {};
  if (::stat(name.constData(), &before) == 0 && S_ISFIFO(before.st_mode)) flags |= O_NONBLOCK;
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
    fd = ::open(name.constData(), flags | O_CLOEXEC, perms);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      // Set after the close, which may itself change errno, so the caller can still learn why the
      // open was refused.
      errno = EISDIR;
      return INVALID_HANDLE_VALUE;
    }
  }
  return fd;
}

// 100-nanosecond units since 1601-01-01 UTC.
std::int64_t FileTime(const struct timespec& ts) {
  // 11,644,473,600 seconds lie between 1601 and 1970, times ten million units each. One second
  // after the Unix epoch therefore gives 116444736010000000.
  constexpr std::int64_t kUnixEpochIn1601Units = 116444736000000000LL;
  return kUnixEpochIn1601Units + static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

// Resets fd first, so nothing of a previous entry survives. When the entry vanished between
// listing and this call, only the name is filled in.
void FillFindData(const QString& EntryName, const QByteArray& FullPath, TWin32FindDataW& fd) {
  fd = TWin32FindDataW{};
  fd.cFileName = EntryName;
  struct stat st {};
  // lstat is the fallback for a link whose target is missing: it is still reported, with the
  // link's own data.
  if (::stat(FullPath.constData(), &st) != 0 && ::lstat(FullPath.constData(), &st) != 0) return;
  std::uint32_t attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means that nobody has a write bit; it does not say whether this process may write.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrs |= FILE_ATTRIBUTE_READONLY;
  if (EntryName.startsWith(u'.') && EntryName != QLatin1String(".") && EntryName != QLatin1String(".."))
    attrs |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL is used only when no other attribute applies, so the field is not left
  // at 0 for an entry that could be examined.
  fd.dwFileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
  // stat offers no creation time; this is the inode change time, which a chmod or a write also
  // moves.
  fd.ftCreationTime = FileTime(st.st_ctim);
  fd.ftLastAccessTime = FileTime(st.st_atim);
  fd.ftLastWriteTime = FileTime(st.st_mtim);
  if (!S_ISDIR(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file of 5 GiB (5368709120 bytes) gives High 1 and Low 1073741824. Folders leave both
    // halves untouched.
    fd.nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    fd.nFileSizeLow = static_cast<std::uint32_t>(size);
  }
}

// Only "*" and "?" are wildcards; square brackets are ordinary characters of a name.
bool IsPattern(const QString& s) { return s.contains(u'*') || s.contains(u'?'); }

}  // namespace

// The state of one search: the folder being listed and the pattern, or a single
// exact entry already delivered.
class TUnicodeSearch {
public:
  // Owned by the search. Null marks a search for one exact name, whose only entry was already
  // delivered, so Next ends at once.
  DIR* Dir = nullptr;
  QByteArray Folder;  // with a trailing "/" (or empty for the current folder)
  QString Pattern;

  ~TUnicodeSearch() {
    if (Dir) ::closedir(Dir);
  }

  // Continues where the last call stopped and skips names that do not match. Entries come in the
  // folder's own order, unsorted, and a pattern of "*" also delivers "." and "..".
  bool Next(TWin32FindDataW& fd) {
    if (!Dir) return false;
    while (const dirent* e = ::readdir(Dir)) {
      const QString name = QFile::decodeName(e->d_name);
      if (!UnicodeMatchesPattern(name, Pattern)) continue;
      // The path is built from the raw bytes of the entry, not from the decoded name, so a name
      // that does not decode cleanly can still be examined.
      FillFindData(name, Folder + e->d_name, fd);
      return true;
    }
    return false;
  }
};

// TUnicodeSearch is a complete type here, so the delete runs its destructor and closes the folder.
void TUnicodeSearchCloser::operator()(TUnicodeSearch* s) const { delete s; }

// Linux paths need no prefix to be long, so the path passes through unchanged.
QString UnicodeLongPath(const QString& Path) { return Path; }

// Only the low two bits of Mode count: 0x0042 (read-write plus a share bit) opens with O_RDWR.
// Both bits set, as in fmCreate, is refused, because this call never creates a file; that is also
// why the permissions passed on are 0.
THandle UnicodeFileOpen(const QString& FileName, std::uint16_t Mode) {
  int flags;
  switch (Mode & 3) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return INVALID_HANDLE_VALUE;
  }
  if (FileName.isEmpty()) return INVALID_HANDLE_VALUE;
  return OpenFile(Encode(FileName), flags, 0);
}

// Maps the Windows access and disposition to open flags. The share mode has no effect, and of the
// attributes only FILE_ATTRIBUTE_READONLY is looked at. A request for neither reading nor writing
// is refused.
THandle UnicodeCreateFile(const QString& FileName, std::uint32_t DesiredAccess, std::uint32_t /*ShareMode*/,
                          std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) {
  if (FileName.isEmpty()) return INVALID_HANDLE_VALUE;
  const bool rd = (DesiredAccess & GENERIC_READ) != 0;
  const bool wr = (DesiredAccess & GENERIC_WRITE) != 0;
  if (!rd && !wr) return INVALID_HANDLE_VALUE;
  int flags = rd && wr ? O_RDWR : (wr ? O_WRONLY : O_RDONLY);
  switch (CreationDisposition) {
    // O_EXCL makes the check and the creation one step: when the name already exists the open
    // fails, and two programs cannot both create it.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: return INVALID_HANDLE_VALUE;
  }
  // Truncating needs write access, as it always did.
  if ((flags & O_TRUNC) && !wr) return INVALID_HANDLE_VALUE;
  // Takes effect only when the file is newly created, and the process umask still removes bits:
  // 0666 under umask 022 becomes 0644. With 0444 the handle returned here can still write; later
  // opens are the ones refused.
  const mode_t perms = (FlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return OpenFile(Encode(FileName), flags, perms);
}

void UnicodeCloseHandle(THandle Handle) {
  if (Handle >= 0) ::close(Handle);
}

// unlink removes the name itself: of a symbolic link the link goes and the target stays. A folder
// or a missing file gives false.
bool UnicodeDeleteFile(const QString& FileName) {
  return !FileName.isEmpty() && ::unlink(Encode(FileName).constData()) == 0;
}

// Only the read-only attribute is applied. Setting it removes write permission for everybody,
// clearing it gives it back to the owner alone: 0666 becomes 0444, and then 0644, not 0666 again.
bool UnicodeSetFileAttributes(const QString& FileName, std::uint32_t Attributes) {
  struct stat st {};
  if (!StatName(FileName, st)) return false;
  mode_t mode = st.st_mode & 07777;
  if (Attributes & FILE_ATTRIBUTE_READONLY) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else mode |= S_IWUSR;
  return ::chmod(Encode(FileName).constData(), mode) == 0;
}

// The whole name must match, without regard to letter case. "*.*" also accepts names without a
// dot, as Windows does.
bool UnicodeMatchesPattern(const QString& Name, const QString& Pattern) {
  if (Pattern == QLatin1String("*.*") || Pattern == QLatin1String("*")) return true;
  // Greedy matching with one back-track point per "*": linear in practice and
  // never worse than Name x Pattern, whatever the pattern.
  const QString n = Name.toCaseFolded();
  const QString p = Pattern.toCaseFolded();
  // star is the index of the last "*" met in the pattern (-1 for none), and mark the position in
  // the name up to which that "*" has swallowed characters.
  qsizetype i = 0, j = 0, star = -1, mark = 0;
  while (i < n.size()) {
    if (j < p.size() && (p[j] == u'?' || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == u'*') {
      star = j++;
      mark = i;
    } else if (star >= 0) {
      // On a mismatch the last "*" swallows one character more and matching resumes behind it. For
      // "a.b.c" against "*.c" the dot at index 1 is tried first and fails on "b"; the dot at index
      // 3 then leads to the match.
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == u'*') ++j;
  // The name is used up, so whatever remains of the pattern after trailing "*" would need more
  // characters: "ab?" does not match "ab".
  return j == p.size();
}

// Wildcards work in the last path component only; in a folder name they are taken literally. A
// null handle means nothing was found, which includes an empty name and one ending in "/".
TSearchHandle UnicodeFindFirst(const QString& Name, TWin32FindDataW& FindData) {
  if (Name.isEmpty()) return {};
  const qsizetype slash = Name.lastIndexOf(u'/');
  const QString last = Name.mid(slash + 1);
  if (last.isEmpty()) return {};
  if (!IsPattern(last)) {
    struct stat st {};
    if (!StatName(Name, st)) return {};
    FillFindData(last, Encode(Name), FindData);
    return TSearchHandle(new TUnicodeSearch);  // no folder: the next call ends the search
  }
  TSearchHandle h(new TUnicodeSearch);
  h->Folder = slash < 0 ? QByteArray() : Encode(Name.left(slash + 1));
  h->Pattern = last;
  h->Dir = ::opendir(h->Folder.isEmpty() ? "." : h->Folder.constData());
  // Returning without h destroys the search, which also closes the folder when it held no match.
  if (!h->Dir || !h->Next(FindData)) return {};
  return h;
}

bool UnicodeFindNext(const TSearchHandle& Handle, TWin32FindDataW& FindData) {
  return Handle && Handle->Next(FindData);
}

void UnicodeFindClose(TSearchHandle& Handle) { Handle.reset(); }

// 0 also stands for a missing file and for a folder; UnicodeFileExists tells these from an empty
// file.
std::int64_t UnicodeFileSize(const QString& FileName) {
  struct stat st {};
  if (!StatName(FileName, st) || S_ISDIR(st.st_mode)) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

// Everything that is not a folder counts, devices and FIFOs included.
bool UnicodeFileExists(const QString& FileName) {
  struct stat st {};
  return StatName(FileName, st) && !S_ISDIR(st.st_mode);
}

bool UnicodeDirectoryExists(const QString& Name) {
  struct stat st {};
  return StatName(Name, st) && S_ISDIR(st.st_mode);
}

// A folder that cannot be opened, missing or without permission, also counts as empty, so true
// does not prove that the folder exists.
bool UnicodeDirectoryIsEmpty(const QString& Name) {
  if (Name.isEmpty()) return true;
  DIR* d = ::opendir(Encode(Name).constData());
  if (!d) return true;
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    // Only the two folder links are skipped: "..notes" is a file like any other.
    if (n == "." || n == "..") continue;
    empty = false;
    break;
  }
  ::closedir(d);
  return empty;
}

// There are no short names here: the result is the name itself in file system bytes, and the
// return value counts bytes, not characters. A name that does not exist gives 0 and an empty
// result.
int UnicodeShortPathName(const QString& Name, QByteArray& ShortName) {
  struct stat st {};
  if (!StatName(Name, st)) {
    ShortName.clear();
    return 0;
  }
  ShortName = Encode(Name);
  return static_cast<int>(ShortName.size());
}

// An empty path stays empty, because "/" would turn the current folder into the root.
QString UnicodeIncludeTrailingBackslash(const QString& Path) {
  if (Path.isEmpty() || Path.endsWith(u'/')) return Path;
  return Path + u'/';
}

QString UnicodeExcludeTrailingBackslash(const QString& Path) {
  // "/" alone stays: an empty result would mean the current folder instead.
  if (Path.size() > 1 && Path.endsWith(u'/')) return Path.left(Path.size() - 1);
  return Path;
}

// Without a slash lastIndexOf gives -1, so the copy starts at 0 and returns the whole text. A path
// ending in "/" gives an empty name.
QString UnicodeExtractFileName(const QString& Path) { return Path.mid(Path.lastIndexOf(u'/') + 1); }

// "/a/b.vob" gives "/a/" with KeepDelimiter and "/a" without. A bare file name gives the empty
// text, meaning the current folder.
QString UnicodeExtractFilePath(const QString& Path, bool KeepDelimiter) {
  const qsizetype slash = Path.lastIndexOf(u'/');
  if (slash < 0) return QString();
  // Right below the root the folder is "/", never the empty text.
  if (slash == 0) return QStringLiteral("/");
  return Path.left(KeepDelimiter ? slash + 1 : slash);
}

namespace {

// Index of the extension's dot, or -1 when the name has none.
qsizetype ExtensionDot(const QString& Path) {
  // The search runs from the end and stops at the first slash, so a dot in a folder name is not
  // mistaken for an extension: "/disc.1/film" has none.
  for (qsizetype i = Path.size() - 1; i >= 0; --i) {
    if (Path[i] == u'.') return i;
    if (Path[i] == u'/') return -1;
  }
  return -1;
}

}  // namespace

QString UnicodeExtractFileExt(const QString& Path, bool WithoutDot) {
  const qsizetype dot = ExtensionDot(Path);
  if (dot < 0) return QString();
  return Path.mid(WithoutDot ? dot + 1 : dot);
}

// Only the last extension goes: "film.001.avi" gives "film.001". A name whose only dot comes
// first, such as ".hidden", gives an empty title.
QString UnicodeExtractFileTitle(const QString& Path) {
  const QString name = UnicodeExtractFileName(Path);
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? name : name.left(dot);
}

// NewExt must bring its own dot: "/v/film.avi" with ".ifo" gives "/v/film.ifo". An empty NewExt
// strips the extension, and a path without one simply gets NewExt appended.
QString UnicodeChangeFileExt(const QString& Path, const QString& NewExt) {
  const qsizetype dot = ExtensionDot(Path);
  return (dot < 0 ? Path : Path.left(dot)) + NewExt;
}

// ---------------------------------------------------------------------------
// Code pages.

namespace {

// The number identifies a row; an iconv name may occur in several (EUC-JP serves 20932 and 51932),
// so it cannot be mapped back to one number.
struct CodePageRow {
  int number;
  const char* iconvName;
  const char* name;
};

// Windows numbers, as stored in project and subtitle settings, with the iconv
// name that converts the same bytes and the name shown to the user.
constexpr CodePageRow kCodePages[] = {
    {37, "CP037", "(IBM EBCDIC - U.S./Canada)"},
    {437, "CP437", "(OEM - United States)"},
    {500, "CP500", "(IBM EBCDIC - International)"},
    {708, "ASMO-708", "(Arabic - ASMO)"},
    {720, "CP720", "(Arabic - Transparent ASMO)"},
    {737, "CP737", "(OEM - Greek 437G)"},
    {775, "CP775", "(OEM - Baltic)"},
    {850, "CP850", "(OEM - Multilingual Latin I)"},
    {852, "CP852", "(OEM - Latin II)"},
    {855, "CP855", "(OEM - Cyrillic)"},
    {857, "CP857", "(OEM - Turkish)"},
    {858, "CP858", "(OEM - Multilingual Latin I + Euro)"},
    {860, "CP860", "(OEM - Portuguese)"},
    {861, "CP861", "(OEM - Icelandic)"},
    {862, "CP862", "(OEM - Hebrew)"},
    {863, "CP863", "(OEM - Canadian French)"},
    {864, "CP864", "(OEM - Arabic)"},
    {865, "CP865", "(OEM - Nordic)"},
    {866, "CP866", "(OEM - Russian)"},
    {869, "CP869", "(OEM - Modern Greek)"},
    {870, "CP870", "(IBM EBCDIC - Multilingual/ROECE (Latin-2))"},
    {874, "CP874", "(ANSI/OEM - Thai)"},
    {875, "CP875", "(IBM EBCDIC - Modern Greek)"},
    {932, "CP932", "(ANSI/OEM - Japanese Shift-JIS)"},
    {936, "CP936", "(ANSI/OEM - Simplified Chinese GBK)"},
    {949, "CP949", "(ANSI/OEM - Korean)"},
    {950, "CP950", "(ANSI/OEM - Traditional Chinese Big5)"},
    {1026, "CP1026", "(IBM EBCDIC - Turkish (Latin-5))"},
    {1047, "CP1047", "(IBM EBCDIC - Latin-1/Open System)"},
    {1140, "CP1140", "(IBM EBCDIC - U.S./Canada (037 + Euro))"},
    {1141, "CP1141", "(IBM EBCDIC - Germany (20273 + Euro))"},
    {1142, "CP1142", "(IBM EBCDIC - Denmark/Norway (20277 + Euro))"},
    {1143, "CP1143", "(IBM EBCDIC - Finland/Sweden (20278 + Euro))"},
    {1144, "CP1144", "(IBM EBCDIC - Italy (20280 + Euro))"},
    {1145, "CP1145", "(IBM EBCDIC - Latin America/Spain (20284 + Euro))"},
    {1146, "CP1146", "(IBM EBCDIC - United Kingdom (20285 + Euro))"},
    {1147, "CP1147", "(IBM EBCDIC - France (20297 + Euro))"},
    {1148, "CP1148", "(IBM EBCDIC - International (500 + Euro))"},
    {1149, "CP1149", "(IBM EBCDIC - Icelandic (20871 + Euro))"},
    {1250, "CP1250", "(ANSI - Central Europe)"},
    {1251, "CP1251", "(ANSI - Cyrillic)"},
    {1252, "CP1252", "(ANSI - Latin I)"},
    {1253, "CP1253", "(ANSI - Greek)"},
    {1254, "CP1254", "(ANSI - Turkish)"},
    {1255, "CP1255", "(ANSI - Hebrew)"},
    {1256, "CP1256", "(ANSI - Arabic)"},
    {1257, "CP1257", "(ANSI - Baltic)"},
    {1258, "CP1258", "(ANSI/OEM - Viet Nam)"},
    {1361, "CP1361", "(Korean - Johab)"},
    {10000, "MACINTOSH", "(MAC - Roman)"},
    {10007, "MAC-CYRILLIC", "(MAC - Cyrillic)"},
    {10017, "MACUKRAINIAN", "(MAC - Ukraine)"},
    {10029, "MAC-CENTRALEUROPE", "(MAC - Latin II)"},
    {10079, "MAC-IS", "(MAC - Icelandic)"},
    {20127, "ASCII", "(US-ASCII)"},
    {20273, "CP273", "(IBM EBCDIC - Germany)"},
    {20277, "IBM277", "(IBM EBCDIC - Denmark/Norway)"},
    {20278, "CP278", "(IBM EBCDIC - Finland/Sweden)"},
    {20280, "CP280", "(IBM EBCDIC - Italy)"},
    {20284, "CP284", "(IBM EBCDIC - Latin America/Spain)"},
    {20285, "CP285", "(IBM EBCDIC - United Kingdom)"},
    {20297, "CP297", "(IBM EBCDIC - France)"},
    {20420, "CP420", "(IBM EBCDIC - Arabic)"},
    {20424, "CP424", "(IBM EBCDIC - Hebrew)"},
    {20866, "KOI8-R", "(Russian - KOI8)"},
    {20871, "CP871", "(IBM EBCDIC - Icelandic)"},
    {20932, "EUC-JP", "(JIS X 0208-1990 & 0212-1990)"},
    {20936, "GB2312", "(Simplified Chinese GB2312)"},
    {21866, "KOI8-U", "(Ukrainian - KOI8-U)"},
    {28591, "ISO-8859-1", "(ISO 8859-1 Latin I)"},
    {28592, "ISO-8859-2", "(ISO 8859-2 Central Europe)"},
    {28593, "ISO-8859-3", "(ISO 8859-3 Latin 3)"},
    {28594, "ISO-8859-4", "(ISO 8859-4 Baltic)"},
    {28595, "ISO-8859-5", "(ISO 8859-5 Cyrillic)"},
    {28596, "ISO-8859-6", "(ISO 8859-6 Arabic)"},
    {28597, "ISO-8859-7", "(ISO 8859-7 Greek)"},
    {28598, "ISO-8859-8", "(ISO 8859-8 Hebrew: Visual Ordering)"},
    {28599, "ISO-8859-9", "(ISO 8859-9 Latin 5)"},
    {28603, "ISO-8859-13", "(ISO 8859-13 Estonian)"},
    {28605, "ISO-8859-15", "(ISO 8859-15 Latin 9)"},
    {38598, "ISO-8859-8", "(ISO 8859-8 Hebrew: Logical Ordering)"},
    {50220, "ISO-2022-JP", "(ISO-2022 Japanese with no halfwidth Katakana)"},
    {50225, "ISO-2022-KR", "(ISO-2022 Korean)"},
    {51932, "EUC-JP", "(EUC-Japanese)"},
    {51936, "EUC-CN", "(EUC-Simplified Chinese)"},
    {51949, "EUC-KR", "(EUC-Korean)"},
    {52936, "HZ-GB-2312", "(HZ-GB2312 Simplified Chinese)"},
    {54936, "GB18030", "(GB18030 Simplified Chinese)"},
    {57002, "ISCII-DEV", "(ISCII - Devanagari)"},
    {65000, "UTF-7", "(UTF-7)"},
    {65001, "UTF-8", "(UTF-8)"},
};

// Which names iconv knows depends on the system, so the name is tried by opening a converter to
// UTF-8.
bool IconvConverts(const char* name) {
  const iconv_t cd = ::iconv_open("UTF-8", name);
  // iconv_open reports failure as the value -1 cast to iconv_t, not as null.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  ::iconv_close(cd);
  return true;
}

const CodePageRow* FindRow(int CodePage) {
  for (const CodePageRow& r : kCodePages)
    if (r.number == CodePage) return &r;
  return nullptr;
}

}  // namespace

// Built at the first call, which opens one converter per table row, and kept for the life of the
// program. The language guarantees that the initialisation runs once even when several threads
// arrive together.
const std::vector<TCodePageEntry>& SystemCodePages() {
  static const std::vector<TCodePageEntry> list = [] {
    std::vector<TCodePageEntry> v;
    for (const CodePageRow& r : kCodePages)
      if (IconvConverts(r.iconvName)) v.push_back({r.number, QString::fromLatin1(r.name)});
    return v;
  }();
  return list;
}

// An empty result covers both an unknown number and a page this system cannot convert; the callers
// below treat the two alike.
QByteArray CodePageIconvName(int CodePage) {
  const CodePageRow* r = FindRow(CodePage);
  return r && IconvConverts(r->iconvName) ? QByteArray(r->iconvName) : QByteArray();
}

// Does not report a failure: an unsupported page leaves the decoder without a handle, and Decode
// then returns false.
TCodePageDecoder::TCodePageDecoder(int CodePage) {
  const QByteArray from = CodePageIconvName(CodePage);
  if (from.isEmpty()) return;
  const iconv_t cd = ::iconv_open("UTF-8", from.constData());
  if (cd != reinterpret_cast<iconv_t>(-1)) FHandle = cd;
}

TCodePageDecoder::~TCodePageDecoder() {
  if (FHandle) ::iconv_close(static_cast<iconv_t>(FHandle));
}

// False only when the decoder has no handle; bad bytes are replaced and do not fail the call.
// Although const, it changes the conversion state behind the handle, so two threads must not
// decode through one object at the same time.
bool TCodePageDecoder::Decode(const QByteArray& Bytes, QString& Text) const {
  Text.clear();
  if (!FHandle) return false;
  const iconv_t cd = static_cast<iconv_t>(FHandle);
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start for every text
  QByteArray utf8;
  char out[4096];
  // iconv asks for a non-const pointer but only moves it along; the bytes are not changed.
  char* in = const_cast<char*>(Bytes.constData());
  size_t inLeft = static_cast<size_t>(Bytes.size());
  bool flushed = false;
  // The loop ends when a call without input writes nothing. Two plain letters take two rounds: the
  // first consumes both and writes two bytes, the second finds nothing held back and sets flushed.
  while (!flushed) {
    char* o = out;
    size_t oLeft = sizeof out;
    // With no input left, one more call writes what a stateful code page
    // (ISO-2022, UTF-7) still holds back.
    const size_t r = inLeft > 0 ? ::iconv(cd, &in, &inLeft, &o, &oLeft) : ::iconv(cd, nullptr, nullptr, &o, &oLeft);
    // Saved at once, because the append below may allocate memory and change errno.
    const int err = errno;
    utf8.append(out, static_cast<qsizetype>(o - out));
    if (r != static_cast<size_t>(-1)) {
      if (inLeft == 0 && o == out) flushed = true;
      continue;
    }
    // The output buffer was merely full. Its content is already appended, so the next round goes
    // on with an empty buffer.
    if (err == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character, skip one byte.
    utf8.append("\xEF\xBF\xBD");
    // iconv leaves the input pointer at the start of the bad sequence, so stepping over one byte
    // guarantees progress: the bytes 41 FF 42 read as UTF-8 give "A", U+FFFD, "B".
    if (inLeft > 0) {
      ++in;
      --inLeft;
    } else {
      // An error with no input left could repeat for ever, so it ends the loop.
      flushed = true;
    }
  }
  Text = QString::fromUtf8(utf8);
  return true;
}

// Opens and closes a converter for each call; for many texts of one page, a kept TCodePageDecoder
// saves that work.
bool CodePageToUnicode(int CodePage, const QByteArray& Bytes, QString& Text) {
  return TCodePageDecoder(CodePage).Decode(Bytes, Text);
}

// Picks the Windows ANSI page by language, with territory or modifier deciding where a language
// has two. The codeset is ignored. "sr_RS.UTF-8@latin" splits into language "sr", territory "RS"
// and modifier "latin", and gives 1250.
int AnsiCodePageForLocale(const QString& LocaleName) {
  // language[_territory][.codeset][@modifier]
  const QString name = LocaleName.trimmed();
  qsizetype end = name.size();
  for (QChar stop : {QChar('.'), QChar('@')}) {
    // Whichever of "." and "@" comes first ends the base part, so a name with a modifier but no
    // codeset is cut correctly too.
    const qsizetype at = name.indexOf(stop);
    if (at >= 0 && at < end) end = at;
  }
  const QString base = name.left(end);
  const qsizetype us = base.indexOf(QLatin1Char('_'));
  const QString language = (us >= 0 ? base.left(us) : base).toLower();
  const QString territory = us >= 0 ? base.mid(us + 1).toUpper() : QString();
  const qsizetype atModifier = name.indexOf(QLatin1Char('@'));
  const QString modifier = atModifier >= 0 ? name.mid(atModifier + 1).toLower() : QString();

  // Traditional Chinese for Taiwan, Hong Kong and Macau; any other territory, or none, gets the
  // Simplified page.
  if (language == QLatin1String("zh"))
    return territory == QLatin1String("TW") || territory == QLatin1String("HK") || territory == QLatin1String("MO")
               ? 950
               : 936;
  // Serbian is written in two scripts; without the "latin" modifier Cyrillic is assumed.
  if (language == QLatin1String("sr")) return modifier == QLatin1String("latin") ? 1250 : 1251;
  struct Row {
    const char* language;
    int codePage;
  };
  static constexpr Row rows[] = {
      {"th", 874},  {"ja", 932},  {"ko", 949},  {"cs", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250},
      {"sk", 1250}, {"sl", 1250}, {"hr", 1250}, {"bs", 1250}, {"sq", 1250}, {"ru", 1251}, {"uk", 1251},
      {"be", 1251}, {"bg", 1251}, {"mk", 1251}, {"kk", 1251}, {"ky", 1251}, {"tt", 1251}, {"mn", 1251},
      {"el", 1253}, {"tr", 1254}, {"az", 1254}, {"he", 1255}, {"ar", 1256}, {"fa", 1256}, {"ur", 1256},
      {"et", 1257}, {"lv", 1257}, {"lt", 1257}, {"vi", 1258},
  };
  for (const Row& r : rows)
    if (language == QLatin1String(r.language)) return r.codePage;
  // Western European languages, "C", "POSIX" and an empty name all end here.
  return 1252;
}

int SystemAnsiCodePage() {
  // The order is the precedence POSIX gives these variables, and an empty value counts as unset.
  // "ru_RU.UTF-8" yields 1251, although the system itself works in UTF-8.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return AnsiCodePageForLocale(QString::fromLocal8Bit(value));
  }
  return 1252;
}

// False only when the page is unknown or cannot be converted to; Bytes is then empty. A character
// the page lacks does not fail the call but is added to Unmapped, once for each occurrence.
// Unmapped may be null, and what it already held stays.
bool UnicodeToCodePage(int CodePage, const QString& Text, QByteArray& Bytes, QString* Unmapped) {
  Bytes.clear();
  const QByteArray To = CodePageIconvName(CodePage);
  if (To.isEmpty()) return false;
  // The byte order is named explicitly, so it agrees with the bytes laid out below on every
  // machine and no byte order mark is involved.
  const iconv_t cd = ::iconv_open(To.constData(), "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // One character at a time through UTF-32, so a character that cannot be written
  // is known exactly and replaced on its own.
  const QList<uint> Chars = Text.toUcs4();
  for (uint C : Chars) {
    // Lowest byte first: the euro sign U+20AC becomes AC 20 00 00.
    char In[4] = {static_cast<char>(C), static_cast<char>(C >> 8), static_cast<char>(C >> 16), static_cast<char>(C >> 24)};
    char Out[16];
    char* I = In;
    size_t ILeft = sizeof In;
    char* O = Out;
    size_t OLeft = sizeof Out;
    if (::iconv(cd, &I, &ILeft, &O, &OLeft) == static_cast<size_t>(-1)) {
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      Bytes.append('?');
      if (Unmapped) Unmapped->append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&C), 1));
      continue;
    }
    Bytes.append(Out, static_cast<qsizetype>(O - Out));
  }
  // A call without input writes what the converter still owes, such as the sequence that returns
  // ISO-2022-JP to ASCII. Without it the text could end in a shifted state and garble whatever
  // follows.
  char Out[16];
  char* O = Out;
  size_t OLeft = sizeof Out;
  ::iconv(cd, nullptr, nullptr, &O, &OLeft);
  Bytes.append(Out, static_cast<qsizetype>(O - Out));
  ::iconv_close(cd);
  return true;
}
