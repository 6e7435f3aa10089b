#include "AvConverter.h"

#include "EngineFakes.h"
#include "codec/FFmpegHeaders.h"
#include "TestSupport.h"
#include "codec/U_AvUtils_50.h"
#include "VersionInfo.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace fakes;

std::string S(const QString& q) { return q.toStdString(); }

const char* SeverityName(TSeverity s) {
  switch (s) {
    case EVT_INFO:
      return "I";
    case EVT_WARNING:
      return "W";
    case EVT_ERROR:
      return "E";
    default:
      return "?";
  }
}

class EngineRun : public testing::Test {
protected:
  void SetUp() override {
    eng.OutputCluster.SetPath(tmp.qpath());
    eng.SetDispatcher(&gui);
    eng.SetScheduler(&sched);
    eng.SetSeams({nullptr, &tx, &menu, &nav});
    eng.OnLog = [this](const void* sender, TSeverity sev, const QString& fmt, const TFmtArgs& args) {
      EXPECT_EQ(sender, &eng);
      ev.Add(std::string("log ") + SeverityName(sev) + " " + S(SafeFormat(fmt, args)));
    };
    eng.OnStart = [this](const void* sender) {
      EXPECT_EQ(sender, &eng);
      ev.Add(std::string("start busy=") + (eng.Busy() ? "1" : "0"));
    };
    eng.OnTitleStart = [this](const void*, int i) { ev.Add("title " + std::to_string(i)); };
    eng.OnVideoFormat = [this](const void*, int w, int h, int ax, int ay, int r) {
      ev.Add("format " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(ax) + ":" +
             std::to_string(ay) + " " + std::to_string(r));
    };
    eng.OnProgress = [this](const void*, std::int64_t pos, std::int64_t size, std::int64_t total) {
      ev.Add("progress " + std::to_string(pos) + "/" + std::to_string(size) + "/" + std::to_string(total));
    };
    eng.OnStatusText = [this](const void*, const QString& t) { ev.Add("status " + S(t)); };
    eng.OnPreviewFrame = [this](const void*, const TAvPicture* p, std::int64_t n) {
      EXPECT_NE(p, nullptr);
      EXPECT_EQ(n, 0);
      ev.Add("preview");
    };
    eng.OnFinish = [this](const void*) {
      ev.Add(std::string("finish busy=") + (eng.Busy() ? "1" : "0"));
      ++finishes;
      finished.Open();
    };
  }

  TFakeTitleSet* Add(const QString& name, AVRational rate = {25, 1}, double aspect = 16.0 / 9) {
    auto t = std::make_unique<TFakeTitleSet>();
    t->Name = name;
    t->Rate = rate;
    t->Aspect = aspect;
    TFakeTitleSet* raw = t.get();
    EXPECT_EQ(eng.AddTitleSet(name, std::move(t)), raw);
    return raw;
  }

  void Run() {
    eng.Start();
    finished.Wait();
    eng.WaitFor();
  }

  // Every event but the log, in order.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const auto& l : ev.Lines())
      if (l.rfind("log ", 0) != 0 && l.rfind("progress", 0) != 0 && l.rfind("status", 0) != 0 && l != "preview")
        out.push_back(l);
    return out;
  }
  bool Logged(const std::string& line) {
    const auto lines = ev.Lines("log ");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Members are destroyed in reverse: the engine first, the GUI thread last.
  testsupport::TempDir tmp;
  TGuiThread gui;
  TFakeScheduler sched;
  TFakeTranscoder tx;
  TFakeMenu menu;
  TFakeNavigation nav;
  TEventLog ev;
  TLatch finished;
  std::atomic<int> finishes{0};
  AvConverter eng;
};

