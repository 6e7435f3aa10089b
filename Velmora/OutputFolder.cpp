/*
 * Names a project's output folder, measures the free space for it, empties it before use and
 * scales progress to 0..65536. Clearing is the delicate part: the folder must pass a chain of
 * checks on its resolved path, then the project's files are checked, and only then is anything
 * deleted. Deletion is limited to a fixed list of entry names; other content is kept and reported.
 */
#include "OutputFolder.h"

#include "Various_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

// Only the last extension goes: "Film.part1.avi" gives "Film.part1", and "Film..avi" gives "Film".
// A name with nothing left, such as ".avi", becomes "DVD".
QString ProjectFolderName(const QString& FirstPartFile) {
  const QString fileName = QFileInfo(FirstPartFile).fileName();
  // The file title: the name without its last extension.
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  QString name = (dot >= 0 ? fileName.left(dot) : fileName).trimmed();
  while (name.endsWith(QLatin1Char('.'))) name.chop(1);
  for (QChar& c : name)
    if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('_');
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("DVD");
  return name;
}

bool IsUsableWorkingFolder(const QString& WorkingFolder) {
  return !WorkingFolder.trimmed().isEmpty() && QDir::isAbsolutePath(WorkingFolder);
}

std::optional<TFreeSpace> FreeSpaceFor(const QString& Folder) {
  QString path = QDir::cleanPath(Folder);
  // The folder may not exist yet, so the path climbs to the nearest existing directory: for
  // /data/out/new with only /data present, /data is measured. The root is its own parent, which
  // ends the loop.
  while (!path.isEmpty() && !QFileInfo(path).isDir()) {
    const QString parent = QFileInfo(path).path();
    if (parent == path) break;
    path = parent;
  }
  if (path.isEmpty()) return std::nullopt;
  QStorageInfo storage(path);
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  const qint64 available = storage.bytesAvailable();
  if (available < 0) return std::nullopt;
  return TFreeSpace{available, storage.rootPath()};
}

// Both the source check and the removal in ClearOutputFolder walk this one list, so an entry added
// here is covered by both.
const QStringList& OwnOutputEntries() {
  static const QStringList entries{QStringLiteral("VIDEO_TS"), QStringLiteral("AUDIO_TS"),
                                   QStringLiteral("ORIGINAL")};
  return entries;
}

namespace {

QString WithoutTrailingSlash(const QString& Path) {
  QString p = Path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

bool IsInside(const QString& Path, const QString& Folder) {
  // The added slash keeps a sibling such as VIDEO_TS2 from counting as inside VIDEO_TS.
  return Path == Folder || Path.startsWith(Folder + QLatin1Char('/'));
}

TOutputClearResult Refused(const QString& Reason) {
  TOutputClearResult r;
  r.Reason = Reason;
  return r;
}

}  // namespace

// A refusal from the checks leaves the disk untouched. A failed removal can come after earlier
// entries are already gone.
TOutputClearResult ClearOutputFolder(const QString& DvdFolder, const QString& WorkingFolder,
                                     const QStringList& ProjectFiles) {
  const QString folder = WithoutTrailingSlash(DvdFolder);
  const QFileInfo folderInfo(folder);
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return Refused(QStringLiteral("the folder is not an absolute path"));
  if (folderInfo.isSymLink()) return Refused(QStringLiteral("the folder is a symbolic link"));
  if (!folderInfo.isDir()) return Refused(QStringLiteral("the folder does not exist"));
  // From here on the canonical paths are compared, so links or ".." in a parent cannot disguise
  // the folder.
  const QString resolved = folderInfo.canonicalFilePath();
  const QString work = QFileInfo(WithoutTrailingSlash(WorkingFolder)).canonicalFilePath();
  if (resolved.isEmpty() || work.isEmpty()) return Refused(QStringLiteral("the folder cannot be resolved"));
  if (resolved == QLatin1String("/")) return Refused(QStringLiteral("the folder is the root folder"));
  if (resolved == QFileInfo(QDir::homePath()).canonicalFilePath())
    return Refused(QStringLiteral("the folder is the home folder"));
  if (resolved == work) return Refused(QStringLiteral("the folder is the working folder"));
  // Only a direct child passes: with /work as working folder, /work/Film is accepted and
  // /work/a/Film is refused.
  if (QFileInfo(resolved).path() != work) return Refused(QStringLiteral("the folder is not in the working folder"));
  if (!IsSafeToDeleteTree(resolved)) return Refused(QStringLiteral("the folder holds the current folder"));
  if (QStorageInfo(resolved).rootPath() == resolved) return Refused(QStringLiteral("the folder is a mount point"));

  // The project's own sources never go with the output.
  for (const QString& file : ProjectFiles) {
    const QFileInfo fi(file);
    // canonicalFilePath() is empty for a missing file, so its cleaned absolute path is compared
    // instead.
    const QString real = fi.exists() ? fi.canonicalFilePath() : QDir::cleanPath(fi.absoluteFilePath());
    for (const QString& entry : OwnOutputEntries())
      if (IsInside(real, resolved + QLatin1Char('/') + entry))
        return Refused(QStringLiteral("the project's file \"%1\" is inside it").arg(file));
  }

  for (const QString& entry : OwnOutputEntries()) {
    const QString path = resolved + QLatin1Char('/') + entry;
    const std::filesystem::path fsPath(path.toStdString());
    std::error_code ec;
    // Looks at the entry itself, so a link whose target is gone still counts as present and is
    // removed.
    const auto status = std::filesystem::symlink_status(fsPath, ec);
    if (ec || !std::filesystem::exists(status)) continue;
    // remove_all does not follow links: a link is removed as a link, and links
    // inside the tree are removed without touching what they point at.
    std::filesystem::remove_all(fsPath, ec);
    if (ec) return Refused(QStringLiteral("\"%1\" cannot be removed (%2)").arg(path, QString::fromStdString(ec.message())));
  }

  TOutputClearResult result;
  result.Ok = true;
  QDir dir(resolved);
  // Hidden and system entries are listed too, so the folder is removed only when truly empty. Ok
  // stays true when something is kept.
  result.Kept = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  if (result.Kept.isEmpty()) QDir().rmdir(resolved);
  return result;
}

int ProgressFraction(std::int64_t Position, std::int64_t Total) {
  if (Total <= 0) return 0;
  // The quotient in single precision, as the progress messages always carried it.
  const float done = static_cast<float>(Position) / static_cast<float>(Total);
  const double scaled = static_cast<double>(done) * 65536.0;
  // Catches zero and negative positions; positions past the total end at 65536 below. A quarter
  // done gives 16384.
  if (!(scaled > 0)) return 0;
  if (scaled >= 65536.0) return 65536;
  return static_cast<int>(RoundHalfEven(scaled));
}
