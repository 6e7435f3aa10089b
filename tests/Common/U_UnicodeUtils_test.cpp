/*
 * Runs the path, file, search and code page helpers against literal tables and real files in a
 * temporary folder. The file tests first create names holding wildcards, colons or non-ASCII
 * letters, then query them, so a helper that treats a plain name as a pattern gives itself away. A
 * search passes its results through the caller's TWin32FindDataW: UnicodeFindFirst fills it and
 * UnicodeFindNext overwrites it with the next hit. The code page tests take entries from
 * SystemCodePages and feed their numbers to CodePageToUnicode.
 */
#include "U_UnicodeUtils.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The default content is one byte, which the exact-name search below expects as the file size. The
// stream is a temporary, so the file is closed and its size settled when the statement ends.
void Touch(const std::filesystem::path& p, const std::string& content = "x") {
  std::ofstream(p, std::ios::binary) << content;
}

// Collects the names in a set because a folder is listed in no fixed order. A pattern without a
// match and a missing folder both give an empty set.
std::set<QString> FindAll(const QString& pattern) {
  std::set<QString> names;
  TWin32FindDataW fd;
  TSearchHandle h = UnicodeFindFirst(pattern, fd);
  if (!h) return names;
  // The first hit is already in fd, so it must be stored before UnicodeFindNext overwrites the
  // record.
  do names.insert(fd.cFileName);
  while (UnicodeFindNext(h, fd));
  return names;
}

