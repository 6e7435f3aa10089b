// The menu of a 24-title disc at 4 buttons a page (6 PAL pages and the still):
// prints the time each page took to draw and encode, the whole menu's time and
// the process's peak memory.
//
//   bench_menu_encode [output file] [background picture]
//     (default output: /tmp/velmora_bench_menu/VIDEO_TS.VOB; no picture: the gradient)
//
// Measure on a build without the sanitizers.

#include "menu/DVD_Menu_collection.h"
#include "mux/VobuCollectionInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/velmora_bench_menu/VIDEO_TS.VOB");
  QDir().mkpath(QFileInfo(file).absolutePath());

  TDVD_Menu_collection menu(true);
  if (argc > 2) menu.BackgroundFile = QString::fromLocal8Bit(argv[2]);
  menu.Title = QStringLiteral("Benchmark");
  menu.OnLog = [](const void*, TSeverity S, const QString& Fmt, const TFmtArgs& Args) {
    if (S != EVT_DEBUG) std::fprintf(stderr, "%s\n", qPrintable(SafeFormat(Fmt, Args)));
  };
  QStringList titles;
  for (int i = 1; i <= 24; ++i) titles << QStringLiteral("Title number %1").arg(i);
  menu.BuildPages(titles);

  using clock = std::chrono::steady_clock;
  auto pageStart = clock::now();
  int page = 0;
  // A page's encoding starts with its video format.
  menu.OnVideoFormat = [&](const void*, int, int, int, int, int) {
    const auto now = clock::now();
    if (page > 0)
      std::printf("page %d: %.3f s\n", page, std::chrono::duration<double>(now - pageStart).count());
    pageStart = now;
    ++page;
  };
  const auto start = clock::now();
  auto vobus = menu.EncodeMenuVob(file, false);
  const auto end = clock::now();
  if (!vobus) {
    std::fprintf(stderr, "the menu was not encoded\n");
    return 1;
  }
  std::printf("page %d and the still: %.3f s\n", page, std::chrono::duration<double>(end - pageStart).count());
  const double total = std::chrono::duration<double>(end - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("pages: %d, cells: %d\n", menu.PageCount(), vobus->Cells().Count());
  std::printf("whole menu: %.3f s (%.3f s a page)\n", total, total / menu.PageCount());
  std::printf("peak memory: %ld KiB\n", ru.ru_maxrss);
  return 0;
}
