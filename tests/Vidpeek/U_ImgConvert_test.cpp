/*
 * Checks the conversion of YUV 4:2:0 pictures to 32-bit pixels against a reference worked out
 * pixel by pixel from an integer formula. TSource supplies the planes, TTarget receives the pixels
 * and CountMismatches compares the two. The conversion tests mostly loop over MachineForms, so the
 * plain and the vector code face the same input. The remaining tests cover the clip table, the
 * layout of allocated pictures, copying by rows and the choice of a form.
 */
#include "U_ImgConvert.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The pixel written straight from the formula, independent of the unit's tables.
std::uint32_t ReferencePixel(int Y, int U, int V) {
  auto clip = [](int v) { return std::clamp(v, 0, 255); };
  // Floor division, as the formula's "div 1024" on the clipped range.
  auto div = [](int v) { return v >= 0 ? v / 1024 : -((-v + 1023) / 1024); };
  // The factors are scaled by 1024 and the added 512 rounds to nearest. For Y 235 with neutral
  // chroma, 1193 * 219 + 512 is 261779, and divided by 1024 that gives 255.
  const int t = 1193 * (Y - 16);
  const int r = clip(div(t + 1635 * (V - 128) + 512));
  const int g = clip(div(t - 402 * (U - 128) - 833 * (V - 128) + 512));
  const int b = clip(div(t + 2066 * (U - 128) + 512));
  // Alpha is always 255, with red, green and blue below it.
  return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b);
}

// A form the processor lacks is left out, since running its instructions would end the test
// program.
std::vector<TYuvForm> MachineForms() {
  std::vector<TYuvForm> forms;
  for (TYuvForm f : {TYuvForm::Plain, TYuvForm::Sse2, TYuvForm::Sse3})
    if (YuvFormSupported(f)) forms.push_back(f);
  return forms;
}

// A YUV 4:2:0 source with its own planes; strides may be padded or negative (the
// plane pointer then points at the last row and rows go upwards in memory).
struct TSource {
  int W, H;
  std::vector<std::uint8_t> Planes[3];
  // Points into Planes, so a copied TSource would go on using the original's memory; pass it by
  // reference.
  TAvPicture Pic;
  TSource(int Width, int Height, int Pad, bool Negative) : W(Width), H(Height) {
    // Rounded up, so an odd last column or row has a chroma sample of its own: 3 pixels need 2.
    const int cw = (W + 1) / 2, ch = (H + 1) / 2;
    const int widths[3] = {W + Pad, cw + Pad, cw + Pad}, rows[3] = {H, ch, ch};
    for (int p = 0; p < 3; ++p) {
      Planes[p].assign(static_cast<std::size_t>(widths[p]) * rows[p], 0);
      // With 3 rows of 8 bytes the negative case starts at byte 16, and row 2 ends up at byte 0.
      Pic.Data[p] = Negative ? Planes[p].data() + static_cast<std::size_t>(widths[p]) * (rows[p] - 1) : Planes[p].data();
      Pic.Linesize[p] = Negative ? -widths[p] : widths[p];
    }
  }
  std::uint8_t& At(int P, int X, int Row) {
    // The offset is computed signed, as Linesize may be negative; Row counts picture rows from the
    // top either way.
    return Pic.Data[P][static_cast<std::ptrdiff_t>(Pic.Linesize[P]) * Row + X];
  }
  // Fills the padding too, so reading beyond a row's pixels shows up as wrong colours.
  void Randomize(std::mt19937& Rng) {
    for (int p = 0; p < 3; ++p)
      for (auto& b : Planes[p]) b = static_cast<std::uint8_t>(Rng());
  }
};

// A destination of exactly W x 4 x H bytes, so any write past a row end of the
// last row is caught by the address checker.
struct TTarget {
  // Owned here and freed by the destructor, so a TTarget must not be copied.
  std::uint8_t* Block;
  TAvPicture Pic;
  int W;
  TTarget(int Width, int Height) : W(Width) {
    Block = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(Width) * 4 * Height));
    Pic.Data[0] = Block;
    Pic.Linesize[0] = Width * 4;
  }
  ~TTarget() { std::free(Block); }
  std::uint32_t Pixel(int X, int Y) const {
    // The pixel is put together from single bytes, blue first in memory, so the result does not
    // depend on the host's byte order.
    const std::uint8_t* p = Block + (static_cast<std::size_t>(Y) * W + X) * 4;
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }
};

