/*
 * Checks the subtitle encoder from the inside out: the run codes of one line, the split of a
 * bitmap into two fields, the complete unit with its control sequences, and finally what FFmpeg's
 * decoder makes of it. The golden tests compare with bytes written out by hand, the round trips
 * with the pixels that went in. A TSPUH needs its FPalette before it encodes. Event, bitmap and
 * pixels are linked by plain pointers, so each test keeps them alive as locals until Encode has
 * returned. A refused event gives size 0 and a text in LastError.
 */
#include "SubPicture.h"
#include "U_DVDPalette.h"
#include "U_IfoErrors.h"

#include "SpuDecode.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Black, white, red, blue at indices 0..3 and twelve greys, all distinct.
TDVDPalette TestPalette() {
  TDVDPalette p;
  for (std::uint32_t c : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x0000FFu}) p.Add(c);
  // The greys run from 0x101010 to 0xC0C0C0, so none of them repeats the black or white above, and
  // the palette has exactly 16 entries.
  for (std::uint32_t i = 1; i <= 12; ++i) p.Add(0x101010u * i);
  return p;
}

std::array<std::uint32_t, 16> PaletteColours(const TDVDPalette& p) {
  std::array<std::uint32_t, 16> c{};
  for (int i = 0; i < 16; ++i) c[static_cast<std::size_t>(i)] = p.GetColor(i);
  return c;
}

// Transparent black, opaque red, half-transparent white, opaque blue.
constexpr std::uint32_t kColours[4] = {0xFF000000, 0x00FF0000, 0x80FFFFFF, 0x000000FF};
// The same colours as kColours without transparency. The top byte counts transparency, so 0 is
// opaque and 0xFF invisible.
constexpr std::uint32_t kOpaque[4] = {0x000000, 0xFF0000, 0xFFFFFF, 0x0000FF};

// Borrows the pixels and the palette: the caller's vector must outlive the bitmap, and a temporary
// must not be passed. The lines follow each other without a gap, so the stride is the width.
TSubPBitmap Bitmap(const Bytes& pixels, int x, int y, int w, int h, const std::uint32_t* palette = kColours) {
  TSubPBitmap b;
  b.x = static_cast<std::uint16_t>(x);
  b.y = static_cast<std::uint16_t>(y);
  b.width = static_cast<std::uint16_t>(w);
  b.height = static_cast<std::uint16_t>(h);
  b.stride = w;
  b.palette = palette;
  b.pixels = pixels.data();
  return b;
}

// Returns a copy, so the bytes can still be compared after the encoder has been used again.
Bytes UnitBytes(const TSPUH& spu) { return Bytes(spu.GetData(), spu.GetData() + spu.GetSize()); }

Bytes Repeat(std::uint8_t value, int count) { return Bytes(static_cast<std::size_t>(count), value); }

// Lets the expected bytes be written as joined pieces. The left side is taken by value, so shared
// pieces such as the common header stay unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A code is the run length times 4 plus the value, in 4, 8, 12 or 16 bits. Five pixels of 2 give 5
// x 4 + 2 = 0x16. A run of 300 that stops short of the line end becomes 255 (0x03FF) and 45
// (0x0B7), and the single 0 behind it adds 0x4: 03 FF 0B 74. A code with run 0 fills the rest of
// the line. Each line ends on a whole byte.
TEST(SubPictureLine, GoldenBytes) {
  Bytes alternating;
  for (int x = 0; x < 720; ++x) alternating.push_back(x % 2 ? 2 : 1);
  struct Case {
    const char* name;
    Bytes line;
    Bytes coded;
  } cases[] = {
      {"one value over 720 pixels: a fill", Repeat(1, 720), {0x00, 0x01}},
      {"a run of 5 of value 2", Repeat(2, 5), {0x16}},
      // 356 four-bit codes use 1424 bits; the fill with 0 closes the line at 1440.
      {"alternating", alternating, Repeat(0x56, 178) + Bytes{0x00, 0x00}},
      {"short runs at the line end keep their codes, padded", Repeat(0, 7) + Repeat(3, 3), {0x1C, 0xF0}},
      {"300 reaching the end: a fill", Repeat(3, 300), {0x00, 0x03}},
      {"300 not reaching the end: cut at 255", Repeat(3, 300) + Bytes{0}, {0x03, 0xFF, 0x0B, 0x74}},
      {"64 not reaching the end", Repeat(1, 64) + Bytes{0}, {0x01, 0x01, 0x40}},
      {"values above 3 are coded as 0", Bytes{7, 200, 0, 0}, {0x10}},
  };
  const TDVDPalette palette = TestPalette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSPUH spu;
    spu.FPalette = &palette;
    // EncodeBitmap stores the byte count of the first field here. With a single line that is the
    // whole result, and starting from -1 shows that it was written.
    int top = -1;
    const Bytes coded = spu.EncodeBitmap(Bitmap(c.line, 0, 0, static_cast<int>(c.line.size()), 1), top);
    EXPECT_EQ(coded, c.coded);
    EXPECT_EQ(top, static_cast<int>(c.coded.size()));
  }
}

