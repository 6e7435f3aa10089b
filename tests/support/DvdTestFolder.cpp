#include "DvdTestFolder.h"

#include "U_IFO.h"

#include <QString>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b.at(at) = static_cast<std::uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<std::uint8_t>(v);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v >> 16);
  Put16(b, at + 2, v & 0xFFFF);
}

// Pack header with the system clock of a constant-rate stream at this sector.
void PackHeader(Bytes& b, std::uint32_t sector) {
  const std::uint64_t base = std::uint64_t(sector) * 2048 * 90000 / 1260000;
  const std::uint8_t head[4] = {0x00, 0x00, 0x01, 0xBA};
  std::copy(head, head + 4, b.begin());
  const std::uint64_t v = (std::uint64_t(1) << 46) | (((base >> 30) & 7) << 43) | (std::uint64_t(1) << 42) |
                          (((base >> 15) & 0x7FFF) << 27) | (std::uint64_t(1) << 26) | ((base & 0x7FFF) << 11) |
                          (std::uint64_t(1) << 10) | 1;
  for (int i = 0; i < 6; ++i) b[4 + i] = static_cast<std::uint8_t>(v >> (40 - 8 * i));
  b[10] = 0x01;
  b[11] = 0x89;
  b[12] = 0xC3;
  b[13] = 0xF8;
}

void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::uint32_t Frames(std::int64_t ticks, int rate) { return static_cast<std::uint32_t>(ticks * rate / 90000); }

struct Vobu {
  std::uint32_t Sector;
  std::int64_t Start;
  int Cell;
};
struct Cell {
  std::uint32_t First, LastVobu, Last;
  std::int64_t Duration;
};

// The VOB of a title or menu: VOBUs of one nav pack and padding packs.
Bytes MakeVob(int cells, int vobusPerCell, int rate, std::vector<Vobu>& vobus, std::vector<Cell>& cellList,
              const std::vector<TestNavPack::Button>& buttons = {}) {
  Bytes out;
  std::uint32_t sector = 0;
  std::int64_t t = 0;
  for (int c = 0; c < cells; ++c) {
    const std::uint32_t first = sector;
    const std::int64_t cellStart = t;
    for (int v = 0; v < vobusPerCell; ++v) {
      const bool last = v == vobusPerCell - 1;
      TestNavPack nav;
      nav.Lbn = sector;
      nav.VobuEndAddress = TestDvdPacksPerVobu - 1;
      nav.StartPtm = static_cast<std::uint32_t>(t);
      nav.EndPtm = static_cast<std::uint32_t>(t + TestDvdVobuTicks);
      nav.SeqEndPtm = last ? nav.EndPtm : 0;
      nav.ElapsedFrames = Frames(t - cellStart, rate);
      nav.FrameRate = rate;
      nav.CellId = c + 1;
      nav.NextVobu = last ? 0x3FFFFFFF : (0x80000000u | TestDvdPacksPerVobu);
      nav.PrevVobu = v == 0 ? 0x3FFFFFFF : (0x80000000u | TestDvdPacksPerVobu);
      nav.Buttons = buttons;
      const Bytes pack = MakeTestNavPack(nav);
      out.insert(out.end(), pack.begin(), pack.end());
      for (int p = 1; p < TestDvdPacksPerVobu; ++p) {
        const Bytes pad = MakeTestPaddingPack(sector + p);
        out.insert(out.end(), pad.begin(), pad.end());
      }
      vobus.push_back({sector, t, c + 1});
      sector += TestDvdPacksPerVobu;
      t += TestDvdVobuTicks;
    }
    cellList.push_back({first, sector - TestDvdPacksPerVobu, sector - 1, t - cellStart});
  }
  return out;
}

void FillAddressTables(const std::vector<Vobu>& vobus, const std::vector<Cell>& cells, TCell_Address_Table& cadt,
                       TVOBU_Address_Map& admap) {
  cadt.Init(static_cast<int>(cells.size()));
  cadt.SetVobCount(1);
  for (int k = 0; k < static_cast<int>(cells.size()); ++k) {
    cadt.SetVobId(k, 1);
    cadt.SetCellId(k, static_cast<std::uint8_t>(k + 1));
    cadt.SetStartSector(k, cells[k].First);
    cadt.SetLastSector(k, cells[k].Last);
  }
  admap.Init(static_cast<int>(vobus.size()));
  for (int n = 0; n < static_cast<int>(vobus.size()); ++n) admap.SetVobuSector(n, vobus[n].Sector);
}

