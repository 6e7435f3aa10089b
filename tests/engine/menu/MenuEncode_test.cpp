// The menu VOB: pages encoded as cells with their highlights, the still after
// them, and the failures that must not leave a menu that counts as written.

#include "AvConverter.h"
#include "../EngineFakes.h"
#include "menu/DVD_Menu_collection.h"
#include "menu/MenuVobEncoder.h"
#include "mux/VobuCollectionInfo.h"

#include "MenuTestSupport.h"

#include "TestSupport.h"
#include "VobWalker.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <map>

using namespace testsupport;
using namespace fakes;

namespace {

// Keeps the formatted errors and warnings of a run, so a test can search them or print them when a
// check fails.
struct TLog {
  std::vector<QString> Errors;
  TLogFmtEvent Handler() {
    // The handler holds this object's address, so the log must not be moved or destroyed while the
    // handler can still be called.
    return [this](const void*, TSeverity S, const QString& Fmt, const TFmtArgs& Args) {
      if (S == EVT_ERROR || S == EVT_WARNING) Errors.push_back(SafeFormat(Fmt, Args));
    };
  }
  bool Has(const QString& Part) const {
    for (const QString& e : Errors)
      if (e.contains(Part)) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const QString& e : Errors) s += e.toStdString() + "\n";
    return s;
  }
};

// An engine whose title sets are faked and whose menu step is the real one,
// writing into Folder.
struct TMenuRun {
  // The engine receives bare pointers to the three members above it. Declared after them, it is
  // destroyed before them.
  TFakeTranscoder Transcoder;
  TMenuVobEncoder Encoder;
  TFakeNavigation Navigation;
  AvConverter Engine;
  TLog Log;

  TMenuRun(const std::filesystem::path& Folder, std::vector<const char*> Titles, AVRational Rate = {25, 1}) {
    Engine.OnLog = Log.Handler();
    Engine.SetSeams({nullptr, &Transcoder, &Encoder, &Navigation});
    Engine.OutputCluster.SetPath(QString::fromStdString(Folder.string()) + QStringLiteral("/"));
    for (const char* name : Titles) {
      auto set = std::make_unique<TFakeTitleSet>();
      set->Duration = 2LL * 1000000;
      set->Rate = Rate;
      Engine.AddTitleSet(QString::fromLatin1(name), std::move(set));
    }
  }
  // Returns only after WaitFor, so a test reads the results of a run that has ended.
  void Run() {
    Engine.Start();
    Engine.WaitFor();
  }
};

// Gives -1 for a file that is missing or can't be read, instead of throwing.
std::int64_t FileSize(const std::filesystem::path& P) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(P, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

}  // namespace

