/*
 * Steps libdvdnav through a disc folder and stops at the points where a viewer would have to act.
 * Run reads blocks until a menu still, a title start, a stop, a failed read or the block bound.
 * Between two calls of Run, the query methods read the navigation data of the current position,
 * and the key methods change the virtual machine's state, which the next Run then follows. The
 * handle FNav is shared by them all and is null after a failed open, so the methods test it first.
 * Errors gather in FErrors and make Ok() false from then on.
 */
#include "DvdNavMenu.h"

#include <dvdnav/dvdnav.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace testsupport {

// The driver hands itself to dvdnav_open2 as priv, and libdvdnav passes it back here with each
// message. As a friend of the driver, this struct can write to its private lists. Lines longer
// than 1023 characters are cut.
struct DvdNavMenuLog {
  static void Line(void* priv, dvdnav_logger_level_t level, const char* fmt, va_list args) {
    auto* d = static_cast<DvdNavMenuDriver*>(priv);
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    const std::string text = line;
    d->FLog.push_back(text);
    // A folder is no drive: the disc's name cannot be read from a device.
    const bool noDevice =
        text.find("find device name") != std::string::npos || text.find("read name block") != std::string::npos;
    // The messages about a missing device stay in FLog but are kept out of FErrors, since one
    // entry there would turn Ok() false for a good folder.
    if (level == DVDNAV_LOGGER_LEVEL_ERROR && !noDevice) d->FErrors.push_back("libdvdnav: " + text);
  }
};

DvdNavMenuDriver::DvdNavMenuDriver(const std::filesystem::path& Folder) : FBuffer(DVD_VIDEO_LB_LEN) {
  // Static, so the callback table outlives the constructor; messages also arrive during later
  // calls.
  static dvdnav_logger_cb logger{&DvdNavMenuLog::Line};
  if (dvdnav_open2(&FNav, this, &logger, Folder.string().c_str()) != DVDNAV_STATUS_OK) {
    FErrors.push_back("dvdnav_open2 failed");
    // A failed open can leave a handle behind. It is closed and set to null here, so that the
    // destructor does not close it a second time.
    if (FNav) dvdnav_close(FNav);
    FNav = nullptr;
    return;
  }
  dvdnav_set_readahead_flag(FNav, 0);
  dvdnav_set_PGC_positioning_flag(FNav, 1);
}

DvdNavMenuDriver::~DvdNavMenuDriver() {
  if (FNav) dvdnav_close(FNav);
}

DvdNavMenuDriver::TStop DvdNavMenuDriver::Run(std::int64_t MaxBlocks) {
  if (FNav == nullptr) return TStop::Failed;
  // The count goes up for data blocks alone, so other events do not use up MaxBlocks.
  for (std::int64_t blocks = 0; blocks < MaxBlocks;) {
    int event = 0, len = 0;
    std::uint8_t* data = FBuffer.data();
    if (dvdnav_get_next_block(FNav, data, &event, &len) != DVDNAV_STATUS_OK) {
      FErrors.push_back(std::string("dvdnav_get_next_block: ") + dvdnav_err_to_string(FNav));
      return TStop::Failed;
    }
    switch (event) {
      case DVDNAV_BLOCK_OK:
        ++blocks;
        break;
      case DVDNAV_CELL_CHANGE: {
        if (!dvdnav_is_domain_vts(FNav)) break;
        const auto* cell = reinterpret_cast<const dvdnav_cell_change_event_t*>(data);
        // Cell 1 of a chain in the title domain marks a title start. Later cells of the same title
        // let the loop read on.
        if (cell->cellN == 1) {
          int32_t title = 0, part = 0;
          dvdnav_current_title_info(FNav, &title, &part);
          FTitle = title;
          return TStop::TitleStarted;
        }
        break;
      }
      case DVDNAV_STILL_FRAME:
        if (dvdnav_is_domain_vts(FNav)) {
          dvdnav_still_skip(FNav);
          break;
        }
        // The still is not skipped, so it stays pending: calling Run again without activating a
        // button stops here once more.
        return TStop::MenuStill;
      case DVDNAV_WAIT:
        // libdvdnav repeats the wait event until it is skipped, so without this call the loop
        // would not get on.
        dvdnav_wait_skip(FNav);
        break;
      case DVDNAV_STOP:
        return TStop::Stopped;
      default:
        break;
    }
  }
  return TStop::Bound;
}

