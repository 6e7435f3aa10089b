#pragma once
// The File > Project commands: New Project, Load Project and Save Project, with
// their dialogs. The main window hosts one TProjectActions, puts its three actions
// in its menu and gives it only what it asks for through IProjectActionsHost, so
// the commands work (and are tested) without the window.

#include "ProjectFile.h"

#include <QObject>
#include <QString>

class IPrompt;
class QAction;
class TMenuStorage;
class TTextStorage;
class TVideo_segments_collection;

class IProjectActionsHost {
public:
  virtual ~IProjectActionsHost() = default;
  // The project tree's root nodes: the menu node and one per title (0 when empty).
  virtual int RootNodeCount() const = 0;
  virtual bool IsConverting() const = 0;
  // Empties the tree and builds it again from the model with RootNodeCount root
  // nodes (0: an empty tree, no menu node).
  virtual void RebuildTree(int RootNodeCount) = 0;
  // The settings' working folder (Gen_Workingfolder).
  virtual QString WorkingFolder() const = 0;
  virtual IPrompt& Prompt() = 0;
};

class TProjectActions : public QObject {
  Q_OBJECT
public:
  static constexpr const char* DialogFilter = "Velmora projects|*.Velmora|Any file|*.*";

  // Texts is the window's table of run-time texts (null: English); Log receives the
  // loader's and the writer's lines.
  TProjectActions(IProjectActionsHost& Host, TMenuStorage& Menu, TVideo_segments_collection& Project,
                  const TTextStorage* Texts, TLogFmtEvent Log, QObject* Parent = nullptr);
  ~TProjectActions() override;

  QAction* ActSaveProject() const { return FSave; }
  QAction* ActLoadProject() const { return FLoad; }
  QAction* ActNewProject() const { return FNew; }

  // Enabled with more than one root node (the menu node and a title).
  void ActSaveProjectUpdate();
  // Enabled while no conversion runs.
  void ActLoadProjectUpdate();
  // All three updates.
  void UpdateActions();

  void ActSaveProjectExecute();
  void ActLoadProjectExecute();
  // Clears the tree and the titles (and so the stored name); the menu stays.
  void ActNewProjectExecute();

  // The loader, then the tree: 0 root nodes without titles, else titles + 1.
  bool LoadProject(const QString& FileName);

private:
  TProjectLoadContext Context();

  IProjectActionsHost& FHost;
  TMenuStorage& FMenu;
  TVideo_segments_collection& FProject;
  const TTextStorage* FTexts;
  TLogFmtEvent FLog;
  QAction* FSave;
  QAction* FLoad;
  QAction* FNew;
};
