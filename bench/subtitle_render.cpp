// Time to lay out, draw and encode one text subtitle as the conversion thread
// does: two-line cues in PAL, Arial 24 pt with an outline and one italic word,
// each drawn into its own map and coded as a sub-picture unit. A film carries
// about 1,500 cues.
//
//   bench_subtitle_render [cues]     (default: 300)

#include "SubPicture.h"
#include "SubtitleMap8.h"
#include "U_DVDPalette.h"

#include <QGuiApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const int cues = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  TDVDPalette palette;
  long long bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < cues; ++i) {
    TSubtitleMap8 map(720, &palette, 572);
    map.FFont.SetName("Arial");
    map.FFont.SetSize(24);
    map.SetBackgroundColor(0xFF000000);
    map.SetTextColor(clWhite);
    map.SetOutlineColor(clBlack);
    map.SetLines({QString("Cue %1: and then she said, <i>never</i> again").arg(i),
                  "to anyone on the ship, not even the captain."});
    map.Update();
    TSubPEvent event;
    event.start = i * 3000;
    event.end = event.start + 2500;
    event.bitmapCount = 1;
    event.bitmaps = &map.GetSubPBitmap();
    TSPUH spu;
    spu.FPalette = &palette;
    bytes += spu.Encode(&event);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%d cues: %.2f ms per cue, %.0f bytes per unit, %.1f s for 1,500 cues, peak memory %ld MiB\n", cues,
              seconds * 1000 / cues, static_cast<double>(bytes) / cues, seconds / cues * 1500,
              usage.ru_maxrss / 1024);
  return 0;
}
