/*
 * Writes a DVD's navigation files, an IFO with its BUP for each title set and one pair for the
 * disc, from the records of VOBs already in the folder. WriteIfoFiles checks the collections
 * against the limits and file sizes first, then writes the title sets, whose sizes and attributes
 * the disc's own file needs, and that file last. Titles, menu chains and first play work together
 * through shared general registers and the chain numbers of TMenuPlan. Failures travel as
 * exceptions to WriteIfoFiles, which logs them and returns false.
 */
#include "authoring/U_DVDMux_50_Ifo.h"

#include "U_DVDPalette.h"
#include "U_IFO.h"
#include "U_IfoErrors.h"
#include "mux/U_VobuCollection.h"
#include "source/UserChapterList.h"

#include "Stream.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// General registers of the disc's programme: the title last started, the
// sequential-play and loop options (set by first play) and "a title plays".
constexpr std::uint8_t GprmTitle = 0;
// First play sets this and GprmLoop on a disc with a menu; without one, looping is built into the
// first-play commands themselves.
constexpr std::uint8_t GprmSequential = 1;
constexpr std::uint8_t GprmLoop = 2;
// Each title chain sets this to 1 before its cells and to 0 after them.
constexpr std::uint8_t GprmPlaying = 3;

// Title-set root menu: every user operation but menu calls, resume and a few
// navigation keys is prohibited while it hands over to the disc menu.
constexpr std::uint32_t RootMenuUserOperations = 0x00080BC1;
// A still time of 255 holds the picture without limit, so a menu page waits for a button.
constexpr std::uint8_t InfiniteStill = 255;

// Keeps the message as a QString, so the log gets it without a trip through the std::string of
// what().
class EAuthoring : public std::runtime_error {
public:
  explicit EAuthoring(const QString& Text) : std::runtime_error(Text.toStdString()), Message(Text) {}
  QString Message;
};

[[noreturn]] void Refuse(const QString& Text) { throw EAuthoring(Text); }

// Ticks count 90000 to the second, and part frames are dropped: at 25, 900000 ticks give 250
// frames and 5400 ticks give 1, not 1.5. The early return keeps a negative duration from wrapping
// in the unsigned result.
std::uint32_t Frames(std::int64_t Ticks, int FrameRate) {
  if (Ticks <= 0) return 0;
  return static_cast<std::uint32_t>(Ticks * FrameRate / 90000);
}

// Palette entries are kept with red in bits 16-23; the chain's YCrCb conversion
// takes red in the low byte.
std::uint32_t RedLow(std::uint32_t Color) {
  // 0x112233 becomes 0x332211; the top byte is cleared.
  return ((Color & 0xFF) << 16) | (Color & 0xFF00) | ((Color >> 16) & 0xFF);
}

// In the video attributes 1 means PAL and 0 NTSC, whose nominal rate here is 30.
std::uint8_t Standard(int FrameRate) { return FrameRate == 25 ? 1 : 0; }
// The attribute codes are 3 for 16:9 and 0 for 4:3.
std::uint8_t Aspect(const TVobuCollection& C) { return C.Wide() ? 3 : 0; }

// The VOB set's sectors as the multiplexer recorded them.
std::int64_t VobSectors(const TVobuCollection& C) { return std::int64_t(C.LastSector()) + 1; }

// Checks what a collection must hold before any file is written.
void CheckCollection(const TVobuCollection& C, const QString& What) {
  // An empty set is refused first, because FillAddressTables later reads the last cell without
  // asking whether there is one.
  const int cells = C.Cells().Count();
  if (C.Count() == 0 || cells == 0) Refuse(Fmt(QStringLiteral("%s holds no video"), What));
  // Standard() takes whatever is not 25 for NTSC, so other rates must stop here.
  if (C.FrameRate() != 25 && C.FrameRate() != 30)
    Refuse(Fmt(QStringLiteral("%s has the frame rate %d; a DVD has 25 or 30"), What, C.FrameRate()));
  if (cells > MaxTitleCells)
    Refuse(Fmt(QStringLiteral("%s has %d cells; a DVD program chain holds at most %d"), What, cells, MaxTitleCells));
  for (int k = 0; k < cells; ++k) {
    const TCell& c = C.Cells().Items(k);
    // Equal sectors pass: a cell of a single VOBU has FirstSector equal to LastVobuStart. VOB and
    // cell ids count from 1, so 0 cannot name one.
    if (c.FirstSector < 0 || c.FirstSector > c.LastVobuStart || c.LastVobuStart > c.LastSector ||
        c.LastSector > C.LastSector() || c.VobId == 0 || c.Chapter == 0)
      Refuse(Fmt(QStringLiteral("%s: cell %d lies at sectors %d to %d (last VOBU at %d, VOB %d, cell id %d) in a VOB "
                                "set of %d sectors"),
                 What, k + 1, c.FirstSector, c.LastSector, c.LastVobuStart, c.VobId, c.Chapter, VobSectors(C)));
  }
}

