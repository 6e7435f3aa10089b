#pragma once
// The Build's output folder: its name, the free space where it goes, and the one
// function that may delete anything in it. The folder is the working folder's
// child named after the first title, and the only things ever removed are the
// program's own output inside it (VIDEO_TS, AUDIO_TS, ORIGINAL).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The folder name made from the first part file of the first title: its file
// name without folder and extension, blanks trimmed and trailing points
// removed; "/", NUL and other control characters become "_". A name that ends up
// empty, "." or ".." gives "DVD", so the output never falls on the working
// folder itself or above it.
QString ProjectFolderName(const QString& FirstPartFile);

// The working folder is usable for a Build: not empty, and absolute.
bool IsUsableWorkingFolder(const QString& WorkingFolder);

struct TFreeSpace {
  std::int64_t Available = 0;  // bytes the user may still write
  QString RootPath;            // the mount point that holds the folder
};

// Free space of the file system that holds Folder, asked of Folder's nearest
// existing ancestor (the working folder need not exist yet); nothing when the
// file system cannot tell.
std::optional<TFreeSpace> FreeSpaceFor(const QString& Folder);

// What the Build may do with an existing output folder.
struct TOutputClearResult {
  bool Ok = false;
  QString Reason;     // why nothing (or not everything) was removed; empty when Ok
  QStringList Kept;   // entries beside the program's output that stay where they are
};

// The entries of DvdFolder that are the program's own output.
const QStringList& OwnOutputEntries();

// Removes the program's output from DvdFolder: VIDEO_TS, AUDIO_TS and ORIGINAL
// (links among them are removed as links, never followed), then DvdFolder
// itself when nothing else is left in it. Refused, with nothing removed, unless
// DvdFolder resolves to a direct child of the resolved WorkingFolder and is none
// of "/", the home folder, the working folder, a folder holding the current
// folder, a mount point or a symbolic link, and no file of ProjectFiles lies in
// what would go.
TOutputClearResult ClearOutputFolder(const QString& DvdFolder, const QString& WorkingFolder,
                                     const QStringList& ProjectFiles);

// The engine's progress as the window shows it: the done part of the whole run
// in 1/65536, rounded half to even, 0 when Total is 0 or less, kept to 0..65536.
int ProgressFraction(std::int64_t Position, std::int64_t Total);
