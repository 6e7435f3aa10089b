/*
 * Opens, checks, walks and extends a file of tagged records. Open and OpenStream both lead to
 * StartOn, which verifies the header and steps over the records once to count them and find where
 * the sound data ends. From then on FPos and FRecNo move together as the cursor and FEnd is the
 * limit, and RecordAt checks a record again before Next, StepBack or ReadData relies on it.
 * Appending needs the cursor at the end, and the grown count reaches the file in Open(false),
 * which the destructor also calls.
 */
#include "Storefile.h"

#include "U_SpannedFileStream.h"
#include "U_UnicodeUtils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

const QString kReadOnlyText = QStringLiteral("Attempt to write a data while in ReadOnly mode");

// Shifting an unsigned copy gives the same byte order on any machine and handles negative values
// too: 13 becomes 0D 00 00 00.
void PutInt32(std::uint8_t* At, std::int32_t V) {
  const auto U = static_cast<std::uint32_t>(V);
  At[0] = static_cast<std::uint8_t>(U);
  At[1] = static_cast<std::uint8_t>(U >> 8);
  At[2] = static_cast<std::uint8_t>(U >> 16);
  At[3] = static_cast<std::uint8_t>(U >> 24);
}

std::int32_t GetInt32(const std::uint8_t* At) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(At[0]) | (static_cast<std::uint32_t>(At[1]) << 8) |
                                   (static_cast<std::uint32_t>(At[2]) << 16) |
                                   (static_cast<std::uint32_t>(At[3]) << 24));
}

}  // namespace

TStorefile::TStorefile(QObject* Owner) : QObject(Owner) {}

TStorefile::~TStorefile() {
  try {
    Open(false);
  } catch (...) {
    // Closing only writes the count back; a failure there loses nothing else.
  }
}

// The damage notes and the last error are left alone, so a caller can still ask for them after the
// store has closed.
void TStorefile::Reset() {
  FStream = nullptr;
  FOwnedStream.reset();
  FFileBacked = false;
  FPos = FEnd = FFirst = 0;
  FRecNo = FCount = FPresent = 0;
  FOpenedReadOnly = false;
}

// The first damage found is kept and later ones are ignored, until the next opening clears the
// flag.
void TStorefile::NoteDamage(std::int64_t Offset, const QString& Reason) {
  if (FDamaged) return;
  FDamaged = true;
  FDamageOffset = Offset;
  FDamageReason = Reason;
}

void TStorefile::Open(bool Value) {
  if (!Value) {
    if (FStream && !GetReadOnly()) {
      std::uint8_t B[4];
      PutInt32(B, FCount);
      // The count sits right behind the signature, at offset 8 for one of 8 characters. That
      // offset comes from the current Signature property, so it must not change while the store is
      // open.
      if (FStream->SetPosition(SignatureBytes().size())) FStream->WriteBuffer(B, 4);
    }
    if (FOwnedStream) {
      if (auto* File = dynamic_cast<TWFileStream*>(FOwnedStream.get())) File->Close();
    }
    Reset();
    return;
  }
  if (FStream || FFilename.isEmpty()) return;
  FDamaged = false;
  FDamageReason.clear();
  FLastError.clear();
  QString Name = FFilename;
  if (!Name.contains(u'/')) Name = QDir::currentPath() + u'/' + Name;

  const QFileInfo Info(Name);
  if (Info.exists()) {
    if (!Info.isFile()) {
      FLastError = QStringLiteral("not a regular file");
      return;
    }
    if (Info.size() > MaxFileSize) {
      FLastError = QStringLiteral("the file is larger than %1 bytes").arg(MaxFileSize);
      NoteDamage(0, FLastError);
      return;
    }
    std::unique_ptr<TStream> S;
    bool OpenedReadOnly = FReadOnly;
    try {
      S = std::make_unique<TWFileStream>(Name, FReadOnly ? fmOpenRead : fmOpenReadWrite);
    } catch (const EStreamError&) {
      // A file that refuses writing is tried once more for reading alone. FOpenedReadOnly then
      // makes GetReadOnly true, so CheckWrite throws and closing leaves the stored count
      // untouched.
      if (!FReadOnly) {
        try {
          S = std::make_unique<TWFileStream>(Name, fmOpenRead);
          OpenedReadOnly = true;
        } catch (const EStreamError&) {
        }
      }
    }
    if (!S) {
      FLastError = QStringLiteral("the file cannot be opened");
      return;
    }
    FOwnedStream = std::move(S);
    if (!StartOn(*FOwnedStream, false)) {
      FOwnedStream.reset();
      return;
    }
    FFileBacked = true;
    FOpenedReadOnly = OpenedReadOnly && !FReadOnly;
    return;
  }
  // A reader never wants an empty file made where one has just vanished.
  if (FReadOnly) {
    FLastError = QStringLiteral("the file does not exist");
    return;
  }
  QDir().mkpath(Info.absolutePath());
  try {
    FOwnedStream = std::make_unique<TWFileStream>(Name, fmCreate);
  } catch (const EStreamError& E) {
    FLastError = E.Message();
    return;
  }
  if (!StartOn(*FOwnedStream, true)) {
    FOwnedStream.reset();
    return;
  }
  FFileBacked = true;
}

