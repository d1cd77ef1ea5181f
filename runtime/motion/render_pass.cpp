/*
 * Runs a guest draw routine as an extra pass while guest time is frozen, lets the renderer capture
 * the result, then rolls the machine back. Mono passes, local views and single eyes all go through
 * render_transaction, which checks the status, opens the renderer, saves a checkpoint, calls the
 * draw callback, closes the renderer and restores. render_pair runs two such transactions from the
 * same machine state and publishes them together or not at all. The checkpoint, the current
 * attempt and the flags are file-level state, so one pass runs at a time; s_nesting and
 * s_pair_busy guard that.
 */
#include "render_pass.h"

#include <fmt/core.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_slice.h"
#include "dma.h"
#include "frame_trace.h"
#include "host_time.h"
#include "gpu.h"
#include "gte_precision.h"
#include "gte_projection.h"
#include "mdec.h"
#include "memory.h"
#include "mod_guest_hooks.h"
#include "mod_memory.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "sio_state.h"
#include "spu.h"
#include "stereo_shed_policy.h"
#include "timers.h"
#include "widescreen.h"

namespace {

// Guest cycles a draw may use before it is cut off. The environment can lower the limit but not
// raise it.
constexpr u64 kWatchdogDefault = 8000000u;
constexpr u64 kWatchdogLow = 1000u;
constexpr u64 kHashPrime = 0x100000001B3ull;
constexpr u64 kHashSeed = 0x14650FB0739D0383ull;
// Caps the messages for watchdog overruns, device reads and rollbacks, each on its own count; the
// counters keep rising after the printing stops.
constexpr int kLogLimit = 4;
constexpr int kFaultsToDisable = 8;

// Thrown by the watchdog and the device gate, caught in render_transaction.
struct RenderPassAbort {};

// Host state that guest code, mod hooks and runtime frames may leave
// unbalanced when a draw is cut off.
struct Nesting {
    u32 call_unit_depth, dma_exec_depth, dma_cur_ch, host_store_depth, dma_cur_madr, dma_cur_bcr, dma_initiator_pc;
    u32 dirty_interp_active, exec_phase, precise_mode, dirty_safe_resume_pc;
    DirtyRamLdDelayRecord load_delay;
    s32 shard_depth, native_nesting;
    void (*flush_hook)();
    ModCallContext mod_entry;
    s32 host_call_depth;
    VAVEreRenderView pose;
    u32 span_lo, span_hi;
};

// Main RAM and the DMA snapshot sit in the heap buffers s_ram_copy and s_dma_copy, and the GPU
// keeps its own copy behind gpu_pass_checkpoint_save. CD-ROM, SPU, SIO and MDEC state is not part
// of it, which is why render_pass_mmio_read_allowed refuses reads from some device ranges during a
// pass.
struct RenderPassCheckpoint {
    CPUState cpu;
    u8 scratchpad[PSX_SCRATCHPAD_BYTES];
    u32 icache[1024];
    u32 i_stat, i_mask;
    u32 cycles_since_vblank;
    u16 timer_counts[3];
    u32 timer_modes[3];
    u16 timer_targets[3];
    u32 timer_toggles[3];
    u32 timer_fracs[3];
    u64 guest_store_count, mmio_access_count;
    u32 last_store_pc, current_func_addr;
    s32 dispatch_depth;
    int call_bail;
    u32 dma_bytes, ram_bytes;
    Nesting nesting;
};

RenderPassCheckpoint s_ck;
// Grows to the largest RAM size seen and is kept between passes, so a normal pass does not
// allocate for it.
u8 *s_ram_copy = nullptr;
u32 s_ram_copy_cap = 0;
u8 *s_dma_copy = nullptr;
u32 s_dma_copy_bytes = 0;
RenderPassAttempt s_attempt{};
RenderPassStats s_stats{};
const RenderPassRenderer *s_renderer = nullptr;
const RenderPassHostSources *s_sources = nullptr;

int s_nesting = 0;
// Set just around the draw callback, where a catch block is waiting. Whoever throws clears it
// first, so one draw is aborted at most once; outside that window a fault can only leave its flag
// behind.
int s_abort_armed = 0;
CPUState *s_pass_cpu = nullptr;
int s_device_read_fault = 0;
int s_local_scope = 0;
PsxCycleWindowSave s_freeze{};
char s_abort_detail[192] = {};
const char *s_checkpoint_failure = nullptr;
u64 s_leaks_before = 0;
// Identifies the machine the last rollback left behind: plan serial, cycle count and guest store
// count. If all three still match, no guest work has been counted since, and checkpoint data can
// be used again.
int s_restored_valid = 0;
u64 s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
u64 s_plan_serial = 0;
s32 s_plan_period = 2;
// Set by a successful plan and cleared by the next pass the renderer opens, so only that pass is
// told that it starts a new generation.
int s_open_generation = 0;
int s_netplay_allowed = 0;
// For this flag and the next, -1 means that the environment variable has not been read yet.
int s_verify = -1;
int s_baseline_enabled = -1;
int s_baseline_ready = 0;
u32 s_baseline_ram_bytes = 0, s_baseline_dma_bytes = 0;
s64 s_watchdog_limit = -1;
int s_watchdog_fired = 0;
u64 s_faults = 0;
double s_ms_per_tick = 0.0;
double s_us_per_tick = 0.0;
// Set while a pair is rendered for readback. It turns off the projective mode and the per-eye
// trace figures. s_capture_pair then allows the second eye to reuse the checkpoint of the first.
int s_capture_only = 0;
int s_capture_pair = 0;

// Frame-trace sub-timing of the eye being rendered (-1 none).
int s_sub_eye = -1;
int s_sub_open[PSX_FRAME_TRACE_STAGES] = {};
u64 s_sub_ticks[PSX_FRAME_TRACE_STAGES] = {};

// Pairs.
RenderStereoStats s_stereo{};
int s_pair_busy = 0;
StereoShedPolicy s_shed{};
int s_shed_ready = 0;
int s_shed_geom_valid = 0;
s32 s_shed_period = 0;
u32 s_shed_w = 0, s_shed_h = 0;
double s_shed_xr_budget_ms = 0.0;
double s_shed_env_budget_ms = -1.0;
double s_prev_pair_start_ms = 0.0;
int s_prev_pair_valid = 0;

bool source_on(int (*fn)()) { return fn && fn() != 0; }

// The unit depends on the source: renderer ticks if it supplies a counter, else nanoseconds.
// Convert differences with ms_per_tick or ticks_to_us, which follow the same choice.
u64 ticks_now() {
    if (s_renderer && s_renderer->perf_ticks) return s_renderer->perf_ticks();
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

// Fills both scale factors on first use. At 10 MHz a tick is 0.0001 ms and 0.1 us. A value of 0 in
// s_ms_per_tick means not computed yet, which is how render_pass_set_renderer forces a new
// reading.
double ms_per_tick() {
    if (s_ms_per_tick > 0) return s_ms_per_tick;
    double frequency = 1e9;
    if (s_renderer && s_renderer->perf_ticks && s_renderer->perf_frequency) frequency = double(s_renderer->perf_frequency());
    s_ms_per_tick = frequency > 0 ? 1000.0 / frequency : 1.0;
    s_us_per_tick = frequency > 0 ? 1000000.0 / frequency : 1.0;
    return s_ms_per_tick;
}

u32 ticks_to_us(u64 ticks) {
    // Called for its side effect: s_us_per_tick is 0 until ms_per_tick has run.
    ms_per_tick();
    const double us = double(ticks) * s_us_per_tick;
    // Saturates, because converting a double beyond the u32 range is undefined.
    return us >= 4294967295.0 ? 0xFFFFFFFFu : u32(us);
}

void clear_stage_slots() {
    std::memset(s_sub_open, 0, sizeof s_sub_open);
    std::memset(s_sub_ticks, 0, sizeof s_sub_ticks);
}

// The first sample seeds the average, so it does not climb slowly from 0. After that each sample
// weighs a tenth: average 10 and value 20 give 11.
double running_average(double average, double value) { return average <= 0 ? value : 0.9 * average + 0.1 * value; }

// Reads the variable once and keeps the answer for the life of the process; -1 marks it as unread.
// Accepted values run from 1000 to 7999999, and anything else keeps the default and prints a line.
u64 watchdog_limit() {
    if (s_watchdog_limit >= 0) return u64(s_watchdog_limit);
    s_watchdog_limit = s64(kWatchdogDefault);
    if (const char *text = std::getenv("PSX_RENDER_PASS_WATCHDOG")) {
        char *end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (end != text && value >= s64(kWatchdogLow) && value < s64(kWatchdogDefault)) {
            s_watchdog_limit = value;
            fmt::print(stderr, "vexilcast: render pass watchdog lowered to {} guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                       value);
        } else {
            fmt::print(stderr, "vexilcast: PSX_RENDER_PASS_WATCHDOG={} ignored (takes {}..{} guest cycles)\n", text,
                       kWatchdogLow, kWatchdogDefault - 1);
        }
    }
    return u64(s_watchdog_limit);
}

// Maps a kind to the type transaction_status expects: 0 mono, 1 stereo eye, 2 local view, 3
// local-pair eye. Kinds 0 and 1 are the two stereo eyes, 2 and 3 those of a local pair. The named
// kinds are tested first because kind <= 1 would also take any lower value.
int type_of(int kind) {
    if (kind == RENDER_PASS_KIND_MONO) return 0;
    if (kind == RENDER_PASS_KIND_LOCAL_VIEW) return 2;
    return kind <= 1 ? 1 : 3;
}

bool netplay_active() { return s_sources && source_on(s_sources->netplay_active); }

void fetch_begin_diag() {
    if (s_renderer && s_renderer->pass_begin_diag) s_renderer->pass_begin_diag(&s_attempt.gl);
}

// For refusals before a checkpoint exists, so there is nothing to restore here. It returns 0 so
// that callers can return its result directly as the failed pass.
int end_early(const char *reason, int status) {
    s_sub_eye = -1;
    s_attempt.reason = reason;
    s_attempt.status = status;
    s_stats.last_failure = s_attempt;
    return 0;
}

// Serves both the checkpoint and the later comparisons, so a field added to Nesting has to be read
// here and written back in checkpoint_restore.
void read_nesting(Nesting *n) {
    std::memset(n, 0, sizeof *n);
    n->call_unit_depth = overlay_loader_call_unit_depth();
    n->dma_exec_depth = u32(g_dma_exec_depth);
    n->dma_cur_ch = u32(g_dma_cur_ch);
    n->host_store_depth = u32(g_host_store_depth);
    n->dma_cur_madr = g_dma_cur_madr;
    n->dma_cur_bcr = g_dma_cur_bcr;
    n->dma_initiator_pc = g_dma_initiator_pc;
    n->dirty_interp_active = u32(g_dirty_interp_active);
    n->exec_phase = u32(g_exec_phase);
    n->precise_mode = u32(g_precise_mode);
    n->dirty_safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&n->load_delay);
    int depth = 0, native = 0;
    overlay_loader_native_nesting(&depth, &native);
    n->shard_depth = depth;
    n->native_nesting = native;
    n->flush_hook = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(&n->mod_entry);
    n->host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&n->pose);
    dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

bool mod_entry_equal(const ModCallContext &a, const ModCallContext &b) {
    return a.hook_depth == b.hook_depth && a.replacement_depth == b.replacement_depth &&
           a.current_plugin == b.current_plugin && a.current_cpu == b.current_cpu && a.finish_flag == b.finish_flag;
}

// The parts a verification run compares after a draw that returned normally.
bool nesting_balanced(const Nesting &now, const Nesting &ck) {
    // The pose, the pending load, the native nesting and the current DMA registers are restored
    // but not compared, so a difference in those does not count as unbalanced.
    return now.call_unit_depth == ck.call_unit_depth && now.dma_exec_depth == ck.dma_exec_depth &&
           now.host_store_depth == ck.host_store_depth && now.dirty_interp_active == ck.dirty_interp_active &&
           now.exec_phase == ck.exec_phase && now.precise_mode == ck.precise_mode &&
           now.shard_depth == ck.shard_depth && now.flush_hook == ck.flush_hook && now.span_lo == ck.span_lo &&
           now.span_hi == ck.span_hi && mod_entry_equal(now.mod_entry, ck.mod_entry) &&
           now.host_call_depth == ck.host_call_depth;
}

// Lists what the cut-off draw left unbalanced, by comparing the live values with the checkpoint.
// It has to run before checkpoint_restore, which makes the two equal again.
void build_abort_detail() {
    Nesting now;
    read_nesting(&now);
    const Nesting &ck = s_ck.nesting;
    std::string detail;
    const auto part = [&detail](const std::string &text) {
        if (!detail.empty()) detail += ", ";
        detail += text;
    };
    const auto delta = [&part](const char *what, s64 now_value, s64 ck_value) {
        // Prints a signed difference: a call unit depth of 3 against a saved 1 reads "call unit
        // +2". Equal values add nothing.
        if (now_value != ck_value) part(fmt::format("{} {:+d}", what, now_value - ck_value));
    };
    delta("cycle deferral", g_psx_cyc_bb_defer, s_freeze.defer);
    delta("call unit", now.call_unit_depth, ck.call_unit_depth);
    delta("shard stack", now.shard_depth, ck.shard_depth);
    if (now.flush_hook != ck.flush_hook) part("shard cycle hook");
    delta("DMA depth", s32(now.dma_exec_depth), s32(ck.dma_exec_depth));
    delta("host store depth", s32(now.host_store_depth), s32(ck.host_store_depth));
    if (now.dirty_interp_active != ck.dirty_interp_active) part("interpreter flag");
    if (now.precise_mode != ck.precise_mode) part("precise flag");
    if (now.exec_phase != ck.exec_phase) part(fmt::format("exec phase {}->{}", now.exec_phase, ck.exec_phase));
    if (now.load_delay.armed != ck.load_delay.armed) part("pending load");
    delta("mod entries", now.mod_entry.hook_depth, ck.mod_entry.hook_depth);
    if (now.mod_entry.current_plugin != ck.mod_entry.current_plugin) part("mod owner");
    if (now.mod_entry.current_cpu != ck.mod_entry.current_cpu) part("mod completion context");
    if (now.host_call_depth != ck.host_call_depth)
        part(fmt::format("host adapter depth {}->{}", u32(ck.host_call_depth), u32(now.host_call_depth)));
    if (now.span_hi != ck.span_hi) part("guest span");
    // Counts aborts that left at least one listed difference, not the single differences.
    if (!detail.empty()) ++s_stats.nesting_repairs;
    std::snprintf(s_abort_detail, sizeof s_abort_detail, "%s", detail.c_str());
    std::memcpy(s_stats.last_abort_detail, s_abort_detail, sizeof s_abort_detail);
}

void log_guest_place(const char *head) {
    const CPUState *cpu = s_pass_cpu;
    fmt::print(stderr, "{} pc=0x{:08X} function=0x{:08X} ra=0x{:08X} last_store=0x{:08X}\n", head, cpu ? cpu->pc : 0u,
               g_debug_current_func_addr, cpu ? cpu->gpr[31] : 0u, g_debug_last_store_pc);
}

// Passed to psx_cycle_freeze_begin as the handler for a used-up limit. While the draw is armed, it
// leaves the guest code by exception. Otherwise it returns, and s_watchdog_fired is left for the
// end of the transaction to report.
void watchdog_overrun() {
    s_watchdog_fired = 1;
    s_stats.watchdog_fired = 1;
    if (++s_stats.watchdog <= u64(kLogLimit)) log_guest_place("vexilcast: render pass watchdog");
    if (!s_abort_armed) return;
    s_abort_armed = 0;
    throw RenderPassAbort{};
}

// Called once for a failed pass that leaked VRAM writes, overran the watchdog or read a refused
// device. A draw that merely returned 0 is a discard and does not come here.
void note_fault(const char *reason) {
    ++s_stats.aborted;
    if (++s_faults <= u64(kLogLimit))
        fmt::print(stderr, "vexilcast: render pass rolled back ({}{}{})\n", reason,
                   s_abort_detail[0] ? "; restored skipped exits: " : "", s_abort_detail);
    // Emptied after printing, so a later fault without an abort does not repeat these details.
    s_abort_detail[0] = 0;
    // Adds up events, not passes: 5 leaks, 2 overruns and 1 device read reach the limit of 8, and
    // so does one pass with 8 leaks. From then on transaction_status answers disabled until the
    // session is reset.
    if (!s_stats.disabled && s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads >= u64(kFaultsToDisable)) {
        s_stats.disabled = 1;
        fmt::print(stderr, "vexilcast: render passes disabled for this session after {} faults\n", kFaultsToDisable);
    }
}

// On unless PSX_STEREO_BASELINE starts with 0. A verification mismatch in a pass that reused the
// checkpoint also sets it to 0, and a session reset makes it read the variable again.
bool baseline_allowed() {
    if (s_baseline_enabled < 0) {
        const char *text = std::getenv("PSX_STEREO_BASELINE");
        s_baseline_enabled = text && text[0] == '0' ? 0 : 1;
    }
    return s_baseline_enabled == 1;
}

// The previous eye of a pair was restored to exactly this machine, and
// nothing ran since: its checkpoint still holds apart from the GPU's.
bool baseline_holds() {
    return s_baseline_ready && baseline_allowed() && s_restored_valid && s_restored_plan == s_plan_serial &&
           s_restored_cycle == psx_get_cycle_count() && s_restored_stores == g_guest_store_count &&
           s_baseline_ram_bytes == memory_get_ram_bytes() && s_baseline_dma_bytes == dma_snapshot_bytes();
}

// The steps that can fail, two allocations and the GPU save, come first, so a failure returns
// before s_ck is changed. The caller still has to close the renderer, since it was opened earlier.
int checkpoint_save(CPUState *ctx) {
    const u32 ram_bytes = memory_get_ram_bytes();
    if (s_ram_copy_cap < ram_bytes) {
        // The old buffer and its capacity stay valid if this fails, because the pointer is
        // replaced only after the check.
        void *grown = std::realloc(s_ram_copy, ram_bytes);
        if (!grown) {
            s_checkpoint_failure = "checkpoint_ram";
            return 0;
        }
        s_ram_copy = static_cast<u8 *>(grown);
        s_ram_copy_cap = ram_bytes;
    }
    // Allocated once and sized by the first call; later passes reuse both the buffer and its size.
    if (!s_dma_copy) {
        s_dma_copy_bytes = dma_snapshot_bytes();
        s_dma_copy = static_cast<u8 *>(std::malloc(s_dma_copy_bytes ? s_dma_copy_bytes : 1));
        if (!s_dma_copy) {
            s_checkpoint_failure = "checkpoint_dma";
            return 0;
        }
    }
    if (!gpu_pass_checkpoint_save()) {
        s_checkpoint_failure = "checkpoint_gpu";
        return 0;
    }
    s_ck.cpu = *ctx;
    s_ck.ram_bytes = ram_bytes;
    std::memcpy(s_ram_copy, memory_get_ram_ptr(), ram_bytes);
    std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_BYTES);
    std::memcpy(s_ck.icache, g_psx_icache_tv, sizeof s_ck.icache);
    s_ck.i_stat = g_i_stat;
    s_ck.i_mask = g_i_mask;
    s_ck.cycles_since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(s_ck.timer_counts, s_ck.timer_modes, s_ck.timer_targets, s_ck.timer_toggles, s_ck.timer_fracs);
    s_ck.dma_bytes = s_dma_copy_bytes;
    dma_snapshot_write(s_dma_copy);
    s_ck.guest_store_count = g_guest_store_count;
    s_ck.mmio_access_count = g_mmio_access_count;
    s_ck.last_store_pc = g_debug_last_store_pc;
    s_ck.current_func_addr = g_debug_current_func_addr;
    s_ck.dispatch_depth = g_psx_dispatch_depth;
    s_ck.call_bail = g_psx_call_bail;
    // Taken with the rest of the checkpoint because an exception skips the code that would have
    // lowered these depths again.
    read_nesting(&s_ck.nesting);
    gte_precision_checkpoint_begin();
    return 1;
}

// Puts back everything checkpoint_save took, plus the mod arenas. After a reused baseline, s_ck
// still holds the first eye's data, which fits because baseline_holds found the machine unchanged.
void checkpoint_restore(CPUState *ctx) {
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(s_dma_copy, s_ck.dma_bytes);
    timers_set_snapshot(s_ck.timer_counts, s_ck.timer_modes, s_ck.timer_targets, s_ck.timer_toggles, s_ck.timer_fracs);
    interrupts_set_cycles_since_vblank(s_ck.cycles_since_vblank);
    // Written after the GPU, DMA and timer setters, so the saved interrupt bits stand whatever
    // those calls do to them.
    g_i_stat = s_ck.i_stat;
    g_i_mask = s_ck.i_mask;
    std::memcpy(memory_get_ram_ptr(), s_ram_copy, s_ck.ram_bytes);
    std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, PSX_SCRATCHPAD_BYTES);
    std::memcpy(g_psx_icache_tv, s_ck.icache, sizeof s_ck.icache);
    *ctx = s_ck.cpu;
    // Has to follow both the CPU copy and the interrupt registers, because the pending bit in
    // Cause depends on all of them.
    psx_irq_refresh_cause_ip2();
    // Going back to the old count is what lets the second eye recognise the same machine: the
    // stores made by the draw must not show in s_restored_stores.
    g_guest_store_count = s_ck.guest_store_count;
    g_mmio_access_count = s_ck.mmio_access_count;
    g_debug_last_store_pc = s_ck.last_store_pc;
    g_debug_current_func_addr = s_ck.current_func_addr;
    g_psx_dispatch_depth = s_ck.dispatch_depth;
    g_psx_call_bail = s_ck.call_bail;
    const Nesting &n = s_ck.nesting;
    // Writes saved absolute values instead of undoing steps, so it gives the same result after a
    // normal return and after an abort at any depth.
    overlay_loader_set_call_unit_depth(n.call_unit_depth);
    g_dma_exec_depth = int(n.dma_exec_depth);
    g_host_store_depth = int(n.host_store_depth);
    g_dma_cur_ch = int(n.dma_cur_ch);
    g_dma_cur_madr = n.dma_cur_madr;
    g_dma_cur_bcr = n.dma_cur_bcr;
    g_dma_initiator_pc = n.dma_initiator_pc;
    g_dirty_interp_active = int(n.dirty_interp_active);
    g_exec_phase = int(n.exec_phase);
    g_precise_mode = s32(n.precise_mode);
    g_dirty_safe_resume_pc = n.dirty_safe_resume_pc;
    dirty_ram_ld_delay_restore(&n.load_delay);
    overlay_loader_set_native_nesting(n.shard_depth, n.native_nesting);
    g_overlay_flush_pending_cycles = n.flush_hook;
    mod_runtime_function_entry_context_restore(&n.mod_entry);
    psx_snapshot_host_call_restore(n.host_call_depth);
    gte_render_pose_set(&n.pose);
    dirty_ram_span_set(n.span_lo, n.span_hi);
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

// A running hash that takes one 64-bit value per step. bytes() folds eight bytes at a time and
// then single bytes, so 13 bytes take one wide step and five narrow ones. Data hashed through
// each_byte therefore gives a different result, and a field must go through the same method both
// times to compare equal.
struct Digest {
    u64 h = kHashSeed;
    void word(u64 value) { h = (h ^ value) * kHashPrime; }
    void bytes(const u8 *data, size_t size) {
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            u64 value;
            // Copied because the data need not be aligned for a 64-bit read.
            std::memcpy(&value, data + i, 8);
            word(value);
        }
        for (; i < size; ++i) word(data[i]);
    }
    template <typename T>
    void each_byte(const T &value) {
        const u8 *p = reinterpret_cast<const u8 *>(&value);
        for (size_t i = 0; i < sizeof value; ++i) word(p[i]);
    }
    // Needs a temporary buffer, since the device writers produce a whole snapshot at once. A
    // device of size 0 adds nothing to the hash.
    void device(u32 size, void (*write)(u8 *)) {
        if (size == 0) return;
        u8 *buffer = static_cast<u8 *>(std::malloc(size));
        if (!buffer) return;
        write(buffer);
        bytes(buffer, size);
        std::free(buffer);
    }
};