TEST(SubPictureBitmap, OddHeightCodesEvenLinesFirst) {
  const Bytes pixels = {0, 0, 1, 1,  //
                        2, 2, 2, 2,  //
                        3, 0, 0, 0};
  const TDVDPalette palette = TestPalette();
  TSPUH spu;
  spu.FPalette = &palette;
  int top = 0;
  EXPECT_EQ(spu.EncodeBitmap(Bitmap(pixels, 0, 0, 4, 3), top), (Bytes{0x89, 0x7C, 0x12}));
  EXPECT_EQ(top, 2);  // the bottom field has one line fewer
  // Red is entry 2, half-transparent white entry 1.
  EXPECT_EQ((std::vector<int>(spu.FColors, spu.FColors + 4)), (std::vector<int>{0, 2, 1, 3}));
}

// The unit opens with its size and the offset of the control part: 4 bytes plus 3 of pixel codes
// make 7. The first control sequence takes 24 bytes, so a stop sequence begins at 7 + 24 = 0x1F.
// It adds 6 bytes, and one 0xFF pads the 37 to an even 38, or 0x26.
TEST(SubPictureUnit, GoldenBytes) {
  const Bytes odd = {0, 0, 1, 1, 2, 2, 2, 2, 3, 0, 0, 0};
  const Bytes even = odd + Bytes{1, 1, 1, 1};
  // The commands shared by all cases. Colours and contrasts are listed from value 3 down to 0, so
  // 31 20 means entries 3, 1, 2, 0. The columns are 0x00A to 0x00D, that is 10 to 13. The rows
  // start at 0x014 and the last row's low byte is left to each case, because it depends on the
  // height: 0x16 for three rows, 0x17 for four.
  const Bytes header = {0x03, 0x31, 0x20, 0x04, 0xF7, 0xF0, 0x05, 0x00, 0xA0, 0x0D, 0x01, 0x40};
  struct Case {
    const char* name;
    // A reference, so the pixel vectors above must outlive the table.
    const Bytes& pixels;
    int height, end;
    bool forced;
    Bytes unit;
  } cases[] = {
      {"with a stop of 2000 ms, padded",
       odd, 3, 3000, false,
       Bytes{0x00, 0x26, 0x00, 0x07, 0x89, 0x7C, 0x12, 0x00, 0x00, 0x00, 0x1F, 0x01} + header +
           Bytes{0x16, 0x06, 0x00, 0x04, 0x00, 0x06, 0xFF, 0x00, 0xB0, 0x00, 0x1F, 0x02, 0xFF, 0xFF}},
      {"without a stop: the next sequence is itself",
       odd, 3, 1000, false,
       Bytes{0x00, 0x20, 0x00, 0x07, 0x89, 0x7C, 0x12, 0x00, 0x00, 0x00, 0x07, 0x01} + header +
           Bytes{0x16, 0x06, 0x00, 0x04, 0x00, 0x06, 0xFF, 0xFF}},
      {"forced, end before start",
       odd, 3, 500, true,
       Bytes{0x00, 0x20, 0x00, 0x07, 0x89, 0x7C, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00} + header +
           Bytes{0x16, 0x06, 0x00, 0x04, 0x00, 0x06, 0xFF, 0xFF}},
      {"even size, no padding",
       even, 4, 3000, false,
       Bytes{0x00, 0x26, 0x00, 0x08, 0x89, 0x7C, 0x12, 0x11, 0x00, 0x00, 0x00, 0x20, 0x01} + header +
           Bytes{0x17, 0x06, 0x00, 0x04, 0x00, 0x06, 0xFF, 0x00, 0xB0, 0x00, 0x20, 0x02, 0xFF}},
  };
  const TDVDPalette palette = TestPalette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSubPBitmap bitmap = Bitmap(c.pixels, 10, 20, 4, c.height);
    TSubPEvent event;
    event.start = 1000;
    event.end = c.end;
    event.bitmapCount = 1;
    event.bitmaps = &bitmap;
    event.forced = c.forced;
    TSPUH spu;
    spu.FPalette = &palette;
    EXPECT_EQ(spu.Encode(&event), static_cast<int>(c.unit.size()));
    EXPECT_EQ(UnitBytes(spu), c.unit);
    // The start of 1000 ms in 90 kHz ticks.
    EXPECT_EQ(spu.FPTS, 90000);
    // The duration is passed on as it is: when the end lies before the start it is -500, and the
    // unit has no stop sequence.
    EXPECT_EQ(spu.FDuration, c.end - 1000);
  }
}

