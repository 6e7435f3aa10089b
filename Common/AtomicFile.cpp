/*
 * Reads and replaces whole files, handing failures back as text in a std::expected. Saving lines
 * joins them into one UTF-8 buffer for the byte writer, which goes through create, write, optional
 * sync, close and rename in that order; the rename comes last because it alone makes the new data
 * visible under the old name. Loading undoes the line format that saving produces.
 */
#include "AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString SystemErrorText(int Err) {
  char Buf[256];
  // The GNU form returns the text, which need not be in Buf.
  return QString::fromLocal8Bit(::strerror_r(Err, Buf, sizeof Buf));
}

std::expected<void, QString> WriteFileAtomically(const QString& Path, QByteArrayView Data, bool Sync) {
  const QByteArray Target = QFile::encodeName(Path);
  // The temporary name lies in the target's folder, since rename cannot cross file systems;
  // mkostemp fills in the X places in this buffer.
  QByteArray Temp = Target + ".XXXXXX";
  const int Fd = ::mkostemp(Temp.data(), O_CLOEXEC);
  if (Fd < 0) return std::unexpected(SystemErrorText(errno));
  // The new file keeps the old one's permissions; a first file is readable by all,
  // like any file the user makes.
  struct stat Old{};
  ::fchmod(Fd, ::stat(Target.constData(), &Old) == 0 ? (Old.st_mode & 07777) : 0644);
  int Err = 0;
  qsizetype Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = ::write(Fd, Data.data() + Done, static_cast<size_t>(Data.size() - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      // A write of 0 bytes sets no errno, so it counts as a full disk instead of looping forever.
      Err = N < 0 ? errno : ENOSPC;
      break;
    }
    Done += N;
  }
  if (!Err && Sync && ::fdatasync(Fd) != 0) Err = errno;
  if (::close(Fd) != 0 && !Err) Err = errno;
  if (!Err && ::rename(Temp.constData(), Target.constData()) != 0) Err = errno;
  if (Err) {
    ::unlink(Temp.constData());
    return std::unexpected(SystemErrorText(Err));
  }
  return {};
}

std::expected<void, QString> SaveLinesAtomically(const QString& Path, const QStringList& Lines, bool Sync) {
  QByteArray Data;
  for (const QString& L : Lines) {
    Data += L.toUtf8();
    Data += '\n';
  }
  return WriteFileAtomically(Path, Data, Sync);
}

std::expected<QStringList, QString> LoadLines(const QString& Path, qint64 MaxBytes) {
  QFile F(Path);
  if (!F.exists()) return QStringList{};
  if (!F.open(QIODevice::ReadOnly)) return std::unexpected(F.errorString());
  if (F.size() > MaxBytes) return std::unexpected(QStringLiteral("the file is larger than %1 bytes").arg(MaxBytes));
  // Asking for one byte above the limit reveals a file that grew after the size check.
  const QByteArray Data = F.read(MaxBytes + 1);
  if (Data.size() > MaxBytes) return std::unexpected(QStringLiteral("the file is larger than %1 bytes").arg(MaxBytes));
  if (F.error() != QFileDevice::NoError) return std::unexpected(F.errorString());
  QStringList Lines = QString::fromUtf8(Data).split(u'\n');
  // The final LF leaves an empty last piece: "a\nb\n" splits into "a", "b" and "". An empty file
  // gives one empty piece and so ends up with no lines.
  if (!Lines.isEmpty() && Lines.back().isEmpty()) Lines.removeLast();
  for (QString& L : Lines)
    if (L.endsWith(u'\r')) L.chop(1);
  return Lines;
}
