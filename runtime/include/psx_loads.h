// Timed guest loads: the load-delay scoreboard and per-region load budgets,
// plus the untimed RAM reads compiled code uses for most sub-word loads.
#pragma once

#include "cpu_state.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "psx_ports.h"

extern int g_dma_exec_depth;

// Cached PSX_LOAD_DELAY switch: -1 until first use.
extern int g_psx_load_delay_on;
int psx_load_delay_enabled();

inline bool psx_load_delay_on() {
    return g_psx_load_delay_on >= 0 ? g_psx_load_delay_on != 0 : psx_load_delay_enabled() != 0;
}

u32 psx_cyc_load_word_slow(CPUState *ctx, u32 address, u32 rt, u32 read_mask);
u32 psx_cyc_load_half_slow(CPUState *ctx, u32 address, u32 rt, u32 read_mask);
u32 psx_cyc_load_byte(CPUState *ctx, u32 address, u32 rt, u32 read_mask);
void psx_cyc_load_word_timing_only(CPUState *ctx, u32 address, u32 rt, u32 read_mask);
u32 psx_cyc_lwc2_read(CPUState *ctx, u32 address);

// Commits the pending load (a load to the same register supersedes it) and
// returns the register committed, 32 when none was pending.
inline u8 psx_ld_commit_cancel(CPUState *ctx, u32 rt) {
    const u8 p = ctx->load_pending_reg;
    u8 q;
    u8 cancel;
    if (p == rt) {
        q = 0;
        cancel = ctx->load_absorb_which;
    } else {
        q = p;
        cancel = u8(ctx->load_absorb_which | (p & 31));
    }
    ctx->load_absorb[q] = u8(ctx->load_pending_absorb);
    ctx->load_last_reg = q;
    ctx->load_pending_reg = PSX_LOAD_NO_REG;
    ctx->load_absorb[cancel] = 0;
    ctx->load_absorb_which = 0;
    return q;
}

inline bool psx_load_is_ram(u32 address) { return address <= 0xBFFFFFFFu && (address & 0x1F800000u) == 0; }

// Word load into a CPU register; generated code inlines it with constant rt and mask.
inline u32 psx_cyc_load_word(CPUState *ctx, u32 address, u32 rt, u32 read_mask) {
    // A read watch sees word loads on the slow path only.
    if (psx_load_is_ram(address) && (g_ls_mode | g_ds_recording | g_ram_read_watch_active) == 0) [[likely]] {
        if (psx_load_delay_on()) {
            psx_ld_draw(ctx);
            psx_ld_zero_reads(ctx, read_mask);
            const u8 q = psx_ld_commit_cancel(ctx, rt);
            ctx->load_pending_absorb = 5;
            psx_cyc_charge(q == PSX_LOAD_NO_REG ? 7 : 5);
            ctx->load_pending_reg = u8(rt);
        }
        u32 v;
        __builtin_memcpy(&v, g_psx_ram + (address & g_psx_ram_mask), 4);
        return v;
    }
    return psx_cyc_load_word_slow(ctx, address, rt, read_mask);
}

inline bool psx_native_span_direct(u32 address) {
    return address <= 0xBFFFFFFFu && (g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active |
                                      g_dma_exec_depth) == 0 &&
           (address & 0x1F800000u) == 0;
}

inline u32 psx_native_span_word(CPUState *ctx, u32 address) {
    const u32 offset = address & g_psx_ram_mask;
    if (psx_native_span_direct(address) && offset <= g_psx_ram_mask - 3) [[likely]] {
        u32 v;
        __builtin_memcpy(&v, g_psx_ram + offset, 4);
        return v;
    }
    return ctx->read_word(address);
}

inline u32 psx_native_span_half(CPUState *ctx, u32 address) {
    const u32 offset = address & g_psx_ram_mask;
    if (psx_native_span_direct(address) && offset <= g_psx_ram_mask - 1) [[likely]] {
        u16 v;
        __builtin_memcpy(&v, g_psx_ram + offset, 2);
        return v;
    }
    return ctx->read_half(address);
}

inline u32 psx_native_span_byte(CPUState *ctx, u32 address) {
    if (psx_native_span_direct(address)) [[likely]]
        return g_psx_ram[address & g_psx_ram_mask];
    return ctx->read_byte(address);
}
