/*
 * Turns the sector, time and stream data a finished TVobuCollection holds into the tables of a
 * title set and a video manager, then reads the folder back through libdvdnav and counts what it
 * delivers. The two halves share nothing but the folder on disk. The VOB must be complete and its
 * writing stream closed before the IFO files are made, and those must exist before playback
 * begins. Callers compare the counts with the collection, so a wrong sector or cell entry shows as
 * a mismatch or a complaint.
 */
#pragma once
// Puts the navigation files of a one-title disc around a VOB set that dvd_mux
// wrote (its cells and VOBUs taken from the collection), then plays the disc
// with libdvdnav from first play to the end, as a player reads it.

#include "U_IFO.h"
#include "mux/U_VobuCollection.h"

#include <dvdnav/dvdnav.h>

#include <QString>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vobutest {

// Writes VTS_01_0.IFO/BUP and VIDEO_TS.IFO/BUP into Dir, beside VTS_01_1.VOB.
inline void WriteNavigationFiles(const std::filesystem::path& Dir, const TVobuCollection& C) {
  const int rate = C.FrameRate();
  const TCellList& cells = C.Cells();
  const int n = cells.Count();
  // Whole frames, rounded down: at rate 25, 90000 ticks give 25 frames; at rate 30, one frame of
  // 3003 ticks gives 1.001 and so 1.
  auto frames = [&](std::int64_t ticks) { return static_cast<std::uint32_t>(ticks * rate / 90000); };

  TVTS_PTT_SRPT_Table ptt(nullptr);
  TTitle_Program_Chain_Table pgcit(nullptr);
  TCell_Address_Table cadt(nullptr);
  TVOBU_Address_Map admap(nullptr);
  pgcit.SetFrameRate(static_cast<std::uint8_t>(rate));
  ptt.Init(1, n);
  pgcit.Build({{n, n, 0}});
  TPGC_Table& pgc = pgcit.GetPgc(0);
  // Several cells may share a VOB id, so the set counts distinct VOBs for the cell address table.
  std::set<int> vobs;
  std::int64_t total = 0;
  cadt.Init(n);
  for (int k = 0; k < n; ++k) {
    const TCell& c = cells.Items(k);
    vobs.insert(c.VobId);
    // Indexes count from 0 but cell numbers from 1. Each cell becomes a program of its own, so
    // chapters, programs and cells all number n.
    pgc.SetProgramEntryCell(k, k + 1);
    pgc.SetCellCategory(k, 0);
    pgc.SetCellPlaybackTime(k, frames(c.Duration));
    pgc.SetCellFirstVobuStart(k, static_cast<std::uint32_t>(c.FirstSector));
    pgc.SetCellLastVobuStart(k, static_cast<std::uint32_t>(c.LastVobuStart));
    pgc.SetCellLastVobuEnd(k, static_cast<std::uint32_t>(c.LastSector));
    pgc.SetCellPositionVobId(k, c.VobId);
    pgc.SetCellPositionCellId(k, c.Chapter);
    cadt.SetVobId(k, c.VobId);
    cadt.SetCellId(k, c.Chapter);
    cadt.SetStartSector(k, static_cast<std::uint32_t>(c.FirstSector));
    cadt.SetLastSector(k, static_cast<std::uint32_t>(c.LastSector));
    total += c.Duration;
  }
  cadt.SetVobCount(static_cast<int>(vobs.size()));
  pgc.SetPlaybackTime(frames(total));
  for (int a = 0; a < C.AudioStreamCount(); ++a) pgc.SetAudioStreamControl(a, C.GetAudioStreamControl(a));
  admap.Init(C.Count());
  for (int v = 0; v < C.Count(); ++v) admap.SetVobuSector(v, static_cast<std::uint32_t>(C.Items(v).StartSector));

  auto video = [&](TIFOVideoAttributes& a) {
    a.SetMpegVersion(1);
    a.SetVideoStandard(rate == 25 ? 1 : 0);
    a.SetAspectRatio(0);
  };
  // The IFO has to be built before its size can be asked for; the sector fields that depend on
  // that size are filled in afterwards and saved last.
  TIfo vts;
  vts.SetFrameRate(static_cast<std::uint8_t>(rate));
  vts.SetTitleSetNumber(1);
  vts.BuildVts(&ptt, &pgcit, nullptr, nullptr, nullptr, nullptr, &cadt, &admap);
  const std::uint32_t ifoSectors = vts.GetLastSectorOfIfo() + 1;
  vts.SetMenuVobsSector(0);
  vts.SetTtSrptOrTitleVobsSector(ifoSectors);
  // The set is IFO, title VOB, BUP. With an IFO of 10 sectors and a VOB ending at its sector 99,
  // that is 10 + 100 + 10 = 120 sectors, the last being 119 = 2 * 10 + 99.
  vts.SetLastSectorOfSet(2 * ifoSectors + static_cast<std::uint32_t>(C.LastSector()));
  video(vts.MenuAttributes());
  TIFOVideoAttributes& attrs = vts.TitleAttributes();
  video(attrs);
  attrs.SetAudioStreamCount(C.AudioStreamCount());
  for (int a = 0; a < C.AudioStreamCount(); ++a)
    attrs.SetAudioStream(a, C.GetAudioCodingMode(a), C.GetAudioChannels(a), C.GetAudioLanguage(a));
  const QString folder = QString::fromStdString(Dir.string());
  vts.SaveIfoAndBup(folder + "/VTS_01_0.IFO");
  const std::int64_t vtsSectors = vts.GetTitleSetSectorCount(folder);

  TVMG_PTT_SRPT_Table tt(nullptr);
  TVMG_VTS_ATRT_Table atrt(nullptr);
  atrt.Build({&vts});
  tt.Init(1);
  TIfo vmg;
  vmg.SetFrameRate(static_cast<std::uint8_t>(rate));
  vmg.BuildVmg(&tt, &atrt, nullptr, nullptr, nullptr);
  // IFO and BUP with no menu VOB between them. If the IFO's last sector is 4, each copy takes 5
  // sectors, the title set starts at sector 10 and the manager's own last sector is 9.
  const std::int64_t vmgSectors = 2 * std::int64_t(vmg.GetLastSectorOfIfo() + 1);
  tt.SetTitleType(0, 0x14);
  tt.SetChapterCount(0, n);
  tt.SetVtsStartSector(0, static_cast<std::uint32_t>(vmgSectors));
  (void)vtsSectors;
  // Built a second time because the title's start sector comes from the size the first build gave.
  vmg.BuildVmg(&tt, &atrt, nullptr, nullptr, nullptr);
  vmg.SetTitleSetCount(1);
  vmg.SetLastSectorOfSet(static_cast<std::uint32_t>(vmgSectors - 1));
  vmg.SetMenuVobsSector(0);
  video(vmg.MenuAttributes());
  TPGC_Table& fp = vmg.FirstPlayPGC();
  fp.SetPreCommandCount(1);
  MakeJumpTTCmd(fp.GetPreCommand(0), 1);
  vmg.UpdateVmgMatEndAddress();
  vmg.SaveIfoAndBup(folder + "/VIDEO_TS.IFO");
}

