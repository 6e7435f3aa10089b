#pragma once
// One whole DVD navigation file: the video manager (VIDEO_TS.IFO, "VMG") or a
// title set's information (VTS_nn_0.IFO, "VTS"), held as one block of whole
// sectors. Sector 0 is the header (MAT); the tables follow, each on a sector
// boundary. The authoring code builds every table free-standing, hands them to
// BuildVts or BuildVmg, which lay the file out and copy them in, fills the other
// header fields and saves the same bytes as IFO and then as BUP. A file read
// back is outside input: every table is attached only where the file has bytes
// for it, and a broken one is refused with a message naming the table.

#include "U_IfoAddressTables.h"
#include "U_IfoPart.h"
#include "U_IfoPgc.h"
#include "U_IfoPgcTables.h"
#include "U_IfoTitleTables.h"

#include <QString>

#include <memory>

class TIfo : public TIfoPart {
public:
  // The largest navigation file accepted when reading.
  static constexpr std::int64_t MaxFileSize = 64 * 1024 * 1024;
  // The first-play chain lives in the header sector from byte 1024 on.
  static constexpr int FirstPlayPGCAddress = 1024;
  static constexpr int FirstPlayCommandCapacity = (2048 - FirstPlayPGCAddress - PgcFixedSize - 8) / 8;

  TIfo();
  ~TIfo() override;

  // Any table may be null (absent).
  void BuildVts(TVTS_PTT_SRPT_Table* PTT_SRPT, TTitle_Program_Chain_Table* PGCIT,
                TMenu_Program_Chain_Table* VTSM_PGCI_UT, TTime_Map* TMAPT, TCell_Address_Table* VTSM_C_ADT,
                TVOBU_Address_Map* VTSM_VOBU_ADMAP, TCell_Address_Table* VTS_C_ADT,
                TVOBU_Address_Map* VTS_VOBU_ADMAP);
  void BuildVmg(TVMG_PTT_SRPT_Table* TT_SRPT, TVMG_VTS_ATRT_Table* VTS_ATRT, TCell_Address_Table* VMGM_C_ADT,
                TVOBU_Address_Map* VMGM_VOBU_ADMAP, TMenu_Program_Chain_Table* VMGM_PGCI_UT);

  // Reads a whole file and, when it is valid, attaches every table. A table
  // that does not fit the file throws EIfoAssertion and leaves no table
  // attached. Returns the file size.
  std::int64_t LoadFromStream(TStream& Stream) override;
  // Opens and reads a file; "Cannot open file %s" when it cannot be opened.
  std::int64_t LoadFromFile(const QString& FileName);
  bool IsValid() const;
  bool IsVts() const;

  // Writes the whole block, replacing the file only once every byte is written
  // ("Cannot create file %s" when it cannot be created).
  void SaveToFile(const QString& FileName);
  // The same bytes as IFO and then as its BUP (the ".IFO" name with ".BUP").
  void SaveIfoAndBup(const QString& IfoFileName);
  const QString& FileName() const { return FFileName; }

  void SetFrameRate(std::uint8_t Value) override;

  std::uint8_t GetTitleSetNumber() const { return FTitleSetNumber; }
  void SetTitleSetNumber(std::uint8_t N) { FTitleSetNumber = N; }
  // The sectors of the set's VOBs in Folder plus those of this file and its BUP.
  std::int64_t GetTitleSetSectorCount(const QString& Folder) const;

  // MAT end address of a VMG: the byte address of the first-play chain's last byte.
  void UpdateVmgMatEndAddress();

  // Header fields.
  QString GetIdentifier() const;
  void SetIdentifier(bool IsVts);
  void SetLastSectorOfSet(std::uint32_t V) { SetBE32(0x0C, V); }
  std::uint32_t GetLastSectorOfSet() const { return GetBE32(0x0C); }
  std::uint32_t GetLastSectorOfIfo() const { return GetBE32(0x1C); }
  void SetLastSectorOfIfo(std::uint32_t V) { SetBE32(0x1C, V); }
  void SetRegionMask(std::uint8_t V) { SetByte(0x23, V); }
  void SetVolumeCount(std::uint16_t V) { SetBE16(0x26, V); }
  void SetVolumeNumber(std::uint16_t V) { SetBE16(0x28, V); }
  void SetSideId(std::uint8_t V) { SetByte(0x2A, V); }
  void SetTitleSetCount(std::uint16_t V) { SetBE16(0x3E, V); }
  int GetTitleSetCount() const { return GetBE16(0x3E); }
  void SetProviderId(const QString& Text);
  void SetVmgMatEndAddress(std::uint32_t V) { SetBE32(0x80, V); }
  void SetVtsMatEndAddress(std::uint32_t V) { SetBE32(0x80, V); }
  std::uint32_t GetFirstPlayPGCAddress() const { return GetBE32(0x84); }
  void SetFirstPlayPGCAddress(std::uint32_t V) { SetBE32(0x84, V); }
  std::uint32_t GetMenuVobsSector() const { return GetBE32(0xC0); }
  void SetMenuVobsSector(std::uint32_t V) { SetBE32(0xC0, V); }
  std::uint32_t GetTtSrptOrTitleVobsSector() const { return GetBE32(0xC4); }
  void SetTtSrptOrTitleVobsSector(std::uint32_t V) { SetBE32(0xC4, V); }
  std::uint32_t GetPgciUtOrPttSrptSector() const { return GetBE32(0xC8); }
  void SetPgciUtOrPttSrptSector(std::uint32_t V) { SetBE32(0xC8, V); }
  std::uint32_t GetPtlMaitOrPgcitSector() const { return GetBE32(0xCC); }
  void SetPtlMaitOrPgcitSector(std::uint32_t V) { SetBE32(0xCC, V); }
  std::uint32_t GetVtsAtrtOrMenuPgciUtSector() const { return GetBE32(0xD0); }
  void SetVtsAtrtOrMenuPgciUtSector(std::uint32_t V) { SetBE32(0xD0, V); }
  std::uint32_t GetTxtdtMgOrTmaptSector() const { return GetBE32(0xD4); }
  void SetTxtdtMgOrTmaptSector(std::uint32_t V) { SetBE32(0xD4, V); }
  std::uint32_t GetMenuCAdtSector() const { return GetBE32(0xD8); }
  void SetMenuCAdtSector(std::uint32_t V) { SetBE32(0xD8, V); }
  std::uint32_t GetMenuVobuAdmapSector() const { return GetBE32(0xDC); }
  void SetMenuVobuAdmapSector(std::uint32_t V) { SetBE32(0xDC, V); }
  std::uint32_t GetTitleCAdtSector() const { return GetBE32(0xE0); }
  void SetTitleCAdtSector(std::uint32_t V) { SetBE32(0xE0, V); }
  std::uint32_t GetTitleVobuAdmapSector() const { return GetBE32(0xE4); }
  void SetTitleVobuAdmapSector(std::uint32_t V) { SetBE32(0xE4, V); }