// The result is not simply ms x 90 / 1024: 2500 ms would give 219, but the table asks for 217 in
// PAL and 216 in NTSC. Neither standard is the larger throughout, as 61540 ms shows. Negative
// times give 0.
TEST(SubPictureUnit, MsToSpuDelay) {
  struct Case {
    bool pal;
    int ms, delay;
  } cases[] = {{true, 1000, 87},    {false, 1000, 87},    {true, 2500, 217}, {false, 2500, 216},
               {true, 61540, 5405}, {false, 61540, 5406}, {true, 0, 0},      {true, -40, 0}};
  for (const Case& c : cases) EXPECT_EQ(MsToSpuDelay(c.pal, c.ms), c.delay) << c.ms << (c.pal ? " PAL" : " NTSC");
}

// The stop sequence's delay for a cue of Duration ms starting at 0.
int StopDelay(int Duration, bool Pal) {
  const TDVDPalette palette = TestPalette();
  const Bytes pixels = {1, 1};
  const TSubPBitmap bitmap = Bitmap(pixels, 0, 0, 2, 1);
  TSubPEvent event;
  event.end = Duration;
  event.bitmapCount = 1;
  event.bitmaps = &bitmap;
  event.PAL = Pal;
  TSPUH spu;
  spu.FPalette = &palette;
  // A delay is an unsigned word, so -1 cannot be mistaken for one.
  if (spu.Encode(&event) == 0) return -1;
  // The first control sequence is 24 bytes long, and the stop sequence behind it starts with its
  // delay.
  return spu.GetWord(spu.GetControlOffset() + 24);
}

TEST(SubPictureUnit, StopDelay) {
  // 2000 ms are 175.8 units, cut to 175, and the stop is set one unit later.
  EXPECT_EQ(StopDelay(2000, true), 176);
  EXPECT_EQ(StopDelay(1, true), 3);   // at least three units in PAL
  EXPECT_EQ(StopDelay(1, false), 2);  // and two in NTSC
  // 745.6 s is the longest a unit can say; a longer cue must not wrap round.
  EXPECT_EQ(StopDelay(800000, true), 65535);
  // Just below the limit the ordinary rule still holds, so the cap does not set in too early.
  EXPECT_EQ(StopDelay(745000, true), MsToSpuDelay(true, 745000) + 1);
}

// One encoder goes through all refusals after a good unit. Each must return 0, give a reason and
// leave that good unit in place.
TEST(SubPictureUnit, RefusesWhatNoPlayerCanShow) {
  const TDVDPalette palette = TestPalette();
  const Bytes small = {1, 2, 3, 0};
  std::mt19937 random(7);
  // At row 2 this picture ends at row 574 and so fits the frame. Only the size of its coded data
  // can be the reason for refusing it.
  Bytes noise(720 * 572);
  for (auto& p : noise) p = static_cast<std::uint8_t>(random() % 4);
  struct Case {
    const char* name;
    TSubPBitmap bitmap;
    int count;
  } cases[] = {
      {"no bitmap", Bitmap(small, 0, 0, 2, 2), 0},
      {"no pixels", Bitmap(small, 0, 0, 0, 2), 1},
      {"no rows", Bitmap(small, 0, 0, 2, 0), 1},
      {"right of 720", Bitmap(small, 719, 0, 2, 2), 1},
      {"below 576", Bitmap(small, 0, 575, 2, 2), 1},
      {"720 x 572 noise is beyond a player's buffer", Bitmap(noise, 0, 2, 720, 572), 1},
  };
  TSPUH spu;
  spu.FPalette = &palette;
  EXPECT_EQ(spu.Encode(nullptr), 0);
  const TSubPBitmap good = Bitmap(small, 0, 0, 2, 2);
  TSubPEvent event;
  event.end = 1000;
  event.bitmapCount = 1;
  event.bitmaps = &good;
  // Encoded first so that the later comparisons have a real unit to find unchanged.
  const int goodSize = spu.Encode(&event);
  ASSERT_GT(goodSize, 0);
  const Bytes kept = UnitBytes(spu);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event.bitmapCount = c.count;
    event.bitmaps = &c.bitmap;
    EXPECT_EQ(spu.Encode(&event), 0);
    EXPECT_FALSE(spu.LastError().isEmpty());
    EXPECT_EQ(UnitBytes(spu), kept);  // the last good unit is untouched
  }
}

