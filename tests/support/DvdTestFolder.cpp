/*
 * Writes a small DVD-Video folder whose streams hold navigation packs and padding, with no
 * pictures or sound. MakeVob lays out a stream and notes the sectors and times of its VOBUs and
 * cells, and the tables of the navigation files are filled from these same lists, so both sides
 * agree. WriteTestDvd writes the title sets first, because the VMG needs their attributes, chapter
 * counts and sizes. It then adds the menu, if asked for, and builds the VMG twice, as its own size
 * decides where the title sets start. Failed writes throw std::runtime_error.
 */
#include "DvdTestFolder.h"

#include "U_IFO.h"
#include "U_VOB.h"

#include "Stream.h"

#include <QString>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The system clock of a constant-rate stream (mux rate 25200, 1,260,000 bytes a
// second) at this sector, in 90 kHz ticks.
std::uint64_t ClockAt(std::uint32_t sector) { return std::uint64_t(sector) * 2048 * 90000 / 1260000; }

// The pack header of this sector, and the system header when asked.
void PutPackHeader(TMemoryStream& out, std::uint32_t sector, bool withSystemHeader) {
  TMPEG2_program_pack pack;
  // ClockAt counts in 90 kHz ticks, and the factor 300 turns them into 27 MHz units. Sector 100
  // gives 204800 * 90000 / 1260000 = 14628 ticks, fraction dropped, and so 4388400 units.
  if (!pack.SetSCR(static_cast<double>(ClockAt(sector)) * 300)) throw std::runtime_error("SCR out of range");
  // The number of bytes is checked because everything after the header relies on its place in the
  // sector.
  const int expected = TMPEG2_program_pack::HeaderSize + (withSystemHeader ? TMPEG2_program_pack::SystemHeaderSize : 0);
  if (pack.WriteToStream(out, withSystemHeader) != expected) throw std::runtime_error("pack header not written");
}

void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // The one test covers a failed open as well as a failed write, since the stream stays in its
  // error state.
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// Multiplies before dividing, and drops a part of a frame: 45000 ticks at 25 frames a second give
// 12, not 12.5.
std::uint32_t Frames(std::int64_t ticks, int rate) { return static_cast<std::uint32_t>(ticks * rate / 90000); }

// One VOBU as the tables need it: its first sector counted from the start of the VOB, its start in
// 90 kHz ticks, and the number of its cell, from 1.
struct Vobu {
  std::uint32_t Sector;
  std::int64_t Start;
  int Cell;
};
// Sectors are counted from the start of the VOB. First and Last are the cell's outer sectors, both
// included, while LastVobu is where its final VOBU begins. Duration is in 90 kHz ticks.
struct Cell {
  std::uint32_t First, LastVobu, Last;
  std::int64_t Duration;
};

// The VOB of a title or menu: VOBUs of one nav pack and padding packs.
Bytes MakeVob(int cells, int vobusPerCell, int rate, std::vector<Vobu>& vobus, std::vector<Cell>& cellList,
              const std::vector<TestNavPack::Button>& buttons = {}) {
  Bytes out;
  // Sector and time run on from cell to cell, so the VOB has one unbroken clock. Both output lists
  // are appended to, so the caller passes them in empty.
  std::uint32_t sector = 0;
  std::int64_t t = 0;
  for (int c = 0; c < cells; ++c) {
    const std::uint32_t first = sector;
    const std::int64_t cellStart = t;
    for (int v = 0; v < vobusPerCell; ++v) {
      const bool last = v == vobusPerCell - 1;
      TestNavPack nav;
      nav.Lbn = sector;
      // Counted from the navigation pack itself, so it is one less than the number of packs.
      nav.VobuEndAddress = TestDvdPacksPerVobu - 1;
      nav.StartPtm = static_cast<std::uint32_t>(t);
      nav.EndPtm = static_cast<std::uint32_t>(t + TestDvdVobuTicks);
      // The last VOBU of a cell carries an end time for the video sequence; 0 in the others says
      // that it goes on.
      nav.SeqEndPtm = last ? nav.EndPtm : 0;
      // Elapsed time starts at zero again in each cell, unlike the start time above.
      nav.ElapsedFrames = Frames(t - cellStart, rate);
      nav.FrameRate = rate;
      nav.CellId = c + 1;
      // Links stay inside the cell: its last VOBU has no next one and its first no previous one.
      // The distance is the same constant both ways because the VOBUs are equally long, and the
      // top bit marks a target with video.
      nav.NextVobu = last ? 0x3FFFFFFF : (0x80000000u | TestDvdPacksPerVobu);
      nav.PrevVobu = v == 0 ? 0x3FFFFFFF : (0x80000000u | TestDvdPacksPerVobu);
      nav.Buttons = buttons;
      const Bytes pack = MakeTestNavPack(nav);
      out.insert(out.end(), pack.begin(), pack.end());
      for (int p = 1; p < TestDvdPacksPerVobu; ++p) {
        // The padding pack gets its own sector number, so its clock goes on from the pack before
        // it.
        const Bytes pad = MakeTestPaddingPack(sector + p);
        out.insert(out.end(), pad.begin(), pad.end());
      }
      vobus.push_back({sector, t, c + 1});
      sector += TestDvdPacksPerVobu;
      t += TestDvdVobuTicks;
    }
    // sector already points past the cell here. With 4 packs per VOBU and 2 VOBUs, the first cell
    // would get First 0, LastVobu 4 and Last 7.
    cellList.push_back({first, sector - TestDvdPacksPerVobu, sector - 1, t - cellStart});
  }
  return out;
}

