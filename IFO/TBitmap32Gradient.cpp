#include "TBitmap32Gradient.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace {

// Num / Den (both non-negative, Den > 0) rounded half to even, exactly: the band
// edges of 720 pixels in 100 steps fall on k x 7.2, and a colour step of 255 / 100
// gives halves (76.5) that must go to the even side.
std::int64_t RoundQuotient(std::int64_t Num, std::int64_t Den) {
  std::int64_t q = Num / Den;
  const std::int64_t twice = 2 * (Num % Den);
  if (twice > Den || (twice == Den && (q & 1))) ++q;
  return q;
}

std::uint32_t Channel(TColor32 Start, TColor32 End, int Shift, int K, int N) {
  const std::int64_t s = (Start >> Shift) & 0xFF, e = (End >> Shift) & 0xFF;
  // start + k (end - start) / n lies between start and end, so the numerator is
  // never negative.
  return static_cast<std::uint32_t>(RoundQuotient(s * N + K * (e - s), N)) << Shift;
}

}  // namespace

void TBitmap32Gradient::Paint() {
  if (FKind != VerticalBands || !FTarget || FTarget->isNull()) return;
  FWidth = FTarget->width();
  FHeight = FTarget->height();
  if (FWidth <= 0 || FHeight <= 0) return;
  const int n = std::max(1, std::min<int>(FSteps, FWidth));
  QPainter p(FTarget);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  for (int k = 0; k <= n; ++k) {
    const auto x0 = static_cast<int>(RoundQuotient(static_cast<std::int64_t>(k) * FWidth, n));
    const auto x1 = static_cast<int>(RoundQuotient(static_cast<std::int64_t>(k + 1) * FWidth, n));
    if (x0 >= FWidth) break;  // the end colour's band lies beyond the right edge
    const TColor32 c = 0xFF000000u | Channel(FStartColor, FEndColor, 16, k, n) |
                       Channel(FStartColor, FEndColor, 8, k, n) | Channel(FStartColor, FEndColor, 0, k, n);
    p.fillRect(x0, 0, std::min(x1, FWidth) - x0, FHeight, QColor::fromRgba(c));
  }
}
