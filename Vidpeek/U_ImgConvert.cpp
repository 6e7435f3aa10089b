/*
 * Turns planar YUV 4:2:0 pictures into 32-bit pixels and manages the one-block pictures they are
 * copied into. Each conversion form goes through Traverse, which hands out row pairs with their
 * shared chroma row; PlainRows or SimdRows then converts the group, and SimdRows leaves its last
 * columns to PlainRows. Plain and SIMD code use the same coefficients, rounding and shift, so
 * their bytes agree. During static initialization StartupForm picks a form from the processor's
 * features and an environment variable and stores it in ConvertYUV420ToRGB32. AllocYUV420Picture
 * must have set up a picture before CopyYUV420Picture can fill it, and FreeYUVPicture releases it.
 */
#include "U_ImgConvert.h"

#include "Various_utils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <pmmintrin.h>
// SSE2 belongs to the x86-64 baseline, so the intrinsics below need no special build setting; only
// the SSE3 load needs a target attribute.
#define VELMORA_YUV_SIMD 1
#else
#define VELMORA_YUV_SIMD 0
#endif

namespace {

// Entry i holds i - 1024 limited to 0..255: entry 747 stands for -277 and gives 0, entry 1124
// stands for 100 and gives 100, entry 1559 stands for 535 and gives 255.
constexpr std::array<std::uint8_t, YuvClipTableSize> MakeClipTable() {
  std::array<std::uint8_t, YuvClipTableSize> t{};
  for (int i = 0; i < YuvClipTableSize; ++i) {
    const int v = i - YuvClipTableOffset;
    t[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return t;
}

// The fixed-point coefficients (x 1024) and the rounding term.
constexpr int CY = 1193, CRV = 1635, CGU = 402, CGV = 833, CBU = 2066, Round = 512;

// The stride is widened before the multiplication, so a large plane does not overflow int, and a
// negative stride walks upwards from the plane pointer.
inline std::uint8_t* Row(std::uint8_t* Plane, int Stride, int Index) {
  return Plane + static_cast<std::ptrdiff_t>(Stride) * Index;
}

// The chroma terms of one 2 x 2 block, rounding term included.
struct TChroma {
  int R, G, B;
};
// Chroma is centred on 128, so a grey sample (128, 128) leaves just the rounding term 512 in each
// channel. Computing the terms once per block spares up to three repeats.
inline TChroma ChromaTerms(int U, int V) {
  const int u = U - 128, v = V - 128;
  return {CRV * v + Round, -CGU * u - CGV * v + Round, CBU * u + Round};
}
// Y = 81, U = 90, V = 240 gives t = 77545 and sums of -451 for blue, 37 for green and 261177 for
// red; shifted by 10 these are -1, 0 and 255, stored as 0, 0, 255, 255. Over all byte inputs the
// shifted sums lie between -277 and 535, well inside the clip table, so the lookup needs no range
// check.
inline void PlainPixel(std::uint8_t* D, int Y, const TChroma& C) {
  const std::uint8_t* clip = YuvClipTable.data() + YuvClipTableOffset;
  const int t = CY * (Y - 16);
  D[0] = clip[(t + C.B) >> 10];
  D[1] = clip[(t + C.G) >> 10];
  D[2] = clip[(t + C.R) >> 10];
  D[3] = 255;
}

// Pixels From..Width-1 of one row or a row pair (Y1/D1 null for a lone last row)
// sharing chroma rows U and V: pairs sharing one chroma sample, then an odd last
// column with its own sample.
void PlainRows(const std::uint8_t* Y0, const std::uint8_t* Y1, const std::uint8_t* U, const std::uint8_t* V,
               std::uint8_t* D0, std::uint8_t* D1, int From, int Width) {
  // From must be even, since x / 2 picks the chroma sample for the pair that starts at x; an odd
  // start would pair the wrong columns.
  for (int x = From; x < Width; x += 2) {
    const TChroma c = ChromaTerms(U[x / 2], V[x / 2]);
    const bool pair = x + 1 < Width;
    PlainPixel(D0 + x * 4, Y0[x], c);
    if (pair) PlainPixel(D0 + x * 4 + 4, Y0[x + 1], c);
    if (Y1) {
      PlainPixel(D1 + x * 4, Y1[x], c);
      if (pair) PlainPixel(D1 + x * 4 + 4, Y1[x + 1], c);
    }
  }
}

// Walks the picture in row pairs sharing a chroma row; an odd last row goes alone
// with its own chroma row. RowsFn converts one such group.
template <typename RowsFn>
void Traverse(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height, RowsFn Rows) {
  if (Width <= 0 || Height <= 0) return;
  // With Height 5 the groups are rows 0 and 1, rows 2 and 3, then row 4 alone with chroma row 2.
  // The null second-row pointers tell the row function to leave out the missing row.
  for (int row = 0; row < Height; row += 2) {
    const bool pair = row + 1 < Height;
    const std::uint8_t* y0 = Row(Src.Data[0], Src.Linesize[0], row);
    const std::uint8_t* u = Row(Src.Data[1], Src.Linesize[1], row / 2);
    const std::uint8_t* v = Row(Src.Data[2], Src.Linesize[2], row / 2);
    std::uint8_t* d0 = Row(Dst.Data[0], Dst.Linesize[0], row);
    Rows(y0, pair ? y0 + Src.Linesize[0] : nullptr, u, v, d0, pair ? d0 + Dst.Linesize[0] : nullptr, Width);
  }
}

#if VELMORA_YUV_SIMD

// The constants as 16-bit pairs for _mm_madd_epi16: (Y - 16, 1) x (1193, 512) gives
// the luma term with the rounding term; (U - 128, V - 128) x a pair gives one
// chroma term. All sums are 32-bit lanes, since the products exceed 16 bits.
alignas(16) const std::int16_t KLuma[8] = {CY, Round, CY, Round, CY, Round, CY, Round};
// The zero in each pair cancels the chroma plane that the channel does not use. The order within a
// pair, U first, must match the interleaving in SimdChroma.
alignas(16) const std::int16_t KRed[8] = {0, CRV, 0, CRV, 0, CRV, 0, CRV};
alignas(16) const std::int16_t KGreen[8] = {-CGU, -CGV, -CGU, -CGV, -CGU, -CGV, -CGU, -CGV};
alignas(16) const std::int16_t KBlue[8] = {CBU, 0, CBU, 0, CBU, 0, CBU, 0};
alignas(16) const std::int16_t KOffsets[8] = {16, 16, 16, 16, 16, 16, 16, 16};
alignas(16) const std::int16_t KChromaOffsets[8] = {128, 128, 128, 128, 128, 128, 128, 128};

// The constants as loaded registers, filled once per conversion call and shared by all its rows.
// One is interleaved with the luma so that the multiply-add also brings in the rounding term; Zero
// widens bytes to 16 bits.
struct TSimdConsts {
  __m128i Luma, Red, Green, Blue, YOff, COff, One, Alpha, Zero;
};

// The chroma terms of 8 pixels (4 chroma samples, each used twice), as two sets of
// four 32-bit lanes.
struct TSimdChroma {
  __m128i R[2], G[2], B[2];
};

inline TSimdChroma SimdChroma(const TSimdConsts& K, __m128i U4, __m128i V4) {
  // 4 bytes each -> 16-bit, centred, each sample doubled for its two pixels.
  __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(U4, K.Zero), K.COff);
  __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(V4, K.Zero), K.COff);
  // Samples u0 u1 u2 u3 become u0 u0 u1 u1 u2 u2 u3 u3. Interleaved with v, the low half then
  // holds (u0,v0) (u0,v0) (u1,v1) (u1,v1), so each 32-bit result lane belongs to one pixel, in
  // pixel order.
  u = _mm_unpacklo_epi16(u, u);
  v = _mm_unpacklo_epi16(v, v);
  TSimdChroma c;
  const __m128i uv[2] = {_mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v)};
  for (int i = 0; i < 2; ++i) {
    c.R[i] = _mm_madd_epi16(uv[i], K.Red);
    c.G[i] = _mm_madd_epi16(uv[i], K.Green);
    c.B[i] = _mm_madd_epi16(uv[i], K.Blue);
  }
  return c;
}