  // The file's parts: views attached when read (and the attribute blocks and
  // first-play chain after a build).
  TPGC_Table& FirstPlayPGC() { return *FFirstPlayPGC; }
  TVMG_PTT_SRPT_Table& VMG_PTT_SRPT() { return *FVMG_PTT_SRPT; }
  TMenu_Program_Chain_Table& VMGM_PGCI_UT() { return *FVMGM_PGCI_UT; }
  TVMG_PTL_MAIT_Table& VMG_PTL_MAIT() { return *FVMG_PTL_MAIT; }
  TVMG_VTS_ATRT_Table& VMG_VTS_ATRT() { return *FVMG_VTS_ATRT; }
  TVMG_TXTDT_MG_Table& VMG_TXTDT_MG() { return *FVMG_TXTDT_MG; }
  TCell_Address_Table& VMGM_C_ADT() { return *FVMGM_C_ADT; }
  TVOBU_Address_Map& VMGM_VOBU_ADMAP() { return *FVMGM_VOBU_ADMAP; }
  TIFOVideoAttributes& MenuAttributes() { return *FMenuAttributes; }
  TVTS_PTT_SRPT_Table& VTS_PTT_SRPT() { return *FVTS_PTT_SRPT; }
  TTitle_Program_Chain_Table& VTS_PGCIT() { return *FVTS_PGCIT; }
  TMenu_Program_Chain_Table& VTSM_PGCI_UT() { return *FVTSM_PGCI_UT; }
  TTime_Map& VTS_TMAPT() { return *FVTS_TMAPT; }
  TCell_Address_Table& VTSM_C_ADT() { return *FVTSM_C_ADT; }
  TVOBU_Address_Map& VTSM_VOBU_ADMAP() { return *FVTSM_VOBU_ADMAP; }
  TCell_Address_Table& VTS_C_ADT() { return *FVTS_C_ADT; }
  TVOBU_Address_Map& VTS_VOBU_ADMAP() { return *FVTS_VOBU_ADMAP; }
  TIFOVideoAttributes& TitleAttributes() { return *FTitleAttributes; }

private:
  struct TPlacement {
    TIfoPart* Table;
    int Pointer;  // MAT byte of the table's sector number
  };
  void LayOut(bool IsVts, std::initializer_list<TPlacement> Tables);
  void CopyToSector(const TIfoPart* Table, std::int64_t Sector);
  void AttachTables();
  void DetachTables();
  template <typename F>
  void ForEachPart(F f);

  std::unique_ptr<TPGC_Table> FFirstPlayPGC;
  std::unique_ptr<TVMG_PTT_SRPT_Table> FVMG_PTT_SRPT;
  std::unique_ptr<TMenu_Program_Chain_Table> FVMGM_PGCI_UT;
  std::unique_ptr<TVMG_PTL_MAIT_Table> FVMG_PTL_MAIT;
  std::unique_ptr<TVMG_VTS_ATRT_Table> FVMG_VTS_ATRT;
  std::unique_ptr<TVMG_TXTDT_MG_Table> FVMG_TXTDT_MG;
  std::unique_ptr<TCell_Address_Table> FVMGM_C_ADT;
  std::unique_ptr<TVOBU_Address_Map> FVMGM_VOBU_ADMAP;
  std::unique_ptr<TIFOVideoAttributes> FMenuAttributes;
  std::unique_ptr<TVTS_PTT_SRPT_Table> FVTS_PTT_SRPT;
  std::unique_ptr<TTitle_Program_Chain_Table> FVTS_PGCIT;
  std::unique_ptr<TMenu_Program_Chain_Table> FVTSM_PGCI_UT;
  std::unique_ptr<TTime_Map> FVTS_TMAPT;
  std::unique_ptr<TCell_Address_Table> FVTSM_C_ADT;
  std::unique_ptr<TVOBU_Address_Map> FVTSM_VOBU_ADMAP;
  std::unique_ptr<TCell_Address_Table> FVTS_C_ADT;
  std::unique_ptr<TVOBU_Address_Map> FVTS_VOBU_ADMAP;
  std::unique_ptr<TIFOVideoAttributes> FTitleAttributes;

  QString FFileName;
  std::uint8_t FTitleSetNumber = 0;
};
