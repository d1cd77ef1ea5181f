// The shadow diff: a native overlay function checked against the interpreter.
// The interpreter runs the call for real while its loads and stores are
// traced; the native function then replays it on a copy of the CPU with its
// loads answered from the trace, and the two end states are compared. The
// guest always keeps the interpreter's result. Exception and scheduler
// escapes leave the native replay by unwinding past these frames, so the
// fix-ups below restore what a run changed; locals here stay trivially
// destructible and all run state lives in file statics.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crc32.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_lockstep.h"
#include "gte_precision.h"
#include "memory.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

// Drops the top three address bits, so the segment mirrors of one location compare equal:
// 0x80012345 and 0xA0012345 both become 0x00012345.
constexpr u32 kShadowPhys = 0x1FFFFFFFu;
// Last address of the first 64 KB; overlay_loader_diff_wanted leaves calls at or below it out of
// the diff.
constexpr u32 kShadowKernelTop = 0x0000FFFFu;
// Bounds the dispatches that may follow the native function, so a replay that keeps jumping still
// ends.
constexpr int kReplayRounds = 8192;

// Loader and runtime globals that a diff run changes and that unwinding would not put back.
struct Saved {
    int irq_suppress;
    u32 irq_rate_limit;
    int native_exec;
    s32 mmio_watch;
    int phase;
    int call_bail;
    u32 debug_func;
    u32 irq_calls;
    u64 irq_suppressed;
};

// Kept in static storage so that the fix-ups can still read it after the frames of run_shadow_diff
// are gone.
struct Shadow {
    int running;
    int candidate;  // running natively inside the replay, -1 otherwise
    // The exception epoch when the diff began, compared on an escape to tell whether the diff's
    // frames were unwound.
    u64 epoch;
    // Set when a native replay asked for a thread switch; such a run counts as diverged even if
    // the end states agree.
    int scheduler_bail;
    Saved at_start;
    Saved around_native;
};

int s_diff_mode = 0;
u32 s_diff_address = 0;
Shadow s_shadow{0, -1, 0, 0, {}, {}};
OverlayShadowCounters s_counters{};
OverlayShadowDetail s_detail{};
OverlayDivergenceRecord s_records[OVERLAY_DIVERGENCE_CAP];
int s_record_count = 0;
// Working copies: the state before the call, the interpreter's end and the native copy.
CPUState s_before, s_interp_end, s_native;

// -1 means the environment has not been read yet; then 0 or 1.
int s_fp_enabled = -1;
OverlayFingerprintRecord s_fp_ring[OVERLAY_FP_RING];
// Counts the calls logged since the reset, not the filled slots; the remainder by the ring size
// gives the next slot.
u64 s_fp_seq = 0;

bool shadow_switch_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

void save(Saved *s) {
    overlay_loader_get_irq_suppress(&s->irq_suppress, &s->irq_rate_limit, nullptr);
    s->native_exec = overlay_loader_get_native_exec();
    s->mmio_watch = g_shadow_mmio_watch;
    s->phase = g_exec_phase;
    s->call_bail = g_psx_call_bail;
    s->debug_func = g_debug_current_func_addr;
    overlay_loader_irq_counts(&s->irq_calls, &s->irq_suppressed);
}

// The part of the state that the replay's native call may disturb. Restored on its own after a
// replay, it brings back the values the interpreter left and keeps the diff's own switches in
// force.
void restore_native_frame(const Saved &s) {
    g_debug_current_func_addr = s.debug_func;
    overlay_loader_set_irq_counts(s.irq_calls, s.irq_suppressed);
    g_psx_call_bail = s.call_bail;
}

void restore_all(const Saved &s) {
    overlay_loader_set_irq_suppress(s.irq_suppress, s.irq_rate_limit);
    overlay_loader_set_native_exec(s.native_exec);
    g_shadow_mmio_watch = s.mmio_watch;
    g_exec_phase = s.phase;
    restore_native_frame(s);
}

// Ranges are half open, so two that merely touch do not overlap. The ends are summed in 64 bits:
// start 0xFFFFFFF0 with length 0x20 ends at 0x100000010 and does not wrap to 0x10.
bool shadow_ranges_overlap(const OverlayCandidate &a, const OverlayCandidate &b) {
    for (int i = 0; i < a.range_count; ++i)
        for (int j = 0; j < b.range_count; ++j)
            if (u64(a.range_start[i]) < u64(b.range_start[j]) + b.range_len[j] &&
                u64(b.range_start[j]) < u64(a.range_start[i]) + a.range_len[i])
                return true;
    return false;
}