// Five titles at two a page make three pages, encoded as VOBs 1 to 3, with the still as VOB 4. The
// file is then checked from three sides: the cells in the collection, the navigation packs on disk
// and a decode with ffmpeg.
TEST(MenuEncode, PagesBecomeCellsWithTheirHighlightsAndAStillFollows) {
  TempDir dir;
  const auto vob = dir / "VIDEO_TS.VOB";
  {
    // What an earlier Build left is replaced, not appended to.
    QFile old(QString::fromStdString(vob.string()));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old length of 6244 bytes is 100 over a sector boundary, so appending to it would break
    // both size checks below.
    old.write(QByteArray(3 * 2048 + 100, 'x'));
  }
  TDVD_Menu_collection menu(true);
  TLog log;
  menu.OnLog = log.Handler();
  int formats = 0, previews = 0;
  menu.OnVideoFormat = [&](const void*, int W, int H, int, int, int Rate) {
    ++formats;
    EXPECT_EQ(W, 720);
    EXPECT_EQ(H, 576);
    EXPECT_EQ(Rate, 25);
  };
  menu.OnPreviewFrame = [&](const void*, const TAvPicture*, std::int64_t) { ++previews; };
  menu.SetButtonsPerPage(2);
  ASSERT_EQ(menu.BuildPages(Titles(5)), 3);
  std::unique_ptr<TVobuCollectionInfo> c = menu.EncodeMenuVob(QString::fromStdString(vob.string()), false);
  ASSERT_NE(c, nullptr) << log.All();
  EXPECT_TRUE(log.Errors.empty()) << log.All();
  EXPECT_EQ(menu.CurrentPage(), nullptr);
  EXPECT_GE(formats, 3);
  // Three pages of 250 frames, 10 s each at 25 frames a second, make 750.
  EXPECT_GE(previews, 750);

  ASSERT_EQ(c->Cells().Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c->Cells().Items(i).VobId, i + 1);
  EXPECT_FALSE(c->Wide());
  // Sectors count from 0, so the last cell's end plus one must equal the file's length in sectors.
  EXPECT_EQ(c->Cells().Items(3).LastSector + 1, FileSize(vob) / 2048);
  EXPECT_EQ(FileSize(vob) % 2048, 0);

  // Every navigation pack of a page carries that page's buttons; the still's none.
  const TVobWalk walk = WalkVobFile(vob);
  ASSERT_TRUE(walk.Ok()) << walk.Report();
  ASSERT_FALSE(walk.Packs.empty());
  EXPECT_TRUE(walk.Packs[0].IsNavPack);
  std::map<int, int> navsPerVob;
  for (std::size_t i : walk.NavPacks()) {
    const TVobPack& p = walk.Packs[i];
    const int vobId = p.Dsi.dsi_gi.vobu_vob_idn;
    // Counted per VOB because the checks in this loop would pass unnoticed for a VOB without a
    // navigation pack; the loop after it demands at least one in each.
    ++navsPerVob[vobId];
    const hl_gi_t& gi = p.Pci.hli.hl_gi;
    if (vobId == 4) {
      EXPECT_EQ(gi.btn_ns, 0);
      continue;
    }
    // VOB ids count from 1 and pages from 0.
    const TMenuPage& page = *menu.GetPage(vobId - 1);
    SCOPED_TRACE(testing::Message() << "page " << vobId << " sector " << p.Sector);
    ASSERT_EQ(gi.btn_ns, page.Count());
    // Two buttons come on top of the page's titles: 2 + 2 on the first two pages, 1 + 2 on the
    // last.
    EXPECT_EQ(gi.btn_ns, vobId == 3 ? 3 : 4);
    for (int b = 0; b < page.Count(); ++b) {
      const TMenuHighlightButton want = page.Button(b);
      const btni_t& got = p.Pci.hli.btnit[b];
      EXPECT_EQ(int(got.x_start), want.HlLeft);
      EXPECT_EQ(int(got.x_end), want.HlRight);
      EXPECT_EQ(int(got.y_start), want.HlTop);
      EXPECT_EQ(int(got.y_end), want.HlBottom);
      EXPECT_EQ(got.up, want.Up);
      EXPECT_EQ(got.down, want.Down);
      EXPECT_EQ(got.left, want.Left);
      EXPECT_EQ(got.right, want.Right);
      EXPECT_EQ(got.btn_coln, 1);
      EXPECT_EQ(std::vector<std::uint8_t>(got.cmd.bytes, got.cmd.bytes + 8),
                std::vector<std::uint8_t>(want.Command.begin(), want.Command.end()));
    }
  }
  for (int v = 1; v <= 4; ++v) EXPECT_GT(navsPerVob[v], 0) << v;

  std::string err;
  // Standard error goes into the captured text, because ffmpeg can report a problem and still exit
  // with 0; both the code and the empty text are needed.
  EXPECT_EQ(RunCommand("ffmpeg -v error -xerror -nostdin -i " + ShellQuote(vob.string()) + " -f null - 2>&1", &err), 0)
      << err;
  EXPECT_EQ(err, "");
  std::string streams;
  RunCommand("ffprobe -v error -count_frames -show_entries "
             "stream=codec_name,codec_type,width,height,display_aspect_ratio,nb_read_frames -of csv=p=0 " +
                 ShellQuote(vob.string()),
             &streams);
  // 751 is the 750 page frames plus the one picture of the still.
  EXPECT_NE(streams.find("mpeg2video,video,720,576,4:3,751"), std::string::npos) << streams;
  EXPECT_NE(streams.find("dvd_subtitle,subtitle"), std::string::npos) << streams;
  EXPECT_EQ(streams.find("audio"), std::string::npos) << streams;
}

