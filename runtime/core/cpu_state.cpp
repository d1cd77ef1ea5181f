// Context reset and the CPU and CPU-timing savestate sections.
#include "cpu_state.h"

#include <cstdio>
#include <cstring>

#include "psx_icache.h"
#include "psx_interrupts.h"
#include "le_bytes.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

// Tells the resync after a restore that the state carried its own timing, which
// psx_cpu_timing_reset would otherwise overwrite.
int s_timing_restored = 0;


// Number of leading bits equal to the sign bit (32 for 0 and all ones).
u32 leading_sign_bits(u32 v) {
    // Inverting negative values leaves only leading zeros to count: 0xFFFF0000 becomes 0x0000FFFF
    // and gives 16. Zero is handled apart because __builtin_clz is undefined for it.
    const u32 x = (v & 0x80000000u) ? ~v : v;
    return x == 0 ? 32u : u32(__builtin_clz(x));
}

inline u32 cycles_left(u64 ready, u64 now) { return ready > now ? u32(ready - now) : 0; }

}  // namespace

// The memset also wipes the memory callbacks and COP0, so everything that must not be zero is set
// after it. Two modules are given pointers into this context, which must therefore stay at its
// address while they use them.
void psx_cpu_reset(CPUState *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->load_pending_reg = PSX_LOAD_NO_REG;
    psx_icache_reset();
    ctx->read_word = psx_read_word;
    ctx->write_word = psx_write_word;
    ctx->read_half = psx_read_half;
    ctx->write_half = psx_write_half;
    ctx->read_byte = psx_read_byte;
    ctx->write_byte = psx_write_byte;
    ctx->pc = PSX_RESET_VECTOR;
    ctx->cop0[PSX_COP0_SR] = PSX_SR_BEV;
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
}

// Word layout: 0 to 31 general registers, 32 pc, 33 hi, 34 lo, 35 to 66 COP0, 67 to 98 GTE data,
// 99 to 130 GTE control. Words are written in little-endian order whatever the host uses, and the
// loader relies on the same indices.
void psx_cpu_section_save(const CPUState *ctx, u8 out[PSX_CPU_SECTION_BYTES]) {
    u32 words[131];
    std::memcpy(words, ctx->gpr, sizeof ctx->gpr);
    words[32] = ctx->pc;
    words[33] = ctx->hi;
    words[34] = ctx->lo;
    std::memcpy(words + 35, ctx->cop0, sizeof ctx->cop0);
    std::memcpy(words + 67, ctx->cop2_data, 31 * sizeof(u32));
    // The GTE's LZCR is derived from LZCS, so the section stores it recomputed.
    words[98] = leading_sign_bits(ctx->cop2_data[30]);
    std::memcpy(words + 99, ctx->cop2_ctrl, sizeof ctx->cop2_ctrl);
    for (int i = 0; i < 131; ++i) le_put32(out + 4 * i, words[i]);
}

int psx_cpu_section_load(CPUState *ctx, const u8 *data, std::size_t size) {
    // Checked before anything is written, so a refused section leaves the context as it was.
    if (size != PSX_CPU_SECTION_BYTES) {
        std::fprintf(stderr, "vexilcast: savestate CPU section is %zu bytes (expected %zu)\n", size,
                     PSX_CPU_SECTION_BYTES);
        return 0;
    }
    u32 words[131];
    for (int i = 0; i < 131; ++i) words[i] = le_get32(data + 4 * i);
    std::memcpy(ctx->gpr, words, sizeof ctx->gpr);
    ctx->pc = words[32];
    ctx->hi = words[33];
    ctx->lo = words[34];
    std::memcpy(ctx->cop0, words + 35, sizeof ctx->cop0);
    std::memcpy(ctx->cop2_data, words + 67, sizeof ctx->cop2_data);
    std::memcpy(ctx->cop2_ctrl, words + 99, sizeof ctx->cop2_ctrl);
    // Runs last because it needs the complete register set in place.
    if (g_psx_hooks.gte_canonicalize_cpu_state) g_psx_hooks.gte_canonicalize_cpu_state(ctx);
    return 1;
}

// Ready times are saved as cycles still to go, not as absolute counts: ready at 1050 with the
// count at 1000 stores 50, and a time already past stores 0. load_absorb has bytes 8 to 40; the
// single-byte fields follow from 41.
void psx_cpu_timing_save(const CPUState *ctx, u8 out[PSX_CPU_TIMING_SECTION_BYTES]) {
    const u64 now = psx_get_cycle_count();
    le_put32(out, cycles_left(ctx->gte_ready_cycle, now));
    le_put32(out + 4, cycles_left(ctx->muldiv_ready_cycle, now));
    std::memcpy(out + 8, ctx->load_absorb, sizeof ctx->load_absorb);
    out[41] = ctx->load_absorb_which;
    out[42] = ctx->load_last_reg;
    out[43] = ctx->load_pending_reg;
    le_put32(out + 44, ctx->load_pending_absorb);
}

int psx_cpu_timing_load(CPUState *ctx, const u8 *data, std::size_t size) {
    if (size != PSX_CPU_TIMING_SECTION_BYTES) {
        std::fprintf(stderr, "vexilcast: savestate CPU timing section is %zu bytes (expected %zu)\n", size,
                     PSX_CPU_TIMING_SECTION_BYTES);
        return 0;
    }
    // The saved distances are added to the current count, so that count must be restored before
    // this section: 50 left at count 7000 means ready at 7050.
    const u64 now = psx_get_cycle_count();
    ctx->gte_ready_cycle = now + le_get32(data);
    ctx->muldiv_ready_cycle = now + le_get32(data + 4);
    std::memcpy(ctx->load_absorb, data + 8, sizeof ctx->load_absorb);
    ctx->load_absorb_which = data[41];
    ctx->load_last_reg = data[42];
    ctx->load_pending_reg = data[43];
    ctx->load_pending_absorb = le_get32(data + 44);
    // Set only after a full load; a section of the wrong size leaves the flag alone.
    s_timing_restored = 1;
    return 1;
}

int psx_cpu_timing_was_restored() { return s_timing_restored; }

// Cleared once a restore has been dealt with, or a later state without a timing section would keep
// stale timing.
void psx_cpu_timing_clear_restored() { s_timing_restored = 0; }

// A ready time equal to now means that nothing is outstanding, as cycles_left counts only times
// after now.
void psx_cpu_timing_reset(CPUState *ctx, u64 now) {
    ctx->gte_ready_cycle = now;
    ctx->muldiv_ready_cycle = now;
    std::memset(ctx->load_absorb, 0, sizeof ctx->load_absorb);
    ctx->load_absorb_which = 0;
    ctx->load_last_reg = PSX_LOAD_NO_REG;
    ctx->load_pending_reg = PSX_LOAD_NO_REG;
    ctx->load_pending_absorb = 0;
}
