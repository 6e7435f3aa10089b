// The File > Project commands, driven through their host and a scripted prompt.
#include "ProjectActions.h"

#include "Prompt.h"
#include "TestSupport.h"
#include "U_VTHelper.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The tests set Roots, Converting and Folder directly. RebuildTree writes the requested count back
// to Roots, so the next look at the host sees the tree a command asked for, and it records the
// call in Rebuilds, which also shows when a command left the tree alone.
class FakeHost : public IProjectActionsHost {
public:
  int RootNodeCount() const override { return Roots; }
  bool IsConverting() const override { return Converting; }
  void RebuildTree(int RootNodeCount) override {
    Roots = RootNodeCount;
    Rebuilds.push_back(RootNodeCount);
  }
  QString WorkingFolder() const override { return Folder; }
  IPrompt& Prompt() override { return Script; }

  int Roots = 0;
  bool Converting = false;
  std::vector<int> Rebuilds;
  QString Folder;
  TScriptedPrompt Script;
};

// Builds the smallest title that has a source: one file set with one part in its cluster. Size
// must equal the size of the file on disk, because loading drops a title whose source has changed.
void AddTitle(TVideo_segments_collection& P, const QString& File, qint64 Size) {
  TVideoSegmentstorage* T = P.Add();
  T->Setfriendly_name(QFileInfo(File).completeBaseName());
  TFileAtom* A = T->FileSet()->Add()->Cluster().Add();
  A->SetFileName(File);
  A->SetFileSize(Size);
}

}  // namespace