// 8 luma bytes (low half of Y8) with their chroma terms -> 8 pixels stored at D.
inline void SimdPixels8(const TSimdConsts& K, __m128i Y8, const TSimdChroma& C, std::uint8_t* D) {
  const __m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(Y8, K.Zero), K.YOff);
  const __m128i t[2] = {_mm_madd_epi16(_mm_unpacklo_epi16(y, K.One), K.Luma),
                        _mm_madd_epi16(_mm_unpackhi_epi16(y, K.One), K.Luma)};
  // The arithmetic shift rounds negative sums down as the plain form does. The two saturating
  // packs then replace the clip table: first to signed 16 bits, which the sums fit after the
  // shift, then to 0..255.
  auto channel = [&](const __m128i* Chroma) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(t[0], Chroma[0]), 10);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(t[1], Chroma[1]), 10);
    return _mm_packus_epi16(_mm_packs_epi32(lo, hi), K.Zero);
  };
  const __m128i r = channel(C.R), g = channel(C.G), b = channel(C.B);
  // Interleaving by bytes gives b g and r a pairs, and interleaving those by 16-bit units gives b
  // g r a for each pixel, four pixels per store.
  const __m128i bg = _mm_unpacklo_epi8(b, g);
  const __m128i ra = _mm_unpacklo_epi8(r, K.Alpha);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(D), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 16), _mm_unpackhi_epi16(bg, ra));
}

