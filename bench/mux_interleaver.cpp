// Throughput of the packet interleaver on a synthetic title: 25 fps video in
// 12-picture GOPs and two AC-3 streams that lag the video by 1.5 s, once held in
// memory and once with a spill limit so small that nearly every payload goes
// through "Muxer.Tmp" and back.
//
//   bench_mux_interleaver [folder] [minutes]     (default: /tmp, 10 minutes)

#include "mux/U_PacketInterleaver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Packets counts what went in; Bytes and Groups count what came out, so Bytes is complete only
// after the final drain.
struct TRun {
  std::int64_t Packets = 0, Bytes = 0, Groups = 0;
};

// Feeds packets in the order a multiplexer would see them, trying one release after each, then
// drains the rest. An interleaver error ends the whole process, so a returned result is a full
// run.
TRun Feed(const std::filesystem::path& Folder, int Minutes, std::int64_t Limit) {
  std::vector<TMuxStreamInfo> streams(3);
  streams[0].Kind = TMuxStreamKind::Video;
  for (int a = 1; a <= 2; ++a) {
    streams[a].Kind = TMuxStreamKind::Audio;
    streams[a].DvdStreamId = static_cast<std::uint8_t>(0x80 + a - 1);
  }
  TInterleaverOptions o;
  o.MemoryLimit = Limit;
  TAvPacketInterleaver il(Folder, streams, o);
  std::vector<std::uint8_t> picture(20000, 0x11), frame(1792, 0x22);
  TRun run;
  // Returns whether a group came out, which the drain loop uses as its condition. The group is
  // emptied once counted, so its chunks don't pile up over the run.
  auto take = [&](std::expected<bool, QString> r) {
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().toUtf8().constData());
      std::exit(1);
    }
    if (*r) {
      ++run.Groups;
      for (auto& c : il.Released()) run.Bytes += c->Size();
      il.Released().clear();
    }
    return *r;
  };
  auto add = [&](const TMuxPacket& p) {
    if (!il.AddPacket(p)) std::exit(1);
    ++run.Packets;
    take(il.ReleaseGroup());
  };
  const int pictures = Minutes * 60 * 25;
  std::int64_t audio[2] = {3600, 3600};
  for (int k = 0; k < pictures; ++k) {
    TDvdPacketInfo vi;
    vi.PictType = k % 12 == 0 ? 1 : 3;
    vi.CellId = 1;
    // From the second GOP on, the first picture carries 12 x 3600 = 43200 ticks; the others carry
    // 0.
    vi.Duration = k % 12 == 0 && k > 0 ? 12 * 3600 : 0;
    TMuxPacket vp;
    vp.Dts = static_cast<std::int64_t>(k) * 3600;
    vp.Pts = vp.Dts + 3600;
    vp.Data = picture;
    vp.Info = &vi;
    add(vp);
    for (int a = 0; a < 2; ++a) {
      // Sends the audio that is now 135000 ticks behind the video. The first frame, at 3600, waits
      // for a video Dts of at least 138600, so it follows picture 39 (Dts 140400). Audio still
      // inside the lag when the pictures end is not fed.
      while (audio[a] + 135000 <= vp.Dts) {
        TDvdPacketInfo ai;
        ai.Kind = TDvdPacketKind::Audio;
        ai.StreamId = static_cast<std::uint8_t>(0x80 + a);
        ai.CellId = 1;
        TMuxPacket ap;
        ap.Pts = ap.Dts = audio[a];
        ap.Duration = 2880;
        ap.StreamIndex = 1 + a;
        ap.Data = frame;
        ap.Info = &ai;
        add(ap);
        audio[a] += 2880;
      }
    }
  }
  // The body is empty because take does the counting; the loop ends when no group is left.
  while (take(il.ReleaseRest())) {
  }
  return run;
}

void Report(const char* what, const std::filesystem::path& Folder, int Minutes, std::int64_t Limit) {
  // The clock covers all of Feed, including setting up the interleaver and the final drain.
  const auto t = std::chrono::steady_clock::now();
  const TRun r = Feed(Folder, Minutes, Limit);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  std::printf("%-22s %9lld packets %6lld groups %7.1f MiB  %8.0f packets/s %7.1f MiB/s\n", what,
              static_cast<long long>(r.Packets), static_cast<long long>(r.Groups),
              static_cast<double>(r.Bytes) / (1 << 20), static_cast<double>(r.Packets) / s,
              static_cast<double>(r.Bytes) / (1 << 20) / s);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp";
  // Text that isn't a number reads as 0 and is raised to 1 minute.
  const int minutes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  Report("in memory", folder, minutes, 209'715'200);
  Report("through the spill file", folder, minutes, 0);
  return 0;
}