TEST_F(EngineRun, FullRunReportsEveryEventInOrderOnTheRightThreads) {
  TFakeTitleSet* a = Add("First", {25, 1}, 16.0 / 9);
  TFakeTitleSet* b = Add("Second", {24000, 1001}, 4.0 / 3);
  a->Subtitles = {{"a.srt", 10, 12}};
  eng.SetPreviewEnabled(true);
  // A part left over from an earlier, longer run must not stay beside the new set.
  QFile stale(tmp.qpath() + "/VTS_01_3.VOB");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("old");
  stale.close();
  Run();
  EXPECT_FALSE(QFile::exists(tmp.qpath() + "/VTS_01_3.VOB"));

  EXPECT_TRUE(eng.Succeeded());
  EXPECT_FALSE(eng.Busy());
  const std::vector<std::string> want = {"start busy=1",      "title 1", "format 720x576 16:9 25", "title 2",
                                         "format 720x480 4:3 30", "title 0", "finish busy=0"};
  EXPECT_EQ(Events(), want);

  // The reports of a title come between its start and the next one.
  const auto all = ev.Lines();
  auto at = [&](const std::string& s) { return std::find(all.begin(), all.end(), s) - all.begin(); };
  EXPECT_LT(at("title 1"), at("log I Widescreen (16:9) set automatically"));
  EXPECT_LT(at("log I Widescreen (16:9) set automatically"), at("log I PAL 25 FPS output format set automatically"));
  EXPECT_LT(at("log I PAL 25 FPS output format set automatically"), at("log I Video source original frame rate: 25.00"));
  EXPECT_LT(at("log I Video source original frame rate: 25.00"), at("format 720x576 16:9 25"));
  EXPECT_LT(at("format 720x576 16:9 25"), at("status frame 0"));
  EXPECT_LT(at("log I Ext. Subtitle file a.srt has provided 10 / 12 entries"), at("title 2"));
  EXPECT_LT(at("title 2"), at("log I Fullscreen (4:3) set automatically"));
  EXPECT_LT(at("log I Fullscreen (4:3) set automatically"), at("log I NTSC 29.97 FPS output format set automatically"));
  // Progress counts the bytes of the sources over the whole run.
  EXPECT_LT(at("progress 250000/1000000/2000000"), at("progress 1000000/1000000/2000000"));
  EXPECT_LT(at("progress 1000000/1000000/2000000"), at("title 2"));
  EXPECT_GT(at("progress 2000000/1000000/2000000"), at("title 2"));
  EXPECT_EQ(ev.Lines("preview").size(), 8u);

  // OnStart and OnFinish on the GUI thread, everything else on one other thread.
  std::thread::id run;
  for (const auto& e : ev.Entries()) {
    if (e.Text.rfind("start", 0) == 0 || e.Text.rfind("finish", 0) == 0) {
      EXPECT_EQ(e.Thread, gui.Id()) << e.Text;
    } else {
      if (run == std::thread::id()) run = e.Thread;
      EXPECT_EQ(e.Thread, run) << e.Text;
    }
  }
  EXPECT_NE(run, gui.Id());
  EXPECT_NE(run, std::this_thread::get_id());

  // What each title set was given.
  ASSERT_EQ(tx.Opened.size(), 2u);
  EXPECT_EQ(tx.Opened[0].FirstPart, tmp.qpath() + "/VTS_01_1.VOB");
  EXPECT_EQ(tx.Opened[0].Parts, 9);
  EXPECT_EQ(tx.Opened[1].FirstPart, tmp.qpath() + "/VTS_02_1.VOB");
  EXPECT_TRUE(tx.Opened[0].IsPal);
  EXPECT_EQ(tx.Opened[0].Options.OutputFormat, "dvd_mux");
  EXPECT_EQ(tx.Opened[0].Options.StandardName, "pal");
  EXPECT_FLOAT_EQ(tx.Opened[0].Options.FrameAspect, 16.0f / 9);
  EXPECT_EQ(tx.Opened[0].Options.MaxRate, 8500000 - 192000);
  EXPECT_FALSE(tx.Opened[1].IsPal);
  EXPECT_EQ(tx.Opened[1].Options.FrameRate, 24000);
  EXPECT_EQ(tx.Opened[1].Options.FrameRateBase, 1001);
  EXPECT_EQ(tx.Opened[1].Options.FrameHeight, 480);
  EXPECT_TRUE(a->Vob.IsWide);
  EXPECT_EQ(a->Vob.Rate, 25);
  EXPECT_FALSE(b->Vob.IsWide);
  EXPECT_EQ(b->Vob.Rate, 30);
  EXPECT_EQ(a->SubtitlesClosed, 1);
  EXPECT_TRUE(a->HasLog);

  // The menu and the navigation files see both title sets.
  EXPECT_EQ(menu.TitleNames, (QStringList{"First", "Second"}));
  EXPECT_FALSE(menu.IsPal);
  ASSERT_EQ(nav.TitleSets.size(), 2u);
  EXPECT_EQ(nav.TitleSets[0], &a->Vob);
  EXPECT_EQ(nav.MenuVobus, &menu.Vob);
}