// Blocks leaves out navigation packs, so Blocks + NavPackets is the number of sectors delivered.
// Stopped stays false when playback ended on an error or at the limit.
struct TDvdnavPlay {
  bool Opened = false;
  int Blocks = 0, NavPackets = 0, CellChanges = 0;
  bool Stopped = false;
  std::vector<std::string> Complaints;  // libdvdnav's errors and warnings
};

// Plays the disc in Folder (the VIDEO_TS folder) until it stops, at most Limit blocks.
inline TDvdnavPlay PlayWithDvdnav(const std::filesystem::path& Folder, int Limit) {
  TDvdnavPlay play;
  // libdvdnav takes a plain function pointer, so the lambda captures nothing and gets the result
  // through p. That makes play's address part of the session: it has to live until dvdnav_close.
  dvdnav_logger_cb logger{[](void* p, dvdnav_logger_level_t level, const char* fmt, va_list va) {
    if (level != DVDNAV_LOGGER_LEVEL_ERROR && level != DVDNAV_LOGGER_LEVEL_WARN) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, va);
    // What it says about a folder that is no disc drive and about CSS is no
    // complaint about the disc.
    for (const char* setting : {"Encrypted DVD support unavailable", "Couldn't find device name",
                                "Can't read name block", "dvd_read_name failed"})
      if (std::strstr(text, setting)) return;
    static_cast<TDvdnavPlay*>(p)->Complaints.emplace_back(text);
  }};
  dvdnav_t* nav = nullptr;
  if (dvdnav_open2(&nav, &play, &logger, Folder.c_str()) != DVDNAV_STATUS_OK) return play;
  play.Opened = true;
  std::vector<std::uint8_t> buf(2048);
  // Each event uses up one turn, cell changes and stills included, so the limit must exceed the
  // sector count.
  for (int i = 0; i < Limit && !play.Stopped; ++i) {
    int event = 0, len = 0;
    std::uint8_t* block = buf.data();
    if (dvdnav_get_next_block(nav, block, &event, &len) != DVDNAV_STATUS_OK) {
      play.Complaints.emplace_back(dvdnav_err_to_string(nav));
      break;
    }
    switch (event) {
      case DVDNAV_BLOCK_OK: ++play.Blocks; break;
      case DVDNAV_NAV_PACKET: ++play.NavPackets; break;
      case DVDNAV_CELL_CHANGE: ++play.CellChanges; break;
      // A still or wait event comes back on each call until it is skipped, which would use up the
      // limit.
      case DVDNAV_STILL_FRAME: dvdnav_still_skip(nav); break;
      case DVDNAV_WAIT: dvdnav_wait_skip(nav); break;
      case DVDNAV_STOP: play.Stopped = true; break;
      default: break;
    }
  }
  dvdnav_close(nav);
  return play;
}

}  // namespace vobutest
