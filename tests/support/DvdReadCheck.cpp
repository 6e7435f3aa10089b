/*
 * Copies what libdvdread and lsdvd make of a disc folder into plain structs that tests can
 * compare. The first reader opens the VMG and then each title set, and turns chains, tables and
 * attributes into numbers and strings, so nothing in the report points into libdvdread's memory
 * after the close. Its log callback writes to the same report during these calls and picks out the
 * consistency warnings. The second reader runs lsdvd as a command and parses its text line by
 * line, with the indentation telling track fields from list entries.
 */
#include "DvdReadCheck.h"

#include "TestSupport.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace testsupport {

namespace {

// The level is ignored; a line counts as a problem by its text alone. The report passed to
// DVDOpen2 arrives here as priv, so warnings raised during ifoOpen are in it by the time that call
// returns.
void LogLine(void* priv, dvd_logger_level_t, const char* fmt, va_list args) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, args);
  auto* report = static_cast<DvdReadReport*>(priv);
  report->Log.emplace_back(buf);
  const std::string& line = report->Log.back();
  if (line.find("CHECK_VALUE failed") != std::string::npos || line.find("Zero check failed") != std::string::npos)
    report->Problems.push_back(line);
}

// High byte first: 0x6465 gives "de". A code of 0 means no language and gives an empty string.
std::string Language(std::uint16_t code) {
  if (code == 0) return {};
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Each half byte is one decimal digit: 0x59 gives 5 * 10 + 9 = 59.
int Bcd(std::uint8_t v) { return (v >> 4) * 10 + (v & 15); }

// Accepts null and then returns an empty chain with zero programs and cells, so callers can pass a
// first-play or search pointer chain without testing it.
DvdReadPgc ReadPgc(const pgc_t* pgc, int entryId) {
  DvdReadPgc out;
  if (!pgc) return out;
  out.Programs = pgc->nr_of_programs;
  out.Cells = pgc->nr_of_cells;
  out.EntryId = entryId;
  // A chain without commands may have no command table at all.
  if (pgc->command_tbl) {
    for (int i = 0; i < pgc->command_tbl->nr_of_pre; ++i) {
      std::array<std::uint8_t, 8> c;
      std::copy(pgc->command_tbl->pre_cmds[i].bytes, pgc->command_tbl->pre_cmds[i].bytes + 8, c.begin());
      out.PreCommands.push_back(c);
    }
    for (int i = 0; i < pgc->command_tbl->nr_of_post; ++i) {
      std::array<std::uint8_t, 8> c;
      std::copy(pgc->command_tbl->post_cmds[i].bytes, pgc->command_tbl->post_cmds[i].bytes + 8, c.begin());
      out.PostCommands.push_back(c);
    }
  }
  for (int i = 0; i < 16; ++i) out.Palette.push_back(pgc->palette[i]);
  // Both cell tables are tested as part of the loop condition, so a chain that lacks either one
  // gets no still times and no cell ids.
  for (int i = 0; i < pgc->nr_of_cells && pgc->cell_playback && pgc->cell_position; ++i) {
    out.CellStillTimes.push_back(int(pgc->cell_playback[i].still_time));
    out.CellIds.emplace_back(int(pgc->cell_position[i].vob_id_nr), int(pgc->cell_position[i].cell_nr));
  }
  const dvd_time_t& t = pgc->playback_time;
  // The top two bits of frame_u hold the rate code, where 1 means 25 frames a second; other codes
  // are counted as 30. The low six bits hold the frame number in BCD.
  const int rate = (t.frame_u >> 6) == 1 ? 25 : 30;
  // For 0 hours, 1 minute, 2 seconds and frame_u 0x45, the rate is 25 and the result is 62 * 25 +
  // 5 = 1555 frames.
  out.PlaybackFrames = static_cast<std::uint32_t>(
      ((Bcd(t.hour) * 60 + Bcd(t.minute)) * 60 + Bcd(t.second)) * rate + Bcd(t.frame_u & 0x3F));
  return out;
}

}  // namespace

std::string DvdReadReport::Describe() const {
  std::ostringstream s;
  s << (Opened ? "opened" : "NOT opened") << ", " << Problems.size() << " problem(s)\n";
  for (const auto& p : Problems) s << "  problem: " << p << "\n";
  for (const auto& l : Log) s << "  log: " << l << "\n";
  return s.str();
}

