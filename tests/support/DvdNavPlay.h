#pragma once
// Plays a VIDEO_TS folder with libdvdnav the way a player does: from first
// play, block after block, skipping stills and waits, answering menu stills
// with a button, until every title has started once and the disc moves on
// (back to a title already played, or a stop). What it records is the order
// of the titles, the chapters entered, the menu highlights and every error
// libdvdnav reported.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A still frame in a menu domain.
struct DvdNavMenuStill {
  int Buttons = 0;    // buttons of the menu page on screen
  int Highlight = 0;  // the button libdvdnav has selected
  int Index = 0;      // how many menu stills came before this one
};

struct DvdNavPlayOptions {
  // At a menu still: the button to activate, or 0 to end the play there.
  // Unset, the play ends at the first menu still.
  std::function<int(const DvdNavMenuStill&)> OnMenuStill;
  // Bounds, so a disc that loops within a title cannot hold the test.
  std::int64_t MaxBlocks = 400000;
  int MaxMenuStills = 50;
};

struct DvdNavTitleStart {
  int Title = 0;
  std::int64_t Blocks = 0;  // blocks read until the next title start or the end
};

// A sub-picture stream a title offers, as libdvdnav maps it.
struct DvdNavSpuStream {
  int Physical = 0;      // the stream's number in the VOB (sub-stream id - 0x20)
  int Logical = 0;       // the number a player offers it under
  std::string Language;  // two letters, or empty
};

struct DvdNavPlayResult {
  bool Opened = false;
  std::vector<DvdNavTitleStart> Titles;   // every title start, in order
  std::vector<std::pair<int, int>> Chapters;  // (title, chapter) at each cell change in a title
  std::vector<DvdNavMenuStill> MenuStills;
  // (title, chapter) of every still frame or wait libdvdnav asked for within a
  // title: where a player pauses the picture.
  std::vector<std::pair<int, int>> TitlePauses;
  // The play ended on a stop, on a menu still, on the title that followed the
  // last new one, or on a bound.
  bool Stopped = false;
  bool EndedAtMenu = false;
  int NextTitle = 0;  // the title started after every title had played (0 if none)
  bool HitBound = false;
  // By title: the sub-picture streams it offers, and the sub-picture units
  // (first packs) played, by sub-stream id.
  std::map<int, std::vector<DvdNavSpuStream>> SpuStreams;
  std::map<int, std::map<int, int>> SpuUnits;
  std::vector<std::string> Errors;  // failed calls and libdvdnav's error lines
  std::vector<std::string> Log;

  std::vector<int> TitleOrder() const;
  std::string Describe() const;
};

// TitleCount: the titles on the disc; the play goes on until each has started.
DvdNavPlayResult PlayDvdWithLibdvdnav(const std::filesystem::path& Folder, int TitleCount,
                                      const DvdNavPlayOptions& Options = {});

}  // namespace testsupport
