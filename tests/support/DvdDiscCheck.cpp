/*
 * Compares the tables in a DVD folder's IFO files, read with libdvdread, with what a walk through
 * the VOB files finds. CheckDvdStructure opens the disc and checks the menu and then each title
 * set. For each, the navigation packs are gathered into a TVobSet, CheckAddressTables holds the
 * address tables against it and returns the cells, and CheckChainCells holds the program chains
 * against those cells. Findings are appended to one list of problems, and the checks go on after
 * most of them so that one run shows as many as possible.
 */
#include "DvdDiscCheck.h"

#include "VobWalker.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace testsupport {

namespace {

// Swallows the library's log output; failures show up in the list of problems instead.
void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// Two decimal digits in one byte: $59 is 59, not 89.
int Bcd(std::uint8_t v) { return (v >> 4) * 10 + (v & 15); }

// The top two bits of frame_u give the frame rate and the lower six the frame count in BCD. $52 is
// rate code 1, 25 frames a second, and 12 frames, so 0.48 s.
double Seconds(const dvd_time_t& t) {
  const int rate = (t.frame_u >> 6) == 1 ? 25 : 30;
  const double fps = rate == 25 ? 25.0 : 30000.0 / 1001.0;
  return Bcd(t.hour) * 3600.0 + Bcd(t.minute) * 60.0 + Bcd(t.second) + Bcd(t.frame_u & 0x3F) / fps;
}

std::string At(int Set, const std::string& What) { return "title set " + std::to_string(Set) + ": " + What; }

// The navigation packs of a VOB set, with the parts counted as one run of sectors from the start
// of the first, which is how the IFO tables address them.
struct TVobSet {
  std::vector<std::uint32_t> NavSectors;  // in order
  std::map<std::uint32_t, std::pair<int, int>> NavCell;  // sector -> (vob id, cell id)
  std::uint32_t Sectors = 0;
};

// Walks the parts in order and stops at the first number that does not exist. Part 0 is not read,
// since it holds the title set's menu.
TVobSet WalkTitleVobs(const std::filesystem::path& Dir, int Set, DvdDiscCheck& R) {
  std::vector<std::string>& Problems = R.Problems;
  TVobSet v;
  for (int part = 1; part <= 9; ++part) {
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_%d.VOB", Set, part);
    const auto path = Dir / name;
    if (!std::filesystem::exists(path)) break;
    const TVobWalk walk = WalkVobFile(path);
    for (const auto& e : walk.Errors) Problems.push_back(At(Set, std::string(name) + ": " + e));
    // v.Sectors is still the length of the parts before this one, so it must not grow until the
    // addresses and the packs below are done.
    for (const auto& e : CheckVobuAddresses(walk, v.Sectors)) Problems.push_back(At(Set, std::string(name) + ": " + e));
    const TVobTiming timing = CheckVobTiming(walk);
    for (const auto& e : timing.Errors) Problems.push_back(At(Set, std::string(name) + ": " + e));
    R.LargestLateness = std::max(R.LargestLateness, timing.LargestLateness);
    R.LongestVobu = std::max(R.LongestVobu, timing.LongestVobu);
    for (std::size_t i : walk.NavPacks()) {
      const TVobPack& p = walk.Packs[i];
      const auto sector = static_cast<std::uint32_t>(v.Sectors + p.Sector);
      v.NavSectors.push_back(sector);
      v.NavCell[sector] = {p.Dsi.dsi_gi.vobu_vob_idn, p.Dsi.dsi_gi.vobu_c_idn};
    }
    // One pack fills one sector. If part 1 has 1000 packs, pack 10 of part 2 becomes sector 1010.
    v.Sectors += static_cast<std::uint32_t>(walk.Packs.size());
  }
  return v;
}

using TCellMap = std::map<std::pair<int, int>, std::pair<std::uint32_t, std::uint32_t>>;

// The VOBU address map lists exactly the navigation packs; each cell of the
// cell address table runs from a VOBU start to the sector before the next VOBU
// start (or the end of the VOB set), and the packs inside name it. Returns the
// cells by (VOB id, cell id).
TCellMap CheckAddressTables(const vobu_admap_t* Map, const c_adt_t* Cells, const TVobSet& Vobs,
                            const std::function<std::string(const std::string&)>& At,
                            std::vector<std::string>& P) {
  const std::set<std::uint32_t> navs(Vobs.NavSectors.begin(), Vobs.NavSectors.end());
  if (Map) {
    // last_byte is the offset of the last byte, so the table is one byte longer. With a header of
    // 4 bytes and 4 bytes an entry, a last_byte of 43 means 10 entries.
    const std::size_t n = (Map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
    std::vector<std::uint32_t> listed(Map->vobu_start_sectors, Map->vobu_start_sectors + n);
    // Compares count, order and values at once, which is why the sectors are also kept as a vector
    // and not just as a set.
    if (listed != Vobs.NavSectors)
      P.push_back(At("the VOBU address map lists " + std::to_string(n) + " VOBUs, the VOBs hold " +
                     std::to_string(Vobs.NavSectors.size()) + " (or at other sectors)"));
  } else {
    P.push_back(At("no VOBU address map"));
  }
  TCellMap cells;
  if (Cells) {
    const std::size_t n = (Cells->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t);
    for (std::size_t i = 0; i < n; ++i) {
      const cell_adr_t& a = Cells->cell_adr_table[i];
      const std::string what = "cell " + std::to_string(a.vob_id) + "/" + std::to_string(a.cell_id);
      // If an id pair occurs twice, the later entry replaces the earlier one for the chain checks.
      cells[{a.vob_id, a.cell_id}] = {a.start_sector, a.last_sector};
      if (!navs.count(a.start_sector)) P.push_back(At(what + " does not start at a VOBU"));
      // A cell ending at sector 499 needs either a VOBU at 500 or a VOB set of exactly 500
      // sectors.
      const bool endsAtVobu = a.last_sector + 1 == Vobs.Sectors || navs.count(a.last_sector + 1);
      if (!endsAtVobu) P.push_back(At(what + " does not end before a VOBU"));
      // at() finds each sector, because NavCell and NavSectors are filled together.
      for (auto it = navs.lower_bound(a.start_sector); it != navs.end() && *it <= a.last_sector; ++it)
        if (Vobs.NavCell.at(*it) != std::make_pair(int(a.vob_id), int(a.cell_id)))
          P.push_back(At("the VOBU at sector " + std::to_string(*it) + " does not name " + what));
    }
  } else {
    P.push_back(At("no cell address table"));
  }
  return cells;
}

// Every cell of a program chain is a cell of the address table, at the same
// sectors, and its last VOBU start is one of its VOBUs. Returns the sum of the
// cells' playback times.
double CheckChainCells(const pgc_t* Pgc, const TCellMap& Cells, const TVobSet& Vobs, const std::string& Chain,
                       const std::function<std::string(const std::string&)>& At, std::vector<std::string>& P) {
  const std::set<std::uint32_t> navs(Vobs.NavSectors.begin(), Vobs.NavSectors.end());
  double sum = 0;
  for (int k = 0; k < Pgc->nr_of_cells; ++k) {
    const cell_playback_t& cp = Pgc->cell_playback[k];
    const cell_position_t& pos = Pgc->cell_position[k];
    // The two tables run in parallel: the position entry names the cell, the playback entry gives
    // its sectors and time.
    const auto key = std::make_pair(int(pos.vob_id_nr), int(pos.cell_nr));
    const std::string what = Chain + " cell " + std::to_string(k + 1);
    auto it = Cells.find(key);
    if (it == Cells.end()) {
      P.push_back(At(what + " is not in the cell address table"));
    } else if (cp.first_sector != it->second.first || cp.last_sector != it->second.second) {
      P.push_back(At(what + " lies at " + std::to_string(cp.first_sector) + "-" + std::to_string(cp.last_sector) +
                     ", the cell address table says " + std::to_string(it->second.first) + "-" +
                     std::to_string(it->second.second)));
    }
    if (!navs.count(cp.last_vobu_start_sector) || cp.last_vobu_start_sector < cp.first_sector ||
        cp.last_vobu_start_sector > cp.last_sector)
      P.push_back(At(what + ": its last VOBU start is not a VOBU of the cell"));
    // Cells with problems are added too, so a wrong address does not also show up as a wrong chain
    // length.
    sum += Seconds(cp.playback_time);
  }
  return sum;
}

// If the IFO does not open, the set's VOBs are not walked either. The tables belong to the handle,
// so all that reads them comes before ifoClose.
void CheckTitleSet(dvd_reader_t* Dvd, const std::filesystem::path& Dir, int Set, DvdDiscCheck& R) {
  ifo_handle_t* ifo = ifoOpen(Dvd, Set);
  if (ifo == nullptr) {
    R.Problems.push_back(At(Set, "ifoOpen failed"));
    return;
  }
  auto& P = R.Problems;
  const TVobSet vobs = WalkTitleVobs(Dir, Set, R);
  const std::set<std::uint32_t> navs(vobs.NavSectors.begin(), vobs.NavSectors.end());
  const auto at = [Set](const std::string& What) { return At(Set, What); };
  const TCellMap cells = CheckAddressTables(ifo->vts_vobu_admap, ifo->vts_c_adt, vobs, at, P);

  if (ifo->vts_pgcit == nullptr || ifo->vts_pgcit->nr_of_pgci_srp < 1) {
    P.push_back(At(Set, "no title program chain"));
  } else {
    const pgc_t* pgc = ifo->vts_pgcit->pgci_srp[0].pgc;
    const double sum = CheckChainCells(pgc, cells, vobs, "chain", at, P);
    const double total = Seconds(pgc->playback_time);
    // Times are given in whole frames, so the limit lets them differ by one frame (0.04 s at 25 a
    // second) but not by two.
    if (std::abs(total - sum) > 0.05)
      P.push_back(At(Set, "the chain lasts " + std::to_string(total) + " s, its cells " + std::to_string(sum) + " s"));
    R.TitleSeconds.push_back(total);
  }

  if (const vts_tmapt_t* t = ifo->vts_tmapt)
    for (int m = 0; m < t->nr_of_tmaps; ++m)
      for (int e = 0; e < t->tmap[m].nr_of_entries; ++e) {
        // The top bit of an entry is a flag and not part of the address: $80001000 points at
        // sector $1000.
        const std::uint32_t sector = t->tmap[m].map_ent[e] & 0x7FFFFFFF;
        if (!navs.count(sector))
          P.push_back(At(Set, "time-map entry " + std::to_string(e + 1) + " points at sector " +
                                  std::to_string(sector) + ", not at a VOBU"));
      }
  ifoClose(ifo);
}

// The disc menu's VOB against the VMG's menu tables: the same rules as for a
// title set, for every chain of the menu domain.
void CheckMenuDomain(const ifo_handle_t* Vmg, const std::filesystem::path& Dir, DvdDiscCheck& R) {
  const auto vob = Dir / "VIDEO_TS.VOB";
  const bool hasChains = Vmg->pgci_ut && Vmg->pgci_ut->nr_of_lus > 0 && Vmg->pgci_ut->lu[0].pgcit;
  if (!std::filesystem::exists(vob)) {
    // No menu VOB is in order as long as the VMG does not give a start sector for one.
    if (Vmg->vmgi_mat->vmgm_vobs != 0) R.Problems.push_back("menu: the VMG names a menu VOB that is not there");
    return;
  }
  auto& P = R.Problems;
  const auto at = [](const std::string& What) { return "menu: " + What; };
  TVobSet vobs;
  const TVobWalk walk = WalkVobFile(vob);
  for (const auto& e : walk.Errors) P.push_back(at(e));
  // The menu is a single file, so its sectors count from 0.
  for (const auto& e : CheckVobuAddresses(walk, 0)) P.push_back(at(e));
  for (std::size_t i : walk.NavPacks()) {
    const TVobPack& p = walk.Packs[i];
    const auto sector = static_cast<std::uint32_t>(p.Sector);
    vobs.NavSectors.push_back(sector);
    vobs.NavCell[sector] = {p.Dsi.dsi_gi.vobu_vob_idn, p.Dsi.dsi_gi.vobu_c_idn};
  }
  vobs.Sectors = static_cast<std::uint32_t>(walk.Packs.size());
  const TCellMap cells = CheckAddressTables(Vmg->menu_vobu_admap, Vmg->menu_c_adt, vobs, at, P);
  if (!hasChains) {
    P.push_back(at("no menu program chains"));
    return;
  }
  const pgcit_t* chains = Vmg->pgci_ut->lu[0].pgcit;
  // Chains come from the first language unit only, and entries without a chain are passed over.
  // The returned sum is not used, as menu lengths are not compared.
  for (int j = 0; j < chains->nr_of_pgci_srp; ++j)
    if (const pgc_t* pgc = chains->pgci_srp[j].pgc)
      CheckChainCells(pgc, cells, vobs, "chain " + std::to_string(j + 1), at, P);
}

}  // namespace

std::string DvdDiscCheck::Describe() const {
  std::ostringstream s;
  for (const auto& p : Problems) s << p << '\n';
  return s.str();
}

DvdDiscCheck CheckDvdStructure(const std::filesystem::path& Folder) {
  DvdDiscCheck r;
  // Folder may be VIDEO_TS itself or the directory that holds it. The reader is then given the
  // parent in both cases.
  const std::filesystem::path dir =
      std::filesystem::exists(Folder / "VIDEO_TS.IFO") ? Folder : Folder / "VIDEO_TS";
  dvd_logger_cb quiet{&Quiet};
  dvd_reader_t* dvd = DVDOpen2(nullptr, &quiet, dir.parent_path().string().c_str());
  if (dvd == nullptr) {
    r.Problems.push_back("DVDOpen2 failed on " + dir.string());
    return r;
  }
  ifo_handle_t* vmg = ifoOpen(dvd, 0);
  if (vmg == nullptr) {
    r.Problems.push_back("VIDEO_TS.IFO does not open");
  } else {
    // Read before ifoClose frees the handle; the title sets are opened after that, numbered from
    // 1.
    const int sets = vmg->vmgi_mat->vmg_nr_of_title_sets;
    CheckMenuDomain(vmg, dir, r);
    ifoClose(vmg);
    for (int s = 1; s <= sets; ++s) CheckTitleSet(dvd, dir, s, r);
  }
  DVDClose(dvd);
  return r;
}

}  // namespace testsupport
