// Register file, register moves and the command dispatcher.
#include "gte.h"

#include <fmt/format.h>

#include <cstring>

#include "gte_fgsrc.h"
#include "gte_precision.h"
#include "gte_projection.h"
#include "pgxp.h"
#include "psx_fatal.h"
#include "psx_icache.h"
#include "widescreen.h"

PsxProjectionCommandFn g_psx_projection_command = nullptr;

namespace VexilCast::GTE {

namespace {

// Data registers that need their own handling. IR2, SZ1 and SZ2 have no name here and are written
// as IR1 + 1, SZ0 + 1 and SZ0 + 2.
enum DataReg : u32 {
    VZ0 = 1,
    VZ1 = 3,
    VZ2 = 5,
    OTZ = 7,
    IR0 = 8,
    IR1 = 9,
    IR3 = 11,
    SXY0 = 12,
    SXY1 = 13,
    SXY2 = 14,
    SXYP = 15,
    SZ0 = 16,
    SZ3 = 19,
    IRGB = 28,
    ORGB = 29,
    LZCS = 30,
    LZCR = 31,
};

enum CtrlReg : u32 { FLAG = 31 };

// Control registers holding one 16-bit signed value: RT33, L33, LB3, H, DQA, ZSF3, ZSF4.
constexpr u32 CTRL_HALF_SIGNED = 0x6C101010u;

constexpr u32 sext16(u32 word) { return u32(s32(s16(u16(word)))); }
// Going through u16 keeps the sign of a negative low half out of the high one: pair(-1, 2) is
// 0x0002FFFF.
constexpr u32 pair(s16 low, s16 high) { return u32(u16(low)) | u32(u16(high)) << 16; }

u32 packed_color_of(const u32 data[32]) { return gte_packed_color(s32(data[IR1]), s32(data[IR1 + 1]), s32(data[IR3])); }

// Bits 12-30 are kept and bit 31 is derived, never taken from the writer: 0x00020000 becomes
// 0x80020000, 0x80000000 becomes 0 and 0x00001000 stays as it is.
u32 canonical_flag(u32 value) {
    const u32 kept = value & 0x7FFFF000u;
    return (value & GTE_FLAG_ERROR_MASK) ? kept | 0x80000000u : kept;
}

// Mirrors and derived registers are worked out from their sources on each read, not taken from
// their own slots, so a const register file reads the same whether or not its words are canonical.
// An index past 31 reads 0.
u32 read_data_word(const u32 data[32], u32 index) {
    switch (index) {
        case VZ0:
        case VZ1:
        case VZ2:
        case IR0:
        case IR1:
        case IR1 + 1:
        case IR3: return sext16(data[index]);
        case OTZ:
        case SZ0:
        case SZ0 + 1:
        case SZ0 + 2:
        case SZ3: return data[index] & 0xFFFFu;
        case SXYP: return data[SXY2];
        case IRGB:
        case ORGB: return gte_packed_color(s32(sext16(data[IR1])), s32(sext16(data[IR1 + 1])), s32(sext16(data[IR3])));
        case LZCR: return gte_leading_sign_bits(data[LZCS]);
        default: return index < 32 ? data[index] : 0;
    }
}

// The write itself, on canonical words; index < 32.
void write_data_word(u32 data[32], u32 index, u32 value) {
    switch (index) {
        case VZ0:
        case VZ1:
        case VZ2:
        case IR0: data[index] = sext16(value); return;
        case IR1:
        case IR1 + 1:
        case IR3:
            data[index] = sext16(value);
            // IRGB and ORGB mirror IR1-IR3. The other two IR words must already be sign-extended,
            // which canonicalizing or packing beforehand ensures.
            data[IRGB] = data[ORGB] = packed_color_of(data);
            return;
        case OTZ:
        case SZ0:
        case SZ0 + 1:
        case SZ0 + 2:
        case SZ3: data[index] = value & 0xFFFFu; return;
        // Replaces the newest point without moving the queue; a write to SXYP is what pushes.
        case SXY2: data[SXY2] = data[SXYP] = value; return;
        case SXYP:
            // Oldest slot first, since each one must be read before it is overwritten.
            data[SXY0] = data[SXY1];
            data[SXY1] = data[SXY2];
            data[SXY2] = data[SXYP] = value;
            return;
        case IRGB:
            // Each 5-bit field lands in bits 7-11, the inverse of gte_packed_color: a red of 31
            // gives IR1 = 0xF80, which packs back to 31.
            data[IR1] = (value & 0x1Fu) << 7;
            data[IR1 + 1] = ((value >> 5) & 0x1Fu) << 7;
            data[IR3] = ((value >> 10) & 0x1Fu) << 7;
            data[IRGB] = data[ORGB] = value & 0x7FFFu;
            return;
        // The written value is ignored; the mirror is just refreshed from IR1-IR3.
        case ORGB: data[IRGB] = data[ORGB] = packed_color_of(data); return;
        case LZCS:
            data[LZCS] = value;
            data[LZCR] = gte_leading_sign_bits(value);
            return;
        case LZCR: data[LZCR] = gte_leading_sign_bits(data[LZCS]); return;
        default: data[index] = value; return;
    }
}

u32 read_ctrl_word(const u32 ctrl[32], u32 index) {
    if (index > 31) return 0;
    return (CTRL_HALF_SIGNED >> index & 1u) ? sext16(ctrl[index]) : ctrl[index];
}

void write_ctrl_word(u32 ctrl[32], u32 index, u32 value) {
    if (index == FLAG)
        ctrl[FLAG] = canonical_flag(value);
    else if (CTRL_HALF_SIGNED >> index & 1u)
        ctrl[index] = sext16(value);
    else
        ctrl[index] = value;
}

// Nine values in five words, low half first, so ctrl[base] holds m[0] and m[1]. The upper half of
// the fifth word is ignored here and filled with the sign by pack_matrix.
void unpack_matrix(const u32 ctrl[32], u32 base, s16 m[9]) {
    for (int i = 0; i < 4; ++i) {
        m[2 * i] = s16(ctrl[base + u32(i)]);
        m[2 * i + 1] = s16(ctrl[base + u32(i)] >> 16);
    }
    m[8] = s16(ctrl[base + 4]);
}

void pack_matrix(const s16 m[9], u32 base, u32 ctrl[32]) {
    for (int i = 0; i < 4; ++i) ctrl[base + u32(i)] = pair(m[2 * i], m[2 * i + 1]);
    ctrl[base + 4] = u32(s32(m[8]));
}

bool is_projection(u32 number) { return number == 0x01 || number == 0x30; }

// Runs one command on a working copy: projection hook, unpack, command, pack, restore, then the
// latency charge when asked for. While the replay sandbox is open, the widescreen and source notes
// are skipped, so a replayed projection is not noted a second time.
void execute(CPUState *cpu, u32 command, int charge) {
    const u32 number = gte_cmd_number(command);
    // Room for control registers 0-7, the rotation matrix and the translation, which the hook may
    // rewrite.
    u32 saved_ctrl[8];
    int restore_ctrl = 0;
    if (g_psx_projection_command && is_projection(number)) {
        std::memcpy(saved_ctrl, cpu->cop2_ctrl, sizeof saved_ctrl);
        restore_ctrl = g_psx_projection_command(cpu, command, charge);
    }

    GTEState s;
    // Must follow the hook, or the command would run with the matrix from before the rewrite.
    gte_unpack(cpu->cop2_data, cpu->cop2_ctrl, s);
    const bool sandbox = gte_replay_sandbox_open() != 0;
    // The caller's return address tells the dome sites apart (ra - 8 is the call).
    if (is_projection(number)) gte_set_caller_ra(cpu->gpr[31]);
    if (!sandbox && is_projection(number)) psx_ws_note_gte_project(number == 0x01 ? 1 : 3);
    gte_nclip_clear_zero_safe();
    // The console has no such command; stopping loudly beats running on with stale registers.
    if (!gte_run_command(s, command))
        psx_fatal_halt(fmt::format("GTE unknown command word 0x{:08X} (function 0x{:02X})", command, number).c_str());
    pgxp_gte_op_end(number);

    if (!sandbox && is_projection(number) && gte_fg_source_enabled()) {
        const u32 site = cpu->gpr[31] & 0x1FFFFFFFu;
        if (number == 0x01) {
            // RTPS pushes one point, so the newest slot is its result.
            gte_fg_source_note(s, s.sxy[2], site, 0);
        } else {
            // Three pushes have refilled the queue, so slot i holds the point of vertex i.
            for (int i = 0; i < 3; ++i) gte_fg_source_note(s, s.sxy[i], site, i);
        }
    }

    gte_pack(s, cpu->cop2_data, cpu->cop2_ctrl);
    // gte_pack has just written the hook's matrix into the registers, so the restore has to come
    // after it.
    if (restore_ctrl) std::memcpy(cpu->cop2_ctrl, saved_ctrl, sizeof saved_ctrl);
    if (charge) psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

}  // namespace

u32 gte_leading_sign_bits(u32 value) {
    // Inverting a negative word turns its leading ones into zeros: 0xFFFF0000 counts 16 and
    // 0x00FF0000 counts 8. Zero is handled apart because __builtin_clz is undefined for it.
    const u32 bits = (value & 0x80000000u) ? ~value : value;
    if (bits == 0) return 32;
    return u32(__builtin_clz(bits));
}

u32 gte_packed_color(s32 ir1, s32 ir2, s32 ir3) {
    // An IR of 0xF80 gives 31, 0x1000 would give 32 and is held at 31, and negative values give 0.
    auto field = [](s32 ir) -> u32 {
        if (ir <= 0) return 0;
        const s32 v = ir >> 7;
        return u32(v > 31 ? 31 : v);
    };
    return field(ir1) | field(ir2) << 5 | field(ir3) << 10;
}

void gte_canonicalize(u32 data[32], u32 ctrl[32]) {
    data[OTZ] &= 0xFFFFu;
    for (u32 i = SZ0; i <= SZ3; ++i) data[i] &= 0xFFFFu;
    // IR1-IR3 are extended before the colour is packed below; a bare 0x8000 would count there as a
    // large positive value instead of a negative one.
    for (u32 i : {u32(VZ0), u32(VZ1), u32(VZ2), u32(IR0), u32(IR1), u32(IR1 + 1), u32(IR3)}) data[i] = sext16(data[i]);
    for (u32 i = 0; i < 32; ++i)
        if (CTRL_HALF_SIGNED >> i & 1u) ctrl[i] = sext16(ctrl[i]);
    data[SXYP] = data[SXY2];
    data[IRGB] = data[ORGB] = packed_color_of(data);
    data[LZCR] = gte_leading_sign_bits(data[LZCS]);
}

void gte_unpack(const u32 data[32], const u32 ctrl[32], GTEState &s) {
    for (int i = 0; i < 3; ++i) {
        s.v[i].x = s16(data[2 * i]);
        s.v[i].y = s16(data[2 * i] >> 16);
        s.v[i].z = s16(data[2 * i + 1]);
        s.sxy[i] = data[SXY0 + u32(i)];
        s.rgb[i] = data[20 + i];
        s.tr[i] = s32(ctrl[5 + i]);
        s.bk[i] = s32(ctrl[13 + i]);
        s.fc[i] = s32(ctrl[21 + i]);
    }
    s.sxyp = data[SXYP];
    for (int i = 0; i < 4; ++i) {
        s.sz[i] = u16(data[SZ0 + u32(i)]);
        s.ir[i] = s16(data[IR0 + u32(i)]);
        s.mac[i] = s32(data[24 + i]);
    }
    s.rgbc = data[6];
    s.res1 = data[23];
    s.otz = u16(data[OTZ]);
    s.lzcs = data[LZCS];
    s.lzcr = data[LZCR];
    unpack_matrix(ctrl, 0, s.rt);
    unpack_matrix(ctrl, 8, s.lt);
    unpack_matrix(ctrl, 16, s.lc);
    s.ofx = s32(ctrl[24]);
    s.ofy = s32(ctrl[25]);
    // H is unsigned in the arithmetic but is packed, and so read back, sign-extended: 0x8000 is
    // 32768 here and 0xFFFF8000 to the game.
    s.h = u16(ctrl[26]);
    s.dqa = s16(ctrl[27]);
    s.dqb = s32(ctrl[28]);
    s.zsf3 = s16(ctrl[29]);
    s.zsf4 = s16(ctrl[30]);
    s.flag = ctrl[FLAG] & 0x7FFFF000u;
}

void gte_pack(const GTEState &s, u32 data[32], u32 ctrl[32]) {
    for (int i = 0; i < 3; ++i) {
        data[2 * i] = pair(s.v[i].x, s.v[i].y);
        data[2 * i + 1] = u32(s32(s.v[i].z));
        data[SXY0 + u32(i)] = s.sxy[i];
        data[20 + i] = s.rgb[i];
        ctrl[5 + i] = u32(s.tr[i]);
        ctrl[13 + i] = u32(s.bk[i]);
        ctrl[21 + i] = u32(s.fc[i]);
    }
    // The mirror follows the newest point, whatever s.sxyp holds.
    data[SXYP] = s.sxy[2];
    for (int i = 0; i < 4; ++i) {
        data[SZ0 + u32(i)] = s.sz[i];
        data[IR0 + u32(i)] = u32(s32(s.ir[i]));
        data[24 + i] = u32(s.mac[i]);
    }
    data[6] = s.rgbc;
    data[23] = s.res1;
    data[OTZ] = s.otz;
    data[IRGB] = data[ORGB] = gte_packed_color(s.ir[1], s.ir[2], s.ir[3]);
    data[LZCS] = s.lzcs;
    data[LZCR] = gte_leading_sign_bits(s.lzcs);
    pack_matrix(s.rt, 0, ctrl);
    pack_matrix(s.lt, 8, ctrl);
    pack_matrix(s.lc, 16, ctrl);
    ctrl[24] = u32(s.ofx);
    ctrl[25] = u32(s.ofy);
    ctrl[26] = sext16(s.h);
    ctrl[27] = u32(s32(s.dqa));
    ctrl[28] = u32(s.dqb);
    ctrl[29] = u32(s32(s.zsf3));
    ctrl[30] = u32(s32(s.zsf4));
    ctrl[FLAG] = s.flag;
}

u32 gte_mfc2(const GTEState &state, u32 index) {
    // gte_pack fills all 64 words, so the arrays need no initial values. Indices 32-255 read as 0.
    u32 data[32], ctrl[32];
    gte_pack(state, data, ctrl);
    return read_data_word(data, index & 0xFFu);
}

void gte_mtc2(GTEState &state, u32 index, u32 value) {
    index &= 0xFFu;
    if (index >= 32) return;
    // The round trip through register words applies the same write rules as the CPU path, mirrors
    // and queue push included.
    u32 data[32], ctrl[32];
    gte_pack(state, data, ctrl);
    write_data_word(data, index, value);
    gte_unpack(data, ctrl, state);
}

u32 gte_cfc2(const GTEState &state, u32 index) {
    u32 data[32], ctrl[32];
    gte_pack(state, data, ctrl);
    return read_ctrl_word(ctrl, index);
}

void gte_ctc2(GTEState &state, u32 index, u32 value) {
    if (index > 31) return;
    u32 data[32], ctrl[32];
    gte_pack(state, data, ctrl);
    write_ctrl_word(ctrl, index, value);
    gte_unpack(data, ctrl, state);
    // The working copy keeps FLAG without its summary bit; bit 31 is re-derived at command end.
    if (index == FLAG) state.flag = canonical_flag(value);
}

}  // namespace VexilCast::GTE

void gte_execute(CPUState *cpu, u32 command) { VexilCast::GTE::execute(cpu, command, 1); }

void psx_hle_gte_execute(CPUState *cpu, u32 command) { VexilCast::GTE::execute(cpu, command, 0); }

u32 gte_read_data(const CPUState *cpu, u32 index) {
    return VexilCast::GTE::read_data_word(cpu->cop2_data, index & 0xFFu);
}

void gte_write_data(CPUState *cpu, u32 index, u32 value) {
    // Only the low byte of the index counts, so 0x10C addresses register 12.
    index &= 0xFFu;
    if (index >= 32) return;
    VexilCast::GTE::gte_nclip_clear_zero_safe();
    // Canonical words come first: a write to IR1, for one, packs a colour from IR2 and IR3 as they
    // stand.
    VexilCast::GTE::gte_canonicalize(cpu->cop2_data, cpu->cop2_ctrl);
    VexilCast::GTE::write_data_word(cpu->cop2_data, index, value);
    // PGXP is told of writes to the screen points, registers 12-15, but not while the replay
    // sandbox is open.
    if (index >= VexilCast::GTE::SXY0 && index <= VexilCast::GTE::SXYP && !VexilCast::GTE::gte_replay_sandbox_open())
        pgxp_gte_reg_written(index, value);
}

u32 gte_read_ctrl(const CPUState *cpu, u32 index) { return VexilCast::GTE::read_ctrl_word(cpu->cop2_ctrl, index); }

void gte_write_ctrl(CPUState *cpu, u32 index, u32 value) {
    if (index > 31) return;
    VexilCast::GTE::gte_nclip_clear_zero_safe();
    VexilCast::GTE::gte_canonicalize(cpu->cop2_data, cpu->cop2_ctrl);
    VexilCast::GTE::write_ctrl_word(cpu->cop2_ctrl, index, value);
}

void gte_canonicalize_cpu_state(CPUState *cpu) {
    VexilCast::GTE::gte_canonicalize(cpu->cop2_data, cpu->cop2_ctrl);
    gte_precision_timeline_invalidate();
}

u64 gte_get_exec_count() { return 0; }
