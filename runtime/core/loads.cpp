// Load budgets by region and the out-of-line timed load paths.
#include <cstdlib>

#include "psx_loads.h"

#include "memory.h"

int g_psx_load_delay_on = -1;

namespace {

enum LoadKind { LOAD_WORD = 0, LOAD_HALF = 1, LOAD_BYTE = 2, LOAD_LWC2 = 3 };

int s_mmio_wait = -1;
int s_poll_proof = -1;

bool env_on_unless_zero(const char *name) {
    const char *v = std::getenv(name);
    return !(v && v[0] == '0');
}

bool mmio_wait_on() {
    if (s_mmio_wait < 0) s_mmio_wait = env_on_unless_zero("PSX_MMIO_WAIT") ? 1 : 0;
    return s_mmio_wait != 0;
}

int poll_proof_cycles() {
    if (s_poll_proof < 0) {
        const char *v = std::getenv("PSX_POLL_PROOF");
        s_poll_proof = (v && *v) ? std::atoi(v) : 0;
    }
    return s_poll_proof;
}

// By device, for phys in 0x1F801000-0x1F802FFF: the SPU, the CD-ROM, and the
// registers answering in 3 cycles (DMA, timers, interrupts, serial ports,
// memory control, GPU, MDEC); anything else there 2 (LWC2 1).
constexpr u8 device_budget(u32 phys, LoadKind kind) {
    constexpr u8 spu[4] = {38, 18, 18, 37}, cdrom[4] = {26, 14, 8, 25}, quick[4] = {3, 3, 3, 2};
    if (phys < 0x1F801800u) {
        if (phys <= 0x1F801023u || phys - 0x1F801040u <= 0x1Fu || phys - 0x1F801070u <= 7u || phys - 0x1F801080u <= 0xBFu)
            return quick[kind];
    } else if (phys <= 0x1F80180Fu) {
        return cdrom[kind];
    } else if (phys - 0x1F801810u <= 7u || phys - 0x1F801820u <= 7u) {
        return quick[kind];
    } else if (phys - 0x1F801C00u <= 0x3FFu) {
        return spu[kind];
    }
    return kind == LOAD_LWC2 ? 1 : 2;
}

// device_budget by word of the first 4 KiB (every region there starts and
// ends on a word), so a register poll costs one look-up; the rest answers 2.
constexpr auto k_device_budgets = [] {
    struct Table {
        u8 v[1024][4];
    } t{};
    for (u32 w = 0; w < 1024; ++w)
        for (u32 k = 0; k < 4; ++k) t.v[w][k] = device_budget(0x1F801000u + 4 * w, LoadKind(k));
    return t;
}();

constexpr bool budgets_by_word_hold() {
    for (u32 phys = 0x1F801000u; phys < 0x1F802000u; ++phys)
        for (u32 k = 0; k < 4; ++k)
            if (k_device_budgets.v[(phys - 0x1F801000u) >> 2][k] != device_budget(phys, LoadKind(k))) return false;
    return true;
}
static_assert(budgets_by_word_hold());

// Cycles a load from this address may hide behind later instructions.
inline u32 load_budget(u32 address, LoadKind kind) {
    if ((address & 0x1F800000u) == 0) return kind == LOAD_LWC2 ? 4 : 5;
    const u32 phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) return 0;
    const u32 io = phys - 0x1F801000u;
    if (io < 0x2000u && mmio_wait_on()) return io < 0x1000u ? k_device_budgets.v[io >> 2][kind] : device_budget(phys, kind);
    return kind == LOAD_LWC2 ? 1 : 2;
}

bool is_scratchpad(u32 address) {
    const u32 phys = address & 0x1FFFFFFFu;
    return phys >= 0x1F800000u && phys <= 0x1F8003FFu;
}

void charge_poll_proof(u32 address) {
    if ((address & 0x1F800000u) != 0 || g_ls_replay_active) return;
    const int extra = poll_proof_cycles();
    if (extra > 0) psx_cyc_charge(u32(extra));
}

// Steps 1-5 of a timed CPU load; the caller reads afterwards.
// A timed load's load-delay steps and charge, its budget asked of budget()
// at the charge; a scratchpad load charges nothing.
template <typename Budget>
[[gnu::always_inline]] inline void load_delay_steps(CPUState *ctx, u32 rt, u32 read_mask, bool scratchpad, Budget budget) {
    psx_ld_draw(ctx);
    psx_ld_zero_reads(ctx, read_mask);
    const u8 q = psx_ld_commit_cancel(ctx, rt);
    if (scratchpad) {
        ctx->load_pending_absorb = 0;
    } else {
        const u32 b = budget();
        ctx->load_pending_absorb = b;
        psx_cyc_charge_fast(q == PSX_LOAD_NO_REG ? b + 2 : b);
    }
    ctx->load_pending_reg = u8(rt);
}

