/*
 * Lays out, fills and reads one program chain: a fixed part with counts, stream controls, palette
 * and four offsets, and up to four sub-tables behind it. A new chain is attached to its bytes and
 * then given counts and offsets by LayOut; an existing one gets its size from Parse. The command,
 * program and cell methods find their sub-table through the stored offset, where 0 means absent,
 * so those offsets must be in place first. LayOut and Parse also record the command capacity,
 * which bounds later changes to the command counts.
 */
#include "U_IfoPgc.h"

#include "DelphiFormat.h"

#include <algorithm>
#include <cmath>

int GetPGCSize(int Programs, int Cells, int Commands) {
  // For 3 programs, 5 cells and 2 commands this is 236 + 4 + 140 + 24 = 404. The 28 bytes per cell
  // are 24 of playback and 4 of position information. LayOut must arrive at the same total.
  return PgcFixedSize + (Programs + 1) / 2 * 2 + 28 * Cells + (Commands > 0 ? 8 + 8 * Commands : 0);
}

TPGC_Table::TPGC_Table(TIfo* AIfo, QString Name) : TIfoPart(AIfo, std::move(Name)) {}

int TPGC_Table::LayOut(int Programs, int Cells, int Commands) {
  if (Commands < 0 || Commands > 255)
    Fail(Fmt(QStringLiteral("%s: %d commands, at most 255 fit"), Name(), Commands));
  SetProgramCount(Programs);
  SetCellCount(Cells);
  // Running offset from the chain's start. With 3 programs, 5 cells and 2 commands the command
  // table lands at 236, the program map at 260, cell playback at 264, cell positions at 384 and
  // the end at 404. Even with 255 commands, 99 programs and 255 cells the last offset is 8504, so
  // each fits its 16-bit field.
  int local = PgcFixedSize;
  SetCommandTableOffset(Commands > 0 ? local : 0);
  if (Commands > 0) local += 8 + 8 * Commands;
  SetProgramMapOffset(Programs > 0 ? local : 0);
  if (Programs > 0) local += (Programs + 1) / 2 * 2;
  SetCellPlaybackOffset(Cells > 0 ? local : 0);
  if (Cells > 0) local += 24 * Cells;
  SetCellPositionOffset(Cells > 0 ? local : 0);
  if (Cells > 0) local += 4 * Cells;
  CheckFits(local, "the laid-out chain");
  // Remembered apart from the stored counts: LayOut reserves room for commands but sets no command
  // count.
  FCommandCapacity = Commands;
  FSize = local;
  return local;
}

void TPGC_Table::SetProgramCount(int N) {
  if (N < 0 || N > MaxPgcPrograms)
    Fail(Fmt(QStringLiteral("%s: %d programs, at most %d are allowed"), Name(), N, MaxPgcPrograms));
  SetByte(2, static_cast<std::uint8_t>(N));
}

void TPGC_Table::SetCellCount(int N) {
  if (N < 0 || N > MaxPgcCells)
    Fail(Fmt(QStringLiteral("%s: %d cells, at most %d are allowed"), Name(), N, MaxPgcCells));
  SetByte(3, static_cast<std::uint8_t>(N));
}

void TPGC_Table::SetAudioStreamControl(int n, std::uint16_t Value) {
  if (n < 0 || n > 7) Fail(Fmt(QStringLiteral("%s: audio stream %d"), Name(), n));
  // The eight 2-byte entries fill bytes 12 to 27, right up to the sub-picture controls.
  SetBE16(12 + 2 * n, Value);
}

void TPGC_Table::SetSubpictureStreamControl(int n, std::uint32_t Value) {
  if (n < 0 || n > 31) Fail(Fmt(QStringLiteral("%s: sub-picture stream %d"), Name(), n));
  SetBE32(28 + 4 * n, Value);
}

