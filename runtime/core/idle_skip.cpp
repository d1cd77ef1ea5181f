#include "idle_skip.h"

#include <cstdio>
#include <cstdlib>

#include "memory.h"
#include "psx_cycles.h"
#include "psx_gpr_names.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_loads.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Owned by code outside the compiled set; absent in a core-only link.
extern s32 g_precise_mode __attribute__((weak));

int g_idle_skip_enabled = -1;
int g_idle_skip_ext = -1;
int g_idle_note_suppress = 0;
u64 g_idle_skip_count = 0;
u64 g_idle_skip_cycles = 0;
u32 g_idle_skip_last_pc = 0;
u32 g_idle_skip_last_quantum = 0;

namespace {

constexpr u32 MAX_SITES = 16;
constexpr u32 MAX_HORIZON_SITES = 48;
constexpr u32 MAX_BODY_EDGES = 8;
constexpr u32 MAX_QUANTUM = 32768;
constexpr u32 STREAK_CAP = 999999;
constexpr u32 STREAK_BEFORE_SKIP = 3;
constexpr u64 MAX_SKIP = 1200000;
constexpr s32 NOT_CANDIDATE = -2, NO_REGISTER = -1;

bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] == '1';
}

// --- detector state ---

int s_idle_audited_only = 0;
u32 s_idle_sites[MAX_SITES];
u32 s_idle_site_count = 0;
void (*s_idle_host_write)(u32, u32) = nullptr;
u32 s_dummy_cell[3];
u32 *s_track = &s_dummy_cell[0];
u32 *s_last_addr = &s_dummy_cell[1];
u32 *s_last_val = &s_dummy_cell[2];

u32 s_idle_pc = 0;
bool s_idle_have_snap = false;
u32 s_idle_gpr[32];
u32 s_idle_hi = 0, s_idle_lo = 0;
u64 s_idle_last_cycle = 0, s_idle_last_stores = 0, s_idle_last_mmio = 0;
u32 s_idle_store_addr = 0xFFFFFFFFu, s_idle_store_val = 0;
u32 s_idle_quantum = 0;
s32 s_idle_progress_reg = NOT_CANDIDATE;
u32 s_idle_progress_delta = 0;
u32 s_idle_mem_progress = 0;
u32 s_idle_streak = 0;
u32 s_idle_edges = 0, s_idle_iter_edges = 0;

bool session_sync() { return g_psx_hooks.session_sync_active && g_psx_hooks.session_sync_active(); }
bool precise_mode() { return &g_precise_mode && g_precise_mode; }
bool tracker_real() { return s_track != &s_dummy_cell[0]; }
void disarm() { *s_track = 0; }

void note_counters() {
    s_idle_last_cycle = psx_get_cycle_count();
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
}

void restart(u32 pc) {
    s_idle_pc = pc;
    s_idle_streak = s_idle_quantum = s_idle_progress_delta = s_idle_mem_progress = 0;
    s_idle_progress_reg = NOT_CANDIDATE;
    s_idle_have_snap = false;
    s_idle_store_addr = 0xFFFFFFFFu;
    s_idle_edges = 0;
    note_counters();
}

void clear() {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = false;
    s_idle_edges = 0;
}

void clear_all() {
    clear();
    s_idle_quantum = s_idle_progress_delta = s_idle_mem_progress = 0;
    s_idle_progress_reg = NOT_CANDIDATE;
}

bool is_site(u32 pc) {
    for (u32 i = 0; i < s_idle_site_count; ++i)
        if (s_idle_sites[i] == pc) return true;
    return false;
}

void take_registers(const CPUState *cpu) {
    for (u32 r = 1; r < 32; ++r) s_idle_gpr[r] = cpu->gpr[r];
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
}

void snapshot(const CPUState *cpu, u32 pc, u32 a, u32 v) {
    if (g_mmio_access_count != s_idle_last_mmio) {
        restart(pc);
        return;
    }
    take_registers(cpu);
    s_idle_store_addr = a;
    s_idle_store_val = v;
    s_idle_have_snap = true;
    s_idle_progress_reg = NOT_CANDIDATE;
    note_counters();
    s_idle_iter_edges = s_idle_edges;
    s_idle_streak = s_idle_quantum = s_idle_progress_delta = s_idle_mem_progress = 0;
    s_idle_edges = 0;
}

