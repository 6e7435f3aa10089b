// Throughput of the file-cluster streams against one plain file stream, with the
// chunk sizes the codec library's custom I/O uses (0x20000 bytes written, 32 KiB
// read). The cluster positions each part file before every access; this shows
// what that costs.
//
//   bench_file_cluster [folder] [MiB]     (default: /tmp, 256 MiB)

#include "U_FileCluster.h"
#include "U_SpannedFileStream.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Times one pump; separate from the report so the clock starts before it runs.
template <typename F>
void Timed(const char* what, F pump) {
  const auto t = std::chrono::steady_clock::now();
  const std::int64_t bytes = pump();
  const double secs = Seconds(t);
  std::printf("%-28s %6lld MiB %8.1f MiB/s\n", what, static_cast<long long>(bytes >> 20),
              static_cast<double>(bytes) / (1 << 20) / secs);
}

std::int64_t Pump(TStream& s, std::vector<char>& buf, std::int64_t total, bool write) {
  std::int64_t done = 0;
  while (done < total) {
    const std::int64_t n = write ? s.Write(buf.data(), static_cast<std::int64_t>(buf.size()))
                                 : s.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
    if (n <= 0) break;
    done += n;
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path base = argc > 1 ? argv[1] : "/tmp";
  const std::int64_t total = (argc > 2 ? std::atoll(argv[2]) : 256) << 20;
  const auto dir = base / "velmora_bench_cluster";
  std::filesystem::create_directories(dir);
  const QString folder = QString::fromStdString(dir.string()) + "/";
  std::vector<char> wbuf(0x20000, 'x'), rbuf(32768);

  {
    TWFileStream f(folder + "plain.bin", fmCreate);
    Timed("plain write", [&] { return Pump(f, wbuf, total, true); });
    f.Seek(0, TSeekOrigin::soBeginning);
    Timed("plain read", [&] { return Pump(f, rbuf, total, false); });
  }
  {
    // Parts of a quarter of the total, so the run crosses three boundaries.
    TFileCluster c;
    for (int i = 1; i <= 4; ++i) c.AddFile(folder + QString("part%1.vob").arg(i), (total / 4 + 2047) / 2048 * 2048);
    c.DeleteFiles();
    Timed("cluster write (4 parts)", [&] {
      auto w = c.OpenWriteStream();
      return Pump(*w, wbuf, total, true);
    });
    TFileCluster r;
    for (int i = 0; i < c.Count(); ++i) r.AddFile(c.Items(i)->FileName(), -1);
    Timed("cluster read (4 parts)", [&] {
      auto rs = r.OpenReadStream();
      return Pump(*rs, rbuf, total, false);
    });
  }
  std::filesystem::remove_all(dir);
  return 0;
}
