#pragma once
// One program chain: playback time, stream controls, sub-picture palette, the
// commands run before and after it, the program map and its cells' playback and
// position information. A chain lives as a view inside its program-chain table,
// or inside the VMG header sector (the first-play chain).

#include "U_IfoCommands.h"
#include "U_IfoPart.h"

// Programs are chapters: a player counts them below 100. Cells are byte-counted.
constexpr int MaxPgcPrograms = 99;
constexpr int MaxPgcCells = 255;
// The fixed part of a program chain.
constexpr int PgcFixedSize = 236;

// 236 + programs rounded up to even + 28 x cells + the command table (8 + 8 x
// commands, when there are any).
int GetPGCSize(int Programs, int Cells, int Commands);

class TPGC_Table : public TIfoPart {
public:
  TPGC_Table(TIfo* AIfo, QString Name = QStringLiteral("Program chain"));

  // Lays the chain out at the start of its (zeroed) bytes: the command table,
  // program map and cell tables follow the fixed part; returns the chain size.
  // More than 99 programs or 255 cells throws.
  int LayOut(int Programs, int Cells, int Commands);

  int GetProgramCount() const { return GetByte(2); }
  void SetProgramCount(int N);
  int GetCellCount() const { return GetByte(3); }
  void SetCellCount(int N);
  int GetCommandTableOffset() const { return GetBE16(228); }
  void SetCommandTableOffset(int V) { SetBE16(228, static_cast<std::uint16_t>(V)); }
  int GetProgramMapOffset() const { return GetBE16(230); }
  void SetProgramMapOffset(int V) { SetBE16(230, static_cast<std::uint16_t>(V)); }
  int GetCellPlaybackOffset() const { return GetBE16(232); }
  void SetCellPlaybackOffset(int V) { SetBE16(232, static_cast<std::uint16_t>(V)); }
  int GetCellPositionOffset() const { return GetBE16(234); }
  void SetCellPositionOffset(int V) { SetBE16(234, static_cast<std::uint16_t>(V)); }

  void SetPlaybackTime(std::uint32_t Frames) { SetDVDTime(4, Frames); }
  void SetUserOperations(std::uint32_t Mask) { SetBE32(8, Mask); }
  void SetAudioStreamControl(int n, std::uint16_t Value);
  void SetSubpictureStreamControl(int n, std::uint32_t Value);
  // Color with red in the low byte; entry n becomes 0, Y, Cr, Cb.
  void SetPaletteColor(int n, std::uint32_t Color);

  // Command table. The counts must fit the commands the chain was laid out for.
  int GetPreCommandCount() const;
  int GetPostCommandCount() const;
  int GetCellCommandCount() const;
  int GetCommandTableEndAddress() const;
  void SetCommandTableEndAddress(int V);
  void SetPreCommandCount(int N);
  void SetPostCommandCount(int N);
  // How many commands the command table has room for.
  int GetCommandCapacity() const { return FCommandCapacity; }
  void SetCommandCapacity(int N) { FCommandCapacity = N; }
  TIfoCommandSlot GetPreCommand(int n);
  TIfoCommandSlot GetPostCommand(int n);
  void SetPreCommand(int n, const TIfoCommand& Command);

  // Program (0-based) starts at Cell (1-based).
  void SetProgramEntryCell(int Program, int Cell);

  // Cells, n 0-based.
  void SetCellCategory(int n, std::uint8_t Value);
  void SetCellStillTime(int n, std::uint8_t Value);
  void SetCellPlaybackTime(int n, std::uint32_t Frames);
  void SetCellFirstVobuStart(int n, std::uint32_t Sector);
  void SetCellLastVobuStart(int n, std::uint32_t Sector);
  void SetCellLastVobuEnd(int n, std::uint32_t Sector);
  void SetCellPositionVobId(int n, std::uint16_t Value);
  void SetCellPositionCellId(int n, std::uint8_t Value);

  // Playback time 0, one pre-command: jump to title 1.
  void InitFirstPlayPGC();

protected:
  void Parse() override;

private:
  std::int64_t CommandTable() const;
  std::int64_t CellPlayback(int n) const;
  std::int64_t CellPosition(int n) const;
  void SetCommandCounts(int Pre, int Post);
  int FCommandCapacity = 0;
};
