#include "G32_ProgressBar.h"

#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

const QColor kBar(100, 120, 140);
const QColor kBack(90, 90, 90);
const QColor kFrame(10, 20, 30);

// A bar with known colours; it counts how often it paints its buffer.
class TCountingBar : public TG32_ProgressBar {
public:
  TCountingBar() {
    QPalette pal = palette();
    pal.setColor(QPalette::Shadow, kFrame);
    setPalette(pal);
    SetColor(kBar);
    SetBackColor(kBack);
  }
  int Paints = 0;
  QImage Render() { return grab().toImage().convertToFormat(QImage::Format_RGB32); }

protected:
  void DoPaintBuffer(QImage& Buffer) override {
    ++Paints;
    TG32_ProgressBar::DoPaintBuffer(Buffer);
  }
};

QColor Shift(const QColor& c, int amount) {
  auto ch = [amount](int v) { return std::clamp(v + amount, 0, 255); };
  return QColor(ch(c.red()), ch(c.green()), ch(c.blue()));
}

QColor At(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

}  // namespace

TEST(G32ProgressBar, DefaultsFollowThePalette) {
  TG32_ProgressBar bar;
  EXPECT_EQ(bar.size(), QSize(150, 16));
  EXPECT_EQ(bar.GetMin(), 0);
  EXPECT_EQ(bar.GetMax(), 100);
  EXPECT_EQ(bar.GetContrast(), 64);
  EXPECT_TRUE(bar.GetFramed());
  EXPECT_EQ(bar.GetBackColor(), bar.palette().color(QPalette::Dark));
  EXPECT_EQ(bar.GetColor(), bar.palette().color(QPalette::Highlight));
  EXPECT_EQ(bar.FrameColor(), bar.palette().color(QPalette::Shadow));
}

TEST(G32ProgressBar, BarLengthTable) {
  struct Row {
    int min, max, position, columns;
  } rows[] = {
      {0, 100, 0, 0},      // at Min: background only
      {10, 100, 5, 0},     // below Min
      {0, 100, 50, 74},    // 50 * 148 div 100
      {0, 100, 100, 148},  // full
      {0, 100, 250, 148},  // above Max: full, never beyond
      {5, 5, 50, 0},       // Min = Max: no bar
      {50, 10, 30, 0},     // Max below Min: no bar
      // Wide ranges: 32-bit products would overflow.
      {0, 2'000'000'000, 1'000'000'000, 74},
      {-2'000'000'000, 2'000'000'000, 2'000'000'000, 148},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.min << ".." << row.max << " at " << row.position);
    TCountingBar bar;
    bar.SetContrast(0);  // a flat bar: every bar pixel has the bar colour
    bar.SetMin(row.min);
    bar.SetMax(row.max);
    bar.SetPosition(row.position);
    const QImage img = bar.Render();
    int columns = 0;
    for (int x = 1; x < 149; ++x)
      if (At(img, x, 8) == kBar) ++columns;
    EXPECT_EQ(columns, row.columns);
    // The end line sits right after a bar that does not fill the field.
    if (row.columns > 0 && row.columns < 148) {
      EXPECT_EQ(At(img, 1 + row.columns, 8), kFrame);
    }
  }
}

TEST(G32ProgressBar, FramedBackgroundAndShading) {
  TCountingBar bar;
  bar.SetPosition(50);
  const QImage img = bar.Render();
  // The frame in the Shadow colour, all round.
  for (auto [x, y] : {std::pair{0, 0}, {149, 0}, {0, 15}, {149, 15}, {75, 0}, {75, 15}, {0, 8}, {149, 8}})
    EXPECT_EQ(At(img, x, y), kFrame) << x << "," << y;
  // Background: filled, darker by 32 along its top and left; no light edge when framed.
  EXPECT_EQ(At(img, 100, 8), kBack);
  EXPECT_EQ(At(img, 100, 1), Shift(kBack, -32));
  EXPECT_EQ(At(img, 148, 14), kBack);
  // The bar is 14 rows (1..14), middle 8: each inner row lightened by 64 * (8 - y) div 14,
  // truncated toward zero (row 13: -22, not -23).
  for (int y = 2; y <= 13; ++y) EXPECT_EQ(At(img, 30, y), Shift(kBar, 64 * (8 - y) / 14)) << y;
  EXPECT_EQ(64 * (8 - 14) / 14, -27);
  // The top row starts at +32 and the bottom row at -27; the raised edge then lays
  // half-transparent white over the top and left and black over the bottom and right.
  const QColor top = At(img, 30, 1), bottom = At(img, 30, 14);
  EXPECT_GT(top.red(), Shift(kBar, 32).red());
  EXPECT_LT(top.red(), 255);
  EXPECT_LT(bottom.red(), Shift(kBar, -27).red());
  EXPECT_GT(bottom.red(), 0);
  EXPECT_GT(At(img, 1, 8).red(), kBar.red());    // left edge lighter
  EXPECT_LT(At(img, 74, 8).red(), kBar.red());   // right edge darker
  EXPECT_EQ(At(img, 75, 8), kFrame);             // end line
}

TEST(G32ProgressBar, UnframedBackgroundHasALightBottomAndRightEdge) {
  TCountingBar bar;
  bar.SetFramed(false);
  const QImage img = bar.Render();
  EXPECT_EQ(At(img, 0, 0), Shift(kBack, -32));
  EXPECT_EQ(At(img, 0, 8), Shift(kBack, -32));
  EXPECT_EQ(At(img, 75, 15), Shift(kBack, 32));
  EXPECT_EQ(At(img, 149, 8), Shift(kBack, 32));
  EXPECT_EQ(At(img, 75, 8), kBack);
}

TEST(G32ProgressBar, RepaintsOnlyOnChange) {
  TCountingBar bar;
  bar.Render();
  const int first = bar.Paints;
  EXPECT_EQ(first, 1);
  bar.SetPosition(0);  // unchanged
  bar.Render();
  EXPECT_EQ(bar.Paints, first);
  bar.SetPosition(40);
  bar.Render();
  EXPECT_EQ(bar.Paints, first + 1);
  bar.SetMax(200);
  bar.Render();
  EXPECT_EQ(bar.Paints, first + 2);
  bar.resize(80, 16);
  bar.Render();
  EXPECT_EQ(bar.Paints, first + 3);
}

TEST(G32ProgressBar, TooSmallForItsFrameDrawsNothing) {
  for (QSize size : {QSize(2, 16), QSize(150, 2), QSize(1, 1)}) {
    TCountingBar bar;
    bar.resize(size);
    bar.SetPosition(100);
    const QImage img = bar.Render();
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        EXPECT_NE(At(img, x, y), kBar);
        EXPECT_NE(At(img, x, y), kFrame);
        EXPECT_NE(At(img, x, y), kBack);
      }
  }
}
