/*
 * Builds and reads back the two tables that hold program chains: the menu table groups them by
 * language unit, the title table lists them directly. Build computes the full size, sizes the
 * block once and then places search pointers and chains; Parse goes the other way, following
 * stored offsets and bounding each count before using it. The chains are TPGC_Table views into the
 * table's bytes, kept in FPgcList in search pointer order, which the getters index. Build and
 * Parse both empty that list, so a reference to a chain obtained earlier must not be used
 * afterwards.
 */
#include "U_IfoPgcTables.h"

#include "DelphiFormat.h"

#include <map>
#include <set>

namespace {

// The size a chain with these counts takes, with its counts checked first so
// that a size is never computed from a count that would wrap.
int ChainSize(const TPgcCounts& c, const QString& table) {
  // Throws directly because Fail is a protected member of TIfoPart, out of reach for a free
  // function.
  if (c.Programs < 0 || c.Programs > MaxPgcPrograms)
    throw EIfoAssertion(Fmt(QStringLiteral("%s: %d programs in a chain, at most %d are allowed"), table, c.Programs,
                            MaxPgcPrograms));
  if (c.Cells < 0 || c.Cells > MaxPgcCells)
    throw EIfoAssertion(
        Fmt(QStringLiteral("%s: %d cells in a chain, at most %d are allowed"), table, c.Cells, MaxPgcCells));
  if (c.Commands < 0 || c.Commands > 255)
    throw EIfoAssertion(Fmt(QStringLiteral("%s: %d commands in a chain, at most 255 fit"), table, c.Commands));
  return GetPGCSize(c.Programs, c.Cells, c.Commands);
}

}  // namespace

// --- menu table --------------------------------------------------------------