// The failure has to reach every later step: the run doesn't succeed, navigation is never called,
// the partial VOB is gone and no menu layout is left in the IFO parameters.
TEST(MenuEncode, AMenuThatOutgrowsItsFileFailsTheRunAndLeavesNoFile) {
  TempDir dir;
  // The size of one page, to let the first page fit and the second not.
  std::int64_t onePage = 0;
  {
    TDVD_Menu_collection probe(true);
    probe.SetButtonsPerPage(1);
    probe.BuildPages(Titles(1));
    ASSERT_NE(probe.EncodeMenuVob(QString::fromStdString((dir / "probe.vob").string()), false), nullptr);
    onePage = FileSize(dir / "probe.vob");
    ASSERT_GT(onePage, 0);
  }

  const auto folder = dir / "VIDEO_TS";
  std::filesystem::create_directories(folder);
  TMenuRun run(folder, {"One", "Two"});
  AvConverter& engine = run.Engine;
  const TLog& log = run.Log;
  engine.MenuCollection().SetButtonsPerPage(1);
  // The probe's size covers one page and its still. If that were 4 MB, the limit would be 6 MB:
  // enough for the first page, too little for two. It must be set before the run starts.
  engine.MenuCollection().SetFileCapacity(onePage * 3 / 2);
  run.Run();
  EXPECT_FALSE(engine.Succeeded());
  EXPECT_TRUE(log.Has(QStringLiteral("The menu could not be encoded"))) << log.All();
  EXPECT_TRUE(log.Has(QStringLiteral("\"VIDEO_TS.VOB\""))) << log.All();
  EXPECT_EQ(run.Navigation.Calls, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "VIDEO_TS.VOB"));
  EXPECT_EQ(engine.IfoParameters.MenuLayout, nullptr);
}

// Runs the whole engine with faked titles, to see that the real menu step takes its captions from
// them and passes its pages and VOBUs on to navigation.
TEST(MenuEncode, TheEngineStepBuildsTheMenuFromTheTitlesOnTheDisc) {
  TempDir dir;
  TMenuRun run(dir.path(), {"One", "Two", "Three"}, {30000, 1001});
  AvConverter& engine = run.Engine;
  const TLog& log = run.Log;
  TFakeNavigation& navigation = run.Navigation;
  int formats = 0;
  engine.OnVideoFormat = [&](const void*, int, int H, int, int, int) {
    ++formats;
    EXPECT_EQ(H, 480);
  };
  // Forced NTSC must reach the menu as well: the format callback expects a height of 480, and
  // IsPal is false afterwards.
  engine.SetVideoStandard(vs_forcentsc);
  engine.MenuCollection().Title = QStringLiteral("Trip");
  run.Run();
  ASSERT_TRUE(engine.Succeeded()) << log.All();
  ASSERT_EQ(navigation.Calls, 1);
  ASSERT_NE(navigation.MenuVobus, nullptr);
  const TDVD_Menu_collection& menu = engine.MenuCollection();
  EXPECT_EQ(engine.IfoParameters.MenuCollection, &menu);
  // Both parameters must point at the engine's own collection, not at a copy.
  EXPECT_EQ(engine.IfoParameters.MenuLayout, &menu);
  EXPECT_FALSE(menu.IsPal());
  ASSERT_EQ(menu.PageCount(), 1);
  EXPECT_EQ(menu.GetPage(0)->Items(2).Caption, QStringLiteral("Three"));
  EXPECT_GE(formats, 1);
  const auto* c = dynamic_cast<TVobuCollection*>(navigation.MenuVobus);
  ASSERT_NE(c, nullptr);
  // One page for the three titles, and the still after it.
  EXPECT_EQ(c->Cells().Count(), 2);
  EXPECT_TRUE(std::filesystem::exists(dir / "VIDEO_TS.VOB"));
  // Reset empties the pages, keeps the menu's settings.
  engine.Reset();
  EXPECT_EQ(engine.MenuCollection().PageCount(), 0);
  EXPECT_EQ(engine.MenuCollection().Title, QStringLiteral("Trip"));
}

// The other tests encode menus in this process, so the case without a graphical application needs
// a program of its own. That program must exit with 0, name the reason in its output and leave no
// file.
TEST(MenuEncode, WithoutAGraphicalApplicationTheMenuIsRefused) {
  TempDir dir;
  const auto vob = dir / "VIDEO_TS.VOB";
  std::string out;
  const int rc = RunCommand(std::string(VELMORA_MENU_WITHOUT_GUI) + " " + ShellQuote(vob.string()) + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("graphical application"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(vob));
}
