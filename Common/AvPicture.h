#pragma once
// The decoded picture record shared by the engine, which hands pictures out, and
// the preview filter, which takes them: four plane pointers and four 32-bit line
// strides come first, so the filter sees the codec library's planar layout.

#include <cstdint>

// A planar picture as the preview takes it: four plane pointers and strides.
struct TAvPicture {
  std::uint8_t* Data[4] = {nullptr, nullptr, nullptr, nullptr};
  int Linesize[4] = {0, 0, 0, 0};
  int Width = 0;
  int Height = 0;
};