void FillAddressTables(const std::vector<Vobu>& vobus, const std::vector<Cell>& cells, TCell_Address_Table& cadt,
                       TVOBU_Address_Map& admap) {
  cadt.Init(static_cast<int>(cells.size()));
  // The cells all belong to VOB 1 and are numbered from 1, which must match the cell positions set
  // in FillCells.
  cadt.SetVobCount(1);
  for (int k = 0; k < static_cast<int>(cells.size()); ++k) {
    cadt.SetVobId(k, 1);
    cadt.SetCellId(k, static_cast<std::uint8_t>(k + 1));
    cadt.SetStartSector(k, cells[k].First);
    cadt.SetLastSector(k, cells[k].Last);
  }
  admap.Init(static_cast<int>(vobus.size()));
  // One address per navigation pack, in rising order, as MakeVob noted them.
  for (int n = 0; n < static_cast<int>(vobus.size()); ++n) admap.SetVobuSector(n, vobus[n].Sector);
}

void FillCells(TPGC_Table& pgc, const std::vector<Cell>& cells, int rate, std::uint8_t still) {
  std::int64_t total = 0;
  for (int k = 0; k < static_cast<int>(cells.size()); ++k) {
    const Cell& c = cells[k];
    // Each cell is a program of its own, which is why a title has as many chapters as cells.
    // Indexes count from 0, but the stored cell number counts from 1.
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
  // The cell lengths are added up in ticks and converted once, so parts of a frame are not dropped
  // cell by cell.
  pgc.SetPlaybackTime(Frames(total, rate));
}

// Gives the first four entries distinct colours and makes the other twelve grey, so a test can
// tell which entry was used.
void FillPalette(TPGC_Table& pgc) {
  const std::uint32_t colours[4] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00};  // red in the low byte
  for (int n = 0; n < 16; ++n) pgc.SetPaletteColor(n, n < 4 ? colours[n] : 0x808080);
}