void skip(CPUState *cpu) {
    u64 h = psx_idle_cycles_to_next_observable_event();
    if (h == 0) h = 1;
    const u64 q = s_idle_quantum;
    const u64 now = psx_get_cycle_count();
    const u64 synced = psx_devices_synced_cycle();
    const u64 lag = now > synced ? now - synced : 0;
    u64 k;
    if (s_idle_iter_edges != 0 || s_idle_mem_progress) {
        if (lag >= h) return;
        h -= lag;
        if (q >= h) return;
        k = s_idle_iter_edges != 0 ? (h - 1) / q : (h + q - 1) / q;
    } else {
        if (q >= h) return;
        k = (h + q - 1) / q;
    }
    if (s_idle_progress_reg > 0) {
        const u32 c = cpu->gpr[s_idle_progress_reg];
        k = c == 0 ? 0 : (k < u64(c) - 1 ? k : u64(c) - 1);
    }
    if (s_idle_mem_progress) {
        if (s_idle_store_val <= 1) return;
        if (k > u64(s_idle_store_val) - 1) k = u64(s_idle_store_val) - 1;
    }
    if (k == 0 || q * k > MAX_SKIP) return;
    if (s_idle_progress_reg > 0) cpu->gpr[s_idle_progress_reg] -= u32(k);
    if (s_idle_mem_progress) s_idle_host_write(s_idle_store_addr, s_idle_store_val - u32(k));
    g_idle_skip_last_pc = s_idle_pc;
    ++g_idle_skip_count;
    g_idle_skip_cycles += q * k;
    g_idle_skip_last_quantum = u32(q);
    psx_advance_cycles(u32(q * k));
    s_idle_streak = 0;
    take_registers(cpu);
    if (s_idle_mem_progress)
        s_idle_store_val -= u32(k);
    else
        s_idle_store_addr = 0xFFFFFFFFu;
    note_counters();
}

void compare(CPUState *cpu, u32 pc, u32 a, u32 v) {
    if (g_mmio_access_count != s_idle_last_mmio) {
        restart(pc);
        return;
    }
    s32 reg = NO_REGISTER;
    u32 delta = 0;
    if (cpu->hi != s_idle_hi || cpu->lo != s_idle_lo) {
        reg = NOT_CANDIDATE;
    } else {
        for (u32 r = 1; r < 32; ++r) {
            if (cpu->gpr[r] == s_idle_gpr[r]) continue;
            if (reg != NO_REGISTER) {
                reg = NOT_CANDIDATE;
                break;
            }
            delta = s_idle_gpr[r] - cpu->gpr[r];
            reg = delta == 1 ? s32(r) : NOT_CANDIDATE;
        }
    }
    u32 mem = 0;
    bool mismatch = false;
    if (a == 0xFFFFFFFFu) {
        mismatch = s_idle_store_addr != 0xFFFFFFFFu;
    } else if (a == s_idle_store_addr && v == s_idle_store_val - 1 && v > 1 && (reg <= 0 || cpu->gpr[reg] == v)) {
        mem = 1;
    } else {
        mismatch = true;
    }
    const u32 q = u32(psx_get_cycle_count() - s_idle_last_cycle);
    if (q < 1 || q > MAX_QUANTUM || reg == NOT_CANDIDATE) mismatch = true;
    if (mismatch) {
        s_idle_progress_reg = NOT_CANDIDATE;
        s_idle_streak = s_idle_quantum = s_idle_progress_delta = s_idle_mem_progress = 0;
    } else if (q == s_idle_quantum && reg == s_idle_progress_reg && delta == s_idle_progress_delta &&
               mem == s_idle_mem_progress && s_idle_iter_edges == s_idle_edges) {
        if (s_idle_streak <= STREAK_CAP) ++s_idle_streak;
    } else {
        s_idle_quantum = q;
        s_idle_progress_reg = reg;
        s_idle_progress_delta = delta;
        s_idle_mem_progress = mem;
        s_idle_streak = 1;
    }
    s_idle_store_addr = a;
    s_idle_store_val = v;
    s_idle_iter_edges = s_idle_edges;
    take_registers(cpu);
    s_idle_edges = 0;
    note_counters();
    if (s_idle_streak <= STREAK_BEFORE_SKIP || (s_idle_iter_edges != 0 && !s_idle_mem_progress)) return;
    skip(cpu);
}

