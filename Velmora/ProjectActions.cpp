/*
 * Connects the three project commands to the host window and to the functions that read and write
 * project files. A triggered action runs its Execute method, which gets a file name through the
 * host's prompt where one is needed and then saves, loads or clears the shared menu and titles.
 * Whenever titles are replaced or cleared, the host's tree is emptied first, and the actions are
 * updated last because saving depends on the tree's root nodes.
 */
#include "ProjectActions.h"

#include "Prompt.h"
#include "U_VTHelper.h"

#include <QAction>
#include <QKeySequence>

TProjectActions::TProjectActions(IProjectActionsHost& Host, TMenuStorage& Menu, TVideo_segments_collection& Project,
                                 const TTextStorage* Texts, TLogFmtEvent Log, QObject* Parent)
    : QObject(Parent),
      FHost(Host),
      FMenu(Menu),
      FProject(Project),
      FTexts(Texts),
      FLog(std::move(Log)),
      FSave(new QAction(QStringLiteral("Save Project"), this)),
      FLoad(new QAction(QStringLiteral("Load Project"), this)),
      FNew(new QAction(QStringLiteral("New Project"), this)) {
  FSave->setObjectName(QStringLiteral("ActSaveProject"));
  FSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  FSave->setStatusTip(QStringLiteral("Save the current project to disc"));
  FSave->setToolTip(FSave->statusTip());
  FLoad->setObjectName(QStringLiteral("ActLoadProject"));
  FLoad->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  FLoad->setStatusTip(QStringLiteral("Load a saved project file"));
  FLoad->setToolTip(FLoad->statusTip());
  FNew->setObjectName(QStringLiteral("ActNewProject"));
  connect(FSave, &QAction::triggered, this, [this] { ActSaveProjectExecute(); });
  connect(FLoad, &QAction::triggered, this, [this] { ActLoadProjectExecute(); });
  connect(FNew, &QAction::triggered, this, [this] { ActNewProjectExecute(); });
  // Asks the host for its node count and conversion state, so the host must be able to answer
  // while this object is still being constructed.
  UpdateActions();
}

TProjectActions::~TProjectActions() = default;

void TProjectActions::ActSaveProjectUpdate() { FSave->setEnabled(FHost.RootNodeCount() > 1); }

void TProjectActions::ActLoadProjectUpdate() { FLoad->setEnabled(!FHost.IsConverting()); }

void TProjectActions::UpdateActions() {
  ActSaveProjectUpdate();
  ActLoadProjectUpdate();
  FNew->setEnabled(true);
}

void TProjectActions::ActSaveProjectExecute() {
  // DlgSaveProject
  const QString Name = FHost.Prompt().AskSaveFileName(
      QStringLiteral("Save Velmora Project"), DefaultProjectFileName(FHost.WorkingFolder(), FProject),
      QString::fromLatin1(DialogFilter), QString::fromLatin1(ProjectFileExtension));
  // Without titles this ends silently; SaveProject would return an error and so bring up the box
  // below.
  if (Name.isEmpty() || FProject.Count() == 0) return;
  if (auto R = SaveProject(Name, FMenu, FProject, FLog); !R) {
    // The message goes in as an argument, so a percent sign in a file name is not read as a
    // format.
    if (FLog) FLog(this, EVT_ERROR, QStringLiteral("%s"), {R.error()});
    FHost.Prompt().Ask(TPromptKind::Error, QStringLiteral("Velmora"), R.error(), TPromptButtons::Ok,
                       TPromptAnswer::Ok);
  }
}

void TProjectActions::ActLoadProjectExecute() {
  // DlgOpenProject: the file must exist, which the open dialog sees to.
  QString Folder = FHost.WorkingFolder();
  if (!Folder.endsWith(u'/')) Folder += u'/';
  const QStringList Names = FHost.Prompt().AskOpenFileNames(
      QStringLiteral("Open Velmora project"),
      Folder + FProject.GetProject_Name() + u'.' + QLatin1StringView(ProjectFileExtension),
      QString::fromLatin1(DialogFilter), false);
  if (Names.isEmpty()) return;
  LoadProject(Names.front());
}

void TProjectActions::ActNewProjectExecute() {
  // The tree lets go of the titles before they go.
  FHost.RebuildTree(0);
  FProject.Clear();
  UpdateActions();
}

bool TProjectActions::LoadProject(const QString& FileName) {
  // Kept apart from the result: a file whose titles are all dropped still replaces the project,
  // yet the loader returns false. The tree must then be rebuilt with 0 root nodes; three titles
  // would give 4.
  bool Replaced = false;
  TProjectLoadContext C = Context();
  // The loader calls this after reading the whole file, just before it clears the current titles.
  C.BeforeReplace = [this, &Replaced] {
    Replaced = true;
    FHost.RebuildTree(0);
  };
  const bool Loaded = ::LoadProject(FileName, FMenu, FProject, C);
  // A refused file leaves the titles, and so the tree, as they were.
  if (Replaced) FHost.RebuildTree(FProject.Count() == 0 ? 0 : FProject.Count() + 1);
  UpdateActions();
  return Loaded;
}

TProjectLoadContext TProjectActions::Context() {
  TProjectLoadContext C;
  C.Log = FLog;
  C.Texts = FTexts;
  C.Prompt = &FHost.Prompt();
  // An empty version skips the loader's warning about files from an earlier version.
  C.ProgramVersion = ProgramProjectVersion();
  return C;
}
