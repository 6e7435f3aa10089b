#pragma once
// Small free functions shared across the program: sizes and durations as text,
// version-aware comparison, subtitle line breaking, disk space, shell opening,
// and the bit helpers of the DVD writers. None keeps state, except the
// replaceable shell launcher.

#include "DateTimeUtils.h"

#include <QChar>
#include <QString>

#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>

// "512  b.", "1.5 Kb.", "1023 Kb.", "4.38 Gb.", "1024 Tb.": below 1000 of a unit
// three significant digits, from 1000 on the whole number (truncated). A
// negative size, which only an error can give, shows as 0.
QString FormatByteSize(std::int64_t Size);

// "mm<sep>ss" of the time of day, minutes counted over the hours (62:05);
// whole days are ignored.
QString FormatMinutesSeconds(QChar Separator, TDateTime Time);

// Compares texts as runs of numbers ("2.0.0.95" < "2.0.0.100", "2.0" == "2.0.0"):
// negative, 0 or positive.
int CompareNumericText(const QString& A, const QString& B);

// Text without the blanks and control characters at both ends.
QString TrimLow(const QString& s);

// Cuts the head off Text at a break character near Preferred (1-based, looking
// at Preferred+1, Preferred+2, Preferred, Preferred+3, Preferred-1, ... and
// forward at most to MaxLen+1); without a break the first Preferred characters
// and "-". Head is trimmed of blanks and control characters. Preferred below 1
// counts as 1, so a caller's loop always ends.
void CutLineAtBreak(QString& Text, const QString& BreakChars, int Preferred, QString& Head, int MaxLen);

// ASCII lower case; every other character is returned as it is.
constexpr char LowCase(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C; }

// Bytes free to this user on the file system that holds Path (or would hold it:
// the nearest existing folder above a path not made yet); 0 when unknown. An
// empty Path is the current folder.
std::int64_t GetFreeDiskSpace(const QString& Path);

// Size of the named file (never a pattern search); 0 when missing.
std::int64_t GetFileSize64(const QString& FileName);

// Opens a document, folder or address with the desktop's handler. Existing
// local names are handed over as file URLs, so no name can pass for an option.
bool ShellOpenFile(const QString& FileName);
// Opens only http:// and https:// addresses; anything else is refused. For
// addresses that come from translatable or downloaded texts.
bool ShellOpenWebAddress(const QString& Address);
// Replaces the launcher (tests; a desktop-less run). Empty restores xdg-open.
using TShellLauncher = std::function<bool(const QString& Target)>;
void SetShellLauncher(TShellLauncher Launcher);

// The user's documents folder (not created); empty when there is none.
QString GetMyDocumentsFolder();

// False for paths whose removal would take far more than meant: the empty
// path, "/", the home folder, the current folder, and any folder holding one of
// them. Checked on the resolved path, so "." and "sub/.." are refused too.
bool IsSafeToDeleteTree(const QString& Path);

// Value rounded up to a multiple of Alignment, a power of two. Wraps like the
// 32-bit (64-bit) arithmetic it stands for, never overflowing.
constexpr int AlignUp(int Value, int Alignment) {
  const auto v = static_cast<std::uint32_t>(Value);
  const auto a = static_cast<std::uint32_t>(Alignment);
  return static_cast<int>((v + a - 1u) & ~(a - 1u));
}
constexpr std::int64_t AlignUp64(std::int64_t Value, int Alignment) {
  const auto v = static_cast<std::uint64_t>(Value);
  const auto a = static_cast<std::uint64_t>(static_cast<std::int64_t>(Alignment));
  return static_cast<std::int64_t>((v + a - 1u) & ~(a - 1u));
}

// The smallest value; 0 for an empty list.
constexpr std::int64_t MinOfInt64(std::span<const std::int64_t> Values) {
  if (Values.empty()) return 0;
  std::int64_t m = Values[0];
  for (std::int64_t v : Values)
    if (v < m) m = v;
  return m;
}
constexpr std::int64_t MinOfInt64(std::initializer_list<std::int64_t> Values) {
  return MinOfInt64(std::span<const std::int64_t>(Values.begin(), Values.size()));
}

constexpr std::uint32_t SwapBytes32(std::uint32_t Value) { return std::byteswap(Value); }

// Nearest integer, halves to even (2.5 -> 2, 3.5 -> 4), as the program's
// rounding is everywhere. Saturates outside the 64-bit range; NaN gives 0.
std::int64_t RoundHalfEven(double Value);