// Luma is read per pixel and chroma at half the coordinates: pixel (3, 5) uses chroma sample (1,
// 2).
int CountMismatches(TSource& S, const TTarget& T) {
  int bad = 0;
  for (int y = 0; y < S.H; ++y)
    for (int x = 0; x < S.W; ++x)
      bad += T.Pixel(x, y) != ReferencePixel(S.At(0, x, y), S.At(1, x / 2, y / 2), S.At(2, x / 2, y / 2));
  return bad;
}

TEST(ImgConvert, FormulaCasesInEveryForm) {
  struct TCase {
    int Y, U, V;
    std::uint32_t Pixel;
  };
  // Red traced: t is 1193 * 65 = 77545. Red becomes 261177 div 1024 = 255, green 37 div 1024 = 0,
  // and blue -451 div 1024 = -1, which is clipped to 0.
  const TCase cases[] = {
      {16, 128, 128, 0xFF000000u},  // black
      {235, 128, 128, 0xFFFFFFFFu}, // white
      {81, 90, 240, 0xFFFF0000u},   // red, clipped
  };
  for (TYuvForm form : MachineForms())
    for (const TCase& c : cases) {
      TSource s(2, 2, 0, false);
      for (auto& b : s.Planes[0]) b = static_cast<std::uint8_t>(c.Y);
      // A 2 x 2 picture has a single sample in each chroma plane, so this and the next line colour
      // all four pixels.
      s.Planes[1][0] = static_cast<std::uint8_t>(c.U);
      s.Planes[2][0] = static_cast<std::uint8_t>(c.V);
      TTarget t(2, 2);
      YuvFormFunction(form)(t.Pic, s.Pic, 2, 2);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(t.Pixel(i % 2, i / 2), c.Pixel) << YuvFormName(form) << " Y " << c.Y << " U " << c.U;
    }
}

TEST(ImgConvert, ThreeByThreeUsesTheChromaOfEachBlock) {
  for (TYuvForm form : MachineForms()) {
    TSource s(3, 3, 0, false);
    for (int i = 0; i < 9; ++i) s.Planes[0][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(40 + 20 * i);
    const std::uint8_t u[4] = {60, 200, 128, 30}, v[4] = {220, 90, 40, 128};
    std::copy(u, u + 4, s.Planes[1].begin());
    std::copy(v, v + 4, s.Planes[2].begin());
    TTarget t(3, 3);
    YuvFormFunction(form)(t.Pic, s.Pic, 3, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        // Pixel (2, 1) lies in block 1 and takes U 200 and V 90. The third column and row have
        // blocks that are cut off by the picture's edge.
        const int block = (y / 2) * 2 + x / 2;
        EXPECT_EQ(t.Pixel(x, y), ReferencePixel(40 + 20 * (y * 3 + x), u[block], v[block]))
            << YuvFormName(form) << " at " << x << "," << y;
      }
  }
}

// Every (Y, U, V): 64 pictures of 512 x 512, whose 256 x 256 chroma holds every
// (U, V) pair and whose 2 x 2 blocks take the luma values 4p .. 4p + 3.
TEST(ImgConvert, EveryFormMatchesTheFormulaOnAllInputs) {
  const auto forms = MachineForms();
  std::vector<std::uint32_t> reference(512 * 512);
  // 64 pictures of 262144 pixels make 16777216, so each combination of three bytes occurs exactly
  // once.
  for (int p = 0; p < 64; ++p) {
    TSource s(512, 512, 0, false);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) s.At(0, x, y) = static_cast<std::uint8_t>(4 * p + (y % 2) * 2 + x % 2);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        s.At(1, x, y) = static_cast<std::uint8_t>(x);
        s.At(2, x, y) = static_cast<std::uint8_t>(y);
      }
    // Worked out once per picture and shared by all forms.
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x)
        reference[static_cast<std::size_t>(y) * 512 + x] = ReferencePixel(s.At(0, x, y), x / 2, y / 2);
    for (TYuvForm form : forms) {
      TTarget t(512, 512);
      YuvFormFunction(form)(t.Pic, s.Pic, 512, 512);
      int bad = 0;
      for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) bad += t.Pixel(x, y) != reference[static_cast<std::size_t>(y) * 512 + x];
      ASSERT_EQ(bad, 0) << YuvFormName(form) << " picture " << p;
    }
  }
}

