#pragma once
// 8-byte DVD-Video navigation commands in the virtual machine's encoding. The
// builders fill a command in place: a slot of a program chain's command table,
// a button command of a navigation pack, or a free-standing TIfoCommand.
// Register operands: 0-15 are GPRM0-15, 0x80 + n is SPRM n (0x84: title number).

#include <array>
#include <cstdint>
#include <span>

using TIfoCommand = std::array<std::uint8_t, 8>;
using TIfoCommandSlot = std::span<std::uint8_t, 8>;

// Compare operations (bits 6-4 of byte 1).
enum TIfoCmpOp : std::uint8_t {
  CMP_NONE = 0,  // unconditional
  CMP_BC = 1,    // bitwise test
  CMP_EQ = 2,
  CMP_NE = 3,
  CMP_GE = 4,
  CMP_GT = 5,
  CMP_LE = 6,
  CMP_LT = 7,
};

// Set operations (low four bits of byte 0 of the set commands).
enum TIfoSetOp : std::uint8_t {
  SET_MOV = 1,
  SET_SWP = 2,
  SET_ADD = 3,
  SET_SUB = 4,
  SET_MUL = 5,
  SET_DIV = 6,
  SET_MOD = 7,
  SET_RND = 8,
  SET_AND = 9,
  SET_OR = 10,
  SET_XOR = 11,
};

constexpr std::uint8_t SPRM_TitleNumber = 0x84;

// Operands a command cannot hold (a compare or set code out of range, a general
// register above 15, a program chain number above 32767) throw EIfoAssertion.

// GPRM[Reg] := GPRM[Reg] SetOp Value
void MakeSetGPRMImmCmd(TIfoCommandSlot Cmd, std::uint16_t Value, std::uint8_t Reg, std::uint8_t SetOp);
// GPRM[DstReg] := GPRM[DstReg] SetOp register SrcReg
void MakeSetGPRMRegCmd(TIfoCommandSlot Cmd, std::uint8_t SrcReg, std::uint8_t DstReg, std::uint8_t SetOp);
// if register Reg CmpOp Value then go to command Line (1-based in the chain)
void MakeGotoCmd(TIfoCommandSlot Cmd, std::uint8_t Line, std::uint8_t Reg, std::uint8_t CmpOp, std::uint16_t Value);
// if register Reg CmpOp Value (always for CMP_NONE) then link to chain Pgcn of this domain
void MakeLinkPGCNCmd(TIfoCommandSlot Cmd, std::uint16_t Pgcn, std::uint16_t Value = 0, std::uint8_t CmpOp = CMP_NONE,
                     std::uint8_t Reg = 0);
// if register R1 CmpOp register R2 (always for CMP_NONE) then stop playback
void MakeExitCmd(TIfoCommandSlot Cmd, std::uint8_t CmpOp = CMP_NONE, std::uint8_t R1 = 0, std::uint8_t R2 = 0);
// jump to title Title
void MakeJumpTTCmd(TIfoCommandSlot Cmd, std::uint8_t Title, std::uint8_t CmpOp = CMP_NONE, std::uint8_t R1 = 0,
                   std::uint8_t R2 = 0);
// jump to chain Pgc of the VMG menu domain
void MakeJumpSSVmgmPgcCmd(TIfoCommandSlot Cmd, std::uint16_t Pgc, std::uint8_t R1 = 0, std::uint8_t CmpOp = CMP_NONE,
                          std::uint8_t R2 = 0);
// call the first-play chain; resume at cell RsmCell on return
void MakeCallSSFirstPlayCmd(TIfoCommandSlot Cmd, std::uint8_t RsmCell, std::uint8_t CmpOp = CMP_NONE,
                            std::uint8_t R1 = 0, std::uint8_t R2 = 0);
// call chain Pgc of the VMG menu domain; resume at cell RsmCell on return
void MakeCallSSVmgmPgcCmd(TIfoCommandSlot Cmd, std::uint16_t Pgc, std::uint8_t RsmCell, std::uint8_t CmpOp = CMP_NONE,
                          std::uint8_t R1 = 0, std::uint8_t R2 = 0);
// select button Value div 1024 (Value is the button number times 1024), then link to chain Pgcn
void MakeSetHLBtnLinkPGCNCmd(TIfoCommandSlot Cmd, std::uint16_t Pgcn, std::uint16_t Value);
// GPRM[Gprm] := Value, in counter mode when Counter is set, else in register mode
void MakeSetGPRMMDCmd(TIfoCommandSlot Cmd, std::uint8_t Gprm, std::uint16_t Value, bool Counter,
                      std::uint8_t CmpOp = CMP_NONE, std::uint8_t R1 = 0, std::uint8_t R2 = 0);
