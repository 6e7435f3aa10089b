/*
 * Checks helpers that only compute, such as size and time texts, version comparison, line breaking
 * and rounding, with tables of inputs and expected results. The later tests touch the system: file
 * size, free space, opening documents and the guard before a folder tree is deleted. Tests that
 * change shared state, the rounding mode and the shell launcher, set it back before they end, or
 * later tests would run under it.
 */
#include "Various_utils.h"

#include "TestSupport.h"

#include "LocaleGuard.h"
#include "VelmoraVersion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include <cfenv>
#include <limits>
#include <sys/statvfs.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

TEST(VariousUtils, FormatByteSize) {
  LocaleGuard lg(QLocale::c());
  // Byte counts are padded to four columns, so "512" gets one blank more than "1023". Larger units
  // show three significant digits, as in 4,700,000,000 / 2^30 = 4.377, shown as 4.38, but whole
  // numbers from 1000 to 1023 stay complete. Tb is the last unit, so the largest value gives 2^63
  // / 2^40 = 8388608. A negative size reads as zero.
  const std::pair<std::int64_t, const char*> rows[] = {
      {0, "0    b."},
      {512, "512  b."},
      {1023, "1023 b."},
      {1024, "1 Kb."},
      {1536, "1.5 Kb."},
      {1'022'976, "999 Kb."},
      {1'023'488, "999 Kb."},   // 999.5 Kb: never "1E+003 Kb."
      {1'048'000, "1023 Kb."},
      {1'048'576, "1 Mb."},
      {4'700'000'000, "4.38 Gb."},
      {std::int64_t{1} << 50, "1024 Tb."},
      {std::numeric_limits<std::int64_t>::max(), "8388608 Tb."},
      {-1, "0    b."},
  };
  for (auto [size, text] : rows) EXPECT_EQ(FormatByteSize(size), text) << size;
  // The decimal sign follows the default locale, so the same 1536 bytes now show a comma.
  LocaleGuard de(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatByteSize(1536), "1,5 Kb.");
}

// The time is a fraction of a day. Minutes run on past the hour, so 3725 seconds are 62:05, while
// whole days are dropped: one day and 5 seconds give 00:05.
TEST(VariousUtils, FormatMinutesSeconds) {
  EXPECT_EQ(FormatMinutesSeconds(u':', 90 / 86400.0), "01:30");
  EXPECT_EQ(FormatMinutesSeconds(u':', 3725 / 86400.0), "62:05");
  EXPECT_EQ(FormatMinutesSeconds(u':', 1.0 + 5 / 86400.0), "00:05");
  EXPECT_EQ(FormatMinutesSeconds(u'.', 0), "00.00");
  EXPECT_EQ(FormatMinutesSeconds(u':', 86399 / 86400.0), "1439:59");
}

TEST(VariousUtils, CompareNumericText) {
  struct Row {
    const char* a;
    const char* b;
    int sign;
  };
  // Parts compare as numbers, so 95 is below 100 although it sorts after it as text, and missing
  // parts count as 0. The rows with a tab, a non-ASCII digit or a number too long for an integer
  // expect 0 as well, so a result of 0 does not prove that two texts are the same version.
  const Row rows[] = {
      {"2.0.0.95", "2.0.0.100", -1}, {"2.0", "2.0.0", 0},    {"1.10", "1.9", 1},
      {"2.1.0.1", "2.0.0.95", 1},     {"v 1 2", "v12", 0},    {"", "", 0},
      {"", "0.0", 0},                 {"1", "", 1},           {"1\t2", "0", 0},
      // Non-ASCII digits are not digits here.
      {"\u0661.2", "2", 0},
      {"99999999999999999999999", "0", 0},
  };
  for (const Row& r : rows) {
    const int c = CompareNumericText(QString::fromUtf8(r.a), QString::fromUtf8(r.b));
    // Reduces the result to -1, 0 or 1, so the test relies on its sign and not on its size.
    EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " vs " << r.b;
  }
}

// Project files carry the program's version as AppVersion and files below
// 2.0.0.95 are refused, so a lower version could not reload its own projects.
TEST(VariousUtils, TheProgramsVersionReadsItsOwnProjects) {
  EXPECT_GE(CompareNumericText(VELMORA_VERSION_TEXT, "2.0.0.95"), 0) << VELMORA_VERSION_TEXT;
  // The text and the four numbers are separate macros; this catches a change made to only one of
  // them.
  EXPECT_EQ(QString(VELMORA_VERSION_TEXT), QString("%1.%2.%3.%4")
                                               .arg(VELMORA_VERSION_MAJOR)
                                               .arg(VELMORA_VERSION_MINOR)
                                               .arg(VELMORA_VERSION_RELEASE)
                                               .arg(VELMORA_VERSION_BUILD));
}

TEST(VariousUtils, CutLineAtBreak) {
  const QString breaks = QStringLiteral("\t -.");
  struct Row {
    QString text;
    int preferred, maxLen;
    QString head, rest;
  };
  // A blank at the cut is dropped, but a hyphen stays with the head: from position 3 the search
  // runs forward to the "-" of "well-known" and gives "well-". Without a break the text is cut at
  // the preferred length and a hyphen is added, so the head of the second row has 11 letters for a
  // limit of 10.
  const Row rows[] = {
      {"The quick brown fox", 10, 20, "The quick", "brown fox"},
      {"abcdefghijklmnopqrstuvwxyz0123", 10, 40, "abcdefghij-", "klmnopqrstuvwxyz0123"},
      {"short", 10, 40, "short", ""},
      {"well-known words", 3, 40, "well-", "known words"},
      // Letters whose low byte is a blank, "-" or ".", and none is a break.
      {QString::fromUtf8("ĠĮĠĮĠĮĠĮĠĮĠĮĠĮ"), 5, 40, QString::fromUtf8("ĠĮĠĮĠ-"), QString::fromUtf8("ĮĠĮĠĮĠĮĠĮ")},
      // Forward probing stops after MaxLen + 1, so the break behind is used.
      {"ab cdefgh ij", 5, 5, "ab", "cdefgh ij"},
      {"abcdef", 0, 10, "a-", "bcdef"},  // a limit below 1 still advances
  };
  for (const Row& r : rows) {
    // The call shortens its first argument in place, so it gets a copy and the row stays whole for
    // the messages.
    QString text = r.text, head;
    CutLineAtBreak(text, breaks, r.preferred, head, r.maxLen);
    EXPECT_EQ(head, r.head) << r.text.toStdString();
    EXPECT_EQ(text, r.rest) << r.text.toStdString();
  }
}

TEST(VariousUtils, BitHelpersAndRounding) {
  static_assert(AlignUp(2049, 2048) == 4096);
  static_assert(AlignUp(2048, 2048) == 2048);
  static_assert(AlignUp(0, 2048) == 0);
  // 2^32 + 1 goes up to 2^32 + 2048, which a 32-bit calculation would lose.
  static_assert(AlignUp64(4'294'967'297, 2048) == 4'294'969'344);
  static_assert(SwapBytes32(0x12345678u) == 0x78563412u);
  static_assert(MinOfInt64({5, -3, 7}) == -3);
  static_assert(MinOfInt64({std::numeric_limits<std::int64_t>::max()}) == std::numeric_limits<std::int64_t>::max());
  // "[" directly follows "Z" in ASCII, so it tests the upper end of the letter range.
  static_assert(LowCase('Q') == 'q' && LowCase('q') == 'q' && LowCase('[') == '[');
  static_assert(LowCase(static_cast<char>(0xC4)) == static_cast<char>(0xC4));  // accented capital unchanged
  EXPECT_EQ(AlignUp(std::numeric_limits<int>::max(), 2048), std::numeric_limits<int>::min());  // wraps, no UB
  EXPECT_EQ(MinOfInt64(std::span<const std::int64_t>()), 0);
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Values too large for the result
  // stop at its maximum, and NaN gives 0.
  const std::pair<double, std::int64_t> rounds[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {3.5, 4}, {2.4999, 2}, {-0.6, -1},
      {1e300, std::numeric_limits<std::int64_t>::max()}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (auto [v, r] : rounds) EXPECT_EQ(RoundHalfEven(v), r) << v;
  // The result must not depend on the current rounding mode, under which 2.5 would become 3. The
  // mode stays set for the thread, so it has to be put back.
  std::fesetround(FE_UPWARD);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  std::fesetround(FE_TONEAREST);
}

TEST(VariousUtils, FileSizeAndFreeSpace) {
  TempDir tmp;
  const QString f = tmp.qpath() + "/a*b.vob";
  {
    // The inner scope closes the file, so its eight bytes are written out before the size is asked
    // for.
    QFile q(f);
    ASSERT_TRUE(q.open(QIODevice::WriteOnly));
    q.write("12345678");
  }
  EXPECT_EQ(GetFileSize64(f), 8);
  // As a pattern this would find "a*b.vob" and give 8.
  EXPECT_EQ(GetFileSize64(tmp.qpath() + "/a?b.vob"), 0);
  // A folder not made yet is measured on the folder that will hold it.
  struct statvfs sv {};
  ASSERT_EQ(statvfs(tmp.path().c_str(), &sv), 0);
  const std::int64_t expected = static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
  const std::int64_t got = GetFreeDiskSpace(tmp.qpath() + "/not/yet/made");
  EXPECT_GT(got, 0);
  // Other programs write meanwhile; the two answers are within 64 MiB.
  EXPECT_LT(std::llabs(got - expected), std::int64_t{64} << 20);
  EXPECT_GT(GetFreeDiskSpace(""), 0);
}

TEST(VariousUtils, ShellOpenHandsOverOnlyFilesAndAddresses) {
  TempDir tmp;
  QStringList opened;
  // Records each target instead of starting a program, so the list shows exactly what was handed
  // over.
  SetShellLauncher([&](const QString& t) {
    opened << t;
    return true;
  });
  // The name begins with a dash and holds a blank. It is handed over as a file address, where the
  // dash cannot be taken for an option and the blank becomes %20.
  const QString f = tmp.qpath() + "/-help me.srt";
  QFile(f).open(QIODevice::WriteOnly);
  EXPECT_TRUE(ShellOpenFile(f));
  EXPECT_TRUE(ShellOpenFile("https://example.org/help"));
  EXPECT_FALSE(ShellOpenFile(""));
  EXPECT_FALSE(ShellOpenFile(tmp.qpath() + "/missing.srt"));
  EXPECT_FALSE(ShellOpenFile("c:missing.srt"));
  EXPECT_TRUE(ShellOpenWebAddress("http://example.org/"));
  EXPECT_FALSE(ShellOpenWebAddress("file:///etc/passwd"));
  // The file exists and ShellOpenFile took it, but a path is not a web address.
  EXPECT_FALSE(ShellOpenWebAddress(f));
  EXPECT_FALSE(ShellOpenWebAddress("javascript:alert(1)"));
  // The launcher refers to the local list, so it must be removed before the test returns.
  SetShellLauncher(nullptr);
  ASSERT_EQ(opened.size(), 3);
  EXPECT_TRUE(opened[0].startsWith("file:///"));
  EXPECT_TRUE(opened[0].endsWith("/-help%20me.srt"));
  EXPECT_EQ(opened[1], "https://example.org/help");
  EXPECT_EQ(opened[2], "http://example.org/");
}

TEST(VariousUtils, DeleteGuardRefusesRootHomeAndWorkingFolder) {
  TempDir tmp;
  const QString home = QDir::homePath();
  const QString cwd = QDir::currentPath();
  // The same few folders in different spellings: the check has to resolve trailing slashes, "."
  // and ".." before it compares. Empty and blank names are refused too.
  for (const QString& p : {QString(), QString("  "), QString("/"), QString("//"), home, home + "/",
                           cwd, QString("."), QString("./"), QString(".."), cwd + "/sub/..",
                           QDir(cwd).absoluteFilePath("..")})
    EXPECT_FALSE(IsSafeToDeleteTree(p)) << p.toStdString();
  EXPECT_TRUE(IsSafeToDeleteTree(tmp.qpath() + "/VIDEO_TS"));
  EXPECT_TRUE(IsSafeToDeleteTree(tmp.qpath()));
  // The working folder's parent is refused; a sibling is not.
  const QString sibling = QDir(cwd + "/..").absoluteFilePath("velmora-sibling-that-is-not-cwd");
  // Skipped where the working folder is the root and has no parent, or where the home path begins
  // with the sibling's path.
  if (!cwd.isEmpty() && cwd != "/" && !home.startsWith(sibling)) {
    EXPECT_TRUE(IsSafeToDeleteTree(sibling));
  }
}

TEST(VariousUtils, DocumentsFolder) { EXPECT_FALSE(GetMyDocumentsFolder().isEmpty()); }

}  // namespace