// A folder whose VMG does not open gives a report with Opened false. A title set that does not
// open is a problem too, but the remaining sets are still read.
DvdReadReport ReadDvdWithLibdvdread(const std::filesystem::path& Folder) {
  DvdReadReport r;
  dvd_logger_cb logger{LogLine};
  dvd_reader_t* dvd = DVDOpen2(&r, &logger, Folder.c_str());
  if (!dvd) {
    r.Problems.push_back("DVDOpen2 failed");
    return r;
  }
  ifo_handle_t* vmg = ifoOpen(dvd, 0);
  if (!vmg) {
    r.Problems.push_back("ifoOpen of the VMG failed");
    // The reader is open by now, so this early return has to close it.
    DVDClose(dvd);
    return r;
  }
  r.Opened = true;
  r.TitleSets = vmg->vmgi_mat->vmg_nr_of_title_sets;
  r.VmgLastSector = vmg->vmgi_mat->vmg_last_sector;
  r.MenuAudioStreams = vmg->vmgi_mat->nr_of_vmgm_audio_streams;
  r.MenuSubpictureStreams = vmg->vmgi_mat->nr_of_vmgm_subp_streams;
  r.MenuAspect = vmg->vmgi_mat->vmgm_video_attr.display_aspect_ratio;
  r.FirstPlay = ReadPgc(vmg->first_play_pgc, 0);
  if (vmg->tt_srpt) {
    for (int t = 0; t < vmg->tt_srpt->nr_of_srpts; ++t) {
      const title_info_t& ti = vmg->tt_srpt->title[t];
      r.Titles.push_back({ti.title_set_nr, ti.vts_ttn, ti.nr_of_ptts, ti.nr_of_angles, ti.title_set_sector});
    }
  }
  // A disc without menus has no such table. The menu chains of the first language unit are read;
  // further units are left out.
  if (vmg->pgci_ut && vmg->pgci_ut->nr_of_lus > 0 && vmg->pgci_ut->lu[0].pgcit) {
    const pgcit_t* p = vmg->pgci_ut->lu[0].pgcit;
    for (int j = 0; j < p->nr_of_pgci_srp; ++j) r.MenuPgcs.push_back(ReadPgc(p->pgci_srp[j].pgc, p->pgci_srp[j].entry_id));
  }
  for (int n = 1; n <= r.TitleSets; ++n) {
    ifo_handle_t* vts = ifoOpen(dvd, n);
    DvdReadTitleSet s;
    if (!vts) {
      r.Problems.push_back("ifoOpen of title set " + std::to_string(n) + " failed");
      // The empty entry keeps the index in step with the set number: if set 2 fails, set 3 is
      // still found at index 2.
      r.Sets.push_back(s);
      continue;
    }
    const vtsi_mat_t* mat = vts->vtsi_mat;
    s.LastSector = mat->vts_last_sector;
    s.IfoLastSector = mat->vtsi_last_sector;
    s.VideoStandard = mat->vts_video_attr.video_format;
    for (int a = 0; a < mat->nr_of_vts_audio_streams; ++a) {
      s.AudioLanguages.push_back(Language(mat->vts_audio_attr[a].lang_code));
      s.AudioFormats.push_back(mat->vts_audio_attr[a].audio_format);
    }
    for (int p = 0; p < mat->nr_of_vts_subp_streams; ++p)
      s.SubpictureLanguages.push_back(Language(mat->vts_subp_attr[p].lang_code));
    if (vts->vts_pgcit)
      for (int j = 0; j < vts->vts_pgcit->nr_of_pgci_srp; ++j)
        s.Pgcs.push_back(ReadPgc(vts->vts_pgcit->pgci_srp[j].pgc, vts->vts_pgcit->pgci_srp[j].entry_id));
    // Chapters are taken from the first title of the set. For each one the program number within
    // its chain is stored.
    if (vts->vts_ptt_srpt && vts->vts_ptt_srpt->nr_of_srpts > 0)
      for (int c = 0; c < vts->vts_ptt_srpt->title[0].nr_of_ptts; ++c)
        s.ChapterPrograms.push_back(vts->vts_ptt_srpt->title[0].ptt[c].pgn);
    if (vts->vts_tmapt && vts->vts_tmapt->nr_of_tmaps > 0) {
      // The first map belongs to the first chain. TimeUnit and TimeMap keep their defaults when
      // there is none.
      const vts_tmap_t& m = vts->vts_tmapt->tmap[0];
      s.TimeUnit = m.tmu;
      s.TimeMap.assign(m.map_ent, m.map_ent + m.nr_of_entries);
    }
    // last_byte is the offset of the table's last byte, so the size is one more. After a header of
    // 8 bytes come entries of 12: a last_byte of 31 gives (32 - 8) / 12 = 2 entries.
    if (vts->vts_c_adt) s.CellAddresses = static_cast<int>((vts->vts_c_adt->last_byte + 1 - 8) / 12);
    // The same sum with a header of 4 bytes and entries of 4: a last_byte of 11 gives 2 addresses.
    if (vts->vts_vobu_admap) s.VobuAddresses = static_cast<int>((vts->vts_vobu_admap->last_byte + 1 - 4) / 4);
    r.Sets.push_back(s);
    ifoClose(vts);
  }
  // The handles from ifoOpen are closed before the reader they came from.
  ifoClose(vmg);
  DVDClose(dvd);
  return r;
}

