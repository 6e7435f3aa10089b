/*
 * Builds, reads and checks three tables of big-endian numbers: cell addresses, VOBU addresses and
 * time maps. Each stores an end address, the offset of its last byte, so the size is that value
 * plus one. Init lays out a new table from its counts, and Parse validates one already in memory
 * and sets FSize to whole sectors. The Entry methods turn an index into a byte offset within the
 * table after checking it against the stored count. TTime_Map has one more level, a list of
 * offsets that lead to the maps.
 */
#include "U_IfoAddressTables.h"

#include "DelphiFormat.h"

#include <algorithm>
#include <cmath>

namespace {

// Size of a table whose end address is at Offset: the end address plus one,
// checked against the bytes behind the table.
std::int64_t SizeFromEndAddress(const TIfoPart& t, std::int64_t Offset, std::int64_t HeaderSize) {
  // The sum is made in 64 bits, so an end address of 0xFFFFFFFF does not wrap round to size 0.
  const std::int64_t size = t.GetBE32(Offset) + std::int64_t(1);
  if (size < HeaderSize || size > t.Available())
    throw EIfoAssertion(Fmt(QStringLiteral("%s: end address %d lies outside the %d bytes of the table"), t.Name(),
                            size - 1, t.Available()));
  return size;
}

}  // namespace

// --- C_ADT -------------------------------------------------------------------