// Sector count of the VOB files of a title set (Number 1-based) or of the menu
// VOB (Number 0) found in Folder.
std::int64_t VobFileSectors(const QDir& Folder, int Number) {
  // A missing menu file has size 0, and parts are added up to the first gap, so absent files show
  // as a wrong sector count in CheckVobFiles. A trailing piece shorter than 2048 bytes is not
  // counted.
  std::int64_t bytes = 0;
  if (Number == 0) {
    bytes = QFileInfo(Folder.filePath(QStringLiteral("VIDEO_TS.VOB"))).size();
  } else {
    // Part 0 is left out, being the name of a title set's menu VOB.
    for (int part = 1; part < 10; ++part) {
      const QFileInfo fi(Folder.filePath(QString::asprintf("VTS_%02d_%d.VOB", Number, part)));
      if (!fi.exists()) break;
      bytes += fi.size();
    }
  }
  return bytes / 2048;
}

void CheckVobFiles(const QDir& Folder, int Number, const TVobuCollection& C, const QString& What) {
  // The tables are filled with sector numbers from the multiplexer's record, so with files of
  // another length they would send a player to wrong places.
  const std::int64_t onDisc = VobFileSectors(Folder, Number);
  if (onDisc != VobSectors(C))
    Refuse(Fmt(QStringLiteral("%s: its VOB files in %s hold %d sectors, but %d were written"), What, Folder.path(),
               onDisc, VobSectors(C)));
}

void FillAddressTables(const TVobuCollection& C, TVOBU_Address_Map& Admap, TCell_Address_Table& Cadt) {
  Admap.Init(C.Count());
  for (int i = 0; i < C.Count(); ++i) Admap.SetVobuSector(i, static_cast<std::uint32_t>(C.Items(i).StartSector));
  const TCellList& cells = C.Cells();
  Cadt.Init(cells.Count());
  // The last cell's id stands for the number of VOBs, which relies on the ids rising from 1 in
  // cell order.
  Cadt.SetVobCount(cells.Items(cells.Count() - 1).VobId);
  for (int k = 0; k < cells.Count(); ++k) {
    const TCell& c = cells.Items(k);
    Cadt.SetVobId(k, c.VobId);
    Cadt.SetCellId(k, c.Chapter);
    Cadt.SetStartSector(k, static_cast<std::uint32_t>(c.FirstSector));
    Cadt.SetLastSector(k, static_cast<std::uint32_t>(c.LastSector));
  }
}

void FillStreamsAndPalette(TPGC_Table& Pgc, const TVobuCollection& C) {
  // Slots without a stream are written as well, with the control value the collection gives for
  // them.
  for (int a = 0; a < TVobuCollection::MaxAudioStreams; ++a) Pgc.SetAudioStreamControl(a, C.GetAudioStreamControl(a));
  for (int s = 0; s < TVobuCollection::MaxSubpictureStreams; ++s)
    Pgc.SetSubpictureStreamControl(s, C.GetSubpictureStreamControl(s));
  for (int n = 0; n < TDVDPalette::MaxColors; ++n) Pgc.SetPaletteColor(n, RedLow(C.GetPaletteColor(n)));
}

// Cell Index of C becomes cell Slot of Pgc; gives its playback frames.
std::uint32_t FillCell(TPGC_Table& Pgc, int Slot, const TCell& Cell, int FrameRate, std::uint8_t Category,
                       std::uint8_t Still) {
  // The sectors count from the start of the VOB set, so they hold wherever the set lands on the
  // disc. Callers build the chain's playback time from the returned frames.
  const std::uint32_t frames = Frames(Cell.Duration, FrameRate);
  Pgc.SetCellCategory(Slot, Category);
  Pgc.SetCellStillTime(Slot, Still);
  Pgc.SetCellPlaybackTime(Slot, frames);
  Pgc.SetCellFirstVobuStart(Slot, static_cast<std::uint32_t>(Cell.FirstSector));
  Pgc.SetCellLastVobuStart(Slot, static_cast<std::uint32_t>(Cell.LastVobuStart));
  Pgc.SetCellLastVobuEnd(Slot, static_cast<std::uint32_t>(Cell.LastSector));
  Pgc.SetCellPositionVobId(Slot, Cell.VobId);
  Pgc.SetCellPositionCellId(Slot, Cell.Chapter);
  return frames;
}