TEST(UnicodePathTexts, SplitAndJoinWithSlashOnly) {
  struct Row {
    const char* path;
    const char* name;
    const char* dir;
    const char* dirKeep;
    const char* ext;
    const char* title;
  };
  // Only the last dot after the last slash starts an extension: "/a/b.tar.gz" gives ".gz" and the
  // title "b.tar", while "/a/dir.v2/file" has none. The root keeps its slash even when the
  // delimiter is not asked for, so "/x.avi" lies in "/". Colon and backslash are ordinary letters
  // of a name.
  const Row rows[] = {
      {"/a/dir.v2/file", "file", "/a/dir.v2", "/a/dir.v2/", "", "file"},
      {"/a/b.tar.gz", "b.tar.gz", "/a", "/a/", ".gz", "b.tar"},
      {"x.avi", "x.avi", "", "", ".avi", "x"},
      {"/x.avi", "x.avi", "/", "/", ".avi", "x"},
      {"/films/C:extra.vob", "C:extra.vob", "/films", "/films/", ".vob", "C:extra"},
      {"/films/a\\b.vob", "a\\b.vob", "/films", "/films/", ".vob", "a\\b"},
      {"/Фильмы/日本 語.mkv", "日本 語.mkv", "/Фильмы", "/Фильмы/", ".mkv", "日本 語"},
      {"/a/dir/", "", "/a/dir", "/a/dir/", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const Row& r : rows) {
    const QString p = QString::fromUtf8(r.path);
    EXPECT_EQ(UnicodeExtractFileName(p), QString::fromUtf8(r.name)) << r.path;
    EXPECT_EQ(UnicodeExtractFilePath(p), QString::fromUtf8(r.dir)) << r.path;
    EXPECT_EQ(UnicodeExtractFilePath(p, true), QString::fromUtf8(r.dirKeep)) << r.path;
    EXPECT_EQ(UnicodeExtractFileExt(p), QString::fromUtf8(r.ext)) << r.path;
    EXPECT_EQ(UnicodeExtractFileTitle(p), QString::fromUtf8(r.title)) << r.path;
  }
  // The second argument drops the dot from the extension.
  EXPECT_EQ(UnicodeExtractFileExt("/a/b.tar.gz", true), "gz");
  EXPECT_EQ(UnicodeChangeFileExt("/a/b", ".idx"), "/a/b.idx");
  EXPECT_EQ(UnicodeChangeFileExt("/a/b.srt", ".idx"), "/a/b.idx");
  // The dot belongs to the folder, so the new extension is appended; cutting at that dot would
  // give "/a.idx".
  EXPECT_EQ(UnicodeChangeFileExt("/a.d/b", ".idx"), "/a.d/b.idx");
  EXPECT_EQ(UnicodeIncludeTrailingBackslash("/a/b"), "/a/b/");
  EXPECT_EQ(UnicodeIncludeTrailingBackslash("/a/b/"), "/a/b/");
  // An empty path stays empty, since adding a slash would turn it into the root.
  EXPECT_EQ(UnicodeIncludeTrailingBackslash(""), "");
  EXPECT_EQ(UnicodeExcludeTrailingBackslash("/a/b/"), "/a/b");
  EXPECT_EQ(UnicodeExcludeTrailingBackslash("/a/b"), "/a/b");
  // The root is the one path that keeps its slash, as removing it would leave an empty path.
  EXPECT_EQ(UnicodeExcludeTrailingBackslash("/"), "/");
  EXPECT_EQ(UnicodeLongPath("rel/x.avi"), "rel/x.avi");
}

TEST(UnicodeFiles, ExistenceAndSizeUseTheExactName) {
  TempDir tmp;
  // Each name holds a character a pattern search would misread.
  const char* names[] = {"a*.vob", "b?.vob", "c:d.vob", "e f.vob", "Ünï 日本.vob"};
  for (const char* n : names) Touch(tmp / n, "12345");
  // Seven bytes against five, so a size taken from the look-alike shows up as a wrong number.
  Touch(tmp / "axx.vob", "1234567");  // would match the pattern "a*.vob"
  for (const char* n : names) {
    const QString f = Q(tmp / n);
    EXPECT_TRUE(UnicodeFileExists(f)) << n;
    EXPECT_FALSE(UnicodeDirectoryExists(f)) << n;
    EXPECT_EQ(UnicodeFileSize(f), 5) << n;
  }
  EXPECT_FALSE(UnicodeFileExists(Q(tmp / "?.vob")));
  EXPECT_FALSE(UnicodeFileExists(Q(tmp / "*")));
  // As a pattern this would find "b?.vob" and give 5. The 0 also means that a caller cannot tell a
  // missing file from an empty one by size alone.
  EXPECT_EQ(UnicodeFileSize(Q(tmp / "b*")), 0);
  EXPECT_FALSE(UnicodeFileExists(""));
  EXPECT_EQ(UnicodeFileSize(""), 0);
  // A folder is no file; written with or without the delimiter it exists.
  EXPECT_FALSE(UnicodeFileExists(tmp.qpath()));
  EXPECT_TRUE(UnicodeDirectoryExists(tmp.qpath()));
  EXPECT_TRUE(UnicodeDirectoryExists(tmp.qpath() + "/"));
  EXPECT_TRUE(UnicodeDirectoryExists("/"));
  // A trailing slash does not turn a plain file into a folder.
  EXPECT_FALSE(UnicodeDirectoryExists(Q(tmp / "e f.vob") + "/"));
  EXPECT_EQ(UnicodeFileSize(tmp.qpath()), 0);

  // The result counts UTF-8 bytes, not letters, so "Ü" adds two. The buffer starts with old text
  // and later holds the film's path, which shows that success replaces it and failure empties it.
  QByteArray shortName = "stale";
  const QString film = Q(tmp / "Ünï 日本.vob");
  EXPECT_EQ(UnicodeShortPathName(film, shortName), film.toUtf8().size());
  EXPECT_EQ(shortName, film.toUtf8());
  EXPECT_EQ(UnicodeShortPathName(Q(tmp / "missing.vob"), shortName), 0);
  EXPECT_TRUE(shortName.isEmpty());

  EXPECT_TRUE(UnicodeDeleteFile(Q(tmp / "a*.vob")));
  EXPECT_FALSE(UnicodeFileExists(Q(tmp / "a*.vob")));
  EXPECT_TRUE(UnicodeFileExists(Q(tmp / "axx.vob")));  // the pattern look-alike is untouched
  // The file is already gone, so a second delete reports failure.
  EXPECT_FALSE(UnicodeDeleteFile(Q(tmp / "a*.vob")));
  EXPECT_FALSE(UnicodeDeleteFile(tmp.qpath()));
}

TEST(UnicodeFiles, PatternSearchIsCaseInsensitiveAndStarDotStarMeansAll) {
  TempDir tmp;
  // The names come in contrasting pairs: both letter cases of an extension, "sub" beside the
  // folder "sub.d", and "noext" as a name that "*.*" must find although it has no dot.
  for (const char* n : {"MOVIE.AVI", "clip.avi", "noext", "x:y.Srt", "Ärger.srt", "sub", ".hidden"})
    Touch(tmp / n);
  std::filesystem::create_directory(tmp / "sub.d");
  const QString dir = tmp.qpath() + "/";
  EXPECT_EQ(FindAll(dir + "*.avi"), (std::set<QString>{"MOVIE.AVI", "clip.avi"}));
  EXPECT_EQ(FindAll(dir + "*.SRT"), (std::set<QString>{"x:y.Srt", QString::fromUtf8("Ärger.srt")}));
  // Case folding reaches beyond ASCII: the small "ä" finds the capital "Ä".
  EXPECT_EQ(FindAll(dir + QString::fromUtf8("ä*")), (std::set<QString>{QString::fromUtf8("Ärger.srt")}));
  // A question mark takes exactly one letter, so "sub.d" is left out.
  EXPECT_EQ(FindAll(dir + "su?"), (std::set<QString>{"sub"}));
  EXPECT_EQ(FindAll(dir + "*.*").size(), 10u);  // seven files, one folder, "." and ".."
  EXPECT_TRUE(FindAll(dir + "*.mkv").empty());
  EXPECT_TRUE(FindAll(Q(tmp / "missing") + "/*.*").empty());

  // An exact name is found once, with its details.
  TWin32FindDataW fd;
  TSearchHandle h = UnicodeFindFirst(dir + "MOVIE.AVI", fd);
  ASSERT_TRUE(h);
  EXPECT_EQ(fd.cFileName, "MOVIE.AVI");
  EXPECT_EQ(fd.FileSize(), 1);
  EXPECT_FALSE(fd.IsDirectory());
  EXPECT_TRUE(fd.cAlternateFileName.isEmpty());
  EXPECT_GT(fd.ftLastWriteTime, 116444736000000000LL);
  EXPECT_FALSE(UnicodeFindNext(h, fd));
  UnicodeFindClose(h);
  // A closed handle may be passed again; it just reports that nothing more was found.
  EXPECT_FALSE(UnicodeFindNext(h, fd));

  // The pattern asks for a dot and one more letter, so the plain file "sub" does not fit and the
  // hit has to be the folder "sub.d".
  h = UnicodeFindFirst(dir + "sub.?", fd);
  ASSERT_TRUE(h);
  EXPECT_TRUE(fd.IsDirectory());
  h = UnicodeFindFirst(dir + ".hid*", fd);
  ASSERT_TRUE(h);
  // The hidden attribute is expected for a name that begins with a dot.
  EXPECT_NE(fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(UnicodeFiles, PatternMatcher) {
  struct Row {
    const char* name;
    const char* pattern;
    bool match;
  };
  // "abcabcabd" against "*abd" needs the star to try again: "ab" fits at 0 and 3 but the next
  // letter is "c", and only the start at 6 fits. The row with many stars has no "c" to find, so a
  // matcher that tried every split between the stars would take extremely long to answer.
  const Row rows[] = {
      {"VTS_01_1.VOB", "vts_??_?.vob", true}, {"VTS_01_10.VOB", "VTS_??_?.VOB", false},
      {"a.b.c", "*.c", true},                  {"abc", "a*b*c", true},
      {"ac", "a*b*c", false},                  {"", "*", true},
      {"noext", "*.*", true},                  {"abcabcabd", "*abd", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(UnicodeMatchesPattern(r.name, r.pattern), r.match) << r.name << " ~ " << r.pattern;
}

// A missing folder counts as empty. The name "..notes" begins like the parent link but is a real
// entry, so the links have to be compared as whole names, not by their first letters.
TEST(UnicodeFiles, DirectoryIsEmptySkipsOnlyTheFolderLinks) {
  TempDir tmp;
  EXPECT_TRUE(UnicodeDirectoryIsEmpty(tmp.qpath()));
  EXPECT_TRUE(UnicodeDirectoryIsEmpty(Q(tmp / "missing")));
  Touch(tmp / "..notes");
  EXPECT_FALSE(UnicodeDirectoryIsEmpty(tmp.qpath()));
  EXPECT_FALSE(UnicodeDirectoryIsEmpty(tmp.qpath() + "/"));
}

TEST(UnicodeFiles, OpenCreateAndReadOnlyAttribute) {
  TempDir tmp;
  const QString f = Q(tmp / "new: file?.ifo");
  EXPECT_EQ(UnicodeFileOpen(f, 0), INVALID_HANDLE_VALUE);  // missing
  // The handle is a plain file descriptor, as the direct write and fstat calls on it show.
  // CREATE_NEW succeeds only while the name is free, hence the refusal of the same call further
  // down.
  THandle h = UnicodeCreateFile(f, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::write(h, "abc", 3), 3);
  UnicodeCloseHandle(h);
  EXPECT_EQ(UnicodeCreateFile(f, GENERIC_WRITE, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);  // exists
  // The file exists by now, so this refusal comes from the mode 3 and not from a missing name.
  EXPECT_EQ(UnicodeFileOpen(f, 3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(UnicodeFileOpen("", 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(UnicodeFileOpen(tmp.qpath(), 0), INVALID_HANDLE_VALUE);  // a folder
  // Asking for neither reading nor writing is refused, and so is the unknown disposition 99 on the
  // next line.
  EXPECT_EQ(UnicodeCreateFile(f, 0, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(UnicodeCreateFile(f, GENERIC_READ, 0, 99, 0), INVALID_HANDLE_VALUE);
  h = UnicodeCreateFile(f, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct stat st {};
  ASSERT_EQ(::fstat(h, &st), 0);
  EXPECT_EQ(st.st_size, 3);  // opened, not emptied
  UnicodeCloseHandle(h);

  EXPECT_TRUE(UnicodeSetFileAttributes(f, FILE_ATTRIBUTE_READONLY));
  TWin32FindDataW fd;
  // The attribute is read back through a search. The question mark in the name acts as a wildcard
  // here and still fits itself, and no other file in the folder could match.
  ASSERT_TRUE(UnicodeFindFirst(f, fd));
  EXPECT_NE(fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(UnicodeSetFileAttributes(f, FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(UnicodeFindFirst(f, fd));
  EXPECT_EQ(fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(UnicodeSetFileAttributes(Q(tmp / "missing"), FILE_ATTRIBUTE_NORMAL));
}

TEST(CodePages, ListsConvertibleWindowsCodePages) {
  const auto& list = SystemCodePages();
  // Gives the end iterator for a page that is not in the list.
  auto find = [&](int cp) {
    return std::find_if(list.begin(), list.end(), [cp](const TCodePageEntry& e) { return e.CodePage == cp; });
  };
  for (int cp : {1252, 1251, 932, 65001, 20866, 28591}) EXPECT_NE(find(cp), list.end()) << cp;
  EXPECT_EQ(find(1252)->Name, "(ANSI - Latin I)");
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const TCodePageEntry& a, const TCodePageEntry& b) { return a.CodePage < b.CodePage; }));
  // Every listed code page really converts.
  for (const TCodePageEntry& e : list) {
    QString t;
    // Plain ASCII input is used so that one sample suits every page in the list.
    EXPECT_TRUE(CodePageToUnicode(e.CodePage, QByteArray("Ab1"), t)) << e.CodePage;
    EXPECT_FALSE(e.Name.isEmpty());
  }
  QString t;
  // In page 1252 the byte 80 is the euro sign, whereas Latin-1 has a control character there, so
  // mixing up the two pages would fail here.
  EXPECT_TRUE(CodePageToUnicode(1252, QByteArray("caf\xE9 \x80"), t));
  EXPECT_EQ(t, QString::fromUtf8("café €"));
  EXPECT_TRUE(CodePageToUnicode(1251, QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2"), t));
  EXPECT_EQ(t, QString::fromUtf8("Привет"));
  // Each of the two characters takes two bytes, and the last byte, 7B, would be "{" if it were
  // read alone.
  EXPECT_TRUE(CodePageToUnicode(932, QByteArray("\x93\xfa\x96\x7b"), t));
  EXPECT_EQ(t, QString::fromUtf8("日本"));
  // Broken input gives replacement characters, never a failure or a hang.
  EXPECT_TRUE(CodePageToUnicode(65001, QByteArray("a\xFF" "b\xE6"), t));
  // FF can never start a UTF-8 sequence, and E6 opens one of three bytes that the end of the input
  // cuts off; each gives one replacement character.
  EXPECT_EQ(t, QString::fromUtf8("a\uFFFDb\uFFFD"));
  // An unknown page fails and also empties t, which still held the previous result.
  EXPECT_FALSE(CodePageToUnicode(12345, QByteArray("a"), t));
  EXPECT_TRUE(t.isEmpty());
  EXPECT_TRUE(CodePageIconvName(-1).isEmpty());
}

}  // namespace