void FillCells(TPGC_Table& pgc, const std::vector<Cell>& cells, int rate, std::uint8_t still) {
  std::int64_t total = 0;
  for (int k = 0; k < static_cast<int>(cells.size()); ++k) {
    const Cell& c = cells[k];
    pgc.SetProgramEntryCell(k, k + 1);
    pgc.SetCellCategory(k, k == 0 ? 2 : 8);
    pgc.SetCellStillTime(k, still);
    pgc.SetCellPlaybackTime(k, Frames(c.Duration, rate));
    pgc.SetCellFirstVobuStart(k, c.First);
    pgc.SetCellLastVobuStart(k, c.LastVobu);
    pgc.SetCellLastVobuEnd(k, c.Last);
    pgc.SetCellPositionVobId(k, 1);
    pgc.SetCellPositionCellId(k, static_cast<std::uint8_t>(k + 1));
    total += c.Duration;
  }
  pgc.SetPlaybackTime(Frames(total, rate));
}

void FillPalette(TPGC_Table& pgc) {
  const std::uint32_t colours[4] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00};  // red in the low byte
  for (int n = 0; n < 16; ++n) pgc.SetPaletteColor(n, n < 4 ? colours[n] : 0x808080);
}

void FillVideo(TIFOVideoAttributes& a, int rate, bool wide) {
  a.SetMpegVersion(1);
  a.SetVideoStandard(rate == 25 ? 1 : 0);
  a.SetAspectRatio(wide ? 3 : 0);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct TitleSetOut {
  std::unique_ptr<TIfo> Ifo;
  std::int64_t Sectors = 0;  // IFO, VOBs and BUP
  int Chapters = 0;
};

TitleSetOut WriteTitleSet(const std::filesystem::path& dir, int number, const TestDvdTitle& title, const TestDvd& dvd) {
  const int rate = dvd.FrameRate;
  std::vector<Vobu> vobus;
  std::vector<Cell> cells;
  const Bytes vob = MakeVob(title.Cells, title.VobusPerCell, rate, vobus, cells);
  const QString base = QString::asprintf("VTS_%02d_", number);
  WriteFile(dir / (base + "1.VOB").toStdString(), vob);

  TVTS_PTT_SRPT_Table ptt(nullptr);
  TTitle_Program_Chain_Table pgcit(nullptr);
  TTime_Map tmap(nullptr);
  TCell_Address_Table cadt(nullptr);
  TVOBU_Address_Map admap(nullptr);
  pgcit.SetFrameRate(static_cast<std::uint8_t>(rate));
  ptt.Init(1, title.Cells);
  pgcit.Build({{title.Cells, title.Cells, 4}});
  TPGC_Table& pgc = pgcit.GetPgc(0);
  pgc.SetPreCommandCount(2);
  pgc.SetPostCommandCount(2);
  MakeSetGPRMImmCmd(pgc.GetPreCommand(0), 1, 3, SET_MOV);
  MakeSetGPRMRegCmd(pgc.GetPreCommand(1), SPRM_TitleNumber, 0, SET_MOV);
  MakeSetGPRMImmCmd(pgc.GetPostCommand(0), 0, 3, SET_MOV);
  if (dvd.Menu) MakeCallSSVmgmPgcCmd(pgc.GetPostCommand(1), 1, 1);
  else MakeCallSSFirstPlayCmd(pgc.GetPostCommand(1), 1);
  for (int a = 0; a < static_cast<int>(title.AudioLanguages.size()); ++a)
    pgc.SetAudioStreamControl(a, static_cast<std::uint16_t>(0x8000 | (a << 8)));
  for (int s = 0; s < static_cast<int>(title.SubpictureLanguages.size()); ++s)
    pgc.SetSubpictureStreamControl(s, 0x80000000u | (std::uint32_t(s) << 24) | (s << 16) | (s << 8));
  FillPalette(pgc);
  FillCells(pgc, cells, rate, 0);
  FillAddressTables(vobus, cells, cadt, admap);

  std::vector<TTimeMapVobu> tv;
  for (const Vobu& v : vobus) tv.push_back({v.Sector, v.Start, v.Cell});
  const int count = TTime_Map::EntryCountFor(vobus.back().Start + TestDvdVobuTicks, 4);
  if (count > 0) {
    tmap.Init({count});
    tmap.SetTimeUnit(0, 4);
    tmap.SetEntries(0, TTime_Map::ComputeEntries(tv, count, 4));
  }

  TitleSetOut out;
  out.Ifo = std::make_unique<TIfo>();
  TIfo& ifo = *out.Ifo;
  ifo.SetFrameRate(static_cast<std::uint8_t>(rate));
  ifo.SetTitleSetNumber(static_cast<std::uint8_t>(number));
  ifo.BuildVts(&ptt, &pgcit, nullptr, count > 0 ? &tmap : nullptr, nullptr, nullptr, &cadt, &admap);
  const std::uint32_t ifoSectors = ifo.GetLastSectorOfIfo() + 1;
  const std::uint32_t vobSectors = static_cast<std::uint32_t>(vob.size() / 2048);
  ifo.SetMenuVobsSector(0);
  ifo.SetTtSrptOrTitleVobsSector(ifoSectors);
  ifo.SetLastSectorOfSet(2 * ifoSectors + vobSectors - 1);
  FillVideo(ifo.MenuAttributes(), rate, false);
  TIFOVideoAttributes& attrs = ifo.TitleAttributes();
  FillVideo(attrs, rate, title.Wide);
  attrs.SetAudioStreamCount(static_cast<int>(title.AudioLanguages.size()));
  for (int a = 0; a < static_cast<int>(title.AudioLanguages.size()); ++a)
    attrs.SetAudioStream(a, 0, 2, Q(title.AudioLanguages[a]));
  attrs.SetSubpictureStreamCount(static_cast<int>(title.SubpictureLanguages.size()));
  for (int s = 0; s < static_cast<int>(title.SubpictureLanguages.size()); ++s)
    attrs.SetSubpictureStream(s, Q(title.SubpictureLanguages[s]));
  ifo.SaveIfoAndBup(QString::fromStdString((dir / (base + "0.IFO").toStdString()).string()));
  out.Sectors = ifo.GetTitleSetSectorCount(QString::fromStdString(dir.string()));
  out.Chapters = title.Cells;
  return out;
}

// Commands of the first-play chain of a disc without a menu: title t is
// followed by title t + 1 (GPRM0 holds the number of the title that ended).
void NoMenuFirstPlay(TPGC_Table& fp, int n, bool loop) {
  if (n == 1) {
    fp.SetPreCommandCount(1);
    MakeJumpTTCmd(fp.GetPreCommand(0), 1);
    return;
  }
  const int count = loop ? 2 * n - 1 : 2 * n + 1;
  fp.SetPreCommandCount(count);
  const int gotos = loop ? n - 1 : n;
  for (int t = 1; t <= gotos; ++t)
    MakeGotoCmd(fp.GetPreCommand(t - 1), static_cast<std::uint8_t>(gotos + t + 1), 0, CMP_EQ,
                static_cast<std::uint16_t>(t));
  for (int t = 1; t <= n; ++t) MakeJumpTTCmd(fp.GetPreCommand(gotos + t - 1), static_cast<std::uint8_t>(t));
  if (!loop) MakeExitCmd(fp.GetPreCommand(2 * n));
}

}  // namespace