bool shadow_covers(const OverlayCandidate &c, u32 physical) {
    // Subtracting after the lower-bound test avoids computing an end that could overflow.
    for (int i = 0; i < c.range_count; ++i)
        if (physical >= c.range_start[i] && physical - c.range_start[i] < c.range_len[i]) return true;
    return false;
}

// The first field in which the native copy differs from the interpreter's end.
struct Difference {
    // The kind numbers the compared field; index is the element within an array field, or -1 for a
    // single value.
    s32 kind, index;
    u32 native_value, interp_value;
};

bool differ_words(const u32 *native, const u32 *interp, int n, s32 kind, Difference *d) {
    for (int i = 0; i < n; ++i)
        if (native[i] != interp[i]) {
            *d = {kind, i, native[i], interp[i]};
            return true;
        }
    return false;
}

// The order of the tests decides what gets reported, since the first mismatch ends the search: a
// wrong pc hides a wrong register.
bool first_difference(const CPUState &n, const CPUState &i, u64 native_cycles, u64 interp_cycles, Difference *d) {
    if (n.pc != i.pc) return *d = {1, -1, n.pc, i.pc}, true;
    if (differ_words(n.gpr, i.gpr, 32, 2, d)) return true;
    if (n.hi != i.hi) return *d = {3, -1, n.hi, i.hi}, true;
    if (n.lo != i.lo) return *d = {4, -1, n.lo, i.lo}, true;
    if (differ_words(n.cop0, i.cop0, 32, 5, d)) return true;
    if (differ_words(n.cop2_data, i.cop2_data, 32, 6, d)) return true;
    if (differ_words(n.cop2_ctrl, i.cop2_ctrl, 32, 7, d)) return true;
    // The comparison uses the full values but the record keeps the low 32 bits, so a difference
    // higher up can be reported with two equal numbers.
    if (n.muldiv_ready_cycle != i.muldiv_ready_cycle)
        return *d = {8, -1, u32(n.muldiv_ready_cycle), u32(i.muldiv_ready_cycle)}, true;
    if (n.gte_ready_cycle != i.gte_ready_cycle)
        return *d = {9, -1, u32(n.gte_ready_cycle), u32(i.gte_ready_cycle)}, true;
    for (int k = 0; k < 33; ++k)
        if (n.load_absorb[k] != i.load_absorb[k]) return *d = {10, k, n.load_absorb[k], i.load_absorb[k]}, true;
    if (n.load_absorb_which != i.load_absorb_which) return *d = {11, -1, n.load_absorb_which, i.load_absorb_which}, true;
    if (n.load_last_reg != i.load_last_reg) return *d = {12, -1, n.load_last_reg, i.load_last_reg}, true;
    if (n.load_pending_reg != i.load_pending_reg) return *d = {13, -1, n.load_pending_reg, i.load_pending_reg}, true;
    if (n.load_pending_absorb != i.load_pending_absorb)
        return *d = {14, -1, n.load_pending_absorb, i.load_pending_absorb}, true;
    if (native_cycles != interp_cycles) return *d = {15, -1, u32(native_cycles), u32(interp_cycles)}, true;
    return false;
}

int records_of(u32 entry) {
    int n = 0;
    for (int i = 0; i < s_record_count; ++i) n += s_records[i].addr == entry;
    return n;
}

struct ReplayOutcome {
    bool ran, trace_ok;
    u64 native_cycles;
    u32 replay_ops;
    s32 trace_kind;
    u32 trace_pc, trace_addr, trace_expected, trace_actual;
};

