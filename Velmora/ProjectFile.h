#pragma once
// The project file (".Velmora"): the menu options and the titles written property by
// property as XML, in the layout every copy of the program reads and writes:
// iso-8859-1, CR LF, two spaces per level, no attributes. Characters the encoding
// lacks are written as numeric references, so nothing is lost.
//
// A project file is outside input. It is read whole into new objects first, within
// fixed bounds; the current project changes only when the file has been read to its
// end and has passed the checks.

#include "U_LogConsts.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

class IPrompt;
class TMenuStorage;
class TTextStorage;
class TVideo_segments_collection;

// The extension, without the point.
inline constexpr const char* ProjectFileExtension = "Velmora";
// Files older than this are refused; every file carries it as AppMinVersion.
inline constexpr const char* ProjectMinVersion = "2.0.0.95";

// Limits of what is read from a file.
inline constexpr qint64 MaxProjectFileSize = 16 * 1024 * 1024;
inline constexpr int MaxProjectNesting = 32;
inline constexpr int MaxProjectElements = 1000000;

// Writes the project to FileName with its extension replaced by ".Velmora"; the
// project's name becomes that file's base name. The file is replaced as a whole:
// the old one stays as it was unless the new one is complete. "Project "%s" saved."
// is logged once it is. Returns the name written, or why nothing was (an empty
// project, a value the file cannot hold, a write that failed).
std::expected<QString, QString> SaveProject(const QString& FileName, const TMenuStorage& Menu,
                                            TVideo_segments_collection& Project, const TLogFmtEvent& Log);

// What the save dialog proposes: WorkingFolder + "/" + the project's name +
// ".Velmora", a "/" in the name replaced by "_".
QString DefaultProjectFileName(const QString& WorkingFolder, const TVideo_segments_collection& Project);

struct TProjectLoadContext {
  TLogFmtEvent Log;
  // The main window's table of run-time texts (AddProjectFileTexts); null: English.
  const TTextStorage* Texts = nullptr;
  // Where the three boxes go, as warnings; null: no boxes.
  IPrompt* Prompt = nullptr;
  // The caption of the boxes.
  QString AppTitle = QStringLiteral("Velmora");
  // The program's version, four numbers separated by points.
  QString ProgramVersion;
  // Called once the file has passed, just before the titles are replaced: the tree
  // lets go of the old titles here.
  std::function<void()> BeforeReplace;
};

// Reads FileName into the project and the menu. True when at least one title was
// loaded. A refused file changes nothing; a file that passes replaces the titles and
// overwrites the menu options it holds (the others stay).
bool LoadProject(const QString& FileName, TMenuStorage& Menu, TVideo_segments_collection& Project,
                 const TProjectLoadContext& Context);

// The English texts of the loader that the language pack translates.
QStringList ProjectFileTexts();
// Adds those of ProjectFileTexts that Texts lacks (as English keys and texts).
void AddProjectFileTexts(TTextStorage& Texts);

// The program's own version as project files record it.
QString ProgramProjectVersion();
