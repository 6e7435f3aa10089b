// The navigation files of whole discs, written from synthetic VOB sets and read
// back by libdvdread, libdvdnav and lsdvd.

#include "IfoAuthoringFixtures.h"

#include "AvConverter.h"
#include "DvdDiscCheck.h"
#include "DvdNavPlay.h"
#include "../EngineFakes.h"
#include "authoring/IfoNavigationWriter.h"
#include "mux/VobuCollectionInfo.h"
#include "DvdReadCheck.h"
#include "TestSupport.h"
#include "source/UserChapterList.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>

using namespace testsupport;
using namespace ifotest;

namespace {

struct Written {
  bool Ok = false;
  std::vector<std::pair<TSeverity, QString>> Log;
  bool Logged(TSeverity S, const QString& Part) const {
    for (const auto& [s, t] : Log)
      if (s == S && t.contains(Part)) return true;
    return false;
  }
};

Written Write(const std::filesystem::path& Dir, const SyntheticDisc& Disc, const TIfoParametersContext* Params) {
  Written w;
  const auto sets = Disc.List();
  const auto menus = Disc.Menus();
  w.Ok = WriteIfoFiles(QString::fromStdString(Dir.string()), sets, menus, Params,
                       [&](TSeverity s, const QString& t) { w.Log.emplace_back(s, t); });
  return w;
}

TIfoCommand JumpTitle(int t) {
  TIfoCommand c{};
  MakeJumpTTCmd(c, static_cast<std::uint8_t>(t));
  return c;
}
TIfoCommand GotoIfTitle(int Line, int t) {
  TIfoCommand c{};
  MakeGotoCmd(c, static_cast<std::uint8_t>(Line), 0, CMP_EQ, static_cast<std::uint16_t>(t));
  return c;
}
TIfoCommand Exit() {
  TIfoCommand c{};
  MakeExitCmd(c);
  return c;
}
TIfoCommand SelectAndLink(int Pgc, int Button) {
  TIfoCommand c{};
  MakeSetHLBtnLinkPGCNCmd(c, static_cast<std::uint16_t>(Pgc), static_cast<std::uint16_t>(Button * 1024));
  return c;
}
TIfoCommand CallMenu(int Pgc) {
  TIfoCommand c{};
  MakeCallSSVmgmPgcCmd(c, static_cast<std::uint16_t>(Pgc), 1);
  return c;
}
TIfoCommand JumpMenu(int Pgc) {
  TIfoCommand c{};
  MakeJumpSSVmgmPgcCmd(c, static_cast<std::uint16_t>(Pgc));
  return c;
}

// Sector where each title set begins on a DVD image, from the files' sizes in
// the order VIDEO_TS.IFO, VOB, BUP, then per title set IFO, VOBs, BUP.
std::vector<std::uint32_t> PhysicalTitleSetStarts(const std::filesystem::path& Dir, int Sets) {
  auto sectors = [&](const std::string& n) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(Dir / n, ec);
    return ec ? 0u : static_cast<std::uint32_t>(s / 2048);
  };
  std::vector<std::uint32_t> out;
  std::uint32_t at = 2 * sectors("VIDEO_TS.IFO") + sectors("VIDEO_TS.VOB");
  for (int i = 1; i <= Sets; ++i) {
    out.push_back(at);
    char b[32];
    std::snprintf(b, sizeof b, "VTS_%02d_0.IFO", i);
    at += 2 * sectors(b) + sectors(VobName(i));
  }
  return out;
}

// A VIDEO_TS folder with synthetic title sets in it.
struct DiscFolder {
  TempDir Tmp;
  std::filesystem::path Dir;
  SyntheticDisc Disc;
  explicit DiscFolder(const std::vector<SyntheticTitle>& Titles) : Dir(Tmp / "VIDEO_TS") {
    std::filesystem::create_directories(Dir);
    Disc.AddTitles(Dir, Titles);
  }
};

struct NoMenuCase {
  const char* Name;
  std::vector<SyntheticTitle> Titles;
  bool Loop;
  std::vector<TIfoCommand> FirstPlay;
};

void PrintTo(const NoMenuCase& C, std::ostream* Os) { *Os << C.Name; }