// Takes the candidate out of native use by marking it interpret_only, then keeps evidence. The
// counter rises for each divergence, while the detail and the records are limited.
void diverged(int index, const Difference &d, const ReplayOutcome &r, u64 interp_cycles, u32 trace_ops) {
    OverlayCandidate &c = *overlay_loader_candidate_mut(index);
    ++s_counters.divergences;
    c.diff_passes = 0;
    c.interpret_only = 1;
    if (s_shadow.scheduler_bail && overlay_loader_blacklist(index))
        overlay_loader_note("blacklist shadow scheduler divergence 0x%08X", c.entry);
    // Holds the register sets of the first divergence since the reset; later ones leave it alone.
    if (!s_detail.captured) {
        s_detail.captured = 1;
        s_detail.addr = c.entry;
        std::memcpy(s_detail.native_gpr, s_native.gpr, sizeof s_detail.native_gpr);
        std::memcpy(s_detail.interp_gpr, s_interp_end.gpr, sizeof s_detail.interp_gpr);
        s_detail.native_hi = s_native.hi;
        s_detail.native_lo = s_native.lo;
        s_detail.interp_hi = s_interp_end.hi;
        s_detail.interp_lo = s_interp_end.lo;
    }
    // The limit per entry keeps one function that fails repeatedly from using up the whole table.
    if (s_record_count >= OVERLAY_DIVERGENCE_CAP || records_of(c.entry) >= OVERLAY_DIVERGENCE_PER_ENTRY) return;
    OverlayDivergenceRecord &rec = s_records[s_record_count++];
    rec = OverlayDivergenceRecord{};
    rec.seq = s_counters.calls;
    rec.addr = c.entry;
    rec.kind = d.kind;
    rec.index = d.index;
    rec.cycle_native = r.native_cycles;
    rec.cycle_interp = interp_cycles;
    rec.trace_ops = trace_ops;
    rec.replay_ops = r.replay_ops;
    rec.trace_kind = r.trace_kind;
    rec.trace_pc = r.trace_pc;
    rec.trace_addr = r.trace_addr;
    rec.trace_expected = r.trace_expected;
    rec.trace_actual = r.trace_actual;
    // The register fields are filled from whichever field differed; reg names a general register
    // just for kind 2 and is -1 otherwise.
    rec.reg = d.kind == 2 ? d.index : -1;
    rec.reg_native = d.native_value;
    rec.reg_interp = d.interp_value;
    rec.hi = d.kind == 3;
    rec.lo = d.kind == 4;
    rec.ram_off = -1;
}

// Step 4: the native function on the copy, its loads served from the trace.
ReplayOutcome native_replay(int index, u64 start_cycle, u32 return_address) {
    ReplayOutcome r{};
    const OverlayCandidate &c = *overlay_loader_candidate(index);
    s_native = s_before;
    // Each stage starts only if the one before it did, so gte is true just when all four are
    // active. Otherwise the native function is not run and r.ran stays false.
    const bool ls = ls_shadow_replay_begin();
    const bool icache = ls && psx_icache_shadow_replay_begin();
    const bool cycles = icache && psx_cycle_replay_begin(start_cycle);
    const bool gte = cycles && gte_replay_side_effects_begin();
    if (gte) {
        // Taken after the interpreter's run, so restoring it discards the native side's changes
        // and leaves the interpreter's.
        save(&s_shadow.around_native);
        // From here until it is reset to -1, an escape is charged to this candidate by
        // cleanup_after_escape.
        s_shadow.candidate = index;
        OverlayNativeCall call;
        overlay_native_call_begin(&call, c.library, overlay_loader_library_flush(c.library),
                                  overlay_loader_candidate_record(index), c.segment);
        c.function(&s_native);
        overlay_native_call_end(&call);
        // The function may come back with pc naming a further target. The loop follows it until pc
        // is 0 or the return address. If the rounds run out, pc stays set and takes part in the
        // comparison.
        for (int round = 0; round < kReplayRounds && s_native.pc != 0 && s_native.pc != return_address &&
                            !s_shadow.scheduler_bail;
             ++round) {
            const u32 target = s_native.pc;
            // Cleared before the dispatch, so a callee that leaves pc alone ends the loop and is
            // not dispatched again.
            s_native.pc = 0;
            const int phase = g_exec_phase;
            g_exec_phase = 3;
            psx_dispatch_call(&s_native, target, return_address);
            g_exec_phase = phase;
        }
        s_shadow.candidate = -1;
        gte_replay_side_effects_end();
        r.ran = true;
    }
    const u64 end_cycle = psx_cycle_replay_end();
    // Cycles are reported relative to the start, as the interpreter's are, so the two can be
    // compared directly.
    r.native_cycles = cycles ? end_cycle - start_cycle : 0;
    psx_icache_shadow_replay_end();
    r.trace_ok = ls && ls_shadow_replay_end(&r.replay_ops, &r.trace_kind, &r.trace_pc, &r.trace_addr,
                                            &r.trace_expected, &r.trace_actual);
    psx_icache_shadow_abort();
    if (gte) restore_native_frame(s_shadow.around_native);
    return r;
}

