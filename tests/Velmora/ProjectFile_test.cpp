// The project file: its exact layout, loading what other copies and Windows writers
// wrote, and files that are damaged or hostile, which must change nothing.
#include "ProjectFile.h"

#include "Prompt.h"
#include "TestSupport.h"
#include "TextStorage.h"
#include "U_VTHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

// One message from the loader, already formatted, with the severity it was logged under.
struct TLine {
  TSeverity Severity;
  QString Text;
};

// A file that cannot be opened gives an empty array, so a comparison with expected content fails
// instead of stopping the test.
QByteArray ReadAll(const QString& Name) {
  QFile F(Name);
  if (!F.open(QIODevice::ReadOnly)) return {};
  return F.readAll();
}

// A failed ASSERT leaves this helper but not the test that called it: the failure is reported and
// the caller goes on.
void WriteAll(const QString& Name, const QByteArray& Data) {
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(F.write(Data), Data.size());
}

// A file of Size bytes (sparse: sizes of real films cost nothing).
void MakeFile(const QString& Name, qint64 Size) {
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_TRUE(F.resize(Size));
}

// Hidden files are listed too, so that a leftover temporary file with a leading point would show.
QStringList FilesIn(const QString& Folder) { return QDir(Folder).entryList(QDir::Files | QDir::Hidden); }

// SetUp makes a source file and a known current project. A test then builds the bytes of a project
// file from Title, Titles and Doc, passes them to Load, and examines Project, Menu, the log in
// Lines and the boxes recorded by Prompt. Load works on the same Project and Menu, so a test with
// several loads calls ResetCurrent before each one.
class ProjectFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    Folder = Dir.qpath();
    Source = Folder + "/film.avi";
    // The 1000 bytes are repeated in ResetCurrent and OkTitle. The three must agree, or the loader
    // takes the source for changed and drops the title.
    MakeFile(Source, 1000);
    ResetCurrent();
  }

  // The current project, which a refused file must leave as it is.
  void ResetCurrent() {
    // Emptied first, so that calling this again leaves one title and not two. The log is cleared
    // as well, but the records of Prompt are not, which is why box counts are compared as
    // differences.
    Project.Clear();
    TVideoSegmentstorage* T = Project.Add();
    T->Setfriendly_name("Current");
    TFileAtom* P = T->FileSet()->Add()->Cluster().Add();
    P->SetFileName(Source);
    P->SetFileSize(1000);
    Project.SetProject_Name("Current project");
    Menu.Settitle("Current menu");
    // A value other than the 1 that a mended 0 gives; a load without this element must leave the 6
    // in place.
    Menu.Setentries_per_pages(TByteValue(6));
    Lines.clear();
  }

  TProjectLoadContext Context() {
    TProjectLoadContext C;
    // The callback captures the fixture, so a context must not be used after the test has ended.
    C.Log = [this](const void*, TSeverity S, const QString& F, const TFmtArgs& A) {
      Lines.push_back({S, SafeFormat(F, A)});
    };
    C.Prompt = &Prompt;
    // The AppVersion of a file is compared with this one, and a lower one brings the
    // earlier-version warning. Doc writes the same number by default, so its files load without
    // that warning.
    C.ProgramVersion = "2.1.0.1";
    return C;
  }

  // Each call overwrites the same in.Velmora and loads it into the fixture's own Menu and Project.
  // The result is the loader's: true only if titles were kept, so false does not by itself mean
  // that the file was refused.
  bool Load(const QByteArray& Content) {
    const QString Name = Folder + "/in.Velmora";
    WriteAll(Name, Content);
    return LoadProject(Name, Menu, Project, Context());
  }

  void ExpectCurrentUnchanged(const char* What) {
    // An ASSERT, because the next line takes the first title, which must exist.
    ASSERT_EQ(Project.Count(), 1) << What;
    EXPECT_EQ(Project.Items(0)->friendly_name(), "Current") << What;
    EXPECT_EQ(Project.GetProject_Name(), "Current project") << What;
    EXPECT_EQ(Menu.title(), "Current menu") << What;
    EXPECT_EQ(Menu.entries_per_pages(), 6) << What;
  }

  // Counts the lines that contain Part, not its occurrences: a line that holds it twice counts
  // once.
  int CountLines(const QString& Part) const {
    int N = 0;
    for (const TLine& L : Lines) N += L.Text.contains(Part) ? 1 : 0;
    return N;
  }

  // Counts the boxes of the whole test so far, across its loads.
  int Boxes() const { return static_cast<int>(Prompt.Records().size()); }

  // One title over Part (a path) of Size bytes, with extra elements inside it.
  static QByteArray Title(const QByteArray& Name, const QByteArray& Part, qint64 Size, const QByteArray& Extra = {}) {
    // The values go in as raw bytes with nothing escaped, so that a test can pass character
    // references, NUL bytes or whole elements. Extra follows the FileSet inside the title, so a
    // second friendly_name given there comes after the first.
    return "<friendly_name>" + Name + "</friendly_name><FileSet><Count>1</Count><Item0><Cluster><Count>1</Count>"
           "<Item0><FileName>" + Part + "</FileName><FileSize>" + QByteArray::number(Size) +
           "</FileSize></Item0></Cluster></Item0></FileSet>" + Extra;
  }

  // Names the source that SetUp made, with its true size, so this title survives loading unless
  // Extra or Name spoils it.
  QByteArray OkTitle(const QByteArray& Name = "T", const QByteArray& Extra = {}) const {
    return Title(Name, Source.toUtf8(), 1000, Extra);
  }

  // AppName is passed as a whole element so that a test can leave it out, while Version is only
  // the text: an empty one gives an empty AppVersion element. The parameter Menu hides the member
  // of that name.
  static QByteArray Doc(const QByteArray& Segments, const QByteArray& Menu = "<title>Loaded</title>", const QByteArray& Version = "2.1.0.1",
                        const QByteArray& AppName = "<AppName>Velmora</AppName>") {
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Velmora>" + AppName + "<AppVersion>" + Version +
           "</AppVersion><menu>" + Menu + "</menu><segments>" + Segments + "</segments></Velmora>\r\n";
  }

  // Count is taken from the number of items unless a test gives its own text, as in Titles({Good,
  // Good, Good}, "1"), which claims 1 and holds 3. An empty Count means the true number, so an
  // empty Count element cannot be made this way.
  static QByteArray Titles(const std::vector<QByteArray>& Items, const QByteArray& Count = {}) {
    QByteArray S = "<Count>" + (Count.isEmpty() ? QByteArray::number(Items.size()) : Count) + "</Count>";
    for (std::size_t I = 0; I < Items.size(); ++I)
      S += "<Item" + QByteArray::number(I) + ">" + Items[I] + "</Item" + QByteArray::number(I) + ">";
    return S;
  }

  TempDir Dir;
  QString Folder;
  QString Source;
  TMenuStorage Menu;
  TVideo_segments_collection Project;
  TScriptedPrompt Prompt;
  std::vector<TLine> Lines;
};

}  // namespace

