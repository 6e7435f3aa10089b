// A whole Build against the usual Linux way of making the same disc: the 60 s
// 1280x720 H.264 + AAC benchmark source becomes a PAL DVD-Video folder once with
// velmora-build-dvd and once with `ffmpeg -target pal-dvd` followed by
// `dvdauthor`. Prints both wall times, their ratio and each side's peak memory
// (the largest resident set of the processes it ran).
//
//   bench_build_dvd [work folder] [velmora-build-dvd]
//     (defaults: /tmp/velmora_bench_build_dvd, the test program of this build)
//
// Measure on a build without the sanitizers; an instrumented build says so.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TRun {
  bool Ok = true;
  double Seconds = 0;
  long PeakKiB = 0;
};

// Runs one program (no shell) and adds its wall time and peak memory to R.
void Run(TRun& R, const std::vector<std::string>& Args, const std::vector<std::string>& Env = {}) {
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
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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
  R.PeakKiB = std::max(R.PeakKiB, use.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    R.Ok = false;
  }
}

bool Instrumented() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/velmora_bench_build_dvd");
  const fs::path self = fs::absolute(argv[0]).parent_path();
  const fs::path tool = argc > 2 ? fs::path(argv[2]) : self.parent_path() / "tests" / "tools" / "velmora-build-dvd";
  const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "make_fixtures.sh";
  fs::create_directories(work);

  TRun source;
  Run(source, {"bash", script.string(), "--bench", work.string()});
  const fs::path input = work / "bench_source_720p25.mp4";
  if (!source.Ok || !fs::exists(input)) {
    std::fprintf(stderr, "the benchmark source could not be made in %s\n", work.c_str());
    return 1;
  }

  const fs::path ours = work / "velmora";
  const fs::path theirs = work / "reference";
  fs::remove_all(ours);
  fs::remove_all(theirs);
  fs::create_directories(theirs);

  TRun a;
  Run(a, {tool.string(), "--out", ours.string(), "--pal", input.string()});

  TRun b;
  const std::string mpg = (theirs / "title.mpg").string();
  Run(b, {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", input.string(), "-target", "pal-dvd", mpg});
  const std::vector<std::string> pal = {"VIDEO_FORMAT=PAL"};
  Run(b, {"dvdauthor", "-o", (theirs / "dvd").string(), "-t", mpg}, pal);
  Run(b, {"dvdauthor", "-o", (theirs / "dvd").string(), "-T"}, pal);

  if (Instrumented()) std::printf("note: this build has the sanitizers on; its times are not representative\n");
  std::printf("velmora-build-dvd:          %8.2f s, peak %8ld KiB%s\n", a.Seconds, a.PeakKiB, a.Ok ? "" : " (FAILED)");
  std::printf("ffmpeg -target + dvdauthor: %8.2f s, peak %8ld KiB%s\n", b.Seconds, b.PeakKiB, b.Ok ? "" : " (FAILED)");
  if (b.Seconds > 0) std::printf("ratio (velmora / reference): %.2f\n", a.Seconds / b.Seconds);
  return a.Ok && b.Ok ? 0 : 1;
}
