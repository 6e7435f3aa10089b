// Builds with a menu, made by velmora-build-dvd from short fixtures and walked
// with libdvdnav the way a person with a remote does; the discs are also read
// by libdvdread, lsdvd, genisoimage and ffprobe.

#include "DvdDiscCheck.h"
#include "DvdNavMenu.h"
#include "DvdNavPlay.h"
#include "DvdReadCheck.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace testsupport;
using TKey = DvdNavMenuDriver::TKey;
using TStop = DvdNavMenuDriver::TStop;

namespace {

const char* const Title = "menu_title_2s_240p25.mp4";

struct TBuilt {
  int ExitCode = -1;
  std::string Output;
};

TBuilt Build(const std::filesystem::path& Out, const std::string& Options, int Titles) {
  std::string cmd = std::string(VELMORA_BUILD_DVD) + " --out " + ShellQuote(Out.string()) + " " + Options;
  for (int i = 0; i < Titles; ++i) cmd += " " + ShellQuote(Fixture(Title).string());
  TBuilt b;
  b.ExitCode = RunCommand(cmd + " 2>&1", &b.Output);
  return b;
}

// Where each title set's IFO lies on a DVD-Video image of the folder, counted
// from VIDEO_TS.IFO.
std::vector<std::uint32_t> IsoTitleSetStarts(const std::filesystem::path& Iso, std::string& Listing) {
  RunCommand("isoinfo -l -i " + ShellQuote(Iso.string()), &Listing);
  const std::regex re(R"(\[ *(\d+) 00\]  (VIDEO_TS|VTS_(\d\d)_0)\.IFO;1)");
  std::int64_t vmg = -1;
  std::map<int, std::int64_t> sets;
  for (auto it = std::sregex_iterator(Listing.begin(), Listing.end(), re); it != std::sregex_iterator(); ++it) {
    if ((*it)[2] == "VIDEO_TS")
      vmg = std::stoll((*it)[1]);
    else
      sets[std::stoi((*it)[3])] = std::stoll((*it)[1]);
  }
  std::vector<std::uint32_t> out;
  for (const auto& [n, extent] : sets) out.push_back(static_cast<std::uint32_t>(extent - vmg));
  return out;
}

// What every disc with a menu must show the readers. Pages: the menu's pages;
// Titles: the titles.
void CheckReaders(const std::filesystem::path& Out, int Pages, int Titles) {
  const DvdReadReport rd = ReadDvdWithLibdvdread(Out);
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  ASSERT_EQ(static_cast<int>(rd.Titles.size()), Titles);
  // Entry chain, one chain per page, a launcher per title, the next step and
  // the dispatcher.
  ASSERT_EQ(static_cast<int>(rd.MenuPgcs.size()), Pages + Titles + 3);
  EXPECT_EQ(rd.MenuPgcs[0].EntryId, 0x82);
  for (int p = 0; p < Pages; ++p) {
    const DvdReadPgc& page = rd.MenuPgcs[static_cast<std::size_t>(p + 1)];
    ASSERT_EQ(page.Cells, 1) << "page " << p + 1;
    EXPECT_EQ(page.CellStillTimes[0], 255);
    EXPECT_EQ(page.CellIds[0].first, p + 1);
  }
  EXPECT_EQ(rd.MenuAspect, 0);
  EXPECT_EQ(rd.MenuAudioStreams, 0);
  EXPECT_EQ(rd.MenuSubpictureStreams, 1);

  const DvdDiscCheck structure = CheckDvdStructure(Out);
  EXPECT_TRUE(structure.Ok()) << structure.Describe();

  const LsdvdResult ls = RunLsdvd(Out);
  EXPECT_EQ(ls.ExitCode, 0) << ls.Output;
  EXPECT_EQ(ls.Output.find("CHECK_VALUE failed"), std::string::npos) << ls.Output;
  EXPECT_EQ(ls.Output.find("Zero check failed"), std::string::npos) << ls.Output;

  // The first title set lies behind the menu VOB, where the title table says.
  const auto iso = Out.parent_path() / (Out.filename().string() + ".iso");
  std::string isoLog;
  ASSERT_EQ(RunCommand("genisoimage -quiet -dvd-video -o " + ShellQuote(iso.string()) + " " +
                           ShellQuote(Out.string()) + " 2>&1",
                       &isoLog),
            0)
      << isoLog;
  std::string listing;
  const auto starts = IsoTitleSetStarts(iso, listing);
  ASSERT_EQ(static_cast<int>(starts.size()), Titles) << listing;
  for (int i = 0; i < Titles; ++i) EXPECT_EQ(rd.Titles[i].StartSector, starts[static_cast<std::size_t>(i)]) << listing;
  std::filesystem::remove(iso);
}

// The menu VOB as FFmpeg sees it: MPEG-2 pictures of the standard's size at
// 4:3, one DVD sub-picture stream, no sound; Frames pictures in all.
void CheckMenuVob(const std::filesystem::path& Out, int Height, int Frames) {
  const auto vob = Out / "VIDEO_TS" / "VIDEO_TS.VOB";
  std::string err;
  EXPECT_EQ(RunCommand("ffmpeg -v error -xerror -nostdin -i " + ShellQuote(vob.string()) + " -f null - 2>&1", &err), 0)
      << err;
  EXPECT_EQ(err, "");
  std::string streams;
  RunCommand("ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,display_aspect_ratio -of csv=p=0 " +
                 ShellQuote(vob.string()),
             &streams);
  EXPECT_NE(streams.find("mpeg2video,video,720," + std::to_string(Height) + ",4:3"), std::string::npos) << streams;
  EXPECT_NE(streams.find("dvd_subtitle,subtitle"), std::string::npos) << streams;
  EXPECT_EQ(streams.find("audio"), std::string::npos) << streams;
  std::string frames;
  RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                 ShellQuote(vob.string()),
             &frames);
  EXPECT_EQ(std::atoi(frames.c_str()), Frames) << frames;
}