TEST_F(EngineRun, EmptyRunStartsAndFinishesWithoutSuccess) {
  Run();
  EXPECT_EQ(Events(), (std::vector<std::string>{"start busy=1", "finish busy=0"}));
  EXPECT_FALSE(eng.Succeeded());
  EXPECT_EQ(nav.Calls, 0);
  EXPECT_EQ(menu.Calls, 0);
}

// The application's finish handler starts the next run or empties the engine;
// both are carried out once the handler has returned, in the order called.
TEST_F(EngineRun, ResetAndStartFromTheFinishHandler) {
  Add("One");
  std::vector<std::string> seen;
  eng.OnFinish = [&](const void*) {
    seen.push_back(std::string(eng.Succeeded() ? "ok " : "failed ") + std::to_string(eng.TitleSetCount()));
    if (seen.size() == 1) {
      eng.Start();  // the same title set once more
    } else if (seen.size() == 2) {
      eng.Reset();
      eng.Start();  // an empty run
      eng.Reset();  // that run is going: nothing
    } else {
      finished.Open();
    }
  };
  Run();
  EXPECT_EQ(seen, (std::vector<std::string>{"ok 1", "ok 1", "failed 0"}));
  EXPECT_EQ(tx.Transcoded, 2);
  EXPECT_EQ(nav.Calls, 2);
  EXPECT_EQ(eng.TitleSetCount(), 0);
  EXPECT_FALSE(eng.Busy());
  // Idle again: a Start now makes a thread of its own.
  Add("Two");
  eng.OnFinish = [&](const void*) { finished.Open(); };
  Run();
  EXPECT_TRUE(eng.Succeeded());
  EXPECT_EQ(tx.Transcoded, 3);
}

TEST_F(EngineRun, PauseResumePriorityAndAbortDuringATitle) {
  TFakeTitleSet* a = Add("One");
  a->Packets = 1000;
  Add("Two");
  eng.SetPriority(0);
  TLatch atTwo, goOn, atFive, goOnAgain;
  tx.Hook = [&](int, int p) {
    if (p == 2) {
      atTwo.Open();
      goOn.Wait();
    }
    if (p == 5) {
      atFive.Open();
      goOnAgain.Wait();
    }
  };
  eng.Start();
  atTwo.Wait();
  eng.SetPaused(true);
  goOn.Open();
  while (!eng.WaitingInPause()) std::this_thread::yield();
  // Held before packet 3: nothing moves while paused.
  EXPECT_TRUE(eng.Paused());
  EXPECT_EQ(tx.PacketsDone, 3);
  eng.SetPriority(2);
  EXPECT_EQ(eng.Priority(), 2);
  eng.Start();  // ignored while running
  eng.SetPaused(false);
  atFive.Wait();
  eng.Abort();
  goOnAgain.Open();
  finished.Wait();
  eng.WaitFor();

  EXPECT_EQ(tx.PacketsDone, 6);
  EXPECT_FALSE(eng.Succeeded());
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"start busy=1", "title 1", "format 720x576 16:9 25", "finish busy=0"}));
  EXPECT_EQ(tx.Transcoded, 1);
  EXPECT_EQ(nav.Calls, 0);
  EXPECT_EQ(menu.Calls, 0);
  // The run thread went idle at its start and to nice 5 on the change.
  ASSERT_GE(sched.Applied.size(), 2u);
  const int runTid = sched.Applied.back().first;
  std::vector<TSchedLevel> runLevels;
  for (const auto& [tid, level] : sched.Applied)
    if (tid == runTid) runLevels.push_back(level);
  EXPECT_EQ(runLevels, (std::vector<TSchedLevel>{{true, 0}, {false, 5}}));
}