// Puts back the switches that the diff changed. Interrupt counts, the call bail and the current
// function address are left out on purpose of the result: they belong to the interpreter's run,
// which the guest keeps.
void finish() {
    overlay_loader_set_native_exec(s_shadow.at_start.native_exec);
    overlay_loader_set_irq_suppress(s_shadow.at_start.irq_suppress, s_shadow.at_start.irq_rate_limit);
    g_shadow_mmio_watch = s_shadow.at_start.mmio_watch;
    s_shadow.running = 0;
    g_overlay_shadow_diff_active = 0;
}

// Does the work that finish and the end of native_replay would have done had control returned to
// them. A candidate of -1 means the escape came from outside the native call, so no function is
// blamed.
void cleanup_after_escape() {
    const int index = s_shadow.candidate;
    if (OverlayCandidate *c = overlay_loader_candidate_mut(index)) {
        c->diff_passes = 0;
        c->interpret_only = 1;
    }
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++s_counters.escapes;
    if (index >= 0) {
        ++s_counters.escapes_native;
        gte_precision_speculative_end();
    }
    s_shadow.candidate = -1;
    // Comes after the recorders are shut down and also restores the counts, bail and phase,
    // because the unwound frames had no chance to do so.
    restore_all(s_shadow.at_start);
    s_shadow.running = 0;
    g_overlay_shadow_diff_active = 0;
}

void fp_fill(u32 *out, const CPUState *ctx) {
    std::memcpy(out, ctx->gpr, 32 * sizeof(u32));
    out[32] = ctx->hi;
    out[33] = ctx->lo;
}

// Skips register 0 and covers registers 1 to 31, hi and lo: 33 words, or 132 bytes.
u32 fp_crc(const u32 *regs) { return crc32_compute(regs + 1, 33 * sizeof(u32)); }

}  // namespace

// The record and ring arrays are not wiped; with their counters at 0 the old contents are no
// longer reachable.
void overlay_loader_shadow_reset() {
    s_diff_mode = 0;
    s_diff_address = 0;
    s_shadow = Shadow{0, -1, 0, 0, {}, {}};
    s_counters = {};
    s_detail = {};
    s_record_count = 0;
    s_fp_seq = 0;
    s_fp_enabled = -1;  // read again for each session
}

