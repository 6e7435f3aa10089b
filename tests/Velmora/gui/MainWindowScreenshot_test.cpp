// The main window half way through a run, as a person sees it: the shaded bar
// over half of its width and the time remaining beside it. The picture is kept
// in the test output.
#include "F_VelmoraMain.h"

#include "Etr.h"
#include "G32_ProgressBar.h"
#include "Prompt.h"
#include "TestSupport.h"
#include "U_VelmoraSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

using namespace testsupport;

TEST(MainWindowScreenshot, HalfWayShowsTheBarAndTheTimeRemaining) {
  TempDir tmp;
  const QString registry = tmp.qpath() + QStringLiteral("/reg");
  QDir().mkpath(registry);
  {
    TVelmoraSettings s(tmp.qpath(), nullptr, registry);
    s.LoadDefaults();
    s.SetGen_CheckForUpdate(false);
    s.SetGen_Workingfolder(tmp.qpath());
    ASSERT_TRUE(s.SaveToRegistry());
  }
  TScriptedPrompt prompt;
  TMainWindowServices services;
  services.Prompt = &prompt;
  services.RegistryDir = registry;
  TFrm_VelmoraMain w(std::move(services));
  w.AppEvtActivate();
  w.show();

  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  w.ETR->SetClock([&] { return now; });
  w.ConverterStarted();
  w.WMConvProgress(32768);
  now += std::chrono::minutes(10);
  w.ETR->DoPoll();
  w.ETR->DoDisplay();
  QCoreApplication::processEvents();

  EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmora - 50.0%"));
  EXPECT_EQ(w.LbStatus->text(), QStringLiteral("Converting, 10 minutes remaining"));

  const QImage shot = w.grab().toImage();
  const QString png = QStringLiteral(VELMORA_BINARY_DIR) + QStringLiteral("/test-output/main_window_half_way.png");
  QDir().mkpath(QFileInfo(png).path());
  ASSERT_TRUE(shot.save(png));
  std::cout << "[ picture  ] " << png.toStdString() << "\n";

  // The bar, in the window's picture: a row through its middle is filled up to
  // half of the inner width and shows the background beyond.
  const QRect bar(w.Pgb_progress->mapTo(&w, QPoint(0, 0)), w.Pgb_progress->size());
  ASSERT_GT(bar.width(), 20);
  const int y = bar.top() + bar.height() / 2;
  const int innerLeft = bar.left() + 1, innerWidth = bar.width() - 2;
  const QRgb back = w.Pgb_progress->GetBackColor().rgb();
  int filled = 0;
  for (int x = innerLeft + 1; x < innerLeft + innerWidth - 1; ++x)
    if ((shot.pixel(x, y) & 0xFFFFFF) != (back & 0xFFFFFF)) filled = x - innerLeft + 1;
  EXPECT_NEAR(filled, innerWidth / 2, 2) << "bar " << bar.x() << "," << bar.y() << " " << bar.width();
  EXPECT_EQ(shot.pixel(innerLeft + innerWidth * 3 / 4, y) & 0xFFFFFF, back & 0xFFFFFF);

  // The label's rectangle holds text: more than one colour in it.
  const QRect label(w.LbStatus->mapTo(&w, QPoint(0, 0)), w.LbStatus->size());
  ASSERT_TRUE(w.LbStatus->isVisible());
  const QRgb first = shot.pixel(label.topLeft());
  int other = 0;
  for (int yy = label.top(); yy <= label.bottom(); ++yy)
    for (int x = label.left(); x <= label.right(); ++x)
      if (shot.pixel(x, yy) != first) ++other;
  EXPECT_GT(other, 20);
  w.SetConverting(false);
}
