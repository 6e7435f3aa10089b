#include "U_IFO.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Bytes4 = std::array<std::uint8_t, 4>;

Bytes4 Encode(std::uint32_t frames, std::uint8_t rate) {
  Bytes4 b{};
  EncodeDVDTime(b, frames, rate);
  return b;
}

TEST(DvdTime, ByteToBCD) {
  EXPECT_EQ(ByteToBCD(0), 0x00);
  EXPECT_EQ(ByteToBCD(9), 0x09);
  EXPECT_EQ(ByteToBCD(10), 0x10);
  EXPECT_EQ(ByteToBCD(59), 0x59);
  EXPECT_EQ(ByteToBCD(99), 0x99);
  EXPECT_EQ(ByteToBCD(100), 0x99);  // never a non-BCD byte
  EXPECT_EQ(ByteToBCD(255), 0x99);
}

struct TimeCase {
  std::uint32_t frames;
  std::uint8_t rate;
  Bytes4 bytes;
};

TEST(DvdTime, EncodesAt25And30) {
  const TimeCase cases[] = {
      {0, 25, {0x00, 0x00, 0x00, 0x40}},
      {0, 30, {0x00, 0x00, 0x00, 0xC0}},
      {90000, 25, {0x01, 0x00, 0x00, 0x40}},       // one hour
      {1799, 30, {0x00, 0x00, 0x59, 0xE9}},        // 59 s 29 frames
      {24, 25, {0x00, 0x00, 0x00, 0x64}},          // last frame of a PAL second
      {25, 25, {0x00, 0x00, 0x01, 0x40}},
      {1500, 25, {0x00, 0x01, 0x00, 0x40}},        // one minute
      {3723 * 30 + 17, 30, {0x01, 0x02, 0x03, 0xD7}},  // 1:02:03 and 17 frames
      {(99 * 3600 + 59 * 60 + 59) * 25 + 24, 25, {0x99, 0x59, 0x59, 0x64}},  // the last time a DVD holds
      {100u * 3600 * 25, 25, {0x99, 0x59, 0x59, 0x64}},   // 100 hours saturate
      {0xFFFFFFFFu, 30, {0x99, 0x59, 0x59, 0xE9}},
      {59, 24, {0x00, 0x00, 0x02, 0xD1}},           // any rate but 25 carries the 30 flag
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames at " << int(c.rate));
    EXPECT_EQ(Encode(c.frames, c.rate), c.bytes);
  }
}

TEST(DvdTime, ZeroFrameRateIsRefused) {
  Bytes4 b{1, 2, 3, 4};
  EXPECT_THROW(EncodeDVDTime(b, 100, 0), EIfoAssertion);
  EXPECT_EQ(b, (Bytes4{1, 2, 3, 4}));
}

}  // namespace