// Runs the disc on until a menu still; fails the test on anything else.
::testing::AssertionResult ToMenu(DvdNavMenuDriver& Nav) {
  const TStop s = Nav.Run();
  if (s == TStop::MenuStill) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no menu still (" << int(s) << "): " << Nav.Describe();
}

::testing::AssertionResult ToTitle(DvdNavMenuDriver& Nav, int Title) {
  const TStop s = Nav.Run();
  if (s == TStop::TitleStarted && Nav.Title() == Title) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "title " << Title << " did not start (" << int(s) << ", title "
                                       << Nav.Title() << "): " << Nav.Describe();
}

// The menu's layout for Titles titles at PerPage a page, as the program
// builds it: title buttons first, then the previous and next arrows.
struct TLayout {
  int Titles, PerPage;
  int Pages() const { return (Titles + PerPage - 1) / PerPage; }
  int OnPage(int Page) const { return std::min(PerPage, Titles - (Page - 1) * PerPage); }  // Page 1-based
  int PageOf(int Title) const { return (Title - 1) / PerPage + 1; }
  int ButtonOf(int Title) const { return (Title - 1) % PerPage + 1; }
  // Where the key leads from button B of page P.
  int Neighbour(int P, int B, TKey Key) const {
    const int n = OnPage(P);
    if (B > n) {  // an arrow
      switch (Key) {
        case TKey::Up: return n;
        case TKey::Down: return 1;
        default: return B == n + 1 ? n + 2 : n + 1;
      }
    }
    switch (Key) {
      case TKey::Up: return (B - 2 + n) % n + 1;
      case TKey::Down: return B % n + 1;
      case TKey::Left: return Pages() > 1 ? n + 1 : B;
      case TKey::Right: return Pages() > 1 ? n + 2 : B;
    }
    return B;
  }
};

}  // namespace