void visit(CPUState *cpu, u32 pc, u32 a, u32 v) {
    if (!s_idle_have_snap)
        snapshot(cpu, pc, a, v);
    else
        compare(cpu, pc, a, v);
}

bool valid_store_target(u32 a) {
    if (a == 0xFFFFFFFFu || (a & 3u)) return false;
    const u32 phys = a & 0x1FFFFFFFu;
    return phys < 0x00800000u || (phys >= 0x1F800000u && phys <= 0x1F8003FFu);
}

// --- vsync query ---

u32 s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
u32 s_horizon_sites[MAX_HORIZON_SITES], s_extra_horizon_sites[MAX_HORIZON_SITES];
u32 s_horizon_site_count = 0, s_extra_horizon_site_count = 0;
u64 s_calls = 0, s_handled = 0, s_fallback_mode = 0, s_fallback_diagnostic = 0, s_fallback_layout = 0;
u64 s_horizon_hits = 0, s_horizon_cycles = 0, s_extra_horizon_hits = 0, s_extra_horizon_cycles = 0;
PsxIdleCdrom s_cdrom{};

bool in_list(const u32 *list, u32 n, u32 pc) {
    for (u32 i = 0; i < n; ++i)
        if (list[i] == pc) return true;
    return false;
}

void add_site(u32 *list, u32 *n, u32 pc) {
    if (pc == 0 || in_list(list, *n, pc) || *n >= MAX_HORIZON_SITES) return;
    list[(*n)++] = pc;
}

inline u32 bit(u32 r) { return 1u << r; }

void idle_skip_step(CPUState *cpu, u32 read_mask) { psx_cyc_step(cpu, read_mask); }

void store_word(CPUState *cpu, u32 pc, u32 address, u32 value) {
    g_debug_last_store_pc = pc;
    cpu->write_word(address, value);
}

void horizon_skip(CPUState *cpu) {
    if (!s_horizon_enabled || !s_cdrom.load_in_progress || !s_cdrom.load_in_progress()) return;
    const u32 ra = cpu->gpr[RA];
    const bool main_site = in_list(s_horizon_sites, s_horizon_site_count, ra);
    const bool extra_site = !main_site && in_list(s_extra_horizon_sites, s_extra_horizon_site_count, ra);
    if (!(s_horizon_any || main_site || (extra_site && s_extra_horizon_enabled))) return;
    u32 j = psx_idle_cycles_to_next_observable_event();
    if (j <= 64) {
        j = s_cdrom.cycles_to_irq ? s_cdrom.cycles_to_irq(0xFFFFFFFFu) : PSX_NO_EVENT;
        if (j <= 64 || j == PSX_NO_EVENT) return;
    }
    if (j > MAX_SKIP) return;
    psx_advance_cycles(j);
    if (extra_site) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += j;
    } else {
        ++s_horizon_hits;
        s_horizon_cycles += j;
    }
}

