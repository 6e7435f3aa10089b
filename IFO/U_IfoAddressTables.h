#pragma once
// Positions inside a VOB set: the cell address table (C_ADT), the VOBU address
// map (VOBU_ADMAP) and the title set's time map (VTS_TMAPT). Sector numbers
// count from the first sector of the VOB set.

#include "U_IfoPart.h"

#include <span>
#include <vector>

class TCell_Address_Table : public TIfoPart {
public:
  TCell_Address_Table(TIfo* AIfo, QString Name = QStringLiteral("C_ADT"));

  void Init(int Count);
  int GetCellEntryCount() const;

  int GetVobCount() const { return GetBE16(0); }
  void SetVobCount(int N) { SetBE16(0, static_cast<std::uint16_t>(N)); }
  std::uint32_t GetEndAddress() const { return GetBE32(4); }
  void SetEndAddress(std::uint32_t V) { SetBE32(4, V); }
  void SetVobId(int n, std::uint16_t V) { SetBE16(Entry(n), V); }
  void SetCellId(int n, std::uint8_t V) { SetByte(Entry(n) + 2, V); }
  void SetStartSector(int n, std::uint32_t V) { SetBE32(Entry(n) + 4, V); }
  void SetLastSector(int n, std::uint32_t V) { SetBE32(Entry(n) + 8, V); }
  int GetVobId(int n) const { return GetBE16(Entry(n)); }
  int GetCellId(int n) const { return GetByte(Entry(n) + 2); }
  std::uint32_t GetStartSector(int n) const { return GetBE32(Entry(n) + 4); }
  std::uint32_t GetLastSector(int n) const { return GetBE32(Entry(n) + 8); }

protected:
  void Parse() override;

private:
  std::int64_t Entry(int n) const;
};

class TVOBU_Address_Map : public TIfoPart {
public:
  TVOBU_Address_Map(TIfo* AIfo, QString Name = QStringLiteral("VOBU_ADMAP"));

  void Init(int Count);
  int GetVobuCount() const;

  std::uint32_t GetEndAddress() const { return GetBE32(0); }
  void SetEndAddress(std::uint32_t V) { SetBE32(0, V); }
  void SetVobuSector(int n, std::uint32_t Sector) { SetBE32(Entry(n), Sector); }
  std::uint32_t GetVobuSector(int n) const { return GetBE32(Entry(n)); }

protected:
  void Parse() override;

private:
  std::int64_t Entry(int n) const;
};

// One VOBU as the time map sees it.
struct TTimeMapVobu {
  std::uint32_t Sector;     // first sector, from the start of the VOB set
  std::int64_t StartTime;   // 90 kHz
  int CellId;
};

class TTime_Map : public TIfoPart {
public:
  static constexpr std::uint32_t DiscontinuityFlag = 0x80000000u;

  TTime_Map(TIfo* AIfo, QString Name = QStringLiteral("Time Map"));

  // One map per element, with that many entries (at most 65535 each).
  void Init(const std::vector<int>& EntryCounts);

  int GetMapCount() const { return GetBE16(0); }
  void SetMapCount(int N) { SetBE16(0, static_cast<std::uint16_t>(N)); }
  std::uint32_t GetEndAddress() const { return GetBE32(4); }
  void SetEndAddress(std::uint32_t V) { SetBE32(4, V); }
  std::uint32_t GetMapOffset(int m) const { return GetBE32(MapPointer(m)); }
  void SetMapOffset(int m, std::uint32_t Offset) { SetBE32(MapPointer(m), Offset); }
  int GetEntryCount(int m) const { return GetBE16(Map(m) + 2); }
  void SetEntryCount(int m, int N);
  int GetTimeUnit(int m) const { return GetByte(Map(m)); }
  void SetTimeUnit(int m, std::uint8_t Seconds) { SetByte(Map(m), Seconds); }
  std::uint32_t GetEntry(int m, int i) const { return GetBE32(Entry(m, i)); }
  void SetEntry(int m, int i, std::uint32_t Value) { SetBE32(Entry(m, i), Value); }
  // Writes Entries into map m from entry 0 on.
  void SetEntries(int m, std::span<const std::uint32_t> Entries);

  // Number of entries for a title whose last VOBU ends at EndTime (90 kHz):
  // the duration over the time unit, rounded half to even; 0 means no map.
  static int EntryCountFor(std::int64_t EndTime, int TimeUnitSeconds);
  // The entries of a map of Count steps of TimeUnitSeconds over Vobus (in
  // order): entry j - 1 is the last VOBU that starts before j steps, flagged
  // when the cell changes. A step past the last VOBU's start takes the last
  // VOBU, so no entry after the first is ever 0 once the title has left sector 0.
  static std::vector<std::uint32_t> ComputeEntries(std::span<const TTimeMapVobu> Vobus, int Count,
                                                   int TimeUnitSeconds);

protected:
  void Parse() override;

private:
  std::int64_t MapPointer(int m) const;
  std::int64_t Map(int m) const;
  std::int64_t Entry(int m, int i) const;
};