TEST_F(EngineRun, AbortWhilePausedEndsPauseAndRun) {
  TFakeTitleSet* a = Add("One");
  a->Packets = 100;
  eng.SetPaused(true);  // recorded before the start: the run pauses at its first packet
  eng.Start();
  while (!eng.WaitingInPause()) std::this_thread::yield();
  eng.Abort();
  finished.Wait();
  eng.WaitFor();
  EXPECT_FALSE(eng.Paused());
  EXPECT_EQ(tx.PacketsDone, 0);
  EXPECT_FALSE(eng.Succeeded());
  EXPECT_EQ(nav.Calls, 0);
}

// An abort that arrives between two title sets, or while the next one opens its
// output, must end the run: it is never wiped by the start of a title.
TEST_F(EngineRun, AbortBetweenTitleSetsIsNeverLost) {
  for (int where = 0; where < 3; ++where) {
    SCOPED_TRACE(where == 0 ? "after title 1" : where == 1 ? "while title 2 opens" : "after the last title");
    AvConverter e;
    TFakeTranscoder t;
    TLatch done;
    e.OutputCluster.SetPath(tmp.qpath());
    e.SetScheduler(&sched);
    e.SetDispatcher(&gui);
    e.SetSeams({nullptr, &t, &menu, &nav});
    std::vector<int> titles;
    e.OnTitleStart = [&](const void*, int i) { titles.push_back(i); };
    e.OnFinish = [&](const void*) { done.Open(); };
    for (int i = 0; i < 3; ++i) e.AddTitleSet("T", std::make_unique<TFakeTitleSet>());
    if (where == 0)
      t.OnTitleDone = [&](int i) {
        if (i == 0) e.Abort();
      };
    else if (where == 1)
      t.OnOpen = [&](int i) {
        if (i == 1) e.Abort();
      };
    else
      t.OnTitleDone = [&](int i) {
        if (i == 2) e.Abort();
      };
    e.Start();
    done.Wait();
    e.WaitFor();
    EXPECT_FALSE(e.Succeeded());
    const std::vector<std::vector<int>> wantTitles = {{1}, {1, 2}, {1, 2, 3}};
    EXPECT_EQ(titles, wantTitles[static_cast<std::size_t>(where)]);
    EXPECT_EQ(t.PacketsDone, where == 2 ? 12 : 4);  // an aborted title reads no packet
  }
  EXPECT_EQ(nav.Calls, 0);
  EXPECT_EQ(menu.Calls, 0);
}

TEST_F(EngineRun, BudgetThatRunsOutLeavesTitlesOutAndSaysWhich) {
  eng.Capacity = 3000000000;
  TFakeTitleSet* a = Add("Alpha");
  Add("Beta");
  Add("Gamma");
  a->BytesToWrite = 3500000000;  // overshoots the whole disc
  a->Vob.AudioBytes = 0;
  Run();
  EXPECT_TRUE(eng.Succeeded());
  EXPECT_EQ(Events(), (std::vector<std::string>{"start busy=1", "title 1", "format 720x576 16:9 25", "title 0",
                                                "finish busy=0"}));
  EXPECT_TRUE(Logged("log W The disc is full after title #1; these titles are left out: #2 \"Beta\", #3 \"Gamma\""));
  EXPECT_EQ(menu.TitleNames, QStringList{"Alpha"});  // no button for a title not on the disc
  EXPECT_EQ(nav.TitleSets.size(), 1u);
}