TEST_F(ProjectFileTest, OutcomeTable) {
  struct Case {
    const char* What;
    QByteArray File;
    bool Result;
    bool Replaced;    // the titles and the menu were replaced
    const char* Line;  // a log line that must be there ("" for none)
    int BoxCount;
  };
  const QByteArray One = Titles({OkTitle()});
  const Case Cases[] = {
      {"AppName missing", Doc(One, "<title>Loaded</title>", "2.1.0.1", ""), false, false, "is not a valid project file", 1},
      {"AppName in other letter case", Doc(One, "<title>Loaded</title>", "2.1.0.1", "<AppName>velmora</AppName>"), false, false,
       "is not a valid project file", 1},
      {"2.0.0.94 too old", Doc(One, "<title>Loaded</title>", "2.0.0.94"), false, false,
       "comes from an older version (2.0.0.94) that is no longer supported.", 1},
      {"AppVersion missing", Doc(One, "<title>Loaded</title>", ""), false, false, "comes from an older version () that", 1},
      {"2.0.0.95 loads, with the earlier-version warning", Doc(One, "<title>Loaded</title>", "2.0.0.95"), true, true,
       "was created with an earlier version", 0},
      {"2.0.0.100 is newer than 2.0.0.95", Doc(One, "<title>Loaded</title>", "2.0.0.100"), true, true, "was created with an earlier", 0},
      {"own version: no warning", Doc(One), true, true, "", 0},
      {"newer: no warning", Doc(One, "<title>Loaded</title>", "3.0.0.0"), true, true, "", 0},
      {"no titles: False, the menu is read", Doc("<Count>0</Count>", "<title>Read</title>"), false, true, "", 0},
  };
  for (const Case& C : Cases) {
    ResetCurrent();
    // ResetCurrent does not clear the prompt's records, so the row is judged by the difference.
    const int BoxesBefore = Boxes();
    EXPECT_EQ(Load(C.File), C.Result) << C.What;
    if (C.Replaced) {
      // With no titles left, the null string stands in, which differs from "Current" too and
      // avoids asking an empty collection for its first item.
      EXPECT_NE(Project.Count() == 1 ? Project.Items(0)->friendly_name() : QString(), "Current") << C.What;
      EXPECT_NE(Menu.title(), "Current menu") << C.What;
    } else {
      ExpectCurrentUnchanged(C.What);
    }
    // A row without an expected line must at least be free of the earlier-version warning.
    if (*C.Line) EXPECT_EQ(CountLines(C.Line), 1) << C.What;
    else EXPECT_EQ(CountLines("earlier version"), 0) << C.What;
    EXPECT_EQ(Boxes() - BoxesBefore, C.BoxCount) << C.What;
  }
  // The boxes are warnings under the application's title, in the texts as they stand.
  ASSERT_GE(Boxes(), 3);
  EXPECT_EQ(Prompt.Records()[0].Kind, TPromptKind::Warning);
  EXPECT_EQ(Prompt.Records()[0].Caption, "Velmora");
  EXPECT_EQ(Prompt.Records()[0].Text, "This file doesn't seem to be a valid Velmora project file.");
  EXPECT_EQ(Prompt.Records()[2].Text,
            "This project file is too old to be loaded. A more recent project file is needed.");
}

