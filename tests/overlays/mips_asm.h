// Instruction encoders for test snippets (the public R3000 encodings).
#pragma once

#include "psx_types.h"

namespace mips {

constexpr u32 r_type(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu); }

constexpr u32 nop() { return 0; }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return r_type(0x00, 0, rt, rd, sa); }
constexpr u32 srl(u32 rd, u32 rt, u32 sa) { return r_type(0x02, 0, rt, rd, sa); }
constexpr u32 sra(u32 rd, u32 rt, u32 sa) { return r_type(0x03, 0, rt, rd, sa); }
constexpr u32 sllv(u32 rd, u32 rt, u32 rs) { return r_type(0x04, rs, rt, rd); }
constexpr u32 srlv(u32 rd, u32 rt, u32 rs) { return r_type(0x06, rs, rt, rd); }
constexpr u32 srav(u32 rd, u32 rt, u32 rs) { return r_type(0x07, rs, rt, rd); }
constexpr u32 jr(u32 rs) { return r_type(0x08, rs, 0, 0); }
constexpr u32 jalr(u32 rd, u32 rs) { return r_type(0x09, rs, 0, rd); }
constexpr u32 syscall(u32 code = 0) { return (code << 6) | 0x0C; }
constexpr u32 brk(u32 code = 0) { return (code << 6) | 0x0D; }
constexpr u32 mfhi(u32 rd) { return r_type(0x10, 0, 0, rd); }
constexpr u32 mthi(u32 rs) { return r_type(0x11, rs, 0, 0); }
constexpr u32 mflo(u32 rd) { return r_type(0x12, 0, 0, rd); }
constexpr u32 mtlo(u32 rs) { return r_type(0x13, rs, 0, 0); }
constexpr u32 mult(u32 rs, u32 rt) { return r_type(0x18, rs, rt, 0); }
constexpr u32 multu(u32 rs, u32 rt) { return r_type(0x19, rs, rt, 0); }
constexpr u32 div_(u32 rs, u32 rt) { return r_type(0x1A, rs, rt, 0); }
constexpr u32 divu(u32 rs, u32 rt) { return r_type(0x1B, rs, rt, 0); }
constexpr u32 add(u32 rd, u32 rs, u32 rt) { return r_type(0x20, rs, rt, rd); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return r_type(0x21, rs, rt, rd); }
constexpr u32 sub(u32 rd, u32 rs, u32 rt) { return r_type(0x22, rs, rt, rd); }
constexpr u32 subu(u32 rd, u32 rs, u32 rt) { return r_type(0x23, rs, rt, rd); }
constexpr u32 and_(u32 rd, u32 rs, u32 rt) { return r_type(0x24, rs, rt, rd); }
constexpr u32 or_(u32 rd, u32 rs, u32 rt) { return r_type(0x25, rs, rt, rd); }
constexpr u32 xor_(u32 rd, u32 rs, u32 rt) { return r_type(0x26, rs, rt, rd); }
constexpr u32 nor(u32 rd, u32 rs, u32 rt) { return r_type(0x27, rs, rt, rd); }
constexpr u32 slt(u32 rd, u32 rs, u32 rt) { return r_type(0x2A, rs, rt, rd); }
constexpr u32 sltu(u32 rd, u32 rs, u32 rt) { return r_type(0x2B, rs, rt, rd); }

constexpr u32 bltz(u32 rs, s32 off) { return i_type(1, rs, 0x00, u32(off)); }
constexpr u32 bgez(u32 rs, s32 off) { return i_type(1, rs, 0x01, u32(off)); }
constexpr u32 bltzal(u32 rs, s32 off) { return i_type(1, rs, 0x10, u32(off)); }
constexpr u32 bgezal(u32 rs, s32 off) { return i_type(1, rs, 0x11, u32(off)); }
constexpr u32 j(u32 target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr u32 jal(u32 target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr u32 beq(u32 rs, u32 rt, s32 off) { return i_type(4, rs, rt, u32(off)); }
constexpr u32 bne(u32 rs, u32 rt, s32 off) { return i_type(5, rs, rt, u32(off)); }
constexpr u32 blez(u32 rs, s32 off) { return i_type(6, rs, 0, u32(off)); }
constexpr u32 bgtz(u32 rs, s32 off) { return i_type(7, rs, 0, u32(off)); }
constexpr u32 addi(u32 rt, u32 rs, s32 imm) { return i_type(8, rs, rt, u32(imm)); }
constexpr u32 addiu(u32 rt, u32 rs, s32 imm) { return i_type(9, rs, rt, u32(imm)); }
constexpr u32 slti(u32 rt, u32 rs, s32 imm) { return i_type(0x0A, rs, rt, u32(imm)); }
constexpr u32 sltiu(u32 rt, u32 rs, s32 imm) { return i_type(0x0B, rs, rt, u32(imm)); }
constexpr u32 andi(u32 rt, u32 rs, u32 imm) { return i_type(0x0C, rs, rt, imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return i_type(0x0D, rs, rt, imm); }
constexpr u32 xori(u32 rt, u32 rs, u32 imm) { return i_type(0x0E, rs, rt, imm); }
constexpr u32 lui(u32 rt, u32 imm) { return i_type(0x0F, 0, rt, imm); }
constexpr u32 mfc0(u32 rt, u32 rd) { return (0x10u << 26) | (0u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 mtc0(u32 rt, u32 rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 rfe() { return (0x10u << 26) | (0x10u << 21) | 0x10u; }
constexpr u32 mfc2(u32 rt, u32 rd) { return (0x12u << 26) | (0u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 cfc2(u32 rt, u32 rd) { return (0x12u << 26) | (2u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 mtc2(u32 rt, u32 rd) { return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 ctc2(u32 rt, u32 rd) { return (0x12u << 26) | (6u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 cop2(u32 command) { return (0x12u << 26) | (1u << 25) | (command & 0x1FFFFFFu); }
constexpr u32 lwc2(u32 rt, s32 off, u32 base) { return i_type(0x32, base, rt, u32(off)); }
constexpr u32 swc2(u32 rt, s32 off, u32 base) { return i_type(0x3A, base, rt, u32(off)); }
constexpr u32 lb(u32 rt, s32 off, u32 base) { return i_type(0x20, base, rt, u32(off)); }
constexpr u32 lh(u32 rt, s32 off, u32 base) { return i_type(0x21, base, rt, u32(off)); }
constexpr u32 lwl(u32 rt, s32 off, u32 base) { return i_type(0x22, base, rt, u32(off)); }
constexpr u32 lw(u32 rt, s32 off, u32 base) { return i_type(0x23, base, rt, u32(off)); }
constexpr u32 lbu(u32 rt, s32 off, u32 base) { return i_type(0x24, base, rt, u32(off)); }
constexpr u32 lhu(u32 rt, s32 off, u32 base) { return i_type(0x25, base, rt, u32(off)); }
constexpr u32 lwr(u32 rt, s32 off, u32 base) { return i_type(0x26, base, rt, u32(off)); }
constexpr u32 sb(u32 rt, s32 off, u32 base) { return i_type(0x28, base, rt, u32(off)); }
constexpr u32 sh(u32 rt, s32 off, u32 base) { return i_type(0x29, base, rt, u32(off)); }
constexpr u32 swl(u32 rt, s32 off, u32 base) { return i_type(0x2A, base, rt, u32(off)); }
constexpr u32 sw(u32 rt, s32 off, u32 base) { return i_type(0x2B, base, rt, u32(off)); }
constexpr u32 swr(u32 rt, s32 off, u32 base) { return i_type(0x2E, base, rt, u32(off)); }

}  // namespace mips