TEST_F(EngineRun, ADiscWithNoRoomForVideoIsReported) {
  eng.Capacity = 1000;
  TFakeTitleSet* a = Add("A");
  a->AudioSize = 5000;
  Run();
  EXPECT_TRUE(Logged("log W The target disc has no room left for video; the titles will not fit"));
}

TEST_F(EngineRun, BitRatesFollowTheBudgetAndTheAudio) {
  // Bytes left 2,000,000,000 over 3,600,000,000 us gives 4,266,666 bit/s.
  eng.Capacity = 2000000000;
  TFakeTitleSet* a = Add("A");
  a->Duration = 3600000000;
  a->BytesToWrite = 1000000000;
  // Unknown duration, time used up: the full 8.5 Mbit/s less its audio.
  TFakeTitleSet* b = Add("B");
  b->Duration = 0;
  b->AudioBitrate = 448000;
  // Audio beyond the peak: the video keeps a floor, and the fault is reported.
  TFakeTitleSet* c = Add("C");
  c->Duration = 0;
  c->AudioBitrate = 9000000;
  Run();
  ASSERT_EQ(tx.Opened.size(), 3u);
  EXPECT_EQ(tx.Opened[0].Options.VideoBitRate, 4266666);
  EXPECT_EQ(tx.Opened[0].Options.MaxRate, 8308000);
  EXPECT_EQ(tx.Opened[0].Options.BitRateTolerance, 8308000);
  EXPECT_EQ(tx.Opened[1].Options.VideoBitRate, 8052000);
  EXPECT_EQ(tx.Opened[2].Options.VideoBitRate, 1000000);
  EXPECT_EQ(tx.Opened[2].Options.MaxRate, 1000000);
  EXPECT_TRUE(Logged("log E The audio streams need 9000 kbit/s, which leaves the video no room; its peak rate is "
                     "held at 1000 kbit/s and the title may not play on every player"));
}

TEST_F(EngineRun, VobSubStandardHoldsForLaterTitleSets) {
  TFakeTitleSet* a = Add("A", {25, 1});
  a->VobSub = -1;
  Add("B", {25, 1});
  TFakeTitleSet* c = Add("C", {15, 1});
  c->VobSub = 1;
  Run();
  ASSERT_EQ(tx.Opened.size(), 3u);
  EXPECT_FALSE(tx.Opened[0].IsPal);
  EXPECT_FALSE(tx.Opened[1].IsPal);
  EXPECT_TRUE(tx.Opened[2].IsPal);
  EXPECT_TRUE(Logged("log I The Subtitles included in this movie force the video standard to NTSC"));
  EXPECT_EQ(ev.Lines("log I NTSC 29.97 FPS output format set by user").size(), 2u);
  // 15 fps forced to PAL: duplicated to 25.
  EXPECT_TRUE(tx.Opened[2].Duplicating);
  EXPECT_EQ(tx.Opened[2].Options.FrameRate, 25);
  EXPECT_EQ(tx.Opened[2].Options.FrameRateBase, 1);
  EXPECT_TRUE(Logged(
      "log W Source frame rate is too low to allow pulldown conversion.Frame duplication will be used."));
  EXPECT_EQ(eng.VideoStandard(), vs_forcepal);
  // The disc mixes standards, and the log says so for the title that breaks ranks.
  EXPECT_EQ(ev.Lines("log W Title #").size(), 1u);
  EXPECT_TRUE(Logged("log W Title #3 is made as PAL, title #1 as NTSC: a disc that mixes PAL and NTSC titles does "
                     "not play on every player"));
}