void CopyStreamAttributes(TIFOVideoAttributes& A, const TVobuCollection& C) {
  const int audio = std::min(C.AudioStreamCount(), A.MaxAudioStreams());
  A.SetAudioStreamCount(audio);
  for (int a = 0; a < audio; ++a) {
    const auto rec = C.GetAudioAttributes(a);
    std::copy(rec.begin(), rec.end(), A.GetAudioAttributes(a).begin());
  }
  // A stream's record sits at its slot, and a reader takes every record from
  // the count on to be unused: the count reaches the last present slot.
  int subs = 0;
  // With slots 0 and 2 filled, subs ends at 3 and the empty slot 1 is counted.
  for (int s = 0; s < TVobuCollection::MaxSubpictureStreams; ++s)
    if (C.SubpicturePresent(s)) subs = s + 1;
  subs = std::min(subs, A.MaxSubpictureStreams());
  A.SetSubpictureStreamCount(subs);
  for (int s = 0; s < A.MaxSubpictureStreams(); ++s) {
    const auto rec = C.GetSubpictureAttributes(s);
    std::copy(rec.begin(), rec.end(), A.GetSubpictureAttributes(s).begin());
  }
}

void SetVideo(TIFOVideoAttributes& A, int FrameRate, std::uint8_t AspectRatio, bool Film) {
  // Code 1 stands for MPEG-2, 0 for MPEG-1.
  A.SetMpegVersion(1);
  A.SetVideoStandard(Standard(FrameRate));
  A.SetAspectRatio(AspectRatio);
  A.SetFilmMode(Film);
}

// The plan of the disc's menu domain, fixed before anything is written.
struct TMenuPlan {
  // Chain numbers start at 1 and follow the order in which BuildMenuChains adds its counts; when
  // one changes, the other must follow. Two pages and three titles give entry 1, pages 2 and 3,
  // launchers 4 to 6, next step 7 and dispatcher 8.
  int Pages = 0;
  int Titles = 0;
  std::vector<int> TitleButtons;  // per page
  int EntryChain() const { return 1; }
  int PageChain(int Page) const { return Page + 2; }  // Page 0-based
  int Launcher(int Title) const { return Pages + 1 + Title; }  // Title 1-based
  int NextStep() const { return Pages + Titles + 2; }
  int Dispatcher() const { return Pages + Titles + 3; }
};

TMenuPlan PlanMenu(const IMenuPageLayout* Layout, const TVobuCollection& Menu, int Titles) {
  if (Layout == nullptr) Refuse(QStringLiteral("The menu VOB is given without the layout of its pages"));
  TMenuPlan plan;
  plan.Titles = Titles;
  plan.Pages = Layout->PageCount();
  if (plan.Pages < 1) Refuse(QStringLiteral("The menu has no pages"));
  // Page p plays menu cell p, so there must be a cell for each page; cells beyond the last page
  // get no chain.
  if (plan.Pages > Menu.Cells().Count())
    Refuse(Fmt(QStringLiteral("The menu has %d pages but its VOB only %d cells"), plan.Pages, Menu.Cells().Count()));
  for (int p = 0; p < plan.Pages; ++p) plan.TitleButtons.push_back(Layout->TitleButtonCount(p));
  return plan;
}

// The Ifo stays alive after it is saved because WriteVmg builds the disc's attribute table from
// it; Sectors places the set that follows.
struct TTitleSetFile {
  std::unique_ptr<TIfo> Ifo;
  std::int64_t Sectors = 0;  // IFO, VOBs and BUP
};

