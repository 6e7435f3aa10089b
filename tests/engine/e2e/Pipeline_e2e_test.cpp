// The pipelined transcode against the same stages run one after another: the
// same VOB files byte for byte, the same log, progress and preview pictures in
// the same order, and pause, abort and failures that end every stage.

#include "transcode/TitleSetTranscoder.h"

#include "AvConverter.h"
#include "DelphiFormat.h"
#include "../EngineFakes.h"
#include "source/Av_titleset.h"
#include "../transcode/TranscodeTestSupport.h"
#include "VobWalker.h"
#include "mux/U_DVDMux_50.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <mutex>
#include <thread>

using namespace transcodetest;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One Build of a title set into a folder of its own, with what its events said.
struct TRun {
  AvConverter Engine;
  TTitleSetTranscoder Transcoder;
  fakes::TFakeNavigation Navigation;
  Tav_titleset* Source = nullptr;
  testsupport::TempDir Dir;
  std::mutex Lock;
  std::vector<std::string> Log;
  std::vector<std::int64_t> Progress;
  std::vector<std::string> Status;  // without the speed figures, which vary
  std::vector<std::uint64_t> Previews;  // a hash of each preview picture
  std::vector<std::thread::id> EventThreads;
  std::thread::id TitleThread;

  TRun(const std::vector<fs::path>& Files, bool Pipelined) {
    Transcoder.Pipelined = Pipelined;
    Engine.SetSeams({nullptr, &Transcoder, nullptr, &Navigation});
    Engine.OutputCluster.SetPath(Dir.qpath() + QStringLiteral("/"));
    Engine.SetPreviewEnabled(true);
    Engine.OnLog = [this](const void*, TSeverity, const QString& Fmt, const TFmtArgs& Args) {
      std::lock_guard lk(Lock);
      Log.push_back(SafeFormat(Fmt, Args).toStdString());
    };
    Engine.OnTitleStart = [this](const void*, int) { TitleThread = std::this_thread::get_id(); };
    Engine.OnProgress = [this](const void*, std::int64_t Position, std::int64_t, std::int64_t) {
      Progress.push_back(Position);
      EventThreads.push_back(std::this_thread::get_id());
    };
    Engine.OnStatusText = [this](const void*, const QString& Text) {
      Status.push_back(Text.section(QLatin1Char('-'), 0, 0).toStdString());
      EventThreads.push_back(std::this_thread::get_id());
      if (OnStatus) OnStatus(static_cast<int>(Status.size()));
    };
    Engine.OnPreviewFrame = [this](const void*, const TAvPicture* P, std::int64_t) {
      std::uint64_t h = 1469598103934665603ull;
      for (int y = 0; y < P->Height; ++y)
        for (int x = 0; x < P->Width; x += 7) h = (h ^ P->Data[0][y * P->Linesize[0] + x]) * 1099511628211ull;
      Previews.push_back(h);
      EventThreads.push_back(std::this_thread::get_id());
    };
    auto ts = MakeTitleSet(Files);
    Source = ts.get();
    Engine.AddTitleSet(QStringLiteral("title"), std::move(ts));
  }
  std::function<void(int)> OnStatus;  // after each status text, with their count

  bool Run() {
    Engine.Start();
    Engine.WaitFor();
    return Engine.Succeeded();
  }
  std::string LogText() const {
    std::string s;
    for (const auto& l : Log) s += l + "\n";
    return s;
  }
  int Count(const std::string& Text) const {
    int n = 0;
    for (const auto& l : Log) n += l.find(Text) != std::string::npos;
    return n;
  }
  std::vector<fs::path> Vobs() const {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(Dir.path()))
      if (e.path().extension() == ".VOB") v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
  }
};

struct TCompareCase {
  const char* Name;
  std::vector<const char*> Files;
  int ChapterSeconds = 0;  // marks every so many seconds in the first file
};

void AddMarks(TRun& R, int Seconds) {
  if (Seconds <= 0) return;
  TUserChapterList& marks = R.Source->Files().GetItem(0)->Chapters();
  for (std::int64_t t = Seconds; t < 4; t += Seconds) {
    auto m = std::make_unique<TUserChapter>();
    m->Time = t * 90000;
    marks.InsertSorted(std::move(m));
  }
}

std::vector<fs::path> FixturePaths(const TCompareCase& C) {
  std::vector<fs::path> v;
  for (const char* f : C.Files) v.push_back(testsupport::Fixture(f));
  return v;
}

// The figures of the threads of this process: how much CPU each has used.
std::map<int, long> ThreadTicks() {
  std::map<int, long> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    out[std::atoi(e.path().filename().c_str())] = utime + stime;
  }
  return out;
}

}  // namespace