TEST(ProjectActions, UpdateRules) {
  FakeHost Host;
  TMenuStorage Menu;
  TVideo_segments_collection Project;
  TProjectActions A(Host, Menu, Project, nullptr, {});
  EXPECT_EQ(A.ActSaveProject()->text(), "Save Project");
  EXPECT_EQ(A.ActSaveProject()->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(A.ActSaveProject()->statusTip(), "Save the current project to disc");
  EXPECT_EQ(A.ActLoadProject()->text(), "Load Project");
  EXPECT_EQ(A.ActLoadProject()->shortcut(), QKeySequence("Ctrl+L"));
  EXPECT_EQ(A.ActLoadProject()->statusTip(), "Load a saved project file");
  EXPECT_EQ(A.ActNewProject()->text(), "New Project");

  struct Case {
    int Roots;
    bool Converting;
    bool Save, Load;
  };
  // Save needs at least two root nodes, that is the project node and one title, and stays enabled
  // during a conversion. Load depends on the conversion alone. New is enabled in each case.
  for (const Case C : {Case{0, false, false, true}, Case{1, false, false, true}, Case{2, false, true, true},
                       Case{2, true, true, false}, Case{1, true, false, false}}) {
    Host.Roots = C.Roots;
    Host.Converting = C.Converting;
    A.UpdateActions();
    EXPECT_EQ(A.ActSaveProject()->isEnabled(), C.Save) << C.Roots << C.Converting;
    EXPECT_EQ(A.ActLoadProject()->isEnabled(), C.Load) << C.Roots << C.Converting;
    EXPECT_TRUE(A.ActNewProject()->isEnabled());
  }
}

TEST(ProjectActions, SaveLoadAndNewThroughTheDialogs) {
  testsupport::TempDir Dir;
  FakeHost Host;
  Host.Folder = Dir.qpath();
  TMenuStorage Menu;
  TVideo_segments_collection Project;
  std::vector<QString> Lines;
  // The text is formatted inside the callback, so Lines holds finished messages that can be
  // compared whole.
  TProjectActions A(Host, Menu, Project, nullptr, [&](const void*, TSeverity, const QString& F, const TFmtArgs& Args) {
    Lines.push_back(SafeFormat(F, Args));
  });
  const QString Film = Dir.qpath() + "/film.avi";
  {
    // The inner block closes the file, so its 100 bytes are on disk before a load compares sizes.
    QFile F(Film);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(QByteArray(100, 'x'));
  }
  AddTitle(Project, Film, 100);
  AddTitle(Project, Film, 100);
  // Two titles and the project node make 3. The update must come before the trigger below, because
  // a disabled QAction ignores trigger().
  Host.Roots = 3;
  A.UpdateActions();
  Menu.Settitle("Saved menu");

  // Save: the dialog proposes working folder + project name, and its answer is written.
  Host.Script.QueueSaveFile(Dir.qpath() + "/chosen.Velmora");
  A.ActSaveProject()->trigger();
  ASSERT_EQ(Host.Script.Records().size(), 1u);
  const auto& Save = Host.Script.Records()[0];
  EXPECT_EQ(Save.Request, TScriptedPrompt::TRequest::SaveFile);
  EXPECT_EQ(Save.Caption, "Save Velmora Project");
  // No name has been set on the project yet; the proposal "film" is the name both titles carry.
  EXPECT_EQ(Save.Text, Dir.qpath() + "/film.Velmora");
  EXPECT_EQ(Save.Filter, "Velmora projects|*.Velmora|Any file|*.*");
  EXPECT_TRUE(QFileInfo::exists(Dir.qpath() + "/chosen.Velmora"));
  EXPECT_EQ(Project.GetProject_Name(), "chosen");
  EXPECT_EQ(Lines.back(), "Project \"" + Dir.qpath() + "/chosen.Velmora\" saved.");

  // A failed save shows its reason in an error box.
  Host.Script.QueueSaveFile(Dir.qpath() + "/no/such/folder/x.Velmora");
  A.ActSaveProjectExecute();
  // The records are the first save dialog, the second save dialog and the error box, so the box
  // has index 2.
  ASSERT_EQ(Host.Script.Records().size(), 3u);
  EXPECT_EQ(Host.Script.Records()[2].Kind, TPromptKind::Error);
  EXPECT_TRUE(Host.Script.Records()[2].Text.contains("x.Velmora")) << Host.Script.Records()[2].Text.toStdString();

  // New: titles and stored name go, the menu stays, the tree is emptied.
  A.ActNewProject()->trigger();
  EXPECT_EQ(Project.Count(), 0);
  // A project without a stored name reports "New Project", which the load dialog below then
  // proposes as its file name.
  EXPECT_EQ(Project.GetProject_Name(), "New Project");
  EXPECT_EQ(Menu.title(), "Saved menu");
  EXPECT_EQ(Host.Roots, 0);

  // Load: the dialog opens in the working folder with the project's name; the titles
  // are replaced and the tree gets titles + 1 root nodes.
  Menu.Settitle("Other");
  Host.Script.QueueOpenFiles({Dir.qpath() + "/chosen.Velmora"});
  A.ActLoadProject()->trigger();
  const auto& Open = Host.Script.Records().back();
  EXPECT_EQ(Open.Request, TScriptedPrompt::TRequest::OpenFiles);
  EXPECT_EQ(Open.Caption, "Open Velmora project");
  EXPECT_EQ(Open.Text, Dir.qpath() + "/New Project.Velmora");
  EXPECT_EQ(Open.Filter, "Velmora projects|*.Velmora|Any file|*.*");
  EXPECT_EQ(Project.Count(), 2);
  EXPECT_EQ(Project.GetProject_Name(), "chosen");
  EXPECT_EQ(Menu.title(), "Saved menu");
  EXPECT_EQ(Host.Roots, 3);

  // A refused file leaves the tree alone; a cancelled dialog does nothing.
  const std::size_t Rebuilds = Host.Rebuilds.size();
  EXPECT_FALSE(A.LoadProject(Dir.qpath() + "/missing.Velmora"));
  // Nothing is queued for this dialog, which the scripted prompt treats as a cancel. Neither this
  // call nor the refused file may add to Rebuilds.
  A.ActLoadProjectExecute();
  EXPECT_EQ(Host.Rebuilds.size(), Rebuilds);
  EXPECT_EQ(Project.Count(), 2);
}
