/*
 * Tests at run time whether a snapshot restores the machine exactly and whether the same input
 * then replays to the same state. psx_selfcheck_finish_frame counts frame boundaries and moves one
 * window at a time through its phases, while psx_selfcheck_poll takes the snapshot and
 * psx_selfcheck_flush_load reloads it. A window records digests and pads for a span of frames,
 * then replays them from the snapshot: optional uncounted priming passes first, then three counted
 * ones. Replay 1 is compared with the recording, replay 2 with replay 1 and replay 3 with replay
 * 2. Every reload leaves through the scheduler, so progress lives in the static variables and not
 * on the stack.
 */
#include "psx_selfcheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot_state_capture_jobs.h"
#include "dirty_ram.h"
#include "fntrace.h"
#include "gpu.h"
#include "idle_skip.h"
#include "memory.h"
#include "netplay.h"
#include "netplay_state_digest.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "savestate.h"
#include "scheduler.h"

namespace {

// Length of the per-frame arrays below. read_options clamps the span to it, which keeps the frame
// indices in range.
constexpr u32 MAX_SPAN = 120;
// Boundaries an armed snapshot or reload may wait before the window is given up.
constexpr u32 ARM_FRAMES = 10;
// The order matters: the queries at the end of the file and psx_selfcheck_reset test ranges of
// phases with < and >.
enum Phase { OFF = 0, IDLE = 1, ARM_SNAP = 2, RECORD = 3, ARM_LOAD = 4, REPLAY = 5 };
// The leading entries mirror the layout of NetplayCoreDigestParts, which digest_machine copies
// over them in one block. D_SIO_R is followed by three more SIO digests, addressed as D_SIO_R + 1
// to + 3.
enum Digest { D_CPU, D_CLK, D_TIM, D_RAM, D_DIRTY, D_MOD, D_CORE, D_AV, D_AUX, D_CD, D_SPAD, D_DMA, D_SIO_R };

struct Options {
    u32 interval = 600, span = 32, prime = 1, rate = 75, seed = 0xC0FFEE;
    int fault = 0, mash = 0;
};

CPUState *s_cpu = nullptr;
u32 s_bios_checksum = 0, s_entry_pc = 0;
Options s_opt;
SelfCheckFrontend s_selfcheck_frontend{};
int s_phase = OFF;

u32 s_boundary = 0, s_next_window = 900, s_arm_deadline = 0, s_window_no = 0;
u8 *s_blob = nullptr;
size_t s_blob_len = 0;
u32 s_snap_boundary = 0, s_snap_csv = 0;
u64 s_snap_host_frame = 0;
// Pads noted since the last boundary, one slot per port. A recorded frame takes them over at the
// next boundary.
PsxNetPad s_staged[8];
// The recording: the digests and pads of each frame after the snapshot. Replays take their input
// from here.
SelfCheckFrame s_rec[MAX_SPAN];
// The reference for the next comparison. It holds replay 1 at first, and replay 2 overwrites it
// frame by frame.
SelfCheckFrame s_r1[MAX_SPAN];
u32 s_r1_gpr[MAX_SPAN][32];
u64 s_r1_cyc[MAX_SPAN];
u32 s_r1_csv[MAX_SPAN], s_r1_pc[MAX_SPAN];
u32 s_replay_idx = 0;
// Number of the counted replay under way, raised at its reload. It is 0 until the first one
// starts.
int s_pass = 0;
u32 s_prime_left = 0;
// While s_warming is set, replayed frames are neither stored nor compared. s_load_after_present
// leaves the reload to psx_selfcheck_flush_load.
int s_warming = 0, s_load_after_present = 0;
u32 s_drift = 0, s_drift_first_idx = 0;
char s_drift_parts[128];
u32 s_cold_mismatches = 0, s_cold_first_idx = 0, s_mismatches = 0, s_first_bad_idx = 0;
u32 s_windows_pass = 0, s_windows_fail = 0;
// The machine right after the load of replay 1. Later loads are compared with it, which tells a
// load that differs from a replay that drifts apart afterwards.
SelfCheckFrame s_post_load_r1;
u32 s_post_load_r1_gpr[32], s_post_load_r1_pc = 0;
u64 s_post_load_r1_cyc = 0, s_post_load_r1_host_frame = 0;
int s_post_load_r1_valid = 0;
u32 s_mash_rng = 1, s_mash_hold_left = 0, s_mash_word = 0xFFFF, s_mash_edges = 0;
// Boundary for which the mash word was last drawn; -1 equals no boundary, so the first call draws
// one.
s64 s_mash_latched_boundary = -1;

constexpr u16 MASH_BUTTONS[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                  0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
// The digests that decide whether two frames match. D_MOD and D_CORE are left out, and D_CORE
// appears in the log only.
constexpr struct {
    int index;
    const char *name;
} COMPARED[] = {{D_CPU, "cpu"},    {D_CLK, "clk"},      {D_TIM, "tim"},      {D_RAM, "ram"},      {D_DIRTY, "dirty"},
                {D_AV, "av"},      {D_AUX, "aux"},      {D_CD, "cd"},        {D_SPAD, "spad"},    {D_DMA, "dma"},
                {D_SIO_R, "sioR"}, {D_SIO_R + 1, "sioP"}, {D_SIO_R + 2, "sioM"}, {D_SIO_R + 3, "sioT"}};

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fflush(stderr);
}

u64 host_frame() { return g_psx_hooks.host_frame_counter ? g_psx_hooks.host_frame_counter() : 0; }

// Only the first character counts: "0" and "01" are off, "1" and "yes" are on.
bool selfcheck_env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// Unset or empty: the fallback; otherwise strtoul's decimal reading.
u32 selfcheck_env_number(const char *name, u32 fallback) {
    const char *v = std::getenv(name);
    if (!v || !v[0]) return fallback;
    return u32(std::strtoul(v, nullptr, 10));
}

u32 clamp(u32 v, u32 lo, u32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// Numbers out of range are clamped and not refused: a span of 500 becomes 120, and text that is no
// number reads as 0 and becomes 4.
Options read_options() {
    Options o;
    o.interval = clamp(selfcheck_env_number("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    o.span = clamp(selfcheck_env_number("PSX_RB_SELFCHECK_SPAN", 32), 4, MAX_SPAN);
    o.fault = selfcheck_env_number("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    o.prime = clamp(selfcheck_env_number("PSX_RB_SELFCHECK_PRIME", 1), 0, 4);
    o.mash = selfcheck_env_number("PSX_RB_SELFCHECK_MASH", 0) != 0;
    o.rate = clamp(selfcheck_env_number("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    o.seed = selfcheck_env_number("PSX_RB_SELFCHECK_MASH_SEED", 0xC0FFEE);
    // The generator's shifts and XORs turn zero into zero, so a zero seed is replaced.
    if (o.seed == 0) o.seed = 1;
    return o;
}

void free_blob() {
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

void clear_staged() { std::memset(s_staged, 0, sizeof s_staged); }

// Clears the whole frame, pads included, so callers must fill in the pads after this call.
void digest_machine(SelfCheckFrame *f) {
    std::memset(f, 0, sizeof *f);
    CPUState copy = *s_cpu;
    // The pc is blanked in a copy, so two frames that differ in nothing but the pc still match.
    // The log lines show the raw pc separately.
    copy.pc = 0;
    NetplayCoreDigestParts core;
    netplay_core_digest_parts(&copy, &core);
    std::memcpy(f->digests, &core, sizeof core);
    f->digests[D_AV] = netplay_av_digest();
    f->digests[D_AUX] = netplay_aux_digest();
    f->digests[D_CD] = netplay_cdrom_digest();
    f->digests[D_SPAD] = netplay_spad_digest();
    f->digests[D_DMA] = netplay_dma_digest();
    NetplaySioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    f->digests[D_SIO_R] = sio.regs;
    f->digests[D_SIO_R + 1] = sio.pads;
    f->digests[D_SIO_R + 2] = sio.card;
    f->digests[D_SIO_R + 3] = sio.pacing;
}

// Returns how many compared digests differ and lists their names in parts, such as "ram,cd"; the
// list is empty when the frames match.
int compare(const SelfCheckFrame &a, const SelfCheckFrame &b, char parts[128]) {
    int n = 0;
    size_t used = 0;
    parts[0] = 0;
    for (const auto &c : COMPARED) {
        if (a.digests[c.index] == b.digests[c.index]) continue;
        const int w = std::snprintf(parts + used, 128 - used, "%s%s", n ? "," : "", c.name);
        // snprintf returns the length it wanted, not what it wrote. Capping at 127 keeps the
        // remaining size at 1 or more.
        if (w > 0) used = used + size_t(w) < 127 ? used + size_t(w) : 127;
        ++n;
    }
    return n;
}

// Lists registers as reference/live against the current CPU, so it must run before the guest moves
// on.
void dump_registers(const u32 reference[32], const char *label) {
    char list[512];
    size_t used = 0;
    list[0] = 0;
    int n = 0;
    bool cut = false;
    for (int r = 0; r < 32; ++r) {
        if (reference[r] == s_cpu->gpr[r]) continue;
        // Twelve differences are listed; a thirteenth ends the loop and shows up as "...".
        if (n == 12) {
            cut = true;
            break;
        }
        const int w = std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n ? " " : "", r, reference[r],
                                    s_cpu->gpr[r]);
        if (w > 0) used = used + size_t(w) < sizeof list - 1 ? used + size_t(w) : sizeof list - 1;
        ++n;
    }
    say("vexilcast: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)", cut ? " ..." : "");
}

void arm_reload() {
    s_phase = ARM_LOAD;
    s_load_after_present = 1;
    // Armed at boundary 932, the reload may happen up to boundary 942, and boundary 943 aborts the
    // window.
    s_arm_deadline = s_boundary + ARM_FRAMES;
}

void window_done() {
    overlay_loader_set_load_freeze(0);
    free_blob();
    s_load_after_present = 0;
    s_phase = IDLE;
    // The interval runs from the end of a window, so windows cannot overlap however long the
    // replays take.
    s_next_window = s_boundary + s_opt.interval;
}

// Gives up without a verdict: neither the pass nor the fail count changes, and a new window
// follows after the usual interval.
void abort_window(const char *reason) {
    say("vexilcast: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    free_blob();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = IDLE;
    s_next_window = s_boundary + s_opt.interval;
}

void verdict() {
    char drift[200];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_opt.span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_opt.span);
    // A restore that does not reproduce the recording fails the window even
    // when the replays agree with each other.
    if (s_mismatches == 0 && s_drift == 0) {
        // Differences between replays 1 and 2 are reported as cold but do not fail the window.
        // Replay 3 against replay 2 and the restore drift decide it.
        ++s_windows_pass;
        std::fprintf(stderr,
                     "vexilcast: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_opt.span, s_opt.span, s_cold_mismatches, s_opt.span, drift, s_windows_pass,
                     s_windows_fail);
    } else {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "vexilcast: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_opt.span, s_first_bad_idx, s_cold_mismatches, s_opt.span,
                     s_cold_first_idx, drift, s_windows_pass, s_windows_fail);
    }
    // The edge count runs on from psx_selfcheck_init and is not per window.
    if (s_opt.mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    say("\n");
    window_done();
}

// Handles one replayed frame at its boundary, and after the last frame of the span arms another
// reload or gives the verdict.
void replay_frame() {
    const u32 i = s_replay_idx;
    for (int port = 0; port < 8; ++port) {
        PsxNetPad pad = s_rec[i].pads[port];
        // Ports with no pad noted in the recorded frame are left alone.
        if (!pad.valid) continue;
        if (pad.type > 3) pad.type = 0;
        pad.valid = 1;
        psx_pad_apply_to_sio(port, &pad);
    }
    // Taken after the pads are applied, because the digests cover the SIO as well.
    SelfCheckFrame live;
    digest_machine(&live);
    char parts[128];
    if (!s_warming && s_pass == 1) {
        s_r1[i] = live;
        // The live frame carries no pads, so the recorded ones are put back into the reference.
        std::memcpy(s_r1[i].pads, s_rec[i].pads, sizeof s_rec[i].pads);
        std::memcpy(s_r1_gpr[i], s_cpu->gpr, sizeof s_r1_gpr[i]);
        s_r1_cyc[i] = psx_cycle_count;
        s_r1_csv[i] = interrupts_get_cycles_since_vblank();
        s_r1_pc[i] = s_cpu->pc;
        if (compare(s_rec[i], live, parts)) {
            // The first drifting frame alone keeps its index and part names; later ones just add
            // to the count.
            if (s_drift++ == 0) {
                s_drift_first_idx = i;
                std::memcpy(s_drift_parts, parts, sizeof s_drift_parts);
            }
        }
    } else if (!s_warming && s_pass == 2) {
        if (compare(s_r1[i], live, parts)) {
            if (s_cold_mismatches++ == 0) {
                s_cold_first_idx = i;
                say("vexilcast: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, i, parts,
                    s_r1_pc[i], s_cpu->pc);
                char label[64];
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, i);
                dump_registers(s_r1_gpr[i], label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
        // Replay 2 becomes the reference whether or not it matched, so replay 3 is measured
        // against a run that also followed a replay.
        std::memcpy(s_r1[i].digests, live.digests, sizeof live.digests);
        std::memcpy(s_r1_gpr[i], s_cpu->gpr, sizeof s_r1_gpr[i]);
        s_r1_cyc[i] = psx_cycle_count;
        s_r1_csv[i] = interrupts_get_cycles_since_vblank();
        s_r1_pc[i] = s_cpu->pc;
    } else if (!s_warming && s_pass == 3) {
        if (compare(s_r1[i], live, parts)) {
            if (s_mismatches++ == 0) s_first_bad_idx = i;
            const SelfCheckFrame &r = s_r1[i];
            const u64 cyc = psx_cycle_count;
            // Each pair reads reference/live, that is replay 2 before replay 3. d_cyc is live
            // minus reference, negative when replay 3 is behind.
            say("vexilcast: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                "host_f=%llu raw_pc=%08x/%08x\n",
                s_window_no, i, parts, r.digests[D_CORE], live.digests[D_CORE], r.digests[D_RAM], live.digests[D_RAM],
                r.digests[D_CPU], live.digests[D_CPU], r.digests[D_CLK], live.digests[D_CLK], r.digests[D_AV],
                live.digests[D_AV], r.digests[D_CD], live.digests[D_CD], r.digests[D_SIO_R + 3],
                live.digests[D_SIO_R + 3], (unsigned long long)s_r1_cyc[i], (unsigned long long)cyc,
                (long long)(cyc - s_r1_cyc[i]), s_r1_csv[i], interrupts_get_cycles_since_vblank(),
                (unsigned long long)host_frame(), s_r1_pc[i], s_cpu->pc);
            if (s_mismatches == 1) {
                char label[64];
                std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, i);
                dump_registers(s_r1_gpr[i], label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
    }
    // With a span of 32, the frame with index 31 raises the counter to 32 and falls through to the
    // end of the pass.
    if (++s_replay_idx < s_opt.span) return;

    if (s_warming) {
        if (s_prime_left) --s_prime_left;
        if (s_prime_left == 0) {
            say("vexilcast: selfcheck win#%u ambient-prime done — starting counted resims\n", s_window_no);
            s_warming = 0;
            // The next reload raises this to 1 and so begins the first counted replay. With one
            // priming pass a window therefore reloads four times.
            s_pass = 0;
        } else {
            say("vexilcast: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no, s_prime_left);
        }
        arm_reload();
        return;
    }
    if (s_pass == 1 && s_opt.fault) {
        s_r1[s_opt.span / 2].digests[D_RAM] ^= 1u;
        say("vexilcast: selfcheck win#%u fault injected idx=%u\n", s_window_no, s_opt.span / 2);
    }
    // Passes 1 and 2 go back to the snapshot; pass 3 has nothing left to compare and ends the
    // window.
    if (s_pass < 3) {
        arm_reload();
        return;
    }
    verdict();
}

void reload_and_resume(const char *via);

// Phase 4: the reload, unless the window has to give up first.
void try_reload(const char *via) {
    if (!s_cpu) {
        abort_window("load with null cpu");
        return;
    }
    if (!s_blob) {
        abort_window("no snap blob");
        return;
    }
    reload_and_resume(via);
}

void reload_and_resume(const char *via) {
    s_load_after_present = 0;
    u64 bless[8] = {};
    psx_kernel_bless_stats(bless);
    // Logs state as the previous run left it. It has to come before the load, which may change
    // these values.
    say("vexilcast: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
        "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d "
        "ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
        s_window_no, s_warming ? 0 : s_pass + 1, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(), (unsigned long long)psx_last_irq_check_cycle(),
        (unsigned long long)psx_interrupt_total_checks(), u32(psx_interrupt_fast_maintenance()), g_dirty_ram_code_gen,
        (unsigned long long)g_guest_store_count, (unsigned long long)interrupts_irqctx_seq(), g_ls_suppress_record,
        g_ls_mode, int(g_idle_skip_enabled), overlay_loader_registered_count(), dirty_ram_text_diverged_pages(),
        (unsigned long long)bless[1], (unsigned long long)bless[2]);
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, s_cpu)) {
        // The container left the machine as it was: the guest carries on.
        abort_window("snap load failed");
        return;
    }
    psx_cycles_resync_after_restore(s_cpu);
    interrupts_resync_after_restore();
    // Set after the resync so that the value saved with the snapshot is the one that stands.
    interrupts_set_cycles_since_vblank(s_snap_csv);
    // The host's frame counter returns to its value at the snapshot, so a replay counts the same
    // frame numbers as the recording.
    if (s_selfcheck_frontend.set_host_frame) s_selfcheck_frontend.set_host_frame(s_snap_host_frame);
    overlay_loader_clear_lazy_miss();
    // The CD audio queued for the SPU came back with the snapshot; emptying it
    // would make each replay's first frames differ from the recording's.
    if (s_selfcheck_frontend.on_rb_snap_loaded) s_selfcheck_frontend.on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;

    // A priming pass leaves s_pass and the mismatch counts alone. The resume below must not
    // return, or the pass would go on as a counted one.
    if (s_warming) {
        s_phase = REPLAY;
        say("vexilcast: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no, s_cpu->pc,
            s_opt.span, via);
        psx_scheduler_resume_at(s_cpu->pc);
    }
    // First counted replay of the window: results of the window before it are cleared here, after
    // any priming.
    if (s_pass == 0) {
        s_mismatches = s_cold_mismatches = s_drift = 0;
        s_first_bad_idx = s_cold_first_idx = s_drift_first_idx = 0;
        s_drift_parts[0] = 0;
        s_post_load_r1_valid = 0;
    }
    ++s_pass;
    s_phase = REPLAY;
    // Digested before the guest runs again, so a difference found here comes from the load and not
    // from the replay.
    SelfCheckFrame now;
    digest_machine(&now);
    const u64 cyc = psx_cycle_count, frame = host_frame();
    if (s_pass == 1) {
        s_post_load_r1 = now;
        std::memcpy(s_post_load_r1_gpr, s_cpu->gpr, sizeof s_post_load_r1_gpr);
        s_post_load_r1_pc = s_cpu->pc;
        s_post_load_r1_cyc = cyc;
        s_post_load_r1_host_frame = frame;
        s_post_load_r1_valid = 1;
        say("vexilcast: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
            "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
            s_window_no, s_cpu->pc, s_opt.span, now.digests[D_CORE], now.digests[D_RAM], now.digests[D_CPU],
            now.digests[D_CLK], (unsigned long long)cyc, (unsigned long long)frame, overlay_loader_registered_count(),
            overlay_loader_load_frozen());
    } else {
        const SelfCheckFrame &r = s_post_load_r1;
        char parts[128];
        const bool differ = compare(r, now, parts) != 0;
        say("vexilcast: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
            "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
            s_window_no, s_pass, s_cpu->pc, s_opt.span, differ ? "MISMATCH" : "MATCH", differ ? parts : "-",
            r.digests[D_CORE], now.digests[D_CORE], r.digests[D_RAM], now.digests[D_RAM], r.digests[D_CPU],
            now.digests[D_CPU], r.digests[D_CLK], now.digests[D_CLK], (unsigned long long)s_post_load_r1_cyc,
            (unsigned long long)cyc, (unsigned long long)s_post_load_r1_host_frame, (unsigned long long)frame,
            overlay_loader_registered_count(), overlay_loader_load_frozen());
        char label[64];
        if (differ) {
            std::snprintf(label, sizeof label, "win#%u post_load", s_window_no);
            dump_registers(s_post_load_r1_gpr, label);
        } else if (std::memcmp(s_post_load_r1_gpr, s_cpu->gpr, sizeof s_post_load_r1_gpr) != 0) {
            std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window_no);
            dump_registers(s_post_load_r1_gpr, label);
        }
        if (s_cpu->pc != s_post_load_r1_pc)
            say("vexilcast: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, s_cpu->pc,
                s_post_load_r1_pc);
    }
    psx_scheduler_resume_at(s_cpu->pc);
}

// Accepts an address the guest can be resumed at: dispatchable, word-aligned and not an exception
// vector. In RAM it must lie above the first 4 KB: 0x80010000 passes, while 0x80000F00 has page
// number 0 and fails.
bool snapshot_pc_ok(u32 pc) {
    if (!psx_is_dispatchable(pc) || (pc & 3u) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u)
        return false;
    if ((pc >> 20) == 0xBFCu) return true;
    // Drops the segment bits, so cached and uncached addresses of the same RAM are judged alike.
    const u32 phys = pc & 0x1FFFFFFFu;
    return (phys >> 12) != 0 && phys < g_psx_ram_size;
}

void take_snapshot(CPUState *cpu, u32 hint) {
    // In order of preference; the first one that passes snapshot_pc_ok wins, and the log adds
    // "(picked)" when it is not the hint.
    const u32 candidates[5] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
    u32 chosen = 0;
    for (u32 pc : candidates)
        if (snapshot_pc_ok(pc)) {
            chosen = pc;
            break;
        }
    // The phase stays ARM_SNAP, so the next poll tries again until the deadline passes.
    if (!chosen) return;
    // The chosen pc goes into the saved copy only; the running guest keeps its own.
    CPUState copy = *cpu;
    copy.pc = chosen;
    free_blob();
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
        s_blob = nullptr;
        abort_window("snap save failed");
        return;
    }
    // These three are kept beside the blob. The boundary numbers the recorded frames, and each
    // reload puts the other two back.
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = host_frame();
    s_phase = RECORD;
    say("vexilcast: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
        s_window_no, s_boundary, chosen, s_blob_len, s_opt.span, s_snap_csv, (unsigned long long)s_snap_host_frame,
        chosen != hint ? " (picked)" : "");
}

// Xorshift generator: the same seed gives the same sequence of button presses.
u32 mash_next() {
    u32 x = s_mash_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x == 0) x = 0xA5A5A5A5u;
    s_mash_rng = x;
    return x;
}

}  // namespace

void psx_selfcheck_set_frontend(const SelfCheckFrontend *frontend) {
    // The table is copied, so the caller's need not outlive the call. Null empties it, and its
    // callers test each entry.
    s_selfcheck_frontend = frontend ? *frontend : SelfCheckFrontend{};
}
const SelfCheckFrontend &psx_selfcheck_frontend() { return s_selfcheck_frontend; }

void psx_selfcheck_reset() {
    free_blob();
    // The freeze is set when a window arms, so it is lifted only if one was open.
    if (s_phase >= ARM_SNAP) overlay_loader_set_load_freeze(0);
    s_phase = OFF;
    s_cpu = nullptr;
    s_boundary = 0;
    s_next_window = 900;
    s_window_no = 0;
    s_load_after_present = s_warming = 0;
    s_windows_pass = s_windows_fail = 0;
}

void psx_selfcheck_init(CPUState *cpu, u32 bios_checksum, u32 entry_pc) {
    if (!selfcheck_env_on("PSX_RB_SELFCHECK")) return;
    // Reloads resume the guest through this scheduler, so without it the check stays off.
    if (!psx_hle_scheduler_enabled()) {
        say("vexilcast: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_opt = read_options();
    s_mash_rng = s_opt.seed;
    s_mash_hold_left = 0;
    s_mash_word = 0xFFFF;
    s_mash_latched_boundary = -1;
    s_mash_edges = 0;
    s_phase = IDLE;
    s_next_window = 900;
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        say("vexilcast: selfcheck — idle_skip forced off\n");
    }
    say("vexilcast: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n", s_opt.interval,
        s_opt.span, s_opt.fault, s_opt.prime, s_opt.mash, s_opt.rate, s_opt.seed);
}

void psx_selfcheck_finish_frame(int hold) {
    if (s_phase == OFF) return;
    if (psx_netplay_active()) {
        say("vexilcast: selfcheck off (netplay active)\n");
        free_blob();
        overlay_loader_set_load_freeze(0);
        s_phase = OFF;
        return;
    }
    if (s_phase == REPLAY) psx_scheduler_top_level_resume_clear();
    ++s_boundary;
    switch (s_phase) {
    case IDLE:
        // A window opens only in settled play. If a condition fails, the phase stays IDLE and the
        // test repeats at the next boundary.
        if (s_boundary >= s_next_window && !hold && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            ++s_window_no;
            clear_staged();
            // Held for the whole window, so overlays loaded halfway cannot make the replays
            // differ; window_done and abort_window lift it.
            overlay_loader_set_load_freeze(1);
            s_phase = ARM_SNAP;
            s_arm_deadline = s_boundary + ARM_FRAMES;
        }
        break;
    case ARM_SNAP:
        // Without this the first recorded frame could take over pads noted before the snapshot.
        clear_staged();
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge save opportunity");
        break;
    case RECORD: {
        // A user's savestate would change the machine in the middle of the span, so the window
        // yields to it.
        if (savestate_pending()) {
            abort_window("user savestate during record");
            break;
        }
        // Frames since the snapshot. Taken at boundary 905 with a span of 32, boundary 906 fills
        // index 0 and boundary 937 fills index 31 and arms the reload.
        const u32 k = s_boundary - s_snap_boundary;
        if (k >= 1 && k <= s_opt.span) {
            digest_machine(&s_rec[k - 1]);
            std::memcpy(s_rec[k - 1].pads, s_staged, sizeof s_staged);
        }
        clear_staged();
        if (k >= s_opt.span) {
            s_pass = 0;
            s_prime_left = s_opt.prime;
            s_warming = s_opt.prime != 0;
            arm_reload();
        }
        break;
    }
    case ARM_LOAD:
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge load opportunity");
        break;
    case REPLAY:
        if (savestate_pending()) {
            abort_window("user savestate during replay");
            break;
        }
        if (s_replay_idx >= s_opt.span) {
            s_phase = IDLE;
            s_next_window = s_boundary + s_opt.interval;
            break;
        }
        replay_frame();
        break;
    default:
        break;
    }
}

// Does nothing unless a reload is armed, so it can be called after any present. A successful
// reload does not come back here.
void psx_selfcheck_flush_load() {
    if (s_phase != ARM_LOAD || !s_load_after_present || psx_netplay_active()) return;
    try_reload("present");
}

// hint is the address the guest would continue at, and take_snapshot tries it first.
void psx_selfcheck_poll(CPUState *cpu, u32 hint) {
    if (!cpu || psx_netplay_active()) return;
    if (s_phase == ARM_SNAP) take_snapshot(cpu, hint);
    else if (s_phase == ARM_LOAD && !s_load_after_present) try_reload("poll");
}

void psx_selfcheck_note_pad(int port, u16 buttons, u8 stick0, u8 stick1, u8 stick2, u8 stick3, u8 type) {
    // Input is noted from ARM_SNAP on, so pads that arrive before the first recorded boundary are
    // not lost. A second note for a port in the same frame replaces the first.
    if ((s_phase != ARM_SNAP && s_phase != RECORD) || port < 0 || port > 7) return;
    s_staged[port] = PsxNetPad{buttons, {stick0, stick1, stick2, stick3}, type, 1};
}

// Returns 0 during reload and replay, when the input comes from the recording. The word is drawn
// once per boundary, so repeated calls within a frame agree.
int psx_selfcheck_mash_override(u32 *buttons) {
    if (!s_opt.mash || s_phase < IDLE || s_phase > RECORD) return 0;
    if (s64(s_boundary) != s_mash_latched_boundary) {
        s_mash_latched_boundary = s_boundary;
        const u32 previous = s_mash_word;
        if (s_mash_hold_left > 0) {
            --s_mash_hold_left;
        } else if (mash_next() % 100 < s_opt.rate) {
            // Up to two further draws, which may repeat a button, so a press holds one to three of
            // the table's buttons.
            const u32 extra = mash_next() % 3;
            u32 set = MASH_BUTTONS[mash_next() % 12];
            for (u32 n = 0; n < extra; ++n) set |= MASH_BUTTONS[mash_next() % 12];
            if (mash_next() % 100 < 8) set |= 0x0008u;
            // Pressed buttons are 0 bits: a set of 0x0010 becomes 0xFFEF, and 0xFFFF means nothing
            // is pressed.
            s_mash_word = ~set & 0xFFFFu;
            // One to three more boundaries, so a press lasts two to four in all.
            s_mash_hold_left = mash_next() % 3 + 1;
        } else {
            s_mash_word = 0xFFFF;
            s_mash_hold_left = mash_next() % 3;
        }
        if (s_mash_word != previous) ++s_mash_edges;
    }
    if (buttons) *buttons = s_mash_word;
    return 1;
}

int psx_selfcheck_enabled() { return s_phase != OFF; }
// Starts one phase earlier than the two below, as it also covers the wait for the snapshot.
int psx_selfcheck_defer_present() { return s_phase >= ARM_SNAP && s_phase <= REPLAY; }
int psx_selfcheck_resim_active() { return s_phase >= RECORD && s_phase <= REPLAY; }
int psx_selfcheck_input_locked() { return s_phase >= RECORD && s_phase <= REPLAY; }
// Excludes RECORD, where the input is still live and is being noted.
int psx_selfcheck_replay_input() { return s_phase == ARM_LOAD || s_phase == REPLAY; }
