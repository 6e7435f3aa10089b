// Speed of the YUV 4:2:0 to RGB32 forms at DVD and HD sizes, against the codec
// library's scaler on the same pictures. Prints one table; not a test.

#include "U_ImgConvert.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

template <typename Fn>
double MegapixelsPerSecond(int W, int H, Fn Convert) {
  using Clock = std::chrono::steady_clock;
  // This call is not timed, so first-use costs such as cold caches stay out of the figure.
  Convert();  // warm up
  int rounds = 0;
  const auto start = Clock::now();
  auto now = start;
  // The clock is read after each whole conversion, so the time divided by matches the rounds
  // counted, even when the last one runs past 400 ms. At least one round is made, as now starts
  // equal to start.
  while (now - start < std::chrono::milliseconds(400)) {
    Convert();
    ++rounds;
    now = Clock::now();
  }
  const double seconds = std::chrono::duration<double>(now - start).count();
  return static_cast<double>(W) * H * rounds / seconds / 1e6;
}

}  // namespace

int main() {
  std::printf("%-10s %-8s %12s %10s\n", "size", "form", "Mpixel/s", "vs plain");
  for (const auto& [w, h] : {std::pair{720, 576}, std::pair{1920, 1080}}) {
    TAvPicture src;
    AllocYUV420Picture(src, w, h);
    // The fixed seed gives the same picture on every run, so figures can be compared between runs.
    std::mt19937 rng(1);
    for (int p = 0; p < 3; ++p) {
      const int rows = p ? (h + 1) / 2 : h;
      // The fill covers whole lines, any padding included, with values from 16 to 235.
      for (int i = 0; i < src.Linesize[p] * rows; ++i) src.Data[p][i] = static_cast<std::uint8_t>(16 + rng() % 220);
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 4);
    // dst borrows the vector's memory, so it is not freed with the source picture below.
    TAvPicture dst;
    dst.Data[0] = rgb.data();
    dst.Linesize[0] = w * 4;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);

    double plain = 0;
    // Plain has to come first: the later rows, swscale's too, are divided by its speed.
    for (TYuvForm form : {TYuvForm::Plain, TYuvForm::Sse2, TYuvForm::Sse3}) {
      if (!YuvFormSupported(form)) continue;
      const auto fn = YuvFormFunction(form);
      const double mps = MegapixelsPerSecond(w, h, [&] { fn(dst, src, w, h); });
      if (form == TYuvForm::Plain) plain = mps;
      std::printf("%-10s %-8s %12.1f %9.2fx\n", size.c_str(), YuvFormName(form), mps, mps / plain);
    }
    // Equal sizes in and out leave only the pixel format conversion to be timed.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    const std::uint8_t* planes[4] = {src.Data[0], src.Data[1], src.Data[2], nullptr};
    std::uint8_t* out[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int outStride[4] = {w * 4, 0, 0, 0};
    const double mps =
        MegapixelsPerSecond(w, h, [&] { sws_scale(sws, planes, src.Linesize, 0, h, out, outStride); });
    std::printf("%-10s %-8s %12.1f %9.2fx\n", size.c_str(), "swscale", mps, mps / plain);
    sws_freeContext(sws);
    FreeYUVPicture(src);
  }
  return 0;
}