TEST(ImgConvert, EdgeSizesPaddedAndBottomUpSources) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  struct TSize {
    int W, H;
  };
  std::vector<TSize> sizes;
  // Widths from 1 to 40 leave all possible remainders after steps of 8, 16 or 32 pixels, where
  // vector code has to finish a row differently.
  for (int w = 1; w <= 40; ++w)
    for (int h = 1; h <= 5; ++h) sizes.push_back({w, h});
  sizes.push_back({720, 576});
  sizes.push_back({721, 577});
  for (TYuvForm form : MachineForms())
    for (const TSize& z : sizes)
      for (const auto& [pad, negative] : {std::pair{0, false}, std::pair{13, false}, std::pair{5, true}}) {
        TSource s(z.W, z.H, pad, negative);
        s.Randomize(rng);
        TTarget t(z.W, z.H);
        YuvFormFunction(form)(t.Pic, s.Pic, z.W, z.H);
        ASSERT_EQ(CountMismatches(s, t), 0)
            << YuvFormName(form) << " " << z.W << "x" << z.H << " pad " << pad << (negative ? " bottom-up" : "");
      }
}

// An outside conversion of the same picture differs by rounding only: this
// catches swapped red and blue, swapped chroma planes and a wrong range.
TEST(ImgConvert, AgreesWithTheCodecLibraryScaler) {
  const int w = 64, h = 48;
  std::mt19937 rng(3);
  TSource s(w, h, 0, false);
  // Stays within the nominal video range, 16 to 235 for luma and, below, 16 to 240 for chroma.
  for (auto& b : s.Planes[0]) b = static_cast<std::uint8_t>(16 + rng() % 220);
  for (int p = 1; p < 3; ++p)
    for (auto& b : s.Planes[p]) b = static_cast<std::uint8_t>(16 + rng() % 225);
  TTarget mine(w, h);
  ConvertYUV420ToRGB32(mine.Pic, s.Pic, w, h);

  // BGRA is the byte order the unit writes, and SWS_POINT takes the nearest chroma sample instead
  // of blending neighbours, so the two results can be compared byte by byte.
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                                   SWS_POINT | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  std::vector<std::uint8_t> theirs(static_cast<std::size_t>(w) * h * 4);
  const std::uint8_t* src[4] = {s.Pic.Data[0], s.Pic.Data[1], s.Pic.Data[2], nullptr};
  std::uint8_t* dst[4] = {theirs.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, src, s.Pic.Linesize, 0, h, dst, dstStride);
  sws_freeContext(sws);
  int worst = 0;
  // Every fourth byte is alpha and is left out.
  for (std::size_t i = 0; i < theirs.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(theirs[i]) - int(mine.Block[i])));
  EXPECT_LE(worst, 3);
}

TEST(ImgConvert, ClipTable) {
  // Entry i stands for the value i - 1024, so the table spans -1024 to 1279; entry 1024 holds 0
  // and entry 1279 holds 255.
  ASSERT_EQ(YuvClipTable.size(), 2304u);
  for (int i = 0; i < 2304; ++i)
    ASSERT_EQ(YuvClipTable[static_cast<std::size_t>(i)], std::clamp(i - 1024, 0, 255)) << i;
}