std::vector<std::uint8_t> MakeTestNavPack(const TestNavPack& nav) {
  Bytes b(2048, 0);
  PackHeader(b, nav.Lbn);
  const std::uint8_t sys[24] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x00, 0xE1, 0x7F,
                                0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
  std::copy(sys, sys + 24, b.begin() + 14);
  const std::uint8_t pciHead[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
  const std::uint8_t dsiHead[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
  std::copy(pciHead, pciHead + 7, b.begin() + 38);
  std::copy(dsiHead, dsiHead + 7, b.begin() + 1024);
  const std::size_t P = 45, D = 1031;
  Put32(b, P + 0x00, nav.Lbn);
  Put32(b, P + 0x0C, nav.StartPtm);
  Put32(b, P + 0x10, nav.EndPtm);
  Put32(b, P + 0x14, nav.SeqEndPtm);
  EncodeDVDTime(std::span<std::uint8_t, 4>(&b[P + 0x18], 4), nav.ElapsedFrames, static_cast<std::uint8_t>(nav.FrameRate));
  if (!nav.Buttons.empty()) {
    Put16(b, P + 0x60, 1);
    Put32(b, P + 0x66, 0xFFFFFFFF);
    Put32(b, P + 0x6A, 0xFFFFFFFF);
    b[P + 0x6E] = 1 << 4;  // one button group
    b[P + 0x71] = static_cast<std::uint8_t>(nav.Buttons.size());
    b[P + 0x72] = static_cast<std::uint8_t>(nav.Buttons.size());
    const std::uint8_t colours[8] = {0x06, 0x88, 0x0F, 0xFF, 0x0A, 0x88, 0x0F, 0xFF};
    std::copy(colours, colours + 8, b.begin() + P + 0x76);
    for (std::size_t i = 0; i < nav.Buttons.size(); ++i) {
      const auto& btn = nav.Buttons[i];
      const std::size_t e = P + 0x8E + 18 * i;
      b[e] = static_cast<std::uint8_t>((1 << 6) | (btn.X0 >> 4));
      b[e + 1] = static_cast<std::uint8_t>(((btn.X0 & 15) << 4) | (btn.X1 >> 8));
      b[e + 2] = static_cast<std::uint8_t>(btn.X1);
      b[e + 3] = static_cast<std::uint8_t>(btn.Y0 >> 4);
      b[e + 4] = static_cast<std::uint8_t>(((btn.Y0 & 15) << 4) | (btn.Y1 >> 8));
      b[e + 5] = static_cast<std::uint8_t>(btn.Y1);
      const int up = i == 0 ? static_cast<int>(nav.Buttons.size()) : static_cast<int>(i);
      const int down = i + 1 == nav.Buttons.size() ? 1 : static_cast<int>(i + 2);
      b[e + 6] = static_cast<std::uint8_t>(up);
      b[e + 7] = static_cast<std::uint8_t>(down);
      b[e + 8] = static_cast<std::uint8_t>(i + 1);
      b[e + 9] = static_cast<std::uint8_t>(i + 1);
      std::copy(btn.Command, btn.Command + 8, b.begin() + e + 10);
    }
  }
  Put32(b, D + 0x00, static_cast<std::uint32_t>(std::uint64_t(nav.Lbn) * 2048 * 90000 / 1260000));
  Put32(b, D + 0x04, nav.Lbn);
  Put32(b, D + 0x08, nav.VobuEndAddress);
  Put16(b, D + 0x18, static_cast<std::uint32_t>(nav.VobId));
  b[D + 0x1B] = static_cast<std::uint8_t>(nav.CellId);
  std::copy(b.begin() + P + 0x18, b.begin() + P + 0x1C, b.begin() + D + 0x1C);
  Put32(b, D + 0xEA, nav.NextVobu != 0x3FFFFFFF ? nav.NextVobu : 0xBFFFFFFF);
  for (int i = 0; i < 19; ++i) Put32(b, D + 0xEE + 4 * i, 0x3FFFFFFF);
  Put32(b, D + 0x13A, nav.NextVobu);
  Put32(b, D + 0x13E, nav.PrevVobu);
  for (int i = 0; i < 19; ++i) Put32(b, D + 0x142 + 4 * i, 0x3FFFFFFF);
  Put32(b, D + 0x18E, nav.PrevVobu != 0x3FFFFFFF ? nav.PrevVobu : 0xBFFFFFFF);
  return b;
}

std::vector<std::uint8_t> MakeTestPaddingPack(std::uint32_t Sector) {
  Bytes b(2048, 0xFF);
  PackHeader(b, Sector);
  const std::uint32_t n = 2048 - 14 - 6;
  const std::uint8_t head[4] = {0x00, 0x00, 0x01, 0xBE};
  std::copy(head, head + 4, b.begin() + 14);
  Put16(b, 18, n);
  return b;
}

std::filesystem::path WriteTestDvd(const std::filesystem::path& Folder, const TestDvd& Dvd) {
  const std::filesystem::path dir = Folder / "VIDEO_TS";
  std::filesystem::create_directories(dir);
  const int n = static_cast<int>(Dvd.Titles.size());
  const int rate = Dvd.FrameRate;

  std::vector<TitleSetOut> sets;
  for (int i = 0; i < n; ++i) sets.push_back(WriteTitleSet(dir, i + 1, Dvd.Titles[i], Dvd));

  TVMG_PTT_SRPT_Table tt(nullptr);
  TVMG_VTS_ATRT_Table atrt(nullptr);
  TCell_Address_Table mcadt(nullptr);
  TVOBU_Address_Map madmap(nullptr);
  TMenu_Program_Chain_Table vmgm(nullptr);
  vmgm.SetFrameRate(static_cast<std::uint8_t>(rate));
  std::vector<const TIfo*> ifos;
  for (const auto& s : sets) ifos.push_back(s.Ifo.get());
  atrt.Build(ifos);
  tt.Init(n);

  std::int64_t menuSectors = 0;
  if (Dvd.Menu) {
    std::vector<TestNavPack::Button> buttons;
    for (int t = 0; t < n; ++t) {
      TestNavPack::Button b{82, 299, 140 + 60 * t, 187 + 60 * t, {}};
      TIfoCommand cmd;
      MakeJumpTTCmd(cmd, static_cast<std::uint8_t>(t + 1));
      std::copy(cmd.begin(), cmd.end(), b.Command);
      buttons.push_back(b);
    }
    std::vector<Vobu> vobus;
    std::vector<Cell> cells;
    const Bytes vob = MakeVob(1, 1, rate, vobus, cells, buttons);
    WriteFile(dir / "VIDEO_TS.VOB", vob);
    menuSectors = static_cast<std::int64_t>(vob.size() / 2048);
    FillAddressTables(vobus, cells, mcadt, madmap);
    vmgm.Build({1}, {{1, 1, 0}}, 0x82);
    TPGC_Table& page = vmgm.GetVMG_PGC(0, 0);
    page.SetSubpictureStreamControl(0, 0x80000000u);
    FillPalette(page);
    FillCells(page, cells, rate, 255);
  }

  TIfo vmg;
  vmg.SetFrameRate(static_cast<std::uint8_t>(rate));
  auto build = [&] {
    vmg.BuildVmg(&tt, &atrt, Dvd.Menu ? &mcadt : nullptr, Dvd.Menu ? &madmap : nullptr, Dvd.Menu ? &vmgm : nullptr);
  };
  build();  // once to learn its size, which places the title sets
  const std::int64_t vmgSectors = 2 * std::int64_t(vmg.GetLastSectorOfIfo() + 1) + menuSectors;
  std::int64_t start = vmgSectors;
  for (int i = 0; i < n; ++i) {
    tt.SetTitleType(i, Dvd.Menu ? 0x3C : 0x14);
    tt.SetChapterCount(i, sets[i].Chapters);
    tt.SetVtsStartSector(i, static_cast<std::uint32_t>(start));
    start += sets[i].Sectors;
  }
  build();
  const std::uint32_t ifoSectors = vmg.GetLastSectorOfIfo() + 1;
  vmg.SetTitleSetCount(static_cast<std::uint16_t>(n));
  vmg.SetLastSectorOfSet(static_cast<std::uint32_t>(vmgSectors - 1));
  vmg.SetMenuVobsSector(Dvd.Menu ? ifoSectors : 0);
  FillVideo(vmg.MenuAttributes(), rate, false);
  TPGC_Table& fp = vmg.FirstPlayPGC();
  if (Dvd.Menu) {
    vmg.MenuAttributes().SetSubpictureStreamCount(1);
    vmg.MenuAttributes().SetSubpictureStream(0, "");
    MakeJumpSSVmgmPgcCmd(fp.GetPreCommand(0), 1);
  } else {
    NoMenuFirstPlay(fp, n, Dvd.Loop);
  }
  vmg.UpdateVmgMatEndAddress();
  vmg.SaveIfoAndBup(QString::fromStdString((dir / "VIDEO_TS.IFO").string()));
  return dir;
}

}  // namespace testsupport
