/*
 * Paints horizontal colour gradients into small bitmaps and compares the pixels with bands
 * computed here. Painted does the setup and the call; Band gives the expected colour of a band
 * from blue to white. The remaining cases cover limits: more steps than pixels, zero steps,
 * bitmaps without pixels and a kind that paints nothing.
 */
#include "TBitmap32Gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr TColor32 kBlue = 0xFF0000FFu;
constexpr TColor32 kWhite = 0xFFFFFFFFu;

TBitmap32 Painted(int w, int h, TColor32 start, TColor32 end, int steps, int kind = 2) {
  TBitmap32 b = NewBitmap32(w, h);
  // A recognisable ground: pixels the gradient leaves alone keep this value.
  if (!b.isNull()) b.fill(0x12345678u);
  TBitmap32Gradient g(&b);
  g.SetStartColor(start);
  g.SetEndColor(end);
  g.SetSteps(static_cast<std::uint16_t>(steps));
  g.SetKind(static_cast<std::uint8_t>(kind));
  g.Paint();
  return b;
}

// The colour of band k of n from blue to white, halves to even.
TColor32 Band(int k, int n) {
  const auto c = static_cast<TColor32>(std::nearbyint(k * 255.0 / n));
  return 0xFF000000u | c << 16 | c << 8 | 0xFF;
}

TEST(TBitmap32Gradient, HundredStepsOn720Pixels) {
  const TBitmap32 b = Painted(720, 3, kBlue, kWhite, 100);
  for (int k = 0; k < 100; ++k) {
    // Band edges are rounded, so widths vary: band 1 covers 7 to 13, band 2 covers 14 to 21.
    const int x0 = static_cast<int>(std::nearbyint(k * 7.2));
    const int x1 = static_cast<int>(std::nearbyint((k + 1) * 7.2));
    for (int x = x0; x < x1; ++x)
      for (int y = 0; y < 3; ++y) ASSERT_EQ(b.pixel(x, y), Band(k, 100)) << "band " << k << " x " << x;
  }
  // Band 30 is 76.5 of the way: half to even gives 76 (std::round would give 77).
  EXPECT_EQ(b.pixel(216, 0), 0xFF4C4CFFu);
  EXPECT_EQ(b.pixel(0, 0), kBlue);
}

TEST(TBitmap32Gradient, MoreStepsThanPixelsGiveOneBandAPixel) {
  const TBitmap32 b = Painted(720, 1, kBlue, kWhite, 1000);
  for (int x = 0; x < 720; ++x) ASSERT_EQ(b.pixel(x, 0), Band(x, 720)) << x;
}

TEST(TBitmap32Gradient, EndColourNeverShows) {
  for (const int steps : {1, 3, 7, 100}) {
    // The last of n bands stands at (n - 1) / n of the way. 100 steps on 30 pixels become 30
    // bands, ending at 29 x 255 / 30 = 246.5, short of white.
    const TBitmap32 b = Painted(30, 2, 0xFF000000u, kWhite, steps);
    for (int x = 0; x < 30; ++x) EXPECT_NE(b.pixel(x, 1), kWhite) << steps << " " << x;
  }
}

TEST(TBitmap32Gradient, ZeroStepsGiveOneBandOfTheStartColour) {
  const TBitmap32 b = Painted(50, 4, 0x80102030u, kWhite, 0);
  for (int x = 0; x < 50; ++x) EXPECT_EQ(b.pixel(x, 2), 0xFF102030u) << x;  // always opaque
}

TEST(TBitmap32Gradient, NothingWithoutPixelsOrForAnotherKind) {
  // No pixels: nothing to paint, and no crash.
  for (const auto& size : {QSize(0, 10), QSize(10, 0), QSize(0, 0)}) {
    TBitmap32 b = Painted(size.width(), size.height(), kBlue, kWhite, 100);
    EXPECT_TRUE(b.isNull());
  }
  TBitmap32Gradient none(nullptr);
  none.SetKind(2);
  none.Paint();

  const TBitmap32 b = Painted(40, 4, kBlue, kWhite, 10, 1);
  TBitmap32 untouched = NewBitmap32(40, 4);
  untouched.fill(0x12345678u);
  // Both bitmaps come from NewBitmap32 with the same size, so their bytes can be compared as one
  // block.
  EXPECT_EQ(0, std::memcmp(b.constBits(), untouched.constBits(), static_cast<std::size_t>(b.sizeInBytes())));
}

}  // namespace
