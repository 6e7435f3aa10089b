#pragma once
// The tables through which a player finds titles and chapters: the VMG title
// search pointers (TT_SRPT), a title set's chapter search pointers
// (VTS_PTT_SRPT) and the VMG's copy of every title set's attributes (VTS_ATRT).

#include "U_IfoPart.h"

#include <vector>

constexpr int MaxDvdTitles = 99;
constexpr int MaxDvdTitleSets = 99;

class TVMG_PTT_SRPT_Table : public TIfoPart {
public:
  TVMG_PTT_SRPT_Table(TIfo* AIfo, QString Name = QStringLiteral("VMG_PTT_SRPT"));

  // Count titles with 1 angle and 1 chapter; title i in title set i + 1, as its
  // title 1. More than 99 titles throws.
  void Init(int Count);

  int GetTitleCount() const { return GetBE16(0); }
  void SetTitleCount(int N) { SetBE16(0, static_cast<std::uint16_t>(N)); }
  std::uint32_t GetEndAddress() const { return GetBE32(4); }
  void SetEndAddress(std::uint32_t V) { SetBE32(4, V); }
  void SetTitleType(int n, std::uint8_t V) { SetByte(Entry(n), V); }
  void SetAngleCount(int n, std::uint8_t V) { SetByte(Entry(n) + 1, V); }
  // A title's chapters are programs of its chain: at most 99.
  void SetChapterCount(int n, int V);
  int GetChapterCount(int n) const { return GetBE16(Entry(n) + 2); }
  void SetVtsNumber(int n, std::uint8_t V) { SetByte(Entry(n) + 6, V); }
  int GetVtsNumber(int n) const { return GetByte(Entry(n) + 6); }
  void SetVtsTitleNumber(int n, std::uint8_t V) { SetByte(Entry(n) + 7, V); }
  void SetVtsStartSector(int n, std::uint32_t V) { SetBE32(Entry(n) + 8, V); }
  std::uint32_t GetVtsStartSector(int n) const { return GetBE32(Entry(n) + 8); }

protected:
  void Parse() override;

private:
  std::int64_t Entry(int n) const;
};

class TVTS_PTT_SRPT_Table : public TIfoPart {
public:
  TVTS_PTT_SRPT_Table(TIfo* AIfo, QString Name = QStringLiteral("VTS_PTT_SRPT"));

  // One title whose chapter i starts program i + 1 of chain 1. The chapters of
  // several titles cannot be told apart by these arguments, so only one title is
  // accepted; more than 99 chapters throws.
  void Init(int TitleCount, int ChapterCount);

  int GetTitleCount() const { return GetBE16(0); }
  void SetTitleCount(int N) { SetBE16(0, static_cast<std::uint16_t>(N)); }
  std::uint32_t GetEndAddress() const { return GetBE32(4); }
  void SetEndAddress(std::uint32_t V) { SetBE32(4, V); }
  std::uint32_t GetTitleOffset(int t) const { return GetBE32(8 + 4 * std::int64_t(t)); }
  void SetTitleOffset(int t, std::uint32_t Offset) { SetBE32(8 + 4 * std::int64_t(t), Offset); }
  void SetChapterPgcNumber(int c, std::uint16_t V) { SetBE16(Chapter(c), V); }
  void SetChapterProgramNumber(int c, std::uint16_t V) { SetBE16(Chapter(c) + 2, V); }
  int GetChapterPgcNumber(int c) const { return GetBE16(Chapter(c)); }
  int GetChapterProgramNumber(int c) const { return GetBE16(Chapter(c) + 2); }

protected:
  void Parse() override;

private:
  std::int64_t Chapter(int c) const;
};

class TVMG_VTS_ATRT_Table : public TIfoPart {
public:
  TVMG_VTS_ATRT_Table(TIfo* AIfo, QString Name = QStringLiteral("VMG_VTS_ATRT"));

  // Copies each laid-out title set's category and attribute blocks.
  void Build(const std::vector<const TIfo*>& TitleSets);

  int GetTitleSetCount() const { return GetBE16(0); }
  void SetTitleSetCount(int N) { SetBE16(0, static_cast<std::uint16_t>(N)); }
  void SetEndAddress(std::uint32_t V) { SetBE32(4, V); }
  std::uint32_t GetAttributeOffset(int n) const { return GetBE32(8 + 4 * std::int64_t(n)); }
  void SetAttributeOffset(int n, std::uint32_t Offset) { SetBE32(8 + 4 * std::int64_t(n), Offset); }
  void SetAttributeEndAddress(int n, std::uint32_t V) { SetBE32(GetAttributeOffset(n), V); }

protected:
  // A read-back table keeps size 0 (it is never copied into a new file); its
  // header and record offsets are still checked against the bytes behind it.
  void Parse() override;
};

// Parental management and text data: never built, only viewed when read.
class TVMG_PTL_MAIT_Table : public TIfoPart {
public:
  explicit TVMG_PTL_MAIT_Table(TIfo* AIfo) : TIfoPart(AIfo, QStringLiteral("VMG_PTL_MAIT")) {}
};

class TVMG_TXTDT_MG_Table : public TIfoPart {
public:
  explicit TVMG_TXTDT_MG_Table(TIfo* AIfo) : TIfoPart(AIfo, QStringLiteral("VMG_TXTDT_MG")) {}
};
