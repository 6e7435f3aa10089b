#pragma once
// DVD playback time: hours, minutes, seconds and frames as packed BCD, with the
// frame-rate flag in the top two bits of the frames byte.

#include <cstdint>
#include <span>

// Packed BCD of 0 to 99; larger values give 0x99, the largest a BCD byte holds.
std::uint8_t ByteToBCD(std::uint8_t Value);

// Writes the DVD time of Frames at FrameRate frames a second: 25 is flagged 0x40,
// every other rate 0xC0. Frames count at the whole rate (no drop-frame counting).
// A time beyond 99:59:59 is written as its last frame. A FrameRate of 0 throws EIfoAssertion.
void EncodeDVDTime(std::span<std::uint8_t, 4> Dest, std::uint32_t Frames, std::uint8_t FrameRate);
