#pragma once
// What a DTS core frame header says of the frame: copied DTS goes onto a disc
// in whole frames of the sizes a DVD takes.

#include <cstdint>
#include <span>

// DVD DTS frames: 754.5 kbit/s and 1509.75 kbit/s cores of 512 samples.
inline constexpr int kDvdDtsSmallFrame = 1006;
inline constexpr int kDvdDtsLargeFrame = 2013;

// The figures of a DTS core frame header (sync word 7F FE 80 01).
struct TDtsCoreHeader {
  int FrameSize = 0;   // bytes, FSIZE + 1
  int SampleRate = 0;  // Hz, 0 for a code the format does not define
  int Samples = 0;     // per frame
};
// False when Data does not begin with a whole core header.
bool ParseDtsCoreHeader(std::span<const std::uint8_t> Data, TDtsCoreHeader& Header);
// A core frame a DVD carries: 48 kHz, 512 samples, 1006 or 2013 bytes.
bool IsDvdDtsFrame(const TDtsCoreHeader& Header);