// The titles are numbered from 0, so T63 is the last of the 64 kept and T64 to T69 are dropped.
// This is reported in the log only, without a box.
TEST_F(ProjectFileTest, SeventyTitlesKeepSixtyFour) {
  std::vector<QByteArray> Items;
  for (int I = 0; I < 70; ++I) Items.push_back(OkTitle("T" + QByteArray::number(I)));
  EXPECT_TRUE(Load(Doc(Titles(Items))));
  EXPECT_EQ(Project.Count(), 64);
  EXPECT_EQ(Project.Items(63)->friendly_name(), "T63");
  EXPECT_EQ(CountLines("This save contains more segments (70) than the limit (64). Last segments will be removed."), 1);
  EXPECT_EQ(Boxes(), 0);
}

TEST_F(ProjectFileTest, ChangedSourcesAndMissingSubtitles) {
  const QString Grown = Folder + "/grown.avi";
  MakeFile(Grown, 2000);
  const QByteArray Subs = "<External_Subts><Count>1</Count><Item0><filename>" + Folder.toUtf8() +
                          "/missing.srt</filename><language>en</language></Item0></External_Subts>";
  // The file has 2000 bytes on disk. A claims 1000 and C claims 5, so both are dropped, and B
  // stays although its subtitle file is missing. That makes three log lines but one box.
  EXPECT_TRUE(Load(Doc(Titles({Title("A", Grown.toUtf8(), 1000), OkTitle("B", Subs), Title("C", Grown.toUtf8(), 5)}))));
  ASSERT_EQ(Project.Count(), 1);
  EXPECT_EQ(Project.Items(0)->friendly_name(), "B");
  EXPECT_EQ(Project.Items(0)->External_Subts()->Count(), 0);
  EXPECT_EQ(CountLines("File not found or changed: \"" + Grown + "\""), 2);
  EXPECT_EQ(CountLines("Subtitle file not found or changed: \"" + Folder + "/missing.srt\""), 1);
  // One box for every drop together.
  ASSERT_EQ(Boxes(), 1);
  EXPECT_EQ(Prompt.Records()[0].Text, "At least one file can't be loaded.\r\nSee the log for more details.");
}

