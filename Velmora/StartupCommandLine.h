#pragma once
// What the program's command line asks for at start-up, and which files of a
// command line handed over by a further instance are kept.

#include <QString>
#include <QStringList>

class TCmdLine;

// A list file ("fl") above this size is ignored like an unreadable one.
inline constexpr qint64 MaxFileListBytes = 1024 * 1024;

// The lines of a list file: UTF-8, UTF-16LE or UTF-16BE when the file begins
// with that byte-order mark, else the locale's encoding; empty lines skipped.
// A missing, unreadable or oversized file gives no line.
QStringList ReadFileList(const QString& ListFile);

// A regular file (a folder, a device or a missing path is no file to add).
bool IsExistingRegularFile(const QString& Path);

struct TStartupRequest {
  QStringList PendingFiles;  // absolute paths
  bool AutoStart = false;    // "auto" with the value TRUE, any case
  bool ShutDown = false;     // "shutdown"
  bool CloseOnTerminate = false;  // "close"
  bool WriteControlFile = false;  // "co"
};

// The pending files and switches of a parsed command line; relative paths are
// taken against BaseFolder. "file" names the one pending file (whether it
// opens is for the adding to find out); otherwise "fl" names a list file; otherwise every word that names
// an existing regular file is pending.
TStartupRequest ReadStartupRequest(const TCmdLine& CmdLine, const QString& BaseFolder);

// The files of another instance's command line: its items go through the same
// parser, and only what "file" and "fl" name and the existing files are kept,
// made absolute against the sender's folder. Switches are dropped.
QStringList ForwardedPendingFiles(const QStringList& Items, const QString& SenderFolder);