TEST(SubPictureData, SizeAndWords) {
  std::uint8_t external[4] = {0x12, 0x34, 0x56, 0x78};
  // Only refers to the caller's array. Words are big-endian, and the one at offset 2 is also the
  // control offset.
  TSubPData data(external, 4);
  EXPECT_EQ(data.GetWord(2), 0x5678);
  EXPECT_EQ(data.GetControlOffset(), 0x5678);
  // A word at 3 would need byte 4 of a four-byte block.
  EXPECT_THROW(data.GetWord(3), EIfoAssertion);

  ASSERT_TRUE(data.SetSize(3));  // referenced data: a fresh zeroed block
  EXPECT_NE(data.GetData(), external);
  EXPECT_EQ(Bytes(data.GetData(), data.GetData() + 3), (Bytes{0, 0, 0}));
  EXPECT_EQ(external[0], 0x12);
  // Writes the word at offset 0, so AB CD must survive the growth below.
  data.SetSpuSize(0xABCD);
  data.SetByte(2, 0xEF);
  ASSERT_TRUE(data.SetSize(5));  // owned: contents kept, the new bytes zero
  EXPECT_EQ(Bytes(data.GetData(), data.GetData() + 5), (Bytes{0xAB, 0xCD, 0xEF, 0, 0}));
  EXPECT_FALSE(data.SetSize(-1));
  // The refused negative size leaves the old block and its length alone.
  EXPECT_EQ(data.GetSize(), 5);
  // Writing is bounded like reading: a word at 4 would need a sixth byte.
  EXPECT_THROW(data.SetWord(4, 1), EIfoAssertion);
}

// Random pictures of runs 1 to 300, each line kept within the 1440-bit budget so
// the decoder must give back exactly what was coded.
struct TRandomPicture {
  int x, y, w, h;
  Bytes pixels;
};

// Draws the size first and then a position that keeps the picture inside 720 x 576, so no picture
// can be refused for its place.
TRandomPicture RandomPicture(std::mt19937& random) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  TRandomPicture p;
  p.w = uniform(1, 720);
  p.h = uniform(2, 40);  // FFmpeg's decoder shows no unit of a single line
  p.x = uniform(0, 720 - p.w);
  p.y = uniform(0, 576 - p.h);
  // The first three limits are the longest runs that fit codes of 4, 8 and 12 bits. 300 also gives
  // runs that must be cut at 255.
  const int maxRun = std::array{3, 15, 63, 300}[static_cast<std::size_t>(uniform(0, 3))];
  p.pixels.resize(static_cast<std::size_t>(p.w * p.h));
  for (int row = 0; row < p.h; ++row) {
    int bits = 0, x = 0;
    while (x < p.w) {
      const int run = std::min(uniform(1, maxRun), p.w - x);
      // Upper bound of what the run costs; the rest of a full line is one run.
      const int cost = 16 * ((run + 254) / 255);
      // Once another run could pass 1400 bits, the rest of the line becomes one run, which fits in
      // a single 16-bit fill. With the shortest runs, counted at 16 bits each, 86 of them reach
      // 1376 and the next one takes all remaining pixels.
      const int len = bits + cost + 16 > 1400 ? p.w - x : run;
      const auto value = static_cast<std::uint8_t>(uniform(0, 3));
      std::fill_n(p.pixels.begin() + row * p.w + x, len, value);
      bits += cost;
      x += len;
    }
  }
  return p;
}