void overlay_loader_shadow_read_settings() {
    if (shadow_switch_on("PSX_OVERLAY_DIFF")) {
        s_diff_mode = 1;
        overlay_loader_note("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    const char *address = std::getenv("PSX_OVERLAY_DIFF_ADDR");
    if (address && *address) {
        // Base 0 accepts 0x80012345 as hexadecimal and plain digits as decimal, but a leading 0
        // means octal. Text that is no number gives 0, which means no restriction.
        s_diff_address = u32(std::strtoul(address, nullptr, 0));
        overlay_loader_note("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_address);
    }
    // Reads the current table, changes one entry and sets it back, so the services already
    // installed are preserved.
    GteServices services = gte_services();
    services.psx_overlay_shadow_diff_active = psx_overlay_shadow_diff_active;
    gte_set_services(&services);
}

int overlay_loader_set_diff_mode(int on) {
    s_diff_mode = on ? 1 : 0;
    return s_diff_mode;
}
int overlay_loader_diff_mode() { return s_diff_mode; }
u32 overlay_loader_diff_address() { return s_diff_address; }

// An address of 0 selects each valid candidate. Otherwise a candidate qualifies by its entry, by
// covering the address, or by sharing bytes with another candidate that starts there.
int cand_selected_for_diff(int index) {
    const OverlayCandidate *c = overlay_loader_candidate(index);
    if (!c) return 0;
    if (s_diff_address == 0) return 1;
    const u32 target = s_diff_address & kShadowPhys;
    if (c->entry == target || shadow_covers(*c, target)) return 1;
    const int count = overlay_loader_registered_count();
    for (int i = 0; i < count; ++i) {
        const OverlayCandidate *other = overlay_loader_candidate(i);
        if (other->entry == target && shadow_ranges_overlap(*c, *other)) return 1;
    }
    return 0;
}

// Address 0x8000A000 masks to 0xA000 and is refused; 0x80010000 passes. Without a chosen address a
// candidate drops out after enough clean passes, while a chosen address keeps it under test.
int overlay_loader_diff_wanted(int index, u32 address) {
    if (!s_diff_mode || (address & kShadowPhys) <= kShadowKernelTop) return 0;
    const OverlayCandidate *c = overlay_loader_candidate(index);
    if (!c || (s_diff_address == 0 && c->diff_passes >= OVERLAY_DIFF_CLEAN_PASSES)) return 0;
    return cand_selected_for_diff(index);
}

// Performs the guest's call itself, so the caller must not run it again. An index with no
// candidate returns early with ctx untouched.
void run_shadow_diff(CPUState *ctx, int index, u32 address) {
    OverlayCandidate *c = overlay_loader_candidate_mut(index);
    if (!c) return;
    // 1. The reference run interprets everything, nested calls included.
    s_shadow.running = 1;
    g_overlay_shadow_diff_active = 1;
    s_shadow.epoch = psx_exception_setjmp_epoch();
    // Must come before the switches below are changed, as finish and the escape clean-up return to
    // these values.
    save(&s_shadow.at_start);
    overlay_loader_set_irq_suppress(1, 0);
    // Sets the counts to those saved before the suppression call, so switching suppression on does
    // not alter them.
    overlay_loader_set_irq_counts(s_shadow.at_start.irq_calls, s_shadow.at_start.irq_suppressed);
    overlay_loader_set_native_exec(0);
    s_shadow.scheduler_bail = 0;
    // 2.
    psx_cyc_batch_flush();
    s_before = *ctx;
    const u32 return_address = ctx->gpr[31];
    const u64 start_cycle = psx_get_cycle_count();
    // 3. The reference run, traced.
    const bool icache = psx_icache_shadow_record_begin() != 0;
    const bool traced = icache && ls_shadow_record_begin();
    if (icache && !traced) psx_icache_shadow_abort();
    g_shadow_mmio_watch = 1;
    const u64 mmio_before = g_shadow_mmio_hits;
    // Runs even if tracing could not start: the guest needs the result, and only the comparison is
    // dropped.
    dirty_ram_dispatch(ctx, address, return_address);
    g_shadow_mmio_watch = s_shadow.at_start.mmio_watch;
    ++s_counters.calls;
    if (!traced) {
        ++s_counters.skipped;
        return finish();
    }
    u32 trace_ops = 0;
    int saw_exception = 0;
    const bool recorded = ls_shadow_record_end(&trace_ops, &saw_exception);
    psx_cyc_batch_flush();
    const u64 interp_cycles = psx_get_cycle_count() - start_cycle;
    s_interp_end = *ctx;
    // An incomplete trace, an exception or a device access makes the run unfit for replay. It
    // counts as skipped and leaves the candidate's passes as they were.
    if (!recorded || saw_exception || g_shadow_mmio_hits != mmio_before) {
        ++s_counters.skipped;
        psx_icache_shadow_abort();
        return finish();
    }
    // 4, 5.
    const ReplayOutcome r = native_replay(index, start_cycle, return_address);
    // Kind 16 stands when the replay did not run or departed from the trace, since the end states
    // are then not compared; otherwise first_difference overwrites it.
    Difference d{16, -1, 0, 0};
    const bool differs = !(r.ran && r.trace_ok) ||
                         first_difference(s_native, s_interp_end, r.native_cycles, interp_cycles, &d);
    if (!differs && !s_shadow.scheduler_bail) {
        if (c->diff_passes < OVERLAY_DIFF_CLEAN_PASSES) ++c->diff_passes;
        return finish();
    }
    // Equal end states with a scheduler bail: kind 18 marks that the bail alone caused the
    // divergence.
    if (!differs) d = {18, -1, 0, 0};
    // 6.
    diverged(index, d, r, interp_cycles, trace_ops);
    finish();
}

int psx_overlay_shadow_diff_active() { return s_shadow.running; }
int overlay_loader_shadow_candidate() { return s_shadow.running ? s_shadow.candidate : -1; }

// Returns 1 when it has taken over the switch: the bail flag makes the native code return, and the
// replay loop stops on scheduler_bail. Outside a native replay it returns 0 and changes nothing.
int overlay_loader_shadow_native_thread_switch_bail() {
    if (!s_shadow.running || s_shadow.candidate < 0) return 0;
    s_shadow.scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

// A diff begun at epoch 5 is cleaned up by an escape to epoch 4 or 5. An escape to epoch 6 ends
// above it, so its frames are still live and must be left alone.
void overlay_loader_shadow_escape_fixup(u64 epoch) {
    overlay_loader_escape_flush();
    if (s_shadow.running && s_shadow.epoch >= epoch) cleanup_after_escape();
}

// Has no epoch to compare, so a running diff is always cleaned up.
void overlay_loader_shadow_scheduler_escape_fixup() {
    overlay_loader_escape_flush();
    if (s_shadow.running) cleanup_after_escape();
}

const OverlayShadowCounters &overlay_loader_shadow_counters() { return s_counters; }
int overlay_loader_divergence_count() { return s_record_count; }
const OverlayDivergenceRecord *overlay_loader_divergence(int index) {
    return index >= 0 && index < s_record_count ? &s_records[index] : nullptr;
}
const OverlayShadowDetail &overlay_loader_shadow_detail() { return s_detail; }

// ---- The native call fingerprint log ----

int overlay_fp_enabled() {
    // The variable is read at first use and the answer kept, so later changes to the environment
    // count only after a reset.
    if (s_fp_enabled < 0) s_fp_enabled = shadow_switch_on("PSX_OVERLAY_FP_LOG") ? 1 : 0;
    return s_fp_enabled;
}

void overlay_regs_snap(OverlayRegSnapshot *out, const CPUState *ctx) { fp_fill(out->regs, ctx); }

u32 overlay_regs_crc(const CPUState *ctx) {
    u32 regs[34];
    fp_fill(regs, ctx);
    return fp_crc(regs);
}

// Overwrites the oldest record once the ring is full. The returned checksum equals what
// overlay_regs_crc gives for the same registers.
u32 overlay_fp_log(u32 address, const OverlayRegSnapshot *before, const CPUState *after, int native) {
    OverlayFingerprintRecord &r = s_fp_ring[s_fp_seq % OVERLAY_FP_RING];
    r.seq = s_fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = address & kShadowPhys;
    r.native = native;
    std::memcpy(r.in_regs, before->regs, sizeof r.in_regs);
    fp_fill(r.out_regs, after);
    r.in_crc = fp_crc(r.in_regs);
    r.out_crc = fp_crc(r.out_regs);
    return r.out_crc;
}

// Writes the log as a JSON array, oldest call first, and returns the number of records, or -1 for
// a null or failed stream. An empty log is written as [].
int overlay_loader_write_fp(std::FILE *f) {
    if (!f) return -1;
    const u64 count = s_fp_seq < u64(OVERLAY_FP_RING) ? s_fp_seq : u64(OVERLAY_FP_RING);
    std::string text = "[";
    for (u64 n = 0; n < count; ++n) {
        // Starts at the oldest record kept. With a ring of 4 and 6 calls logged, count is 4 and
        // the slots are read as 2, 3, 0, 1.
        const OverlayFingerprintRecord &r = s_fp_ring[(s_fp_seq - count + n) % OVERLAY_FP_RING];
        text += fmt::format(
            "{}{{\"seq\":{},\"cycle\":{},\"addr\":\"0x{:08X}\",\"in\":\"0x{:08X}\",\"out\":\"0x{:08X}\","
            "\"native\":{},\"in_regs\":[",
            n ? ",\n" : "", r.seq, r.cycle, r.addr, r.in_crc, r.out_crc, r.native);
        for (int i = 0; i < 34; ++i) text += fmt::format("{}\"0x{:08X}\"", i ? "," : "", r.in_regs[i]);
        text += "],\"out_regs\":[";
        for (int i = 0; i < 34; ++i) text += fmt::format("{}\"0x{:08X}\"", i ? "," : "", r.out_regs[i]);
        text += "]}";
    }
    text += "]\n";
    std::fputs(text.c_str(), f);
    return std::ferror(f) ? -1 : int(count);
}