TEST_F(EngineRun, FailuresEndTheRunWithoutADisc) {
  struct Row {
    const char* what;
    bool openFails;
    int result;
    int throwAt;
    bool navFails;
    const char* log;
    bool noFolder = false;
  };
  const Row rows[] = {
      {"output", true, 0, -1, false, nullptr},
      {"transcode", false, -12, -1, false, nullptr},
      {"exception", false, 0, 1, false, "log E Exception raised in conversion Thread with message \"muxer assertion\""},
      {"navigation", false, 0, -1, true, "log E The navigation files could not be written"},
      {"no folder", false, 0, -1, false, "log E No output folder is set", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    AvConverter e;
    TFakeTranscoder t;
    TFakeNavigation n;
    TEventLog log;
    TLatch done;
    int finishCount = 0;
    if (!r.noFolder) e.OutputCluster.SetPath(tmp.qpath());
    e.SetScheduler(&sched);
    e.SetDispatcher(&gui);
    e.SetSeams({nullptr, &t, nullptr, &n});
    e.IfoParameters.MenuPresent = false;
    e.OnLog = [&](const void*, TSeverity s, const QString& f, const TFmtArgs& a) {
      log.Add(std::string("log ") + SeverityName(s) + " " + S(SafeFormat(f, a)));
    };
    e.OnFinish = [&](const void*) {
      ++finishCount;
      done.Open();
    };
    auto ts = std::make_unique<TFakeTitleSet>();
    ts->OpenFails = r.openFails;
    ts->Result = r.result;
    t.ThrowAt = r.throwAt;
    n.Fails = r.navFails;
    e.AddTitleSet("T", std::move(ts));
    e.AddTitleSet("U", std::make_unique<TFakeTitleSet>());
    e.Start();
    done.Wait();
    e.WaitFor();
    EXPECT_FALSE(e.Succeeded());
    EXPECT_FALSE(e.Busy());
    EXPECT_EQ(finishCount, 1);
    EXPECT_EQ(n.Calls, r.navFails ? 1 : 0);
    if (r.log) {
      const auto lines = log.Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), r.log), lines.end());
    }
  }
}

TEST_F(EngineRun, RefusedPriorityIsLoggedOnceAndTheLevelInForceReported) {
  sched.RefuseRaise = true;
  TFakeTitleSet* a = Add("One");
  a->Packets = 3;
  eng.SetPriority(0);
  TLatch inTitle, goOn;
  tx.Hook = [&](int, int p) {
    if (p == 0) {
      inTitle.Open();
      goOn.Wait();
    }
  };
  eng.Start();
  inTitle.Wait();
  EXPECT_EQ(eng.Priority(), 0);
  eng.SetPriority(3);  // idle back to normal: refused
  EXPECT_EQ(eng.Priority(), 0);
  eng.SetPriority(1);  // lowering out of idle is a raise too
  EXPECT_EQ(eng.Priority(), 0);
  goOn.Open();
  finished.Wait();
  eng.WaitFor();
  const auto warnings = ev.Lines("log W The conversion priority");
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "log W The conversion priority \"Normal\" was refused (Permission denied); the conversion "
                          "goes on at \"Idle\"",
                          "log W The conversion priority \"Lowest\" was refused (Permission denied); the conversion "
                          "goes on at \"Idle\""}));
  // Never a real-time level: every level applied is idle or a nice value.
  for (const auto& [tid, level] : sched.Applied) EXPECT_TRUE(level.Idle || (level.Nice >= -15 && level.Nice <= 19));
}

TEST_F(EngineRun, EngineLogOnlyDuringARun) {
  eng.SetEngineLog(true);
  eng.HandleEngineLogLine("before\n");
  AvLogText(nullptr, AV_LOG_ERROR, "library before the run\n");
  TFakeTitleSet* a = Add("One");
  a->Packets = 1;
  tx.Hook = [&](int, int) {
    eng.HandleEngineLogLine("a line\nwith feeds\n");
    AvLogText(nullptr, AV_LOG_ERROR, "from the library\n");
  };
  Run();
  eng.SetEngineLog(false);
  EXPECT_FALSE(AvLogSinkSet());
  EXPECT_EQ(ev.Lines("log I ENGINE"),
            (std::vector<std::string>{"log I ENGINE: a linewith feeds", "log I ENGINE: from the library"}));
}