class NoMenuDisc : public ::testing::TestWithParam<NoMenuCase> {};

}  // namespace

// Discs without a menu: the first-play chain starts each title after the one
// that ended and loops or stops after the last; every reader accepts the files.
TEST_P(NoMenuDisc, ReadersAcceptAndPlayEveryTitleInOrder) {
  const NoMenuCase& tc = GetParam();
  DiscFolder folder(tc.Titles);
  auto& [tmp, dir, disc] = folder;
  TIfoParametersContext params;
  params.MenuPresent = false;
  params.LoopPlayback = tc.Loop;
  const Written w = Write(dir, disc, &params);
  ASSERT_TRUE(w.Ok);
  const int n = static_cast<int>(tc.Titles.size());

  const DvdReadReport rd = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  EXPECT_EQ(rd.FirstPlay.PreCommands, tc.FirstPlay);
  ASSERT_EQ(rd.TitleSets, n);
  ASSERT_EQ(static_cast<int>(rd.Titles.size()), n);
  EXPECT_TRUE(rd.MenuPgcs.empty());
  const auto starts = PhysicalTitleSetStarts(dir, n);
  for (int i = 0; i < n; ++i) {
    const SyntheticTitle& t = tc.Titles[static_cast<std::size_t>(i)];
    EXPECT_EQ(rd.Titles[i].StartSector, starts[static_cast<std::size_t>(i)]) << "title " << i + 1;
    EXPECT_EQ(rd.Titles[i].Chapters, t.Cells);
    const DvdReadTitleSet& s = rd.Sets[static_cast<std::size_t>(i)];
    EXPECT_EQ(s.VideoStandard, t.FrameRate == 25 ? 1 : 0);
    EXPECT_EQ(s.AudioLanguages, t.Audio);
    EXPECT_EQ(s.SubpictureLanguages, t.Subpictures);
    ASSERT_EQ(s.Pgcs.size(), 1u);
    const DvdReadPgc& pgc = s.Pgcs[0];
    EXPECT_EQ(pgc.Programs, t.Cells);
    EXPECT_EQ(pgc.Cells, t.Cells);
    ASSERT_EQ(pgc.PostCommands.size(), 2u);
    // Without a menu a title ends in the first-play chain, never in a menu.
    TIfoCommand callFp{};
    MakeCallSSFirstPlayCmd(callFp, 1);
    EXPECT_EQ(pgc.PostCommands[1], callFp);
    const std::int64_t frames = std::int64_t(t.Cells) * t.VobusPerCell * TestDvdVobuTicks * t.FrameRate / 90000;
    EXPECT_EQ(std::int64_t(pgc.PlaybackFrames), frames);
    EXPECT_EQ(pgc.Palette.size(), 16u);
    EXPECT_EQ(s.CellAddresses, t.Cells);
    EXPECT_EQ(s.VobuAddresses, t.Cells * t.VobusPerCell);
  }

  const DvdDiscCheck structure = CheckDvdStructure(tmp.path());
  EXPECT_TRUE(structure.Ok()) << structure.Describe();
  ASSERT_EQ(static_cast<int>(structure.TitleSeconds.size()), n);

  const DvdNavPlayResult play = PlayDvdWithLibdvdnav(tmp.path(), n);
  ASSERT_TRUE(play.Errors.empty()) << play.Describe();
  std::vector<int> order;
  for (int i = 1; i <= n; ++i) order.push_back(i);
  EXPECT_EQ(play.TitleOrder(), order) << play.Describe();
  if (tc.Loop)
    EXPECT_EQ(play.NextTitle, 1) << play.Describe();
  else
    EXPECT_TRUE(play.Stopped) << play.Describe();
  for (const auto& t : play.Titles) EXPECT_GT(t.Blocks, 0) << t.Title;

  const LsdvdResult ls = RunLsdvd(tmp.path());
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  ASSERT_EQ(static_cast<int>(ls.Tracks.size()), n) << ls.Output;
  for (int i = 0; i < n; ++i) {
    const SyntheticTitle& t = tc.Titles[static_cast<std::size_t>(i)];
    EXPECT_EQ(ls.Tracks[i].Chapters, t.Cells);
    EXPECT_EQ(ls.Tracks[i].Format, t.FrameRate == 25 ? "PAL" : "NTSC");
    EXPECT_NEAR(ls.Tracks[i].Length, t.Cells * t.VobusPerCell * 0.48, 0.05) << ls.Output;
  }
}