// Reads exactly four bytes through memcpy, so the pointer needs no alignment and the last chroma
// samples of a row can be loaded without running past them.
inline __m128i Load4(const std::uint8_t* P) {
  int v;
  std::memcpy(&v, P, 4);
  return _mm_cvtsi32_si128(v);
}
inline __m128i Load8(const std::uint8_t* P) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P)); }

// 16-pixel steps, then 8-pixel steps, then the plain pairs for the rest. Every
// load and store stays inside its row.
inline void SimdRows(const TSimdConsts& K, const std::uint8_t* Y0, const std::uint8_t* Y1, const std::uint8_t* U,
                     const std::uint8_t* V, std::uint8_t* D0, std::uint8_t* D1, int Width) {
  int x = 0;
  for (; x + 16 <= Width; x += 16) {
    // Eight chroma samples serve 16 pixels: samples 0 to 3 go to the first eight, and the byte
    // shift by 4 brings samples 4 to 7 down for the rest. Both luma rows reuse c0 and c1.
    const __m128i u8 = Load8(U + x / 2), v8 = Load8(V + x / 2);
    const TSimdChroma c0 = SimdChroma(K, u8, v8);
    const TSimdChroma c1 = SimdChroma(K, _mm_srli_si128(u8, 4), _mm_srli_si128(v8, 4));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y0 + x));
    SimdPixels8(K, a, c0, D0 + x * 4);
    SimdPixels8(K, _mm_srli_si128(a, 8), c1, D0 + x * 4 + 32);
    if (Y1) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y1 + x));
      SimdPixels8(K, b, c0, D1 + x * 4);
      SimdPixels8(K, _mm_srli_si128(b, 8), c1, D1 + x * 4 + 32);
    }
  }
  for (; x + 8 <= Width; x += 8) {
    const TSimdChroma c = SimdChroma(K, Load4(U + x / 2), Load4(V + x / 2));
    SimdPixels8(K, Load8(Y0 + x), c, D0 + x * 4);
    if (Y1) SimdPixels8(K, Load8(Y1 + x), c, D1 + x * 4);
  }
  // x is a multiple of 8 here, hence even as PlainRows requires. Width 27 runs one 16-pixel step
  // and one 8-pixel step, then PlainRows converts columns 24 and 25 as a pair and column 26 with
  // chroma sample 13.
  PlainRows(Y0, Y1, U, V, D0, D1, x, Width);
}

void SimdConvert(const TSimdConsts& K, const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height) {
  Traverse(Dst, Src, Width, Height,
           [&K](const std::uint8_t* Y0, const std::uint8_t* Y1, const std::uint8_t* U, const std::uint8_t* V,
                std::uint8_t* D0, std::uint8_t* D1, int W) { SimdRows(K, Y0, Y1, U, V, D0, D1, W); });
}

// Load must accept a 16-byte aligned pointer to eight 16-bit values; the constant arrays are
// declared with that alignment because _mm_load_si128 faults without it.
template <typename LoadFn>
TSimdConsts MakeConsts(LoadFn Load) {
  TSimdConsts k;
  k.Luma = Load(KLuma);
  k.Red = Load(KRed);
  k.Green = Load(KGreen);
  k.Blue = Load(KBlue);
  k.YOff = Load(KOffsets);
  k.COff = Load(KChromaOffsets);
  k.One = _mm_set1_epi16(1);
  k.Alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  k.Zero = _mm_setzero_si128();
  return k;
}

#endif

// __builtin_cpu_supports accepts only a string literal, hence the comparison for each known name;
// any other name counts as missing. The feature data is initialized first because StartupForm gets
// here during static initialization.
bool CpuHas(const char* Feature) {
#if VELMORA_YUV_SIMD
  __builtin_cpu_init();
  if (std::strcmp(Feature, "sse2") == 0) return __builtin_cpu_supports("sse2");
  if (std::strcmp(Feature, "sse3") == 0) return __builtin_cpu_supports("sse3");
#endif
  return false;
}

