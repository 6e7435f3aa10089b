#pragma once
// TStorefile: a file of tagged records that can be walked both ways. The file is a
// signature, a record count and records back to back; every record carries its
// length in front and behind (all integers 32-bit little-endian, signed):
//
//   F = D + 8 | tag | D data bytes | B = D + 12
//
// F leads from the end of its own field to the next record, B is the size of the
// whole record, so stepping back reads the 4 bytes before a record. Language files
// are stored this way and are shared between people, so every length in a file is
// checked before it is used: a record whose lengths do not fit ends the data, and
// the store remembers where and why the file is damaged. No read allocates more
// than the file really holds.

#include "Stream.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

// "Attempt to write a data while in ReadOnly mode"
class EStorefileError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

class TStorefile : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Signature READ GetSignature WRITE SetSignature)
  Q_PROPERTY(QString Filename READ GetFilename WRITE SetFilename)
  Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
public:
  // Files above this size are not opened: no language file comes near it.
  static constexpr std::int64_t MaxFileSize = 16 * 1024 * 1024;
  static constexpr int RecordOverhead = 12;

  explicit TStorefile(QObject* Owner = nullptr);
  ~TStorefile() override;

  QString GetSignature() const { return FSignature; }
  void SetSignature(const QString& Value) { FSignature = Value; }
  QString GetFilename() const { return FFilename; }
  void SetFilename(const QString& Value) { FFilename = Value; }
  // True when set, or when the file could only be opened for reading.
  bool GetReadOnly() const { return FReadOnly || FOpenedReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

  // Open(true) opens Filename; Open(false) writes the count back and closes.
  // A missing file is created with the signature and a count of 0, unless the
  // store is read-only: then it stays closed and nothing is created.
  void Open(bool Value);
  // Opens the store over a stream the caller keeps. An empty stream becomes a new
  // store (signature and count 0) unless the store is read-only.
  bool OpenStream(TStream& Stream);
  bool Active() const { return FStream != nullptr; }

  bool AtEnd() const { return !FStream || FPos >= FEnd; }
  // The stored count, kept within what the file can hold; 0 when closed.
  int Count() const { return FStream ? FCount : 0; }
  // Records found by stepping through the file (a writer that died leaves the
  // stored count behind).
  int RecordsPresent() const { return FStream ? FPresent : 0; }
  int RecordNo() const { return FRecNo; }
  bool First();
  bool Last();
  bool Next();
  bool Prior();
  void Seek(int N);

  int DataSize() const;
  // Reads up to Size bytes (Size is cut to the record's data) and returns the tag;
  // at the end Size becomes 0 and the tag is 0.
  int ReadData(void* Buffer, int& Size, bool Advance);
  int ReadString(QByteArray& Text, bool Advance);
  // A record shorter than 4 bytes fills only the low bytes it has.
  int ReadInteger(std::int32_t& Value, bool Advance);

  // Appends at the end; returns the new count, or 0 when closed or not at the end.
  // Throws EStorefileError on a read-only store.
  int AppendData(int Tag, const void* Buffer, int Size);
  int AppendString(int Tag, const QByteArray& Text);
  int AppendInteger(int Tag, std::int32_t Value);
  // Deletes the file; an open store is reopened as a new, empty one.
  void Clear();

  // Why the store did not open, or why its data ended early.
  bool Damaged() const { return FDamaged; }
  std::int64_t DamageOffset() const { return FDamageOffset; }
  QString DamageReason() const { return FDamageReason; }
  QString LastError() const { return FLastError; }

private:
  bool StartOn(TStream& Stream, bool NewStore);
  void CheckWrite() const;
  // The forward length of a sound record at Pos, or -1 (and the damage noted).
  std::int32_t RecordAt(std::int64_t Pos, bool NoteDamage);
  bool ReadInt32At(std::int64_t Pos, std::int32_t& Value);
  bool StepBack();
  void NoteDamage(std::int64_t Offset, const QString& Reason);
  void Reset();
  QByteArray SignatureBytes() const { return FSignature.toLatin1(); }

  QString FSignature;
  QString FFilename;
  bool FReadOnly = false;
  bool FOpenedReadOnly = false;

  std::unique_ptr<TStream> FOwnedStream;
  TStream* FStream = nullptr;
  bool FFileBacked = false;
  std::int64_t FFirst = 0;  // offset of the first record
  std::int64_t FEnd = 0;    // end of the sound data
  std::int64_t FPos = 0;    // start of the current record, or FEnd
  int FRecNo = 0;
  int FCount = 0;
  int FPresent = 0;

  bool FDamaged = false;
  std::int64_t FDamageOffset = 0;
  QString FDamageReason;
  QString FLastError;
};
