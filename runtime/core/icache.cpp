// Instruction-cache tags, isolated-cache stores, and the MULT/DIV and GTE busy model.
#include <cstdlib>
#include <cstring>

#include "psx_cycles.h"
#include "psx_icache.h"

u32 g_psx_icache_tv[1024];
PsxGateSwitch<int, PSX_GATE_ICACHE_OFF, PsxIcacheOffRule> g_psx_icache_active{-1};

namespace {

int s_env_switch = -1;
int s_shadow_state = 0;  // 0 idle, 1 recording, 2 replaying
u32 s_shadow_entry[1024];
u32 s_shadow_live[1024];

constexpr u8 MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 10, 10, 10, 10, 10, 10, 10, 10, 10, 7, 255, 255};

constexpr u8 gte_latency_table_entry(u32 f) {
    switch (f) {
        case 0x00: case 0x01: return 14;
        case 0x06: return 7;
        case 0x0C: return 5;
        case 0x10: case 0x11: case 0x12: return 7;
        case 0x13: return 18;
        case 0x14: return 12;
        case 0x16: return 43;
        case 0x1A: return 7;
        case 0x1B: return 16;
        case 0x1C: return 10;
        case 0x1E: return 13;
        case 0x20: return 29;
        case 0x28: return 4;
        case 0x29: return 7;
        case 0x2A: return 16;
        case 0x2D: case 0x2E: return 4;
        case 0x30: return 22;
        case 0x3D: case 0x3E: return 4;
        case 0x3F: return 38;
        default: return 0;
    }
}

bool model_acts() {
    if (g_ls_replay_active && s_shadow_state != 2) return false;
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active == 1;
}

// Current guest cycle with nothing left in the batch.
u64 exact_now() {
    psx_cyc_batch_flush();
    return psx_cycle_count;
}

// Device-time advance: not divided by the guest cycle scale.
void advance_unscaled(u64 cycles) {
    while (cycles > 0) {
        const u32 step = cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(cycles);
        psx_advance_cycles(step);
        cycles -= step;
    }
}

}  // namespace

int psx_icache_enabled() {
    if (s_env_switch < 0) {
        const char *v = std::getenv("PSX_ICACHE");
        s_env_switch = (v && v[0] == '0') ? 0 : 1;
    }
    return s_env_switch;
}

void psx_icache_reset() {
    g_psx_icache_active = psx_icache_enabled();
    for (u32 &tag : g_psx_icache_tv) tag = 1;
}

void psx_icache_fetch(CPUState *cpu, u32 pc) {
    if (!model_acts()) return;
    const u32 e = (pc >> 2) & 0x3FFu;
    if (g_psx_icache_tv[e] == pc) return;
    // A refill ends any overlap with an outstanding load.
    cpu->load_absorb[cpu->load_absorb_which] = 0;
    cpu->load_absorb_which = 0;
    if (pc > 0x9FFFFFFFu) {
        psx_cpu_charge(4);
        return;
    }
    const u32 base = pc & ~0xFu;
    const u32 w = (pc >> 2) & 3u;
    u32 *line = &g_psx_icache_tv[e & ~3u];
    for (u32 k = 0; k < 4; ++k) line[k] = base + 4 * k + (k >= w ? 0 : 2);
    psx_cpu_charge(7 - w);
}

void psx_icache_fetch_miss(CPUState *cpu, u32 pc) { psx_icache_fetch(cpu, pc); }
void psx_icache_fetch_fn(CPUState *cpu, u32 pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_isc_store(u32 cache_ctrl, u32 address, u32 value) {
    if (!model_acts()) return;
    if (!(cache_ctrl & 0x800u) || !(cache_ctrl & 0x7u)) return;
    const u32 base = address & ~0xFu;
    u32 f = 0;
    if (cache_ctrl & 0x4u) f = (value << ((address & 3u) * 8)) & 0xFu;
    u32 *line = &g_psx_icache_tv[((address >> 4) & 0xFFu) * 4];
    for (u32 k = 0; k < 4; ++k) line[k] = base + 4 * k + ((f >> k) & 1u ? 0 : 2);
}

int psx_icache_shadow_record_begin() {
    if (s_shadow_state != 0) return 0;
    std::memcpy(s_shadow_entry, g_psx_icache_tv, sizeof s_shadow_entry);
    s_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin() {
    if (s_shadow_state != 1) return 0;
    std::memcpy(s_shadow_live, g_psx_icache_tv, sizeof s_shadow_live);
    std::memcpy(g_psx_icache_tv, s_shadow_entry, sizeof s_shadow_entry);
    s_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end() {
    if (s_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof s_shadow_live);
    s_shadow_state = 0;
}

void psx_icache_shadow_abort() {
    if (s_shadow_state == 2) std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof s_shadow_live);
    s_shadow_state = 0;
}

u32 psx_mult_latency_u(u32 x) { return MULT_TAB24[__builtin_clz(x | 0x400u)]; }

u32 psx_mult_latency_s(s32 x) { return psx_mult_latency_u(u32(x ^ (x >> 31))); }

u32 psx_gte_cmd_latency(u32 cmd) { return gte_latency_table_entry(cmd & 0x3Fu); }

void psx_muldiv_set(CPUState *cpu, u32 latency) {
    const u64 now = exact_now();
    cpu->muldiv_ready_cycle = now + psx_cyc_scale(latency);
}

void psx_muldiv_stall(CPUState *cpu) {
    const u64 now = exact_now();
    if (now >= cpu->muldiv_ready_cycle) return;
    const u64 w = cpu->muldiv_ready_cycle - now;
    if (w == 1) {
        cpu->muldiv_ready_cycle = now;
        return;
    }
    u8 &credit = cpu->load_absorb[cpu->load_absorb_which];
    credit = w >= credit ? 0 : u8(credit - w);
    advance_unscaled(w);
}

u64 psx_gte_set(CPUState *cpu, u32 latency) {
    u64 now = exact_now();
    if (now < cpu->gte_ready_cycle) {
        advance_unscaled(cpu->gte_ready_cycle - now);
        now = exact_now();
    }
    cpu->gte_ready_cycle = now + psx_cyc_scale(latency);
    return cpu->gte_ready_cycle;
}

void psx_gte_stall(CPUState *cpu) {
    const u64 now = exact_now();
    if (now < cpu->gte_ready_cycle) advance_unscaled(cpu->gte_ready_cycle - now);
}

void psx_gte_read(CPUState *cpu, u32 reg) {
    const u64 now = exact_now();
    const u64 w = cpu->gte_ready_cycle > now ? cpu->gte_ready_cycle - now : 0;
    cpu->load_pending_absorb = u32(w);
    advance_unscaled(w);
    cpu->load_pending_reg = u8(reg & 31);
}