// One title set's VTS_nn_0.IFO and BUP.
TTitleSetFile WriteTitleSet(const QDir& Folder, int Number, const TVobuCollection& C, const TMenuPlan* Menu,
                            const TIfoParametersContext& Params) {
  const int rate = C.FrameRate();
  const auto fr = static_cast<std::uint8_t>(rate);
  const int cells = C.Cells().Count();

  TVOBU_Address_Map admap(nullptr);
  TCell_Address_Table cadt(nullptr);
  admap.SetFrameRate(fr);
  cadt.SetFrameRate(fr);
  FillAddressTables(C, admap, cadt);

  std::unique_ptr<TTime_Map> tmap = C.BuildTimeMap(4);
  if (tmap) tmap->SetFrameRate(fr);

  TTitle_Program_Chain_Table pgcit(nullptr);
  pgcit.SetFrameRate(fr);
  // One program and one cell per chapter, with room for the two pre-commands and two post-commands
  // set below.
  pgcit.Build({{cells, cells, 4}});
  TPGC_Table& pgc = pgcit.GetPgc(0);
  pgc.SetPreCommandCount(2);
  pgc.SetPostCommandCount(2);
  MakeSetGPRMImmCmd(pgc.GetPreCommand(0), 1, GprmPlaying, SET_MOV);
  // Copying the player's own title number records the title however it was started, so the menu or
  // first play can tell which one just ended.
  MakeSetGPRMRegCmd(pgc.GetPreCommand(1), SPRM_TitleNumber, GprmTitle, SET_MOV);
  MakeSetGPRMImmCmd(pgc.GetPostCommand(0), 0, GprmPlaying, SET_MOV);
  // A title cannot jump into another title set, so it calls the disc's menu domain, or first play
  // where there is no menu, to move on. With sequential play the dispatcher picks the next title;
  // otherwise the entry chain opens the menu.
  if (Menu) {
    const int target = Params.SequentialPlayback ? Menu->Dispatcher() : Menu->EntryChain();
    MakeCallSSVmgmPgcCmd(pgc.GetPostCommand(1), static_cast<std::uint16_t>(target), 1);
  } else {
    MakeCallSSFirstPlayCmd(pgc.GetPostCommand(1), 1);
  }
  FillStreamsAndPalette(pgc, C);
  // The chain lasts as long as its cells together, so that a player's time
  // display and time search agree with the cell table.
  std::uint32_t total = 0;
  // The rounded cells are added, not the ticks: two cells of 5400 ticks at 25 give 1 + 1 = 2
  // frames, while 10800 ticks rounded once would give 3 and disagree with the cell table.
  for (int k = 0; k < cells; ++k) {
    pgc.SetProgramEntryCell(k, k + 1);
    total += FillCell(pgc, k, C.Cells().Items(k), rate, k == 0 ? 2 : 8, 0);
  }
  pgc.SetPlaybackTime(total);

  // Chapter k is program k + 1 of the title's one chain.
  TVTS_PTT_SRPT_Table ptt(nullptr);
  ptt.Init(1, cells);

  // A root menu that hands over to the disc menu, only when the disc has one:
  // without a menu the menu key has nothing to reach.
  TMenu_Program_Chain_Table vtsm(nullptr);
  vtsm.SetFrameRate(fr);
  if (Menu) {
    vtsm.Build({1}, {{0, 0, 1}}, 0x83);
    TPGC_Table& root = vtsm.GetVMG_PGC(0, 0);
    root.SetUserOperations(RootMenuUserOperations);
    root.SetPreCommandCount(1);
    MakeJumpSSVmgmPgcCmd(root.GetPreCommand(0), static_cast<std::uint16_t>(Menu->EntryChain()));
  }

  TTitleSetFile out;
  out.Ifo = std::make_unique<TIfo>();
  TIfo& ifo = *out.Ifo;
  ifo.SetFrameRate(fr);
  ifo.SetTitleSetNumber(static_cast<std::uint8_t>(Number));
  ifo.BuildVts(&ptt, &pgcit, Menu ? &vtsm : nullptr, tmap.get(), nullptr, nullptr, &cadt, &admap);
  // The size is asked for after BuildVts, which lays out the tables. The title VOBs follow the IFO
  // directly, so their offset equals its sector count; the menu offset is 0 because the root menu
  // has no VOB.
  const std::uint32_t ifoSectors = ifo.GetLastSectorOfIfo() + 1;
  ifo.SetMenuVobsSector(0);
  ifo.SetTtSrptOrTitleVobsSector(ifoSectors);
  SetVideo(ifo.MenuAttributes(), rate, Aspect(C), false);
  ifo.MenuAttributes().SetAudioStreamCount(0);
  ifo.MenuAttributes().SetSubpictureStreamCount(0);
  TIFOVideoAttributes& title = ifo.TitleAttributes();
  SetVideo(title, rate, Aspect(C), C.Pulldown());
  CopyStreamAttributes(title, C);
  // The BUP is as long as the IFO. An IFO of 10 sectors and VOBs whose last sector is 999 give 20
  // + 999 = 1019 here, and 1020 sectors for the whole set below.
  ifo.SetLastSectorOfSet(static_cast<std::uint32_t>(2 * std::int64_t(ifoSectors) + C.LastSector()));

  ifo.SaveIfoAndBup(Folder.filePath(QString::asprintf("VTS_%02d_0.IFO", Number)));
  out.Sectors = 2 * std::int64_t(ifoSectors) + VobSectors(C);
  return out;
}