// A rate of 25 selects PAL, and other rates select NTSC. Aspect 3 is 16:9 and 0 is 4:3.
void FillVideo(TIFOVideoAttributes& a, int rate, bool wide) {
  a.SetMpegVersion(1);
  a.SetVideoStandard(rate == 25 ? 1 : 0);
  a.SetAspectRatio(wide ? 3 : 0);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// What WriteTestDvd needs from a finished title set. The IFO object is kept alive because the
// VMG's attribute table is built from the objects of all sets.
struct TitleSetOut {
  std::unique_ptr<TIfo> Ifo;
  std::int64_t Sectors = 0;  // IFO, VOBs and BUP
  int Chapters = 0;
};

// Writes the VOB first, then builds the tables from its cell list, and last saves the IFO and its
// backup. The title needs at least one cell with one VOBU, as the time map reads the last VOBU.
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
  // The pre-commands set GPRM3 to 1 and copy the title number to GPRM0. The first-play chain of a
  // disc without a menu reads GPRM0 to choose what follows. The first post-command sets GPRM3 back
  // to 0.
  MakeSetGPRMImmCmd(pgc.GetPreCommand(0), 1, 3, SET_MOV);
  MakeSetGPRMRegCmd(pgc.GetPreCommand(1), SPRM_TitleNumber, 0, SET_MOV);
  MakeSetGPRMImmCmd(pgc.GetPostCommand(0), 0, 3, SET_MOV);
  // After the title the disc goes to the menu page, or back to first play if there is none.
  // Without the second way nothing would lead on to the next title.
  if (dvd.Menu) MakeCallSSVmgmPgcCmd(pgc.GetPostCommand(1), 1, 1);
  else MakeCallSSFirstPlayCmd(pgc.GetPostCommand(1), 1);
  // The top bit marks the stream as present, and its number stands in the high byte: stream 1
  // gives 0x8100.
  for (int a = 0; a < static_cast<int>(title.AudioLanguages.size()); ++a)
    pgc.SetAudioStreamControl(a, static_cast<std::uint16_t>(0x8000 | (a << 8)));
  // The same stream number goes into three of the four bytes, for different display modes, with
  // the top bit as the present mark: stream 1 gives 0x81010100.
  for (int s = 0; s < static_cast<int>(title.SubpictureLanguages.size()); ++s)
    pgc.SetSubpictureStreamControl(s, 0x80000000u | (std::uint32_t(s) << 24) | (s << 16) | (s << 8));
  FillPalette(pgc);
  FillCells(pgc, cells, rate, 0);
  FillAddressTables(vobus, cells, cadt, admap);

  std::vector<TTimeMapVobu> tv;
  for (const Vobu& v : vobus) tv.push_back({v.Sector, v.Start, v.Cell});
  // The title's length is the start of its last VOBU plus one VOBU. If no entry of 4 seconds fits,
  // count is 0 and the set gets no time map at all, as BuildVts is then passed null.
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
  // The IFO's size is known only after BuildVts, and the sector numbers below depend on it.
  const std::uint32_t ifoSectors = ifo.GetLastSectorOfIfo() + 1;
  const std::uint32_t vobSectors = static_cast<std::uint32_t>(vob.size() / 2048);
  // 0 says that the set has no menu VOBs, so the title VOB follows directly after the IFO.
  ifo.SetMenuVobsSector(0);
  ifo.SetTtSrptOrTitleVobsSector(ifoSectors);
  // The set consists of IFO, VOB and a backup as long as the IFO. Sectors count from 0: with 5
  // sectors of IFO and 100 of VOB the last one is 2 * 5 + 100 - 1 = 109.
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
  // Saved last, once sectors, video attributes and stream languages are in place.
  ifo.SaveIfoAndBup(QString::fromStdString((dir / (base + "0.IFO").toStdString()).string()));
  // Asked for after the files of the set are in the folder. WriteTestDvd adds this number to find
  // where the next set starts.
  out.Sectors = ifo.GetTitleSetSectorCount(QString::fromStdString(dir.string()));
  out.Chapters = title.Cells;
  return out;
}

// Commands of the first-play chain of a disc without a menu: title t is
// followed by title t + 1 (GPRM0 holds the number of the title that ended).
void NoMenuFirstPlay(TPGC_Table& fp, int n, bool loop) {
  // With one title there is nothing to compare, so the chain is a single jump.
  if (n == 1) {
    fp.SetPreCommandCount(1);
    MakeJumpTTCmd(fp.GetPreCommand(0), 1);
    return;
  }
  // Comparisons come first, then a jump per title, then an exit if the disc does not loop. Three
  // titles need 2 + 3 = 5 commands with a loop and 3 + 3 + 1 = 7 without.
  const int count = loop ? 2 * n - 1 : 2 * n + 1;
  fp.SetPreCommandCount(count);
  const int gotos = loop ? n - 1 : n;
  // Command numbers count from 1. With three titles and a loop, the jumps are commands 3 to 5:
  // after title 1 the goto leads to command 4, title 2. After title 3, or at the start with GPRM0
  // still 0, no goto matches and command 3 starts title 1. Without a loop, title 3 leads to
  // command 7, the exit.
  for (int t = 1; t <= gotos; ++t)
    MakeGotoCmd(fp.GetPreCommand(t - 1), static_cast<std::uint8_t>(gotos + t + 1), 0, CMP_EQ,
                static_cast<std::uint16_t>(t));
  for (int t = 1; t <= n; ++t) MakeJumpTTCmd(fp.GetPreCommand(gotos + t - 1), static_cast<std::uint8_t>(t));
  if (!loop) MakeExitCmd(fp.GetPreCommand(2 * n));
}

}  // namespace

