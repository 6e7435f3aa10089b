#include "Bitmap32.h"

TBitmap32 NewBitmap32(int Width, int Height) {
  if (Width <= 0 || Height <= 0) return TBitmap32();
  TBitmap32 b(Width, Height, kBitmap32Format);
  // A picture too large for memory stays null; callers see no pixels.
  if (!b.isNull()) b.fill(0u);
  return b;
}

TColor32 Color32(TColor Color) {
  const auto c = static_cast<std::uint32_t>(ColorToRGB(Color));
  // TColor is $00BBGGRR.
  const std::uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}