// First-play chain of a disc without a menu: GPRM0 holds the title that just
// ended (0 at disc start); the chain starts the one after it, and after the
// last either starts over or stops.
void NoMenuFirstPlay(TPGC_Table& Fp, int N, bool Loop) {
  // A single looping title needs no test, since first play starts the same title each time.
  if (N == 1 && Loop) {
    Fp.SetPreCommandCount(1);
    MakeJumpTTCmd(Fp.GetPreCommand(0), 1);
    return;
  }
  // When looping, the last title needs no test, because falling through reaches the jump to title
  // 1. Three looping titles give commands 1 and 2 as tests and 3 to 5 as jumps: after title 1,
  // command 1 goes to 2 + 1 + 1 = 4, which starts title 2. Without looping there are three tests,
  // and after title 3 the goto leads to 3 + 3 + 1 = 7, the exit.
  const int gotos = Loop ? N - 1 : N;
  Fp.SetPreCommandCount(gotos + N + (Loop ? 0 : 1));
  for (int t = 1; t <= gotos; ++t)
    MakeGotoCmd(Fp.GetPreCommand(t - 1), static_cast<std::uint8_t>(gotos + t + 1), GprmTitle, CMP_EQ,
                static_cast<std::uint16_t>(t));
  for (int t = 1; t <= N; ++t) MakeJumpTTCmd(Fp.GetPreCommand(gotos + t - 1), static_cast<std::uint8_t>(t));
  if (!Loop) MakeExitCmd(Fp.GetPreCommand(gotos + N));
}

// Must mirror the counts in NoMenuFirstPlay, so that WriteIfoFiles can refuse a disc before it
// writes. Three titles take 5 commands with looping and 7 without.
int NoMenuFirstPlayCommands(int N, bool Loop) {
  if (N == 1 && Loop) return 1;
  return Loop ? 2 * N - 1 : 2 * N + 1;
}