// The message is non-empty only when the override was refused, so a normal start prints nothing.
TConvertYUV420ToRGB32Fn StartupForm() {
  std::string message;
  const TYuvForm form = ChooseYuvForm(std::getenv("VELMORA_YUV_FORM"), &message);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return YuvFormFunction(form);
}

}  // namespace

// The initializer is a constant expression, so the table is filled before any dynamic initializer
// runs.
const std::array<std::uint8_t, YuvClipTableSize> YuvClipTable = MakeClipTable();

// Set by a dynamic initializer and null until then, so static initializers in other units must not
// rely on it.
TConvertYUV420ToRGB32Fn ConvertYUV420ToRGB32 = StartupForm();

void ConvertYUV420ToRGB32_Plain(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height) {
  Traverse(Dst, Src, Width, Height,
           [](const std::uint8_t* Y0, const std::uint8_t* Y1, const std::uint8_t* U, const std::uint8_t* V,
              std::uint8_t* D0, std::uint8_t* D1, int W) { PlainRows(Y0, Y1, U, V, D0, D1, 0, W); });
}

#if VELMORA_YUV_SIMD
// MakeConsts may use the aligned load because the constant arrays are aligned to 16 bytes.
void ConvertYUV420ToRGB32_SSE2(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height) {
  const TSimdConsts k = MakeConsts([](const std::int16_t* P) { return _mm_load_si128(reinterpret_cast<const __m128i*>(P)); });
  SimdConvert(k, Dst, Src, Width, Height);
}

// The SSE2 form with its constants loaded by the SSE3 load.
__attribute__((target("sse3"))) void ConvertYUV420ToRGB32_SSE3(const TAvPicture& Dst, const TAvPicture& Src,
                                                               int Width, int Height) {
  // The loads are written out here because _mm_lddqu_si128 needs a function compiled for SSE3, and
  // MakeConsts carries no such attribute. The conversion loop itself is the same SimdConvert.
  TSimdConsts k;
  k.Luma = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(KLuma));
  k.Red = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(KRed));
  k.Green = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(KGreen));
  k.Blue = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(KBlue));
  k.YOff = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(KOffsets));
  k.COff = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(KChromaOffsets));
  k.One = _mm_set1_epi16(1);
  k.Alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  k.Zero = _mm_setzero_si128();
  SimdConvert(k, Dst, Src, Width, Height);
}
#else
// Without these instruction sets the forms are the plain one; YuvFormSupported
// keeps them from being chosen.
void ConvertYUV420ToRGB32_SSE2(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height) {
  ConvertYUV420ToRGB32_Plain(Dst, Src, Width, Height);
}
void ConvertYUV420ToRGB32_SSE3(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height) {
  ConvertYUV420ToRGB32_Plain(Dst, Src, Width, Height);
}
#endif

// These names are also the spellings ChooseYuvForm compares an override with, so changing one
// changes what the environment variable accepts.
const char* YuvFormName(TYuvForm Form) {
  switch (Form) {
    case TYuvForm::Sse2: return "sse2";
    case TYuvForm::Sse3: return "sse3";
    case TYuvForm::Plain: break;
  }
  return "plain";
}

bool YuvFormSupported(TYuvForm Form) {
  switch (Form) {
    case TYuvForm::Sse2: return CpuHas("sse2");
    // SSE2 is asked for as well, because this form runs the shared SSE2 loop after loading its
    // constants.
    case TYuvForm::Sse3: return CpuHas("sse2") && CpuHas("sse3");
    case TYuvForm::Plain: break;
  }
  return true;
}

// SSE level 3 or more, then 2, then MMX, then plain. Where SSE2 is missing MMX
// would be next; no processor this builds for lacks SSE2 but has MMX, so that step
// has no form of its own and means plain.
TYuvForm YuvFormForCpu() {
  if (YuvFormSupported(TYuvForm::Sse3)) return TYuvForm::Sse3;
  if (YuvFormSupported(TYuvForm::Sse2)) return TYuvForm::Sse2;
  return TYuvForm::Plain;
}

