// Speed and memory of the title-set transcode: the 60 s 1280x720 H.264 + AAC
// benchmark source converted to PAL DVD video and AC-3, the multiplexer's VOBU
// stage replaced by one that only counts, once for each MPEG-2 encoder thread
// count asked for. Each run is a child process, so that its peak memory is its
// own. Make the source with
//   bash tests/fixtures/make_fixtures.sh --bench DIR
// and run
//   bench_transcode DIR/bench_source_720p25.mp4 [threads ...]   (default: 1 2 4)
// Each line gives frames per second, the speed against real time and the
// child's peak resident memory.

#include "source/Av_titleset.h"
#include "AvConverter.h"
#include "mux/U_DVDMux_50.h"
#include "mux/U_PacketInterleaver.h"
#include "transcode/TitleSetTranscoder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Counts what the interleaver releases and frees it.
class TCountingSink : public IVobuSink {
public:
  explicit TCountingSink(std::int64_t* Bytes) : FBytes(Bytes) {}
  bool StoreGroup(TOutputContext&, TPacketGroup& Group) override {
    for (const auto& c : Group) *FBytes += c->Size();
    Group.clear();
    return true;
  }
  bool Flush(TOutputContext&) override { return true; }

private:
  std::int64_t* FBytes;
};

class TNoNavigation : public INavigationWriter {
public:
  bool WriteNavigationFiles(AvConverter&, std::span<IVobuInfo* const>, IVobuInfo*, TIfoParametersContext&) override {
    return true;
  }
};

int RunOnce(const std::filesystem::path& Source, int Threads) {
  AvConverter engine;
  TTitleSetTranscoder transcoder;
  TNoNavigation navigation;
  std::int64_t bytes = 0;
  transcoder.EncoderThreads = Threads;
  transcoder.ConfigureMux = [&](TDvdMuxParameters& p) {
    p.VobuSinkFactory = [&](TOutputContext&) { return std::make_unique<TCountingSink>(&bytes); };
  };
  engine.SetSeams({nullptr, &transcoder, nullptr, &navigation});
  const auto out = std::filesystem::temp_directory_path() / ("velmora_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(out);
  engine.OutputCluster.SetPath(QString::fromStdString(out.string()) + QStringLiteral("/"));
  engine.OnLog = [](const void*, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
    if (Severity == EVT_ERROR || Severity == EVT_CRITICAL)
      std::fprintf(stderr, "%s\n", SafeFormat(Fmt, Args).toUtf8().constData());
  };
  // The source as the application adds it: every stream kept, start times scanned.
  auto set = std::make_unique<Tav_titleset>();
  TFileCluster files;
  files.FindParts(QString::fromStdString(Source.string()));
  TAv_input_file* file = set->AddFile(files, nullptr, AV_NOPTS_VALUE);
  if (!file) return 1;
  for (int i = 0; i < set->Streams().Count(); ++i) set->Streams().GetItem(i)->Discard = false;
  file->ScanStartTimes();
  file->Seek(0);
  engine.AddTitleSet(QStringLiteral("bench"), std::move(set));

  const auto t0 = std::chrono::steady_clock::now();
  engine.Start();
  engine.WaitFor();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::filesystem::remove_all(out);
  if (!engine.Succeeded()) {
    std::fprintf(stderr, "the conversion failed\n");
    return 1;
  }
  // The source has 25 pictures a second and the output keeps them all.
  const double pictures = static_cast<double>(engine.Statistics().VideoDuration) / 3600.0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("encoder threads %2d: %7.1f frames/s  %6.2fx real time  %6.1f s  peak memory %6.1f MiB  %lld bytes out\n",
              Threads, pictures / secs, pictures / 25.0 / secs, secs, static_cast<double>(ru.ru_maxrss) / 1024.0,
              static_cast<long long>(bytes));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SOURCE [threads ...]\n", argv[0]);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  const std::filesystem::path source = argv[1];
  std::vector<int> threads;
  for (int i = 2; i < argc; ++i) threads.push_back(std::atoi(argv[i]));
  if (threads.empty()) threads = {1, 2, 4};
  int failures = 0;
  for (int t : threads) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) std::_Exit(RunOnce(source, t));
    int status = 0;
    waitpid(child, &status, 0);
    failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return failures ? 1 : 0;
}
