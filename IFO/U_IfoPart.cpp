/*
 * Resolves where a table's bytes are, guards access to them, and on top of that writes the video,
 * audio and sub-picture attribute records. Attaching drops the old storage, records parent and
 * offset, then runs the virtual Parse; Resize makes the part the owner of its bytes instead.
 * Inside these methods the pointer from GetData is used only after CheckRange or a clamp to
 * Available, because GetData itself tells where the bytes begin, not how many there are. Parse
 * overrides use CheckFits for headers, then CheckEndAddress and CheckReach for the table as a
 * whole.
 */
#include "U_IfoPart.h"

#include "U_IFO_Time.h"
#include "U_IfoFile.h"

#include "DelphiFormat.h"
#include "Stream.h"

#include <algorithm>
#include <cstring>

TIfoPart::TIfoPart(TIfo* AIfo, QString Name) : FIfo(AIfo), FName(std::move(Name)) {}

std::uint8_t* TIfoPart::GetData() {
  if (FOwnsData) return FOwn.data();
  if (!FParent) return nullptr;
  // Walks up the parents until one owns a block, adding each offset on the way: a chain at 300 in
  // a table at 4096 of the file starts at byte 4396. An empty ancestor yields nullptr, which must
  // not get the offset added.
  std::uint8_t* p = FParent->GetData();
  return p ? p + FOffset : nullptr;
}

const std::uint8_t* TIfoPart::GetData() const { return const_cast<TIfoPart*>(this)->GetData(); }

std::int64_t TIfoPart::Available() const {
  if (FOwnsData) return static_cast<std::int64_t>(FOwn.size());
  if (!FParent) return 0;
  // A parent that shrank after the attach can leave the offset past its end; the clamp then gives
  // 0 and not a negative count.
  return std::max<std::int64_t>(0, FParent->Available() - FOffset);
}

void TIfoPart::SetFrameRate(std::uint8_t Value) {
  if (Value != 25 && Value != 30)
    Fail(Fmt(QStringLiteral("Invalid Frame Per Second value %d - Only 25 or 30 allowed"), Value));
  FFrameRate = Value;
}

void TIfoPart::AttachTo(TIfoPart& Parent, std::int64_t Offset) {
  // Detaching comes before the check, so a rejected offset leaves the part empty and not on its
  // old bytes.
  Detach();
  if (Offset < 0 || Offset >= Parent.Available())
    Fail(Fmt(QStringLiteral("%s: offset %d lies outside the %d bytes of %s"), FName, Offset, Parent.Available(),
             Parent.Name()));
  FParent = &Parent;
  FOffset = Offset;
  // Parse reads through the new view, so parent and offset must be set by now.
  Parse();
}

void TIfoPart::AttachAt(std::int64_t Offset) {
  Detach();
  if (Offset == 0) return;
  if (!FIfo) Fail(Fmt(QStringLiteral("%s: not part of a file"), FName));
  AttachTo(static_cast<TIfoPart&>(*FIfo), Offset);
}

void TIfoPart::Detach() {
  FOwn.clear();
  // clear alone keeps the vector's capacity; this asks for the memory back.
  FOwn.shrink_to_fit();
  FOwnsData = false;
  FParent = nullptr;
  FOffset = 0;
}

bool TIfoPart::Resize(std::int64_t NewSize) {
  if (NewSize < 0) Fail(Fmt(QStringLiteral("%s: size %d"), FName, NewSize));
  if (!FOwnsData) {
    FParent = nullptr;
    FOffset = 0;
    FOwn.assign(static_cast<std::size_t>(NewSize), 0);
  } else {
    // Growing may move the block. Views into it survive because they store an offset, but spans
    // and pointers taken earlier do not.
    FOwn.resize(static_cast<std::size_t>(NewSize), 0);
  }
  FOwnsData = true;
  FSize = NewSize;
  return true;
}

std::int64_t TIfoPart::LoadFromStream(TStream& Stream) {
  if (GetSize() <= 0) return 0;
  // GetSize may be rounded up to whole sectors, past the bytes that exist, so the range is checked
  // before the stream writes into the block. A negative result from the stream counts as 0 bytes.
  CheckRange(0, GetSize());
  const std::int64_t n = Stream.Read(GetData(), GetSize());
  return n < 0 ? 0 : n;
}

