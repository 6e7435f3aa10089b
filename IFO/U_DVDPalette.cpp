/*
 * Keeps up to 16 colours in the order they were added and finds them again by exact or closest
 * match. The searches cover just the entries counted as used, whereas GetColor reaches all 16.
 */
#include "U_DVDPalette.h"

#include "DelphiFormat.h"
#include "U_IfoErrors.h"

#include <limits>

namespace {
constexpr std::uint32_t kRgbMask = 0x00FFFFFF;

int Channel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
}  // namespace

void TDVDPalette::Add(std::uint32_t Color) {
  // The colour is stored with its top byte, but 0xFF102030 after 0x00102030 counts as a duplicate.
  if (FCount < MaxColors && IndexOf(Color) < 0) FColors[FCount++] = Color;
}

std::uint32_t TDVDPalette::GetColor(int Index) const {
  if (Index < 0 || Index >= MaxColors)
    throw EIfoAssertion(Fmt(QStringLiteral("DVD palette: index %d outside 0..15"), Index));
  return FColors[Index];
}

int TDVDPalette::IndexOf(std::uint32_t Color) const {
  // Stopping at FCount keeps the zeros in unused entries from matching black.
  for (int i = 0; i < FCount; ++i)
    if ((FColors[i] & kRgbMask) == (Color & kRgbMask)) return i;
  return -1;
}

int TDVDPalette::Nearest(std::uint32_t Color) const {
  int best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < FCount; ++i) {
    int distance = 0;
    for (int shift : {16, 8, 0}) {
      const int d = Channel(FColors[i], shift) - Channel(Color, shift);
      // The largest sum is 3 x 255 x 255 = 195075, well within an int.
      distance += d * d;
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

void TDVDPalette::LoadColors(std::span<const std::uint32_t, MaxColors> Source) {
  for (int i = 0; i < MaxColors; ++i) FColors[i] = Source[static_cast<std::size_t>(i)];
  FCount = MaxColors;
}
