// The geometry coprocessor (COP2). Its registers live in CPUState so they
// travel with the CPU section of a savestate; each command unpacks them into
// a GTEState on the caller's stack, runs there and packs the result back.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// Render-pass projection hook, null unless a projection history records or
// replays. Called before RTPS/RTPT; it may rewrite control registers 0-7 for
// this command and returns non-zero when they must be restored afterwards.
using PsxProjectionCommandFn = int (*)(CPUState *cpu, u32 command, int charge);
extern PsxProjectionCommandFn g_psx_projection_command;

// One command word (the 25-bit COP2 immediate); gte_execute also hands the
// command's latency to the cycle model, the HLE form does not.
void gte_execute(CPUState *cpu, u32 command);
void psx_hle_gte_execute(CPUState *cpu, u32 command);

// MFC2/MTC2 (and the data of SWC2/LWC2), CFC2/CTC2.
u32 gte_read_data(const CPUState *cpu, u32 index);
void gte_write_data(CPUState *cpu, u32 index, u32 value);
u32 gte_read_ctrl(const CPUState *cpu, u32 index);
void gte_write_ctrl(CPUState *cpu, u32 index, u32 value);

// After a savestate load: canonical register words, precision timeline moved on.
void gte_canonicalize_cpu_state(CPUState *cpu);
u64 gte_get_exec_count();

namespace VexilCast::GTE {

struct Vector {
    s16 x, y, z;
};

struct GTEState {
    Vector v[3];
    u32 sxy[3];
    u32 sxyp;
    u16 sz[4];
    u32 rgbc;
    u32 rgb[3];
    u32 res1;
    s16 rt[9];
    s32 tr[3];
    s16 lt[9];
    s32 bk[3];
    s16 lc[9];
    s32 fc[3];
    s32 ofx, ofy;
    u16 h;
    s16 dqa;
    s32 dqb;
    s16 zsf3, zsf4;
    s16 ir[4];
    s32 mac[4];
    u16 otz;
    u32 lzcs, lzcr;
    u32 flag;
};

// Command word fields.
inline constexpr u32 GTE_CMD_SF = 1u << 19;
inline constexpr u32 GTE_CMD_LM = 1u << 10;
inline constexpr u32 gte_cmd_number(u32 command) { return command & 0x3Fu; }
inline constexpr u32 gte_cmd_mx(u32 command) { return (command >> 17) & 3u; }
inline constexpr u32 gte_cmd_v(u32 command) { return (command >> 15) & 3u; }
inline constexpr u32 gte_cmd_cv(u32 command) { return (command >> 13) & 3u; }

// FLAG bits that set the summary bit 31.
inline constexpr u32 GTE_FLAG_ERROR_MASK = 0x7F87E000u;

// Register words <-> working copy.
void gte_unpack(const u32 data[32], const u32 ctrl[32], GTEState &state);
void gte_pack(const GTEState &state, u32 data[32], u32 ctrl[32]);
void gte_canonicalize(u32 data[32], u32 ctrl[32]);
// Count of leading bits equal to the sign bit (32 for 0 and -1).
u32 gte_leading_sign_bits(u32 value);
// 15-bit colour packed from IR1-IR3.
u32 gte_packed_color(s32 ir1, s32 ir2, s32 ir3);
// Newton-Raphson reciprocal seed, 257 entries.
u8 gte_unr(u32 index);
// The perspective division: H / SZ3 as 16.16, flag bit 17 on overflow.
u32 gte_divide(u32 h, u32 sz3, u32 *flag);

void gte_rtps(GTEState &s, u32 command);
void gte_rtpt(GTEState &s, u32 command);
void gte_nclip(GTEState &s, u32 command);
void gte_op(GTEState &s, u32 command);
void gte_dpcs(GTEState &s, u32 command);
void gte_intpl(GTEState &s, u32 command);
void gte_mvmva(GTEState &s, u32 command);
void gte_ncds(GTEState &s, u32 command);
void gte_cdp(GTEState &s, u32 command);
void gte_ncdt(GTEState &s, u32 command);
void gte_nccs(GTEState &s, u32 command);
void gte_cc(GTEState &s, u32 command);
void gte_ncs(GTEState &s, u32 command);
void gte_nct(GTEState &s, u32 command);
void gte_sqr(GTEState &s, u32 command);
void gte_dpcl(GTEState &s, u32 command);
void gte_dpct(GTEState &s, u32 command);
void gte_avsz3(GTEState &s, u32 command);
void gte_avsz4(GTEState &s, u32 command);
void gte_gpf(GTEState &s, u32 command);
void gte_gpl(GTEState &s, u32 command);
void gte_ncct(GTEState &s, u32 command);

// Runs the command of the table, 1; 0 for a number outside it (nothing changed).
int gte_run_command(GTEState &s, u32 command);

u32 gte_mfc2(const GTEState &state, u32 index);
void gte_mtc2(GTEState &state, u32 index, u32 value);
u32 gte_cfc2(const GTEState &state, u32 index);
void gte_ctc2(GTEState &state, u32 index, u32 value);

}  // namespace VexilCast::GTE
