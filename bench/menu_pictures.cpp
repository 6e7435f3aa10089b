// The menu's drawing and encoding costs: BoxBlur on a full PAL picture at growing
// radii (the running sums keep a pass at the same cost whatever the radius), and
// the frames per second and peak memory of one drawn cell as a menu page is made:
// a gradient background with a shadowed caption, encoded to a VOB.
//
//   bench_menu_pictures [frames]     (default: 250)

#include "BoxBlur.h"
#include "TBitmap32Gradient.h"
#include "TShadowedText.h"
#include "menu/TFFMpeg_encoder.h"
#include "menu/TStill_Encoder.h"
#include "mux/U_VobuCollection.h"
#include "U_DVDPalette.h"

#include <QGuiApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {
double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The default page background: blue to white in 100 bands.
void PaintBackground(TBitmap32& b) {
  TBitmap32Gradient g(&b);
  g.SetStartColor(0xFF0000FFu);
  g.SetEndColor(0xFFFFFFFFu);
  g.SetSteps(100);
  g.SetKind(TBitmap32Gradient::VerticalBands);
  g.Paint();
}
}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 250;

  TBitmap32 picture = NewBitmap32(720, 576);
  PaintBackground(picture);
  for (const int radius : {1, 4, 16, 64}) {
    TBitmap32 b = picture.copy();
    constexpr int passes = 4;
    const auto t = std::chrono::steady_clock::now();
    BoxBlur(b, radius, passes);
    const double s = Since(t);
    std::printf("BoxBlur 720 x 576, radius %2d: %.2f ms per pass\n", radius, s * 1000 / passes);
  }

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmora_bench_menu";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TDVDPalette palette;
  TFFMpeg_encoder e(&palette);
  e.SetSquarePixels(true);
  e.SetVideoBitrate(9000000);
  e.SetAudio(false);
  e.SetFrameCount(frames);
  e.OutputCluster().AddFile(QString::fromStdString((dir / "VIDEO_TS.VOB").string()), TStill_Encoder::MenuVobCapacity);
  TShadowedText caption;
  caption.Font()->SetName(QStringLiteral("DejaVu Sans"));
  caption.Font()->SetSize(22);
  caption.Font()->SetColor(clWhite);
  caption.SetText(QStringLiteral("Main menu"));
  e.OnPicture = [&](TFFMpeg_encoder*, int n, bool&, std::uint8_t&, std::uint16_t&, TBitmap32& b, int, int) {
    PaintBackground(b);
    caption.DrawCentered(b, b.width() / 2, 60 + n % 50);
  };
  const auto t = std::chrono::steady_clock::now();
  const bool ok = e.EncodeCell(1);
  const double s = Since(t);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%d drawn frames: %s, %.1f frames per second, %lld bytes, peak memory %ld MiB\n", frames,
              ok ? "encoded" : "FAILED", frames / s,
              static_cast<long long>(std::filesystem::file_size(dir / "VIDEO_TS.VOB")), usage.ru_maxrss / 1024);
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
