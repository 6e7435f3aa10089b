// A project built in code is written exactly as the checked-in file has it, which
// xmllint reads in its declared encoding, and reads back as the same project.
#include "ProjectFile.h"

#include "Prompt.h"
#include "TestSupport.h"
#include "U_VTHelper.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;

QByteArray ReadAll(const QString& Name) {
  QFile F(Name);
  if (!F.open(QIODevice::ReadOnly)) return {};
  return F.readAll();
}

void MakeFile(const QString& Name, qint64 Size, const QByteArray& Content = {}) {
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Content);
  ASSERT_TRUE(F.resize(Size < 0 ? Content.size() : Size));
}

const QString TitleName = QString::fromUtf8("Tom & Jerry <é> Ж");

// The fixture's project, with its files in Folder.
void BuildProject(const QString& Folder, TMenuStorage& Menu, TVideo_segments_collection& Project) {
  // The menu as the settings' defaults leave it when the first title is added.
  Menu.Settitle("My DVD");
  Menu.Setbackground("/usr/share/velmora/background/Quarn.jpg");
  Menu.Items_Font()->SetName("Arial");
  Menu.Items_Font()->SetSize(16);
  Menu.Title_Font()->SetName("Arial");

  TVideoSegmentstorage* T = Project.Add();
  T->Setfriendly_name(TitleName);
  TAvFileCluster* S = T->FileSet()->Add();
  TFileAtom* P1 = S->Cluster().Add();
  P1->SetFileName(Folder + "/Tom & Jerry.avi.001");
  P1->SetFileSize(734003200);
  TFileAtom* P2 = S->Cluster().Add();
  P2->SetFileName(Folder + "/Tom & Jerry.avi.002");
  P2->SetFileSize(1048576);
  P2->SetCluster_offset(734003200);
  S->Setstart_Dts(-40000);
  S->SetSync_Ok(true);
  S->Setduration_from_file(2700000000);
  S->Setduration_from_user(2700000000);
  Tsegment_stream* V = T->Streams()->Add();
  V->Setdescription("Video: mpeg4 (Simple Profile) (XVID / 0x44495658), yuv420p, 640x272 [SAR 1:1 DAR 40:17], 1000 kb/s");
  V->Setstream_type(ST_VIDEO);
  V->Setlanguage("en");
  Tsegment_stream* A = T->Streams()->Add();
  A->Setstream_index(1);
  A->Setdescription("Audio: mp3 (U[0][0][0] / 0x0055), 48000 Hz, stereo, fltp, 128 kb/s");
  A->Setstream_type(ST_AUDIO);
  A->Setlanguage("fr");
  A->Setdelay(300000);
  A->SetPts_Offset(200000);
  A->SetDts_Offset(200000);
  T->Chapters()->AddEvery(2, 300000);
  T->Chapters()->AddChapter(420000);
  TExternal_Subt* Sub = T->External_Subts()->Add();
  Sub->Setfilename(Folder + "/Tom & Jerry.srt");
  Sub->Setlanguage("en");
  Sub->Font()->SetName("Arial");
  Sub->Font()->SetSize(18);
  Sub->Font()->SetStyle({});
  Sub->Font()->SetColor(clWhite);
  Sub->SetRelative_position(TByteValue(90));
  Sub->Setoutline_color(clBlack);
  Sub->Setcode_page(65001);
  Sub->Setline_break(TByteValue(62));
  Sub->SetDiscard_Streams("0");
}

}  // namespace

TEST(ProjectGolden, SavedFileMatchesFixtureAndReadsBack) {
  // The files live in a folder of the build tree; in the fixture that folder is
  // written as /films.
  TempDir Dir;
  const QString Folder = Dir.qpath();
  ASSERT_FALSE(Folder.contains(QRegularExpression("[&<>\"']")));
  MakeFile(Folder + "/Tom & Jerry.avi.001", 734003200);
  MakeFile(Folder + "/Tom & Jerry.avi.002", 1048576);
  MakeFile(Folder + "/Tom & Jerry.srt", -1, "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n");

  TMenuStorage Menu;
  TVideo_segments_collection Project;
  BuildProject(Folder, Menu, Project);
  ASSERT_TRUE(Project.Items(0)->External_Subts()->Items(0)->IsLoaded());
  const QString Name = Folder + "/Tom & Jerry.Velmora";
  const auto Saved = SaveProject(Name, Menu, Project, {});
  ASSERT_TRUE(Saved) << Saved.error().toStdString();

  QByteArray Written = ReadAll(Name);
  // The version is the program's own; the fixture holds the one it had then.
  const QByteArray Version = "<AppVersion>" + ProgramProjectVersion().toLatin1() + "</AppVersion>";
  ASSERT_TRUE(Written.contains(Version));
  QByteArray Expected = ReadAll(QStringLiteral(VELMORA_SOURCE_DIR "/tests/Velmora/ProjectGolden.Velmora"));
  ASSERT_FALSE(Expected.isEmpty());
  Expected.replace(QRegularExpression("<AppVersion>[^<]*</AppVersion>").match(QString::fromLatin1(Expected)).captured(0).toLatin1(),
                   Version);
  QByteArray Shown = Written;
  Shown.replace(Folder.toUtf8(), "/films");
  EXPECT_EQ(Shown.toStdString(), Expected.toStdString());

  // A real XML reader takes the file in its declared encoding and gives the name
  // back unchanged.
  const std::string File = testsupport::ShellQuote(Name.toStdString());
  EXPECT_EQ(testsupport::RunCommand("xmllint --noout " + File), 0);
  std::string Out;
  ASSERT_EQ(testsupport::RunCommand("xmllint --xpath 'string(/Velmora/segments/Item0/friendly_name)' " + File, &Out), 0);
  EXPECT_EQ(QString::fromStdString(Out).trimmed(), TitleName);

  // Read back, the project is the same: written again it gives the same bytes.
  TMenuStorage Menu2;
  TVideo_segments_collection Project2;
  TScriptedPrompt Prompt;
  TProjectLoadContext C;
  C.Prompt = &Prompt;
  C.ProgramVersion = ProgramProjectVersion();
  ASSERT_TRUE(LoadProject(Name, Menu2, Project2, C));
  EXPECT_TRUE(Prompt.Records().empty());
  const TChapter_collection& Ch = *Project2.Items(0)->Chapters();
  ASSERT_EQ(Ch.Count(), 3);
  EXPECT_EQ(Ch.Items(2)->start(), 420000);
  EXPECT_EQ(Ch.SortedItems(1)->start(), 420000);
  TempDir Again;
  const auto Resaved = SaveProject(Again.qpath() + "/Tom & Jerry.Velmora", Menu2, Project2, {});
  ASSERT_TRUE(Resaved);
  QByteArray Rewritten = ReadAll(*Resaved);
  EXPECT_EQ(Rewritten.toStdString(), Written.toStdString());
}
