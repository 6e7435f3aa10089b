#pragma once
// The 32-bit pictures the menu is drawn on: a QImage in Format_ARGB32, not
// premultiplied, so a pixel is the plain 0xAARRGGBB value the drawing code
// computes with and its bytes lie in memory as blue, green, red, alpha.

#include "Graphics.h"

#include <QImage>

#include <cstdint>

using TBitmap32 = QImage;
// One pixel: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
using TColor32 = std::uint32_t;

inline constexpr QImage::Format kBitmap32Format = QImage::Format_ARGB32;

// An empty picture of Width x Height in the menu's format, all pixels 0 (fully
// transparent); a null picture for a size without pixels.
TBitmap32 NewBitmap32(int Width, int Height);

// The opaque TColor32 of a stored colour; system colours come from the fixed table.
TColor32 Color32(TColor Color);