TEST_F(ProjectFileTest, DamagedFiles) {
  const QString Fifo = Folder + "/fifo.avi";
  // Opening a FIFO for reading waits until a writer comes. The loader has to turn it down by its
  // type, or this test would hang.
  ASSERT_EQ(::mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
  QDir(Folder).mkdir("dir.avi");
  const QByteArray Good = OkTitle("Good");
  const QByteArray NoName = "<friendly_name>Lost</friendly_name>";
  QByteArray Deep;
  // As many tags are closed as were opened, so the document is well formed and its depth is the
  // only ground for refusing it.
  for (int I = 0; I < 1000; ++I) Deep += "<a>";
  for (int I = 0; I < 1000; ++I) Deep += "</a>";
  QByteArray Tiny;
  // These elements are empty and so have no FileSet, which is why none of the 100,000 becomes a
  // title.
  for (int I = 0; I < 100000; ++I) Tiny += "<Item" + QByteArray::number(I) + "/>";
  QByteArray Chapters = "<Chapters><Count>5000</Count>";
  // The starts run from 1 to 5000. They are all positive because marks of 0 or less are dropped
  // for another reason, and here only the number of chapters should matter.
  for (int I = 1; I <= 5000; ++I) Chapters += "<Item" + QByteArray::number(I - 1) + "><start>" + QByteArray::number(I) + "</start></Item" + QByteArray::number(I - 1) + ">";
  Chapters += "</Chapters>";
  const QByteArray Full = Doc(Titles({OkTitle("T1"), OkTitle("T2")}));
  // Apart from the length of the menu title this document is in order, so its size is what gets it
  // refused.
  const QByteArray Big = Doc(Titles({Good}), "<title>" + QByteArray(17 * 1024 * 1024, 'x') + "</title>");

  struct Case {
    const char* What;
    QByteArray File;
    int Titles;  // -1: refused, the current project unchanged
  };
  // Damage to the document itself refuses the whole file (-1); a bad value or source costs at most
  // its title. A row with 0 was read, but no title was left. The FIFO and /dev/zero rows claim
  // size 0, which is what the system reports for them, so a size check alone would let them
  // through. Literals with a NUL byte carry an explicit length, as the string would otherwise end
  // there. Where mid() starts at "<Velmora>", it cuts off Doc's own header so that another can be
  // put in front.
  const Case Cases[] = {
      {"empty file", QByteArray(), -1},
      {"garbage", QByteArray("\x89PNG\r\n\x1a\n\x00\x01\xff garbage <<<", 20), -1},
      {"cut off mid-title", Full.left(Full.indexOf("<Item1>") + 30), -1},
      {"Count 2000000000 with two items", Doc(Titles({Good, Good}, "2000000000")), 2},
      {"Count 1 with three items", Doc(Titles({Good, Good, Good}, "1")), 1},
      {"Count -5", Doc(Titles({Good}, "-5")), 0},
      {"Count abc", Doc(Titles({Good}, "abc")), 0},
      {"no FileSet", Doc(Titles({NoName, Good})), 1},
      {"an empty Cluster", Doc(Titles({"<friendly_name>E</friendly_name><FileSet><Count>1</Count><Item0><Cluster>"
                                        "<Count>0</Count></Cluster></Item0></FileSet>"})), 0},
      {"a folder", Doc(Titles({Title("D", Folder.toUtf8() + "/dir.avi", 0)})), 0},
      {"a FIFO", Doc(Titles({Title("F", Fifo.toUtf8(), 0)})), 0},
      {"/dev/zero", Doc(Titles({Title("Z", "/dev/zero", 0)})), 0},
      {"a relative path", Doc(Titles({Title("R", "film.avi", 1000)})), 0},
      {"a Windows path", Doc(Titles({Title("W", "C:\\a.avi", 1000)})), 0},
      {"a wrong Cluster_offset",
       Doc(Titles({"<friendly_name>O</friendly_name><FileSet><Count>1</Count><Item0><Cluster><Count>1</Count><Item0>"
                   "<FileName>" + Source.toUtf8() + "</FileName><FileSize>1000</FileSize><Cluster_offset>777"
                   "</Cluster_offset></Item0></Cluster></Item0></FileSet>"})), 1},
      {"an overflowing Int64", Doc(Titles({OkTitle("I", "<Streams><Count>1</Count><Item0><delay>99999999999999999999"
                                                       "</delay></Item0></Streams>")})), 1},
      {"delays of +-9e18",
       Doc(Titles({OkTitle("S", "<Streams><Count>2</Count><Item0><delay>9000000000000000000</delay><Pts_Offset>"
                                "9000000000000000000</Pts_Offset></Item0><Item1><delay>-9000000000000000000</delay>"
                                "<Pts_Offset>-9000000000000000000</Pts_Offset></Item1></Streams>")})), 1},
      {"entries per page 0", Doc(Titles({Good}), "<entries_per_pages>0</entries_per_pages>"), 1},
      {"entries per page 300", Doc(Titles({Good}), "<entries_per_pages>300</entries_per_pages>"), 1},
      {"ST_MAGIC", Doc(Titles({OkTitle("M", "<Streams><Count>1</Count><Item0><stream_type>ST_MAGIC</stream_type>"
                                            "</Item0></Streams>")})), 1},
      {"a &#0; reference", Doc(Titles({OkTitle("N&#0;ul")})), -1},
      {"a NUL byte", Doc(Titles({OkTitle(QByteArray("N\0ul", 4))})), -1},
      {"1000-level nesting", Doc(Titles({Good}), Deep), -1},
      {"a DOCTYPE with entities",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE Velmora [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>\n" +
           Doc(Titles({Good})).mid(Doc({}).indexOf("<Velmora>")),
       -1},
      {"17 MiB", Big, -1},
      {"100,000 tiny items", Doc(Tiny.prepend("<Count>100000</Count>")), 0},
      {"5,000 chapters (1,000 kept)", Doc(Titles({OkTitle("C", Chapters)})), 1},
      {"UTF-8 declared", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") +
                             Doc(Titles({OkTitle("\xc3\xa9t\xc3\xa9")})).mid(Doc({}).indexOf("<Velmora>")), 1},
      {"duplicate elements", Doc(Titles({OkTitle("First", "<friendly_name>Second</friendly_name>")}) +
                                 "<Project_Name>P1</Project_Name><Project_Name>P2</Project_Name>"), 1},
  };
  for (const Case& C : Cases) {
    ResetCurrent();
    const bool R = Load(C.File);
    // A refusal must leave title, names and menu as ResetCurrent set them, and log the
    // invalid-file line exactly once.
    if (C.Titles < 0) {
      EXPECT_FALSE(R) << C.What;
      ExpectCurrentUnchanged(C.What);
      EXPECT_EQ(CountLines("is not a valid project file"), 1) << C.What;
      // The reason follows as a second error line.
      EXPECT_GE(Lines.size(), 2u) << C.What;
    } else {
      // The file was accepted, so the result depends only on whether a title is left: the rows
      // with 0 return false although the project has been replaced.
      EXPECT_EQ(R, C.Titles > 0) << C.What;
      EXPECT_EQ(Project.Count(), C.Titles) << C.What;
    }
  }
}

// What the rows above loaded, looked at more closely.
TEST_F(ProjectFileTest, DamagedValuesAreMended) {
  // Each stream tests other values: the first has extreme, unknown and oversized ones, the second
  // spellings in the wrong letter case, and the third a stream type given as a number.
  const QByteArray Streams =
      "<Streams><Count>3</Count><Item0><delay>9000000000000000000</delay><Pts_Offset>9000000000000000000</Pts_Offset>"
      "<language>zz</language><stream_type>ST_MAGIC</stream_type><stream_index>99999999999</stream_index></Item0>"
      "<Item1><delay>-9000000000000000000</delay><language>FR</language><stream_type>st_audio</stream_type></Item1>"
      "<Item2><stream_type>4</stream_type></Item2></Streams>"
      "<Chapters><Count>4</Count><Item0><start>600000</start></Item0><Item1><start>0</start></Item1>"
      "<Item2><start>-5</start></Item2><Item3><start>300000</start></Item3></Chapters>";
  // Two parts of 1000 bytes each, both with a wrong Cluster_offset. The right ones follow from the
  // sizes, 0 for the first and 0 + 1000 for the second.
  const QByteArray Parts = "<friendly_name>P</friendly_name><FileSet><Count>1</Count><Item0><Cluster><Count>2</Count>"
                           "<Item0><FileName>" + Source.toUtf8() + "</FileName><FileSize>1000</FileSize>"
                           "<Cluster_offset>5</Cluster_offset></Item0><Item1><FileName>" + Source.toUtf8() +
                           "</FileName><FileSize>1000</FileSize><Cluster_offset>-1</Cluster_offset></Item1>"
                           "</Cluster></Item0></FileSet>" + Streams;
  ASSERT_TRUE(Load(Doc(Titles({Parts}), "<entries_per_pages>0</entries_per_pages><present>maybe</present>")));
  const TVideoSegmentstorage* T = Project.Items(0);
  const TFileCluster& C = T->FileSet()->Items(0)->Cluster();
  EXPECT_EQ(C.Items(0)->Cluster_offset(), 0);
  // The offset is worked out from the size of the part before it; the -1 in the file is ignored.
  EXPECT_EQ(C.Items(1)->Cluster_offset(), 1000);
  const Tsegment_stream* S0 = T->Streams()->Items(0);
  const Tsegment_stream* S1 = T->Streams()->Items(1);
  // The sum of two values of 9e18 would be 1.8e19, beyond the Int64 limit of about 9.2e18. It
  // stays positive only because loading brings the values into a smaller range.
  EXPECT_GT(S0->delay() + S0->Pts_Offset(), 0);  // no overflow
  EXPECT_LT(S1->delay() + S1->Pts_Offset(), 0);
  // "zz" is not accepted as a language and becomes empty, while "FR" is accepted and stored in
  // lower case.
  EXPECT_EQ(S0->language(), "");
  EXPECT_EQ(S1->language(), "fr");
  EXPECT_EQ(S0->stream_type(), ST_UNKNOWN);
  // 99999999999 does not fit into 32 bits. The index becomes 0, not the remainder of a cut-off
  // number.
  EXPECT_EQ(S0->stream_index(), 0);
  // Type names are read without regard to letter case, and the bare number 4 is taken as the value
  // of ST_SUBTITLE.
  EXPECT_EQ(S1->stream_type(), ST_AUDIO);
  EXPECT_EQ(T->Streams()->Items(2)->stream_type(), ST_SUBTITLE);
  // Marks of 0 or less are dropped; the view is sorted.
  ASSERT_EQ(T->Chapters()->Count(), 2);
  // The file lists 600000 before 300000, so this order comes from SortedItems and not from the
  // file.
  EXPECT_EQ(T->Chapters()->SortedItems(0)->start(), 300000);
  EXPECT_EQ(T->Chapters()->SortedItems(1)->start(), 600000);
  // The 0 in the file is raised to the lowest value allowed. Keeping the current value would have
  // given 6.
  EXPECT_EQ(Menu.entries_per_pages(), 1);
  // "maybe" is no Boolean, and the flag ends up true.
  EXPECT_TRUE(Menu.present());
}

TEST_F(ProjectFileTest, CapsDropWithOneWarningPerTitle) {
  QByteArray Streams = "<Streams><Count>120</Count>";
  // Empty stream elements are enough here: unlike a title without a FileSet, an empty stream is
  // kept, so only the cap removes any.
  for (int I = 0; I < 120; ++I) Streams += "<Item" + QByteArray::number(I) + "/>";
  Streams += "</Streams>";
  EXPECT_TRUE(Load(Doc(Titles({OkTitle("Many", Streams)}))));
  EXPECT_EQ(Project.Items(0)->Streams()->Count(), 100);
  // 120 streams less the 100 kept leaves 20. The loss is reported in one line for the title, not
  // in one line for each stream.
  EXPECT_EQ(CountLines("Title \"Many\""), 1);
  EXPECT_EQ(CountLines("20 of 120 Streams"), 1);
}

TEST_F(ProjectFileTest, WindowsWrittenFileLoads) {
  // As a writer on Windows puts it: its ANSI code page under the Latin-1 header
  // (0x80 is the euro sign), an "&" left bare, elements in another order, unknown
  // and missing ones, and Booleans as YES and n.
  const QByteArray File =
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
      "<Velmora>\r\n"
      "  <AppVersion>2.0.0.95</AppVersion>\r\n"
      "  <Unknown>ignored</Unknown>\r\n"
      "  <segments>\r\n"
      "    <Item0>\r\n"
      "      <Streams><Count>1</Count><Item0><language>de</language><discard>YES</discard>"
      "<stream_type>ST_AUDIO</stream_type></Item0></Streams>\r\n"
      "      <FileSet><Count>1</Count><Item0><Sync_Ok>n</Sync_Ok><Cluster><Count>1</Count><Item0>"
      "<FileSize>1000</FileSize><FileName>" + Source.toUtf8() + "</FileName></Item0></Cluster></Item0></FileSet>\r\n"
      "      <friendly_name>Caf\xe9 & Co \x80 5</friendly_name>\r\n"
      "    </Item0>\r\n"
      "    <Count>1</Count>\r\n"
      "    <Project_Name>Pr\xe9sentation</Project_Name>\r\n"
      "  </segments>\r\n"
      "  <menu>\r\n"
      "    <auto_play>n</auto_play>\r\n"
      "    <title>Men\xfc \x80</title>\r\n"
      "    <Title_Font><Name>Verdana</Name><Style><fsItalic>YES</fsItalic></Style></Title_Font>\r\n"
      "    <buttons_normal_color>clLime</buttons_normal_color>\r\n"
      "  </menu>\r\n"
      "  <AppName>Velmora</AppName>\r\n"
      "</Velmora>\r\n";
  // The segments stand before the menu and AppName comes last, so the loader must find elements by
  // name and cannot judge the file by what it meets first.
  ASSERT_TRUE(Load(File));
  ASSERT_EQ(Project.Count(), 1);
  const TVideoSegmentstorage* T = Project.Items(0);
  // In Latin-1 proper, 0x80 is a control character. The euro sign appears only if the bytes are
  // read as Windows-1252, which agrees with Latin-1 on the é (0xE9). The bare "&" has to come
  // through as a character of the text.
  EXPECT_EQ(T->friendly_name(), QString::fromUtf8("Café & Co € 5"));
  EXPECT_EQ(Project.GetProject_Name(), QString::fromUtf8("Présentation"));
  EXPECT_FALSE(T->FileSet()->Items(0)->Sync_Ok());
  ASSERT_EQ(T->Streams()->Count(), 1);
  EXPECT_TRUE(T->Streams()->Items(0)->discard());
  EXPECT_EQ(T->Streams()->Items(0)->language(), "de");
  EXPECT_EQ(Menu.title(), QString::fromUtf8("Menü €"));
  EXPECT_FALSE(Menu.auto_play());
  EXPECT_TRUE(Menu.loop_playback());  // missing: the default
  // The 6 was set by ResetCurrent. A missing element is thus treated differently here from
  // loop_playback above, which takes its default.
  EXPECT_EQ(Menu.entries_per_pages(), 6);  // missing: the current value stays
  EXPECT_EQ(Menu.Title_Font()->Name(), "Verdana");
  // The file sets only fsItalic. Bold and underline are not mentioned in it, so they stay as the
  // font had them.
  EXPECT_EQ(Menu.Title_Font()->Style(), TFontStyles(fsBold) | fsItalic | fsUnderline);
  EXPECT_EQ(Menu.buttons_normal_color(), clLime);
  EXPECT_EQ(CountLines("was created with an earlier version"), 1);
}

TEST_F(ProjectFileTest, SaveNamesAndRefusals) {
  // The chosen name's extension is replaced; the project takes its base name.
  const auto R = SaveProject(Folder + "/proj.txt", Menu, Project, {});
  ASSERT_TRUE(R) << R.error().toStdString();
  EXPECT_EQ(*R, Folder + "/proj.Velmora");
  EXPECT_TRUE(QFileInfo::exists(Folder + "/proj.Velmora"));
  EXPECT_FALSE(QFileInfo::exists(Folder + "/proj.txt"));
  EXPECT_EQ(Project.GetProject_Name(), "proj");

  // A name with "/" gives a name in the working folder.
  Project.SetProject_Name("a/../b");
  // Each "/" of the name becomes "_" while the points stay, so "a/../b" turns into one file name
  // and cannot lead out of the folder. The slash at the end of the folder in the next line is not
  // doubled.
  EXPECT_EQ(DefaultProjectFileName("/work/f", Project), "/work/f/a_.._b.Velmora");
  EXPECT_EQ(DefaultProjectFileName("/work/f/", Project), "/work/f/a_.._b.Velmora");

  // A character no XML file can hold refuses the save before anything is written.
  Project.Items(0)->Setfriendly_name(QString("bad") + QChar(1));
  const auto Bad = SaveProject(Folder + "/bad.Velmora", Menu, Project, {});
  ASSERT_FALSE(Bad);
  // The error gives the path of the offending element, so that the user can find the title to
  // change.
  EXPECT_TRUE(Bad.error().contains("segments/Item0/friendly_name")) << Bad.error().toStdString();
  EXPECT_FALSE(QFileInfo::exists(Folder + "/bad.Velmora"));
  // The project takes the name of the file only when a save succeeds, so the refused one has not
  // renamed it to "bad".
  EXPECT_EQ(Project.GetProject_Name(), "a/../b");
  // Half of a surrogate pair is not a character and has no valid encoding.
  Project.Items(0)->Setfriendly_name(QString("lone ") + QChar(0xD800));
  EXPECT_FALSE(SaveProject(Folder + "/bad.Velmora", Menu, Project, {}));

  // An empty project writes nothing.
  TVideo_segments_collection Empty;
  // An empty project would load with the result false anyway, so saving one is refused as well.
  EXPECT_FALSE(SaveProject(Folder + "/empty.Velmora", Menu, Empty, {}));
  EXPECT_FALSE(QFileInfo::exists(Folder + "/empty.Velmora"));
}

namespace {

// In a child process: a save that cannot be completed (into a folder it may not
// write, or under a file-size limit) must return the error and log no "saved" line.
[[noreturn]] void SaveThatFails(const QString& Name, bool SizeLimit) {
  // Both ways of failing change the process for good: the hard limit cannot be raised again by an
  // ordinary user, and a dropped user id does not come back. That is why this runs in a child.
  if (SizeLimit) {
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, which SaveProject can return.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit Lim{};
    // 200 bytes are far less than the document needs, as its title name alone has 2000 characters.
    Lim.rlim_cur = Lim.rlim_max = 200;
    setrlimit(RLIMIT_FSIZE, &Lim);
  } else if (::geteuid() == 0) {
    // The superuser may write anywhere; an ordinary user may not.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
  }
  TMenuStorage Menu;
  TVideo_segments_collection Project;
  TVideoSegmentstorage* T = Project.Add();
  T->Setfriendly_name(QString(2000, 'x'));
  T->FileSet()->Add()->Cluster().Add()->SetFileName("/films/a.avi");
  bool Saved = false;
  const auto R = SaveProject(Name, Menu, Project, [&](const void*, TSeverity, const QString& F, const TFmtArgs&) {
    // Looks at the format text, before any arguments are put in, for the word that the message of
    // a successful save contains.
    Saved = Saved || F.contains("saved");
  });
  // The parent matches "error: " in this output, so the child must print the reason as well as
  // exit with 0.
  if (!R) std::fprintf(stderr, "error: %s\n", qPrintable(R.error()));
  // Exit code 0 means that the save failed with an error and logged no success; 1 means that one
  // of the two did not hold. The 3 above marks a child that could not give up its rights.
  std::_Exit(!R && !Saved ? 0 : 1);
}

}  // namespace

// First the folder cannot be written, then the write breaks off at the size limit. In both cases
// the old file must keep its bytes and nothing may be left beside it.
TEST_F(ProjectFileTest, FailedSaveKeepsTheOldFile) {
  for (const bool SizeLimit : {false, true}) {
    const QString Sub = Folder + (SizeLimit ? "/limit" : "/readonly");
    ASSERT_TRUE(QDir().mkpath(Sub));
    const QString Name = Sub + "/old.Velmora";
    const QByteArray Old = "the old project, byte for byte\r\n";
    WriteAll(Name, Old);
    if (!SizeLimit) {
      // Without write permission on the folder no file can be created or renamed in it. The mode
      // of Folder is set as well, because the child may run as another user and has to be able to
      // pass through it.
      ASSERT_EQ(::chmod(QFile::encodeName(Sub).constData(), 0555), 0);
    }
    ::chmod(QFile::encodeName(Folder).constData(), 0755);
    // EXPECT_EXIT runs the statement in a child process, so the limit, the ignored signal and the
    // changed user do not reach the other tests.
    EXPECT_EXIT(SaveThatFails(Name, SizeLimit), ::testing::ExitedWithCode(0), "error: ") << SizeLimit;
    ::chmod(QFile::encodeName(Sub).constData(), 0755);
    EXPECT_EQ(ReadAll(Name), Old) << SizeLimit;
    // Any temporary file that the failed save left behind would appear in this list.
    EXPECT_EQ(FilesIn(Sub), QStringList{"old.Velmora"}) << SizeLimit;
  }
}

TEST_F(ProjectFileTest, TextsForTheLanguagePack) {
  TTextStorage T(nullptr, "Texts", {"Other"});
  T.SetItems({"Autre"});
  AddProjectFileTexts(T);
  // The second call must change nothing: the count below is one key of the test's own plus each
  // text once, and "Autre" keeps its place.
  AddProjectFileTexts(T);
  EXPECT_EQ(T.Keys().size(), 1 + ProjectFileTexts().size());
  EXPECT_EQ(T.Translate("Other"), "Autre");
  // A text that has been added but not yet translated gives itself, so messages stay readable
  // without a language pack.
  EXPECT_EQ(T.Translate("File not found or changed: \"%s\""), "File not found or changed: \"%s\"");
  // The translation keeps the %s, into which the loader puts the file name.
  T.SetItem(T.Keys().indexOf("File not found or changed: \"%s\""), "Fichier absent ou modifié : « %s »");

  const QString Gone = Folder + "/gone.avi";
  TProjectLoadContext C = Context();
  C.Texts = &T;
  const QString Name = Folder + "/in.Velmora";
  WriteAll(Name, Doc(Titles({Title("G", Gone.toUtf8(), 1)})));
  // The only title is dropped because its file is missing, so the result is false. The log line
  // for it must still appear, in the translated wording.
  EXPECT_FALSE(LoadProject(Name, Menu, Project, C));
  EXPECT_EQ(CountLines(QString::fromUtf8("Fichier absent ou modifié : « ") + Gone + QString::fromUtf8(" »")), 1);
}

TEST_F(ProjectFileTest, SubtitleSettingsSurviveSaveAndLoad) {
  // The subtitle files have to exist, because loading drops entries whose file is missing.
  WriteAll(Folder + "/talk.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n");
  WriteAll(Folder + "/movie.idx",
           "size: 720x576\nid: de, index: 0\ntimestamp: 00:00:01:000, filepos: 000000000\n"
           "id: fr, index: 1\ntimestamp: 00:00:02:000, filepos: 000000800\n"
           "id: en, index: 4\ntimestamp: 00:00:03:000, filepos: 000001000\n");
  WriteAll(Folder + "/movie.sub", QByteArray(8192, '\0'));
  Texternal_subt_collection& Subs = *Project.Items(0)->External_Subts();
  TExternal_Subt* Srt = Subs.Add();
  Srt->Setfilename(Folder + "/talk.srt");
  Srt->Setlanguage("it");
  Srt->SetDiscard_Streams("1");
  TExternal_Subt* Vob = Subs.Add();
  Vob->Setfilename(Folder + "/movie.idx");
  // "es" is none of the languages in the .idx file (de, fr, en), so finding it after the load
  // shows that it came from the project file and not from the subtitles.
  Vob->Setlanguage("es");
  Vob->SetDiscard_Streams("101");
  Vob->Setcode_page(1252);
  ASSERT_TRUE(SaveProject(Folder + "/subs.Velmora", Menu, Project, {}));

  // A new menu and collection, so that nothing found after the load can be left over from the
  // objects that were saved.
  TMenuStorage Menu2;
  TVideo_segments_collection Loaded;
  ASSERT_TRUE(LoadProject(Folder + "/subs.Velmora", Menu2, Loaded, Context()));
  const Texternal_subt_collection& L = *Loaded.Items(0)->External_Subts();
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L.Items(0)->language(), "it");
  EXPECT_EQ(L.Items(0)->Discard_Streams(), "1");
  // The entry was given the .idx name and comes back under the name of the .sub file that belongs
  // to it.
  EXPECT_EQ(L.Items(1)->filename(), Folder + "/movie.sub");
  EXPECT_EQ(L.Items(1)->language(), "es");
  EXPECT_EQ(L.Items(1)->Discard_Streams(), "101");
  EXPECT_EQ(L.Items(1)->code_page(), 1252u);
  // The project file stores the settings of the entry; "fr" is the second language listed in the
  // .idx, so the pair itself was read again during the load.
  EXPECT_EQ(L.Items(1)->SttFile().GetLanguage(1), "fr");
}

// Of two elements of one name the first counts; a file declared UTF-8 is read so.
TEST_F(ProjectFileTest, FirstDuplicateWinsAndUtf8IsRead) {
  const QByteArray Body = Doc(Titles({OkTitle("\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "<friendly_name>Second</friendly_name>")}) +
                              "<Project_Name>P1</Project_Name><Project_Name>P2</Project_Name>",
                              "<title>M1</title><title>M2</title>");
  // Doc's Latin-1 header is cut off and one that declares UTF-8 is put in its place. Read under
  // the old header, the two bytes of "é" would become two characters.
  ASSERT_TRUE(Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Body.mid(Body.indexOf("<Velmora>"))));
  EXPECT_EQ(Project.Items(0)->friendly_name(), QString::fromUtf8("été €"));
  // The rule of the first element is checked at three levels: in a title, in the segments and in
  // the menu.
  EXPECT_EQ(Project.GetProject_Name(), "P1");
  EXPECT_EQ(Menu.title(), "M1");
}