TEST(MenuDvd, FiveTitlesTwoAPageWalkedWithTheRemote) {
  TempDir tmp;
  const auto out = tmp / "disc";
  const TBuilt built = Build(out, "--menu --buttons-per-page 2 --no-auto-play --no-sequential", 5);
  ASSERT_EQ(built.ExitCode, 0) << built.Output;
  const TLayout L{5, 2};
  CheckReaders(out, L.Pages(), 5);
  CheckMenuVob(out, 576, 3 * 250 + 1);

  DvdNavMenuDriver nav(out);
  ASSERT_TRUE(nav.Ok()) << nav.Describe();
  // First play: page 1, button 1.
  ASSERT_TRUE(ToMenu(nav));
  EXPECT_EQ(nav.Page(), 1);
  EXPECT_EQ(nav.Lit(), 1);

  // Every key from every button of every page lands where the layout says,
  // lit in scheme 1's selection colours over that button's rectangle.
  for (int page = 1; page <= L.Pages(); ++page) {
    if (page > 1) {
      // Next arrow of the page before.
      ASSERT_TRUE(nav.Select(L.OnPage(page - 1) + 2));
      ASSERT_TRUE(nav.Activate());
      ASSERT_TRUE(ToMenu(nav));
    }
    ASSERT_EQ(nav.Page(), page) << nav.Describe();
    const int buttons = L.OnPage(page) + 2;
    ASSERT_EQ(nav.Buttons(), buttons);
    for (int b = 1; b <= buttons; ++b)
      for (TKey key : {TKey::Up, TKey::Down, TKey::Left, TKey::Right}) {
        SCOPED_TRACE(testing::Message() << "page " << page << " button " << b << " key " << int(key));
        ASSERT_TRUE(nav.Select(b));
        ASSERT_TRUE(nav.Press(key));
        const int want = L.Neighbour(page, b, key);
        EXPECT_EQ(nav.Lit(), want);
        DvdNavMenuDriver::THighlight lit{}, rect{};
        ASSERT_TRUE(nav.Area(want, 0, lit));
        EXPECT_EQ(lit.Palette, 0x8860FFF0u);
        ASSERT_TRUE(nav.Area(want, 1, rect));
        EXPECT_EQ(rect.Palette, 0x88A0FFF0u);
        EXPECT_EQ(lit.Right - lit.Left, 17);
        EXPECT_EQ(lit.Bottom - lit.Top, 17);
      }
  }

  // The next arrow walks 3, 1, 2, 3; the previous arrow 2, 1, 3, 2 — each
  // arriving with a button of that page lit.
  const struct {
    bool Next;
    std::vector<int> Pages;
  } walks[] = {{true, {1, 2, 3}}, {false, {2, 1, 3, 2}}};
  for (const auto& w : walks) {
    for (int want : w.Pages) {
      const int here = nav.Page();
      ASSERT_TRUE(nav.Select(L.OnPage(here) + (w.Next ? 2 : 1)));
      ASSERT_TRUE(nav.Activate());
      ASSERT_TRUE(ToMenu(nav));
      EXPECT_EQ(nav.Page(), want) << (w.Next ? "next" : "previous") << " from page " << here;
      EXPECT_GE(nav.Lit(), 1);
      EXPECT_LE(nav.Lit(), nav.Buttons());
      // Pressed again, the same arrow walks on: it is lit.
      EXPECT_EQ(nav.Lit(), L.OnPage(want) + (w.Next ? 2 : 1));
    }
  }

  // Each title's button plays that title; after title t the menu opens on the
  // page of title t + 1 with its button lit (after the last: page 1, button 1).
  for (int t = 1; t <= 5; ++t) {
    SCOPED_TRACE(t);
    // Reach the page of title t with the next arrow.
    for (int guard = 0; nav.Page() != L.PageOf(t) && guard < 3; ++guard) {
      ASSERT_TRUE(nav.Select(L.OnPage(nav.Page()) + 2));
      ASSERT_TRUE(nav.Activate());
      ASSERT_TRUE(ToMenu(nav));
    }
    ASSERT_EQ(nav.Page(), L.PageOf(t));
    ASSERT_TRUE(nav.Select(L.ButtonOf(t)));
    ASSERT_TRUE(nav.Activate());
    ASSERT_TRUE(ToTitle(nav, t));
    ASSERT_TRUE(ToMenu(nav));
    const int next = t == 5 ? 1 : t + 1;
    EXPECT_EQ(nav.Page(), L.PageOf(next));
    EXPECT_EQ(nav.Lit(), L.ButtonOf(next));
  }

  // The menu key during a title does the same.
  for (int t : {2, 4}) {
    SCOPED_TRACE(t);
    for (int guard = 0; nav.Page() != L.PageOf(t) && guard < 3; ++guard) {
      ASSERT_TRUE(nav.Select(L.OnPage(nav.Page()) + 2));
      ASSERT_TRUE(nav.Activate());
      ASSERT_TRUE(ToMenu(nav));
    }
    ASSERT_TRUE(nav.Select(L.ButtonOf(t)));
    ASSERT_TRUE(nav.Activate());
    ASSERT_TRUE(ToTitle(nav, t));
    ASSERT_TRUE(nav.MenuKey()) << nav.Describe();
    ASSERT_TRUE(ToMenu(nav));
    EXPECT_EQ(nav.Page(), L.PageOf(t + 1));
    EXPECT_EQ(nav.Lit(), L.ButtonOf(t + 1));
  }
  EXPECT_TRUE(nav.Errors().empty()) << nav.Describe();
}