TMenu_Program_Chain_Table::TMenu_Program_Chain_Table(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

void TMenu_Program_Chain_Table::Build(const std::vector<int>& PgcCounts, const std::vector<TPgcCounts>& Chains,
                                      std::uint8_t FirstCategory) {
  // PgcCounts has one entry per language unit, while Chains lists the chains of all units in a
  // row. With counts {2, 1}, Chains[0] and Chains[1] go to the first unit and Chains[2] to the
  // second.
  const int units = static_cast<int>(PgcCounts.size());
  if (units > 0xFFFF) Fail(Fmt(QStringLiteral("%s: %d language units"), Name(), units));
  std::int64_t chainsTotal = 0;
  for (int n : PgcCounts) {
    if (n < 0 || n > 0xFFFF) Fail(Fmt(QStringLiteral("%s: %d chains in a language unit"), Name(), n));
    chainsTotal += n;
  }
  // With unequal totals, k would run past Chains below or leave some chains unplaced.
  if (chainsTotal != static_cast<std::int64_t>(Chains.size()))
    Fail(Fmt(QStringLiteral("%s: %d chains counted, %d given"), Name(), chainsTotal, Chains.size()));

  // Both levels have the same shape, an 8-byte header plus 8 bytes per entry. Counts {2, 1} take
  // 24 bytes for the unit table, then 24 and 16 for the units, before the chains themselves are
  // added.
  std::int64_t size = 8 * units + 8;
  for (int n : PgcCounts) size += 8 * n + 8;
  for (const TPgcCounts& c : Chains) size += ChainSize(c, Name());

  // The old views hold offsets of the previous layout, so they go before the block changes.
  FPgcList.clear();
  Resize(size);
  SetLanguageUnitCount(units);
  SetEndAddress(static_cast<std::uint32_t>(size - 1));
  std::int64_t position = 8 * units + 8;
  std::size_t k = 0;
  for (int u = 0; u < units; ++u) {
    SetLanguageCode(u, QStringLiteral("en"));
    SetMenuExistence(u, 0x80);
    SetLanguageUnitOffset(u, static_cast<std::uint32_t>(position));
    SetPgcCount(u, PgcCounts[u]);
    // Counts from the unit's start, whereas position counts from the table's start. The search
    // pointers store the former and AttachTo needs the sum: with counts {2, 1} the first chain has
    // stored offset 24 and lies at byte 48.
    std::int64_t unitPosition = 8 * PgcCounts[u] + 8;
    for (int j = 0; j < PgcCounts[u]; ++j, ++k) {
      SetPgcCategory(u, j, j == 0 ? FirstCategory : 0);
      SetPgcOffset(u, j, static_cast<std::uint32_t>(unitPosition));
      auto pgc = std::make_unique<TPGC_Table>(Ifo());
      pgc->SetFrameRate(GetFrameRate());
      // Attaching comes before LayOut, which writes its counts and offsets through the view.
      pgc->AttachTo(*this, position + unitPosition);
      unitPosition += pgc->LayOut(Chains[k].Programs, Chains[k].Cells, Chains[k].Commands);
      FPgcList.push_back(std::move(pgc));
    }
    SetLanguageUnitEndAddress(u, static_cast<std::uint32_t>(unitPosition - 1));
    position += unitPosition;
  }
  // Holds only while LayOut and GetPGCSize agree on the size of a chain, so change the two
  // together.
  if (size != position) Fail(QStringLiteral("Assertion failure"));
}

TPGC_Table& TMenu_Program_Chain_Table::GetVMG_PGC(int LuIndex, int PgcIndex) {
  std::int64_t index = PgcIndex;
  // Skips the chains of the units in front: with counts {2, 1}, unit 1, chain 0 is index 2. A
  // LuIndex past the last unit adds up all counts and so ends at or beyond the list's end, where
  // the next check rejects it.
  for (int u = 0; u < LuIndex && u < GetLanguageUnitCount(); ++u) index += GetPgcCount(u);
  if (LuIndex < 0 || PgcIndex < 0 || index >= static_cast<std::int64_t>(FPgcList.size()))
    Fail(Fmt(QStringLiteral("GetVMG_PGC: Index (%d) is out of bound (%d) - LuIndex %d, PgcIndex %d"), index,
             FPgcList.size(), LuIndex, PgcIndex));
  return *FPgcList[static_cast<std::size_t>(index)];
}

void TMenu_Program_Chain_Table::SetFrameRate(std::uint8_t Value) {
  // The base call throws on a bad value before a chain is touched. The new rate applies to times
  // set from now on; those already stored are not re-encoded.
  TIfoPart::SetFrameRate(Value);
  for (auto& p : FPgcList) p->SetFrameRate(Value);
}

void TMenu_Program_Chain_Table::Parse() {
  FPgcList.clear();
  if (IsEmpty()) {
    FSize = 0;
    return;
  }
  CheckFits(8, "the header");
  const int units = GetLanguageUnitCount();
  CheckFits(8 + 8 * std::int64_t(units), "the language units");
  std::int64_t size = 8 * std::int64_t(units) + 8;
  // Kept in a variable because CheckEndAddress may rewrite the field before CheckReach needs the
  // original value.
  const std::int64_t storedEnd = GetEndAddress();
  // Every count read from the table is held to the table's own end before
  // anything is made for it: a damaged or crafted file must not cost memory in
  // proportion to numbers it merely claims.
  const std::int64_t tableBytes = std::min<std::int64_t>(storedEnd + 1, Available());
  if (size > tableBytes)
    Fail(Fmt(QStringLiteral("%s: %d language units do not fit the end address %d"), Name(), units, storedEnd));
  std::map<std::int64_t, std::shared_ptr<TPGC_Table>> views;
  TReach reach;
  reach.Note(0, size, QStringLiteral("the language unit table"));
  std::set<std::int64_t> seen;
  std::int64_t pointers = 0;
  for (int u = 0; u < units; ++u) {
    const std::int64_t unit = GetLanguageUnitOffset(u);
    // This check covers the unit's header, so that its chain count can be read; the next one
    // covers the search pointers that count claims.
    CheckRange(unit, 8);
    const int chains = GetPgcCount(u);
    CheckRange(unit, 8 + 8 * std::int64_t(chains));
    if (unit + 8 + 8 * std::int64_t(chains) > tableBytes)
      Fail(Fmt(QStringLiteral("%s: the %d search pointers of language unit %d do not fit the end address %d"), Name(),
               chains, u + 1, storedEnd));
    reach.Note(unit, 8 + 8 * std::int64_t(chains), Fmt(QStringLiteral("language unit %d"), u + 1));
    // Units that share their bytes could otherwise make a small file stand
    // for more chains than it has search pointers.
    pointers += chains;
    // A search pointer takes 8 bytes, so a table of 2048 bytes can hold at most 256 of them.
    if (pointers > tableBytes / 8)
      Fail(Fmt(QStringLiteral("%s: %d search pointers in %d bytes"), Name(), pointers, tableBytes));
    size += 8 * std::int64_t(chains) + 8;
    for (int j = 0; j < chains; ++j) {
      // Chain offsets count from their unit. The sum is the place in the table and serves as the
      // map key, so pointers from different units can meet at one view.
      const std::int64_t at = unit + GetPgcOffset(u, j);
      std::shared_ptr<TPGC_Table>& pgc = views[at];
      if (!pgc) {
        pgc = std::make_shared<TPGC_Table>(Ifo(), Fmt(QStringLiteral("%s, unit %d, chain %d"), Name(), u + 1, j + 1));
        pgc->SetFrameRate(GetFrameRate());
        pgc->AttachTo(*this, at);
      }
      // A chain that two search pointers share takes its bytes once.
      if (seen.insert(at).second) size += pgc->GetSize();
      reach.Note(at, pgc->GetSize(), Fmt(QStringLiteral("unit %d, chain %d"), u + 1, j + 1));
      // A shared chain is listed once per search pointer, which keeps the list in step with the
      // index GetVMG_PGC computes.
      FPgcList.push_back(pgc);
    }
  }
  CheckEndAddress(4, size, "Program Chain Table: End address %d doesn't match table size %d");
  // The sum of sizes would not notice a chain placed far out: the parts may add up to 1000 bytes
  // while one of them reaches byte 5000. This check goes by position.
  CheckReach(reach, storedEnd);
  // Rounded only now, since the end address is compared with the exact size: 2049 bytes become
  // 4096.
  FSize = RoundUpToSector(size);
}

// --- title table -------------------------------------------------------------

TTitle_Program_Chain_Table::TTitle_Program_Chain_Table(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

void TTitle_Program_Chain_Table::Build(const std::vector<TPgcCounts>& Chains) {
  const int count = static_cast<int>(Chains.size());
  if (count > 0xFFFF) Fail(Fmt(QStringLiteral("%s: %d chains"), Name(), count));
  std::int64_t size = 8 * std::int64_t(count) + 8;
  for (const TPgcCounts& c : Chains) size += ChainSize(c, Name());

  FPgcList.clear();
  Resize(size);
  SetPgcCount(count);
  SetEndAddress(static_cast<std::uint32_t>(size - 1));
  // Offsets here count from the table's start, with no unit in between. With two chains the first
  // lies at 24 and, if it takes 404 bytes, the second at 428.
  std::int64_t position = 8 * std::int64_t(count) + 8;
  for (int n = 0; n < count; ++n) {
    // The first chain gets 0x81000000, the following ones their one-based number in the top byte:
    // 0x02000000, then 0x03000000.
    SetPgcCategory(n, n == 0 ? 0x81000000u : static_cast<std::uint32_t>(n + 1) << 24);
    SetPgcOffset(n, static_cast<std::uint32_t>(position));
    auto pgc = std::make_unique<TPGC_Table>(Ifo());
    pgc->SetFrameRate(GetFrameRate());
    pgc->AttachTo(*this, position);
    position += pgc->LayOut(Chains[n].Programs, Chains[n].Cells, Chains[n].Commands);
    FPgcList.push_back(std::move(pgc));
  }
  // The same tie between LayOut and GetPGCSize as in the menu table.
  if (size != position) Fail(QStringLiteral("Assertion failure"));
}

TPGC_Table& TTitle_Program_Chain_Table::GetPgc(int n) {
  if (n < 0 || n >= static_cast<int>(FPgcList.size()))
    Fail(Fmt(QStringLiteral("%s: chain %d of %d"), Name(), n, FPgcList.size()));
  return *FPgcList[static_cast<std::size_t>(n)];
}

void TTitle_Program_Chain_Table::SetFrameRate(std::uint8_t Value) {
  // Validates first, as in the menu table, so a rejected value leaves table and chains at the old
  // rate.
  TIfoPart::SetFrameRate(Value);
  for (auto& p : FPgcList) p->SetFrameRate(Value);
}

void TTitle_Program_Chain_Table::Parse() {
  FPgcList.clear();
  if (IsEmpty()) {
    FSize = 0;
    return;
  }
  CheckFits(8, "the header");
  const int count = GetPgcCount();
  CheckFits(8 + 8 * std::int64_t(count), "the search pointers");
  std::int64_t size = 8 * std::int64_t(count) + 8;
  const std::int64_t storedEnd = GetEndAddress();
  // The count is held to the table's own end before a chain is made for it.
  if (size > std::min<std::int64_t>(storedEnd + 1, Available()))
    Fail(Fmt(QStringLiteral("%s: %d search pointers do not fit the end address %d"), Name(), count, storedEnd));
  TReach reach;
  reach.Note(0, size, QStringLiteral("the search pointer table"));
  for (int n = 0; n < count; ++n) {
    // The name carries the one-based chain number, so an error thrown while the chain is parsed
    // tells which one failed.
    auto pgc = std::make_unique<TPGC_Table>(Ifo(), Fmt(QStringLiteral("%s, chain %d"), Name(), n + 1));
    pgc->SetFrameRate(GetFrameRate());
    // Rejects an offset outside the table's bytes and parses the chain, which gives GetSize its
    // value for the sum and the reach below.
    pgc->AttachTo(*this, GetPgcOffset(n));
    size += pgc->GetSize();
    reach.Note(GetPgcOffset(n), pgc->GetSize(), Fmt(QStringLiteral("chain %d"), n + 1));
    FPgcList.push_back(std::move(pgc));
  }
  CheckEndAddress(4, size, "Title Program chain Table: End address %d doesn't match table size %d");
  CheckReach(reach, storedEnd);
  FSize = RoundUpToSector(size);
}