// Turns the plain values of a TestNavPack into one sector: pack header, system header and the
// navigation data. Buttons are optional, and without them no highlight fields are set after Init.
// Throws if the written size is wrong.
std::vector<std::uint8_t> MakeTestNavPack(const TestNavPack& nav) {
  TMPEG2_Nav_Pack n;
  n.Init();
  n.SetFrameRate(static_cast<std::uint8_t>(nav.FrameRate));
  n.SetNavPackLBN(nav.Lbn);
  n.SetVobuStartPTM(nav.StartPtm);
  n.SetVobuEndPTM(nav.EndPtm);
  n.SetVobuSeqEndPTM(nav.SeqEndPtm);
  n.SetCellElapsedTime(nav.ElapsedFrames);
  if (!nav.Buttons.empty()) {
    const int count = static_cast<int>(nav.Buttons.size());
    n.SetHighlightStatus(1);
    // The largest possible end times keep the buttons usable for as long as the menu stands still.
    n.SetHighlightEndPTM(0xFFFFFFFF);
    n.SetButtonSelectEndPTM(0xFFFFFFFF);
    n.SetButtonGroupCount(1);
    n.SetButtonCount(static_cast<std::uint8_t>(count));
    n.SetNumericSelectButtonCount(static_cast<std::uint8_t>(count));
    // Group 1: selection and action colour and contrast.
    const std::uint8_t colours[8] = {0x06, 0x88, 0x0F, 0xFF, 0x0A, 0x88, 0x0F, 0xFF};
    std::copy(colours, colours + 8, n.GetButtonColorTable().begin());
    for (int i = 0; i < count; ++i) {
      const auto& btn = nav.Buttons[static_cast<std::size_t>(i)];
      // Refers to the one colour group filled above; 0 would select none.
      n.SetButtonColorNumber(i, 1);
      n.SetButtonXStart(i, btn.X0);
      n.SetButtonXEnd(i, btn.X1);
      n.SetButtonYStart(i, btn.Y0);
      n.SetButtonYEnd(i, btn.Y1);
      // Buttons in a column: up and down wrap around, left and right stay.
      n.SetButtonUp(i, i == 0 ? count : i);
      // Of three buttons, the first has up 3 and down 2, and the last has up 2 and down 1. Stored
      // button numbers count from 1, while i counts from 0.
      n.SetButtonDown(i, i + 1 == count ? 1 : i + 2);
      n.SetButtonLeft(i, i + 1);
      n.SetButtonRight(i, i + 1);
      std::copy(btn.Command, btn.Command + 8, n.GetButtonCommand(i).begin());
    }
  }
  // Must equal the clock in the pack header written below; both come from the same sector number.
  n.SetNavPackSCR(static_cast<std::uint32_t>(ClockAt(nav.Lbn)));
  n.SetVobuEndAddress(nav.VobuEndAddress);
  n.SetVobIdn(static_cast<std::uint16_t>(nav.VobId));
  n.SetCellIdn(static_cast<std::uint8_t>(nav.CellId));
  // Forward: next video VOBU, 19 time steps, next VOBU. Backward: previous VOBU,
  // 19 time steps, previous video VOBU. Every VOBU here has video.
  constexpr std::uint32_t kNone = 0x3FFFFFFF, kNoVideo = 0xBFFFFFFF;
  const int last = TMPEG2_Nav_Pack::SearchEntries - 1;
  for (int i = 1; i < last; ++i) {
    n.SetForwardSearch(i, kNone);
    n.SetBackwardSearch(i, kNone);
  }
  // The outer slots hold the link to the neighbour. If there is none, the slot for the next video
  // VOBU takes kNoVideo and the plain one takes kNone, which is what NextVobu already holds.
  n.SetForwardSearch(0, nav.NextVobu != kNone ? nav.NextVobu : kNoVideo);
  n.SetForwardSearch(last, nav.NextVobu);
  // The order is mirrored here: index 0 is the plain previous VOBU, and the last index is the one
  // with video.
  n.SetBackwardSearch(0, nav.PrevVobu);
  n.SetBackwardSearch(last, nav.PrevVobu != kNone ? nav.PrevVobu : kNoVideo);

  TMemoryStream out;
  PutPackHeader(out, nav.Lbn, true);
  if (n.WriteToStream(out) != TMPEG2_Nav_Pack::WriteSize) throw std::runtime_error("navigation pack not written");
  return out.Data();
}