// The VMG menu domain: entry chain, one chain per page, a launcher per title,
// the next-step chain and the sequential dispatcher.
void BuildMenuChains(TMenu_Program_Chain_Table& Vmgm, const TVobuCollection& M, const TMenuPlan& Plan, int N) {
  const int rate = M.FrameRate();
  // The order of the entries fixes the chain numbers that TMenuPlan hands out. The last number of
  // an entry is its room for commands; the entry chain needs a test and a link for each title but
  // the last, and one default link.
  std::vector<TPgcCounts> counts;
  counts.push_back({0, 0, 2 * N - 1});
  for (int p = 0; p < Plan.Pages; ++p) counts.push_back({1, 1, 0});
  for (int t = 0; t < N; ++t) counts.push_back({0, 0, 2});
  counts.push_back({0, 0, 2});
  counts.push_back({0, 0, N + 1});
  Vmgm.Build({static_cast<int>(counts.size())}, counts, 0x82);

  // Entry chain: after title k + 1 the menu opens on the page of title k + 2
  // with its button lit; at disc start and after the last title, page 1 and
  // button 1.
  TPGC_Table& entry = Vmgm.GetVMG_PGC(0, 0);
  entry.SetPreCommandCount(2 * N - 1);
  int page = 1, button = 1;
  // Walks the title buttons in title order, moving to the next page when the current one is used
  // up. With pages of 2 and 1 buttons and three titles, the end of title 1 leads to page 1, button
  // 2, and the end of title 2 to page 2, button 1.
  for (int k = 0; k <= N - 2; ++k) {
    ++button;
    if (Plan.TitleButtons[static_cast<std::size_t>(page - 1)] < button) {
      page = page >= Plan.Pages ? 1 : page + 1;
      button = 1;
    }
    // Commands count from 1: for k = 0 the test is command 1 and its link command 2, and a
    // mismatch goes to 3, which is the next test or the default link.
    MakeGotoCmd(entry.GetPreCommand(2 * k), static_cast<std::uint8_t>(2 * k + 3), GprmTitle, CMP_NE,
                static_cast<std::uint16_t>(k + 1));
    // The player's highlight register keeps the button number from bit 10 up, hence 1024 per
    // button: button 2 is 2048.
    MakeSetHLBtnLinkPGCNCmd(entry.GetPreCommand(2 * k + 1), static_cast<std::uint16_t>(Plan.PageChain(page - 1)),
                            static_cast<std::uint16_t>(button * 1024));
  }
  MakeSetHLBtnLinkPGCNCmd(entry.GetPreCommand(2 * N - 2), static_cast<std::uint16_t>(Plan.PageChain(0)), 1024);

  for (int p = 0; p < Plan.Pages; ++p) {
    // GetVMG_PGC counts chains from 0, while the plan's numbers start at 1.
    TPGC_Table& pgc = Vmgm.GetVMG_PGC(0, Plan.PageChain(p) - 1);
    FillStreamsAndPalette(pgc, M);
    pgc.SetProgramEntryCell(0, 1);
    pgc.SetPlaybackTime(FillCell(pgc, 0, M.Cells().Items(p), rate, 2, InfiniteStill));
  }

  for (int t = 1; t <= N; ++t) {
    TPGC_Table& pgc = Vmgm.GetVMG_PGC(0, Plan.Launcher(t) - 1);
    pgc.SetPreCommandCount(2);
    MakeSetGPRMImmCmd(pgc.GetPreCommand(0), static_cast<std::uint16_t>(t), GprmTitle, SET_MOV);
    MakeJumpTTCmd(pgc.GetPreCommand(1), static_cast<std::uint8_t>(t));
  }

  TPGC_Table& next = Vmgm.GetVMG_PGC(0, Plan.NextStep() - 1);
  next.SetPreCommandCount(2);
  // Links to the dispatcher when sequential play is on; otherwise the command after it leads to
  // the menu.
  MakeLinkPGCNCmd(next.GetPreCommand(0), static_cast<std::uint16_t>(Plan.Dispatcher()), 1, CMP_GE, GprmSequential);
  MakeLinkPGCNCmd(next.GetPreCommand(1), static_cast<std::uint16_t>(Plan.EntryChain()));

  TPGC_Table& disp = Vmgm.GetVMG_PGC(0, Plan.Dispatcher() - 1);
  // With three titles, GPRM0 at 1 links to the launcher of title 2 and at 2 to that of title 3.
  // After title 3 neither test matches, so the loop option decides: launcher 1 when it is set,
  // else page 1 of the menu with button 1 lit. With one title just these last two commands remain.
  disp.SetPreCommandCount(N + 1);
  for (int t = 1; t <= N - 1; ++t)
    MakeLinkPGCNCmd(disp.GetPreCommand(t - 1), static_cast<std::uint16_t>(Plan.Launcher(t + 1)),
                    static_cast<std::uint16_t>(t), CMP_EQ, GprmTitle);
  MakeLinkPGCNCmd(disp.GetPreCommand(N - 1), static_cast<std::uint16_t>(Plan.Launcher(1)), 1, CMP_GE, GprmLoop);
  MakeSetHLBtnLinkPGCNCmd(disp.GetPreCommand(N), static_cast<std::uint16_t>(Plan.PageChain(0)), 1024);
}