TCell_Address_Table::TCell_Address_Table(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

// Three cells take 12 x 3 + 8 = 44 bytes, which gives an end address of 43.
void TCell_Address_Table::Init(int Count) {
  if (Count < 0) Fail(Fmt(QStringLiteral("%s: %d cells"), Name(), Count));
  Resize(12 * std::int64_t(Count) + 8);
  SetEndAddress(static_cast<std::uint32_t>(GetSize() - 1));
}

// Reverses Init: an end address of 43 gives (44 - 8) / 12 = 3. The division drops an incomplete
// last entry, and an end address of 0 gives -7 / 12, which is 0 and not negative.
int TCell_Address_Table::GetCellEntryCount() const {
  return static_cast<int>((GetEndAddress() + std::int64_t(1) - 8) / 12);
}

std::int64_t TCell_Address_Table::Entry(int n) const {
  if (n < 0 || n >= GetCellEntryCount())
    Fail(Fmt(QStringLiteral("%s: cell entry %d of %d"), Name(), n, GetCellEntryCount()));
  return 8 + 12 * std::int64_t(n);
}

void TCell_Address_Table::Parse() {
  if (IsEmpty()) {
    FSize = 0;
    return;
  }
  CheckFits(8, "the header");
  // Rounding affects FSize alone. The entry count still comes from the end address, so sector
  // padding is not taken for cells.
  FSize = RoundUpToSector(SizeFromEndAddress(*this, 4, 8));
}

// --- VOBU_ADMAP --------------------------------------------------------------

TVOBU_Address_Map::TVOBU_Address_Map(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

// The header is just the end address: three VOBUs take 16 bytes and the end address is 15.
void TVOBU_Address_Map::Init(int Count) {
  if (Count < 0) Fail(Fmt(QStringLiteral("%s: %d VOBUs"), Name(), Count));
  Resize(4 * std::int64_t(Count) + 4);
  SetEndAddress(static_cast<std::uint32_t>(GetSize() - 1));
}

int TVOBU_Address_Map::GetVobuCount() const {
  return static_cast<int>((GetEndAddress() + std::int64_t(1) - 4) / 4);
}

std::int64_t TVOBU_Address_Map::Entry(int n) const {
  if (n < 0 || n >= GetVobuCount()) Fail(Fmt(QStringLiteral("%s: VOBU %d of %d"), Name(), n, GetVobuCount()));
  return 4 + 4 * std::int64_t(n);
}

void TVOBU_Address_Map::Parse() {
  if (IsEmpty()) {
    FSize = 0;
    return;
  }
  CheckFits(4, "the header");
  // The end address is the first field here, at offset 0, unlike in the other two tables, where it
  // is at 4.
  FSize = RoundUpToSector(SizeFromEndAddress(*this, 0, 4));
}

// --- VTS_TMAPT ---------------------------------------------------------------

TTime_Map::TTime_Map(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

// Gives the place where a map's offset is stored; Map gives the place that offset points to.
std::int64_t TTime_Map::MapPointer(int m) const {
  if (m < 0 || m >= GetMapCount()) Fail(Fmt(QStringLiteral("%s: map %d of %d"), Name(), m, GetMapCount()));
  return 8 + 4 * std::int64_t(m);
}

std::int64_t TTime_Map::Map(int m) const {
  const std::int64_t at = GetMapOffset(m);
  // Covers the map's 4-byte header, so that the entry count at +2 can be read or written.
  CheckRange(at, 4);
  return at;
}

std::int64_t TTime_Map::Entry(int m, int i) const {
  const std::int64_t map = Map(m);
  if (i < 0 || i >= GetEntryCount(m))
    Fail(Fmt(QStringLiteral("%s: entry %d of %d in map %d"), Name(), i, GetEntryCount(m), m));
  return map + 4 + 4 * std::int64_t(i);
}

void TTime_Map::SetEntryCount(int m, int N) {
  if (N < 0 || N > 0xFFFF) Fail(Fmt(QStringLiteral("%s: %d entries in a map, at most 65535 fit"), Name(), N));
  SetBE16(Map(m) + 2, static_cast<std::uint16_t>(N));
}

void TTime_Map::Init(const std::vector<int>& EntryCounts) {
  const int maps = static_cast<int>(EntryCounts.size());
  if (maps > 0xFFFF) Fail(Fmt(QStringLiteral("%s: %d maps"), Name(), maps));
  // For entry counts 2 and 0 the maps start at 8 + 4 x 2 = 16. They take 12 and 4 bytes, so they
  // lie at 16 and 28, and the table has 32 bytes.
  std::int64_t position = 4 * std::int64_t(maps) + 8;
  std::int64_t size = position;
  for (int n : EntryCounts) {
    if (n < 0 || n > 0xFFFF) Fail(Fmt(QStringLiteral("%s: %d entries in a map, at most 65535 fit"), Name(), n));
    size += 4 * std::int64_t(n) + 4;
  }
  Resize(size);
  // The order matters: MapPointer checks the index against the map count, and SetEntryCount finds
  // its map through the offset, so count and offset must be written first.
  SetMapCount(maps);
  SetEndAddress(static_cast<std::uint32_t>(size - 1));
  for (int m = 0; m < maps; ++m) {
    SetMapOffset(m, static_cast<std::uint32_t>(position));
    SetEntryCount(m, EntryCounts[m]);
    position += 4 * std::int64_t(EntryCounts[m]) + 4;
  }
}

void TTime_Map::SetEntries(int m, std::span<const std::uint32_t> Entries) {
  for (std::size_t i = 0; i < Entries.size(); ++i) SetEntry(m, static_cast<int>(i), Entries[i]);
}

// EndTime is in 90 kHz ticks: 1080000 is 12000 ms, which gives 3 entries at a 4 s unit.
int TTime_Map::EntryCountFor(std::int64_t EndTime, int TimeUnitSeconds) {
  if (EndTime <= 0 || TimeUnitSeconds <= 0) return 0;
  const double durationMs = static_cast<double>(EndTime) / 90.0;
  // Round is half to even: 2 s at a 4 s unit gives no map, 10 s gives 2.
  return static_cast<int>(std::nearbyint(durationMs / (1000.0 * TimeUnitSeconds)));
}

// Entry j - 1 gets the sector of the last VOBU that starts before j time units. With starts at 0,
// 3 and 5 s and a 4 s unit, the first entry takes the VOBU at 3 s. One starting exactly on the
// step is not yet chosen. Vobus must be ordered by start time.
std::vector<std::uint32_t> TTime_Map::ComputeEntries(std::span<const TTimeMapVobu> Vobus, int Count,
                                                    int TimeUnitSeconds) {
  std::vector<std::uint32_t> entries(static_cast<std::size_t>(std::max(Count, 0)), 0);
  if (Vobus.empty()) return entries;
  // Starting at 1 keeps i - 1 valid, and since the targets only rise, i never has to go back.
  std::size_t i = 1;
  int cell = Vobus.front().CellId;
  for (int j = 1; j <= Count; ++j) {
    const std::int64_t target = std::int64_t(j) * TimeUnitSeconds * 90000;
    while (i < Vobus.size() && Vobus[i].StartTime < target) ++i;
    if (i >= Vobus.size()) {
      // Past the start of the last VOBU: every step from here on lies in it.
      for (int k = j; k <= Count; ++k) entries[static_cast<std::size_t>(k - 1)] = Vobus.back().Sector;
      break;
    }
    std::uint32_t e = Vobus[i - 1].Sector;
    // The flag goes on the entry before the change, when the next VOBU belongs to another cell.
    // Remembering the new cell keeps the following entries unflagged until the cell changes again.
    if (Vobus[i].CellId != cell) {
      e |= DiscontinuityFlag;
      cell = Vobus[i].CellId;
    }
    entries[static_cast<std::size_t>(j - 1)] = e;
  }
  return entries;
}

void TTime_Map::Parse() {
  if (IsEmpty()) {
    FSize = 0;
    return;
  }
  CheckFits(8, "the header");
  const int maps = GetMapCount();
  CheckFits(8 + 4 * std::int64_t(maps), "the map offsets");
  std::int64_t size = 4 * std::int64_t(maps) + 8;
  // Read before CheckEndAddress runs, so CheckReach gets the value as it stood until then.
  const std::int64_t storedEnd = GetEndAddress();
  TReach reach;
  reach.Note(0, size, QStringLiteral("the map offsets"));
  for (int m = 0; m < maps; ++m) {
    const std::int64_t at = GetMapOffset(m);
    // The map is checked twice: first its 4-byte header, so that the count can be read, then the
    // full length which that count implies.
    CheckRange(at, 4);
    const int entries = GetBE16(at + 2);
    CheckRange(at, 4 + 4 * std::int64_t(entries));
    size += 4 * std::int64_t(entries) + 4;
    reach.Note(at, 4 + 4 * std::int64_t(entries), Fmt(QStringLiteral("map %d"), m + 1));
  }
  CheckEndAddress(4, size, "Time Map: End address %d doesn't match table size %d");
  CheckReach(reach, storedEnd);
  // The size is summed from the map and entry counts, not taken from the stored end address: one
  // map of 5 entries gives 12 + 24 = 36 bytes before rounding.
  FSize = RoundUpToSector(size);
}