bool TStorefile::OpenStream(TStream& Stream) {
  if (FStream) return false;
  FDamaged = false;
  FDamageReason.clear();
  FLastError.clear();
  const std::int64_t Size = Stream.Size();
  if (Size > MaxFileSize) {
    FLastError = QStringLiteral("the file is larger than %1 bytes").arg(MaxFileSize);
    NoteDamage(0, FLastError);
    return false;
  }
  // An empty stream on a read-only store is not initialised, so StartOn refuses it as shorter than
  // its header.
  return StartOn(Stream, Size == 0 && !FReadOnly);
}

// A new store gets its header written first and then passes through the same checks as an existing
// one.
bool TStorefile::StartOn(TStream& Stream, bool NewStore) {
  const QByteArray Sig = SignatureBytes();
  const std::int64_t S = Sig.size();
  if (NewStore) {
    std::uint8_t C[4];
    PutInt32(C, 0);
    if (!Stream.SetSize(0) || !Stream.SetPosition(0) || !Stream.WriteBuffer(Sig.constData(), S) ||
        !Stream.WriteBuffer(C, 4)) {
      FLastError = QStringLiteral("the new store cannot be written");
      return false;
    }
  }
  const std::int64_t Size = Stream.Size();
  if (Size < S + 4) {
    FLastError = QStringLiteral("the file is shorter than its header");
    NoteDamage(0, FLastError);
    return false;
  }
  QByteArray Head(static_cast<qsizetype>(S + 4), '\0');
  if (!Stream.SetPosition(0) || !Stream.ReadBuffer(Head.data(), S + 4)) {
    FLastError = QStringLiteral("the file cannot be read");
    NoteDamage(0, FLastError);
    return false;
  }
  if (Head.left(S) != Sig) {
    FLastError = QStringLiteral("the signature is wrong");
    NoteDamage(0, FLastError);
    return false;
  }
  // FStream is set only once the header has proved sound, so a failed start leaves the store
  // closed and Open can drop its stream.
  FStream = &Stream;
  FFirst = S + 4;
  FEnd = Size;
  FPos = FFirst;
  FRecNo = 0;
  // A count can only be as large as the records that fit into the file.
  const std::int32_t Stored = GetInt32(reinterpret_cast<const std::uint8_t*>(Head.constData()) + S);
  // No record is smaller than 12 bytes, so with 36 bytes behind the header the count can be 3 at
  // most; a stored 5 is cut to 3 and noted as damage.
  const std::int64_t MaxCount = (FEnd - FFirst) / RecordOverhead;
  FCount = static_cast<int>(std::clamp<std::int64_t>(Stored, 0, MaxCount));
  // A writer that died leaves a count that is too small; one that is negative or
  // larger than the file can hold was never written by a store.
  if (Stored < 0 || Stored > MaxCount)
    NoteDamage(S, QStringLiteral("the record count %1 does not fit the file").arg(Stored));
  // Every record is checked once: the first one that does not fit ends the data.
  FPresent = 0;
  for (std::int64_t P = FFirst; P < FEnd;) {
    const std::int32_t F = RecordAt(P, true);
    if (F < 0) {
      FEnd = P;
      break;
    }
    // F does not include its own 4 bytes: a record with 4 data bytes has F = 12, so the next one
    // starts 16 bytes further on.
    P += 4 + static_cast<std::int64_t>(F);
    ++FPresent;
  }
  return true;
}