void WriteVmg(const QDir& Folder, std::vector<TTitleSetFile>& Sets, std::span<const TVobuCollection* const> Titles,
              const TVobuCollection* M, const TMenuPlan* Menu, const TIfoParametersContext& Params) {
  const int n = static_cast<int>(Sets.size());
  std::vector<const TIfo*> files;
  for (const TTitleSetFile& s : Sets) files.push_back(s.Ifo.get());
  const int rate = M ? M->FrameRate() : Titles.back()->FrameRate();
  const auto fr = static_cast<std::uint8_t>(rate);

  TVMG_VTS_ATRT_Table atrt(nullptr);
  atrt.Build(files);
  TVMG_PTT_SRPT_Table tt(nullptr);
  tt.Init(n);

  TVOBU_Address_Map madmap(nullptr);
  TCell_Address_Table mcadt(nullptr);
  TMenu_Program_Chain_Table vmgm(nullptr);
  vmgm.SetFrameRate(fr);
  madmap.SetFrameRate(fr);
  mcadt.SetFrameRate(fr);
  if (M) {
    FillAddressTables(*M, madmap, mcadt);
    BuildMenuChains(vmgm, *M, *Menu, n);
  }

  TIfo vmg;
  vmg.SetFrameRate(fr);
  auto build = [&] {
    vmg.BuildVmg(&tt, &atrt, M ? &mcadt : nullptr, M ? &madmap : nullptr, M ? &vmgm : nullptr);
  };
  // Laid out once to learn its size, which places the title sets behind it.
  build();
  const std::int64_t menuSectors = M ? VobSectors(*M) : 0;
  // The disc's IFO, menu VOB and BUP come first. With 12 sectors of IFO and 500 of menu, title 1
  // starts at 524; if its set takes 1020 sectors, title 2 starts at 1544. The numbers hold as long
  // as the files lie on the disc in that order.
  std::int64_t start = 2 * std::int64_t(vmg.GetLastSectorOfIfo() + 1) + menuSectors;
  for (int i = 0; i < n; ++i) {
    tt.SetTitleType(i, M ? 0x3C : 0x14);
    tt.SetChapterCount(i, Titles[static_cast<std::size_t>(i)]->Cells().Count());
    tt.SetVtsStartSector(i, static_cast<std::uint32_t>(start));
    start += Sets[static_cast<std::size_t>(i)].Sectors;
  }
  // The title table has its start sectors now, so the file is laid out again with them.
  build();
  const std::uint32_t ifoSectors = vmg.GetLastSectorOfIfo() + 1;
  vmg.SetTitleSetCount(static_cast<std::uint16_t>(n));

  TPGC_Table& fp = vmg.FirstPlayPGC();
  if (M) {
    vmg.SetLastSectorOfSet(static_cast<std::uint32_t>(2 * std::int64_t(ifoSectors) + M->LastSector()));
    vmg.SetMenuVobsSector(ifoSectors);
    SetVideo(vmg.MenuAttributes(), M->FrameRate(), Aspect(*M), false);
    CopyStreamAttributes(vmg.MenuAttributes(), *M);
    fp.SetPreCommandCount(4);
    // First play clears GPRM0 just for a disc with a menu. Without one it runs again after each
    // title and must find the number of the title that ended, or title 1 would start over and
    // over.
    MakeSetGPRMMDCmd(fp.GetPreCommand(0), GprmTitle, 0, false);
    MakeSetGPRMMDCmd(fp.GetPreCommand(1), GprmSequential, Params.SequentialPlayback ? 1 : 0, false);
    MakeSetGPRMMDCmd(fp.GetPreCommand(2), GprmLoop, Params.LoopPlayback ? 1 : 0, false);
    // AutoPlay goes through the launcher of title 1; otherwise the entry chain finds GPRM0 at 0
    // and opens page 1 with button 1.
    MakeJumpSSVmgmPgcCmd(fp.GetPreCommand(3),
                         static_cast<std::uint16_t>(Params.AutoPlay ? Menu->Launcher(1) : Menu->EntryChain()));
  } else {
    // IFO and BUP alone make up this set: 12 sectors each give last sector 23.
    vmg.SetLastSectorOfSet(2 * ifoSectors - 1);
    vmg.SetMenuVobsSector(0);
    SetVideo(vmg.MenuAttributes(), Titles.front()->FrameRate(), Aspect(*Titles.front()), false);
    vmg.MenuAttributes().SetAudioStreamCount(0);
    NoMenuFirstPlay(fp, n, Params.LoopPlayback);
  }
  vmg.UpdateVmgMatEndAddress();
  vmg.SaveIfoAndBup(Folder.filePath(QStringLiteral("VIDEO_TS.IFO")));
}

const TIfoParametersContext& DefaultParametersObject() {
  static const TIfoParametersContext defaults;
  return defaults;
}

}  // namespace

const TIfoParametersContext& DefaultIfoParameters() { return DefaultParametersObject(); }