std::int64_t TIfoPart::SaveToStream(TStream& Stream) const {
  // A parsed table may report 2048 bytes while only 1000 exist behind it; the minimum writes those
  // 1000 and does not throw.
  const std::int64_t size = std::min(GetSize(), Available());
  if (size <= 0) return 0;
  const std::int64_t n = Stream.Write(GetData(), size);
  return n < 0 ? 0 : n;
}

void TIfoPart::Fail(const QString& Message) { throw EIfoAssertion(Message); }

void TIfoPart::CheckRange(std::int64_t Offset, std::int64_t Count) const {
  const std::int64_t avail = Available();
  if (!BigEndianRangeFits(avail, Offset, Count))
    Fail(Fmt(QStringLiteral("%s: %d bytes at offset %d lie outside the table (%d bytes)"), FName, Count, Offset,
             avail));
}

void TIfoPart::CheckFits(std::int64_t Needed, const char* What) const {
  if (Needed > Available())
    Fail(Fmt(QStringLiteral("%s: %s needs %d bytes, only %d exist"), FName, What, Needed, Available()));
}

void TIfoPart::CheckEndAddress(std::int64_t Offset, std::int64_t Size, const char* Message) {
  // An end address names the last byte, hence Size - 1. With Size 404 a stored 403 passes
  // untouched, 402 throws and 2047 is rewritten to 403.
  const std::uint32_t stored = GetBE32(Offset);
  if (stored < Size) {
    if (stored != Size - 1) Fail(Fmt(QString::fromLatin1(Message), stored, Size));
  } else {
    SetBE32(Offset, static_cast<std::uint32_t>(Size - 1));
  }
}

void TIfoPart::CheckReach(const TReach& Reach, std::int64_t StoredEnd) const {
  // Reach.End is exclusive and StoredEnd inclusive: with an end address of 403 a part may have End
  // 404, but not 405.
  if (Reach.End > StoredEnd + 1)
    Fail(Fmt(QStringLiteral("%s: %s reaches byte %d, past the end address %d"), FName, Reach.What, Reach.End - 1,
             StoredEnd));
}

void TIfoPart::SetDVDTime(std::int64_t Offset, std::uint32_t Frames) {
  CheckRange(Offset, 4);
  EncodeDVDTime(std::span<std::uint8_t, 4>(GetData() + Offset, 4), Frames, FFrameRate);
}

void TIfoPart::SetLanguageCode(std::int64_t Offset, const QString& Code) {
  if (Code.size() < 2) {
    SetBE16(Offset, 0);
    return;
  }
  auto lower = [](QChar c) -> std::uint8_t {
    const char16_t u = c.unicode();
    if (u >= 'A' && u <= 'Z') return static_cast<std::uint8_t>(u - 'A' + 'a');
    return static_cast<std::uint8_t>(u < 128 ? u : '?');
  };
  // Both bytes are checked up front, so a code is never half written.
  CheckRange(Offset, 2);
  SetByte(Offset, lower(Code[0]));
  SetByte(Offset + 1, lower(Code[1]));
}

std::span<std::uint8_t> TIfoPart::Bytes(std::int64_t Offset, std::int64_t Count) {
  CheckRange(Offset, Count);
  // The span points straight into the owning block and is valid only until that block is resized
  // or freed.
  return {GetData() + Offset, static_cast<std::size_t>(Count)};
}

std::span<const std::uint8_t> TIfoPart::Bytes(std::int64_t Offset, std::int64_t Count) const {
  CheckRange(Offset, Count);
  return {GetData() + Offset, static_cast<std::size_t>(Count)};
}

// --- attribute block ---------------------------------------------------------

TIFOVideoAttributes::TIFOVideoAttributes(TIfo* AIfo, QString Name, TKind Kind)
    : TIfoPart(AIfo, std::move(Name)), FKind(Kind) {}