bool TStorefile::ReadInt32At(std::int64_t Pos, std::int32_t& Value) {
  std::uint8_t B[4];
  if (!FStream->SetPosition(Pos) || !FStream->ReadBuffer(B, 4)) return false;
  Value = GetInt32(B);
  return true;
}

// Checks both lengths of a record in 64-bit arithmetic, so a huge F cannot wrap past the limit.
// The closing length lies at Pos + F: with 4 data bytes F is 12, and the value found 12 bytes in
// must be 16. Negative lengths fail the F < 8 test.
std::int32_t TStorefile::RecordAt(std::int64_t Pos, bool Note) {
  std::int32_t F = 0;
  std::int32_t B = 0;
  if (Pos + RecordOverhead > FEnd) {
    if (Note) NoteDamage(Pos, QStringLiteral("a record is cut off"));
    return -1;
  }
  if (!ReadInt32At(Pos, F)) {
    if (Note) NoteDamage(Pos, QStringLiteral("the record cannot be read"));
    return -1;
  }
  if (F < 8 || Pos + 4 + static_cast<std::int64_t>(F) > FEnd) {
    if (Note) NoteDamage(Pos, QStringLiteral("the record length %1 does not fit the file").arg(F));
    return -1;
  }
  if (!ReadInt32At(Pos + F, B) || static_cast<std::int64_t>(B) != static_cast<std::int64_t>(F) + 4) {
    if (Note) NoteDamage(Pos, QStringLiteral("the record's closing length %1 does not match %2").arg(B).arg(F));
    return -1;
  }
  return F;
}

bool TStorefile::First() {
  if (!FStream) return false;
  FPos = FFirst;
  FRecNo = 0;
  return true;
}

// Starts one past the last record, with FRecNo equal to FPresent, and lets StepBack bring both
// back by one.
bool TStorefile::Last() {
  if (!FStream) return false;
  if (FPresent == 0) return First();
  FPos = FEnd;
  FRecNo = FPresent;
  return StepBack();
}

bool TStorefile::Next() {
  if (AtEnd()) return false;
  const std::int32_t F = RecordAt(FPos, true);
  if (F < 0) {
    // A record that no longer passes the check becomes the end of the data, so AtEnd turns true
    // and loops over Next stop.
    FEnd = FPos;
    return false;
  }
  FPos += 4 + static_cast<std::int64_t>(F);
  ++FRecNo;
  return true;
}

// Reads the size stored just before FPos and accepts it only if the record found there has a
// matching forward length. The cursor moves after all checks, so a failure leaves it in place.
bool TStorefile::StepBack() {
  std::int32_t B = 0;
  if (FPos - 4 < FFirst || !ReadInt32At(FPos - 4, B)) return false;
  const std::int64_t Start = FPos - static_cast<std::int64_t>(B);
  if (B < RecordOverhead || Start < FFirst) return false;
  if (const std::int32_t F = RecordAt(Start, false); F < 0 || static_cast<std::int64_t>(F) != B - 4) return false;
  FPos = Start;
  --FRecNo;
  return true;
}

bool TStorefile::Prior() {
  if (!FStream || FRecNo <= 0 || FPos <= FFirst) return false;
  return StepBack();
}

// Walks from whichever is nearest: the cursor, the first or the last record. With 10 records and
// the cursor on 2, going to 9 jumps to the last one, while going to 5 takes three steps forward. A
// number outside the stored count or the records found leaves the cursor where it is.
void TStorefile::Seek(int N) {
  if (!FStream || N < 0 || N >= FCount || N == FRecNo || N >= FPresent) return;
  const int FromCurrent = std::abs(N - FRecNo);
  const int FromFirst = N;
  const int FromLast = FPresent - 1 - N;
  if (FromFirst < FromCurrent && FromFirst <= FromLast) {
    First();
  } else if (FromLast < FromCurrent) {
    Last();
  }
  while (FRecNo < N && Next()) {
  }
  while (FRecNo > N && Prior()) {
  }
}

int TStorefile::DataSize() const {
  if (AtEnd()) return 0;
  std::int32_t F = 0;
  if (!const_cast<TStorefile*>(this)->ReadInt32At(FPos, F)) return 0;
  return std::max(F - 8, 0);
}

