/*
 * Plays a disc folder through libdvdnav in one loop and writes what happens into a single result
 * object. Block events feed the counters of the title started last, cell changes add titles and
 * chapters, and stills and waits are recorded before they are skipped or answered. The same result
 * object is given to libdvdnav as the logger's private data, so library errors land beside those
 * of failed calls. The loop ends on a stop, a menu still without an answer, a title start after
 * enough different titles have played, a failed call or a bound.
 */
#include "DvdNavPlay.h"

#include <dvdnav/dvdnav.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <sstream>

namespace testsupport {

namespace {

// Runs inside libdvdnav calls, with the result of the current play as priv. The whole line goes to
// Log; errors are filtered below before they count.
void LogLine(void* priv, dvdnav_logger_level_t level, const char* fmt, va_list args) {
  auto* r = static_cast<DvdNavPlayResult*>(priv);
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, args);
  r->Log.push_back(line);
  // A folder is no drive: libdvdnav reports that it cannot read the disc's
  // name from a device, which says nothing about the disc.
  const std::string text = line;
  const bool noDevice = text.find("find device name") != std::string::npos ||
                        text.find("read name block") != std::string::npos;
  if (level == DVDNAV_LOGGER_LEVEL_ERROR && !noDevice) r->Errors.push_back("libdvdnav: " + text);
}

// The sub-stream id of a pack that begins a sub-picture unit, or -1.
int SubpictureUnitStart(const std::uint8_t* b, int Length) {
  // A full sector that starts with the pack start code 00 00 01 BA is required; the header fields
  // read next lie at fixed places after it.
  if (Length < 2048 || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return -1;
  // The low three bits of byte 13 give the number of stuffing bytes after the 14-byte pack header.
  // Without stuffing the packet starts at 14. Sub-pictures travel in private stream 1, start code
  // 00 00 01 BD.
  const int pes = 14 + (b[13] & 7);
  if (pes + 10 >= Length || b[pes] != 0 || b[pes + 1] != 0 || b[pes + 2] != 1 || b[pes + 3] != 0xBD) return -1;
  if (!(b[pes + 7] & 0x80)) return -1;  // no PTS: a continuation pack
  // Byte 8 of the packet holds the length of the optional header, and the payload follows it. With
  // the packet at 14 and 5 bytes of PTS, the id is read at 14 + 9 + 5 = 28.
  const int id = b[pes + 9 + b[pes + 8]];
  // Private stream 1 also carries audio, for example AC-3 from 0x80 on, so the id must lie in the
  // sub-picture range 0x20 to 0x3F.
  return id >= 0x20 && id < 0x40 ? id : -1;
}

}  // namespace

// Titles that start more than once appear once per start, so the list shows repeats.
std::vector<int> DvdNavPlayResult::TitleOrder() const {
  std::vector<int> out;
  for (const auto& t : Titles) out.push_back(t.Title);
  return out;
}

std::string DvdNavPlayResult::Describe() const {
  std::ostringstream s;
  s << "opened " << Opened << ", titles:";
  for (const auto& t : Titles) s << ' ' << t.Title << '(' << t.Blocks << " blocks)";
  s << ", next " << NextTitle << ", stopped " << Stopped << ", menu " << EndedAtMenu << ", bound " << HitBound
    << ", menu stills " << MenuStills.size() << "\nerrors:";
  for (const auto& e : Errors) s << "\n  " << e;
  s << "\nlog:";
  for (const auto& l : Log) s << "\n  " << l;
  return s.str();
}

// Opened tells a failed open from a play that went wrong later. After a successful open, each way
// out of the loop passes the close at the end.
DvdNavPlayResult PlayDvdWithLibdvdnav(const std::filesystem::path& Folder, int TitleCount,
                                      const DvdNavPlayOptions& Options) {
  DvdNavPlayResult r;
  dvdnav_logger_cb logger{&LogLine};
  dvdnav_t* nav = nullptr;
  if (dvdnav_open2(&nav, &r, &logger, Folder.string().c_str()) != DVDNAV_STATUS_OK) {
    r.Errors.push_back("dvdnav_open2 failed");
    if (nav) dvdnav_close(nav);
    return r;
  }
  r.Opened = true;
  dvdnav_set_readahead_flag(nav, 0);
  dvdnav_set_PGC_positioning_flag(nav, 1);

  std::set<int> played;
  std::vector<std::uint8_t> buf(DVD_VIDEO_LB_LEN);
  std::int64_t blocks = 0;
  bool done = false;
  while (!done) {
    // Tested before the next read, and blocks counts data blocks alone. With MaxBlocks 0 nothing
    // is read and HitBound is set.
    if (blocks >= Options.MaxBlocks) {
      r.HitBound = true;
      break;
    }
    int event = 0, len = 0;
    std::uint8_t* data = buf.data();
    if (dvdnav_get_next_block(nav, data, &event, &len) != DVDNAV_STATUS_OK) {
      r.Errors.push_back(std::string("dvdnav_get_next_block: ") + dvdnav_err_to_string(nav));
      break;
    }
    switch (event) {
      case DVDNAV_BLOCK_OK:
        ++blocks;
        // Blocks before the first title start belong to no title. Those of a menu shown after a
        // title count towards that title, because it is still the last one in the list.
        if (!r.Titles.empty()) {
          ++r.Titles.back().Blocks;
          const int id = SubpictureUnitStart(data, len);
          if (id >= 0) ++r.SpuUnits[r.Titles.back().Title][id];
        }
        break;
      case DVDNAV_CELL_CHANGE: {
        if (!dvdnav_is_domain_vts(nav)) break;
        const auto* cell = reinterpret_cast<const dvdnav_cell_change_event_t*>(data);
        int32_t title = 0, part = 0;
        dvdnav_current_title_info(nav, &title, &part);
        if (cell->cellN == 1) {
          // The first cell of a title's chain: a title begins.
          if (static_cast<int>(played.size()) >= TitleCount) {
            // Enough different titles have played, so this start is noted as NextTitle and not
            // added to Titles or Chapters. The break leaves the switch, and done ends the loop.
            r.NextTitle = title;
            done = true;
            break;
          }
          // A set, so a repeated title does not count twice. With TitleCount 3 and the starts 1,
          // 2, 1, 3, it holds three titles after the fourth start, and the fifth start ends the
          // play.
          played.insert(title);
          r.Titles.push_back({title, 0});
          std::vector<DvdNavSpuStream>& spu = r.SpuStreams[title];
          // A title that starts again gets its list built anew, which avoids double entries.
          spu.clear();
          for (int physical = 0; physical < 32; ++physical) {
            const int logical = dvdnav_get_spu_logical_stream(nav, static_cast<std::uint8_t>(physical));
            // A negative number means that the title does not offer this physical stream.
            if (logical < 0) continue;
            const std::uint16_t lang = dvdnav_spu_stream_to_lang(nav, static_cast<std::uint8_t>(logical));
            std::string code;
            // The language is two characters in one 16-bit value, high byte first: 0x656E gives
            // "en". For 0 and 0xFFFF the code stays empty.
            if (lang != 0xFFFF && lang != 0) code = {static_cast<char>(lang >> 8), static_cast<char>(lang & 0xFF)};
            spu.push_back({physical, logical, code});
          }
        }
        r.Chapters.emplace_back(title, part);
        break;
      }
      case DVDNAV_STILL_FRAME: {
        if (dvdnav_is_domain_vts(nav)) {
          int32_t title = 0, part = 0;
          dvdnav_current_title_info(nav, &title, &part);
          // Noted before the skip, because a pause within a title is something the caller may want
          // to test for.
          r.TitlePauses.emplace_back(title, part);
          dvdnav_still_skip(nav);
          break;
        }
        pci_t* pci = dvdnav_get_current_nav_pci(nav);
        DvdNavMenuStill still;
        still.Buttons = pci ? pci->hli.hl_gi.btn_ns : 0;
        int32_t hl = 0;
        dvdnav_get_current_highlight(nav, &hl);
        still.Highlight = hl;
        still.Index = static_cast<int>(r.MenuStills.size());
        r.MenuStills.push_back(still);
        const int button = Options.OnMenuStill ? Options.OnMenuStill(still) : 0;
        // The still is already recorded and the callback already asked at this point. With
        // MaxMenuStills 50, the still with index 50, the 51st, ends the play even if a button was
        // chosen, and EndedAtMenu is set in that case too.
        if (button <= 0 || still.Index >= Options.MaxMenuStills) {
          r.EndedAtMenu = true;
          done = true;
          break;
        }
        if (dvdnav_button_select_and_activate(nav, pci, button) != DVDNAV_STATUS_OK) {
          r.Errors.push_back(std::string("dvdnav_button_select_and_activate: ") + dvdnav_err_to_string(nav));
          done = true;
        }
        break;
      }
      case DVDNAV_WAIT:
        if (dvdnav_is_domain_vts(nav)) {
          int32_t title = 0, part = 0;
          dvdnav_current_title_info(nav, &title, &part);
          r.TitlePauses.emplace_back(title, part);
        }
        // Waits are skipped in menus as well, or libdvdnav would return the same event again.
        dvdnav_wait_skip(nav);
        break;
      case DVDNAV_STOP:
        r.Stopped = true;
        done = true;
        break;
      default:
        break;
    }
  }
  dvdnav_close(nav);
  return r;
}

}  // namespace testsupport
