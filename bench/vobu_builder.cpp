// Throughput of dvd_mux with the VOBU builder on a synthetic title: 25 fps video
// at about 6 Mbit/s in 12-picture GOPs and two AC-3 streams of 448 kbit/s, written
// into a stream that only counts bytes.
//
//   bench_vobu_builder [minutes]     (default: 10 minutes)

#include "mux/BufferedByteSink.h"
#include "mux/U_DVDMux_50.h"
#include "mux/U_VobuCollection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Takes every byte and keeps none.
class TCountingStream : public TStream {
public:
  // Only counting is supported: a read reports no bytes and SetSize refuses, so the count can come
  // from Write alone.
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t Count) override {
    FSize += Count;
    return Count;
  }
  // No position is stored. Seek only reports the resulting offset, and Write adds to the total
  // wherever the last seek went.
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    return Origin == TSeekOrigin::soEnd ? FSize + Offset : Offset;
  }
  std::int64_t Size() override { return FSize; }
  bool SetSize(std::int64_t) override { return false; }

private:
  std::int64_t FSize = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which max raises to 1, so such an argument runs one
  // minute.
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  RegisterDvdMuxFormat();
  auto ctx = AllocOutputContext("dvd_mux");
  ctx->Streams.resize(3);
  ctx->Streams[0].Kind = TMuxStreamKind::Video;
  ctx->Streams[0].Codec = AV_CODEC_ID_MPEG2VIDEO;
  for (int a = 1; a <= 2; ++a) {
    ctx->Streams[a].Kind = TMuxStreamKind::Audio;
    ctx->Streams[a].Codec = AV_CODEC_ID_AC3;
    ctx->Streams[a].Channels = 2;
    ctx->Streams[a].DvdStreamId = static_cast<std::uint8_t>(0x80 + a - 1);
  }
  ctx->FileName = std::filesystem::temp_directory_path() / "VTS_01_1.VOB";
  TCountingStream out;
  TBufferedByteSink sink(out);
  ctx->Output = &sink;
  TVobuCollection collection;
  TDvdMuxParameters params;
  params.Standard = QStringLiteral("pal");
  params.Collection = &collection;
  if (OutputSetParameters(*ctx, params) != 0 || OutputWriteHeader(*ctx) != 0) return 1;

  // A GOP is one picture of 90,000 bytes and eleven of 25,000, 365,000 bytes in 0.48 s or about
  // 6.08 Mbit/s. An audio frame of 1792 bytes lasts 32 ms, which makes 448 kbit/s.
  std::vector<std::uint8_t> intra(90000, 0x11), inter(25000, 0x33), frame(1792, 0x22);
  const auto t0 = std::chrono::steady_clock::now();
  const int pictures = minutes * 60 * 25;
  std::int64_t audio = 3600;
  for (int k = 0; k < pictures; ++k) {
    TDvdPacketInfo vi;
    // Within a GOP picture 0 has type 1, pictures 3, 6 and 9 have type 2 and the rest type 3.
    vi.PictType = k % 12 == 0 ? 1 : (k % 3 == 0 ? 2 : 3);
    vi.CellId = 1;
    vi.ChapterNo = static_cast<std::uint8_t>(1 + k / (25 * 300));
    // From the second GOP on, the first picture carries the length of twelve pictures, 43,200
    // ticks of 90 kHz; the others pass 0.
    vi.Duration = k % 12 == 0 && k > 0 ? 12 * 3600 : 0;
    TMuxPacket vp;
    vp.Dts = static_cast<std::int64_t>(k) * 3600;
    vp.Pts = vp.Dts + 3600;
    vp.Data = k % 12 == 0 ? intra : inter;
    vp.Info = &vi;
    if (ctx->Format->WritePacket(*ctx, vp) < 0) return 1;
    // Audio catches up with the picture's Dts, which keeps the two interleaved. Picture 0 brings
    // none, picture 1 (Dts 3600) the frames at 3600, picture 2 (7200) those at 6480.
    for (; audio <= vp.Dts; audio += 2880)
      for (int a = 0; a < 2; ++a) {
        TDvdPacketInfo ai;
        ai.Kind = TDvdPacketKind::Audio;
        ai.StreamId = static_cast<std::uint8_t>(0x80 + a);
        ai.CellId = 1;
        ai.ChapterNo = vi.ChapterNo;
        TMuxPacket ap;
        ap.Pts = ap.Dts = audio;
        ap.Duration = 2880;
        ap.StreamIndex = 1 + a;
        ap.Data = frame;
        ap.Info = &ai;
        if (ctx->Format->WritePacket(*ctx, ap) < 0) return 1;
      }
  }
  // The trailer is written before the clock and the byte count are read, so both include it.
  if (OutputWriteTrailer(*ctx) != 0) return 1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%d min of title: %lld bytes in %d VOBUs, %.2f s, %.1f MB/s, %.0fx real time\n", minutes,
              static_cast<long long>(out.Size()), collection.Count(), s, static_cast<double>(out.Size()) / s / 1e6,
              minutes * 60.0 / s);
  return 0;
}
