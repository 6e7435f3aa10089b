#pragma once
// The one way file names reach the file system, and the path arithmetic the
// program does on names. Names are QStrings; on the disk they are UTF-8.
//
// "/" is the only delimiter; ":" , "*", "?" and "\" are ordinary characters of
// a name. Existence and size are asked of the exact name (stat), never through
// a pattern search, so a file called "a*.vob" is found and nothing else is.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// File functions take UTF-8 names directly here; there is no narrow fallback.
constexpr bool WideApiAvailable = true;

using THandle = int;  // a POSIX file descriptor
constexpr THandle INVALID_HANDLE_VALUE = -1;

// Access, share, disposition and attribute values of the file functions, with
// their traditional numbers so that code written against them reads the same.
constexpr std::uint32_t GENERIC_READ = 0x80000000u;
constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
constexpr std::uint32_t FILE_SHARE_READ = 0x1;
constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
constexpr std::uint32_t CREATE_NEW = 1;
constexpr std::uint32_t CREATE_ALWAYS = 2;
constexpr std::uint32_t OPEN_EXISTING = 3;
constexpr std::uint32_t OPEN_ALWAYS = 4;
constexpr std::uint32_t TRUNCATE_EXISTING = 5;
constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// No long-path prefix exists here: the path itself.
QString UnicodeLongPath(const QString& Path);

// Opens an existing file with the open-mode bits of TWFileStream (access in the
// low two bits: 0 read, 1 write, 2 both; share bits are ignored). An empty name
// or an access part of 3 gives INVALID_HANDLE_VALUE without touching the disk.
THandle UnicodeFileOpen(const QString& FileName, std::uint16_t Mode);
// Opens or creates a file: DesiredAccess of GENERIC_READ / GENERIC_WRITE, one of
// the five dispositions; FILE_ATTRIBUTE_READONLY in Flags creates the file
// without write permission. ShareMode is ignored. An empty name, no access or an
// unknown disposition gives INVALID_HANDLE_VALUE without touching the disk.
THandle UnicodeCreateFile(const QString& FileName, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                          std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes);
// Closes a handle from the two functions above; an invalid one is ignored.
void UnicodeCloseHandle(THandle Handle);

// Removes a file (not a folder).
bool UnicodeDeleteFile(const QString& FileName);
// Only FILE_ATTRIBUTE_READONLY has a meaning here: set, it removes every write
// permission; clear, it gives the owner write permission back. Other bits are ignored.
bool UnicodeSetFileAttributes(const QString& FileName, std::uint32_t Attributes);

// One entry of a search. Times are in 100-nanosecond units since 1601-01-01
// UTC, the form file times are kept in elsewhere in the program. There are no
// short (8.3) names, so cAlternateFileName stays empty.
struct TWin32FindDataW {
  std::uint32_t dwFileAttributes = 0;
  std::int64_t ftCreationTime = 0;  // the status-change time: Linux keeps no birth time here
  std::int64_t ftLastAccessTime = 0;
  std::int64_t ftLastWriteTime = 0;
  std::uint32_t nFileSizeHigh = 0;
  std::uint32_t nFileSizeLow = 0;
  QString cFileName;
  QString cAlternateFileName;

