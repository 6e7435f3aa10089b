#pragma once
// Reads a DVD sub-picture unit back through FFmpeg's own DVD subtitle decoder, so
// the units the program writes are checked by a reader no one here wrote.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

struct TDecodedSpuRect {
  int x = 0, y = 0, w = 0, h = 0;
  // Pixel values 0..3, w per row.
  std::vector<std::uint8_t> pixels;
  // ARGB of values 0..3; alpha = contrast x 17.
  std::uint32_t colours[4] = {};
  bool forced = false;
};

struct TDecodedSpu {
  // False when the decoder refused the unit; error says how.
  bool ok = false;
  std::string error;
  std::uint32_t startMs = 0, endMs = 0;
  std::vector<TDecodedSpuRect> rects;
};

// Decodes Unit with the 16 palette colours (0xRRGGBB) given to the decoder.
TDecodedSpu DecodeSpu(std::span<const std::uint8_t> Unit, std::span<const std::uint32_t, 16> Palette);

}  // namespace testsupport