int perform(CPUState *cpu, u32 p, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache) {
    if (!s_enabled || cpu->gpr[4] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (precise_mode()) {
        ++s_fallback_diagnostic;
        return 0;
    }
    if (cpu->read_word(gpustat_ptr) != 0x1F801814u || cpu->read_word(timer1_ptr) != 0x1F801110u) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    horizon_skip(cpu);

    u32 *r = cpu->gpr;
    psx_icache_fetch(cpu, p);
    idle_skip_step(cpu, bit(V0));
    r[V0] = 0x80090000u;
    r[V0] = psx_cyc_load_word(cpu, gpustat_ptr, V0, bit(V0));
    idle_skip_step(cpu, bit(V1));
    r[V1] = 0x80090000u;
    r[V1] = psx_cyc_load_word(cpu, timer1_ptr, V1, bit(V1));
    psx_icache_fetch(cpu, p + 0x10);
    idle_skip_step(cpu, bit(SP));
    r[SP] -= 32;
    idle_skip_step(cpu, bit(SP) | bit(RA));
    store_word(cpu, p + 0x14, r[SP] + 24, r[RA]);
    idle_skip_step(cpu, bit(SP) | bit(S1));
    store_word(cpu, p + 0x18, r[SP] + 20, r[S1]);
    idle_skip_step(cpu, bit(SP) | bit(S0));
    store_word(cpu, p + 0x1C, r[SP] + 16, r[S0]);
    psx_icache_fetch(cpu, p + 0x20);
    psx_cyc_load_word_timing_only(cpu, 0x1F801814u, S0, bit(V0));
    r[S0] = 0;
    psx_cyc_load_word_timing_only(cpu, 0x1F801110u, V0, bit(V1));
    r[V0] = 0;
    idle_skip_step(cpu, bit(V1));
    r[V1] = 0x80090000u;
    r[V1] = psx_cyc_load_word(cpu, timer1_cache, V1, bit(V1));
    psx_icache_fetch(cpu, p + 0x30);
    idle_skip_step(cpu, 0);
    idle_skip_step(cpu, bit(V0) | bit(V1));
    r[V0] -= r[V1];
    idle_skip_step(cpu, bit(S0));
    idle_skip_step(cpu, bit(V0) | bit(S1));
    r[S1] = r[V0] & 0xFFFFu;
    psx_check_interrupts_at(cpu, p + 0x40);
    psx_icache_fetch(cpu, p + 0x40);
    idle_skip_step(cpu, bit(V0));
    r[V0] = 0x80090000u;
    r[V0] = psx_cyc_load_word(cpu, counter, V0, bit(V0));
    idle_skip_step(cpu, 0);
    idle_skip_step(cpu, 0);
    psx_check_interrupts_at(cpu, p + 0x130);
    psx_icache_fetch(cpu, p + 0x130);
    r[RA] = psx_cyc_load_word(cpu, r[SP] + 24, RA, bit(SP));
    r[S1] = psx_cyc_load_word(cpu, r[SP] + 20, S1, bit(SP));
    r[S0] = psx_cyc_load_word(cpu, r[SP] + 16, S0, bit(SP));
    idle_skip_step(cpu, bit(SP));
    r[SP] += 32;
    psx_icache_fetch(cpu, p + 0x140);
    idle_skip_step(cpu, bit(RA));
    idle_skip_step(cpu, 0);
    psx_check_interrupts_at(cpu, r[RA]);
    cpu->pc = r[RA];
    return 1;
}

}  // namespace

void psx_idle_skip_resync_after_restore(u64) {
    clear_all();
    s_idle_store_addr = 0xFFFFFFFFu;
}

int psx_idle_skip_is_enabled() {
    if (session_sync()) return 0;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_on("PSX_IDLE_SKIP") ? 1 : 0;
    return g_idle_skip_enabled;
}

