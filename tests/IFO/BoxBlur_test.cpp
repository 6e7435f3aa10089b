#include "BoxBlur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

TColor32 Pixel(const TBitmap32& b, int x, int y) { return b.pixel(x, y); }

TBitmap32 Filled(int w, int h, TColor32 c) {
  TBitmap32 b = NewBitmap32(w, h);
  b.fill(c);
  return b;
}

// One pass of radius 1 on one channel value: the weight 21845 loses a little.
int OneThird(int v) { return v * 21845 >> 16; }

TEST(BoxBlur, SinglePixelSpreadsOverThreeByThree) {
  TBitmap32 b = Filled(7, 7, 0);
  b.setPixel(3, 3, 0x000000FFu);
  BoxBlur(b, 1, 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      // 255 -> 84 along the row, -> 27 down the columns.
      EXPECT_EQ(Pixel(b, x, y), inside ? 27u : 0u) << x << "," << y;
    }
  EXPECT_EQ(OneThird(255), 84);
}

TEST(BoxBlur, EndPixelsAreRepeated) {
  // A first column of 255: the window of pixel 0 holds two copies of it.
  TBitmap32 b = Filled(6, 5, 0);
  for (int y = 0; y < 5; ++y) b.setPixel(0, y, 0x00FF0000u);
  BoxBlur(b, 1, 1);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ((Pixel(b, 0, y) >> 16) & 0xFF, 168u);
    EXPECT_EQ((Pixel(b, 1, y) >> 16) & 0xFF, 83u);
    EXPECT_EQ((Pixel(b, 2, y) >> 16) & 0xFF, 0u);
    EXPECT_EQ(Pixel(b, 0, y) & 0xFF00FFFFu, 0u);
  }
}

TEST(BoxBlur, ChannelsStaySeparate) {
  TBitmap32 b = Filled(5, 5, 0);
  const TColor32 c = 0x80FF4020u;
  b.setPixel(2, 2, c);
  BoxBlur(b, 1, 1);
  TColor32 expected = 0;
  for (int s = 0; s < 32; s += 8) expected |= static_cast<TColor32>(OneThird(OneThird((c >> s) & 0xFF))) << s;
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 3; ++x) EXPECT_EQ(Pixel(b, x, y), expected);
  EXPECT_EQ(Pixel(b, 0, 0), 0u);
}

TEST(BoxBlur, FlatAreaLosesAtMostALevelPerPass) {
  TBitmap32 b = Filled(9, 9, 0xFFFFFFFFu);
  BoxBlur(b, 1, 2);
  // 3 x 255 x 21845 >> 16 = 254 per pass: two passes of rows, two of columns.
  const TColor32 p = Pixel(b, 4, 4) & 0xFF;
  EXPECT_GE(p, 251u);
  EXPECT_LE(p, 254u);
}

TEST(BoxBlur, LargeRadiusGivesTheMeanOfTheRepeatedEnds) {
  // A radius far beyond the picture: the window is almost all end copies.
  TBitmap32 b = Filled(4, 1, 0);
  b.setPixel(0, 0, 0x000000FFu);
  BoxBlur(b, 1000, 1);
  // Pixel 3 sees 999 - 3 + 1 copies of pixel 0 in its 2001 samples.
  const int copies = 1000 - 3 + 1;
  const int weight = static_cast<int>(std::nearbyint(65536.0 / 2001));
  const auto row = static_cast<int>((static_cast<std::int64_t>(255) * copies * weight) >> 16);
  const auto col = static_cast<int>((static_cast<std::int64_t>(row) * 2001 * weight) >> 16);
  EXPECT_EQ(static_cast<int>(Pixel(b, 3, 0) & 0xFF), col);
}

TEST(BoxBlur, NothingForRadiusOrPassesOfZeroOrLess) {
  const TBitmap32 original = [] {
    TBitmap32 b = Filled(8, 6, 0x40102030u);
    b.setPixel(3, 2, 0xFFFFFFFFu);
    b.setPixel(7, 5, 0x12345678u);
    return b;
  }();
  const struct {
    int Radius, Passes;
  } cases[] = {{0, 1}, {0, 4}, {-1, 1}, {-5, 3}, {1, 0}, {2, -1}, {-2, -2}};
  for (const auto& c : cases) {
    TBitmap32 b = original.copy();
    BoxBlur(b, c.Radius, c.Passes);
    EXPECT_EQ(b, original) << c.Radius << " " << c.Passes;
    EXPECT_EQ(0, std::memcmp(b.constBits(), original.constBits(), static_cast<std::size_t>(b.sizeInBytes())));
  }
  TBitmap32 empty;
  BoxBlur(empty, 2, 2);
  EXPECT_TRUE(empty.isNull());
}

TEST(CopyAlpha, TakesSizeThenOnlyAlpha) {
  TBitmap32 dest = Filled(2, 2, 0x11223344u);
  TBitmap32 src = Filled(3, 1, 0);
  src.setPixel(0, 0, 0xA0FFFFFFu);
  src.setPixel(1, 0, 0x05000000u);
  src.setPixel(2, 0, 0xFF000000u);
  CopyAlpha(dest, src);
  ASSERT_EQ(dest.size(), QSize(3, 1));
  EXPECT_EQ(dest.format(), kBitmap32Format);
  EXPECT_EQ(Pixel(dest, 0, 0), 0xA0223344u);
  EXPECT_EQ(Pixel(dest, 1, 0), 0x05223344u);
  // A pixel the old picture did not have starts as 0.
  EXPECT_EQ(Pixel(dest, 2, 0), 0xFF000000u);

  TBitmap32 fresh;
  CopyAlpha(fresh, src);
  EXPECT_EQ(Pixel(fresh, 0, 0), 0xA0000000u);
}

}  // namespace