// A callback that the renderer leaves null counts as a refusal. Eyes of both pair kinds are passed
// on as 0 or 1; the kind only selects the callback.
bool open_renderer(int kind, int eye, int reuse, const VAVEreRenderPass &pass) {
    const RenderPassRenderer &r = *s_renderer;
    if (kind == RENDER_PASS_KIND_MONO)
        return r.pass_begin && r.pass_begin(pass.x, pass.y, pass.w, pass.h, s_open_generation ? 0 : reuse,
                                            s_open_generation, s_plan_period);
    if (kind == RENDER_PASS_KIND_LOCAL_VIEW) return r.local_view_begin && r.local_view_begin(pass.x, pass.y, pass.w, pass.h);
    if (kind <= 1) return r.stereo_begin && r.stereo_begin(eye, pass.x, pass.y, pass.w, pass.h, reuse);
    return r.local_pair_begin && r.local_pair_begin(eye, pass.x, pass.y, pass.w, pass.h, reuse);
}

// The first reason a pair fails for is the one it reports.
void set_pair_reason(const char *reason) {
    if (!s_stereo.last_failure) s_stereo.last_failure = reason;
}

// Ends the renderer's side; answers whether the capture holds.
bool close_renderer(int kind, int eye, int phase, bool ok) {
    const RenderPassRenderer &r = *s_renderer;
    if (kind == RENDER_PASS_KIND_MONO) {
        // A failed mono pass is ended with phase 0 and a zero flag, so the renderer gets its end
        // call either way.
        if (r.pass_end) r.pass_end(ok ? phase : 0, ok ? 1 : 0);
        return ok;
    }
    // The end call stands to the left of && so that it also runs for a view that has already
    // failed.
    if (kind == RENDER_PASS_KIND_LOCAL_VIEW) return (r.local_view_end ? r.local_view_end(ok ? 1 : 0) : 0) != 0 && ok;
    // Closes eyes of both pair kinds. A refusal by the renderer fails the eye even if the draw
    // went well, and only then is it recorded as the capture's fault.
    if ((r.stereo_end ? r.stereo_end(eye, ok ? 1 : 0) : 0) != 0) return ok;
    if (ok) set_pair_reason("eye_capture");
    return false;
}