// Byte 0 packs three fields: version in bits 7-6, standard in bits 5-4 and aspect ratio in bits
// 3-2. Version 1 is passed on as 0x40.
void TIFOVideoAttributes::SetMpegVersion(std::uint8_t V) { SetBits(0, 0xC0, static_cast<std::uint8_t>(V << 6)); }
void TIFOVideoAttributes::SetVideoStandard(std::uint8_t V) { SetBits(0, 0x30, static_cast<std::uint8_t>(V << 4)); }
std::uint8_t TIFOVideoAttributes::GetVideoStandard() const { return (GetByte(0) >> 4) & 3; }
void TIFOVideoAttributes::SetAspectRatio(std::uint8_t V) { SetBits(0, 0x0C, static_cast<std::uint8_t>((V & 3) << 2)); }
void TIFOVideoAttributes::SetFilmMode(bool B) { SetBits(1, 0x01, B ? 1 : 0); }

void TIFOVideoAttributes::SetAudioStreamCount(int N) {
  if (N < 0 || N > MaxAudioStreams())
    Fail(Fmt(QStringLiteral("%s: %d audio streams, at most %d fit"), Name(), N, MaxAudioStreams()));
  SetBE16(2, static_cast<std::uint16_t>(N));
}

void TIFOVideoAttributes::SetSubpictureStreamCount(int N) {
  if (N < 0 || N > MaxSubpictureStreams())
    Fail(Fmt(QStringLiteral("%s: %d sub-picture streams, at most %d fit"), Name(), N, MaxSubpictureStreams()));
  SetBE16(84, static_cast<std::uint16_t>(N));
}

std::span<std::uint8_t, 8> TIFOVideoAttributes::GetAudioAttributes(int n) {
  // The bound is the block's capacity, not the stored stream count, so records can be filled
  // before the count is set. Record 7 of a title block covers bytes 60 to 67.
  if (n < 0 || n >= MaxAudioStreams())
    Fail(Fmt(QStringLiteral("%s: audio record %d, the block holds %d"), Name(), n, MaxAudioStreams()));
  return std::span<std::uint8_t, 8>(Bytes(4 + 8 * n, 8).data(), 8);
}

std::span<std::uint8_t, 6> TIFOVideoAttributes::GetSubpictureAttributes(int n) {
  if (n < 0 || n >= MaxSubpictureStreams())
    Fail(Fmt(QStringLiteral("%s: sub-picture record %d, the block holds %d"), Name(), n, MaxSubpictureStreams()));
  // The records start right behind the two-byte count at 84; record 31 of a title block ends at
  // byte 277.
  return std::span<std::uint8_t, 6>(Bytes(86 + 6 * n, 6).data(), 6);
}

void TIFOVideoAttributes::SetAudioStream(int n, std::uint8_t CodingMode, int Channels, const QString& Language,
                                         std::uint8_t CodeExtension) {
  auto rec = GetAudioAttributes(n);
  const std::int64_t at = 4 + 8 * n;
  const bool hasLanguage = Language.size() >= 2;
  // Clearing first leaves no language or extension of an earlier stream behind.
  std::fill(rec.begin(), rec.end(), 0);
  // The mode takes the top three bits and 0x04 marks a language code: mode 4 with a language gives
  // 0x84.
  rec[0] = static_cast<std::uint8_t>(((CodingMode & 7) << 5) | (hasLanguage ? 0x04 : 0));
  // Stored minus one after the clamp: 6 channels become 5, and 0 is treated as 1 channel.
  rec[1] = static_cast<std::uint8_t>(std::clamp(Channels, 1, 8) - 1);
  SetLanguageCode(at + 2, Language);
  rec[5] = CodeExtension;
}

void TIFOVideoAttributes::SetSubpictureStream(int n, const QString& Language, std::uint8_t CodeExtension) {
  auto rec = GetSubpictureAttributes(n);
  const std::int64_t at = 86 + 6 * n;
  // The same length test as in SetLanguageCode, so the flag is set exactly when a code is written
  // and not two zero bytes.
  const bool hasLanguage = Language.size() >= 2;
  std::fill(rec.begin(), rec.end(), 0);
  rec[0] = hasLanguage ? 1 : 0;
  SetLanguageCode(at + 2, Language);
  rec[5] = CodeExtension;
}