namespace {
SyntheticTitle Ntsc(int Cells, bool Wide = false) {
  SyntheticTitle t;
  t.Cells = Cells;
  t.FrameRate = 30;
  t.Wide = Wide;
  t.Pulldown = true;
  return t;
}
SyntheticTitle TwoAudioAndSubs() {
  SyntheticTitle t;
  t.Cells = 3;
  t.Wide = true;
  t.Audio = {"en", "fr"};
  t.Subpictures = {"de"};
  return t;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    WriteIfoFiles, NoMenuDisc,
    ::testing::Values(
        // A single title plays once more each time it ends when looping.
        NoMenuCase{"OneTitleLoop", {Title(3, 3)}, true, {JumpTitle(1)}},
        // Without looping a single title stops after playing once.
        NoMenuCase{"OneTitleNoLoop", {SyntheticTitle{}}, false, {GotoIfTitle(3, 1), JumpTitle(1), Exit()}},
        NoMenuCase{"TwoTitlesLoop",
                   {SyntheticTitle{}, TwoAudioAndSubs()},
                   true,
                   {GotoIfTitle(3, 1), JumpTitle(1), JumpTitle(2)}},
        NoMenuCase{"TwoTitlesNoLoop",
                   {SyntheticTitle{}, SyntheticTitle{}},
                   false,
                   {GotoIfTitle(4, 1), GotoIfTitle(5, 2), JumpTitle(1), JumpTitle(2), Exit()}},
        NoMenuCase{"ThreeNtscTitles",
                   {Ntsc(1), Ntsc(4, true), Ntsc(2)},
                   true,
                   {GotoIfTitle(4, 1), GotoIfTitle(5, 2), JumpTitle(1), JumpTitle(2), JumpTitle(3)}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The single-title chain holds exactly the command a player starts the disc with.
TEST(WriteIfoFiles, SingleTitleFirstPlayIsJumpTitleOne) {
  DiscFolder folder({Title(3, 6)});
  auto& [tmp, dir, disc] = folder;
  ASSERT_TRUE(Write(dir, disc, nullptr).Ok);
  const TIfoCommand expected{0x30, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  const DvdReadReport rd = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  ASSERT_EQ(rd.FirstPlay.PreCommands.size(), 1u);
  EXPECT_EQ(rd.FirstPlay.PreCommands[0], expected);
  // 8.64 s: two time-map entries of 4 s, each the start of a VOBU (VOBUs of
  // 4 sectors, 0.48 s each): at 4 s the 9th VOBU, at 8 s the 17th, both in
  // a later cell than the entry before them.
  EXPECT_EQ(rd.Sets[0].TimeUnit, 4);
  EXPECT_EQ(rd.Sets[0].TimeMap, (std::vector<std::uint32_t>{8 * 4 | 0x80000000u, 16 * 4 | 0x80000000u}));
}

namespace {
struct MenuDiscSetup : DiscFolder {
  TIfoParametersContext Params;
  MenuDiscSetup(int Titles, const std::vector<int>& Buttons)
      : DiscFolder(std::vector<SyntheticTitle>(static_cast<std::size_t>(Titles), Title(1, 2))) {
    Disc.AddMenu(Dir, Buttons);
    Params.MenuLayout = &Disc.Layout;
  }
};
}  // namespace

// A menu of 2 pages with 4 title buttons each and 5 titles: chain 1 is the
// entry, 2-3 the pages, 4-8 the launchers, 9 the next step, 10 the dispatcher.
TEST(WriteIfoFiles, MenuChainsNumberAndLightTheNextTitle) {
  MenuDiscSetup m(5, {4, 1});
  ASSERT_TRUE(Write(m.Dir, m.Disc, &m.Params).Ok);
  const DvdReadReport rd = ReadDvdWithLibdvdread(m.Tmp.path());
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  ASSERT_EQ(rd.MenuPgcs.size(), 10u);
  EXPECT_EQ(rd.MenuPgcs[0].EntryId, 0x82);
  EXPECT_EQ(rd.MenuPgcs[1].Cells, 1);
  EXPECT_EQ(rd.MenuPgcs[2].Cells, 1);
  EXPECT_EQ(rd.MenuPgcs[3].Cells, 0);
  const auto& entry = rd.MenuPgcs[0].PreCommands;
  ASSERT_EQ(entry.size(), 9u);
  // After title 1 page 1 with button 2; after title 4 page 2 (chain 3) with button 1.
  EXPECT_EQ(entry[1], SelectAndLink(2, 2));
  EXPECT_EQ(entry[3], SelectAndLink(2, 3));
  EXPECT_EQ(entry[5], SelectAndLink(2, 4));
  EXPECT_EQ(entry[7], SelectAndLink(3, 1));
  EXPECT_EQ(entry[8], SelectAndLink(2, 1));
  // Sequential play: a title ends in the dispatcher.
  EXPECT_EQ(rd.Sets[0].Pgcs[0].PostCommands[1], CallMenu(10));
  // Auto play: first play starts the launcher of title 1.
  ASSERT_EQ(rd.FirstPlay.PreCommands.size(), 4u);
  EXPECT_EQ(rd.FirstPlay.PreCommands[3], JumpMenu(4));
  for (const auto& s : rd.Titles) EXPECT_EQ(s.Chapters, 1);
  const auto starts = PhysicalTitleSetStarts(m.Dir, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rd.Titles[i].StartSector, starts[static_cast<std::size_t>(i)]);

  // Auto play with sequential play and looping: 1..5 and back to 1.
  const DvdNavPlayResult play = PlayDvdWithLibdvdnav(m.Tmp.path(), 5);
  ASSERT_TRUE(play.Errors.empty()) << play.Describe();
  EXPECT_EQ(play.TitleOrder(), (std::vector<int>{1, 2, 3, 4, 5})) << play.Describe();
  EXPECT_EQ(play.NextTitle, 1) << play.Describe();

  const LsdvdResult ls = RunLsdvd(m.Tmp.path());
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  EXPECT_EQ(ls.Tracks.size(), 5u);
}

// Without auto play and sequential play the disc opens on the menu; a title
// picked there returns to the menu with the next title's button lit.
TEST(WriteIfoFiles, MenuWithoutAutoPlayReturnsWithNextButtonLit) {
  MenuDiscSetup m(3, {2, 1});
  m.Params.AutoPlay = false;
  m.Params.SequentialPlayback = false;
  ASSERT_TRUE(Write(m.Dir, m.Disc, &m.Params).Ok);
  const DvdReadReport rd = ReadDvdWithLibdvdread(m.Tmp.path());
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  EXPECT_EQ(rd.FirstPlay.PreCommands.at(3), JumpMenu(1));
  EXPECT_EQ(rd.Sets[1].Pgcs[0].PostCommands[1], CallMenu(1));

  // Press the lit button each time: title 1 from page 1, then title 2 (page 1
  // button 2), then title 3 on page 2.
  DvdNavPlayOptions opt;
  opt.OnMenuStill = [](const DvdNavMenuStill& s) { return s.Highlight > 0 ? s.Highlight : 1; };
  const DvdNavPlayResult play = PlayDvdWithLibdvdnav(m.Tmp.path(), 3, opt);
  ASSERT_TRUE(play.Errors.empty()) << play.Describe();
  EXPECT_EQ(play.TitleOrder(), (std::vector<int>{1, 2, 3})) << play.Describe();
  ASSERT_GE(play.MenuStills.size(), 3u) << play.Describe();
  EXPECT_EQ(play.MenuStills[0].Buttons, 2);
  EXPECT_EQ(play.MenuStills[1].Highlight, 2);
  EXPECT_EQ(play.MenuStills[2].Buttons, 1);
  EXPECT_EQ(play.MenuStills[2].Highlight, 1);
}

// What would break the disc is refused before any navigation file is written.
TEST(WriteIfoFiles, RefusesDiscsBeyondTheDvdLimits) {
  struct Case {
    const char* Name;
    std::vector<SyntheticTitle> Titles;
    bool Loop;
    const char* Message;
  };
  const std::vector<Case> cases = {
      {"100 chapters", {SyntheticTitle{}, Title(100, 1)}, true, "100 chapters"},
      {"256 cells", {Title(256, 1)}, true, "256 cells"},
      {"100 titles", std::vector<SyntheticTitle>(100, Title(1, 1)), true, "100 titles"},
      {"49 titles, no menu, no loop", std::vector<SyntheticTitle>(49, Title(1, 1)), false, "at most 48"},
      {"50 titles, no menu, loop", std::vector<SyntheticTitle>(50, Title(1, 1)), true, "at most 49"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DiscFolder folder(c.Titles);
    auto& [tmp, dir, disc] = folder;
    TIfoParametersContext params;
    params.LoopPlayback = c.Loop;
    const Written w = Write(dir, disc, &params);
    EXPECT_FALSE(w.Ok);
    EXPECT_TRUE(w.Logged(EVT_ERROR, QString::fromLatin1(c.Message))) << (w.Log.empty() ? "" : w.Log[0].second.toStdString());
    EXPECT_FALSE(std::filesystem::exists(dir / "VTS_01_0.IFO"));
    EXPECT_FALSE(std::filesystem::exists(dir / "VIDEO_TS.IFO"));
  }
  // The largest discs that fit are written.
  DiscFolder folder(std::vector<SyntheticTitle>(47, Title(1, 1)));
  auto& [tmp, dir, disc] = folder;
  disc.AddTitles(dir, {Title(99, 1)});
  TIfoParametersContext params;
  params.LoopPlayback = false;
  ASSERT_TRUE(Write(dir, disc, &params).Ok);
  const DvdReadReport rd = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  ASSERT_EQ(rd.Titles.size(), 48u);
  EXPECT_EQ(rd.Titles[47].Chapters, 99);
  EXPECT_EQ(rd.FirstPlay.PreCommands.size(), 97u);
}

// The structure check sees a cell that ends inside a VOBU and a VOBU that
// names another cell.
TEST(DvdDiscCheck, FindsCellsThatDisagreeWithTheirVobus) {
  DiscFolder folder({Title(2, 3)});
  auto& [tmp, dir, disc] = folder;
  TCell& first = disc.Sets[0]->Cells().Items(0);
  first.LastSector -= 1;
  first.Chapter = 7;
  ASSERT_TRUE(Write(dir, disc, nullptr).Ok);
  const DvdDiscCheck structure = CheckDvdStructure(tmp.path());
  EXPECT_FALSE(structure.Ok());
  const std::string text = structure.Describe();
  EXPECT_NE(text.find("cell 1/7 does not end before a VOBU"), std::string::npos) << text;
  EXPECT_NE(text.find("does not name cell 1/7"), std::string::npos) << text;
}

// Sub-picture streams in slots 0 and 2: the record of slot 2 lies within the
// count, so no reader takes it for a stray one.
TEST(WriteIfoFiles, SubpictureSlotsWithAGap) {
  SyntheticTitle withSubs = Title(2, 2);
  withSubs.Subpictures = {"de"};
  DiscFolder folder({withSubs});
  auto& [tmp, dir, disc] = folder;
  TMuxStreamInfo third;
  third.Kind = TMuxStreamKind::Subpicture;
  third.Language = "it";
  disc.Sets[0]->AddSubpictureStream(third, 2);
  const Written w = Write(dir, disc, nullptr);
  ASSERT_TRUE(w.Ok);
  const DvdReadReport rd = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  EXPECT_EQ(rd.Sets[0].SubpictureLanguages, (std::vector<std::string>{"de", "", "it"}));
}

TEST(WriteIfoFiles, FailsOnBadInputAndFailedWrites) {
  DiscFolder folder({SyntheticTitle{}});
  auto& [tmp, dir, disc] = folder;

  // No titles.
  Written w;
  EXPECT_FALSE(WriteIfoFiles(tmp.qpath(), {}, {}, nullptr, [&](TSeverity s, const QString& t) { w.Log.emplace_back(s, t); }));
  EXPECT_TRUE(w.Logged(EVT_ERROR, "no titles"));

  // A menu VOB without the layout of its pages.
  {
    SyntheticDisc menuDisc;
    menuDisc.AddTitles(dir, {SyntheticTitle{}});
    menuDisc.AddMenu(dir, {1});
    const Written m = Write(dir, menuDisc, nullptr);
    EXPECT_FALSE(m.Ok);
    EXPECT_TRUE(m.Logged(EVT_ERROR, "layout"));
    std::filesystem::remove(dir / "VIDEO_TS.VOB");
  }

  // VOB files that do not hold what the collection recorded.
  std::filesystem::resize_file(dir / VobName(1), 2048 * 5);
  Written cut = Write(dir, disc, nullptr);
  EXPECT_FALSE(cut.Ok);
  EXPECT_TRUE(cut.Logged(EVT_ERROR, "sectors"));
  std::filesystem::remove(dir / VobName(1));
  disc.Sets.clear();
  disc.AddTitles(dir, {SyntheticTitle{}});

  // A navigation file that cannot be created fails the run (a folder of the
  // backup's name stands in for a full or read-only disc).
  std::filesystem::create_directories(dir / "VTS_01_0.BUP");
  Written blocked = Write(dir, disc, nullptr);
  EXPECT_FALSE(blocked.Ok);
  EXPECT_TRUE(blocked.Logged(EVT_ERROR, "VTS_01_0.BUP"));
  EXPECT_FALSE(std::filesystem::exists(dir / "VIDEO_TS.IFO"));
  std::filesystem::remove(dir / "VTS_01_0.BUP");
  std::filesystem::create_directories(dir / "VIDEO_TS.BUP");
  blocked = Write(dir, disc, nullptr);
  EXPECT_FALSE(blocked.Ok);
  EXPECT_TRUE(blocked.Logged(EVT_ERROR, "VIDEO_TS.BUP"));
}

TEST(LimitChapterMarks, KeepsTheFirst99MarksWithAWarning) {
  TUserChapterList list;
  for (int i = 0; i < 120; ++i) list.Add(std::int64_t(i) * 10 * 90000);
  std::vector<QString> warnings;
  EXPECT_EQ(LimitChapterMarks(list, 3, [&](TSeverity s, const QString& t) {
              if (s == EVT_WARNING) warnings.push_back(t);
            }),
            21);
  EXPECT_EQ(list.Count(), 99);
  EXPECT_EQ(list.Item(98)->Time, std::int64_t(98) * 10 * 90000);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].contains("Title #3")) << warnings[0].toStdString();
  EXPECT_EQ(LimitChapterMarks(list, 3), 0);
}

// The run's navigation writer takes the title sets' collections back from what
// the run holds and writes into the engine's output folder.
TEST(IfoNavigationWriter, WritesTheRunsTitleSetsIntoTheOutputFolder) {
  TempDir tmp;
  const auto dir = tmp / "VIDEO_TS";
  std::filesystem::create_directories(dir);
  TVobuCollectionInfo first(nullptr), second(nullptr);
  WriteSyntheticVob(&first, dir, VobName(1), Title(2, 2));
  WriteSyntheticVob(&second, dir, VobName(2), Title(3, 1));
  AvConverter engine;
  std::vector<QString> errors;
  engine.OnLog = [&](const void*, TSeverity s, const QString& f, const TFmtArgs&) {
    if (s == EVT_ERROR) errors.push_back(f);
  };
  engine.OutputCluster.SetPath(QString::fromStdString(dir.string()) + "/");
  TIfoNavigationWriter writer;
  std::vector<IVobuInfo*> sets{&first, &second};
  ASSERT_TRUE(writer.WriteNavigationFiles(engine, sets, nullptr, engine.IfoParameters));
  const DvdReadReport rd = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_TRUE(rd.Ok()) << rd.Describe();
  EXPECT_EQ(rd.Titles.size(), 2u);
  EXPECT_TRUE(errors.empty());

  // A record that is not the multiplexer's collection is refused, not guessed at.
  fakes::TFakeVobus fake;
  std::vector<IVobuInfo*> bad{&first, &fake};
  EXPECT_FALSE(writer.WriteNavigationFiles(engine, bad, nullptr, engine.IfoParameters));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains("VOBU record"));
}
