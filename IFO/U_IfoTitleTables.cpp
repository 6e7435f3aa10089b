/*
 * Builds and validates the big-endian tables that lead a player from a title number to its title
 * set and chapters, plus the attribute copies. Building sizes the block first, then stores the
 * count and end address, and only then fills the entries, because the entry accessors use those
 * stored values. Parsing first checks that the header, end address and offsets are consistent with
 * the block. It then sets the size, which stays 0 for the attribute table.
 */
#include "U_IfoTitleTables.h"

#include "U_IfoFile.h"
#include "U_IfoPgc.h"

#include "DelphiFormat.h"

#include <algorithm>

// --- TT_SRPT -----------------------------------------------------------------

TVMG_PTT_SRPT_Table::TVMG_PTT_SRPT_Table(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

// Records of 12 bytes follow an 8-byte header, so title 2 starts at 8 + 24 = 32. The bound is the
// count stored in the block, so the count must be set before any per-title setter is called.
std::int64_t TVMG_PTT_SRPT_Table::Entry(int n) const {
  if (n < 0 || n >= GetTitleCount()) Fail(Fmt(QStringLiteral("%s: title %d of %d"), Name(), n, GetTitleCount()));
  return 8 + 12 * std::int64_t(n);
}

void TVMG_PTT_SRPT_Table::Init(int Count) {
  if (Count < 0 || Count > MaxDvdTitles)
    Fail(Fmt(QStringLiteral("%s: %d titles, at most %d are allowed"), Name(), Count, MaxDvdTitles));
  Resize(12 * Count + 8);
  SetTitleCount(Count);
  // The end address is the offset of the last byte, not the size: two titles take 32 bytes and
  // store 31.
  SetEndAddress(static_cast<std::uint32_t>(GetSize() - 1));
  for (int i = 0; i < Count; ++i) {
    SetAngleCount(i, 1);
    SetChapterCount(i, 1);
    SetVtsNumber(i, static_cast<std::uint8_t>(i + 1));
    SetVtsTitleNumber(i, 1);
  }
}

void TVMG_PTT_SRPT_Table::SetChapterCount(int n, int V) {
  if (V < 0 || V > MaxPgcPrograms)
    Fail(Fmt(QStringLiteral("%s: %d chapters, at most %d are allowed"), Name(), V, MaxPgcPrograms));
  SetBE16(Entry(n) + 2, static_cast<std::uint16_t>(V));
}

void TVMG_PTT_SRPT_Table::Parse() {
  if (IsEmpty()) {
    FSize = 0;
    return;
  }
  CheckFits(8, "the header");
  const std::int64_t expected = 12 * std::int64_t(GetTitleCount()) + 8;
  const std::uint32_t stored = GetEndAddress();
  // A value below the size implied by the count passes only if it names exactly the last byte.
  // With 3 titles the entries take 44 bytes: 43 passes, 42 throws, and 44 or more is cut back to
  // 43 below.
  if (stored < expected) {
    if (stored != expected - 1)
      Fail(Fmt(QStringLiteral("VMG_PTT_SRPT: Inconsistent end address %.8x for the number of titles %d"), stored,
               GetTitleCount()));
  }
  CheckFits(expected, "the title entries");
  if (stored >= expected) SetEndAddress(static_cast<std::uint32_t>(expected - 1));
  FSize = RoundUpToSector(GetEndAddress() + std::int64_t(1));
}

// --- VTS_PTT_SRPT ------------------------------------------------------------

TVTS_PTT_SRPT_Table::TVTS_PTT_SRPT_Table(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

// Chapters are counted from the first entry after the title offsets, not within a title. With one
// title, chapter 3 sits at 4 + 8 + 12 = 24 and needs an end address of at least 27.
std::int64_t TVTS_PTT_SRPT_Table::Chapter(int c) const {
  const std::int64_t at = 4 * std::int64_t(GetTitleCount()) + 8 + 4 * std::int64_t(c);
  if (c < 0 || at + 4 > GetEndAddress() + std::int64_t(1))
    Fail(Fmt(QStringLiteral("%s: chapter %d lies beyond the end address %d"), Name(), c, GetEndAddress()));
  return at;
}

void TVTS_PTT_SRPT_Table::Init(int TitleCount, int ChapterCount) {
  if (TitleCount != 1)
    Fail(Fmt(QStringLiteral("%s: %d titles, a title set holds one title"), Name(), TitleCount));
  if (ChapterCount < 1 || ChapterCount > MaxPgcPrograms)
    Fail(Fmt(QStringLiteral("%s: %d chapters, 1 to %d are allowed"), Name(), ChapterCount, MaxPgcPrograms));
  Resize(4 * TitleCount + 4 * ChapterCount + 8);
  // Has to precede the chapter loop, since Chapter() tests every index against the stored end
  // address.
  SetEndAddress(static_cast<std::uint32_t>(GetSize() - 1));
  SetTitleCount(TitleCount);
  SetTitleOffset(0, static_cast<std::uint32_t>(4 * TitleCount + 8));
  for (int i = 0; i < ChapterCount; ++i) {
    SetChapterPgcNumber(i, 1);
    SetChapterProgramNumber(i, static_cast<std::uint16_t>(i + 1));
  }
}

void TVTS_PTT_SRPT_Table::Parse() {
  if (IsEmpty()) {
    FSize = 0;
    return;
  }
  CheckFits(8, "the header");
  // One past the last byte, widened to 64 bits so that 0xFFFFFFFF does not wrap to 0.
  const std::int64_t end = GetEndAddress() + std::int64_t(1);
  CheckFits(end, "the end address");
  if (8 + 4 * std::int64_t(GetTitleCount()) > end)
    Fail(Fmt(QStringLiteral("%s: %d titles do not fit the end address %d"), Name(), GetTitleCount(), end - 1));
  for (int t = 0; t < GetTitleCount(); ++t)
    if (GetTitleOffset(t) >= end)
      Fail(Fmt(QStringLiteral("%s: title %d points at %d, past the end address %d"), Name(), t + 1, GetTitleOffset(t),
               end - 1));
  FSize = RoundUpToSector(end);
}

// --- VTS_ATRT ----------------------------------------------------------------

namespace {
// 4 bytes of end address, 4 of category and 768 of attributes.
constexpr std::int64_t kAtrtRecordSize = 776;
}

TVMG_VTS_ATRT_Table::TVMG_VTS_ATRT_Table(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

void TVMG_VTS_ATRT_Table::Build(const std::vector<const TIfo*>& TitleSets) {
  const int n = static_cast<int>(TitleSets.size());
  if (n > MaxDvdTitleSets)
    Fail(Fmt(QStringLiteral("%s: %d title sets, at most %d are allowed"), Name(), n, MaxDvdTitleSets));
  Resize(std::int64_t(n) * (kAtrtRecordSize + 4) + 8);
  SetEndAddress(static_cast<std::uint32_t>(GetSize() - 1));
  SetTitleSetCount(n);
  for (int i = 0; i < n; ++i) {
    // The records follow the header and the offset list: with two title sets they start at 16 and
    // 792.
    const std::int64_t at = 4 * std::int64_t(n) + 8 + kAtrtRecordSize * i;
    // The offset goes in first, because SetAttributeEndAddress finds the record through it.
    SetAttributeOffset(i, static_cast<std::uint32_t>(at));
    SetAttributeEndAddress(i, static_cast<std::uint32_t>(kAtrtRecordSize - 1));
    const TIfo& vts = *TitleSets[static_cast<std::size_t>(i)];
    std::ranges::copy(vts.Bytes(0x22, 4), Bytes(at + 4, 4).begin());
    std::ranges::copy(vts.Bytes(0x100, 768), Bytes(at + 8, 768).begin());
  }
}

void TVMG_VTS_ATRT_Table::Parse() {
  FSize = 0;
  if (IsEmpty()) return;
  CheckFits(8, "the header");
  const std::int64_t end = GetBE32(4) + std::int64_t(1);
  CheckFits(end, "the end address");
  CheckRange(8, 4 * std::int64_t(GetTitleSetCount()));
  for (int i = 0; i < GetTitleSetCount(); ++i)
    if (std::int64_t(GetAttributeOffset(i)) + 8 > end)  // an offset near 2^32 must not wrap
      Fail(Fmt(QStringLiteral("%s: record %d at %d lies past the end address %d"), Name(), i + 1,
               GetAttributeOffset(i), end - 1));
}