TEST(SubPictureRoundTrip, FFmpegDecodesRandomPicturesExactly) {
  const TDVDPalette palette = TestPalette();
  const auto colours = PaletteColours(palette);
  // A fixed seed lets a failing picture be found again by its number.
  std::mt19937 random(20261219);
  for (int n = 0; n < 48; ++n) {
    const TRandomPicture p = RandomPicture(random);
    // The two remainders together run through all four combinations of forced and standard within
    // six pictures.
    const bool forced = n % 3 == 0, pal = n % 2 == 0;
    // The decoder crops a shown unit to its visible pixels, so unforced units
    // are opaque in all four values.
    const std::uint32_t* bitmapColours = forced ? kColours : kOpaque;
    const TSubPBitmap bitmap = Bitmap(p.pixels, p.x, p.y, p.w, p.h, bitmapColours);
    TSubPEvent event;
    event.start = 0;
    event.end = static_cast<int>(random() % 100000) + 1;
    event.bitmapCount = 1;
    event.bitmaps = &bitmap;
    event.forced = forced;
    event.PAL = pal;
    TSPUH spu;
    spu.FPalette = &palette;
    const int size = spu.Encode(&event);
    SCOPED_TRACE(testing::Message() << "picture " << n << ": " << p.w << " x " << p.h << " at " << p.x << ", "
                                    << p.y << (forced ? ", forced" : "") << (pal ? ", PAL" : ", NTSC"));
    ASSERT_GT(size, 0) << spu.LastError().toStdString();

    const auto decoded = testsupport::DecodeSpu(Bytes(spu.GetData(), spu.GetData() + size), colours);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.rects.size(), 1u);
    const auto& r = decoded.rects[0];
    EXPECT_EQ(r.forced, forced);
    EXPECT_EQ(decoded.startMs, 0u);
    const int delay = spu.GetWord(spu.GetControlOffset() + 24);
    // The decoder's time follows from the coded delay, not from the requested end. A delay of 176
    // gives 176 x 1024 / 90 = 2002 ms.
    EXPECT_EQ(decoded.endMs, static_cast<std::uint32_t>(delay * 1024 / 90));
    EXPECT_EQ((std::array{r.x, r.y, r.w, r.h}), (std::array{p.x, p.y, p.w, p.h}));
    // Counted, so that a wrong picture gives one failure and not thousands.
    int mismatches = 0;
    for (std::size_t i = 0; i < p.pixels.size() && i < r.pixels.size(); ++i) mismatches += r.pixels[i] != p.pixels[i];
    EXPECT_EQ(mismatches, 0);
    for (int j = 0; j < 4; ++j) {
      // The unit keeps four bits of opacity. A transparency of 0x80 gives (255 - 128) >> 4 = 7,
      // and times 17 that is 0x77 in the decoder's eight bits, where 0xFF is opaque.
      const std::uint32_t contrast = (255u - (bitmapColours[j] >> 24)) >> 4;
      const std::uint32_t rgb = palette.GetColor(palette.Nearest(bitmapColours[j])) & 0xFFFFFF;
      EXPECT_EQ(r.colours[j], (contrast * 17) << 24 | rgb) << "value " << j;
    }
  }
}

TEST(SubPictureRoundTrip, LineBeyondTheBudgetShowsZeroAfter356Pixels) {
  Bytes line;
  for (int x = 0; x < 720; ++x) line.push_back(x % 2 ? 2 : 1);
  line = line + line;  // FFmpeg's decoder shows no unit of a single line
  const TDVDPalette palette = TestPalette();
  const TSubPBitmap bitmap = Bitmap(line, 0, 2, 720, 2);
  TSubPEvent event;
  event.end = 1000;
  event.bitmapCount = 1;
  event.bitmaps = &bitmap;
  // Value 0 is transparent here and fills the right half of each line. An unforced unit would be
  // cropped there and the size check below would fail.
  event.forced = true;
  TSPUH spu;
  spu.FPalette = &palette;
  const int size = spu.Encode(&event);
  ASSERT_GT(size, 0);
  const auto decoded = testsupport::DecodeSpu(Bytes(spu.GetData(), spu.GetData() + size), PaletteColours(palette));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.rects.size(), 1u);
  ASSERT_EQ(decoded.rects[0].pixels.size(), 1440u);
  Bytes expected = line;
  // 356 codes of 4 bits and the closing fill use up the 1440 bits, so the pixels from 356 to the
  // line end come back as 0. The second line starts at 720 and loses the same part.
  std::fill(expected.begin() + 356, expected.begin() + 720, 0);
  std::fill(expected.begin() + 720 + 356, expected.end(), 0);
  EXPECT_EQ(decoded.rects[0].pixels, expected);
}

}  // namespace
