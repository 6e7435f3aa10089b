/*
 * Builds small DVD title sets whose files and bookkeeping agree, because both come from the same
 * running sector and time. A SyntheticTitle gives the shape, WriteSyntheticVob turns it into a VOB
 * on disk plus a filled TVobuCollection, and SyntheticDisc owns the collections of a whole disc.
 * Its List and Menus then lend them out as plain pointers. Titles and menu may be added in either
 * order, as neither step reads the other's results.
 */
#pragma once
// Synthetic title sets for the navigation-file tests: VOB files of navigation
// packs and padding packs written into a VIDEO_TS folder, with the VOBU
// collection the multiplexer would have kept for them.

#include "DvdTestFolder.h"
#include "authoring/U_DVDMux_50_Ifo.h"
#include "U_DVDPalette.h"
#include "U_IfoCommands.h"
#include "mux/U_VobuCollection.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ifotest {

// The defaults give 2 cells of 3 VOBUs, 6 in all; each cell also becomes a chapter.
struct SyntheticTitle {
  int Cells = 2;
  int VobusPerCell = 3;
  int FrameRate = 25;
  bool Wide = false;
  bool Pulldown = false;
  std::vector<std::string> Audio = {"en"};  // AC-3 stereo
  std::vector<std::string> Subpictures;
};

inline SyntheticTitle Title(int Cells, int VobusPerCell) {
  SyntheticTitle t;
  t.Cells = Cells;
  t.VobusPerCell = VobusPerCell;
  return t;
}

// Static because SetPalette is given its address: the palette has to outlive the collections that
// refer to it.
inline const TDVDPalette& TestPalette() {
  static const TDVDPalette p = [] {
    TDVDPalette q;
    for (std::uint32_t c : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u}) q.Add(c);
    return q;
  }();
  return p;
}

// A menu page's buttons: the command of each.
using PageButtons = std::vector<TIfoCommand>;

// Writes the VOB (Name in Dir) and records it in c, an empty collection.
// Buttons, when given, holds one page per cell (each cell one VOBU).
inline void WriteSyntheticVob(TVobuCollection* c, const std::filesystem::path& Dir, const std::string& Name,
                              const SyntheticTitle& T, const std::vector<PageButtons>* Buttons = nullptr) {
  using namespace testsupport;
  c->SetPalette(&TestPalette());
  c->SetFrameRate(T.FrameRate);
  c->SetWide(T.Wide);
  c->SetPulldown(T.Pulldown);
  // Stream ids follow the position in the list: two languages give 0x80 and 0x81. Subpictures
  // below count from 0x20 in the same way.
  for (std::size_t a = 0; a < T.Audio.size(); ++a) {
    TMuxStreamInfo s;
    s.Kind = TMuxStreamKind::Audio;
    s.Codec = AV_CODEC_ID_AC3;
    s.Channels = 2;
    s.Language = QString::fromStdString(T.Audio[a]);
    s.DvdStreamId = static_cast<std::uint8_t>(0x80 + a);
    c->AddAudioStream(s, static_cast<std::uint8_t>(a));
    c->SetAudioLanguage(static_cast<int>(a), s.Language);
  }
  for (std::size_t n = 0; n < T.Subpictures.size(); ++n) {
    TMuxStreamInfo s;
    s.Kind = TMuxStreamKind::Subpicture;
    s.Language = QString::fromStdString(T.Subpictures[n]);
    s.DvdStreamId = static_cast<std::uint8_t>(0x20 + n);
    c->AddSubpictureStream(s, static_cast<std::uint8_t>(n));
  }
  // Replaces an existing file of that name; Dir must already exist, since opening a stream creates
  // no folders.
  std::ofstream f(Dir / Name, std::ios::binary | std::ios::trunc);
  // Counts 2048-byte packs from the start of this VOB, while t counts 90 kHz ticks. Both run on
  // across cells, so each cell begins where the previous one ended.
  std::int32_t sector = 0;
  std::int64_t t = 0;
  // With buttons, VobusPerCell is ignored and Buttons must hold at least T.Cells pages, as it is
  // indexed by cell without a check.
  const int vobus = Buttons ? 1 : T.VobusPerCell;
  for (int k = 0; k < T.Cells; ++k) {
    TCell& cell = c->Cells().Add();
    // Chapters count from 1 and are stored in a byte, so more than 255 cells would wrap round.
    cell.Chapter = static_cast<std::uint8_t>(k + 1);
    cell.VobId = 1;
    cell.FirstSector = sector;
    cell.StartTime = t;
    for (int v = 0; v < vobus; ++v) {
      TestNavPack nav;
      nav.Lbn = static_cast<std::uint32_t>(sector);
      // Relative to the navigation pack, hence one less than the pack count.
      nav.VobuEndAddress = TestDvdPacksPerVobu - 1;
      nav.StartPtm = static_cast<std::uint32_t>(t);
      nav.EndPtm = static_cast<std::uint32_t>(t + TestDvdVobuTicks);
      // Only the last VOBU of a cell carries an end time here; the others hold 0.
      nav.SeqEndPtm = v == vobus - 1 ? nav.EndPtm : 0;
      // Counted from the start of the cell and rounded down: 45000 ticks at 25 fps are 12.5
      // frames, stored as 12.
      nav.ElapsedFrames = static_cast<std::uint32_t>((t - cell.StartTime) * T.FrameRate / 90000);
      nav.FrameRate = T.FrameRate;
      nav.CellId = k + 1;
      // The distance is the same both ways because all VOBUs have equal size. The first and last
      // VOBU of a cell take 0x3FFFFFFF instead, so links stay within the cell; the single VOBU of
      // a menu page has it on both sides.
      nav.NextVobu = v == vobus - 1 ? 0x3FFFFFFF : (0x80000000u | TestDvdPacksPerVobu);
      nav.PrevVobu = v == 0 ? 0x3FFFFFFF : (0x80000000u | TestDvdPacksPerVobu);
      if (Buttons)
        for (std::size_t b = 0; b < (*Buttons)[static_cast<std::size_t>(k)].size(); ++b) {
          // Each button sits 60 further on and spans 50, so they do not overlap: button 0 has 100
          // to 150, button 1 has 160 to 210.
          TestNavPack::Button btn{80, 300, 100 + 60 * static_cast<int>(b), 150 + 60 * static_cast<int>(b), {}};
          const TIfoCommand& cmd = (*Buttons)[static_cast<std::size_t>(k)][b];
          std::copy(cmd.begin(), cmd.end(), btn.Command);
          nav.Buttons.push_back(btn);
        }
      const auto pack = MakeTestNavPack(nav);
      f.write(reinterpret_cast<const char*>(pack.data()), 2048);
      // Starts at 1 because the navigation pack is the first of the TestDvdPacksPerVobu packs; a
      // different total would put the file out of step with the sector count.
      for (int p = 1; p < TestDvdPacksPerVobu; ++p) {
        const auto pad = MakeTestPaddingPack(static_cast<std::uint32_t>(sector + p));
        f.write(reinterpret_cast<const char*>(pad.data()), 2048);
      }
      // Overwritten on each pass, so it ends up at the cell's last VOBU.
      cell.LastVobuStart = sector;
      c->AddVobu(cell, sector, t, TestDvdVobuTicks, TestDvdPacksPerVobu);
      ++cell.VobuCount;
      sector += TestDvdPacksPerVobu;
      t += TestDvdVobuTicks;
    }
    // Inclusive: sector already points at the next cell's first pack. This needs at least one VOBU
    // in the cell, or the end would lie before FirstSector.
    cell.LastSector = sector - 1;
    cell.Duration = t - cell.StartTime;
  }
}