// A null Parameters takes the defaults, which hold no menu layout, so a disc with a menu must
// bring its own or PlanMenu refuses it.
bool WriteIfoFiles(const QString& Folder, std::span<const TVobuCollection* const> TitleSets,
                   std::span<const TVobuCollection* const> Menus, const TIfoParametersContext* Parameters,
                   const TIfoAuthoringLog& Log) {
  // Calling an empty std::function throws, so Log is tested before each message.
  auto log = [&](TSeverity s, const QString& t) {
    if (Log) Log(s, t);
  };
  const TIfoParametersContext& params = Parameters ? *Parameters : DefaultIfoParameters();
  const int n = static_cast<int>(TitleSets.size());
  if (n == 0) {
    log(EVT_ERROR, QStringLiteral("The navigation files are not written: the disc has no titles"));
    return false;
  }
  const QDir folder(Folder);
  try {
    // Every limit is checked before the first file is written, so a refused
    // disc leaves no navigation file of this run behind.
    if (n > MaxDiscTitles)
      Refuse(Fmt(QStringLiteral("The disc has %d titles; a DVD holds at most %d"), n, MaxDiscTitles));
    for (int i = 0; i < n; ++i) {
      const TVobuCollection* c = TitleSets[static_cast<std::size_t>(i)];
      const QString what = Fmt(QStringLiteral("Title #%d"), i + 1);
      if (c == nullptr) Refuse(Fmt(QStringLiteral("%s has no record of its VOBs"), what));
      CheckCollection(*c, what);
      if (c->Cells().Count() > MaxTitleChapters)
        Refuse(Fmt(QStringLiteral("%s has %d chapters; a DVD title holds at most %d"), what, c->Cells().Count(),
                   MaxTitleChapters));
      // The position in TitleSets gives the number in the VTS file names, so the order must be the
      // one the VOBs were written in.
      CheckVobFiles(folder, i + 1, *c, what);
    }
    const TVobuCollection* menu = Menus.empty() ? nullptr : Menus.front();
    TMenuPlan plan;
    if (menu) {
      CheckCollection(*menu, QStringLiteral("The menu"));
      CheckVobFiles(folder, 0, *menu, QStringLiteral("The menu"));
      plan = PlanMenu(params.MenuLayout, *menu, n);
    } else {
      // The first-play chain has room for a fixed number of commands. The message solves 2N - 1
      // (looping) or 2N + 1 for the largest N that fits.
      const int commands = NoMenuFirstPlayCommands(n, params.LoopPlayback);
      if (commands > TIfo::FirstPlayCommandCapacity)
        Refuse(Fmt(QStringLiteral("A disc without a menu holds at most %d titles %s looping; this one has %d"),
                   params.LoopPlayback ? (TIfo::FirstPlayCommandCapacity + 1) / 2
                                       : (TIfo::FirstPlayCommandCapacity - 1) / 2,
                   params.LoopPlayback ? QStringLiteral("with") : QStringLiteral("without"), n));
    }

    std::vector<TTitleSetFile> sets;
    for (int i = 0; i < n; ++i)
      sets.push_back(
          WriteTitleSet(folder, i + 1, *TitleSets[static_cast<std::size_t>(i)], menu ? &plan : nullptr, params));
    WriteVmg(folder, sets, TitleSets, menu, menu ? &plan : nullptr, params);
    return true;
  } catch (const EAuthoring& e) {
    // This handler must stand before the one for std::exception, the base of EAuthoring, or that
    // one would take the refusal and put its general text in front.
    log(EVT_ERROR, e.Message);
  } catch (const EIfoAssertion& e) {
    log(EVT_ERROR, e.Message());
  } catch (const EStreamError& e) {
    log(EVT_ERROR, e.Message());
  } catch (const std::exception& e) {
    log(EVT_ERROR, Fmt(QStringLiteral("The navigation files could not be written: %s"), QString::fromStdString(e.what())));
  }
  return false;
}

int LimitChapterMarks(TUserChapterList& List, int Title, const TIfoAuthoringLog& Log) {
  TUserChapterList* one[] = {&List};
  return LimitTitleChapterMarks(one, Title, Log);
}

int LimitTitleChapterMarks(std::span<TUserChapterList* const> Lists, int Title, const TIfoAuthoringLog& Log) {
  int total = 0;
  for (const TUserChapterList* l : Lists)
    if (l) total += l->Count();
  const int dropped = total - MaxTitleChapters;
  if (dropped <= 0) return 0;
  // The marks are kept in play order: the earlier files keep theirs, and a
  // later file keeps at least its first mark, since every file starts a cell.
  int used = 0;
  for (TUserChapterList* l : Lists) {
    if (!l) continue;
    // If the limit were 10, files with 6 and 8 marks would keep 6 and 10 - 6 = 4. Once no room is
    // left the minimum of 1 wins over the limit. Count() is read back afterwards because an empty
    // list stays empty even when asked for 1.
    l->Truncate(std::max(1, std::min(l->Count(), MaxTitleChapters - used)));
    used += l->Count();
  }
  if (Log)
    Log(EVT_WARNING, Fmt(QStringLiteral("Title #%d has %d chapter marks; a DVD title holds at most %d chapters, so the "
                                        "last %d marks are dropped"),
                         Title, total, MaxTitleChapters, total - used));
  // Can be less than dropped, because of the first mark that each later file keeps.
  return total - used;
}