// Primitive and upload counters of the renderer, for an eye's frame-trace figures.
struct EyeCounters {
    u64 prims = 0, tex_prims = 0;
    u64 diag[6] = {};
};

// Counters without a callback stay 0 in both readings, so their difference is 0 as well.
EyeCounters eye_counters() {
    EyeCounters c;
    if (s_renderer && s_renderer->scene_prim_counts) s_renderer->scene_prim_counts(&c.prims, &c.tex_prims);
    if (s_renderer && s_renderer->runtime_diag) s_renderer->runtime_diag(c.diag);
    return c;
}

u64 renderer_leaks() { return s_renderer && s_renderer->pass_leaks ? s_renderer->pass_leaks() : 0; }

}  // namespace

// Keeps the pointer without copying, so the table has to outlive its use here. The tick scale is
// dropped because another renderer may count in another unit.
void render_pass_set_renderer(const RenderPassRenderer *renderer) {
    s_renderer = renderer;
    s_ms_per_tick = 0.0;
}

void render_pass_set_host_sources(const RenderPassHostSources *sources) { s_sources = sources; }

// Any value that is not empty and does not start with 0 turns it on. The answer is kept for the
// whole process; a session reset does not read the variable again.
int render_pass_verification_enabled() {
    if (s_verify < 0) {
        const char *text = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_verify = text && text[0] && text[0] != '0' ? 1 : 0;
    }
    return s_verify;
}