int DvdNavMenuDriver::Page() const {
  dsi_t* dsi = FNav ? dvdnav_get_current_nav_dsi(FNav) : nullptr;
  return dsi ? dsi->dsi_gi.vobu_vob_idn : 0;
}

int DvdNavMenuDriver::Buttons() const {
  pci_t* pci = FNav ? dvdnav_get_current_nav_pci(FNav) : nullptr;
  return pci ? pci->hli.hl_gi.btn_ns : 0;
}

int DvdNavMenuDriver::Lit() const {
  int32_t button = 0;
  if (FNav) dvdnav_get_current_highlight(FNav, &button);
  return button;
}

bool DvdNavMenuDriver::Area(int Button, int Mode, THighlight& Out) const {
  pci_t* pci = FNav ? dvdnav_get_current_nav_pci(FNav) : nullptr;
  dvdnav_highlight_area_t hl{};
  // On failure Out keeps its old values, so the caller must look at the result first.
  if (pci == nullptr || dvdnav_get_highlight_area(pci, Button, Mode, &hl) != DVDNAV_STATUS_OK) return false;
  Out.Left = static_cast<int>(hl.sx);
  Out.Top = static_cast<int>(hl.sy);
  Out.Right = static_cast<int>(hl.ex);
  Out.Bottom = static_cast<int>(hl.ey);
  Out.Palette = hl.palette;
  return true;
}

bool DvdNavMenuDriver::Press(TKey Key) {
  pci_t* pci = FNav ? dvdnav_get_current_nav_pci(FNav) : nullptr;
  if (pci == nullptr) return false;
  // Starting from the error status makes a key outside the four cases return false.
  dvdnav_status_t s = DVDNAV_STATUS_ERR;
  switch (Key) {
    case TKey::Up: s = dvdnav_upper_button_select(FNav, pci); break;
    case TKey::Down: s = dvdnav_lower_button_select(FNav, pci); break;
    case TKey::Left: s = dvdnav_left_button_select(FNav, pci); break;
    case TKey::Right: s = dvdnav_right_button_select(FNav, pci); break;
  }
  return s == DVDNAV_STATUS_OK;
}

bool DvdNavMenuDriver::Activate() {
  pci_t* pci = FNav ? dvdnav_get_current_nav_pci(FNav) : nullptr;
  return pci && dvdnav_button_activate(FNav, pci) == DVDNAV_STATUS_OK;
}

bool DvdNavMenuDriver::Select(int Button) {
  pci_t* pci = FNav ? dvdnav_get_current_nav_pci(FNav) : nullptr;
  return pci && dvdnav_button_select(FNav, pci, Button) == DVDNAV_STATUS_OK;
}

bool DvdNavMenuDriver::MenuKey() { return FNav && dvdnav_menu_call(FNav, DVD_MENU_Root) == DVDNAV_STATUS_OK; }

std::string DvdNavMenuDriver::Describe() const {
  std::ostringstream s;
  s << "title " << FTitle << ", page " << Page() << ", lit " << Lit() << " of " << Buttons() << "\nerrors:";
  for (const auto& e : FErrors) s << "\n  " << e;
  s << "\nlog (last lines):";
  // With 100 log lines the output starts at index 60; with 40 or fewer it starts at 0.
  const std::size_t from = FLog.size() > 40 ? FLog.size() - 40 : 0;
  for (std::size_t i = from; i < FLog.size(); ++i) s << "\n  " << FLog[i];
  return s.str();
}

}  // namespace testsupport
