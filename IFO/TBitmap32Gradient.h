#pragma once
// Fills a picture with colour bands from a start colour towards an end colour.

#include "Bitmap32.h"

#include <cstdint>

class TBitmap32Gradient {
public:
  // The only kind there is: vertical bands from left to right.
  static constexpr std::uint8_t VerticalBands = 2;

  // Target is not owned; its width and height are taken when painting.
  explicit TBitmap32Gradient(TBitmap32* Target) : FTarget(Target) {}

  void SetStartColor(TColor32 Color) { FStartColor = Color; }
  void SetEndColor(TColor32 Color) { FEndColor = Color; }
  void SetSteps(std::uint16_t Steps) { FSteps = Steps; }
  void SetKind(std::uint8_t Kind) { FKind = Kind; }

  TColor32 StartColor() const { return FStartColor; }
  TColor32 EndColor() const { return FEndColor; }
  std::uint16_t Steps() const { return FSteps; }
  std::uint8_t Kind() const { return FKind; }

  // Kind 2: n = min(steps, width), at least 1; band k (0 .. n) covers the columns
  // from round(k x width / n) to round((k + 1) x width / n) in the opaque colour
  // whose channels are round(start + k (end - start) / n), halves to even. The
  // band k = n starts at the right edge, so the end colour itself never shows.
  // Nothing is painted for another kind, a missing target or one without pixels.
  void Paint();

private:
  TBitmap32* FTarget;
  TColor32 FStartColor = 0;
  TColor32 FEndColor = 0;
  std::uint16_t FSteps = 0;
  std::uint8_t FKind = 0;
  int FWidth = 0, FHeight = 0;  // the target's, taken by Paint
};