void psx_idle_note_check(CPUState *cpu, u32 pc) {
    if (g_ls_replay_active || g_idle_note_suppress > 0) return;
    if (!psx_idle_skip_is_enabled()) {
        if (s_idle_audited_only) disarm();
        return;
    }
    if (s_idle_audited_only) {
        if (pc == 0 || !is_site(pc)) {
            clear_all();
            disarm();
            return;
        }
    } else if (pc == 0) {
        clear();
        return;
    }
    if (psx_get_in_exception() || precise_mode() || g_ls_mode != 0) {
        clear();
        if (s_idle_audited_only) disarm();
        return;
    }
    const u32 loop = s_idle_pc ? s_idle_pc : pc;
    if (g_idle_skip_ext < 0) g_idle_skip_ext = env_on("PSX_IDLE_SKIP_EXT") ? 1 : 0;
    const bool store_mode = g_idle_skip_ext && s_idle_host_write && tracker_real() && is_site(loop);
    if (!store_mode) {
        disarm();
        if (g_guest_store_count != s_idle_last_stores || pc != s_idle_pc) {
            restart(pc);
            return;
        }
        visit(cpu, pc, 0xFFFFFFFFu, 0);
        return;
    }
    *s_track = 1;
    if (s_idle_pc != 0 && pc != s_idle_pc) {
        if (s_idle_edges < MAX_BODY_EDGES && g_mmio_access_count == s_idle_last_mmio) {
            ++s_idle_edges;
            return;
        }
        restart(pc);
        return;
    }
    const u64 d = g_guest_store_count - s_idle_last_stores;
    if (d == 0) {
        if (pc != s_idle_pc)
            restart(pc);
        else
            visit(cpu, pc, 0xFFFFFFFFu, 0);
        return;
    }
    if (d == 1) {
        const u32 a = *s_last_addr;
        if (!valid_store_target(a) || pc != s_idle_pc) {
            restart(pc);
            return;
        }
        visit(cpu, pc, a, *s_last_val);
        return;
    }
    restart(pc);
}

void psx_idle_skip_set_host_writer(void (*writer)(u32, u32)) { s_idle_host_write = writer; }

void psx_idle_skip_set_store_tracker(u32 *armed, u32 *addr, u32 *val) {
    s_track = armed ? armed : &s_dummy_cell[0];
    s_last_addr = addr ? addr : &s_dummy_cell[1];
    s_last_val = val ? val : &s_dummy_cell[2];
}

void psx_idle_skip_set_store_counter_sites(const u32 *list, int n) {
    s_idle_site_count = 0;
    if (!list || n < 0) return;
    s_idle_site_count = u32(n) < MAX_SITES ? u32(n) : MAX_SITES;
    for (u32 i = 0; i < s_idle_site_count; ++i) s_idle_sites[i] = list[i];
}

void psx_idle_skip_set_audited_only(int flag) {
    clear_all();
    s_idle_audited_only = flag != 0;
    if (flag) disarm();
}

void psx_idle_skip_set_cdrom(const PsxIdleCdrom *cdrom) { s_cdrom = cdrom ? *cdrom : PsxIdleCdrom{}; }

void psx_vsync_query_hle_configure(u32 func, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache) {
    s_cfg_func = func;
    s_cfg_counter = counter;
    s_cfg_gpustat_ptr = gpustat_ptr;
    s_cfg_timer1_ptr = timer1_ptr;
    s_cfg_timer1_cache = timer1_cache;
}

int psx_vsync_query_hle_try(CPUState *cpu, u32 pc) {
    if (s_cfg_func == 0 || s_cfg_func != pc) return 0;
    ++s_calls;
    return perform(cpu, pc, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState *cpu, u32 pc, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache) {
    ++s_calls;
    return perform(cpu, pc, counter, gpustat_ptr, timer1_ptr, timer1_cache);
}

int psx_vsync_query_hle_set_enabled(int flag) { return s_enabled = flag != 0; }
int psx_vsync_query_hle_set_horizon_enabled(int flag) { return s_horizon_enabled = flag != 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag) { return s_extra_horizon_enabled = flag != 0; }
int psx_vsync_query_hle_set_horizon_any(int flag) { return s_horizon_any = flag != 0; }

void psx_vsync_query_hle_add_event_horizon_site(u32 pc) { add_site(s_horizon_sites, &s_horizon_site_count, pc); }

void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc) {
    add_site(s_extra_horizon_sites, &s_extra_horizon_site_count, pc);
}

int psx_vsync_query_hle_stats_json(char *buf, size_t size) {
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
        (unsigned long long)s_handled, (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
        (unsigned long long)s_fallback_layout, s_horizon_site_count, (unsigned long long)s_horizon_hits,
        (unsigned long long)s_horizon_cycles, s_extra_horizon_site_count, (unsigned long long)s_extra_horizon_hits,
        (unsigned long long)s_extra_horizon_cycles);
}

void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
