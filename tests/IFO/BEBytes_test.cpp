// The fixed blocks of the pack builders and the tables of the navigation files
// share their big-endian accessors: the same calls give the same bytes and the
// same refusals on both.
#include "BEBytes.h"
#include "IfoTestBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace ifotest;

namespace {

// Runs one sequence of accesses on an 8-byte block holding 01 .. 08 and writes
// down what each gave: the value read, "ok" for a write, "refused" for a throw,
// and the bytes at the end.
template <class TBlock>
std::vector<std::string> RunAccesses(TBlock& B) {
  std::vector<std::string> log;
  auto step = [&](auto f) {
    try {
      log.push_back(std::to_string(f()));
    } catch (const EIfoAssertion&) {
      log.push_back("refused");
    }
  };
  step([&] { return B.GetBE32(4); });
  step([&] { return B.GetBE16(6); });
  step([&] { return B.GetByte(7); });
  step([&] { return B.GetBE32(5); });
  step([&] { return B.GetByte(-1); });
  step([&] { return B.Bytes(2, -1).size(); });
  step([&] { return (B.SetBE32(0, 0xA1B2C3D4), 0); });
  step([&] { return (B.SetBE16(4, 0x1234), 0); });
  step([&] { return (B.SetBits(6, 0xF0, 0xAB), 0); });
  step([&] { return (B.SetBE16(7, 1), 0); });
  step([&] { return (B.SetByte(8, 1), 0); });
  step([&] { return (B.SetBE32(std::int64_t{1} << 40, 1), 0); });
  std::string bytes;
  for (std::uint8_t b : B.Bytes(0, 8)) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    bytes += hex;
  }
  log.push_back(bytes);
  return log;
}

TEST(BigEndianAccess, PackBlocksAndTablesBehaveAlike) {
  TBEBytes<8> pack;
  for (int i = 0; i < 8; ++i) pack.SetByte(i, static_cast<std::uint8_t>(i + 1));
  Holder table(B({1, 2, 3, 4, 5, 6, 7, 8}));
  const std::vector<std::string> expected = {
      std::to_string(0x05060708), std::to_string(0x0708), "8", "refused", "refused", "refused", "0", "0", "0",
      "refused", "refused", "refused", "A1 B2 C3 D4 12 34 A7 08 "};
  EXPECT_EQ(RunAccesses(pack), expected);
  EXPECT_EQ(RunAccesses(table), expected);

  // Each kind names itself when it refuses.
  EXPECT_EQ(MessageOf([&] { pack.GetBE32(6); }), "Byte block of 8 bytes: 4 bytes at offset 6");
  EXPECT_EQ(MessageOf([&] { table.GetBE32(6); }), "test block: 4 bytes at offset 6 lie outside the table (8 bytes)");
}

}  // namespace