// Supplies the fresh, empty collection that the other overload expects, and hands its ownership to
// the caller.
inline std::unique_ptr<TVobuCollection> WriteSyntheticVob(const std::filesystem::path& Dir, const std::string& Name,
                                                          const SyntheticTitle& T,
                                                          const std::vector<PageButtons>* Buttons = nullptr) {
  auto c = std::make_unique<TVobuCollection>();
  WriteSyntheticVob(c.get(), Dir, Name, T, Buttons);
  return c;
}

// Title sets count from 1 and are padded to two digits: 1 gives "VTS_01_1.VOB".
inline std::string VobName(int TitleSet) {
  char b[32];
  std::snprintf(b, sizeof b, "VTS_%02d_1.VOB", TitleSet);
  return b;
}

// Holds one button count per page, with pages counted from 0; a page out of range throws from
// at().
struct MenuLayout : IMenuPageLayout {
  std::vector<int> Buttons;
  int PageCount() const override { return static_cast<int>(Buttons.size()); }
  int TitleButtonCount(int Page) const override { return Buttons.at(static_cast<std::size_t>(Page)); }
};

// A disc of synthetic title sets in Dir (the VIDEO_TS folder).
struct SyntheticDisc {
  std::vector<std::unique_ptr<TVobuCollection>> Sets;
  std::unique_ptr<TVobuCollection> Menu;
  MenuLayout Layout;

  // The pointers are borrowed and stay valid only while the disc keeps its sets.
  std::vector<const TVobuCollection*> List() const {
    std::vector<const TVobuCollection*> out;
    for (const auto& s : Sets) out.push_back(s.get());
    return out;
  }
  // Without a menu the list is empty rather than holding a null pointer.
  std::vector<const TVobuCollection*> Menus() const {
    return Menu ? std::vector<const TVobuCollection*>{Menu.get()} : std::vector<const TVobuCollection*>{};
  }

  // Numbering continues from the sets already present: after two titles, the next call starts with
  // title set 3.
  void AddTitles(const std::filesystem::path& Dir, const std::vector<SyntheticTitle>& Titles) {
    for (const SyntheticTitle& t : Titles)
      Sets.push_back(WriteSyntheticVob(Dir, VobName(static_cast<int>(Sets.size()) + 1), t));
  }

  // A menu of pages with the given title buttons; button b of a page launches
  // its title through the launcher chain Pages + 1 + title.
  void AddMenu(const std::filesystem::path& Dir, const std::vector<int>& ButtonsPerPage, int FrameRate = 25) {
    // Kept in step with the VOB written below, which gets one cell per entry.
    Layout.Buttons = ButtonsPerPage;
    const int pages = static_cast<int>(ButtonsPerPage.size());
    std::vector<PageButtons> buttons;
    // Runs on across pages. With ButtonsPerPage {2, 1} there are 2 pages, so the first page links
    // to programs 4 and 5 and the second to 6.
    int title = 1;
    for (int p = 0; p < pages; ++p) {
      PageButtons page;
      for (int b = 0; b < ButtonsPerPage[static_cast<std::size_t>(p)]; ++b, ++title) {
        TIfoCommand cmd{};
        MakeLinkPGCNCmd(cmd, static_cast<std::uint16_t>(pages + 1 + title));
        page.push_back(cmd);
      }
      buttons.push_back(page);
    }
    SyntheticTitle m;
    m.Cells = pages;
    m.FrameRate = FrameRate;
    // Removes the default "en" track, so the menu has no audio stream.
    m.Audio.clear();
    // A second call overwrites the file and frees the earlier collection, which ends the pointers
    // Menus() gave out.
    Menu = WriteSyntheticVob(Dir, "VIDEO_TS.VOB", m, &buttons);
  }
};

}  // namespace ifotest