std::vector<std::uint8_t> MakeTestPaddingPack(std::uint32_t Sector) {
  TMemoryStream out;
  PutPackHeader(out, Sector, false);
  // A padding packet fills the rest of the sector.
  const std::uint32_t n = 2048 - TMPEG2_program_pack::HeaderSize - 6;
  // The length field leaves out the packet's own six leading bytes. With a pack header of 14
  // bytes, n is 2048 - 14 - 6 = 2028, stored as 0x07 0xEC.
  const std::uint8_t head[6] = {0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.WriteBuffer(head, 6);
  const Bytes fill(n, 0xFF);
  out.WriteBuffer(fill.data(), static_cast<std::int64_t>(fill.size()));
  return out.Data();
}

// Creates the VIDEO_TS folder inside Folder and returns the path of that inner folder. Files that
// are already there under the same names are overwritten.
std::filesystem::path WriteTestDvd(const std::filesystem::path& Folder, const TestDvd& Dvd) {
  const std::filesystem::path dir = Folder / "VIDEO_TS";
  std::filesystem::create_directories(dir);
  const int n = static_cast<int>(Dvd.Titles.size());
  const int rate = Dvd.FrameRate;

  std::vector<TitleSetOut> sets;
  // Title sets are numbered from 1, and each holds one title, so title number and set number are
  // the same.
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
    // The menu is one cell with a single VOBU, so its one navigation pack carries the buttons.
    const Bytes vob = MakeVob(1, 1, rate, vobus, cells, buttons);
    WriteFile(dir / "VIDEO_TS.VOB", vob);
    menuSectors = static_cast<std::int64_t>(vob.size() / 2048);
    FillAddressTables(vobus, cells, mcadt, madmap);
    vmgm.Build({1}, {{1, 1, 0}}, 0x82);
    TPGC_Table& page = vmgm.GetVMG_PGC(0, 0);
    // Marks sub-picture stream 0 as present, in step with the one stream entered in the menu
    // attributes below.
    page.SetSubpictureStreamControl(0, 0x80000000u);
    FillPalette(page);
    // A still time of 255 holds the page without end, so the disc waits for a button.
    FillCells(page, cells, rate, 255);
  }

  TIfo vmg;
  vmg.SetFrameRate(static_cast<std::uint8_t>(rate));
  // Called twice with the same tables. Without a menu, the menu tables are passed as null and so
  // left out.
  auto build = [&] {
    vmg.BuildVmg(&tt, &atrt, Dvd.Menu ? &mcadt : nullptr, Dvd.Menu ? &madmap : nullptr, Dvd.Menu ? &vmgm : nullptr);
  };
  build();  // once to learn its size, which places the title sets
  // The VMG takes up its IFO, a backup of the same size and the menu VOB. The first title set
  // starts right behind them.
  const std::int64_t vmgSectors = 2 * std::int64_t(vmg.GetLastSectorOfIfo() + 1) + menuSectors;
  std::int64_t start = vmgSectors;
  for (int i = 0; i < n; ++i) {
    tt.SetTitleType(i, Dvd.Menu ? 0x3C : 0x14);
    tt.SetChapterCount(i, sets[i].Chapters);
    tt.SetVtsStartSector(i, static_cast<std::uint32_t>(start));
    // Each set starts where the one before it ends: with 20 sectors of VMG and 110 in the first
    // set, the second starts at 130.
    start += sets[i].Sectors;
  }
  // The second build takes in the types, chapter counts and start sectors just entered. The number
  // of rows was fixed by Init, so the size that placed the sets still holds.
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
    // On a disc with a menu, first play goes to the menu page, and the buttons lead on from there.
    MakeJumpSSVmgmPgcCmd(fp.GetPreCommand(0), 1);
  } else {
    NoMenuFirstPlay(fp, n, Dvd.Loop);
  }
  // Comes after the first-play commands, since their number has a bearing on how long that part of
  // the file is.
  vmg.UpdateVmgMatEndAddress();
  vmg.SaveIfoAndBup(QString::fromStdString((dir / "VIDEO_TS.IFO").string()));
  return dir;
}

}  // namespace testsupport