namespace {

// The value of a line "'key' : value," without quotes, or "" for another key.
std::string ValueOf(const std::string& line, const std::string& key) {
  const std::string head = "'" + key + "' : ";
  const std::size_t at = line.find(head);
  if (at == std::string::npos) return {};
  // The rest of the line loses its trailing commas and spaces first and then one pair of quotes.
  // "'langcode' : 'en'," gives en, and "'length' : 12.5," gives 12.5.
  std::string v = line.substr(at + head.size());
  while (!v.empty() && (v.back() == ',' || v.back() == ' ')) v.pop_back();
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return v;
}

// Reads the tracks of lsdvd's Python-style output: a track's own fields stand
// six spaces in, its lists ("audio", "chapter", "subp" ...) open there too.
std::vector<LsdvdTrack> ParseLsdvd(const std::string& out) {
  std::vector<LsdvdTrack> tracks;
  std::istringstream in(out);
  std::string line, section;
  bool inTracks = false;
  while (std::getline(in, line)) {
    // Lines before the track list are passed over, and the list's closing bracket at two spaces
    // ends the parse, so disc-level fields cannot be taken for those of a track.
    if (line.rfind("  'track' : [", 0) == 0) {
      inTracks = true;
      continue;
    }
    if (!inTracks) continue;
    if (line.rfind("  ],", 0) == 0) break;
    const bool trackLevel = line.rfind("      '", 0) == 0;
    if (trackLevel) {
      if (line.find(": [") != std::string::npos) {
        // The name starts at index 7, after six spaces and a quote, and runs to the next quote.
        // For "      'audio' : [" that is 7 to 12, which gives audio.
        section = line.substr(7, line.find('\'', 7) - 7);
        continue;
      }
      // A plain field at track level ends the list before it.
      section.clear();
      // The "ix" field opens a new track, and later fields go to the last one opened. Fields seen
      // before the first "ix" are dropped.
      if (const std::string ix = ValueOf(line, "ix"); !ix.empty()) {
        tracks.push_back({});
        tracks.back().Ix = std::stoi(ix);
      } else if (tracks.empty()) {
        continue;
      } else if (const std::string len = ValueOf(line, "length"); !len.empty()) {
        tracks.back().Length = std::stod(len);
      } else if (const std::string f = ValueOf(line, "format"); !f.empty()) {
        tracks.back().Format = f;
      }
      continue;
    }
    if (tracks.empty()) continue;
    LsdvdTrack& t = tracks.back();
    if (section == "chapter" && !ValueOf(line, "startcell").empty()) ++t.Chapters;
    // The key is tested, not its value, so a stream with an empty language still adds an entry and
    // the list keeps one entry per stream.
    const bool language = line.find("'langcode' :") != std::string::npos;
    if (section == "audio" && language) t.AudioLanguages.push_back(ValueOf(line, "langcode"));
    if (section == "subp" && language) t.SubpictureLanguages.push_back(ValueOf(line, "langcode"));
  }
  return tracks;
}

}  // namespace

// The output is parsed whatever the exit code is, so Tracks may be filled even when the command
// failed. Error output is discarded and does not appear in Output.
LsdvdResult RunLsdvd(const std::filesystem::path& Folder) {
  LsdvdResult r;
  r.ExitCode = RunCommand("lsdvd -x -Oy '" + Folder.string() + "' 2>/dev/null", &r.Output);
  r.Tracks = ParseLsdvd(r.Output);
  return r;
}

}  // namespace testsupport