TEST(ImgConvert, AllocatedPictureLayout) {
  struct TCase {
    int W, H, Luma, Chroma, Size;
  };
  // In these cases the luma stride is the width rounded up to a multiple of 32 and chroma has half
  // of it. For 720 x 576 that is 736 * 576 + 2 * 368 * 288 = 635904. A side of zero or less gives
  // size 0 and no memory.
  for (const TCase c : {TCase{720, 576, 736, 368, 635904}, TCase{1, 1, 32, 16, 64}, TCase{33, 3, 64, 32, 64 * 3 + 2 * 32 * 2},
                        TCase{0, 4, 0, 0, 0}, TCase{4, 0, 0, 0, 0}, TCase{-8, 8, 0, 0, 0}}) {
    TAvPicture pic;
    std::uint8_t keep = 0;
    pic.Data[3] = &keep;
    pic.Linesize[3] = 7;
    EXPECT_EQ(AllocYUV420Picture(pic, c.W, c.H), c.Size) << c.W << "x" << c.H;
    EXPECT_EQ(pic.Linesize[0], c.Luma);
    EXPECT_EQ(pic.Linesize[1], c.Chroma);
    EXPECT_EQ(pic.Linesize[2], c.Chroma);
    if (c.Size) {
      // The planes follow one another without a gap: luma, then the two chroma planes.
      EXPECT_EQ(pic.Data[1], pic.Data[0] + c.H * c.Luma);
      EXPECT_EQ(pic.Data[2], pic.Data[1] + c.Chroma * ((c.H + 1) / 2));
    } else {
      EXPECT_EQ(pic.Data[0], nullptr);
    }
    EXPECT_EQ(pic.Data[3], &keep);  // plane 3 is not the unit's
    EXPECT_EQ(pic.Linesize[3], 7);
    // Clears the fourth pointer as well but must not free it, because keep lives on the stack.
    FreeYUVPicture(pic);
    EXPECT_EQ(pic.Data[0], nullptr);
    EXPECT_EQ(pic.Data[3], nullptr);
  }
}

TEST(ImgConvert, CopyRowsBySmallerStride) {
  TAvPicture empty;
  TSource s(8, 3, 0, false);
  // A destination without planes copies nothing and reports 0 bytes.
  EXPECT_EQ(CopyYUV420Picture(s.Pic, empty, 3), 0);

  for (bool negative : {false, true}) {
    // The source rows have to be at least as long as the destination's, since the comparison below
    // reads whole destination strides from them.
    TSource src(40, 5, 30, negative);  // strides 70 and 50, larger than the destination's
    std::mt19937 rng(11);
    src.Randomize(rng);
    TAvPicture dst;
    ASSERT_GT(AllocYUV420Picture(dst, 40, 5), 0);  // strides 64, 32
    // The result counts the bytes copied, with the smaller stride per row: 320 for luma and 192
    // for chroma, 512 in all.
    EXPECT_EQ(CopyYUV420Picture(src.Pic, dst, 5), 5 * 64 + 2 * 3 * 32);
    // Five luma rows go with three chroma rows. Each side is stepped by its own stride, so a
    // bottom-up source must arrive in picture order.
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < (p ? 3 : 5); ++r)
        EXPECT_EQ(std::memcmp(dst.Data[p] + dst.Linesize[p] * r, &src.At(p, 0, r), static_cast<std::size_t>(dst.Linesize[p])), 0)
            << "plane " << p << " row " << r << (negative ? " bottom-up" : "");
    FreeYUVPicture(dst);
  }
}

TEST(ImgConvert, FormChoiceFollowsTheProcessorOrTheOverride) {
  // The form in use must be the one the environment asks for, so this also holds when the tests
  // run under an override.
  EXPECT_EQ(ChosenYuvForm(), ChooseYuvForm(std::getenv("VELMORA_YUV_FORM")));
  EXPECT_EQ(ChooseYuvForm(nullptr), YuvFormForCpu());
  EXPECT_EQ(ChooseYuvForm("plain"), TYuvForm::Plain);
#if defined(__x86_64__)
  EXPECT_EQ(ChooseYuvForm("sse2"), TYuvForm::Sse2);  // every x86-64 processor has it
  EXPECT_NE(YuvFormForCpu(), TYuvForm::Plain);
#endif
  std::string message;
  // An unknown name falls back to the processor's own choice, and the message has to repeat the
  // name.
  EXPECT_EQ(ChooseYuvForm("avx9", &message), YuvFormForCpu());
  EXPECT_NE(message.find("avx9"), std::string::npos);
}

}  // namespace
