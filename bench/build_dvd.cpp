// A whole Build against the usual Linux way of making the same disc: the 60 s
// 1280x720 H.264 + AAC benchmark source becomes a PAL DVD-Video folder with
// velmora-build-dvd (its stages side by side, as a Build runs) and with
// `ffmpeg -target pal-dvd` followed by `dvdauthor` (the anchor). Prints each
// side's wall and CPU time, their ratio and each side's peak memory (the
// largest resident set of the processes it ran).
//
// The floor: a Build cannot be faster than its MPEG-2 encoder, which runs on one
// thread. The benchmark measures it on the same pictures with the Build's own
// encoder settings by running the Build once more with its stages one after
// another, timing the encoder's own work inside it; that run's wall time is
// printed too. The figure that matters is our wall time against the floor: it
// does not depend on how fast or how busy the machine is.
//
//   bench_build_dvd [work folder] [velmora-build-dvd] [rounds]
//     (defaults: /tmp/velmora_bench_build_dvd, the test program of this build, 1)
//
// Measure on a build without the sanitizers; an instrumented build says so.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TRun {
  bool Ok = true;
  double Seconds = 0;
  double CpuSeconds = 0;
  long PeakKiB = 0;
};

// Runs one program (no shell) and adds its wall and CPU time and peak memory
// to R. Its standard output goes to Output when given.
void Run(TRun& R, const std::vector<std::string>& Args, const std::vector<std::string>& Env = {},
         const fs::path& Output = {}) {
  std::vector<char*> argv;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const auto& e : Env) envText.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, Output.empty() ? "/dev/null" : Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    R.Ok = false;
    return;
  }
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  R.Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  R.CpuSeconds += static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                  static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  R.PeakKiB = std::max(R.PeakKiB, use.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    R.Ok = false;
  }
}

bool Instrumented() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

double LoadAverage() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// The encoder's own time the Build printed ("mpeg2 encoder: 10.123 s").
double EncoderSeconds(const fs::path& Output) {
  std::ifstream in(Output);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("mpeg2 encoder: ", 0) == 0) return std::atof(line.c_str() + 15);
  return 0;
}

void Print(const char* Name, const TRun& R) {
  std::printf("  %-28s wall %7.2f s, cpu %7.2f s (%.1f cores), peak %8ld KiB%s\n", Name, R.Seconds, R.CpuSeconds,
              R.Seconds > 0 ? R.CpuSeconds / R.Seconds : 0.0, R.PeakKiB, R.Ok ? "" : " (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/velmora_bench_build_dvd");
  const fs::path self = fs::absolute(argv[0]).parent_path();
  const fs::path tool = argc > 2 ? fs::path(argv[2]) : self.parent_path() / "tests" / "tools" / "velmora-build-dvd";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "make_fixtures.sh";
  fs::create_directories(work);

  TRun source;
  Run(source, {"bash", script.string(), "--bench", work.string()});
  const fs::path input = work / "bench_source_720p25.mp4";
  if (!source.Ok || !fs::exists(input)) {
    std::fprintf(stderr, "the benchmark source could not be made in %s\n", work.c_str());
    return 1;
  }

  if (Instrumented()) std::printf("note: this build has the sanitizers on; its times are not representative\n");
  std::printf("machine: %u cores\n", std::thread::hardware_concurrency());
  bool ok = true;
  for (int round = 1; round <= rounds; ++round) {
    const fs::path ours = work / "velmora";
    const fs::path inTurn = work / "velmora_one_after_another";
    const fs::path theirs = work / "reference";
    fs::remove_all(ours);
    fs::remove_all(inTurn);
    fs::remove_all(theirs);
    fs::create_directories(theirs);
    const double loadBefore = LoadAverage();

    TRun a;
    Run(a, {tool.string(), "--out", ours.string(), "--pal", input.string()});

    TRun b;
    const std::string mpg = (theirs / "title.mpg").string();
    Run(b, {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", input.string(), "-target", "pal-dvd", mpg});
    const std::vector<std::string> pal = {"VIDEO_FORMAT=PAL"};
    Run(b, {"dvdauthor", "-o", (theirs / "dvd").string(), "-t", mpg}, pal);
    Run(b, {"dvdauthor", "-o", (theirs / "dvd").string(), "-T"}, pal);

    TRun c;
    const fs::path report = work / "encoder_time.txt";
    Run(c, {tool.string(), "--out", inTurn.string(), "--pal", "--one-after-another", "--encoder-time", input.string()}, {},
        report);
    const double floor = EncoderSeconds(report);

    std::printf("round %d (load average %.1f before, %.1f after)\n", round, loadBefore, LoadAverage());
    Print("velmora-build-dvd:", a);
    Print("ffmpeg -target + dvdauthor:", b);
    Print("velmora, one after another:", c);
    std::printf("  MPEG-2 encoder alone (floor):  %7.2f s\n", floor);
    if (b.Seconds > 0) std::printf("  ratio to the anchor (velmora / reference wall): %.2f\n", a.Seconds / b.Seconds);
    if (floor > 0) std::printf("  ratio to the encoder floor (velmora wall / floor): %.2f\n", a.Seconds / floor);
    if (c.Seconds > 0) std::printf("  side by side against one after another: %.2f x faster\n", c.Seconds / a.Seconds);
    ok = ok && a.Ok && b.Ok && c.Ok && floor > 0;
  }
  return ok ? 0 : 1;
}
