/*
 * Encodes navigation commands by overwriting all eight bytes of the caller's slot, so its earlier
 * contents do not matter. Each builder works out its bytes first, passing compare and set codes
 * through Cmp and SetOpCode, and then hands the finished list to Put. A rejected operand therefore
 * throws before the slot is touched. Sixteen-bit values are stored high byte first.
 */
#include "U_IfoCommands.h"

#include "U_IfoErrors.h"

#include "DelphiFormat.h"

namespace {

void Check(bool ok, const char* what, unsigned value) {
  if (!ok) throw EIfoAssertion(Fmt(QStringLiteral("Navigation command: %s %d out of range"), what, value));
}

// The shift puts the code in bits 4-6, where adding it to a base byte cannot carry into bit 7:
// CMP_EQ gives 0x20, so the link base 0x84 becomes 0xA4.
std::uint8_t Cmp(std::uint8_t CmpOp) {
  Check(CmpOp <= CMP_LT, "compare operation", CmpOp);
  return static_cast<std::uint8_t>(CmpOp << 4);
}

// Zero is refused too, as no set operation has that code. SET_ADD on the immediate base 0x70 gives
// 0x73.
std::uint8_t SetOpCode(std::uint8_t SetOp) {
  Check(SetOp >= SET_MOV && SetOp <= SET_XOR, "set operation", SetOp);
  return SetOp;
}

void CheckGprm(std::uint8_t Reg) { Check(Reg <= 15, "general register", Reg); }
void CheckPgcn(std::uint16_t Pgcn) { Check(Pgcn <= 0x7FFF, "program chain number", Pgcn); }

// The list length is not checked against the slot, so callers must pass exactly eight bytes; a
// shorter list would leave old bytes behind.
void Put(TIfoCommandSlot Cmd, std::initializer_list<std::uint8_t> Bytes) {
  std::size_t i = 0;
  for (std::uint8_t b : Bytes) Cmd[i++] = b;
}

std::uint8_t Hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

void MakeSetGPRMImmCmd(TIfoCommandSlot Cmd, std::uint16_t Value, std::uint8_t Reg, std::uint8_t SetOp) {
  CheckGprm(Reg);
  Put(Cmd, {static_cast<std::uint8_t>(0x70 + SetOpCode(SetOp)), 0, 0, Reg, Hi(Value), Lo(Value), 0, 0});
}

// Only DstReg must be a general register; SrcReg may also name a system register such as 0x84.
void MakeSetGPRMRegCmd(TIfoCommandSlot Cmd, std::uint8_t SrcReg, std::uint8_t DstReg, std::uint8_t SetOp) {
  CheckGprm(DstReg);
  Put(Cmd, {static_cast<std::uint8_t>(0x60 + SetOpCode(SetOp)), 0, 0, DstReg, 0, SrcReg, 0, 0});
}

// Bit 7 of the base 0x81 goes with a compare against the value in bytes 4-5; the builders that
// compare R1 with R2 leave it clear.
void MakeGotoCmd(TIfoCommandSlot Cmd, std::uint8_t Line, std::uint8_t Reg, std::uint8_t CmpOp, std::uint16_t Value) {
  Put(Cmd, {0x00, static_cast<std::uint8_t>(0x81 + Cmp(CmpOp)), 0, Reg, Hi(Value), Lo(Value), 0, Line});
}

void MakeLinkPGCNCmd(TIfoCommandSlot Cmd, std::uint16_t Pgcn, std::uint16_t Value, std::uint8_t CmpOp,
                     std::uint8_t Reg) {
  CheckPgcn(Pgcn);
  Put(Cmd, {0x20, static_cast<std::uint8_t>(0x84 + Cmp(CmpOp)), 0, Reg, Hi(Value), Lo(Value), Hi(Pgcn), Lo(Pgcn)});
}

void MakeExitCmd(TIfoCommandSlot Cmd, std::uint8_t CmpOp, std::uint8_t R1, std::uint8_t R2) {
  Put(Cmd, {0x30, static_cast<std::uint8_t>(0x01 + Cmp(CmpOp)), 0, 0, 0, 0, R1, R2});
}

void MakeJumpTTCmd(TIfoCommandSlot Cmd, std::uint8_t Title, std::uint8_t CmpOp, std::uint8_t R1, std::uint8_t R2) {
  Put(Cmd, {0x30, static_cast<std::uint8_t>(0x02 + Cmp(CmpOp)), 0, 0, 0, Title, R1, R2});
}

void MakeJumpSSVmgmPgcCmd(TIfoCommandSlot Cmd, std::uint16_t Pgc, std::uint8_t R1, std::uint8_t CmpOp,
                          std::uint8_t R2) {
  CheckPgcn(Pgc);
  Put(Cmd, {0x30, static_cast<std::uint8_t>(0x06 + Cmp(CmpOp)), Hi(Pgc), Lo(Pgc), 0, 0xC0, R1, R2});
}

void MakeCallSSFirstPlayCmd(TIfoCommandSlot Cmd, std::uint8_t RsmCell, std::uint8_t CmpOp, std::uint8_t R1,
                            std::uint8_t R2) {
  Put(Cmd, {0x30, static_cast<std::uint8_t>(0x08 + Cmp(CmpOp)), 0, 0, RsmCell, 0, R1, R2});
}

// Byte 5 tells this call from the first-play call, which shares the base 0x08 but has zero there
// and no chain number.
void MakeCallSSVmgmPgcCmd(TIfoCommandSlot Cmd, std::uint16_t Pgc, std::uint8_t RsmCell, std::uint8_t CmpOp,
                          std::uint8_t R1, std::uint8_t R2) {
  CheckPgcn(Pgc);
  Put(Cmd, {0x30, static_cast<std::uint8_t>(0x08 + Cmp(CmpOp)), Hi(Pgc), Lo(Pgc), RsmCell, 0xC0, R1, R2});
}

void MakeSetHLBtnLinkPGCNCmd(TIfoCommandSlot Cmd, std::uint16_t Pgcn, std::uint16_t Value) {
  CheckPgcn(Pgcn);
  Put(Cmd, {0x56, 0x04, 0, 0, Hi(Value), Lo(Value), Hi(Pgcn), Lo(Pgcn)});
}

// Register 3 in counter mode gives 0x83 in byte 5, in register mode 0x03.
void MakeSetGPRMMDCmd(TIfoCommandSlot Cmd, std::uint8_t Gprm, std::uint16_t Value, bool Counter, std::uint8_t CmpOp,
                      std::uint8_t R1, std::uint8_t R2) {
  Put(Cmd, {0x53, Cmp(CmpOp), Hi(Value), Lo(Value), 0,
            static_cast<std::uint8_t>((Gprm & 0x0F) + (Counter ? 0x80 : 0)), R1, R2});
}
