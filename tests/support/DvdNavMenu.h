#pragma once
// Drives a VIDEO_TS folder's menus with libdvdnav the way a person with a
// remote does: play from first play until a menu still or a title starts, move
// between the buttons with the arrow keys, activate a button, press the menu
// key during a title. Titles are played to their end block by block (stills
// and waits inside a title are skipped), so what follows a title is what the
// disc itself does.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

typedef struct dvdnav_s dvdnav_t;

namespace testsupport {

class DvdNavMenuDriver {
public:
  enum class TStop { MenuStill, TitleStarted, Stopped, Failed, Bound };
  enum class TKey { Up, Down, Left, Right };

  struct THighlight {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    std::uint32_t Palette = 0;  // colour and contrast nibbles of the scheme in force
  };

  // Opens the folder; Ok() says whether it worked.
  explicit DvdNavMenuDriver(const std::filesystem::path& Folder);
  ~DvdNavMenuDriver();
  DvdNavMenuDriver(const DvdNavMenuDriver&) = delete;
  DvdNavMenuDriver& operator=(const DvdNavMenuDriver&) = delete;

  bool Ok() const { return FNav != nullptr && FErrors.empty(); }

  // Reads blocks until the disc shows a menu still, a title starts (its first
  // cell), the disc stops, or MaxBlocks pass.
  TStop Run(std::int64_t MaxBlocks = 200000);

  // At a menu still: the page (the VOB id of its cells, 1-based), the number of
  // buttons, the lit button (1-based) and its area in Mode 0 (selected) or 1
  // (activated).
  int Page() const;
  int Buttons() const;
  int Lit() const;
  bool Area(int Button, int Mode, THighlight& Out) const;
  // The remote's keys at a menu still; false when libdvdnav refused.
  bool Press(TKey Key);
  bool Activate();
  bool Select(int Button);

  // During a title: the menu key.
  bool MenuKey();
  // The title that started last (after Run returned TitleStarted).
  int Title() const { return FTitle; }

  const std::vector<std::string>& Errors() const { return FErrors; }
  std::string Describe() const;

private:
  dvdnav_t* FNav = nullptr;
  int FTitle = 0;
  std::vector<std::uint8_t> FBuffer;
  std::vector<std::string> FErrors;
  std::vector<std::string> FLog;
  friend struct DvdNavMenuLog;
};

}  // namespace testsupport