[[gnu::always_inline]] inline void timed_cpu_load(CPUState *ctx, u32 address, u32 rt, u32 read_mask, LoadKind kind) {
    load_delay_steps(ctx, rt, read_mask, is_scratchpad(address), [&] { return load_budget(address, kind); });
    charge_poll_proof(address);
}

bool direct_ram_read_ok(u32 address) {
    return address <= 0xBFFFFFFFu && (address & 0x1F800000u) == 0 &&
           (g_ls_mode | g_ls_replay_active | g_dma_exec_depth | g_ds_recording | g_ram_read_watch_active) == 0;
}

}  // namespace

int psx_load_delay_enabled() {
    if (g_psx_load_delay_on < 0) g_psx_load_delay_on = env_on_unless_zero("PSX_LOAD_DELAY") ? 1 : 0;
    return g_psx_load_delay_on;
}

// A register read the guest read path would route to the register table
// without a hook looking at it.
inline bool plain_io_read(u32 address) {
    return address <= 0xBFFFFFFFu && (address & 0x1FFFFFFFu) - 0x1F801000u < 0x3000u && (g_ls_mode | g_ds_recording) == 0;
}

// A word of the first 4 KiB of registers with load timing and register
// waits on, no poll-proof charge and nothing watching reads: the register
// polls. timed_cpu_load's steps with the budget looked up at once.
[[gnu::always_inline]] inline bool register_poll_word(u32 address) {
    return address <= 0xBFFFFFFFu && (address & 0x1FFFFFFFu) - 0x1F801000u < 0x1000u &&
           ((g_psx_load_delay_on - 1) | (s_mmio_wait - 1) | s_poll_proof | g_ls_mode | g_ds_recording) == 0;
}

u32 psx_cyc_load_word_slow(CPUState *ctx, u32 address, u32 rt, u32 read_mask) {
    if (register_poll_word(address)) [[likely]] {
        const u32 phys = address & 0x1FFFFFFFu;
        load_delay_steps(ctx, rt, read_mask, false, [&] { return u32(k_device_budgets.v[(phys - 0x1F801000u) >> 2][LOAD_WORD]); });
        // The charge may have run a service that started watching reads.
        if ((g_ls_mode | g_ds_recording) == 0) [[likely]]
            return memory_io_read(phys, 4);
        return psx_read_word(address);
    }
    if (psx_load_delay_on()) timed_cpu_load(ctx, address, rt, read_mask, LOAD_WORD);
    if (plain_io_read(address)) return memory_io_read(address & 0x1FFFFFFFu, 4);
    return psx_read_word(address);
}

u32 psx_cyc_load_half_slow(CPUState *ctx, u32 address, u32 rt, u32 read_mask) {
    if (psx_load_delay_on()) timed_cpu_load(ctx, address, rt, read_mask, LOAD_HALF);
    if (plain_io_read(address)) return memory_io_read(address & 0x1FFFFFFFu, 2);
    return psx_read_half(address);
}

u32 psx_cyc_load_byte(CPUState *ctx, u32 address, u32 rt, u32 read_mask) {
    if (psx_load_delay_on()) timed_cpu_load(ctx, address, rt, read_mask, LOAD_BYTE);
    if (direct_ram_read_ok(address)) return g_psx_ram[address & g_psx_ram_mask];
    return psx_read_byte(address);
}

void psx_cyc_load_word_timing_only(CPUState *ctx, u32 address, u32 rt, u32 read_mask) {
    if (psx_load_delay_on()) timed_cpu_load(ctx, address, rt, read_mask, LOAD_WORD);
}

u32 psx_cyc_lwc2_read(CPUState *ctx, u32 address) {
    ctx->load_absorb[ctx->load_absorb_which] = 0;
    ctx->load_absorb_which = 0;
    if (is_scratchpad(address)) {
        ctx->load_pending_absorb = 0;
    } else {
        const u32 b = load_budget(address, LOAD_LWC2);
        ctx->load_pending_absorb = b;
        psx_cyc_charge(ctx->load_last_reg == PSX_LOAD_NO_REG ? b + 2 : b);
    }
    // A CPU load still in its delay slot is dropped uncommitted.
    ctx->load_pending_reg = PSX_LOAD_NO_REG;
    charge_poll_proof(address);
    if (direct_ram_read_ok(address)) {
        u32 v;
        __builtin_memcpy(&v, g_psx_ram + (address & g_psx_ram_mask), 4);
        return v;
    }
    return psx_read_word(address);
}
