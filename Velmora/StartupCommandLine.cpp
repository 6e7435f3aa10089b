#include "StartupCommandLine.h"

#include "CmdLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

QString Absolute(const QString& Path, const QString& BaseFolder) {
  return QDir::cleanPath(QDir(BaseFolder).absoluteFilePath(Path));
}

}  // namespace

QStringList ReadFileList(const QString& ListFile) {
  QFile file(ListFile);
  if (!QFileInfo(ListFile).isFile() || !file.open(QIODevice::ReadOnly)) return {};
  if (file.size() > MaxFileListBytes) return {};
  const QByteArray bytes = file.read(MaxFileListBytes + 1);
  if (bytes.size() > MaxFileListBytes) return {};

  QString text;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = QString::fromUtf8(bytes.mid(3));
  } else if (bytes.startsWith("\xFF\xFE")) {
    QStringDecoder decoder(QStringConverter::Utf16LE);
    text = decoder.decode(bytes.mid(2));
  } else if (bytes.startsWith("\xFE\xFF")) {
    QStringDecoder decoder(QStringConverter::Utf16BE);
    text = decoder.decode(bytes.mid(2));
  } else {
    text = QString::fromLocal8Bit(bytes);
  }
  QStringList lines;
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
    if (!line.isEmpty()) lines << line;
  return lines;
}

bool IsExistingRegularFile(const QString& Path) {
  const QFileInfo info(Path);
  return info.exists() && info.isFile();
}

TStartupRequest ReadStartupRequest(const TCmdLine& CmdLine, const QString& BaseFolder) {
  TStartupRequest r;
  r.WriteControlFile = CmdLine.HasSwitch(QStringLiteral("co"));
  if (CmdLine.HasSwitch(QStringLiteral("file"))) {
    const QString value = CmdLine.ValueOf(QStringLiteral("file"));
    if (!value.isEmpty()) r.PendingFiles << Absolute(value, BaseFolder);
  } else if (CmdLine.HasSwitch(QStringLiteral("fl"))) {
    const QString list = CmdLine.ValueOf(QStringLiteral("fl"));
    if (!list.isEmpty())
      for (const QString& line : ReadFileList(Absolute(list, BaseFolder)))
        r.PendingFiles << Absolute(line, BaseFolder);
  } else {
    const QStringList& words = CmdLine.Strings();
    for (int i = 0; i < words.size(); ++i) {
      if (words[i].compare(QStringLiteral("auto"), Qt::CaseInsensitive) == 0) {
        ++i;  // its value is no file
        continue;
      }
      if (TCmdLine::KnownSwitches().contains(words[i], Qt::CaseInsensitive)) continue;
      const QString path = Absolute(words[i], BaseFolder);
      if (IsExistingRegularFile(path)) r.PendingFiles << path;
    }
  }
  r.AutoStart = CmdLine.HasSwitch(QStringLiteral("auto")) &&
                CmdLine.ValueOf(QStringLiteral("auto")).toUpper() == QLatin1String("TRUE");
  r.ShutDown = CmdLine.HasSwitch(QStringLiteral("shutdown"));
  r.CloseOnTerminate = CmdLine.HasSwitch(QStringLiteral("close"));
  return r;
}

QStringList ForwardedPendingFiles(const QStringList& Items, const QString& SenderFolder) {
  const TCmdLine cmd(Items);
  QStringList files;
  for (const QString& path : ReadStartupRequest(cmd, SenderFolder).PendingFiles)
    if (IsExistingRegularFile(path)) files << path;
  return files;
}