TYuvForm ChooseYuvForm(const char* Override, std::string* Message) {
  const TYuvForm cpu = YuvFormForCpu();
  if (!Override || !*Override) return cpu;
  // The match is exact and case-sensitive. A known form the processor lacks and an unknown text
  // both fall back to the processor's choice, with different messages; Message is left untouched
  // when the override is accepted or absent.
  for (TYuvForm f : {TYuvForm::Plain, TYuvForm::Sse2, TYuvForm::Sse3}) {
    if (std::strcmp(Override, YuvFormName(f)) != 0) continue;
    if (YuvFormSupported(f)) return f;
    if (Message)
      *Message = std::string("VELMORA_YUV_FORM=") + Override + ": this processor lacks that form; using " +
                 YuvFormName(cpu);
    return cpu;
  }
  if (Message)
    *Message = std::string("VELMORA_YUV_FORM=") + Override + ": unknown form (plain, sse2 or sse3); using " +
               YuvFormName(cpu);
  return cpu;
}

TConvertYUV420ToRGB32Fn YuvFormFunction(TYuvForm Form) {
  switch (Form) {
    case TYuvForm::Sse2: return &ConvertYUV420ToRGB32_SSE2;
    case TYuvForm::Sse3: return &ConvertYUV420ToRGB32_SSE3;
    case TYuvForm::Plain: break;
  }
  return &ConvertYUV420ToRGB32_Plain;
}

// Found by comparing function pointers rather than from a stored choice, so it follows the pointer
// if that is reassigned; a pointer to some other function is reported as plain.
TYuvForm ChosenYuvForm() {
  for (TYuvForm f : {TYuvForm::Plain, TYuvForm::Sse2, TYuvForm::Sse3})
    if (YuvFormFunction(f) == ConvertYUV420ToRGB32) return f;
  return TYuvForm::Plain;
}

// Planes 1 and 2 point into the block of plane 0, so one free releases all three.
void FreeYUVPicture(TAvPicture& Picture) {
  std::free(Picture.Data[0]);
  Picture = TAvPicture{};
}

// Plane 0 must be null or come from an earlier call, since it is freed first. For 100 x 51 the
// luma stride is 128, the chroma stride 64 and there are 26 chroma rows: 6528 + 2 x 1664 = 9856
// bytes, with the chroma planes at offsets 6528 and 8192.
int AllocYUV420Picture(TAvPicture& Picture, int Width, int Height) {
  std::free(Picture.Data[0]);
  Picture.Data[0] = Picture.Data[1] = Picture.Data[2] = nullptr;
  Picture.Linesize[0] = Picture.Linesize[1] = Picture.Linesize[2] = 0;
  // The width limit keeps the value rounded up to 32 within int.
  if (Width <= 0 || Height <= 0 || Width > 0x7FFFFFFF - 31) return 0;
  const std::int64_t s = AlignUp(Width, 32), c = s / 2, r = (static_cast<std::int64_t>(Height) + 1) / 2;
  const std::int64_t size = Height * s + 2 * c * r;
  if (size > 0x7FFFFFFF) return 0;
  auto* block = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
  if (!block) return 0;
  Picture.Data[0] = block;
  Picture.Data[1] = block + Height * s;
  Picture.Data[2] = Picture.Data[1] + c * r;
  Picture.Linesize[0] = static_cast<int>(s);
  Picture.Linesize[1] = Picture.Linesize[2] = static_cast<int>(c);
  return static_cast<int>(size);
}

int CopyYUV420Picture(const TAvPicture& Src, TAvPicture& Dst, int Height) {
  if (!Dst.Data[0] || !Dst.Data[1] || !Dst.Data[2] || Height <= 0) return 0;
  if (!Src.Data[0] || !Src.Data[1] || !Src.Data[2]) return 0;
  std::int64_t copied = 0;
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? Height : static_cast<int>((static_cast<std::int64_t>(Height) + 1) / 2);
    // The source stride may be negative, so its magnitude is compared: -640 against 672 copies 640
    // bytes a row, and the destination's other 32 bytes keep their old contents. Taking the
    // smaller stride keeps each row copy within both strides.
    const std::int64_t srcAbs = Src.Linesize[p] < 0 ? -static_cast<std::int64_t>(Src.Linesize[p]) : Src.Linesize[p];
    const std::int64_t bytes = std::min<std::int64_t>(srcAbs, Dst.Linesize[p]);
    if (bytes <= 0) continue;
    for (int r = 0; r < rows; ++r)
      std::memcpy(Row(Dst.Data[p], Dst.Linesize[p], r), Row(Src.Data[p], Src.Linesize[p], r),
                  static_cast<std::size_t>(bytes));
    copied += bytes * rows;
  }
  // The count includes stride padding, and is capped so that a large sum does not turn negative in
  // the int result.
  return static_cast<int>(std::min<std::int64_t>(copied, 0x7FFFFFFF));
}