int render_pass_netplay_enabled() { return s_netplay_allowed; }
int psx_mod_local_view_scope() { return s_local_scope; }

// Answers whether a pass of this type could start now; the first condition that applies decides
// the code. The early exits of render_transaction also call it, to report a status next to their
// own reason.
int transaction_status(int type) {
    if (s_stats.disabled) return RENDER_PASS_DISABLED;
    const bool netplay = netplay_active();
    // Local views need netplay, local pairs need its absence, and mono and stereo passes run in
    // netplay only after psx_mod_set_render_pass_netplay allowed them.
    if ((type == 2 && !netplay) || (type == 3 && netplay) || ((type == 0 || type == 1) && netplay && !s_netplay_allowed))
        return RENDER_PASS_FORBIDDEN;
    if (s_sources && (source_on(s_sources->netplay_resimulating) || source_on(s_sources->selfcheck_resimulating)))
        return RENDER_PASS_FORBIDDEN;
    if ((s_sources && source_on(s_sources->rewind_browser_open)) || g_ls_mode || g_ls_replay_active)
        return RENDER_PASS_FORBIDDEN;
    if (s_sources && source_on(s_sources->fast_forward)) return RENDER_PASS_FAST_FORWARD;
    if (!s_renderer) return RENDER_PASS_NOT_SET_UP;
    int (*unavailable)() = type == 0   ? s_renderer->pass_unavailable
                           : type == 1 ? s_renderer->stereo_unavailable
                           : type == 2 ? s_renderer->local_view_unavailable
                                       : s_renderer->local_pair_unavailable;
    const int code = unavailable ? unavailable() : RENDER_PASS_NOT_SET_UP;
    if (code != 0) return code;
    // s_nesting catches a draw callback that tries to start another pass. That would overwrite the
    // single checkpoint the outer pass still needs.
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return RENDER_PASS_BUSY;
    return RENDER_PASS_OK;
}

// Reading some devices changes them, such as a FIFO that moves on, and these are not in the
// checkpoint. Outside a pass every read is allowed.
int render_pass_mmio_read_allowed(u32 address, u32 width) {
    if (!g_psx_render_pass_active) return 1;
    // Drops the segment bits, so 0xBF801800 and 0x9F801800 are both checked as 0x1F801800.
    const u32 phys = address & 0x1FFFFFFFu;
    const bool refused = (phys >= 0x1F801040u && phys <= 0x1F80105Fu) || (phys >= 0x1F801800u && phys <= 0x1F801803u) ||
                         (phys >= 0x1F801820u && phys <= 0x1F801827u) || (phys >= 0x1F801C00u && phys <= 0x1F801FFFu);
    if (!refused) return 1;
    ++s_stats.device_reads;
    s_stats.last_device_read = phys;
    s_stats.last_device_read_width = width;
    s_device_read_fault = 1;
    if (s_stats.device_reads <= u64(kLogLimit))
        log_guest_place(fmt::format("vexilcast: render pass device read=0x{:08X}", phys).c_str());
    s_attempt.reason = "device_read";
    s_stats.last_failure = s_attempt;
    // Leaves the guest code at once, so it does not go on with a value it could not read. If
    // nothing is armed, the 0 returned below tells the caller to refuse the read, and
    // s_device_read_fault still fails the pass.
    if (s_abort_armed) {
        s_abort_armed = 0;
        throw RenderPassAbort{};
    }
    return 0;
}

// Taken before and after a pass when verification is on. It covers more than the checkpoint
// restores: CD-ROM, SPU, SIO and MDEC are hashed too, which shows whether a draw disturbed a
// device that cannot be rolled back.
u64 state_hash(const CPUState *ctx) {
    Digest d;
    d.bytes(reinterpret_cast<const u8 *>(ctx->gpr), sizeof ctx->gpr);
    d.each_byte(ctx->hi);
    d.each_byte(ctx->lo);
    // One run over three arrays: cop0, cop2_data and cop2_ctrl have to stay next to each other, in
    // this order, in CPUState.
    d.bytes(reinterpret_cast<const u8 *>(ctx->cop0), sizeof ctx->cop0 + sizeof ctx->cop2_data + sizeof ctx->cop2_ctrl);
    d.bytes(memory_get_ram_ptr(), memory_get_ram_bytes());
    d.bytes(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_BYTES);
    d.word(render_pass_mod_arenas_hash());
    d.bytes(reinterpret_cast<const u8 *>(g_psx_icache_tv), sizeof g_psx_icache_tv);
    d.each_byte(g_i_stat);
    d.each_byte(g_i_mask);
    d.each_byte(interrupts_get_cycles_since_vblank());
    d.word(psx_get_cycle_count());
    PsxGuestCycleScaleSnap scale{};
    psx_guest_cycle_scale_snapshot(&scale);
    d.each_byte(scale);
    u8 timers[48];
    timers_snapshot_write(timers);
    d.bytes(timers, sizeof timers);
    d.device(dma_snapshot_bytes(), dma_snapshot_write);
    d.word(gpu_pass_state_hash());
    d.device(cdrom_snapshot_bytes(), cdrom_snapshot_write);
    d.device(spu_snapshot_bytes(), spu_snapshot_write);
    d.device(sio_snapshot_bytes(), [](u8 *buffer) { sio_snapshot_write(buffer); });
    d.device(mdec_snapshot_bytes(), mdec_snapshot_write);
    return d.h;
}