TEST(MenuDvd, ThreeTitlesWithTheDefaultsAndEachOptionOff) {
  TempDir tmp;
  {
    SCOPED_TRACE("defaults: auto play, sequential, loop");
    const auto out = tmp / "defaults";
    const TBuilt built = Build(out, "--menu", 3);
    ASSERT_EQ(built.ExitCode, 0) << built.Output;
    CheckReaders(out, 1, 3);
    const DvdNavPlayResult play = PlayDvdWithLibdvdnav(out, 3);
    EXPECT_TRUE(play.Errors.empty()) << play.Describe();
    EXPECT_EQ(play.TitleOrder(), (std::vector<int>{1, 2, 3})) << play.Describe();
    EXPECT_EQ(play.NextTitle, 1) << play.Describe();
    EXPECT_TRUE(play.MenuStills.empty()) << play.Describe();
  }
  {
    SCOPED_TRACE("--no-loop");
    const auto out = tmp / "noloop";
    const TBuilt built = Build(out, "--menu --no-loop", 3);
    ASSERT_EQ(built.ExitCode, 0) << built.Output;
    DvdNavMenuDriver nav(out);
    for (int t = 1; t <= 3; ++t) ASSERT_TRUE(ToTitle(nav, t));
    ASSERT_TRUE(ToMenu(nav));
    EXPECT_EQ(nav.Page(), 1);
    EXPECT_EQ(nav.Lit(), 1);
    EXPECT_EQ(nav.Buttons(), 3);
  }
  {
    SCOPED_TRACE("--no-auto-play");
    const auto out = tmp / "noautoplay";
    const TBuilt built = Build(out, "--menu --no-auto-play", 3);
    ASSERT_EQ(built.ExitCode, 0) << built.Output;
    DvdNavMenuDriver nav(out);
    ASSERT_TRUE(ToMenu(nav));
    EXPECT_EQ(nav.Page(), 1);
    EXPECT_EQ(nav.Lit(), 1);
    ASSERT_TRUE(nav.Press(TKey::Down));
    ASSERT_TRUE(nav.Activate());
    for (int t : {2, 3, 1}) ASSERT_TRUE(ToTitle(nav, t));
    EXPECT_TRUE(nav.Errors().empty()) << nav.Describe();
  }
}

TEST(MenuDvd, NtscWithTitleAndPictureBackground) {
  TempDir tmp;
  const auto out = tmp / "disc";
  const TBuilt built = Build(out,
                             "--ntsc --menu --no-auto-play --menu-title 'Summer 2026' --menu-background " +
                                 ShellQuote(Fixture("menu_background_1080p.jpg").string()),
                             2);
  ASSERT_EQ(built.ExitCode, 0) << built.Output;
  EXPECT_EQ(built.Output.find("menu background"), std::string::npos) << built.Output;
  CheckReaders(out, 1, 2);
  CheckMenuVob(out, 480, 300 + 1);
  DvdNavMenuDriver nav(out);
  ASSERT_TRUE(ToMenu(nav));
  EXPECT_EQ(nav.Buttons(), 2);
  ASSERT_TRUE(nav.Press(TKey::Up));
  ASSERT_TRUE(nav.Activate());
  ASSERT_TRUE(ToTitle(nav, 2));
}
