// The Build's output folder: its name, and the guarded removal of the program's
// own output, which must never reach anything else.
#include "OutputFolder.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Parent folders come first, because an ofstream does not create them: it would fail without a
// word and the test would go on without its file.
void WriteFile(const fs::path& Path, const std::string& Text = "x") {
  fs::create_directories(Path.parent_path());
  std::ofstream(Path) << Text;
}

QString Q(const fs::path& P) { return QString::fromStdString(P.string()); }

}  // namespace

// The last extension goes first, then trailing points and the blanks at both ends. "film..avi"
// leaves "film." and so "film", while "....mkv" leaves nothing but points and falls back to "DVD".
// Points inside a name stay, as in "a.b.c".
TEST(ProjectFolderName, TrimsPointsBlanksAndFallsBackToDvd) {
  const struct {
    const char* File;
    const char* Name;
  } rows[] = {
      {"/v/film..avi", "film"},
      {"/v/  a b .mkv", "a b"},
      {"/v/....mkv", "DVD"},
      {"/v/ .avi", "DVD"},
      {"/v/..avi", "DVD"},
      {"/v/plain", "plain"},
      {"/v/tab\there.mkv", "tab_here"},
      {"/v/a.b.c.mkv", "a.b.c"},
  };
  for (const auto& r : rows) EXPECT_EQ(ProjectFolderName(QString::fromUtf8(r.File)), QString::fromUtf8(r.Name)) << r.File;
  // A control character that is not a blank is replaced as well, not dropped: "x", 0x01, "y" keeps
  // three characters.
  EXPECT_EQ(ProjectFolderName(QStringLiteral("/v/x") + QChar(0x01) + QStringLiteral("y.avi")), QStringLiteral("x_y"));
}

TEST(WorkingFolder, EmptyOrRelativeIsRefused) {
  EXPECT_FALSE(IsUsableWorkingFolder(QString()));
  EXPECT_FALSE(IsUsableWorkingFolder(QStringLiteral("  ")));
  // A relative folder would depend on the current folder of the process, so it is refused as an
  // empty one is.
  EXPECT_FALSE(IsUsableWorkingFolder(QStringLiteral("work/dvd")));
  EXPECT_TRUE(IsUsableWorkingFolder(QStringLiteral("/tmp/work")));
}

TEST(FreeSpace, AskedOfTheNearestExistingAncestor) {
  TempDir tmp;
  const auto direct = FreeSpaceFor(tmp.qpath());
  // None of these three levels exists, so the query has to climb to the temporary folder. The
  // equal RootPath below shows that both answers come from the same volume.
  const auto below = FreeSpaceFor(tmp.qpath() + QStringLiteral("/not/yet/made"));
  ASSERT_TRUE(direct && below);
  EXPECT_EQ(direct->RootPath, below->RootPath);
  EXPECT_GT(below->Available, 0);
}

// The fraction is scaled to 0..65536: 50 of 100 gives 32768, and 1 of 3 gives 21845 from 21845.33.
// A total of 0 or less gives 0 instead of a division, and positions outside the range are held at
// its ends, so 150 of 100 gives 65536.
TEST(ProgressFraction, RoundsClampsAndSurvivesAZeroTotal) {
  const struct {
    std::int64_t Position, Total;
    int Value;
  } rows[] = {{0, 100, 0}, {50, 100, 32768}, {100, 100, 65536}, {5, 0, 0}, {5, -3, 0}, {150, 100, 65536}, {-5, 100, 0},
              {1, 3, 21845}};
  for (const auto& r : rows) EXPECT_EQ(ProgressFraction(r.Position, r.Total), r.Value) << r.Position << "/" << r.Total;
}

class ClearOutput : public ::testing::Test {
protected:
  TempDir Tmp;
  // Members are initialised in the order of declaration, so Tmp must stay above Work, and Work
  // above Dvd.
  fs::path Work = Tmp / "work";
  fs::path Dvd = Work / "film";
  void SetUp() override {
    WriteFile(Dvd / "VIDEO_TS" / "VTS_01_1.VOB");
    WriteFile(Dvd / "AUDIO_TS" / ".keep");
    WriteFile(Dvd / "ORIGINAL" / "film.avi");
  }
  // The project folder is passed with a trailing slash and the working folder without one. Sources
  // are the input files of the project, which a removal must not take along.
  TOutputClearResult Clear(const QStringList& Sources = {}) { return ClearOutputFolder(Q(Dvd) + "/", Q(Work), Sources); }
};