  std::int64_t FileSize() const { return (static_cast<std::int64_t>(nFileSizeHigh) << 32) | nFileSizeLow; }
  bool IsDirectory() const { return (dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

class TUnicodeSearch;
struct TUnicodeSearchCloser {
  void operator()(TUnicodeSearch* s) const;
};
// An open search; it closes itself when it goes.
using TSearchHandle = std::unique_ptr<TUnicodeSearch, TUnicodeSearchCloser>;

// Starts a search. The last part of Name is a pattern when it holds "*" or "?"
// (matched without regard to case; "*.*" matches every name, "." and ".."
// included, as searches always listed them); otherwise Name is looked up as it
// is and found at most once. Gives an empty handle when nothing matches.
TSearchHandle UnicodeFindFirst(const QString& Name, TWin32FindDataW& FindData);
// The next match; false at the end (or on an empty handle).
bool UnicodeFindNext(const TSearchHandle& Handle, TWin32FindDataW& FindData);
void UnicodeFindClose(TSearchHandle& Handle);

// The pattern matcher of the searches: "*" any run, "?" one character, letters
// compared without regard to case, "*.*" everything.
bool UnicodeMatchesPattern(const QString& Name, const QString& Pattern);

// Size of the named file; 0 when it does not exist or is a folder.
std::int64_t UnicodeFileSize(const QString& FileName);
// True for an existing name that is not a folder.
bool UnicodeFileExists(const QString& FileName);
// True for an existing folder, also when written with a trailing "/".
bool UnicodeDirectoryExists(const QString& Name);
// True when the folder holds nothing but "." and ".." — or cannot be listed.
bool UnicodeDirectoryIsEmpty(const QString& Name);
// There are no short names: gives the path's UTF-8 bytes and their count for an
// existing file, 0 and an empty text for a missing one.
int UnicodeShortPathName(const QString& Name, QByteArray& ShortName);

// Path texts; none of them touches the disk.
QString UnicodeIncludeTrailingBackslash(const QString& Path);
// Without one trailing "/"; the root "/" itself stays "/".
QString UnicodeExcludeTrailingBackslash(const QString& Path);
QString UnicodeExtractFileName(const QString& Path);
// The text before the last "/", with it when KeepDelimiter; empty without any "/".
// A name right below the root gives "/".
QString UnicodeExtractFilePath(const QString& Path, bool KeepDelimiter = false);
// From the last "." of the name on (without the dot when WithoutDot); empty
// when the name has no dot.
QString UnicodeExtractFileExt(const QString& Path, bool WithoutDot = false);
// The name without its extension.
QString UnicodeExtractFileTitle(const QString& Path);
QString UnicodeChangeFileExt(const QString& Path, const QString& NewExt);

// A code page the system can convert, by its Windows number (which project and
// subtitle settings store) and its display name.
struct TCodePageEntry {
  int CodePage = 0;
  QString Name;
};
// The code pages iconv converts, in ascending number; built once, never changed.
const std::vector<TCodePageEntry>& SystemCodePages();
// The iconv name of a Windows code-page number; empty when there is none.
QByteArray CodePageIconvName(int CodePage);
// Converts bytes in the code page to text. Bytes that are not valid in it become
// U+FFFD. False (and an empty text) for a code page that cannot be converted.
bool CodePageToUnicode(int CodePage, const QByteArray& Bytes, QString& Text);
// The Windows ANSI code page of a POSIX locale name such as "ru_RU.UTF-8" or
// "sr_RS@latin": the one Windows gives that language (1251 for Russian, 950
// for Chinese of Taiwan, Hong Kong and Macao); 1252 for every other language,
// and for "C", "POSIX" or an empty name.
int AnsiCodePageForLocale(const QString& LocaleName);
// The ANSI code page of the user's language, from LC_ALL, else LC_CTYPE, else
// LANG (the first that is set and not empty). Old 8-bit text files of the user
// (subtitles) are read in it when they are not UTF-8.
int SystemAnsiCodePage();
// The same conversion for many texts of one code page, with the converter opened once.
class TCodePageDecoder {
public:
  explicit TCodePageDecoder(int CodePage);
  ~TCodePageDecoder();
  TCodePageDecoder(const TCodePageDecoder&) = delete;
  TCodePageDecoder& operator=(const TCodePageDecoder&) = delete;
  bool Valid() const { return FHandle != nullptr; }
  bool Decode(const QByteArray& Bytes, QString& Text) const;

private:
  void* FHandle = nullptr;
};
// Converts text to bytes in the code page. A character the code page lacks is
// written as "?" and added to Unmapped (when given). False (and no bytes) for a
// code page that cannot be converted.
bool UnicodeToCodePage(int CodePage, const QString& Text, QByteArray& Bytes, QString* Unmapped = nullptr);