TEST(AvConverter, CreateAndResetGiveTheDefaults) {
  AvConverter e;
  // The codec libraries loaded are known by their file names, with the version
  // they report themselves.
  TVersionInfo codec;
  codec.SetFileName(QStringLiteral("libavcodec.so.%1").arg(LIBAVCODEC_VERSION_MAJOR));
  ASSERT_TRUE(codec.InfoLoaded());
  EXPECT_EQ(codec.FileVersion(), QStringLiteral("%1.%2.%3")
                                     .arg(AV_VERSION_MAJOR(avcodec_version()))
                                     .arg(AV_VERSION_MINOR(avcodec_version()))
                                     .arg(AV_VERSION_MICRO(avcodec_version())));
  EXPECT_EQ(codec.ProductVersion(), QString::fromUtf8(av_version_info()));
  bool scaler = false;
  for (const auto& [name, version] : RegisteredModuleVersions()) scaler |= name.startsWith("libswscale.so.");
  EXPECT_TRUE(scaler);
  EXPECT_EQ(e.Capacity, 4509925376);
  EXPECT_FALSE(e.Busy());
  EXPECT_EQ(e.VideoQMin(), 1);
  EXPECT_EQ(e.VideoBitRate(), 6000000);
  EXPECT_TRUE(e.IfoParameters.MenuPresent);
  e.SetVideoQMin(3);
  EXPECT_EQ(e.Options().LMin, 354);
  e.SetMaxRate(9000000);
  EXPECT_EQ(e.VideoMaxRate(), 8500000);
  e.SetMinRate(-5);
  EXPECT_EQ(e.VideoMinRate(), 0);
  e.SetVideoBitrate(0);  // ignored
  EXPECT_EQ(e.VideoBitRate(), 6000000);
  auto t = std::make_unique<fakes::TFakeTitleSet>();
  t->AudioSize = 100;
  t->SourceSize = 1000;
  t->Duration = 5;
  e.AddTitleSet("A", std::move(t));
  e.AddTitleSet("B", std::make_unique<fakes::TFakeTitleSet>());
  EXPECT_EQ(e.TitleSetCount(), 2);
  EXPECT_EQ(e.TitleNames(), (QStringList{"A", "B"}));
  EXPECT_EQ(e.GetAudioSize(), 100);
  EXPECT_EQ(e.GetSourceSize(), 1000 + 1000000);
  EXPECT_EQ(e.GetTotalDuration(), 5 + 60000000);
  e.IncludeOriginals = true;
  EXPECT_EQ(e.GetVideoSize(), 4509925376 - 100 - 1001000);
  e.Reset();
  EXPECT_EQ(e.TitleSetCount(), 0);
  EXPECT_EQ(e.CurrentTitleSet(), nullptr);
  EXPECT_EQ(e.VideoQMin(), 1);
  EXPECT_EQ(e.AddTitleSet("no factory"), nullptr);
  // Translation goes through the event when there is one.
  EXPECT_EQ(e.Translate("x"), "x");
  e.OnTranslate = [](const void*, QString& s) { s = "y" + s; };
  EXPECT_EQ(e.Translate("x"), "yx");
  // A translated status format that does not fit its arguments falls back to English.
  e.OnTranslate = [](const void*, QString& s) {
    if (s == "Encoding frame %d - %.1f fps") s = "Bild %s - %d";
  };
  EXPECT_EQ(e.TranslateFmt("Encoding frame %d - %.1f fps", {12, 24.5}), "Encoding frame 12 - 24.5 fps");
  e.OnTranslate = [](const void*, QString& s) { s = "Bild %d - %.1f B/s"; };
  EXPECT_EQ(e.TranslateFmt("Encoding frame %d - %.1f fps", {12, 24.5}), "Bild 12 - 24.5 B/s");
}

}  // namespace