TEST_F(ClearOutput, RemovesOnlyTheProgramsOwnOutput) {
  const TOutputClearResult r = Clear();
  ASSERT_TRUE(r.Ok) << r.Reason.toStdString();
  EXPECT_TRUE(r.Kept.isEmpty());
  EXPECT_FALSE(fs::exists(Dvd));
}

TEST_F(ClearOutput, KeepsAUserFileBesideItAndNamesIt) {
  WriteFile(Dvd / "notes.txt", "mine");
  const TOutputClearResult r = Clear();
  ASSERT_TRUE(r.Ok);
  // Kept holds names relative to the project folder, not full paths.
  EXPECT_EQ(r.Kept, QStringList{QStringLiteral("notes.txt")});
  EXPECT_TRUE(fs::exists(Dvd / "notes.txt"));
  EXPECT_FALSE(fs::exists(Dvd / "VIDEO_TS"));
  EXPECT_FALSE(fs::exists(Dvd / "ORIGINAL"));
}

TEST_F(ClearOutput, ALinkInsideIsRemovedAsALink) {
  WriteFile(Tmp / "elsewhere" / "precious.avi");
  // Both links lead out of the project folder. A removal that followed either of them would delete
  // precious.avi.
  fs::create_directory_symlink(Tmp / "elsewhere", Dvd / "ORIGINAL" / "link");
  fs::create_directory_symlink(Tmp / "elsewhere", Dvd / "VIDEO_TS" / "link");
  ASSERT_TRUE(Clear().Ok);
  EXPECT_TRUE(fs::exists(Tmp / "elsewhere" / "precious.avi"));
}

TEST_F(ClearOutput, RefusalsDeleteNothing) {
  // A source under ORIGINAL.
  EXPECT_FALSE(Clear({Q(Dvd / "ORIGINAL" / "film.avi")}).Ok);
  EXPECT_TRUE(fs::exists(Dvd / "ORIGINAL" / "film.avi"));
  // The working folder itself, and a folder that is not its direct child.
  EXPECT_FALSE(ClearOutputFolder(Q(Work) + "/", Q(Work), {}).Ok);
  // VIDEO_TS lies under the working folder but two levels down, so being somewhere below it is not
  // enough.
  EXPECT_FALSE(ClearOutputFolder(Q(Dvd / "VIDEO_TS"), Q(Work), {}).Ok);
  // A symbolic link standing for the project folder.
  fs::create_directory_symlink(Dvd, Work / "linked");
  EXPECT_FALSE(ClearOutputFolder(Q(Work / "linked") + "/", Q(Work), {}).Ok);
  // The home folder as the project folder.
  {
    // The block limits the changed HOME to this one check, so the refusals after it have to come
    // from their own rule.
    EnvGuard home("HOME", (Dvd).string().c_str());
    EXPECT_FALSE(Clear().Ok);
  }
  // "/" and a relative path.
  EXPECT_FALSE(ClearOutputFolder(QStringLiteral("/"), QStringLiteral("/"), {}).Ok);
  EXPECT_FALSE(ClearOutputFolder(QStringLiteral("film/"), Q(Work), {}).Ok);
  // The folder that holds the current folder.
  const fs::path old = fs::current_path();
  fs::current_path(Dvd / "AUDIO_TS");
  // The result is kept and checked only after the current folder is put back, since that folder
  // belongs to the whole process and later relative paths depend on it.
  const bool holdsCurrent = Clear().Ok;
  fs::current_path(old);
  EXPECT_FALSE(holdsCurrent);
  EXPECT_TRUE(fs::exists(Dvd / "VIDEO_TS" / "VTS_01_1.VOB"));
  EXPECT_TRUE(fs::exists(Dvd / "AUDIO_TS" / ".keep"));
}

// The source lies directly in the project folder, outside the three output subfolders, so clearing
// goes ahead and leaves it. The same file under ORIGINAL makes the call refuse.
TEST_F(ClearOutput, ASourceBesideTheOutputDoesNotStopIt) {
  WriteFile(Dvd / "film.avi");
  const TOutputClearResult r = Clear({Q(Dvd / "film.avi")});
  ASSERT_TRUE(r.Ok);
  EXPECT_TRUE(fs::exists(Dvd / "film.avi"));
}