void TPGC_Table::SetPaletteColor(int n, std::uint32_t Color) {
  if (n < 0 || n > 15) Fail(Fmt(QStringLiteral("%s: palette entry %d"), Name(), n));
  const long double r = Color & 0xFF, g = (Color >> 8) & 0xFF, b = (Color >> 16) & 0xFF;
  // Round is half to even: nearbyint in the default rounding mode.
  auto round = [](long double v) { return static_cast<int>(std::nearbyint(v)); };
  // Scales RGB to video range: luma spans 219 steps above 16, the two colour differences 223 steps
  // around 128. White (0xFFFFFF) gives 235, 128, 128.
  const long double y = r * 0.2989L * 219 / 255 + g * 0.5866L * 219 / 255 + b * 0.1145L * 219 / 255 + 16;
  const long double cr = r * 0.5L * 223 / 255 - g * 0.41869L * 223 / 255 - b * 0.08131L * 223 / 255;
  const long double cb = -r * 0.16874L * 223 / 255 - g * 0.33126L * 223 / 255 + b * 0.5L * 223 / 255;
  const int at = 164 + 4 * n;
  SetByte(at, 0);
  SetByte(at + 1, static_cast<std::uint8_t>(std::clamp(round(y), 16, 235)));
  // Pure red (0x0000FF) has cr 111.5, which rounds to 112 and makes 240; the clamp lowers it to
  // 239.
  SetByte(at + 2, static_cast<std::uint8_t>(std::clamp(round(cr) + 128, 16, 239)));
  SetByte(at + 3, static_cast<std::uint8_t>(std::clamp(round(cb) + 128, 16, 239)));
}

std::int64_t TPGC_Table::CommandTable() const {
  const int at = GetCommandTableOffset();
  // Offset 0 would send the callers to the chain's first bytes, which include its program and cell
  // counts.
  if (at == 0) Fail(Fmt(QStringLiteral("%s: the chain has no command table"), Name()));
  return at;
}

int TPGC_Table::GetPreCommandCount() const { return GetBE16(CommandTable()); }
int TPGC_Table::GetPostCommandCount() const { return GetBE16(CommandTable() + 2); }
int TPGC_Table::GetCellCommandCount() const { return GetBE16(CommandTable() + 4); }
int TPGC_Table::GetCommandTableEndAddress() const { return GetBE16(CommandTable() + 6); }
void TPGC_Table::SetCommandTableEndAddress(int V) { SetBE16(CommandTable() + 6, static_cast<std::uint16_t>(V)); }

void TPGC_Table::SetCommandCounts(int Pre, int Post) {
  // Cell commands share the capacity but are not changed here, so their stored count is added in.
  const int cell = GetCellCommandCount();
  if (Pre < 0 || Post < 0 || Pre + Post + cell > FCommandCapacity)
    Fail(Fmt(QStringLiteral("%s: %d pre-, %d post- and %d cell commands do not fit the %d laid out"), Name(), Pre,
             Post, cell, FCommandCapacity));
  SetBE16(CommandTable(), static_cast<std::uint16_t>(Pre));
  SetBE16(CommandTable() + 2, static_cast<std::uint16_t>(Post));
  // The end address counts from the table's start and includes its 8-byte header: two commands
  // give 2 * 8 + 7 = 23.
  SetCommandTableEndAddress((Pre + Post + cell) * 8 + 7);
}

// Each setter checks its new count together with the other stored one, so when room moves between
// the two kinds, the shrinking count goes first. With capacity 3 and 3 pre-commands, asking for 2
// post-commands throws until the pre-commands are cut to 1.
void TPGC_Table::SetPreCommandCount(int N) { SetCommandCounts(N, GetPostCommandCount()); }
void TPGC_Table::SetPostCommandCount(int N) { SetCommandCounts(GetPreCommandCount(), N); }

TIfoCommandSlot TPGC_Table::GetPreCommand(int n) {
  if (n < 0 || n >= GetPreCommandCount())
    Fail(Fmt(QStringLiteral("%s: pre-command %d of %d"), Name(), n, GetPreCommandCount()));
  return TIfoCommandSlot(Bytes(CommandTable() + 8 + 8 * n, 8).data(), 8);
}

TIfoCommandSlot TPGC_Table::GetPostCommand(int n) {
  if (n < 0 || n >= GetPostCommandCount())
    Fail(Fmt(QStringLiteral("%s: post-command %d of %d"), Name(), n, GetPostCommandCount()));
  // Post-commands follow the pre-commands directly: behind 2 of them the first lies at 8 + 16 = 24
  // in the table. Changing the pre-command count shifts this position without moving any bytes, so
  // set that count before filling post-commands.
  return TIfoCommandSlot(Bytes(CommandTable() + 8 + 8 * GetPreCommandCount() + 8 * n, 8).data(), 8);
}

void TPGC_Table::SetPreCommand(int n, const TIfoCommand& Command) {
  // GetPreCommand rejects an index at or above the stored count, so the count must be set first.
  std::ranges::copy(Command, GetPreCommand(n).begin());
}

void TPGC_Table::SetProgramEntryCell(int Program, int Cell) {
  // A missing map has offset 0, and the write would then land in the fixed part.
  if (Program < 0 || Program >= GetProgramCount() || GetProgramMapOffset() == 0)
    Fail(Fmt(QStringLiteral("%s: program %d of %d"), Name(), Program, GetProgramCount()));
  SetByte(GetProgramMapOffset() + Program, static_cast<std::uint8_t>(Cell));
}