namespace {

// With the system's scheduler: the level reaches the conversion thread itself,
// at its start and when it is changed from another thread during the run, and
// with the change the threads the run's thread started (the codec library's
// decoder threads); a thread the run did not start keeps its level.
TEST(AvConverterPriority, SystemSchedulerChangesTheRunThread) {
  testsupport::TempDir tmp;
  AvConverter e;
  fakes::TFakeTranscoder t;
  fakes::TFakeNavigation n;
  fakes::TLatch atFirst, changed, done, workerChanged;
  int niceAtStart = 99, niceAfter = 99, workerNiceAtStart = 99, workerNiceAfter = 99;
  std::thread worker;
  e.OutputCluster.SetPath(tmp.qpath());
  e.SetSeams({nullptr, &t, nullptr, &n});
  e.IfoParameters.MenuPresent = false;
  e.OnFinish = [&](const void*) { done.Open(); };
  auto ts = std::make_unique<fakes::TFakeTitleSet>();
  ts->Packets = 2;
  e.AddTitleSet("T", std::move(ts));
  TLinuxThreadScheduler& sys = TLinuxThreadScheduler::Instance();
  t.Hook = [&](int, int p) {
    const int tid = sys.CurrentThreadId();
    if (p == 0) {
      niceAtStart = sys.Read(tid).Nice;
      // Made on the run's thread, as a decoder makes its threads when it opens.
      fakes::TLatch workerUp;
      worker = std::thread([&] {
        const int me = sys.CurrentThreadId();
        workerNiceAtStart = sys.Read(me).Nice;
        workerUp.Open();
        workerChanged.Wait();
        workerNiceAfter = sys.Read(me).Nice;
      });
      workerUp.Wait();
      atFirst.Open();
      changed.Wait();
    } else {
      niceAfter = sys.Read(tid).Nice;
    }
  };
  e.SetPriority(2);
  const int mine = sys.Read(sys.CurrentThreadId()).Nice;
  e.Start();
  atFirst.Wait();
  e.SetPriority(1);
  workerChanged.Open();
  changed.Open();
  done.Wait();
  e.WaitFor();
  worker.join();
  EXPECT_EQ(niceAtStart, 5);
  EXPECT_EQ(niceAfter, 15);
  EXPECT_EQ(workerNiceAtStart, 5);
  EXPECT_EQ(workerNiceAfter, 15);
  EXPECT_EQ(sys.Read(sys.CurrentThreadId()).Nice, mine);
  EXPECT_EQ(e.Priority(), 1);
  EXPECT_TRUE(e.Succeeded());
}

}  // namespace

namespace {

// The GUI thread that destroys a running engine waits for the run's thread; the
// run must not in turn wait for the GUI thread to take its finish event.
TEST(AvConverterLifetime, DestroyedOnTheGuiThreadDuringARunEndsTheRun) {
  testsupport::TempDir tmp;
  fakes::TGuiThread gui;
  fakes::TFakeScheduler sched;
  fakes::TFakeTranscoder t;
  fakes::TFakeNavigation n;
  fakes::TLatch inTitle, goOn;
  std::atomic<int> starts{0}, finishes{0};
  auto e = std::make_unique<AvConverter>();
  e->OutputCluster.SetPath(tmp.qpath());
  e->SetDispatcher(&gui);
  e->SetScheduler(&sched);
  e->SetSeams({nullptr, &t, nullptr, &n});
  e->IfoParameters.MenuPresent = false;
  e->OnStart = [&](const void*) { ++starts; };
  e->OnFinish = [&](const void*) { ++finishes; };
  auto ts = std::make_unique<fakes::TFakeTitleSet>();
  ts->Packets = 100;
  e->AddTitleSet("T", std::move(ts));
  AvConverter* engine = e.get();  // alive until its destructor has waited for the run
  t.Hook = [&](int, int p) {
    if (p == 0) {
      inTitle.Open();
      goOn.Wait();
      // The title goes on only once the destructor has asked it to stop, however
      // the two threads are scheduled.
      for (int i = 0; i < 10000 && !engine->PollAbortAndPause(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  e->Start();
  inTitle.Wait();
  gui.Blocking([&] {
    goOn.Open();  // the run goes on to its finish event while the GUI thread is busy here
    e.reset();
  });
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(finishes, 0);  // given up: there is no engine left to report on
  EXPECT_EQ(t.PacketsDone, 1);
  EXPECT_EQ(n.Calls, 0);
}

}  // namespace
