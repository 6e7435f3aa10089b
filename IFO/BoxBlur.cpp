#include "BoxBlur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// From a radius of 65536 on the weight rounds to 0; every larger radius gives
// the same picture, so the window never needs to be wider.
constexpr int kMaxRadius = 65536;

// One pass over Length pixels Stride apart. Ext holds the line with Radius copies
// of each end pixel on either side, so the sliding sums need no bounds tests.
void BlurLine(std::uint32_t* Line, int Length, std::ptrdiff_t Stride, int Radius, std::uint64_t Weight,
              std::vector<std::uint32_t>& Ext) {
  const int window = 2 * Radius + 1;
  Ext.resize(static_cast<std::size_t>(Length) + 2 * static_cast<std::size_t>(Radius));
  for (std::size_t i = 0; i < Ext.size(); ++i) {
    const std::ptrdiff_t src = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(i) - Radius, 0, Length - 1);
    Ext[i] = Line[src * Stride];
  }
  std::uint64_t sum[4] = {0, 0, 0, 0};
  for (int j = 0; j < window; ++j)
    for (int c = 0; c < 4; ++c) sum[c] += (Ext[static_cast<std::size_t>(j)] >> (8 * c)) & 0xFF;
  for (int i = 0; i < Length; ++i) {
    std::uint32_t v = 0;
    for (int c = 0; c < 4; ++c) v |= static_cast<std::uint32_t>(std::min<std::uint64_t>((sum[c] * Weight) >> 16, 255))
                                     << (8 * c);
    Line[i * Stride] = v;
    if (i + 1 < Length) {
      const std::uint32_t in = Ext[static_cast<std::size_t>(i + window)];
      const std::uint32_t out = Ext[static_cast<std::size_t>(i)];
      for (int c = 0; c < 4; ++c) sum[c] = sum[c] + ((in >> (8 * c)) & 0xFF) - ((out >> (8 * c)) & 0xFF);
    }
  }
}

}  // namespace

void BoxBlur(TBitmap32& Bitmap, int Radius, int Passes) {
  if (Radius <= 0 || Passes <= 0 || Bitmap.isNull()) return;
  if (Bitmap.format() != kBitmap32Format) Bitmap.convertTo(kBitmap32Format);
  const int r = std::min(Radius, kMaxRadius);
  const auto weight = static_cast<std::uint64_t>(std::nearbyint(65536.0 / (2.0 * r + 1.0)));
  const int w = Bitmap.width(), h = Bitmap.height();
  auto* bits = reinterpret_cast<std::uint32_t*>(Bitmap.bits());
  const std::ptrdiff_t pitch = Bitmap.bytesPerLine() / 4;
  std::vector<std::uint32_t> ext;
  for (int y = 0; y < h; ++y)
    for (int p = 0; p < Passes; ++p) BlurLine(bits + y * pitch, w, 1, r, weight, ext);
  for (int x = 0; x < w; ++x)
    for (int p = 0; p < Passes; ++p) BlurLine(bits + x, h, pitch, r, weight, ext);
}

void CopyAlpha(TBitmap32& Dest, const TBitmap32& Source) {
  if (Source.isNull()) {
    Dest = TBitmap32();
    return;
  }
  const TBitmap32 src = Source.format() == kBitmap32Format ? Source : Source.convertToFormat(kBitmap32Format);
  if (Dest.isNull()) {
    Dest = NewBitmap32(src.width(), src.height());
  } else {
    if (Dest.format() != kBitmap32Format) Dest.convertTo(kBitmap32Format);
    // copy() fills what lies outside the old picture with 0.
    if (Dest.size() != src.size()) Dest = Dest.copy(0, 0, src.width(), src.height());
  }
  if (Dest.isNull()) return;
  for (int y = 0; y < src.height(); ++y) {
    const auto* s = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y));
    auto* d = reinterpret_cast<std::uint32_t*>(Dest.scanLine(y));
    for (int x = 0; x < src.width(); ++x) d[x] = (d[x] & 0x00FFFFFFu) | (s[x] & 0xFF000000u);
  }
}