class PipelineCompare : public ::testing::TestWithParam<TCompareCase> {};

// Both ways make the same VOB files byte for byte and raise the same log
// lines, progress, status lines and preview pictures in the same order, all on
// the conversion thread.
TEST_P(PipelineCompare, SameOutputAndEventsAsOneAfterAnother) {
  const TCompareCase& c = GetParam();
  TRun seq(FixturePaths(c), false);
  TRun pipe(FixturePaths(c), true);
  AddMarks(seq, c.ChapterSeconds);
  AddMarks(pipe, c.ChapterSeconds);
  ASSERT_TRUE(seq.Run()) << seq.LogText();
  ASSERT_TRUE(pipe.Run()) << pipe.LogText();

  const auto a = seq.Vobs(), b = pipe.Vobs();
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].filename(), b[i].filename());
    const std::string x = ReadAll(a[i]), y = ReadAll(b[i]);
    EXPECT_EQ(x.size(), y.size()) << a[i].filename();
    EXPECT_TRUE(x == y) << a[i].filename() << " differs";
  }
  EXPECT_EQ(seq.Log, pipe.Log);
  EXPECT_EQ(seq.Progress, pipe.Progress);
  EXPECT_EQ(seq.Status, pipe.Status);
  EXPECT_EQ(seq.Previews, pipe.Previews);
  EXPECT_FALSE(pipe.Previews.empty());
  for (const auto& t : pipe.EventThreads) ASSERT_EQ(t, pipe.TitleThread);
  const testsupport::TVobWalk walk = testsupport::WalkVobFile(b.front(), [](const testsupport::TVobPack&, auto) {});
  EXPECT_TRUE(walk.Ok()) << walk.Report();
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PipelineCompare,
    ::testing::Values(TCompareCase{"pal25wide", {"mp4_h264_aac_720p25.mp4"}, 1},
                      TCompareCase{"ntsc2997twoaudio", {"mkv_h264_ac3_aac_480p2997.mkv"}},
                      TCompareCase{"film23976pulldown", {"avi_mpeg4_mp3_480p23976.avi"}},
                      TCompareCase{"noaudio", {"noaudio_720x576p25.mp4"}},
                      TCompareCase{"jump20s", {"jump20s.ts"}},
                      TCompareCase{"chain", {"mp4_h264_aac_720p25.mp4", "mp4_h264_aac_720p25.mp4"}, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// A pause in the middle of a pipelined title stops every thread of the
// conversion (none uses the processor while it lasts); after the resume the
// title is finished as if it had never paused.
TEST(Pipeline, PauseStopsEveryStageAndResumeFinishesTheSameTitle) {
  const std::vector<fs::path> files{testsupport::Fixture("mp4_h264_aac_720p25.mp4")};
  TRun seq(files, false);
  ASSERT_TRUE(seq.Run()) << seq.LogText();

  TRun pipe(files, true);
  std::atomic<bool> pausedHere{false};
  pipe.OnStatus = [&](int N) {
    if (N == 20) {
      pipe.Engine.SetPaused(true);
      pausedHere = true;
    }
  };
  std::thread watcher([&] {
    while (!pausedHere || !pipe.Engine.WaitingInPause()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Each stage stops at its next picture or packet; then nothing moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = ThreadTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto after = ThreadTicks();
    const int self = static_cast<int>(::syscall(SYS_gettid));
    for (const auto& [tid, ticks] : after)
      if (tid != self && before.count(tid)) EXPECT_LE(ticks - before.at(tid), 1) << "thread " << tid << " ran on";
    EXPECT_TRUE(pipe.Engine.WaitingInPause());
    pipe.Engine.SetPaused(false);
  });
  const bool ok = pipe.Run();
  watcher.join();
  ASSERT_TRUE(ok) << pipe.LogText();
  const auto a = seq.Vobs(), b = pipe.Vobs();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(ReadAll(a[i]) == ReadAll(b[i])) << a[i].filename();
}

// An abort in the middle of a pipelined title, running or paused, ends every
// stage: the VOB is closed with its trailer and the run fails.
TEST(Pipeline, AbortEndsEveryStageAndLeavesAClosedVob) {
  for (const bool whilePaused : {false, true}) {
    TRun run({testsupport::Fixture("mkv_h264_ac3_aac_480p2997.mkv")}, true);
    std::thread aborter;
    run.OnStatus = [&](int N) {
      if (N != 10) return;
      if (whilePaused) {
        run.Engine.SetPaused(true);
        aborter = std::thread([&] {
          while (!run.Engine.WaitingInPause()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          run.Engine.Abort();
        });
      } else {
        run.Engine.Abort();
      }
    };
    EXPECT_FALSE(run.Run());
    if (aborter.joinable()) aborter.join();
    EXPECT_EQ(run.Navigation.Calls, 0);
    ASSERT_FALSE(run.Vobs().empty());
    const testsupport::TVobWalk walk = testsupport::WalkVobFile(run.Vobs().front(), [](const testsupport::TVobPack&, auto) {});
    EXPECT_TRUE(walk.Ok()) << walk.Report();
    EXPECT_GT(fs::file_size(run.Vobs().front()), 0u);
    EXPECT_LT(run.Status.size(), 60u);
  }
}

// A failure in any stage fails the title with its message, once, and stops
// the other stages wherever they wait: the multiplexer's write (disk full)
// part way, and a decoded block the audio stage cannot take.
TEST(Pipeline, AFailureInAnyStageEndsEveryStageWithItsMessage) {
  {
    struct TFailLater : IVobuSink {
      std::unique_ptr<IVobuSink> Inner;
      int Left = 3;  // groups stored before the disk is full
      bool StoreGroup(TOutputContext& C, TPacketGroup& G) override {
        if (--Left < 0) {
          C.LastError = QStringLiteral("disk full");
          return false;
        }
        return Inner->StoreGroup(C, G);
      }
      bool Flush(TOutputContext& C) override { return Inner->Flush(C); }
    };
    TRun run({testsupport::Fixture("mkv_h264_ac3_aac_480p2997.mkv")}, true);
    run.Transcoder.ConfigureMux = [](TDvdMuxParameters& p) {
      p.VobuSinkFactory = [](TOutputContext& C) {
        auto s = std::make_unique<TFailLater>();
        s->Inner = CreateVobuBuilder(C);
        return s;
      };
    };
    EXPECT_FALSE(run.Run());
    EXPECT_EQ(run.Count("The title set could not be written: disk full"), 1) << run.LogText();
    EXPECT_EQ(run.Navigation.Calls, 0);
  }
  {
    // The 30th decoded block of the sound claims a rate of 0.
    auto refusedBlock = [](bool Pipelined) {
      auto run = std::make_unique<TRun>(std::vector<fs::path>{testsupport::Fixture("mp4_h264_aac_720p25.mp4")}, Pipelined);
      auto blocks = std::make_shared<int>(0);
      run->Transcoder.OnDecoded = [blocks](int Stream, AVFrame& F) {
        if (Stream == 1 && ++*blocks == 30) F.sample_rate = 0;
      };
      EXPECT_FALSE(run->Run());
      EXPECT_EQ(run->Navigation.Calls, 0);
      return run;
    };
    const auto run = refusedBlock(true);
    EXPECT_EQ(run->Count("Cannot resample input audio 2 channels, 0 kb/s"), 1) << run->LogText();
    // The same failure one after another says the same.
    EXPECT_EQ(refusedBlock(false)->Log, run->Log);
  }
}

// The stage threads are started by the conversion thread and carry its name,
// so a priority change made during the title reaches them with the codec
// library's threads.
TEST(Pipeline, APriorityChangeReachesTheStageThreads) {
  struct TRecording : IThreadScheduler {
    std::mutex Lock;
    std::vector<int> Applied;
    int CurrentThreadId() override { return TLinuxThreadScheduler::Instance().CurrentThreadId(); }
    bool Apply(int Tid, const TSchedLevel&, QString&) override {
      std::lock_guard lk(Lock);
      Applied.push_back(Tid);
      return true;
    }
    TSchedLevel Read(int) override { return {}; }
    std::vector<int> WorkerThreads(int Tid) override { return TLinuxThreadScheduler::Instance().WorkerThreads(Tid); }
  } scheduler;
  TRun run({testsupport::Fixture("mkv_h264_ac3_aac_480p2997.mkv")}, true);
  run.Engine.SetScheduler(&scheduler);
  std::size_t workers = 0;
  run.OnStatus = [&](int N) {
    if (N != 5) return;
    {
      std::lock_guard lk(scheduler.Lock);
      scheduler.Applied.clear();
    }
    run.Engine.SetPriority(2);
    std::lock_guard lk(scheduler.Lock);
    workers = scheduler.Applied.size();
  };
  ASSERT_TRUE(run.Run()) << run.LogText();
  // The conversion thread, then the reader, two video and two audio stages (a
  // copied AC-3 track has none), besides the decoders' threads.
  EXPECT_GE(workers, 1u + 4u);
}
