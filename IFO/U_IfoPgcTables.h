#pragma once
// The tables that hold program chains: the menu table (VMGM_PGCI_UT,
// VTSM_PGCI_UT: language units, each with its menu chains) and the title table
// (VTS_PGCIT). Each lays itself out from per-chain counts and hands out one
// view per chain, at the chain's place in the table's block, to be filled in
// place; both also parse a block read from a file.

#include "U_IfoPgc.h"

#include <memory>
#include <vector>

// Per-chain counts of programs, cells and commands.
struct TPgcCounts {
  int Programs = 0;
  int Cells = 0;
  int Commands = 0;
};

class TMenu_Program_Chain_Table : public TIfoPart {
public:
  TMenu_Program_Chain_Table(TIfo* AIfo, QString Name = QStringLiteral("Program Chain Table"));

  // PgcCounts: chains per language unit; Chains: the counts of every chain,
  // numbered across all units in order. Every unit is "en" with existence flags
  // 0x80; its first chain gets FirstCategory (0x83 a title-set root menu, 0x82
  // the VMG title menu), the others 0.
  void Build(const std::vector<int>& PgcCounts, const std::vector<TPgcCounts>& Chains,
             std::uint8_t FirstCategory = 0x83);
  TPGC_Table& GetVMG_PGC(int LuIndex, int PgcIndex);
  int GetPgcViewCount() const { return static_cast<int>(FPgcList.size()); }

  int GetLanguageUnitCount() const { return GetBE16(0); }
  void SetLanguageUnitCount(int N) { SetBE16(0, static_cast<std::uint16_t>(N)); }
  std::uint32_t GetEndAddress() const { return GetBE32(4); }
  void SetEndAddress(std::uint32_t V) { SetBE32(4, V); }
  void SetLanguageCode(int u, const QString& Code) { TIfoPart::SetLanguageCode(8 + 8 * u, Code); }
  void SetMenuExistence(int u, std::uint8_t Flags) { SetByte(11 + 8 * u, Flags); }
  std::uint32_t GetLanguageUnitOffset(int u) const { return GetBE32(12 + 8 * u); }
  void SetLanguageUnitOffset(int u, std::uint32_t Offset) { SetBE32(12 + 8 * u, Offset); }
  int GetPgcCount(int u) const { return GetBE16(GetLanguageUnitOffset(u)); }
  void SetPgcCount(int u, int N) { SetBE16(GetLanguageUnitOffset(u), static_cast<std::uint16_t>(N)); }
  void SetLanguageUnitEndAddress(int u, std::uint32_t V) { SetBE32(GetLanguageUnitOffset(u) + 4, V); }
  std::uint8_t GetPgcCategory(int u, int j) const { return GetByte(GetLanguageUnitOffset(u) + 8 + 8 * j); }
  void SetPgcCategory(int u, int j, std::uint8_t Value) { SetByte(GetLanguageUnitOffset(u) + 8 + 8 * j, Value); }
  std::uint32_t GetPgcOffset(int u, int j) const { return GetBE32(GetLanguageUnitOffset(u) + 12 + 8 * j); }
  void SetPgcOffset(int u, int j, std::uint32_t Offset) { SetBE32(GetLanguageUnitOffset(u) + 12 + 8 * j, Offset); }

  void SetFrameRate(std::uint8_t Value) override;

protected:
  void Parse() override;

private:
  // By search pointer; pointers to the same chain share its view.
  std::vector<std::shared_ptr<TPGC_Table>> FPgcList;
};

class TTitle_Program_Chain_Table : public TIfoPart {
public:
  TTitle_Program_Chain_Table(TIfo* AIfo, QString Name = QStringLiteral("Title Program chain Table"));

  // One chain per element; chain 0 is the entry chain of title 1 (0x81000000),
  // chain n gets (n + 1) shl 24.
  void Build(const std::vector<TPgcCounts>& Chains);
  TPGC_Table& GetPgc(int n);
  int GetPgcViewCount() const { return static_cast<int>(FPgcList.size()); }

  int GetPgcCount() const { return GetBE16(0); }
  void SetPgcCount(int N) { SetBE16(0, static_cast<std::uint16_t>(N)); }
  std::uint32_t GetEndAddress() const { return GetBE32(4); }
  void SetEndAddress(std::uint32_t V) { SetBE32(4, V); }
  std::uint32_t GetPgcCategory(int n) const { return GetBE32(8 + 8 * n); }
  void SetPgcCategory(int n, std::uint32_t Value) { SetBE32(8 + 8 * n, Value); }
  std::uint32_t GetPgcOffset(int n) const { return GetBE32(12 + 8 * n); }
  void SetPgcOffset(int n, std::uint32_t Offset) { SetBE32(12 + 8 * n, Offset); }

  void SetFrameRate(std::uint8_t Value) override;

protected:
  void Parse() override;

private:
  // By search pointer; pointers to the same chain share its view.
  std::vector<std::shared_ptr<TPGC_Table>> FPgcList;
};
