#include "U_IFO_Time.h"

#include "U_IfoErrors.h"

#include <algorithm>

std::uint8_t ByteToBCD(std::uint8_t Value) {
  const unsigned v = std::min<unsigned>(Value, 99);
  return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

void EncodeDVDTime(std::span<std::uint8_t, 4> Dest, std::uint32_t Frames, std::uint8_t FrameRate) {
  if (FrameRate == 0) throw EIfoAssertion(QStringLiteral("DVD time: frame rate 0"));
  std::uint32_t seconds = Frames / FrameRate;
  std::uint32_t frames = Frames % FrameRate;
  // A BCD byte holds at most 99: a longer time saturates at the last frame of
  // 99:59:59 rather than becoming a byte that readers reject.
  constexpr std::uint32_t kLastSecond = 99 * 3600 + 59 * 60 + 59;
  if (seconds > kLastSecond) {
    seconds = kLastSecond;
    frames = FrameRate - 1u;
  }
  Dest[0] = ByteToBCD(static_cast<std::uint8_t>(seconds / 3600));
  Dest[1] = ByteToBCD(static_cast<std::uint8_t>((seconds / 60) % 60));
  Dest[2] = ByteToBCD(static_cast<std::uint8_t>(seconds % 60));
  Dest[3] = static_cast<std::uint8_t>(ByteToBCD(static_cast<std::uint8_t>(frames)) +
                                      (FrameRate == 25 ? 0x40 : 0xC0));
}
