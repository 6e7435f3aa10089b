#pragma once
// Replacing a file as a whole: the new contents go into a new file beside it, which
// is then renamed over the old one. A crash, a full disk or a failed write leaves
// the old file as it was; a reader sees the old file or the new one, never half.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <expected>

// The system's text for an errno value. strerror may hand back a buffer that all
// threads share; this one is safe to call from any thread.
QString SystemErrorText(int Err);

// Sync: also wait until the data is on the disk before the rename (for files that
// must survive a power loss, not only a crash of the program).
std::expected<void, QString> WriteFileAtomically(const QString& Path, QByteArrayView Data, bool Sync);

// Text files of lines, UTF-8, each line ended by LF.
std::expected<void, QString> SaveLinesAtomically(const QString& Path, const QStringList& Lines, bool Sync);
// Reads such a file (CR LF ends are taken too); a missing file gives no lines.
// Files above MaxBytes are refused rather than read.
std::expected<QStringList, QString> LoadLines(const QString& Path, qint64 MaxBytes);
