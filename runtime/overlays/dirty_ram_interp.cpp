// The single-instruction executor, the delay-slot executor, instruction fetch
// and the kernel load-delay slot.
#include "dirty_ram_interp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "dirty_ram_calls.h"
#include "dirty_ram_cop2.h"
#include "dirty_ram_lockstep.h"
#include "dirty_ram_traps.h"
#include "dirty_ram_ws.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_loads.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"

u32 g_unsupported_seen = 0;
const char *g_unsupported_reason = nullptr;
u32 g_unsupported_insn = 0;
u32 g_unsupported_pc = 0;
u64 g_dirty_ram_aborts = 0;
u64 g_dirty_ram_insns_run = 0;

namespace {

// Kernel load-delay slot.
constexpr u32 &s_ld_pend_armed = g_psx_interp_gate.kernel_load_pending;
u32 s_ld_pend_age = 0;
u32 s_ld_pend_val = 0;
u32 s_ld_pend_rt = 0;

constexpr u32 COP0_BADVADDR = 8;
constexpr u32 EXC_ADEL = 4;
constexpr u32 EXC_ADES = 5;

// Register roles of an instruction, for the load-delay step.
constexpr u8 ROLE_RS = 1, ROLE_RT = 2, ROLE_RD = 4, ROLE_R31 = 8;

constexpr auto k_special_roles = [] {
    struct Table {
        u8 v[64];
    } t{};
    for (u32 f : {0u, 2u, 3u}) t.v[f] = ROLE_RT | ROLE_RD;
    for (u32 f : {4u, 6u, 7u, 0x2Au, 0x2Bu}) t.v[f] = ROLE_RS | ROLE_RT | ROLE_RD;
    for (u32 f = 0x20; f <= 0x27; ++f) t.v[f] = ROLE_RS | ROLE_RT | ROLE_RD;
    t.v[8] = t.v[9] = ROLE_RS | ROLE_RD;
    t.v[0x10] = t.v[0x12] = ROLE_RD;
    t.v[0x11] = t.v[0x13] = ROLE_RS;
    for (u32 f = 0x18; f <= 0x1B; ++f) t.v[f] = ROLE_RS | ROLE_RT;
    return t;
}();

constexpr auto k_op_roles = [] {
    struct Table {
        u8 v[64];
    } t{};
    t.v[1] = t.v[6] = t.v[7] = ROLE_RS;
    t.v[3] = ROLE_R31;
    for (u32 op : {4u, 5u, 0x28u, 0x29u, 0x2Au, 0x2Bu, 0x2Eu}) t.v[op] = ROLE_RS | ROLE_RT;
    for (u32 op = 8; op <= 0x0E; ++op) t.v[op] = ROLE_RS | ROLE_RT;
    t.v[0x0F] = ROLE_RT;
    for (u32 op = 0x20; op <= 0x26; ++op) t.v[op] = ROLE_RS;
    return t;
}();

// Clears the load credit of every register the instruction touches (never r0's).
inline void zero_role_credits(CPUState *ctx, u32 insn) {
    const u32 op = insn >> 26;
    u32 roles = op == 0 ? k_special_roles.v[insn & 63] : k_op_roles.v[op];
    if (op == 1 && ((insn >> 16) & 0x1Eu) == 0x10u) roles |= ROLE_R31;
    const u32 rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    // Cleared by role alone, then r0's put back: fewer tests than one per register.
    u8 *credit = ctx->load_absorb;
    const u8 keep = credit[0];
    if (roles & ROLE_RS) credit[rs] = 0;
    if (roles & ROLE_RT) credit[rt] = 0;
    if (roles & ROLE_RD) credit[rd] = 0;
    if (roles & ROLE_R31) credit[31] = 0;
    credit[0] = keep;
}

// The roles of the short path's instructions, which it knows from their case
// without the tables (checked against them below).
constexpr u32 shift_roles(u32 funct) { return (funct & 4) ? ROLE_RS | ROLE_RT | ROLE_RD : ROLE_RT | ROLE_RD; }
constexpr u32 branch_roles(u32 op) { return op < 6 ? ROLE_RS | ROLE_RT : ROLE_RS; }
constexpr u32 immediate_roles(u32 op) { return op == 0x0F ? ROLE_RT : ROLE_RS | ROLE_RT; }
constexpr u32 ROLES_ALU = ROLE_RS | ROLE_RT | ROLE_RD, ROLES_JR = ROLE_RS | ROLE_RD, ROLES_REGIMM = ROLE_RS;
constexpr u32 ROLES_J = 0, ROLES_STORE = ROLE_RS | ROLE_RT;
static_assert([] {
    for (u32 f = 0x20; f <= 0x2B; ++f)
        if (f != 0x28 && f != 0x29 && k_special_roles.v[f] != ROLES_ALU) return false;
    for (u32 f : {0u, 2u, 3u, 4u, 6u, 7u})
        if (k_special_roles.v[f] != shift_roles(f)) return false;
    for (u32 op = 4; op <= 7; ++op)
        if (k_op_roles.v[op] != branch_roles(op)) return false;
    for (u32 op = 8; op <= 0x0F; ++op)
        if (k_op_roles.v[op] != immediate_roles(op)) return false;
    for (u32 op : {0x28u, 0x29u, 0x2Bu})
        if (k_op_roles.v[op] != ROLES_STORE) return false;
    return k_special_roles.v[8] == ROLES_JR && k_op_roles.v[1] == ROLES_REGIMM && k_op_roles.v[2] == ROLES_J;
}());

// zero_role_credits for roles known at compile time.
template <u32 Roles>
[[gnu::always_inline]] inline void zero_known_credits(CPUState *ctx, u32 insn) {
    u8 *credit = ctx->load_absorb;
    const u8 keep = credit[0];
    if constexpr ((Roles & ROLE_RS) != 0) credit[(insn >> 21) & 31] = 0;
    if constexpr ((Roles & ROLE_RT) != 0) credit[(insn >> 16) & 31] = 0;
    if constexpr ((Roles & ROLE_RD) != 0) credit[(insn >> 11) & 31] = 0;
    credit[0] = keep;
}

inline void set_reg(CPUState *ctx, u32 r, u32 value) {
    ctx->gpr[r] = value;
    ctx->gpr[0] = 0;
}

inline void hook_alu(CPUState *ctx, u32 insn, u32 result, u32 a, u32 b) {
    if (g_psx_hooks.pgxp_alu) [[unlikely]]
        g_psx_hooks.pgxp_alu(ctx, insn, result, a, b);
}

inline void hook_load(CPUState *ctx, u32 insn, u32 address, u32 value) {
    if (g_psx_hooks.pgxp_load) [[unlikely]]
        g_psx_hooks.pgxp_load(ctx, insn, address, value);
}

inline void hook_store(CPUState *ctx, u32 insn, u32 address, u32 value) {
    if (g_psx_hooks.pgxp_store) [[unlikely]]
        g_psx_hooks.pgxp_store(ctx, insn, address, value);
}

inline void hook_cop2(CPUState *ctx, u32 insn, u32 value, u32 address) {
    if (g_psx_hooks.pgxp_cop2) [[unlikely]]
        g_psx_hooks.pgxp_cop2(ctx, insn, value, address);
}

inline u32 ws_result(CPUState *ctx, u32 pc, u32 insn, u32 result) {
    if (g_dirty_ram_ws_live) [[unlikely]]
        return dirty_ram_ws_result(ctx, pc, insn, result);
    return result;
}

inline int ws_branch(CPUState *ctx, u32 pc, u32 insn, int taken) {
    if (g_dirty_ram_ws_live) [[unlikely]]
        return dirty_ram_ws_branch(ctx, pc, insn, taken);
    return taken;
}

// The same for the short path, which calls the layer only where it may change
// the word: at an address its index may list (Listed), or for a word of a kind
// an automatic hook looks at (Auto, PSX_GATE_WS_AUTO_* bits). Any other word
// costs a test of the switch and a bit of the index; the in-line cases leave
// the words it may change to the short path.
template <u32 Auto = 0, bool Listed = true>
[[gnu::always_inline]] inline bool ws_may_change(u32 pc) {
    if (!g_dirty_ram_ws_live) [[likely]]
        return false;
    return (g_psx_interp_gate.ws_auto & Auto) != 0 || (Listed && ws_site_filter_hit(pc));
}

template <u32 Auto = 0>
[[gnu::always_inline]] inline u32 ws_fast_result(CPUState *ctx, u32 pc, u32 insn, u32 result) {
    if (ws_may_change<Auto>(pc)) [[unlikely]]
        return dirty_ram_ws_result(ctx, pc, insn, result);
    return result;
}

template <u32 Auto = 0>
[[gnu::always_inline]] inline int ws_fast_branch(CPUState *ctx, u32 pc, u32 insn, int taken) {
    if (ws_may_change<Auto>(pc)) [[unlikely]]
        return dirty_ram_ws_branch(ctx, pc, insn, taken);
    return taken;
}

// ADDI, ADDIU, ADDU or OR that the backdrop classification took over.
[[gnu::always_inline]] inline bool ws_fast_backdrop(CPUState *ctx, u32 pc, u32 insn) {
    if (ws_may_change<PSX_GATE_WS_AUTO_BACKDROP, false>(pc)) [[unlikely]]
        return dirty_ram_ws_backdrop(ctx, pc, insn) != 0;
    return false;
}

// The words the layer adjusts, by their place in the interpreter.
constexpr bool ws_special_result(u32 funct) {
    return funct == 0x22 || funct == 0x23 || funct == 0x24 || funct == 0x2A || funct == 0x2B;
}
constexpr bool ws_backdrop_word(u32 op, u32 funct) { return op == 0 ? funct == 0x21 || funct == 0x25 : op <= 0x09; }
constexpr bool ws_immediate_result(u32 op) { return op != 0x0C && op != 0x0E; }
constexpr u32 ws_immediate_auto(u32 op) { return op == 0x0A || op == 0x0B ? PSX_GATE_WS_AUTO_CULL : 0u; }

// Whether the layer may change the word of Key (an in-line case's key) at pc.
template <u32 Key>
[[gnu::always_inline]] inline bool ws_may_change_key(u32 pc) {
    constexpr u32 backdrop = PSX_GATE_WS_AUTO_BACKDROP, cull = PSX_GATE_WS_AUTO_CULL;
    if constexpr (Key == 64 + 0x21 || Key == 64 + 0x25)
        return ws_may_change<backdrop, false>(pc);
    else if constexpr (Key >= 64)
        return ws_special_result(Key - 64) && ws_may_change(pc);
    else if constexpr (Key == 0x01)
        return ws_may_change<cull>(pc);
    else if constexpr (Key >= 0x04 && Key <= 0x07)
        return ws_may_change(pc);
    else if constexpr (Key == 0x08 || Key == 0x09)
        return ws_may_change<backdrop>(pc);
    else if constexpr (Key >= 0x0A && Key <= 0x0F)
        return ws_immediate_result(Key) && ws_may_change<ws_immediate_auto(Key)>(pc);
    else
        return (Key == 0x21 || Key == 0x23 || Key == 0x25) && ws_may_change(pc);
}

int refuse(const char *reason, u32 insn, u32 pc) {
    g_unsupported_seen = 1;
    g_unsupported_reason = reason;
    g_unsupported_insn = insn;
    g_unsupported_pc = pc;
    ++g_dirty_ram_aborts;
    return 1;
}

// Entered here directly, with the branch-delay bit cleared.
int address_error(CPUState *ctx, u32 pc, u32 bad_address, u32 code) {
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[COP0_BADVADDR] = bad_address;
    ctx->cop0[PSX_COP0_EPC] = pc;
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    ctx->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

inline bool load_fast_path(u32 address) {
    return psx_load_is_ram(address) && (g_ls_mode | g_ls_replay_active | g_ds_recording) == 0;
}

// Word loads also leave it while a read watch looks at them.
inline bool load_word_fast_path(u32 address) { return load_fast_path(address) && !g_ram_read_watch_active; }

// The timing of a RAM load on the inline path: the instruction step with the
// address register read, then the load becomes the pending one.
[[gnu::always_inline]] inline void ram_load_timing(CPUState *ctx, u32 rs, u32 rt) {
    if (!psx_load_delay_on()) return;
    psx_ld_draw(ctx);
    psx_ld_zero_reads(ctx, 1u << rs);
    const u8 q = psx_ld_commit_cancel(ctx, rt);
    ctx->load_pending_absorb = 5;
    psx_cyc_charge_fast(q == PSX_LOAD_NO_REG ? 7 : 5);
    ctx->load_pending_reg = u8(rt);
}

[[gnu::always_inline]] inline u32 load_word(CPUState *ctx, u32 address, u32 rs, u32 rt) {
    if (load_word_fast_path(address)) [[likely]] {
        ram_load_timing(ctx, rs, rt);
        u32 v;
        std::memcpy(&v, g_psx_ram + (address & g_psx_ram_mask), 4);
        return v;
    }
    return psx_cyc_load_word_slow(ctx, address, rt, 1u << rs);
}

[[gnu::always_inline]] inline u32 load_half(CPUState *ctx, u32 address, u32 rs, u32 rt) {
    if (load_fast_path(address)) [[likely]] {
        ram_load_timing(ctx, rs, rt);
        u16 v;
        std::memcpy(&v, g_psx_ram + (address & g_psx_ram_mask), 2);
        return v;
    }
    return psx_cyc_load_half_slow(ctx, address, rt, 1u << rs);
}

inline void store_pc(u32 pc) { g_debug_last_store_pc = pc; }

// Step 7 for every instruction except the loads, whose load path does it.
// Flattened so the batched one-cycle charge stays in line.
[[gnu::always_inline, gnu::flatten]] inline void load_delay_step(CPUState *ctx, u32 insn) {
    u8 &credit = ctx->load_absorb[ctx->load_absorb_which];
    if (credit) --credit;
    else if (!g_ls_replay_active) psx_cyc_charge_fast(1);
    zero_role_credits(ctx, insn);
    psx_ld_commit(ctx);
}

// psx_ld_commit, with nothing pending (most instructions) in fewer steps:
// the or of register 32's low bits and the reset of the pending register
// change nothing then.
[[gnu::always_inline]] inline void ld_commit_short(CPUState *ctx) {
    const u8 p = ctx->load_pending_reg;
    if (p == PSX_LOAD_NO_REG) [[likely]] {
        ctx->load_absorb[PSX_LOAD_NO_REG] = u8(ctx->load_pending_absorb);
        ctx->load_last_reg = PSX_LOAD_NO_REG;
        return;
    }
    psx_ld_commit(ctx);
}
static_assert((PSX_LOAD_NO_REG & 31) == 0);

// The same for the short path, with the roles its case knows.
template <u32 Roles>
[[gnu::always_inline, gnu::flatten]] inline void load_delay_step_known(CPUState *ctx, u32 insn) {
    u8 &credit = ctx->load_absorb[ctx->load_absorb_which];
    if (credit) --credit;
    else if (!g_ls_replay_active) psx_cyc_charge_fast(1);
    zero_known_credits<Roles>(ctx, insn);
    ld_commit_short(ctx);
}

// Without the replay test: for the short path, whose open test just found no replay.
// Walked: tag points at pc's entry of the tag table (the straight stretch walks it).
template <bool Walked = false>
inline void instruction_fetch_timing_live(CPUState *ctx, u32 pc, const u32 *tag = nullptr) {
    const int active = g_psx_icache_active;
    if (active > 0) [[likely]] {
        const u32 entry = Walked ? *tag : g_psx_icache_tv[(pc >> 2) & 0x3FFu];
        if (entry != pc) psx_icache_fetch_miss(ctx, pc);
    } else if (active < 0) {
        psx_icache_fetch(ctx, pc);
    }
}

inline void instruction_fetch_timing(CPUState *ctx, u32 pc) {
    if (g_ls_replay_active) return;
    const int active = g_psx_icache_active;
    if (active < 0) [[unlikely]] {
        psx_icache_fetch(ctx, pc);
    } else if (active > 0) {
        if (g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc) psx_icache_fetch_miss(ctx, pc);
    }
}

inline void mark_executed(u32 pc) {
    const u32 phys = pc & PSX_PHYS_MASK;
    if (phys >= g_psx_ram_size || (phys & 3)) return;
    u32 &word = g_dirty_ram_exec_pc_bitmap[phys >> 7];
    const u32 bit = 1u << ((phys >> 2) & 31);
    if (word & bit) [[likely]]
        return;
    word |= bit;
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// Marked: the caller has made the mark (the straight stretch, walking its page's bits).
template <bool Marked>
[[gnu::always_inline]] inline void mark_executed_at(u32 pc) {
    if constexpr (!Marked) mark_executed(pc);
}

inline bool in_kernel_code(u32 pc) {
    return (pc & PSX_PHYS_MASK) - 0x1FC00000u < PSX_BIOS_BYTES || (pc & 0x1FFF0000u) == 0;
}

int branch_tail(CPUState *ctx, u32 pc, u32 insn, int taken) {
    if (exec_delay_slot(ctx, pc + 4)) return 1;
    const u32 simm = u32(s32(s16(insn & 0xFFFFu)));
    ctx->pc = taken ? pc + 4 + (simm << 2) : pc + 8;
    return 1;
}

int execute_special(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    const u32 rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const u32 sa = (insn >> 6) & 31;
    const u32 a = ctx->gpr[rs], b = ctx->gpr[rt];
    u32 r;
    u32 hook_a = a, hook_b = b;
    switch (insn & 63) {
        case 0x00: r = b << sa; hook_a = b; hook_b = sa; break;
        case 0x02: r = b >> sa; hook_a = b; hook_b = sa; break;
        case 0x03: r = u32(s32(b) >> sa); hook_a = b; hook_b = sa; break;
        case 0x04: r = b << (a & 31); set_reg(ctx, rd, r); hook_alu(ctx, insn, r, b, a); return 0;
        case 0x06: r = b >> (a & 31); set_reg(ctx, rd, r); hook_alu(ctx, insn, r, b, a); return 0;
        case 0x07: r = u32(s32(b) >> (a & 31)); set_reg(ctx, rd, r); hook_alu(ctx, insn, r, b, a); return 0;
        case 0x08: {
            if (a & 3) return address_error(ctx, pc, a, EXC_ADEL);
            if (exec_delay_slot(ctx, pc + 4)) return 1;
            ctx->pc = a;
            return 1;
        }
        case 0x09: {
            if (a & 3) return address_error(ctx, pc, a, EXC_ADEL);
            if (rd) set_reg(ctx, rd, pc + 8);
            if (exec_delay_slot(ctx, pc + 4)) return 1;
            return dirty_ram_call_out(ctx, pc, insn, a, pc + 8, next_out);
        }
        case 0x0C:
            ctx->pc = pc;
            dirty_ram_syscall(ctx, insn >> 6);
            return ctx->pc != 0 ? 1 : 0;
        case 0x0D: dirty_ram_break(ctx, (insn >> 6) & 0xFFFFFu, pc);
        case 0x10:
            psx_muldiv_stall(ctx);
            r = ctx->hi;
            set_reg(ctx, rd, r);
            hook_alu(ctx, insn, r, ctx->gpr[rs], ctx->gpr[rt]);
            return 0;
        case 0x12:
            psx_muldiv_stall(ctx);
            r = ctx->lo;
            set_reg(ctx, rd, r);
            hook_alu(ctx, insn, r, ctx->gpr[rs], ctx->gpr[rt]);
            return 0;
        case 0x11: ctx->hi = a; hook_alu(ctx, insn, a, a, b); return 0;
        case 0x13: ctx->lo = a; hook_alu(ctx, insn, a, a, b); return 0;
        case 0x18: {
            const s64 p = s64(s32(a)) * s64(s32(b));
            ctx->lo = u32(u64(p));
            ctx->hi = u32(u64(p) >> 32);
            psx_muldiv_set(ctx, psx_mult_latency_s(s32(a)));
            if (g_psx_hooks.pgxp_muldiv) [[unlikely]]
                g_psx_hooks.pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            return 0;
        }
        case 0x19: {
            const u64 p = u64(a) * u64(b);
            ctx->lo = u32(p);
            ctx->hi = u32(p >> 32);
            psx_muldiv_set(ctx, psx_mult_latency_u(a));
            if (g_psx_hooks.pgxp_muldiv) [[unlikely]]
                g_psx_hooks.pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            return 0;
        }
        case 0x1A: {
            if (b == 0) {
                ctx->lo = s32(a) < 0 ? 1u : 0xFFFFFFFFu;
                ctx->hi = a;
            } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
                ctx->lo = 0x80000000u;
                ctx->hi = 0;
            } else {
                ctx->lo = u32(s32(a) / s32(b));
                ctx->hi = u32(s32(a) % s32(b));
            }
            psx_muldiv_set(ctx, 37);
            if (g_psx_hooks.pgxp_muldiv) [[unlikely]]
                g_psx_hooks.pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            return 0;
        }
        case 0x1B: {
            if (b == 0) {
                ctx->lo = 0xFFFFFFFFu;
                ctx->hi = a;
            } else {
                ctx->lo = a / b;
                ctx->hi = a % b;
            }
            psx_muldiv_set(ctx, 37);
            if (g_psx_hooks.pgxp_muldiv) [[unlikely]]
                g_psx_hooks.pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            return 0;
        }
        case 0x21:
        case 0x25:
            if (g_dirty_ram_ws_live && dirty_ram_ws_backdrop(ctx, pc, insn)) [[unlikely]]
                return 0;
            r = (insn & 63) == 0x21 ? a + b : a | b;
            break;
        case 0x20: r = a + b; break;
        case 0x22:
        case 0x23: r = ws_result(ctx, pc, insn, a - b); break;
        case 0x24: r = ws_result(ctx, pc, insn, a & b); break;
        case 0x26: r = a ^ b; break;
        case 0x27: r = ~(a | b); break;
        case 0x2A: r = ws_result(ctx, pc, insn, s32(a) < s32(b) ? 1u : 0u); break;
        case 0x2B: r = ws_result(ctx, pc, insn, a < b ? 1u : 0u); break;
        default: return 0;  // no effect
    }
    set_reg(ctx, rd, r);
    hook_alu(ctx, insn, r, hook_a, hook_b);
    return 0;
}

int execute_regimm(CPUState *ctx, u32 pc, u32 insn) {
    const u32 rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const s32 v = s32(ctx->gpr[rs]);
    int taken;
    switch (rt) {
        case 0x00: taken = v < 0; break;
        case 0x01: taken = v >= 0; break;
        case 0x10: taken = v < 0; set_reg(ctx, 31, pc + 8); break;
        case 0x11: taken = v >= 0; set_reg(ctx, 31, pc + 8); break;
        default: return refuse("REGIMM rt", insn, pc);
    }
    return branch_tail(ctx, pc, insn, ws_branch(ctx, pc, insn, taken));
}

int execute_cop0(CPUState *ctx, u32 pc, u32 insn, u32 cop0_source) {
    const u32 rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    switch (rs) {
        case 0x00:
        case 0x02:
            set_reg(ctx, rt, cop0_source);
            ctx->load_pending_reg = u8(rt);
            ctx->load_pending_absorb = 0;
            return 0;
        case 0x04:
        case 0x06: {
            const u32 v = ctx->gpr[rt];
            if (rd == PSX_COP0_CAUSE) {
                ctx->cop0[rd] = (ctx->cop0[rd] & ~0x300u) | (v & 0x300u);
            } else {
                ctx->cop0[rd] = v;
            }
            if (rd != PSX_COP0_SR && rd != PSX_COP0_CAUSE) return 0;
            const u32 sr = ctx->cop0[PSX_COP0_SR];
            if (!(ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) || !(sr & 1u)) return 0;
            // A software interrupt just became deliverable: take it before the next instruction.
            const u32 resume = pc + 4;
            ctx->pc = resume;
            g_dirty_safe_resume_pc = resume;
            psx_check_interrupts(ctx);
            g_dirty_safe_resume_pc = 0;
            return ctx->pc != resume ? 1 : 0;
        }
        case 0x10:
            if ((insn & 63) == 0x10) {
                const u32 sr = ctx->cop0[PSX_COP0_SR];
                ctx->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
                psx_rfe_mark_escape();
                return 0;
            }
            break;
        default: break;
    }
    return refuse("COP0 op", insn, pc);
}

int execute_cop2(CPUState *ctx, u32 pc, u32 insn) {
    const u32 rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    if (insn & (1u << 25)) {
        dirty_ram_cop2(ctx, DirtyRamCop2::Execute, 0, insn & 0x1FFFFFFu);
        return 0;
    }
    u32 v;
    switch ((insn >> 21) & 31) {
        case 0x00:
        case 0x02:
            psx_gte_read(ctx, rt);
            v = dirty_ram_cop2(ctx, ((insn >> 21) & 31) == 0 ? DirtyRamCop2::ReadData : DirtyRamCop2::ReadCtrl, rd, 0);
            set_reg(ctx, rt, v);
            hook_cop2(ctx, insn, v, 0);
            return 0;
        case 0x04:
        case 0x06:
            psx_gte_stall(ctx);
            v = ctx->gpr[rt];
            dirty_ram_cop2(ctx, ((insn >> 21) & 31) == 4 ? DirtyRamCop2::WriteData : DirtyRamCop2::WriteCtrl, rd, v);
            hook_cop2(ctx, insn, v, 0);
            return 0;
        default: return refuse("COP2 op", insn, pc);
    }
}

// Step 8: decode and execute the (possibly patched) word.
inline int execute(CPUState *ctx, u32 pc, u32 insn, u32 fetched_insn, u32 cop0_source, u32 *next_out) {
    const u32 op = insn >> 26;
    const u32 rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const u32 simm = u32(s32(s16(insn & 0xFFFFu)));
    const u32 uimm = insn & 0xFFFFu;
    const u32 a = ctx->gpr[rs];
    u32 r;
    switch (op) {
        case 0x00: return execute_special(ctx, pc, insn, next_out);
        case 0x01: return execute_regimm(ctx, pc, insn);
        case 0x02:
            if (exec_delay_slot(ctx, pc + 4)) return 1;
            ctx->pc = ((insn & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
            return 1;
        case 0x03: {
            const u32 target = ((insn & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
            set_reg(ctx, 31, pc + 8);
            if (exec_delay_slot(ctx, pc + 4)) return 1;
            return dirty_ram_call_out(ctx, pc, insn, target, pc + 8, next_out);
        }
        case 0x04: return branch_tail(ctx, pc, insn, ws_branch(ctx, pc, insn, a == ctx->gpr[rt]));
        case 0x05: return branch_tail(ctx, pc, insn, ws_branch(ctx, pc, insn, a != ctx->gpr[rt]));
        case 0x06: return branch_tail(ctx, pc, insn, ws_branch(ctx, pc, insn, s32(a) <= 0));
        case 0x07: return branch_tail(ctx, pc, insn, ws_branch(ctx, pc, insn, s32(a) > 0));
        case 0x08:
        case 0x09:
            if (g_dirty_ram_ws_live && dirty_ram_ws_backdrop(ctx, pc, insn)) [[unlikely]]
                return 0;
            r = ws_result(ctx, pc, insn, a + simm);
            set_reg(ctx, rt, r);
            hook_alu(ctx, insn, r, a, simm);
            return 0;
        case 0x0A:
            r = ws_result(ctx, pc, insn, s32(a) < s32(simm) ? 1u : 0u);
            set_reg(ctx, rt, r);
            hook_alu(ctx, insn, r, a, simm);
            return 0;
        case 0x0B:
            r = ws_result(ctx, pc, insn, a < simm ? 1u : 0u);
            set_reg(ctx, rt, r);
            hook_alu(ctx, insn, r, a, simm);
            return 0;
        case 0x0C: r = a & uimm; set_reg(ctx, rt, r); hook_alu(ctx, insn, r, a, uimm); return 0;
        case 0x0D:
            r = ws_result(ctx, pc, insn, a | uimm);
            set_reg(ctx, rt, r);
            hook_alu(ctx, insn, r, a, uimm);
            return 0;
        case 0x0E: r = a ^ uimm; set_reg(ctx, rt, r); hook_alu(ctx, insn, r, a, uimm); return 0;
        case 0x0F:
            r = ws_result(ctx, pc, insn, uimm << 16);
            set_reg(ctx, rt, r);
            hook_alu(ctx, insn, r, 0, 0);
            return 0;
        case 0x10: return execute_cop0(ctx, pc, insn, cop0_source);
        case 0x12: return execute_cop2(ctx, pc, insn);
        default: break;
    }

    if (op < 0x20 || (op > 0x2B && op != 0x2E && op != 0x32 && op != 0x3A)) return refuse("primary opcode", insn, pc);

    u32 address = a + simm;
    if (g_psx_hooks.mod_memory_address) [[unlikely]]
        address = g_psx_hooks.mod_memory_address(ctx, pc, fetched_insn, address);

    switch (op) {
        case 0x20:
        case 0x24: {
            const u32 v = psx_cyc_load_byte(ctx, address, rt, 1u << rs);
            r = op == 0x20 ? u32(s32(s8(v))) : (v & 0xFFu);
            set_reg(ctx, rt, r);
            hook_load(ctx, insn, address, r);
            return 0;
        }
        case 0x21:
        case 0x25: {
            if (address & 1) return address_error(ctx, pc, address, EXC_ADEL);
            const u32 v = load_half(ctx, address, rs, rt);
            r = ws_result(ctx, pc, insn, op == 0x21 ? u32(s32(s16(v))) : (v & 0xFFFFu));
            set_reg(ctx, rt, r);
            hook_load(ctx, insn, address, r);
            return 0;
        }
        case 0x23: {
            if (address & 3) return address_error(ctx, pc, address, EXC_ADEL);
            r = ws_result(ctx, pc, insn, load_word(ctx, address, rs, rt));
            set_reg(ctx, rt, r);
            hook_load(ctx, insn, address, r);
            return 0;
        }
        case 0x22:
        case 0x26: {
            const u32 word = load_word(ctx, address & ~3u, rs, rt);
            const u32 shift = 8 * (address & 3);
            const u32 old = ctx->gpr[rt];
            if (op == 0x22) r = (old & (0x00FFFFFFu >> shift)) | (word << (24 - shift));
            else r = (old & ~(0xFFFFFFFFu >> shift)) | (word >> shift);
            set_reg(ctx, rt, r);
            hook_load(ctx, insn, address, r);
            return 0;
        }
        case 0x28: {
            const u32 v = ctx->gpr[rt];
            store_pc(pc);
            ctx->write_byte(address, v & 0xFFu);
            hook_store(ctx, insn, address, v);
            return 0;
        }
        case 0x29: {
            if (address & 1) return address_error(ctx, pc, address, EXC_ADES);
            const u32 v = ws_result(ctx, pc, insn, ctx->gpr[rt]) & 0xFFFFu;
            store_pc(pc);
            ctx->write_half(address, v);
            hook_store(ctx, insn, address, v);
            return 0;
        }
        case 0x2B: {
            if (address & 3) return address_error(ctx, pc, address, EXC_ADES);
            const u32 v = ctx->gpr[rt];
            store_pc(pc);
            ctx->write_word(address, v);
            hook_store(ctx, insn, address, v);
            return 0;
        }
        case 0x2A:
        case 0x2E: {
            const u32 aligned = address & ~3u;
            const u32 shift = 8 * (address & 3);
            const u32 v = ctx->gpr[rt];
            const u32 mem = ctx->read_word(aligned);
            u32 merged;
            if (op == 0x2A) {
                const u32 low = shift == 24 ? 0xFFFFFFFFu : (1u << (shift + 8)) - 1;
                merged = (mem & ~low) | (v >> (24 - shift));
            } else {
                merged = (mem & ((1u << shift) - 1)) | (v << shift);
            }
            store_pc(pc);
            ctx->write_word(aligned, merged);
            hook_store(ctx, insn, address, v);
            return 0;
        }
        case 0x32: {
            psx_gte_stall(ctx);
            const u32 v = psx_cyc_lwc2_read(ctx, address);
            dirty_ram_cop2(ctx, DirtyRamCop2::WriteData, rt, v);
            hook_cop2(ctx, insn, v, address);
            return 0;
        }
        case 0x3A: {
            psx_gte_stall(ctx);
            store_pc(pc);
            const u32 v = dirty_ram_cop2(ctx, DirtyRamCop2::ReadData, rt, 0);
            ctx->write_word(address, v);
            dirty_ram_cop2(ctx, DirtyRamCop2::PrecisionStore, rt, address);
            hook_cop2(ctx, insn, v, address);
            return 0;
        }
        default: return refuse("primary opcode", insn, pc);
    }
}

inline void ld_slot_commit_into(u32 *regs) {
    if (s_ld_pend_rt != 0) regs[s_ld_pend_rt] = s_ld_pend_val;
    regs[0] = 0;
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
}

// Every instruction with every step.
[[gnu::noinline]] int exec_full(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    *next_out = pc + 4;
    if (g_ls_replay_active) [[unlikely]]
        g_ls_cur_pc = pc;

    // 1. Kernel load-delay slot.
    if (s_ld_pend_armed) [[unlikely]] {
        if (s_ld_pend_age || ((insn & 0xEC000000u) == 0x88000000u && ((insn >> 16) & 31) == s_ld_pend_rt))
            ld_slot_commit_into(ctx->gpr);
        else
            s_ld_pend_age = 1;
    }

    // 2. Mod hooks; later steps decode the patched word.
    const u32 fetched_insn = insn;
    if (g_psx_hooks.mod_instruction) [[unlikely]]
        g_psx_hooks.mod_instruction(ctx, pc, insn);
    if (g_psx_hooks.mod_immediate_patch) [[unlikely]]
        insn = g_psx_hooks.mod_immediate_patch(pc, insn);

    const u32 op = insn >> 26;
    const bool is_load = op - 0x20u <= 6u;

    // 3. Kernel load capture.
    bool kernel_load = false;
    u32 kernel_rt = 0, kernel_old = 0;
    if (is_load && ((insn >> 16) & 31) != 0 && in_kernel_code(pc)) [[unlikely]] {
        kernel_load = true;
        kernel_rt = (insn >> 16) & 31;
        kernel_old = ctx->gpr[kernel_rt];
    }

    // 4. Draw-distance clamp.
    if (g_psx_hooks.draw_distance_clamp_find) [[unlikely]] {
        u32 reg = 0;
        s32 limit = 0;
        if (g_psx_hooks.draw_distance_clamp_find(pc, insn, &reg, &limit) && psx_game_address_in_text(pc) && reg - 1u < 31u &&
            s32(ctx->gpr[reg]) > limit)
            ctx->gpr[reg] = u32(limit);
    }

    // 5. Executed-code marks.
    mark_executed(pc);

    // 6. Fetch timing; MFC0/CFC0 read their source before any charge can service devices.
    u32 cop0_source = 0;
    if (op == 0x10 && (((insn >> 21) & 31) | 2u) == 2u) cop0_source = ctx->cop0[(insn >> 11) & 31];
    instruction_fetch_timing(ctx, pc);

    // 7. Load-delay step.
    if (!is_load) load_delay_step(ctx, insn);

    // 8. Execute.
    const int result = execute(ctx, pc, insn, fetched_insn, cop0_source, next_out);

    // 9. Kernel load delay: the loaded value becomes visible one instruction later.
    if (kernel_load && ctx->gpr[kernel_rt] != kernel_old) [[unlikely]] {
        if (s_ld_pend_armed && s_ld_pend_rt != kernel_rt && s_ld_pend_rt != 0) ld_slot_commit_into(ctx->gpr);
        s_ld_pend_armed = 1;
        s_ld_pend_age = 0;
        s_ld_pend_val = ctx->gpr[kernel_rt];
        s_ld_pend_rt = kernel_rt;
        ctx->gpr[kernel_rt] = kernel_old;
    }
    return result;
}

// No mod, clamp, widescreen, precise-geometry or lockstep work is live and no
// kernel load slot is open: what remains of steps 1-9 for the common
// instructions, in the same order. -1 (nothing done) sends the word to the
// full executor.
// One test of all the flags and hooks, without a branch for each; the hooks
// as the one word their setters keep.
inline bool fast_path_open() {
    return !psx_interp_short_path_shut();
}

// The switch and fast_path_open in one test: the two as bits, no branch between them.
inline bool short_path_open() {
    return (unsigned(fast_path_open()) & unsigned(g_dirty_ram_fast_paths != 0)) != 0;
}

// The straight stretch in RAM walks its page with pc: the word and bit of
// pc's executed mark and pc's entry of the i-cache tag table (a page is 1,024
// words, so the tag index does not wrap inside it).
struct Walk {
    u32 *mark_word = nullptr;
    u32 mark_bit = 0;
    const u32 *tag = nullptr;

    static Walk at(u32 pc) {
        const u32 phys = pc & PSX_PHYS_MASK;
        return {&g_dirty_ram_exec_pc_bitmap[phys >> 7], 1u << ((phys >> 2) & 31), &g_psx_icache_tv[(pc >> 2) & 0x3FFu]};
    }
    // Step 5 for pc, the walk's word.
    void mark(u32 pc) const {
        if ((*mark_word & mark_bit) == 0) {
            *mark_word |= mark_bit;
            const u32 phys = pc & PSX_PHYS_MASK;
            g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
        }
    }
    // To the next word of the same page.
    void step() {
        ++tag;
        mark_bit <<= 1;
        if (mark_bit == 0) {
            mark_bit = 1;
            ++mark_word;
        }
    }
};

// Steps 5-7 for an instruction that is not a load, with its register roles.
// Marked: called from the straight stretch in RAM, which has made step 5's
// mark and passes its walk.
template <bool Marked, u32 Roles>
[[gnu::always_inline]] inline void fast_prologue(CPUState *ctx, u32 pc, u32 insn, const Walk &w) {
    mark_executed_at<Marked>(pc);
    instruction_fetch_timing_live<Marked>(ctx, pc, w.tag);
    load_delay_step_known<Roles>(ctx, insn);
}

// SB, SH or SW (op) after its prologue: the alignment check and the write.
[[gnu::always_inline]] inline int store_access(CPUState *ctx, u32 pc, u32 insn, u32 op, u32 address, u32 v) {
    if (op == 0x28) {
        store_pc(pc);
        ctx->write_byte(address, v & 0xFFu);
    } else if (op == 0x29) {
        if (address & 1) return address_error(ctx, pc, address, EXC_ADES);
        v = ws_fast_result(ctx, pc, insn, v);
        store_pc(pc);
        ctx->write_half(address, v & 0xFFFFu);
    } else {
        if (address & 3) return address_error(ctx, pc, address, EXC_ADES);
        store_pc(pc);
        ctx->write_word(address, v);
    }
    return 0;
}

template <bool Slot, bool Marked = false>
[[gnu::always_inline]] inline int exec_fast(CPUState *ctx, u32 pc, u32 insn, const Walk &w = Walk{});

// The delay slot of a branch or jump taken on the short path: exec_delay_slot
// in line, its instruction on the short path when that is open. Walked: w is
// the branch's walk; a slot on the same page goes on with it.
template <bool Walked = false>
[[gnu::always_inline]] inline int fast_delay_slot(CPUState *ctx, u32 slot_pc, const Walk &w = Walk{}) {
    if constexpr (Walked) {
        if ((slot_pc & 0xFFFu) != 0) [[likely]] {
            Walk slot = w;
            slot.step();
            u32 insn;
            __builtin_memcpy(&insn, g_psx_ram + (slot_pc & g_psx_ram_mask), 4);
            const u32 op = insn >> 26;
            if ((op - 1u) < 7u || (op == 0 && ((insn & 63) | 1u) == 9u)) [[unlikely]]
                return refuse("control-transfer in delay slot", insn, slot_pc);
            int result = -1;
            // The walk is the straight stretch's, which has read the switch.
            if (fast_path_open()) [[likely]] {
                // Declined, the plain steps below mark it again.
                slot.mark(slot_pc);
                result = exec_fast<true, true>(ctx, slot_pc, insn, slot);
            }
            if (result < 0) {
                u32 next;
                result = exec_full(ctx, slot_pc, insn, &next);
            }
            ++g_dirty_ram_insns_run;
            return result;
        }
    }
    const u32 insn = fetch_word(slot_pc);
    const u32 op = insn >> 26;
    if ((op - 1u) < 7u || (op == 0 && ((insn & 63) | 1u) == 9u)) [[unlikely]]
        return refuse("control-transfer in delay slot", insn, slot_pc);
    int result = -1;
    if (short_path_open()) [[likely]]
        result = exec_fast<true>(ctx, slot_pc, insn);
    if (result < 0) {
        u32 next;
        result = exec_full(ctx, slot_pc, insn, &next);
    }
    ++g_dirty_ram_insns_run;
    return result;
}

template <bool Walked = false>
[[gnu::always_inline]] inline int fast_branch_tail(CPUState *ctx, u32 pc, u32 insn, int taken, const Walk &w = Walk{}) {
    if (fast_delay_slot<Walked>(ctx, pc + 4, w)) return 1;
    const u32 simm = u32(s32(s16(insn & 0xFFFFu)));
    ctx->pc = taken ? pc + 4 + (simm << 2) : pc + 8;
    return 1;
}

// Slot: the instruction stands in a delay slot, so it is no control transfer.
template <bool Slot, bool Marked>
[[gnu::always_inline]] inline int exec_fast(CPUState *ctx, u32 pc, u32 insn, const Walk &w) {
    const u32 op = insn >> 26;
    const u32 rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const u32 simm = u32(s32(s16(insn & 0xFFFFu)));
    switch (op) {
        case 0x00: {
            const u32 rd = (insn >> 11) & 31;
            const u32 f = insn & 63;
            u32 r;
            if (f >= 0x20) {
                if (f > 0x2B || f == 0x28 || f == 0x29) return -1;
                fast_prologue<Marked, ROLES_ALU>(ctx, pc, insn, w);
                if (ws_backdrop_word(0, f) && ws_fast_backdrop(ctx, pc, insn)) return 0;
                const u32 a = ctx->gpr[rs], b = ctx->gpr[rt];
                switch (f) {
                    case 0x20: case 0x21: r = a + b; break;
                    case 0x22: case 0x23: r = a - b; break;
                    case 0x24: r = a & b; break;
                    case 0x25: r = a | b; break;
                    case 0x26: r = a ^ b; break;
                    case 0x27: r = ~(a | b); break;
                    case 0x2A: r = s32(a) < s32(b) ? 1u : 0u; break;
                    default: r = a < b ? 1u : 0u; break;
                }
                if (ws_special_result(f)) r = ws_fast_result(ctx, pc, insn, r);
            } else if (f < 8) {
                if (f == 1 || f == 5) return -1;
                if (f & 4) fast_prologue<Marked, shift_roles(4)>(ctx, pc, insn, w);
                else fast_prologue<Marked, shift_roles(0)>(ctx, pc, insn, w);
                const u32 b = ctx->gpr[rt];
                const u32 sh = (f & 4) ? ctx->gpr[rs] & 31 : (insn >> 6) & 31;
                switch (f & 3) {
                    case 0: r = b << sh; break;
                    case 2: r = b >> sh; break;
                    default: r = u32(s32(b) >> sh); break;
                }
            } else if (f == 0x08 && !Slot) {
                fast_prologue<Marked, ROLES_JR>(ctx, pc, insn, w);
                const u32 a = ctx->gpr[rs];
                if (a & 3) return address_error(ctx, pc, a, EXC_ADEL);
                if (fast_delay_slot<Marked>(ctx, pc + 4, w)) return 1;
                ctx->pc = a;
                return 1;
            } else {
                return -1;
            }
            set_reg(ctx, rd, r);
            return 0;
        }
        case 0x01: {
            if (Slot || rt > 1) return -1;
            fast_prologue<Marked, ROLES_REGIMM>(ctx, pc, insn, w);
            const bool negative = s32(ctx->gpr[rs]) < 0;
            const int taken = ws_fast_branch<PSX_GATE_WS_AUTO_CULL>(ctx, pc, insn, rt == 0 ? negative : !negative);
            return fast_branch_tail<Marked>(ctx, pc, insn, taken, w);
        }
        case 0x02:
            if (Slot) return -1;
            fast_prologue<Marked, ROLES_J>(ctx, pc, insn, w);
            if (fast_delay_slot<Marked>(ctx, pc + 4, w)) return 1;
            ctx->pc = ((insn & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
            return 1;
        case 0x04: case 0x05: case 0x06: case 0x07: {
            if (Slot) return -1;
            if (op < 6) fast_prologue<Marked, branch_roles(4)>(ctx, pc, insn, w);
            else fast_prologue<Marked, branch_roles(6)>(ctx, pc, insn, w);
            const u32 a = ctx->gpr[rs];
            int taken;
            switch (op) {
                case 0x04: taken = a == ctx->gpr[rt]; break;
                case 0x05: taken = a != ctx->gpr[rt]; break;
                case 0x06: taken = s32(a) <= 0; break;
                default: taken = s32(a) > 0; break;
            }
            return fast_branch_tail<Marked>(ctx, pc, insn, ws_fast_branch(ctx, pc, insn, taken), w);
        }
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: {
            if (op == 0x0F) fast_prologue<Marked, immediate_roles(0x0F)>(ctx, pc, insn, w);
            else fast_prologue<Marked, immediate_roles(8)>(ctx, pc, insn, w);
            if (ws_backdrop_word(op, 0) && ws_fast_backdrop(ctx, pc, insn)) return 0;
            const u32 a = ctx->gpr[rs];
            const u32 uimm = insn & 0xFFFFu;
            u32 r;
            switch (op) {
                case 0x08: case 0x09: r = a + simm; break;
                case 0x0A: r = s32(a) < s32(simm) ? 1u : 0u; break;
                case 0x0B: r = a < simm ? 1u : 0u; break;
                case 0x0C: r = a & uimm; break;
                case 0x0D: r = a | uimm; break;
                case 0x0E: r = a ^ uimm; break;
                default: r = uimm << 16; break;
            }
            if (ws_immediate_auto(op))
                r = ws_fast_result<PSX_GATE_WS_AUTO_CULL>(ctx, pc, insn, r);
            else if (ws_immediate_result(op))
                r = ws_fast_result(ctx, pc, insn, r);
            set_reg(ctx, rt, r);
            return 0;
        }
        case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: {
            // Step 3 applies to loads in kernel code: the full executor keeps those.
            if (rt != 0 && in_kernel_code(pc)) return -1;
            mark_executed_at<Marked>(pc);
            instruction_fetch_timing_live<Marked>(ctx, pc, w.tag);
            const u32 address = ctx->gpr[rs] + simm;
            u32 r;
            if (op == 0x23) {
                if (address & 3) return address_error(ctx, pc, address, EXC_ADEL);
                r = load_word(ctx, address, rs, rt);
            } else if (op == 0x20 || op == 0x24) {
                const u32 v = psx_cyc_load_byte(ctx, address, rt, 1u << rs);
                r = op == 0x20 ? u32(s32(s8(v))) : (v & 0xFFu);
            } else {
                if (address & 1) return address_error(ctx, pc, address, EXC_ADEL);
                const u32 v = load_half(ctx, address, rs, rt);
                r = op == 0x21 ? u32(s32(s16(v))) : (v & 0xFFFFu);
            }
            if (op != 0x20 && op != 0x24) r = ws_fast_result(ctx, pc, insn, r);
            set_reg(ctx, rt, r);
            return 0;
        }
        case 0x28: case 0x29: case 0x2B:
            fast_prologue<Marked, ROLES_STORE>(ctx, pc, insn, w);
            return store_access(ctx, pc, insn, op, ctx->gpr[rs] + simm, ctx->gpr[rt]);
        default: return -1;
    }
}

// ---- The one-instruction path without a frame ----
// exec_one_fetched runs the commonest words with no call on the way (a tail
// call at most), so it saves no registers. It tests every condition under
// which the short path would call out before it changes anything; a word that
// fails one goes to the short path unchanged, which then does every step.

// The short path as it was: exec_fast, or the plain steps when it declines.
[[gnu::noinline]] int exec_one_short(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    const int result = exec_fast<false>(ctx, pc, insn);
    if (result >= 0) return result;
    return exec_full(ctx, pc, insn, next_out);
}

// Step 5 would change nothing: pc lies beyond what the marks cover, or its
// word carries its mark. Past RAM's end (mirrors) and for an unaligned pc the
// step marks nothing, so a bit found there, set or not, can only decline a
// word the step would leave alone or let it go unmarked as the step would.
[[gnu::always_inline]] inline bool mark_made(u32 pc) {
    constexpr u32 marks_span = DIRTY_RAM_EXEC_PC_BITMAP_WORDS * 128u;
    static_assert((marks_span & (marks_span - 1)) == 0 && marks_span <= PSX_PHYS_MASK + 1u);
    if ((pc & PSX_PHYS_MASK & ~(marks_span - 1)) != 0) return true;
    return (g_dirty_ram_exec_pc_bitmap[(pc & (marks_span - 1)) >> 7] >> ((pc >> 2) & 31)) & 1u;
}

// What the in-line cases take as given, in one test: the short path open;
// guest cycles unscaled, no conservative event steps and no device service
// running (so a one-instruction charge goes psx_cyc_charge_fast's batched
// ways); the i-cache model on; the fast paths switched on. exec_one_fetched
// tests it, and the delay slot of a branch that ran in line inherits it
// (nothing in line writes these).
[[gnu::always_inline]] inline bool leaf_open() {
    return !psx_interp_inline_shut();
}

// Step 6 would change nothing: the cache (on, by leaf_open) holds pc.
[[gnu::always_inline]] inline bool fetch_hits(u32 pc) { return g_psx_icache_tv[(pc >> 2) & 0x3FFu] == pc; }

// One cycle as psx_cyc_charge_fast charges it, when that stays in line: in the
// batch; the batch full and not deferred, emptied into the counter short of
// the deadline (psx_cyc_charge's own way then, without a service); or in a
// batch opened for it. charge_load(0, 1) gives the same, but written through
// it the in-line cases keep one more register and two more instructions.
[[gnu::always_inline]] inline bool charge_one() {
    const u32 held = g_psx_cyc_batch;
    const u32 s = held + 1;
    // Compared wide, a batch that would wrap fails the limit as it fails psx_cyc_charge_fast's.
    if (held != 0 && u64(held) + 1 < g_psx_cyc_batch_limit) [[likely]] {
        g_psx_cyc_batch = s;
        return true;
    }
    if (held != 0 && s != 0 && g_psx_cyc_bb_defer <= 0 && psx_cycle_count + s < psx_next_service_cycle) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cycle_count += s;
        return true;
    }
    return held == 0 && psx_cyc_open_batch(1);
}

// fast_prologue when steps 5 and 6 change nothing and the draw either takes a
// credit or stays in line; false, with nothing changed, otherwise.
template <u32 Roles>
[[gnu::always_inline]] inline bool leaf_prologue(CPUState *ctx, u32 pc, u32 insn) {
    u8 &credit = ctx->load_absorb[ctx->load_absorb_which];
    const u8 c = credit;
    if (!fetch_hits(pc) || !mark_made(pc)) [[unlikely]]
        return false;
    if (c == 0) [[likely]] {
        if (!charge_one()) [[unlikely]]
            return false;
    } else {
        credit = u8(c - 1);
    }
    zero_known_credits<Roles>(ctx, insn);
    ld_commit_short(ctx);
    return true;
}

// A load's two charges, the draw's (draw, 0 or 1) and the load's, total in
// all, as psx_cyc_charge_fast charges them when that stays in line: both in
// the batch; the draw in the batch and the load's filling it, emptied into the
// counter short of the deadline; or both in a batch the first opens. False,
// with nothing changed, otherwise.
[[gnu::always_inline]] inline bool charge_load(u32 draw, u32 total) {
    const u32 held = g_psx_cyc_batch;
    if (held != 0) [[likely]] {
        const u64 sum = u64(held) + total;
        const u32 limit = g_psx_cyc_batch_limit;
        if (sum < limit) [[likely]] {
            g_psx_cyc_batch = u32(sum);
            return true;
        }
        if (sum > 0xFFFFFFFFu || (draw != 0 && u64(held) + 1 >= limit) || g_psx_cyc_bb_defer > 0 ||
            psx_cycle_count + sum >= psx_next_service_cycle)
            return false;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cycle_count += sum;
        return true;
    }
    return psx_cyc_open_batch(total);
}

// The loads' steps 5-7 on the same terms: ram_load_timing in line.
template <u32 Align>
[[gnu::always_inline]] inline bool leaf_load_timing(CPUState *ctx, u32 pc, u32 address, u32 rs, u32 rt) {
    // load_fast_path's flags but g_ds_recording are leaf_open's; a read watch
    // sees word loads only on the full path.
    if (!fetch_hits(pc) || !mark_made(pc) || (address & Align) != 0 || !psx_load_is_ram(address) || g_ds_recording ||
        (Align == 3 && g_ram_read_watch_active))
        return false;
    const int delay_on = g_psx_load_delay_on;
    if (delay_on <= 0) return delay_on == 0;
    u8 *credit = ctx->load_absorb;
    const u32 which = ctx->load_absorb_which;
    const u8 c = credit[which];
    const u32 draw = c == 0 ? 1u : 0u;
    // psx_ld_commit_cancel leaves nothing committed (7) only when nothing was pending.
    if (!charge_load(draw, draw + (ctx->load_pending_reg == PSX_LOAD_NO_REG ? 7u : 5u))) return false;
    if (c) credit[which] = u8(c - 1);
    // psx_ld_zero_reads for rs alone: r0's credit put back.
    const u8 keep = credit[0];
    credit[rs] = 0;
    credit[0] = keep;
    psx_ld_commit_cancel(ctx, rt);
    ctx->load_pending_absorb = 5;
    ctx->load_pending_reg = u8(rt);
    return true;
}

// A store after its prologue, as exec_fast runs it.
template <u32 Op>
[[gnu::noinline]] int store_tail(CPUState *ctx, u32 pc, u32 insn) {
    return store_access(ctx, pc, insn, Op, ctx->gpr[(insn >> 21) & 31] + u32(s32(s16(insn & 0xFFFFu))),
                        ctx->gpr[(insn >> 16) & 31]);
}

// fast_delay_slot's work on the slot's own words, then the jump.
[[gnu::noinline]] int slot_then_jump_short(CPUState *ctx, u32 slot_pc, u32 insn, u32 target) {
    int result = -1;
    if (short_path_open()) result = exec_fast<true>(ctx, slot_pc, insn);
    if (result < 0) {
        u32 next;
        result = exec_full(ctx, slot_pc, insn, &next);
    }
    ++g_dirty_ram_insns_run;
    if (result) return 1;
    ctx->pc = target;
    return 1;
}

[[gnu::always_inline]] inline int slot_then_jump(CPUState *ctx, u32 slot_pc, u32 target);

// Keys of the one jump table: the primary opcode, or 64 and the SPECIAL function.
constexpr u32 special_key(u32 funct) { return 64u + funct; }
// The key of every word leaf_case has no case for (no primary opcode the short path takes).
constexpr u32 OTHER_KEY = 0x3F;

template <u32 Key>
[[gnu::noinline]] int leaf_site(CPUState *ctx, u32 pc, u32 insn, u32 *next_out);

// The word of key Key with the short path open. Slot: a delay slot, where a
// word this cannot finish in line returns -1 with nothing changed (the caller
// has refused control transfers); elsewhere such a word goes on to the short
// path, which then does every step itself. A word the widescreen layer may
// change goes (outside delay slots) to leaf_site, which is this with the
// layer's calls (Site): the calls stay out of the other words' frameless cases.
template <bool Slot, u32 Key, bool Site = false>
[[gnu::always_inline]] inline int leaf_op(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    const auto decline = [&] {
        if constexpr (Slot) return -1;
        else return exec_one_short(ctx, pc, insn, next_out);
    };
    if constexpr (!Site) {
        if (ws_may_change_key<Key>(pc)) {
            if constexpr (Slot)
                return -1;
            else
                return leaf_site<Key>(ctx, pc, insn, next_out);
        }
    }
    const auto rs = [insn] { return (insn >> 21) & 31; };
    const auto rt = [insn] { return (insn >> 16) & 31; };
    const auto rd = [insn] { return (insn >> 11) & 31; };
    const auto simm = [insn] { return u32(s32(s16(insn & 0xFFFFu))); };
    const auto branch_to = [pc, simm](bool taken) { return taken ? pc + 4 + (simm() << 2) : pc + 8; };
    if constexpr (Key >= special_key(0x20)) {
        if (!leaf_prologue<ROLES_ALU>(ctx, pc, insn)) return decline();
        if constexpr (Site && ws_backdrop_word(0, Key - special_key(0)))
            if (ws_fast_backdrop(ctx, pc, insn)) return 0;
        const u32 a = ctx->gpr[rs()], b = ctx->gpr[rt()];
        u32 r;
        if constexpr (Key <= special_key(0x21)) r = a + b;
        else if constexpr (Key <= special_key(0x23)) r = a - b;
        else if constexpr (Key == special_key(0x24)) r = a & b;
        else if constexpr (Key == special_key(0x25)) r = a | b;
        else if constexpr (Key == special_key(0x26)) r = a ^ b;
        else if constexpr (Key == special_key(0x27)) r = ~(a | b);
        else if constexpr (Key == special_key(0x2A)) r = s32(a) < s32(b) ? 1u : 0u;
        else r = a < b ? 1u : 0u;
        if constexpr (Site && ws_special_result(Key - special_key(0))) r = ws_fast_result(ctx, pc, insn, r);
        set_reg(ctx, rd(), r);
        return 0;
    } else if constexpr (Key >= special_key(0) && Key < special_key(8)) {
        if (!leaf_prologue<shift_roles(Key & 4)>(ctx, pc, insn)) return decline();
        const u32 b = ctx->gpr[rt()];
        const u32 sh = (Key & 4) ? ctx->gpr[rs()] & 31 : (insn >> 6) & 31;
        u32 r;
        if constexpr ((Key & 3) == 0) r = b << sh;
        else if constexpr ((Key & 3) == 2) r = b >> sh;
        else r = u32(s32(b) >> sh);
        set_reg(ctx, rd(), r);
        return 0;
    } else if constexpr (Key >= 0x08 && Key <= 0x0F) {
        if (!leaf_prologue<immediate_roles(Key)>(ctx, pc, insn)) return decline();
        if constexpr (Site && ws_backdrop_word(Key, 0))
            if (ws_fast_backdrop(ctx, pc, insn)) return 0;
        const u32 a = ctx->gpr[rs()];
        const u32 uimm = insn & 0xFFFFu;
        u32 r;
        if constexpr (Key <= 0x09) r = a + simm();
        else if constexpr (Key == 0x0A) r = s32(a) < s32(simm()) ? 1u : 0u;
        else if constexpr (Key == 0x0B) r = a < simm() ? 1u : 0u;
        else if constexpr (Key == 0x0C) r = a & uimm;
        else if constexpr (Key == 0x0D) r = a | uimm;
        else if constexpr (Key == 0x0E) r = a ^ uimm;
        else r = uimm << 16;
        if constexpr (Site && ws_immediate_result(Key)) r = ws_fast_result<ws_immediate_auto(Key)>(ctx, pc, insn, r);
        set_reg(ctx, rt(), r);
        return 0;
    } else if constexpr (Key == 0x23 || Key == 0x21 || Key == 0x25) {
        // Step 3 applies to loads in kernel code: the full executor keeps those.
        if (rt() != 0 && in_kernel_code(pc)) return decline();
        const u32 address = ctx->gpr[rs()] + simm();
        u32 r;
        if (!leaf_load_timing<Key == 0x23 ? 3u : 1u>(ctx, pc, address, rs(), rt())) return decline();
        if constexpr (Key == 0x23) {
            std::memcpy(&r, g_psx_ram + (address & g_psx_ram_mask), 4);
        } else {
            u16 v;
            std::memcpy(&v, g_psx_ram + (address & g_psx_ram_mask), 2);
            r = Key == 0x21 ? u32(s32(s16(v))) : v;
        }
        if constexpr (Site) r = ws_fast_result(ctx, pc, insn, r);
        set_reg(ctx, rt(), r);
        return 0;
    } else if constexpr (Slot) {
        return -1;
    } else if constexpr (Key == 0x28 || Key == 0x29 || Key == 0x2B) {
        if (!leaf_prologue<ROLES_STORE>(ctx, pc, insn)) return decline();
        return store_tail<Key>(ctx, pc, insn);
    } else if constexpr (Key == 0x04 || Key == 0x05) {
        if (!leaf_prologue<branch_roles(4)>(ctx, pc, insn)) return decline();
        int taken = (ctx->gpr[rs()] == ctx->gpr[rt()]) == (Key == 0x04);
        if constexpr (Site) taken = ws_fast_branch(ctx, pc, insn, taken);
        return slot_then_jump(ctx, pc + 4, branch_to(taken));
    } else if constexpr (Key == 0x06 || Key == 0x07) {
        if (!leaf_prologue<branch_roles(6)>(ctx, pc, insn)) return decline();
        int taken = (s32(ctx->gpr[rs()]) <= 0) == (Key == 0x06);
        if constexpr (Site) taken = ws_fast_branch(ctx, pc, insn, taken);
        return slot_then_jump(ctx, pc + 4, branch_to(taken));
    } else if constexpr (Key == 0x01) {
        if (rt() > 1 || !leaf_prologue<ROLES_REGIMM>(ctx, pc, insn)) return decline();
        int taken = (s32(ctx->gpr[rs()]) < 0) == (rt() == 0);
        if constexpr (Site) taken = ws_fast_branch<PSX_GATE_WS_AUTO_CULL>(ctx, pc, insn, taken);
        return slot_then_jump(ctx, pc + 4, branch_to(taken));
    } else if constexpr (Key == 0x02) {
        if (!leaf_prologue<ROLES_J>(ctx, pc, insn)) return decline();
        return slot_then_jump(ctx, pc + 4, ((insn & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u));
    } else if constexpr (Key == special_key(0x08)) {
        if (!leaf_prologue<ROLES_JR>(ctx, pc, insn)) return decline();
        const u32 a = ctx->gpr[rs()];
        if (a & 3) return address_error(ctx, pc, a, EXC_ADEL);
        return slot_then_jump(ctx, pc + 4, a);
    } else if constexpr (Key == OTHER_KEY) {
        return exec_full(ctx, pc, insn, next_out);
    } else {
        return decline();
    }
}

template <u32 Key>
[[gnu::noinline]] int leaf_site(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    return leaf_op<false, Key, true>(ctx, pc, insn, next_out);
}

// The keys exec_fast takes, each with its case in leaf_op (LB and LBU only
// decline there); every other key is one exec_fast declines at once, with
// nothing done, and goes to the plain steps as OTHER_KEY.
constexpr u32 leaf_case(u32 key) {
    constexpr u8 cases[] = {0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                            0x20, 0x21, 0x23, 0x24, 0x25, 0x28, 0x29, 0x2B, 64 + 0x00, 64 + 0x02, 64 + 0x03, 64 + 0x04,
                            64 + 0x06, 64 + 0x07, 64 + 0x08, 64 + 0x20, 64 + 0x21, 64 + 0x22, 64 + 0x23,
                            64 + 0x24, 64 + 0x25, 64 + 0x26, 64 + 0x27, 64 + 0x2A, 64 + 0x2B};
    for (const u8 c : cases)
        if (c == key) return key;
    return OTHER_KEY;
}

template <u32 Key>
int leaf_entry(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    return leaf_op<false, Key>(ctx, pc, insn, next_out);
}

// The keys of the control transfers a delay slot refuses: REGIMM, J, JAL,
// the four branches, JR and JALR.
constexpr bool slot_refuses(u32 key) { return (key >= 1 && key <= 7) || key == special_key(8) || key == special_key(9); }

constexpr u32 slot_case(u32 key) { return slot_refuses(key) ? key : leaf_case(key); }

// A delay slot's word and then the jump to target.
template <u32 Key>
int slot_leaf_entry(CPUState *ctx, u32 slot_pc, u32 insn, u32 target) {
    if constexpr (slot_refuses(Key)) {
        return refuse("control-transfer in delay slot", insn, slot_pc);
    } else if (leaf_op<true, Key>(ctx, slot_pc, insn, nullptr) == 0) [[likely]] {
        ++g_dirty_ram_insns_run;
        ctx->pc = target;
        return 1;
    }
    return slot_then_jump_short(ctx, slot_pc, insn, target);
}

using LeafEntry = int (*)(CPUState *, u32, u32, u32 *);
using SlotLeafEntry = int (*)(CPUState *, u32, u32, u32);

// Key 0 (SPECIAL) jumps again on the function field: a primary opcode then
// costs one shift to find.
int special_leaf_entry(CPUState *ctx, u32 pc, u32 insn, u32 *next_out);
int special_slot_leaf_entry(CPUState *ctx, u32 slot_pc, u32 insn, u32 target);

// The jump tables: each word goes to its case with a tail jump.
template <std::size_t... K>
constexpr std::array<LeafEntry, sizeof...(K)> leaf_table(std::index_sequence<K...>) {
    return {(K == 0 ? &special_leaf_entry : &leaf_entry<leaf_case(K)>)...};
}
template <std::size_t... K>
constexpr std::array<SlotLeafEntry, sizeof...(K)> slot_leaf_table(std::index_sequence<K...>) {
    return {(K == 0 ? &special_slot_leaf_entry : &slot_leaf_entry<slot_case(K)>)...};
}
constexpr auto k_leaf_entries = leaf_table(std::make_index_sequence<128>{});
constexpr auto k_slot_leaf_entries = slot_leaf_table(std::make_index_sequence<128>{});

int special_leaf_entry(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    return k_leaf_entries[special_key(insn & 63)](ctx, pc, insn, next_out);
}
int special_slot_leaf_entry(CPUState *ctx, u32 slot_pc, u32 insn, u32 target) {
    return k_slot_leaf_entries[special_key(insn & 63)](ctx, slot_pc, insn, target);
}

// A branch or jump's slot word and then the jump, as fast_branch_tail ends.
// Entered only from a branch whose prologue ran in line: that wrote none of
// the flags of leaf_open, so it still holds for the slot.
// The slot's table refuses control transfers as exec_delay_slot does.
[[gnu::always_inline]] inline int slot_word_then_jump(CPUState *ctx, u32 slot_pc, u32 insn, u32 target) {
    return k_slot_leaf_entries[insn >> 26](ctx, slot_pc, insn, target);
}

// The same for a slot fetched elsewhere than from main RAM.
[[gnu::noinline]] int slot_then_jump_outside_ram(CPUState *ctx, u32 slot_pc, u32 target) {
    return slot_word_then_jump(ctx, slot_pc, fetch_word_slow(slot_pc), target);
}

// fetch_word in line for main RAM only, so the branch's case makes no call.
[[gnu::always_inline]] inline int slot_then_jump(CPUState *ctx, u32 slot_pc, u32 target) {
    if ((slot_pc & 0x1F800000u) != 0) [[unlikely]]
        return slot_then_jump_outside_ram(ctx, slot_pc, target);
    return slot_word_then_jump(ctx, slot_pc, fetch_word(slot_pc), target);
}

}  // namespace

PsxGateSwitch<int, PSX_GATE_FAST_PATHS_OFF, DirtyRamFastPathsOffRule> g_dirty_ram_fast_paths{1};

namespace {
// exec_one_fetched with the in-line cases closed.
[[gnu::noinline]] int exec_one_closed(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    if (short_path_open()) return exec_one_short(ctx, pc, insn, next_out);
    return exec_full(ctx, pc, insn, next_out);
}
}  // namespace

int exec_one_fetched(CPUState *ctx, u32 pc, u32 insn, u32 *next_out) {
    *next_out = pc + 4;
    if (leaf_open()) [[likely]]
        return k_leaf_entries[insn >> 26](ctx, pc, insn, next_out);
    return exec_one_closed(ctx, pc, insn, next_out);
}

namespace {

// Instructions from pc until the page end, the stop address or the limit ends
// the stretch: the stretch ends after the instruction whose successor leaves
// the page, is stop, or after which the count reaches limit (at least 1).
inline u32 straight_left(u32 pc, u32 stop, u64 count, u64 limit) {
    u32 left = (0x1000u - (pc & 0xFFFu) + 3u) >> 2;
    const u32 to_stop = stop - pc;
    // stop a whole number of words ahead, nearer than the page end (0 wraps).
    if ((to_stop & 3u) == 0 && to_stop - 4u < (left - 1u) * 4u) left = to_stop >> 2;
    if (count >= limit) left = 1;
    else if (limit - count < left) left = u32(limit - count);
    return left;
}

// RAM size is a whole number of pages: one word of the page in RAM means all are.
inline bool straight_in_ram(u32 pc) { return (pc & PSX_PHYS_MASK) < g_psx_ram_size && (pc & 3u) == 0; }

// left: as straight_left. RamPc: the stretch stands word-aligned in main RAM,
// so it fetches directly and makes each executed mark itself, walking the
// page's bits. An instruction the short path then declines is marked early,
// but the caller runs it with the plain steps at once, which mark it anyway.
// With a link, a control transfer that the link completes and that leads to
// another stretch of the same kind goes on here.
template <bool RamPc>
int run_straight_loop(CPUState *ctx, u32 *pc_io, u64 *count_io, u32 left, u32 stop, u64 limit,
                      DirtyRamStraightLink *link) {
    u32 pc = *pc_io;
    u64 count = *count_io;  // in a register: the stores below cannot alias it
    Walk w;
    if constexpr (RamPc) w = Walk::at(pc);
    // Both paths give the same results, so the switch is only read where a
    // stretch starts or goes on past a transfer.
    if (!g_dirty_ram_fast_paths) return -1;
    int result = -1;
    for (;;) {
        if (!fast_path_open()) {
            result = -1;
            break;
        }
        u32 insn;
        if constexpr (RamPc) {
            __builtin_memcpy(&insn, g_psx_ram + (pc & g_psx_ram_mask), 4);
            w.mark(pc);
        } else {
            insn = fetch_word(pc);
        }
        result = exec_fast<false, RamPc>(ctx, pc, insn, w);
        // One test for the common case: ran in line, nothing refused.
        if ((u32(result) | g_unsupported_seen) != 0) [[unlikely]] {
            // Declined (not run) or refused in its delay slot: not counted.
            if (result < 0 || g_unsupported_seen) break;
            ++g_dirty_ram_insns_run;
            ++count;
            if (!link) break;
            *count_io = count;
            u32 next;
            if (link->transfer(ctx, link->cookie, &next)) {
                link->handled = true;
                break;
            }
            if (!straight_in_ram(next) && RamPc) {
                // The dispatcher starts the next stretch, of the other kind.
                link->handled = true;
                pc = next;
                break;
            }
            pc = next;
            if (!g_dirty_ram_fast_paths) {
                result = -1;
                break;
            }
            left = straight_left(pc, stop, count, limit);
            if constexpr (RamPc) w = Walk::at(pc);
            continue;
        }
        ++g_dirty_ram_insns_run;
        ++count;
        if (--left == 0) break;
        pc += 4;
        if constexpr (RamPc) w.step();
    }
    *pc_io = pc;
    *count_io = count;
    return result;
}

}  // namespace

int dirty_ram_run_straight(CPUState *ctx, u32 *pc_io, u32 stop, u64 *count_io, u64 limit, DirtyRamStraightLink *link) {
    const u32 pc = *pc_io;
    const u32 left = straight_left(pc, stop, *count_io, limit);
    if (straight_in_ram(pc)) return run_straight_loop<true>(ctx, pc_io, count_io, left, stop, limit, link);
    return run_straight_loop<false>(ctx, pc_io, count_io, left, stop, limit, link);
}

int exec_delay_slot(CPUState *ctx, u32 slot_pc) {
    const u32 insn = fetch_word(slot_pc);
    const u32 op = insn >> 26;
    if ((op - 1u) < 7u || (op == 0 && ((insn & 63) | 1u) == 9u)) return refuse("control-transfer in delay slot", insn, slot_pc);
    int result = -1;
    if (g_dirty_ram_fast_paths && fast_path_open()) result = exec_fast<true>(ctx, slot_pc, insn);
    if (result < 0) {
        u32 next;
        result = exec_full(ctx, slot_pc, insn, &next);
    }
    ++g_dirty_ram_insns_run;
    return result;
}

u32 fetch_word_slow(u32 addr) {
    u32 v;
    if (psx_peek_word(addr & ~3u, &v)) return v;
    return 0xFFFFFFFFu;
}

bool dirty_ram_word_looks_decodable(u32 word) {
    const u32 op = word >> 26;
    if (op == 0) {
        const u32 f = word & 63;
        switch (f) {
            case 0: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 0x0C: case 0x0D:
            case 0x10: case 0x11: case 0x12: case 0x13: case 0x18: case 0x19: case 0x1A: case 0x1B:
            case 0x2A: case 0x2B: return true;
            default: return f >= 0x20 && f <= 0x27;
        }
    }
    if (op == 1) {
        const u32 rt = (word >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 0x10 || rt == 0x11;
    }
    if (op >= 2 && op <= 0x10) return true;
    if (op >= 0x20 && op <= 0x26) return true;
    if (op >= 0x28 && op <= 0x2B) return true;
    switch (op) {
        case 0x12: case 0x2E: case 0x30: case 0x32: case 0x38: case 0x3A: return true;
        default: return false;
    }
}

void dirty_ram_ld_delay_discard() {
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    s_ld_pend_val = 0;
    s_ld_pend_rt = 0;
}

void dirty_ram_ld_delay_save(DirtyRamLdDelayRecord *rec) {
    if (!rec) return;
    rec->reg = s_ld_pend_rt;
    rec->value = s_ld_pend_val;
    rec->age = s_ld_pend_age;
    rec->armed = s_ld_pend_armed;
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelayRecord *rec) {
    if (!rec) return;
    s_ld_pend_rt = rec->reg & 31;
    s_ld_pend_val = rec->value;
    s_ld_pend_age = rec->age;
    s_ld_pend_armed = rec->armed;
}

u32 dirty_ram_ld_delay_flush(u32 *regs) {
    if (!s_ld_pend_armed) return 0;
    const u32 rt = s_ld_pend_rt;
    ld_slot_commit_into(regs);
    return rt;
}

int psx_exec_phase() { return g_exec_phase; }

int dirty_ram_interp_is_active() { return g_dirty_interp_active; }

void dirty_ram_interp_reset_for_boot() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    g_unsupported_seen = 0;
    g_unsupported_reason = nullptr;
    g_unsupported_insn = 0;
    g_unsupported_pc = 0;
    g_dirty_ram_aborts = 0;
    g_dirty_ram_insns_run = 0;
    dirty_ram_ld_delay_discard();
}

void dirty_ram_interp_fill_core_hooks(PsxCoreHooks *hooks) {
    if (hooks) hooks->interp_ld_delay_discard = dirty_ram_ld_delay_discard;
}