std::int64_t TPGC_Table::CellPlayback(int n) const {
  if (n < 0 || n >= GetCellCount() || GetCellPlaybackOffset() == 0)
    Fail(Fmt(QStringLiteral("%s: cell %d of %d"), Name(), n, GetCellCount()));
  // Offset from the chain's start: with the playback table at 264, cell 2 has its record at 312.
  return GetCellPlaybackOffset() + 24 * n;
}

std::int64_t TPGC_Table::CellPosition(int n) const {
  if (n < 0 || n >= GetCellCount() || GetCellPositionOffset() == 0)
    Fail(Fmt(QStringLiteral("%s: cell %d of %d"), Name(), n, GetCellCount()));
  return GetCellPositionOffset() + 4 * n;
}

// The added constants are places inside the 24-byte record: the time takes bytes 4 to 7, the three
// sector numbers start at 8, 16 and 20. CellPlayback throws for a bad index before anything is
// written.
void TPGC_Table::SetCellCategory(int n, std::uint8_t Value) { SetByte(CellPlayback(n), Value); }
void TPGC_Table::SetCellStillTime(int n, std::uint8_t Value) { SetByte(CellPlayback(n) + 2, Value); }
void TPGC_Table::SetCellPlaybackTime(int n, std::uint32_t Frames) { SetDVDTime(CellPlayback(n) + 4, Frames); }
void TPGC_Table::SetCellFirstVobuStart(int n, std::uint32_t Sector) { SetBE32(CellPlayback(n) + 8, Sector); }
void TPGC_Table::SetCellLastVobuStart(int n, std::uint32_t Sector) { SetBE32(CellPlayback(n) + 16, Sector); }
void TPGC_Table::SetCellLastVobuEnd(int n, std::uint32_t Sector) { SetBE32(CellPlayback(n) + 20, Sector); }
void TPGC_Table::SetCellPositionVobId(int n, std::uint16_t Value) { SetBE16(CellPosition(n), Value); }
void TPGC_Table::SetCellPositionCellId(int n, std::uint8_t Value) { SetByte(CellPosition(n) + 3, Value); }

void TPGC_Table::InitFirstPlayPGC() {
  SetPlaybackTime(0);
  // Must come before the count, since SetPreCommandCount reaches the table through this offset.
  // That call also reads the post- and cell command counts stored there, so those bytes have to be
  // zero beforehand.
  SetCommandTableOffset(PgcFixedSize);
  // A chain attached to zeroed bytes has parsed a capacity of 0, which would refuse even one
  // command.
  if (FCommandCapacity < 1) FCommandCapacity = 1;
  SetPreCommandCount(1);
  MakeJumpTTCmd(GetPreCommand(0), 1);
}

void TPGC_Table::Parse() {
  if (IsEmpty()) return;
  // Counts and offsets lie in the fixed part, so it must be known to exist before they are read.
  CheckFits(PgcFixedSize, "the fixed part");
  const int cells = GetCellCount();
  const int programs = GetProgramCount();
  std::int64_t size = PgcFixedSize;
  // Each sub-table must lie inside the bytes behind the chain.
  auto subTable = [&](int offset, std::int64_t bytes, const char* what) {
    if (offset == 0) return;
    if (offset < PgcFixedSize)
      Fail(Fmt(QStringLiteral("%s: %s at offset %d overlaps the fixed part"), Name(), what, offset));
    CheckFits(offset + bytes, what);
    // Sizes are summed in whatever order the sub-tables lie, so gaps between them do not count.
    size += bytes;
  };
  subTable(GetCellPositionOffset(), 4 * cells, "the cell position table");
  subTable(GetCellPlaybackOffset(), 24 * cells, "the cell playback table");
  subTable(GetProgramMapOffset(), (programs + 1) / 2 * 2, "the program map");
  FCommandCapacity = 0;
  if (const int at = GetCommandTableOffset(); at != 0) {
    // Checks the 8-byte table header alone, because the counts read next come from it; the
    // commands are checked once their number is known.
    subTable(at, 8, "the command table");
    const int commands = GetPreCommandCount() + GetPostCommandCount() + GetCellCommandCount();
    CheckFits(at + 8 + 8 * std::int64_t(commands), "the command table");
    size += 8 * commands;
    // The commands found are all the room there is: later count changes may redistribute it but
    // not exceed it.
    FCommandCapacity = commands;
  }
  FSize = size;
}
