/*
 * Pins the exact eight bytes that the command builders write, since a player reads a command by
 * bit position. One table pairs a builder call with its expected bytes, a second test builds
 * inside a larger block, and a third passes operands just outside the accepted range. The tests
 * share no state, and a refused build must leave its target untouched.
 */
#include "U_IfoCommands.h"
#include "U_IfoErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

struct CommandCase {
  const char* name;
  std::function<void(TIfoCommandSlot)> build;
  // Full expected encoding, so a stray bit in a byte that a command leaves unused also fails the
  // case.
  TIfoCommand bytes;
};

TEST(IfoCommands, EncodingsAreByteExact) {
  // A comparison code sits in bits 4 to 6 of byte 1: the plain goto has 0x81 there, and CMP_NE
  // adds 0x30 to give 0xB1. Multi-byte operands are big-endian, so button 1, passed as 1024, is
  // stored as 0x04 0x00.
  const CommandCase cases[] = {
      {"set GPRM3 = 1", [](auto c) { MakeSetGPRMImmCmd(c, 1, 3, SET_MOV); }, {0x71, 0, 0, 0x03, 0x00, 0x01, 0, 0}},
      {"add GPRM15 += 0x1234", [](auto c) { MakeSetGPRMImmCmd(c, 0x1234, 15, SET_ADD); },
       {0x73, 0, 0, 0x0F, 0x12, 0x34, 0, 0}},
      {"set GPRM0 = SPRM4", [](auto c) { MakeSetGPRMRegCmd(c, SPRM_TitleNumber, 0, SET_MOV); },
       {0x61, 0, 0, 0x00, 0x00, 0x84, 0, 0}},
      {"if GPRM0 != 1 goto 5", [](auto c) { MakeGotoCmd(c, 5, 0, CMP_NE, 1); }, {0x00, 0xB1, 0, 0, 0, 0x01, 0, 0x05}},
      {"goto 2", [](auto c) { MakeGotoCmd(c, 2, 0, CMP_NONE, 0); }, {0x00, 0x81, 0, 0, 0, 0, 0, 0x02}},
      {"if GPRM1 >= 1 link PGCN 7", [](auto c) { MakeLinkPGCNCmd(c, 7, 1, CMP_GE, 1); },
       {0x20, 0xC4, 0, 0x01, 0x00, 0x01, 0x00, 0x07}},
      {"link PGCN 0x7FFF", [](auto c) { MakeLinkPGCNCmd(c, 0x7FFF); }, {0x20, 0x84, 0, 0, 0, 0, 0x7F, 0xFF}},
      {"exit", [](auto c) { MakeExitCmd(c); }, {0x30, 0x01, 0, 0, 0, 0, 0, 0}},
      {"if GPRM1 == GPRM2 exit", [](auto c) { MakeExitCmd(c, CMP_EQ, 1, 2); }, {0x30, 0x21, 0, 0, 0, 0, 1, 2}},
      {"jump title 1", [](auto c) { MakeJumpTTCmd(c, 1); }, {0x30, 0x02, 0, 0, 0, 0x01, 0, 0}},
      {"if GPRM0 == GPRM3 jump title 99", [](auto c) { MakeJumpTTCmd(c, 99, CMP_EQ, 0, 3); },
       {0x30, 0x22, 0, 0, 0, 99, 0, 3}},
      {"jump VMGM PGC 3", [](auto c) { MakeJumpSSVmgmPgcCmd(c, 3); }, {0x30, 0x06, 0x00, 0x03, 0, 0xC0, 0, 0}},
      {"jump VMGM PGC 0x0102 if GPRM4 < GPRM5", [](auto c) { MakeJumpSSVmgmPgcCmd(c, 0x0102, 4, CMP_LT, 5); },
       {0x30, 0x76, 0x01, 0x02, 0, 0xC0, 4, 5}},
      {"call first play, resume cell 1", [](auto c) { MakeCallSSFirstPlayCmd(c, 1); },
       {0x30, 0x08, 0, 0, 0x01, 0x00, 0, 0}},
      {"call VMGM PGC 5, resume cell 1", [](auto c) { MakeCallSSVmgmPgcCmd(c, 5, 1); },
       {0x30, 0x08, 0x00, 0x05, 0x01, 0xC0, 0, 0}},
      {"button 1, link PGCN 2", [](auto c) { MakeSetHLBtnLinkPGCNCmd(c, 2, 1024); },
       {0x56, 0x04, 0, 0, 0x04, 0x00, 0x00, 0x02}},
      {"GPRM2 = 1 register mode", [](auto c) { MakeSetGPRMMDCmd(c, 2, 1, false); },
       {0x53, 0x00, 0x00, 0x01, 0, 0x02, 0, 0}},
      {"GPRM1 = 0x0203 counter mode if GPRM6 > GPRM7", [](auto c) { MakeSetGPRMMDCmd(c, 1, 0x0203, true, CMP_GT, 6, 7); },
       {0x53, 0x50, 0x02, 0x03, 0, 0x81, 6, 7}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIfoCommand cmd;
    cmd.fill(0xEE);  // every byte must be written
    c.build(cmd);
    EXPECT_EQ(cmd, c.bytes);
  }
}

TEST(IfoCommands, BuildsInPlaceInsideALargerBlock) {
  std::uint8_t block[24] = {};
  // The slot covers bytes 8 to 15, which puts title number 2 at byte 13. Comparing the whole block
  // also catches a write in front of the slot or behind it.
  MakeJumpTTCmd(TIfoCommandSlot(block + 8, 8), 2);
  const std::uint8_t expected[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x02, 0, 0, 0, 2, 0, 0};
  EXPECT_EQ(std::memcmp(block, expected, sizeof block), 0);
}

TEST(IfoCommands, OperandsOutOfRangeAreRefused) {
  TIfoCommand cmd{};
  EXPECT_THROW(MakeGotoCmd(cmd, 1, 0, 8, 0), EIfoAssertion);
  // Registers end at 15, which the table above accepts, so 16 is the first number refused.
  EXPECT_THROW(MakeSetGPRMImmCmd(cmd, 0, 16, SET_MOV), EIfoAssertion);
  EXPECT_THROW(MakeSetGPRMImmCmd(cmd, 0, 0, 12), EIfoAssertion);
  EXPECT_THROW(MakeSetGPRMRegCmd(cmd, 0, 0, 0), EIfoAssertion);
  // 0x7FFF is accepted above; 0x8000 needs a sixteenth bit and is refused, not truncated.
  EXPECT_THROW(MakeLinkPGCNCmd(cmd, 0x8000), EIfoAssertion);
  EXPECT_THROW(MakeCallSSVmgmPgcCmd(cmd, 0x8000, 1), EIfoAssertion);
  EXPECT_EQ(cmd, TIfoCommand{});  // nothing written by a refused build
}

}  // namespace