int TStorefile::ReadData(void* Buffer, int& Size, bool Advance) {
  if (AtEnd()) {
    Size = 0;
    return 0;
  }
  const std::int32_t F = RecordAt(FPos, true);
  if (F < 0) {
    FEnd = FPos;
    Size = 0;
    return 0;
  }
  const int D = F - 8;
  // A negative Size asks for the whole record, so Buffer must then have room for DataSize() bytes.
  if (Size < 0 || Size > D) Size = D;
  std::int32_t Tag = 0;
  // RecordAt leaves the stream behind the closing length, so the tag is read after it; that read
  // ends exactly where the data begins, and ReadBuffer needs no seek of its own.
  ReadInt32At(FPos + 4, Tag);
  if (Size > 0 && !FStream->ReadBuffer(Buffer, Size)) Size = 0;
  if (Advance) {
    FPos += 4 + static_cast<std::int64_t>(F);
    ++FRecNo;
  }
  return Tag;
}

int TStorefile::ReadString(QByteArray& Text, bool Advance) {
  Text.clear();
  int Size = DataSize();  // bounded by the file: the record was checked to fit
  QByteArray Buf(Size, '\0');
  const int Tag = ReadData(Buf.data(), Size, Advance);
  // ReadData sets Size to 0 when the read fails, so Text comes out empty rather than filled with
  // zeros.
  Buf.truncate(Size);
  Text = Buf;
  return Tag;
}

int TStorefile::ReadInteger(std::int32_t& Value, bool Advance) {
  std::uint8_t B[4];
  // The buffer starts with the caller's value, so bytes the record lacks keep it: 0x01020304 read
  // from a one-byte record holding FF becomes 0x010203FF. At the end of the data the value stays
  // unchanged.
  PutInt32(B, Value);
  int Size = 4;
  const int Tag = ReadData(B, Size, Advance);
  Value = GetInt32(B);
  return Tag;
}

void TStorefile::CheckWrite() const {
  if (GetReadOnly()) throw EStorefileError(kReadOnlyText);
}

int TStorefile::AppendData(int Tag, const void* Buffer, int Size) {
  CheckWrite();
  // After damage, FEnd may lie in front of unsound bytes that an append would overwrite, so
  // nothing is added then.
  if (!FStream || !AtEnd() || FDamaged) return 0;
  Size = std::max(Size, 0);
  // The record is built in memory and written in one call; 5 data bytes give F = 13, a closing
  // length of 17 and 17 bytes in all.
  std::vector<std::uint8_t> Rec(static_cast<std::size_t>(Size) + RecordOverhead);
  PutInt32(Rec.data(), Size + 8);
  PutInt32(Rec.data() + 4, Tag);
  if (Size > 0) std::memcpy(Rec.data() + 8, Buffer, static_cast<std::size_t>(Size));
  PutInt32(Rec.data() + 8 + Size, Size + RecordOverhead);
  if (!FStream->SetPosition(FEnd) || !FStream->WriteBuffer(Rec.data(), static_cast<std::int64_t>(Rec.size()))) {
    FLastError = QStringLiteral("the record cannot be written");
    return 0;
  }
  // Position and counters advance only after a successful write, and FPos lands on the new end, so
  // appends can follow one another without seeking.
  FEnd += static_cast<std::int64_t>(Rec.size());
  FPos = FEnd;
  ++FCount;
  ++FPresent;
  ++FRecNo;
  return FCount;
}

int TStorefile::AppendString(int Tag, const QByteArray& Text) {
  return AppendData(Tag, Text.constData(), static_cast<int>(Text.size()));
}

int TStorefile::AppendInteger(int Tag, std::int32_t Value) {
  std::uint8_t B[4];
  PutInt32(B, Value);
  return AppendData(Tag, B, 4);
}

void TStorefile::Clear() {
  CheckWrite();
  const bool WasOpen = FStream != nullptr;
  if (WasOpen && !FFileBacked) {
    // A handed stream is emptied in place and starts again as a new store.
    TStream& S = *FStream;
    Reset();
    StartOn(S, true);
    return;
  }
  // The store is closed before its file is deleted, and with the name gone Open(true) takes the
  // path that creates a new file. A store that was closed stays closed.
  Open(false);
  if (!FFilename.isEmpty()) {
    QString Name = FFilename;
    if (!Name.contains(u'/')) Name = QDir::currentPath() + u'/' + Name;
    UnicodeDeleteFile(Name);
  }
  if (WasOpen) Open(true);
}