// Runs one pass and returns 1 only if the picture was captured and the checks that apply passed.
// The steps are undone by hand, so each exit after open_renderer has to close the renderer, and
// each exit after the checkpoint has to restore it as well.
int render_transaction(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassDraw draw, void *user, int kind) {
    static u64 s_attempt_serial = 0;
    s_attempt = RenderPassAttempt{};
    clear_stage_slots();
    s_sub_eye = -1;
    ++s_stats.pass_attempts;
    s_attempt.attempt = ++s_attempt_serial;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_get_cycle_count();
    const int type = type_of(kind);
    const int eye = kind >= 0 ? (kind & 1) : 0;

    // The size is checked before any other field is read, because a shorter struct may not contain
    // them. In that case only struct_size is recorded.
    bool arguments_ok = pass && pass->struct_size >= sizeof(VAVEreRenderPass);
    if (arguments_ok) {
        s_attempt.struct_size = pass->struct_size;
        s_attempt.alpha_q16 = pass->alpha_q16;
        s_attempt.x = pass->x;
        s_attempt.y = pass->y;
        s_attempt.w = pass->w;
        s_attempt.h = pass->h;
        // Only a mono pass uses alpha_q16 as a phase, from 1 to 65535; eyes and local views arrive
        // here with 0.
        arguments_ok = ctx && draw && pass->w != 0 && pass->h != 0 &&
                       (kind != RENDER_PASS_KIND_MONO || (pass->alpha_q16 >= 1 && pass->alpha_q16 <= 65535));
    } else if (pass) {
        s_attempt.struct_size = pass->struct_size;
    }
    if (!arguments_ok) {
        ++s_stats.argument_refused;
        return end_early("arguments", transaction_status(type));
    }
    const int status = transaction_status(type);
    if (status != RENDER_PASS_OK) {
        ++s_stats.status_refused;
        return end_early("status", status);
    }

    // Cycles that are still pending have to be in the counter before it is compared with the last
    // rollback, frozen or stored.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    s_attempt.guest_cycle = psx_get_cycle_count();
    const u64 t0 = ticks_now();

    EyeCounters counters_before;
    if (kind >= 0 && !s_capture_only && psx_frame_trace_enabled()) {
        counters_before = eye_counters();
        s_sub_eye = eye;
    }
    const int sub_eye = s_sub_eye;

    // Tells the renderer that the machine is the one the last rollback left under the same plan.
    const int reuse = s_restored_valid && s_restored_plan == s_plan_serial &&
                              s_restored_cycle == psx_get_cycle_count() && s_restored_stores == g_guest_store_count
                          ? 1
                          : 0;
    if (!open_renderer(kind, eye, reuse, *pass)) {
        fetch_begin_diag();
        ++s_stats.begin_refused;
        return end_early(s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin", s_attempt.gl.code);
    }
    s_open_generation = 0;
    // The renderer's count is cumulative, so only the difference at the end belongs to this pass.
    s_leaks_before = renderer_leaks();

    s_checkpoint_failure = nullptr;
    const u64 checkpoint_start = ticks_now();
    // Lets the second eye skip copying RAM, DMA, timers and CPU. The GPU and the precision data
    // are saved again in any case. Mono passes and local views take a full checkpoint.
    const bool baseline = kind >= 0 && !(s_capture_only && !s_capture_pair) && baseline_holds();
    bool saved = false;
    if (baseline) {
        saved = gpu_pass_checkpoint_save() != 0;
        if (saved) gte_precision_checkpoint_begin();
        else s_checkpoint_failure = "checkpoint_gpu";
    } else if (checkpoint_save(ctx)) {
        saved = true;
        s_baseline_ram_bytes = s_ck.ram_bytes;
        s_baseline_dma_bytes = s_ck.dma_bytes;
    }
    if (!saved) {
        fetch_begin_diag();
        ++s_stats.checkpoint_refused;
        close_renderer(kind, eye, 0, false);
        return end_early(s_checkpoint_failure ? s_checkpoint_failure : "checkpoint", transaction_status(type));
    }
    if (sub_eye >= 0) psx_frame_trace_add(29, ticks_to_us(ticks_now() - checkpoint_start));
    const bool projective = kind >= 0 && !s_capture_only;
    // Fails after the checkpoint but before the freeze. The renderer is closed and the checkpoint
    // restored, which also ends the GPU and precision checkpoints, but there is no freeze to lift.
    if (projective && !gpu_render_projective_begin()) {
        fetch_begin_diag();
        close_renderer(kind, eye, 0, false);
        checkpoint_restore(ctx);
        s_sub_eye = -1;
        s_attempt.reason = "projective_pgxp";
        s_attempt.status = transaction_status(type);
        s_stats.last_failure = s_attempt;
        return 0;
    }
    if (baseline) {
        ++s_stereo.checkpoint_reuses;
    } else {
        ++s_stereo.checkpoint_saves;
        s_stereo.checkpoint_ram_bytes += s_ck.ram_bytes;
    }

    const bool verify = render_pass_verification_enabled() != 0;
    // Hashed after the checkpoint and before the freeze, to match the second hash, which is taken
    // once both are undone.
    const u64 h_before = verify ? state_hash(ctx) : 0;
    const u64 t1 = ticks_now();
    s_nesting = 1;
    s_device_read_fault = 0;
    const u64 span_start = psx_get_cycle_count();
    if (kind >= 0) {
        s_stereo.eye_cycles[eye] = span_start;
        s_stereo.eye_hashes[eye] = h_before;
    }
    psx_cycle_freeze_begin(&s_freeze, watchdog_limit(), watchdog_overrun);
    // Local views, both eyes of a local pair and mono passes during netplay run with the local
    // scope set; psx_mod_local_view_scope reports it to mods.
    if (kind == RENDER_PASS_KIND_LOCAL_VIEW || kind >= 2 ||
        (kind == RENDER_PASS_KIND_MONO && s_netplay_allowed && netplay_active())) {
        s_local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }

    bool ok = false, aborted = false;
    // Armed as the last step before the try block, so no exception can be thrown where nothing
    // catches it.
    s_abort_armed = 1;
    s_pass_cpu = ctx;
    try {
        ok = draw(ctx, user, pass->alpha_q16) != 0;
    } catch (const RenderPassAbort &) {
        aborted = true;
    } catch (...) {
        // Anything else unwinding out of the span (a guest-thread escape among
        // them) is rolled back as well: the guest never saw the pass.
        aborted = true;
    }
    s_abort_armed = 0;
    ++s_stats.spans;
    if (aborted) {
        ++s_stats.span_failures;
        // Brings cycles held by the interrupted code into the counter, so guest_cycles_last
        // includes them.
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        build_abort_detail();
        ok = false;
    } else {
        if (!ok) ++s_stats.discarded;
        if (verify) {
            Nesting now;
            read_nesting(&now);
            if (!nesting_balanced(now, s_ck.nesting)) {
                ++s_stats.verify_mismatch;
                if (s_stats.verify_mismatch <= 8)
                    fmt::print(stderr, "vexilcast: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
                // An unbalanced eye is rejected. A mono pass only counts the mismatch, since the
                // restore below corrects the nesting anyway.
                if (kind >= 0) ok = false;
            }
        }
    }

    s_stats.guest_cycles_last = psx_get_cycle_count() - span_start;
    // Drops trace stages the draw began but did not end, so they cannot be closed later with a
    // wrong duration.
    clear_stage_slots();
    // Read before the restore, which puts the pose from before the draw back. render_pair passes
    // these values on when it publishes.
    if (kind >= 0) gte_render_view_get(s_stereo.eye_view[eye]);
    const u64 t2 = ticks_now();
    s_pass_cpu = nullptr;
    const u64 leaks = renderer_leaks() - s_leaks_before;
    if (leaks) {
        s_stats.vram_leaks += leaks;
        ok = false;
    }
    if (s_device_read_fault) ok = false;
    // Comes before the rollback, while the drawn picture is still in place, and may itself turn a
    // good pass into a failed one.
    ok = close_renderer(kind, eye, pass->alpha_q16, ok);

    const u64 t3 = ticks_now();
    s_local_scope = 0;
    gpu_ws_set_local_view_scope(0);
    if (projective) gpu_render_projective_end();
    checkpoint_restore(ctx);
    // Lifted before the cycle count is recorded below, so later comparisons use the count that the
    // guest goes on with.
    psx_cycle_freeze_end(&s_freeze);
    s_nesting = 0;

    // A successful local view clears the match, so the pass after it neither reuses a checkpoint
    // nor tells the renderer to reuse. Every other outcome leaves the restored machine on record.
    s_restored_valid = kind == RENDER_PASS_KIND_LOCAL_VIEW && ok ? 0 : 1;
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_get_cycle_count();
    s_restored_stores = g_guest_store_count;

    const u64 t4 = ticks_now();
    const double ms = ms_per_tick();
    s_stats.avg_begin_ms = running_average(s_stats.avg_begin_ms, double(t1 - t0) * ms);
    s_stats.avg_guest_ms = running_average(s_stats.avg_guest_ms, double(t2 - t1) * ms);
    s_stats.avg_end_ms = running_average(s_stats.avg_end_ms, double(t3 - t2) * ms);
    s_stats.avg_restore_ms = running_average(s_stats.avg_restore_ms, double(t4 - t3) * ms);

    if (sub_eye >= 0) {
        // Each eye has four trace stages in a row, for begin, guest, end and restore: 2 to 5 for
        // eye 0 and 6 to 9 for eye 1.
        const int first = sub_eye == 0 ? 2 : 6;
        psx_frame_trace_add(first, ticks_to_us(t1 - t0));
        psx_frame_trace_add(first + 1, ticks_to_us(t2 - t1));
        psx_frame_trace_add(first + 2, ticks_to_us(t3 - t2));
        psx_frame_trace_add(first + 3, ticks_to_us(t4 - t3));
        const EyeCounters after = eye_counters();
        psx_frame_trace_draw(sub_eye, u32(after.prims - counters_before.prims),
                             u32(after.tex_prims - counters_before.tex_prims));
        psx_frame_trace_eye_cycles(sub_eye, u32(s_stats.guest_cycles_last));
        psx_frame_trace_gpu(2 * (after.diag[2] - counters_before.diag[2]), u32(leaks));
        if (baseline) psx_frame_trace_flag(PSX_FT_BASELINE_REUSED);
        s_sub_eye = -1;
        clear_stage_slots();
    }

    bool mismatch = false;
    if (verify) {
        const u64 h_after = state_hash(ctx);
        ++s_stats.verify_checks;
        // VRAM is checked by the renderer itself, apart from the hash; without that callback it
        // counts as unchanged.
        const bool vram_ok = !s_renderer->pass_verify_vram || s_renderer->pass_verify_vram() != 0;
        if (h_after != h_before || !vram_ok) {
            ++s_stats.verify_mismatch;
            if (kind >= 0) {
                ok = false;
                set_pair_reason("restore_verify");
            }
            // Only a pass that reused the checkpoint turns reuse off, because a mismatch after a
            // full save does not point to the reuse.
            if (baseline && s_baseline_enabled == 1) {
                s_baseline_enabled = 0;
                fmt::print(stderr, "vexilcast: pair baseline reuse disabled after a restore-verify mismatch\n");
            }
            mismatch = true;
            if (s_stats.verify_mismatch <= 8)
                fmt::print(stderr, "vexilcast: RENDER PASS VERIFY mismatch (state {:016x} -> {:016x})\n", h_before,
                           h_after);
        }
    }

    // Decides whether the next eye may reuse this checkpoint. A mismatch, a mono pass, a local
    // view or a failed eye rules it out, and so does a capture that is not part of a pair.
    if (mismatch || kind < 0) s_baseline_ready = 0;
    else if (s_capture_only) s_baseline_ready = ok ? s_capture_pair : 0;
    else s_baseline_ready = ok ? 1 : 0;

    const u64 t5 = ticks_now();
    s_stats.last_pass_ms = double(t5 - t0) * ms;
    s_stats.avg_pass_ms = running_average(s_stats.avg_pass_ms, s_stats.last_pass_ms);

    const auto fault_check = [] {
        // A plain discard matches neither flag and is not noted as a fault, so draws that return 0
        // do not count towards disabling passes.
        if (s_watchdog_fired) note_fault("guest-cycle watchdog");
        else if (s_device_read_fault) note_fault("read from an uncheckpointed device");
    };
    if (kind == RENDER_PASS_KIND_MONO) {
        // Reported for failed passes too, since they used the same host time.
        if (s_renderer->pass_note_cost) s_renderer->pass_note_cost(t5 - t0);
        if (ok) ++s_stats.passes;
        else if (leaks) note_fault("VRAM write outside the pass rect");
        else fault_check();
        if (s_renderer->pass_service_presents) s_renderer->pass_service_presents();
    } else if (ok) {
        if (kind == RENDER_PASS_KIND_LOCAL_VIEW) {
            ++s_stats.local_views;
            if (s_sources && s_sources->netplay_local_view_clear) s_sources->netplay_local_view_clear();
        } else {
            ++s_stats.passes;
        }
    } else if (leaks) {
        note_fault("VRAM write outside the pass rect");
    } else {
        fault_check();
    }
    // Cleared only here because fault_check still needs it above; left set, it would blame the
    // next discarded pass.
    s_watchdog_fired = 0;
    s_stats.watchdog_fired = 0;
    return ok ? 1 : 0;
}

void render_pass_get_stats(RenderPassStats *out) {
    if (!out) return;
    *out = s_stats;
    for (int i = 0; i < 6; ++i) out->dropped[i] = g_render_pass_dropped_writes[i];
}

void render_stereo_get_stats(RenderStereoStats *out) {
    if (out) *out = s_stereo;
}

namespace {

// The rectangle has to lie inside the 1024 by 512 VRAM: x 640 with width 384 ends at 1024 and
// passes, x 641 does not.
bool pair_rect_ok(const VAVEreRenderPass &pass) {
    return pass.struct_size >= sizeof(VAVEreRenderPass) && pass.w != 0 && pass.h != 0 && u32(pass.x) + pass.w <= 1024 &&
           u32(pass.y) + pass.h <= 512;
}

void flush_pending_cycles() {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
}

// Read once; 0 stands for unset or out of range and makes pair_budget look further.
double shed_env_budget() {
    if (s_shed_env_budget_ms < 0) {
        s_shed_env_budget_ms = 0;
        if (const char *text = std::getenv("PSX_STEREO_SHED_BUDGET_MS")) {
            char *end = nullptr;
            const double value = std::strtod(text, &end);
            if (end != text && value > 0 && value < 1000) s_shed_env_budget_ms = value;
        }
    }
    return s_shed_env_budget_ms;
}

// The pair budget and where it came from.
double pair_budget(s32 period, s32 *source) {
    if (const double env = shed_env_budget(); env > 0) {
        *source = 2;
        return env;
    }
    if (s_shed_xr_budget_ms > 0) {
        *source = 1;
        return s_shed_xr_budget_ms;
    }
    *source = 0;
    // The console's CPU runs 33868.8 cycles per millisecond. With 564480 cycles per vblank and a
    // period of 2, the pair has 33.3 ms, of which four fifths, 26.7 ms, become the budget.
    return double(period) * double(g_psx_vblank_cycles) / 33868.8 * 0.8;
}

void shed_policy_setup() {
    stereo_shed_policy_init(&s_shed);
    stereo_shed_policy_configure_from_env(&s_shed);
    stereo_shed_policy_reset(&s_shed);
    s_shed_ready = 1;
}

// Carries the eye number to a callback that render_transaction calls without one. It lives on the
// stack of render_pair, which is enough because the draw finishes before the transaction returns.
struct StereoEyeClosure {
    RenderPassEyeDraw draw_eye;
    void *user;
    u32 eye;
};

int stereo_eye_draw(CPUState *ctx, void *user, int) {
    const StereoEyeClosure *closure = static_cast<const StereoEyeClosure *>(user);
    return closure->draw_eye(ctx, closure->user, int(closure->eye));
}

void note_policy_state(u64 now) {
    s_stereo.avg_pair_ms = stereo_shed_policy_avg_ms(&s_shed);
    s_stereo.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&s_shed, now);
    s_stereo.shedding = s32(s_shed.shedding);
}

// Closes the trace frame that render_pair opened; milliseconds become whole microseconds, and a
// pair that was not published is logged with id -1.
void pair_trace_end(double pair_ms, int published, u64 serial, int eye, const char *reason) {
    if (!psx_frame_trace_enabled()) return;
    psx_frame_trace_add(1, u32(pair_ms * 1000.0));
    if (s_renderer && s_renderer->perf_latest_gpu) {
        double scene_ms = 0, present_ms = 0;
        int age = 0;
        if (s_renderer->perf_latest_gpu(&scene_ms, &present_ms, &age))
            psx_frame_trace_gpu_sample(u32(scene_ms * 1000.0), u32(present_ms * 1000.0), u32(age < 0 ? 0 : age));
    }
    psx_frame_trace_result(published, published ? s64(serial) : -1, eye, reason);
    psx_frame_trace_commit();
}

void stage_reset() {
    if (s_renderer && s_renderer->stereo_stage_reset) s_renderer->stereo_stage_reset();
}

// The two eyes of a pair as two transactions, shed or published as a pair.
int render_pair(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassEyeDraw draw_eye, void *user, int pair_kind) {
    const u64 serial = ++s_stereo.attempts;
    s_stereo.last_eye = -1;
    const auto refuse = [](const char *reason) {
        ++s_stereo.refused;
        s_stereo.last_failure = reason;
        return 0;
    };
    // In a pair request alpha_q16 holds the period in vblanks, 1 to 8, and feeds the budget. The
    // eyes get a request of their own with 0 in that field.
    if (!ctx || !pass || !draw_eye || !pair_rect_ok(*pass) || pass->alpha_q16 < 1 || pass->alpha_q16 > 8)
        return refuse("arguments");
    if (transaction_status(pair_kind == 0 ? 1 : 3) != RENDER_PASS_OK) return refuse("status");
    if (!s_shed_ready) shed_policy_setup();

    const bool trace = psx_frame_trace_enabled() != 0;
    if (trace) psx_frame_trace_open();
    const u64 now = psx_host_mono_ms();
    if (trace) {
        if (s_prev_pair_valid) psx_frame_trace_add(0, u32((double(now) - s_prev_pair_start_ms) * 1000.0));
        psx_frame_trace_attempt(serial, 0, 0);
    }
    s_prev_pair_start_ms = double(now);
    s_prev_pair_valid = 1;

    s32 source = 0;
    const double budget = pair_budget(pass->alpha_q16, &source);
    s_stereo.budget_ms = budget;
    s_stereo.budget_source = source;
    // Another period or size makes the measured pair times useless for prediction, so the policy
    // starts over. The first pair also resets it, but is not counted as a budget reset.
    if (!s_shed_geom_valid || s_shed_period != pass->alpha_q16 || s_shed_w != pass->w || s_shed_h != pass->h) {
        if (s_shed_geom_valid) ++s_stereo.budget_resets;
        s_shed_geom_valid = 1;
        s_shed_period = pass->alpha_q16;
        s_shed_w = pass->w;
        s_shed_h = pass->h;
        stereo_shed_policy_reset(&s_shed);
    }
    stereo_shed_policy_set_budget(&s_shed, budget);

    // Only stereo pairs are skipped to save time; a local pair is always drawn. A skipped pair
    // returns 0 and counts as shed and stale, not as failed.
    if (pair_kind == 0) {
        const bool was_shedding = s_shed.shedding != 0;
        if (stereo_shed_policy_should_shed(&s_shed, now)) {
            ++s_stereo.shed;
            ++s_stereo.stale_frames;
            s_stereo.shed_streak = stereo_shed_policy_streak_sheds(&s_shed);
            if (s_stereo.shed_streak > s_stereo.shed_streak_max) s_stereo.shed_streak_max = s_stereo.shed_streak;
            s_stereo.shed_streak_ms = stereo_shed_policy_streak_ms(&s_shed, now);
            s_stereo.shedding = 1;
            if (trace) {
                psx_frame_trace_attempt(serial, u32(s_stereo.shed_streak), s_stereo.shed_streak_ms);
                psx_frame_trace_flag(PSX_FT_STALE | PSX_FT_SHED);
                psx_frame_trace_commit();
            }
            return 0;
        }
        if (was_shedding && s_stereo.shed_streak > 0) {
            fmt::print(stderr, "vexilcast: stereo shed streak ended after {} skipped, {} ms\n", s_stereo.shed_streak,
                       s_stereo.shed_streak_ms);
            s_stereo.shed_streak = 0;
            s_stereo.shed_streak_ms = 0;
        }
        s_stereo.shedding = s32(s_shed.shedding);
    }

    // Flushed before the two counters are read, so that the comparison ahead of each eye does not
    // fail because of cycles that arrive late.
    flush_pending_cycles();
    const u64 cycle = psx_get_cycle_count();
    const u64 stores = g_guest_store_count;
    const u64 mismatches = s_stats.verify_mismatch;
    const u64 faults = s_stats.aborted;
    s_stereo.eye_cycles[0] = s_stereo.eye_cycles[1] = 0;
    s_stereo.eye_hashes[0] = s_stereo.eye_hashes[1] = 0;
    s_stereo.last_failure = nullptr;
    stage_reset();
    // A new serial makes earlier rollbacks stop matching, so the first eye saves a full checkpoint
    // and only the second can reuse it.
    ++s_plan_serial;
    const VAVEreRenderPass request{sizeof(VAVEreRenderPass), 0, pass->x, pass->y, pass->w, pass->h};
    s_pair_busy = 1;
    s_baseline_ready = 0;
    const u64 start = ticks_now();

    int failed_eye = -1;
    for (int eye = 0; eye < 2 && failed_eye < 0; ++eye) {
        s_stereo.last_eye = eye;
        // Both eyes have to show the same guest moment. If the first one left the cycle or store
        // count changed, the second is not drawn.
        if (psx_get_cycle_count() != cycle || g_guest_store_count != stores) {
            set_pair_reason("checkpoint_changed");
            failed_eye = eye;
            break;
        }
        StereoEyeClosure closure{draw_eye, user, u32(eye)};
        // Gives kinds 0 and 1 for a stereo pair, 2 and 3 for a local pair.
        if (!render_transaction(ctx, &request, stereo_eye_draw, &closure, eye + 2 * pair_kind)) {
            // Takes effect only if no reason was set deeper down, such as eye_capture. A rise in
            // the abort count tells a fault from a refusal or a discard.
            set_pair_reason(s_stats.aborted != faults ? "eye_abort" : "eye_refused_or_discarded");
            failed_eye = eye;
        }
    }
    // A last check before publishing: no new mismatch, equal cycle counts and, with verification
    // on, equal hashes. Without verification both hashes are 0 and are not compared.
    if (failed_eye < 0 &&
        (s_stats.verify_mismatch != mismatches || s_stereo.eye_cycles[0] != s_stereo.eye_cycles[1] ||
         (render_pass_verification_enabled() && s_stereo.eye_hashes[0] != s_stereo.eye_hashes[1]))) {
        set_pair_reason("eye_checkpoint_mismatch");
        failed_eye = 1;
    }

    const double pair_ms = double(ticks_now() - start) * ms_per_tick();
    s_stereo.last_pair_ms = pair_ms;
    if (failed_eye < 0) {
        const u64 publish_start = ticks_now();
        s32 views[6];
        std::memcpy(views, s_stereo.eye_view, sizeof views);
        const int published = s_renderer && s_renderer->stereo_publish &&
                              s_renderer->stereo_publish(serial, s_stereo.eye_cycles[0], views);
        if (trace) {
            const u64 elapsed = ticks_now() - publish_start;
            u32 us = ticks_to_us(elapsed);
            // Rounds a very short publish up to 1 us, so it can be told from one that took no
            // time.
            if (elapsed > 0 && us == 0) us = 1;
            psx_frame_trace_add(30, us);
        }
        if (!published) {
            set_pair_reason("pair_publish");
            failed_eye = 1;
        }
    }

    const u64 done = psx_host_mono_ms();
    if (failed_eye < 0) {
        ++s_stereo.pairs;
        s_stereo.last_pair_id = serial;
        s_stereo.last_guest_cycle = s_stereo.eye_cycles[0];
        stereo_shed_policy_note_pair(&s_shed, pair_ms, done, 1);
        note_policy_state(done);
        pair_trace_end(pair_ms, 1, serial, -1, nullptr);
        s_stereo.last_eye = -1;
        s_pair_busy = 0;
        return 1;
    }
    s_stereo.last_failed_attempt = serial;
    // The newest pair that was published, kept on record beside the failed attempt.
    s_stereo.retained_pair_id = s_stereo.last_pair_id;
    s_stereo.last_failed_eye = failed_eye;
    s_stereo.last_failed_reason = s_stereo.last_failure;
    ++s_stereo.failed;
    // Drops whatever the eyes had staged, so half a pair cannot reach a later publish.
    stage_reset();
    // The policy hears of failed pairs as well, with a 0 in place of the 1.
    stereo_shed_policy_note_pair(&s_shed, pair_ms, done, 0);
    note_policy_state(done);
    ++s_stereo.stale_frames;
    pair_trace_end(pair_ms, 0, 0, failed_eye, s_stereo.last_failure);
    s_stereo.last_eye = -1;
    s_pair_busy = 0;
    return 0;
}

// Checks a pose that a mod supplies before it reaches the projection code. The size comes first,
// then the fields that apply to the chosen mode.
bool valid_pose(const VAVEreRenderView &v) {
    if (v.struct_size < sizeof(VAVEreRenderView) || v.view_mode > 1 || v.projective > 1 || v.view_h > 65535)
        return false;
    // Matrix entries are fixed point with 4096 as 1.0, so each has to lie between -1.0 and 1.0.
    for (const s32 r : v.rotation)
        if (r < -4096 || r > 4096) return false;
    for (const s32 t : v.translation)
        if (t < -65536 || t > 65536) return false;
    if (v.view_mode == 1 && (v.scale_x <= 0 || v.scale_y <= 0)) return false;
    if (v.projective == 1) {
        // NaN needs the separate test because comparing it with 1.001 is false and would let it
        // pass. The extra 0.001 leaves room for rounding in a rotation matrix.
        for (const double r : v.rotation_d)
            if (!std::isfinite(r) || std::fabs(r) > 1.001) return false;
        for (const double t : v.translation_d)
            if (!std::isfinite(t) || std::fabs(t) > 65536.0) return false;
    }
    return true;
}

}  // namespace

int psx_mod_render_pass_status() { return transaction_status(0); }

int psx_mod_render_stereo_status() { return s_pair_busy ? RENDER_PASS_BUSY : transaction_status(1); }

int psx_mod_render_local_view_status() { return transaction_status(2); }

// Asks the renderer for up to capacity phases and returns how many it wrote, or 0. Any call first
// drops the generation an earlier plan left open, even if this one is then refused.
int psx_mod_render_pass_plan(u32 count, u32 offset, s32 *phases, u32 capacity) {
    s_open_generation = 0;
    if (!phases || capacity == 0 || count < 1 || count > 8 || offset > 8 || transaction_status(0) != RENDER_PASS_OK)
        return 0;
    if (!s_renderer || !s_renderer->pass_plan) return 0;
    u32 candidates = 0;
    // The callback takes an int, so a larger capacity is cut to the highest int and cannot turn
    // negative.
    const int cap = capacity > 0x7FFFFFFFu ? 0x7FFFFFFF : int(capacity);
    const int n = s_renderer->pass_plan(int(count), int(offset), phases, cap, &candidates);
    s_stats.wanted += candidates;
    if (n > 0) {
        ++s_plan_serial;
        s_plan_period = s32(count);
        s_open_generation = 1;
        ++s_stats.plans;
        s_stats.planned += u64(n);
    } else if (candidates > 0) {
        // Counted only if the renderer had candidates but planned none; a call with nothing to
        // plan is not a refusal.
        ++s_stats.refused;
    }
    return n > 0 ? n : 0;
}

int psx_mod_render_pass(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassDraw draw, void *user) {
    return render_transaction(ctx, pass, draw, user, RENDER_PASS_KIND_MONO);
}

// Works only during a pass, because the rollback at its end is what takes the pose away again. An
// invalid pose leaves the current one in place.
int psx_mod_render_view(const VAVEreRenderView *view) {
    if (!g_psx_render_pass_active || !view || !valid_pose(*view)) return 0;
    gte_render_pose_set(view);
    return 1;
}

int psx_mod_render_view_offset(s32 x, s32 y, s32 flags) {
    if (!g_psx_render_pass_active) return 0;
    const s32 view[3] = {x, y, flags};
    gte_render_view_set(view);
    return 1;
}

int psx_mod_render_stereo(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassEyeDraw draw_eye, void *user) {
    // A draw callback that asks for another pair gets 0 before any statistic or pair state
    // changes.
    return s_pair_busy ? 0 : render_pair(ctx, pass, draw_eye, user, 0);
}

int psx_mod_render_local_pair(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassEyeDraw draw_eye, void *user) {
    return s_pair_busy ? 0 : render_pair(ctx, pass, draw_eye, user, 1);
}

int psx_mod_render_local_view(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassDraw draw, void *user) {
    ++s_stats.local_attempts;
    if (!pass || !pair_rect_ok(*pass)) {
        ++s_stats.argument_refused;
        s_attempt = RenderPassAttempt{};
        s_attempt.reason = "arguments";
        s_attempt.status = transaction_status(2);
        s_stats.last_failure = s_attempt;
        return 0;
    }
    // Works on a copy, so that clearing the phase does not change the caller's struct.
    VAVEreRenderPass request = *pass;
    request.alpha_q16 = 0;
    return render_transaction(ctx, &request, draw, user, RENDER_PASS_KIND_LOCAL_VIEW);
}

// Draws the same routine twice, with user0 for eye 0 and user1 for eye 1, and reads both pictures
// back without publishing them.
int psx_mod_render_capture_rgba_pair(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassDraw draw, void *user0,
                                     void *user1, u8 *rgba, u32 bytes) {
    if (s_pair_busy || !ctx || !pass || !draw || !user0 || !user1 || !rgba || !pair_rect_ok(*pass)) return 0;
    // Two pictures at four bytes per pixel: 320 by 240 needs 614400 bytes. The product is formed
    // in 64 bits, so it cannot wrap to a small number.
    if (u64(bytes) < u64(pass->w) * pass->h * 8) return 0;
    if (transaction_status(1) != RENDER_PASS_OK) return 0;

    flush_pending_cycles();
    const u64 start = ticks_now();
    ++s_plan_serial;
    s_pair_busy = 1;
    stage_reset();
    const u64 cycle = psx_get_cycle_count();
    const u64 stores = g_guest_store_count;
    s_capture_only = 1;
    s_capture_pair = 1;
    s_baseline_ready = 0;
    const VAVEreRenderPass request{pass->struct_size, 0, pass->x, pass->y, pass->w, pass->h};

    int ok = render_transaction(ctx, &request, draw, user0, 0);
    // If the first eye did not return to the same point, the second has to save a full checkpoint
    // instead of reusing one.
    if (psx_get_cycle_count() != cycle || g_guest_store_count != stores) s_baseline_ready = 0;
    if (ok) ok = render_transaction(ctx, &request, draw, user1, 1);

    // Cleared whether the eyes worked or not; left set, they would turn off projective mode and
    // tracing for later pairs.
    s_capture_only = 0;
    s_capture_pair = 0;
    s_baseline_ready = 0;
    const u64 rendered = ticks_now();
    psx_frame_trace_add(19, ticks_to_us(rendered - start));
    int result = 0;
    if (ok && s_renderer && s_renderer->stereo_stage_readback_pair)
        result = s_renderer->stereo_stage_readback_pair(pass->w, pass->h, rgba) ? 1 : 0;
    const u64 read = ticks_now();
    psx_frame_trace_add(20, ticks_to_us(read - rendered));
    // Has to follow the readback, which takes its pixels from the stages.
    stage_reset();
    s_pair_busy = 0;
    psx_frame_trace_add(18, ticks_to_us(read - start));
    return result;
}

int psx_mod_set_render_pass_netplay(int on) {
    s_netplay_allowed = on != 0 ? 1 : 0;
    return 1;
}

int psx_mod_set_render_pass_flip(int flag) {
    if (flag != 0 && flag != 1) return 0;
    if (s_renderer && s_renderer->pass_set_flip_shown) s_renderer->pass_set_flip_shown(flag);
    return 1;
}

int psx_mod_set_stereo_presentation(int mode) {
    if (mode != 0 && mode != 1) return 0;
    return s_renderer && s_renderer->stereo_set_presentation ? s_renderer->stereo_set_presentation(mode) : 0;
}

int psx_mod_set_local_pair_presentation(int mode) {
    return s_renderer && s_renderer->local_pair_set_presentation ? s_renderer->local_pair_set_presentation(mode) : 0;
}

// A value outside 0 to 1000, or NaN, is stored as 0, and pair_budget then computes the budget from
// the period.
void psx_mod_stereo_set_budget_ms(double ms) { s_shed_xr_budget_ms = ms > 0 && ms < 1000 ? ms : 0; }

// Also marks the geometry as unknown, so the next pair records it anew and resets the policy once
// more without counting it.
void psx_mod_stereo_reset_budget() {
    if (!s_shed_ready) shed_policy_setup();
    stereo_shed_policy_reset(&s_shed);
    ++s_stereo.budget_resets;
    s_shed_geom_valid = 0;
    s_shed_xr_budget_ms = 0;
}

void psx_mod_frame_trace_note(const char *text) {
    psx_frame_trace_note(text);
    psx_frame_trace_flag(PSX_FT_SCENE);
}

// Does nothing unless an eye is being traced, so mods can call it in any pass. Starting a stage
// that is already open restarts its clock.
void psx_mod_frame_trace_stage_begin(int stage) {
    if (s_sub_eye < 0 || stage < 0 || stage >= PSX_FRAME_TRACE_STAGES) return;
    s_sub_open[stage] = 1;
    s_sub_ticks[stage] = ticks_now();
}

void psx_mod_frame_trace_stage_end(int stage) {
    if (s_sub_eye < 0 || stage < 0 || stage >= PSX_FRAME_TRACE_STAGES || !s_sub_open[stage]) return;
    psx_frame_trace_add(stage, ticks_to_us(ticks_now() - s_sub_ticks[stage]));
    // Closed here, so a second end without a begin adds no time twice.
    s_sub_open[stage] = 0;
}

// Lets a draw callback run a range of guest code inside its pass. Its results land in the same
// span counters that render_transaction uses.
int psx_mod_run_guest_span(CPUState *ctx, u32 start, u32 end) {
    if (!ctx || !g_psx_render_pass_active) return 0;
    if (dirty_ram_run_span(ctx, start, end, 1000000)) {
        ++s_stats.spans;
        return 1;
    }
    ++s_stats.span_failures;
    return 0;
}

// Clears the statistics, which also lifts a disable after too many faults, and the records that
// let a checkpoint be reused. The buffers stay allocated, and the watchdog and verification
// settings stay as first read.
void render_pass_reset_session() {
    psx_mod_set_render_projective(0);
    s_netplay_allowed = 0;
    s_stats = RenderPassStats{};
    for (u64 &count : g_render_pass_dropped_writes) count = 0;
    s_open_generation = 0;
    s_device_read_fault = 0;
    s_restored_valid = 0;
    s_attempt = RenderPassAttempt{};
    s_faults = 0;
    s_watchdog_fired = 0;
    s_baseline_ready = 0;
    s_baseline_enabled = -1;
    s_stereo = RenderStereoStats{};
    // Set after the struct is cleared, because 0 would name the first eye while -1 stands for
    // none.
    s_stereo.last_eye = -1;
    s_pair_busy = 0;
    s_capture_only = 0;
    s_capture_pair = 0;
    shed_policy_setup();
    s_shed_geom_valid = 0;
    s_shed_xr_budget_ms = 0;
    s_prev_pair_valid = 0;
    psx_frame_trace_configure_from_env();
    psx_frame_trace_set_clock(psx_host_mono_ms);
    psx_frame_trace_reset();
    if (s_renderer && s_renderer->stereo_reset) s_renderer->stereo_reset();
    if (s_renderer && s_renderer->pass_set_flip_shown) s_renderer->pass_set_flip_shown(0);
}
