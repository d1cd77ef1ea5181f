// The runtime side of the native library interface: the table handed to
// every library, interrupt check-ins with their suppression switches, the
// cycle charge, calls back into guest code, bad entries, the flush protocol
// around native calls, call units and the nesting record.
#include <cstdlib>

#include "dirty_ram_probes.h"
#include "dirty_ram_slice.h"
#include "gte.h"
#include "gte_precision.h"
#include "idle_skip.h"
#include "memory.h"
#include "mod_guest_hooks.h"
#include "mod_immediate.h"
#include "overlay_loader.h"
#include "pgxp.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_loads.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "traps.h"
#include "widescreen.h"

// Raised to 1 by psx_native_bad_entry and left standing; the owner and pc of the latest report sit
// beside it in s_bad_owner and s_bad_pc.
int g_native_bad_entry = 0;
// While this is non-zero, check_in_passes turns check-ins away and the post-dispatch pump returns
// at once, so no interrupt is delivered through either path.
int g_overlay_shadow_diff_active = 0;

namespace {

// Bit 2 of I_STAT and I_MASK is the CD-ROM interrupt on the PlayStation.
constexpr u32 kCdromBit = 1u << 2;
// Nesting deeper than this is still counted in s_native_depth but no longer recorded, so calls and
// returns stay balanced.
constexpr int kNativeStackMax = 64;
constexpr int kLibraryIndexLimit = 4096;

OverlayRuntimeCallbacks s_callbacks;
const PsxOverlayPgxpHooks s_pgxp_hooks = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                                          psx_pgxp_cop2};

// The two fields that start at -1 are tri-state: -1 means the environment has not been read yet.
// overlay_loader_iface_init puts the whole struct back to these defaults, so both are read again
// after it.
struct IrqSettings {
    int suppress = 0;
    u32 rate_limit = 0;
    u32 budget = 0;
    int no_cdrom = 0;
    int defer_cdrom = 0;
    int post_pump = 0;
    int unit_irq_defer = -1;  // read on the first check-in
    int unit_defer = -1;      // read on first use
};
IrqSettings s_irq;

// A check-in adds to exactly one of unit, suppress, none_pending, status, not_needed or delivered,
// so those six sum to the check-ins seen. The field suppressed is a separate tally that callers
// can zero or overwrite, and it also counts pumps held back by the budget.
struct CheckInCounters {
    u64 unit = 0, suppress = 0, none_pending = 0, status = 0, not_needed = 0, delivered = 0;
    u64 suppressed = 0;
    u32 calls = 0;
    // -1 means nothing has been let through yet, so the first check-in or pump under a budget
    // passes.
    s64 last_stamp = -1;  // cycle of the last check-in or pump let through
};
CheckInCounters s_ci;

u32 s_bad_owner = 0, s_bad_pc = 0;
u64 s_bad_count = 0;
u32 s_call_unit_depth = 0;

struct NativeFrame {
    const OverlayManifestRecord *function;
    u32 segment;
};
NativeFrame s_native_stack[kNativeStackMax];
// Can exceed kNativeStackMax; check it against the limit before indexing s_native_stack.
int s_native_depth = 0;
int s_function_in_progress = -1;

bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

// A count with C prefixes (0x, 0); 0 counts as 1.
bool env_count(const char *name, u32 *out) {
    const char *v = std::getenv(name);
    if (!v || !*v) return false;
    // Base 0 lets "0x10" read as 16 and "010" as 8. Text that holds no number reads as 0 and so
    // ends up as 1.
    const unsigned long n = std::strtoul(v, nullptr, 0);
    *out = n == 0 ? 1u : u32(n);
    return true;
}

// Just the first character decides, and which characters count depends on the default: a switch
// that is on reacts to 0, n or N, one that is off reacts to 1, y or Y. Other text leaves the
// default in place.
int first_char_switch(const char *name, bool default_on) {
    const char *v = std::getenv(name);
    if (!v || !*v) return default_on ? 1 : 0;
    if (default_on) return (*v == '0' || *v == 'n' || *v == 'N') ? 0 : 1;
    return (*v == '1' || *v == 'y' || *v == 'Y') ? 1 : 0;
}

// Two counters move together here but have different lives: suppress runs on from loader start,
// while suppressed restarts when the suppression switch is set.
void count_suppressed() {
    ++s_ci.suppress;
    ++s_ci.suppressed;
}

// With a budget: fewer guest cycles than it since the last check-in or pump
// let through; otherwise this one is stamped as let through.
bool budget_holds_back() {
    if (!s_irq.budget) return false;
    const u64 now = psx_get_cycle_count();
    // With a budget of 1000 and a stamp of 5000, a call at cycle 5600 is held back (600 < 1000)
    // and one at 6000 passes and becomes the new stamp. A call held back leaves the stamp alone,
    // so frequent callers cannot postpone the next pass.
    if (s_ci.last_stamp != -1 && now - u64(s_ci.last_stamp) < s_irq.budget) return true;
    s_ci.last_stamp = s64(now);
    return false;
}

// Steps 1 to 5 short of delivery: true when the check-in goes through.
bool check_in_passes(CPUState *ctx) {
    if (s_irq.unit_irq_defer < 0) s_irq.unit_irq_defer = first_char_switch("PSX_OVERLAY_UNIT_IRQ_DEFER", false);
    // This test comes first, so check-ins inside a call unit advance neither the rate-limit count
    // nor the budget stamp.
    if (s_irq.unit_irq_defer && s_call_unit_depth > 0) {
        ++s_ci.unit;
        return false;
    }
    const u32 pending = g_i_stat & g_i_mask;
    // The order of the operands matters: calls is advanced only with suppression on and a non-zero
    // rate. With a rate of 4, calls 1, 2 and 3 are refused and the 4th goes on; a rate of 0
    // refuses them all. The CD-ROM test refuses only when that is the sole pending source, so
    // pending 0x5 goes on while 0x4 stops.
    if (g_overlay_shadow_diff_active ||
        (s_irq.suppress && (s_irq.rate_limit == 0 || ++s_ci.calls % s_irq.rate_limit != 0)) ||
        (s_irq.no_cdrom && pending == kCdromBit)) {
        count_suppressed();
        return false;
    }
    // The budget is asked before the pending test, so a check-in that then finds nothing pending
    // has still used up the budget.
    if (budget_holds_back()) {
        count_suppressed();
        return false;
    }
    if (pending == 0) {
        ++s_ci.none_pending;
        return false;
    }
    // Both bit 0 (interrupts enabled) and bit 10 (the mask bit of the hardware interrupt line)
    // must be set in the status register. 0x400 alone is refused.
    if ((ctx->cop0[PSX_COP0_SR] & 0x401u) != 0x401u) {
        ++s_ci.status;
        return false;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        ++s_ci.not_needed;
        return false;
    }
    ++s_ci.delivered;
    return true;
}

// Runs the check with the CD-ROM bit taken out of I_STAT when its delivery is deferred. Only that
// one bit is put back afterwards, by OR, so whatever the check changed in the other bits stays as
// it left it.
template <typename Deliver>
void deliver(Deliver &&check) {
    const bool hide_cdrom = s_irq.defer_cdrom && (g_i_stat & kCdromBit);
    if (hide_cdrom) g_i_stat &= ~kCdromBit;
    check();
    if (hide_cdrom) g_i_stat |= kCdromBit;
}

// Tells whether pc lies in the function on top of the nesting record. It answers false when
// nothing is running or when the depth has gone past the recorded frames.
bool inside_innermost_function(u32 pc) {
    if (s_native_depth <= 0 || s_native_depth > kNativeStackMax) return false;
    const NativeFrame &f = s_native_stack[s_native_depth - 1];
    // The top three address bits are the segment. A pc of 0xA0010000 (5) does not belong to a
    // function running in segment 0x80000000 (4), although both name the same physical byte.
    if (!f.function || (pc >> 29) != (f.segment >> 29)) return false;
    const u32 phys = pc & 0x1FFFFFFFu;
    for (int i = 0; i < f.function->range_count && i < OVERLAY_MANIFEST_MAX_RANGES; ++i) {
        const u32 start = f.function->range_start[i] & 0x1FFFFFFFu;
        // Subtracting after the lower bound is known avoids computing start + length, which could
        // wrap. With start 0x10000 and length 0x100, 0x100FF is inside and 0x10100 is not.
        if (phys >= start && phys - start < f.function->range_len[i]) return true;
    }
    return false;
}

// The table is cleared first, so a field without an assignment below is null. Libraries reach the
// runtime through these slots; a new callback needs its line here.
void fill_callbacks(OverlayRuntimeCallbacks *t) {
    *t = OverlayRuntimeCallbacks{};
    t->dispatch_call_probed = overlay_dispatch_call_probed;
    t->ci = overlay_ci_wrapper;
    t->ci_at = overlay_ci_at_wrapper;
    t->cpu_charge = overlay_cpu_charge;
    t->gte_execute = gte_execute;
    t->syscall = psx_syscall;
    t->unknown_dispatch = psx_unknown_dispatch;
    t->reserved7 = nullptr;
    t->restore_state_escape = psx_restore_state_escape;
    // This and the similar slots hold addresses of the runtime's own variables, so a library reads
    // and writes the live value and not a copy.
    t->call_bail = &g_psx_call_bail;
    t->bail_first = &g_psx_bail_first;
    t->bail_resolved = &g_psx_bail_resolved;
    t->ws_backdrop_x = psx_ws_backdrop_x;
    t->ws_x_margin = psx_ws_x_margin;
    t->ws_sprite_tag = psx_ws_sprite_tag;
    t->ws_backdrop_value = psx_ws_backdrop_value;
    t->native_bad_entry = psx_native_bad_entry;
    t->load_word = psx_cyc_load_word_slow;
    t->load_half = psx_cyc_load_half_slow;
    t->load_byte = psx_cyc_load_byte;
    t->lwc2_read = psx_cyc_lwc2_read;
    t->icache_fetch = psx_icache_fetch_fn;
    t->muldiv_set = psx_muldiv_set;
    t->muldiv_stall = psx_muldiv_stall;
    t->mult_latency_s = psx_mult_latency_s;
    t->mult_latency_u = psx_mult_latency_u;
    t->gte_stall = psx_gte_stall;
    t->gte_read = psx_gte_read;
    t->slice_block = psx_slice_block_impl;
    t->gte_read_data = gte_read_data;
    t->gte_read_ctrl = gte_read_ctrl;
    t->gte_write_data = gte_write_data;
    t->gte_write_ctrl = gte_write_ctrl;
    t->rfe_mark_escape = psx_rfe_mark_escape;
    t->ws_player_x_bound = psx_ws_player_x_bound;
    t->gte_precision_store_word = gte_precision_store_word;
    t->ws_depth_bound = psx_ws_depth_bound;
    t->ws_plane_nx = psx_ws_plane_nx;
    t->ws_xclip_bound = psx_ws_xclip_bound;
    t->ws_cull_keep_result = psx_ws_cull_keep_result;
    t->ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t->ws_angle_widen = psx_ws_angle_widen;
    t->game_text_native_ok = psx_game_text_native_ok;
    // Points at a static table of its own, which stays valid as long as the runtime does.
    t->pgxp = &s_pgxp_hooks;
    t->ws_screen_x_bound = psx_ws_screen_x_bound;
    t->mod_function_entry = psx_mod_function_entry;
    t->debug_last_store_pc = &g_debug_last_store_pc;
    t->ws_masked_reject = psx_ws_masked_reject;
    t->ws_nclip_branch = psx_ws_nclip_branch;
    t->ws_cull_scale = psx_ws_cull_scale;
    t->gte_nclip_exact_sign = gte_nclip_exact_sign;
    t->mod_instruction = psx_mod_instruction;
    t->mod_memory_address = psx_mod_memory_address;
    t->mod_immediate_select = psx_mod_immediate_select;
    t->mod_try_function_replacement = psx_mod_try_function_replacement;
}

}  // namespace

// Reads the interrupt settings and fills the table, at loader start.
void overlay_loader_iface_init() {
    s_irq = IrqSettings{};
    s_ci = CheckInCounters{};
    // Full suppression wins over the rate limit: when it is set, the rate variable is not read and
    // stays 0, which check_in_passes takes as refusing every call.
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        s_irq.suppress = 1;
        overlay_loader_note("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (env_count("PSX_OVERLAY_IRQ_RATELIMIT", &s_irq.rate_limit)) {
        // The rate is looked at only while suppress is on, so setting a rate has to turn it on
        // too.
        s_irq.suppress = 1;
        overlay_loader_note("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)",
                            s_irq.rate_limit);
    }
    if (env_count("PSX_OVERLAY_IRQ_BUDGET", &s_irq.budget))
        overlay_loader_note("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                            s_irq.budget);
    if ((s_irq.no_cdrom = env_on("PSX_OVERLAY_IRQ_NO_CDROM")))
        overlay_loader_note("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    if ((s_irq.defer_cdrom = env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")))
        overlay_loader_note("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    if ((s_irq.post_pump = env_on("PSX_OVERLAY_IRQ_POST_PUMP")))
        overlay_loader_note("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    fill_callbacks(&s_callbacks);
}

// Fills the table afresh on each request, which undoes any change made to it since. The returned
// pointer is to static storage and is the same each time.
const OverlayRuntimeCallbacks *overlay_loader_callbacks() {
    fill_callbacks(&s_callbacks);
    return &s_callbacks;
}

void overlay_ci_wrapper(CPUState *ctx) {
    if (!check_in_passes(ctx)) return;
    deliver([ctx] { psx_check_interrupts(ctx); });
}

void overlay_ci_at_wrapper(CPUState *ctx, u32 pc) {
    if (!check_in_passes(ctx)) return;
    // Returning to the caller or looping inside the running function is not an idle loop of the guest's.
    const bool quiet_idle = pc == ctx->gpr[31] || inside_innermost_function(pc);
    // A counter rather than a flag, so nested deliveries can raise it again. It must come down by
    // exactly as much as it went up once the check returns.
    if (quiet_idle) ++g_idle_note_suppress;
    deliver([ctx, pc] { psx_check_interrupts_at(ctx, pc); });
    if (quiet_idle) --g_idle_note_suppress;
}

// Scaling can bring a small charge down to 0, in which case there is nothing to add to the cycle
// count.
void overlay_cpu_charge(u32 cycles) {
    const u32 n = psx_cyc_scale(cycles);
    if (n == 0) return;
    psx_cyc_fold_add(n);
}

void overlay_dispatch_call_probed(CPUState *ctx, u32 target, u32 return_address) {
    dirty_ram_xprobe_call_note(ctx, target, return_address, 0);
    // The phase is saved and put back because this call may itself be nested in code running under
    // another phase.
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, return_address);
    g_exec_phase = phase;
}

// Keeps just the latest owner and pc; s_bad_count tells whether earlier reports were overwritten.
void psx_native_bad_entry(void *, u32 owner, u32 pc) {
    g_native_bad_entry = 1;
    s_bad_owner = owner;
    s_bad_pc = pc;
    ++s_bad_count;
}

void overlay_loader_bad_entry_stats(u32 *owner, u32 *pc, u64 *count) {
    if (owner) *owner = s_bad_owner;
    if (pc) *pc = s_bad_pc;
    if (count) *count = s_bad_count;
}

// Gives interrupts a chance after a dispatch returns. Unlike a check-in it ignores the suppression
// switch, the rate and the call-unit depth, and leaves the pending and status tests to the
// interrupt code. It shares the budget stamp with check-ins, so either one can hold back the
// other.
void overlay_post_dispatch_irq_pump(CPUState *ctx) {
    if (!s_irq.post_pump || g_overlay_shadow_diff_active) return;
    if (budget_holds_back()) {
        ++s_ci.suppressed;
        return;
    }
    // A pc of 0 means there is no guest address to report, so the plain check is used.
    if (ctx->pc) psx_check_interrupts_at(ctx, ctx->pc);
    else psx_check_interrupts(ctx);
}

// Zeroing calls restarts the rate-limit cycle, so a rate of 4 refuses three more check-ins before
// one goes on. A rate given with the switch off is stored but has no effect.
int overlay_loader_set_irq_suppress(int on, u32 rate_limit) {
    s_irq.suppress = on ? 1 : 0;
    s_irq.rate_limit = rate_limit;
    s_ci.calls = 0;
    s_ci.suppressed = 0;
    return s_irq.suppress;
}

void overlay_loader_get_irq_suppress(int *on, u32 *rate_limit, u64 *suppressed) {
    if (on) *on = s_irq.suppress;
    if (rate_limit) *rate_limit = s_irq.rate_limit;
    if (suppressed) *suppressed = s_ci.suppressed;
}

void overlay_loader_irq_counts(u32 *calls, u64 *suppressed) {
    if (calls) *calls = s_ci.calls;
    if (suppressed) *suppressed = s_ci.suppressed;
}

// Counterpart of overlay_loader_irq_counts. Putting calls back also restores the position in the
// rate-limit cycle, because calls modulo the rate picks the check-in that goes on.
void overlay_loader_set_irq_counts(u32 calls, u64 suppressed) {
    s_ci.calls = calls;
    s_ci.suppressed = suppressed;
}

void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *suppress, u64 *none_pending, u64 *status, u64 *not_needed,
                                     u64 *delivered) {
    if (unit) *unit = s_ci.unit;
    if (suppress) *suppress = s_ci.suppress;
    if (none_pending) *none_pending = s_ci.none_pending;
    if (status) *status = s_ci.status;
    if (not_needed) *not_needed = s_ci.not_needed;
    if (delivered) *delivered = s_ci.delivered;
}

int overlay_unit_defer_enabled() {
    if (s_irq.unit_defer < 0) s_irq.unit_defer = first_char_switch("PSX_OVERLAY_UNIT_DEFER", true);
    return s_irq.unit_defer;
}

u32 overlay_loader_call_unit_depth() { return s_call_unit_depth; }
void overlay_loader_call_unit_enter() { ++s_call_unit_depth; }
void overlay_loader_set_call_unit_depth(u32 depth) { s_call_unit_depth = depth; }
void overlay_loader_call_unit_leave() {
    // The guard matters after a reset in the middle of a unit: the late leave would otherwise wrap
    // the unsigned depth to 0xFFFFFFFF, and unit deferral would then refuse every check-in.
    if (s_call_unit_depth > 0) --s_call_unit_depth;
}
void overlay_loader_call_unit_reset() { s_call_unit_depth = 0; }

void overlay_loader_native_nesting(int *depth, int *function_in_progress) {
    if (depth) *depth = s_native_depth;
    if (function_in_progress) *function_in_progress = s_function_in_progress;
}

void overlay_loader_set_native_nesting(int depth, int function_in_progress) {
    // A depth outside 0 to 64 is ignored and the current one kept, while the function in progress
    // is taken as given.
    if (depth >= 0 && depth <= kNativeStackMax) s_native_depth = depth;
    s_function_in_progress = function_in_progress;
}

// Opens a native call; overlay_native_call_end must follow with the same record, innermost call
// first, or the saved flush hook and phase are put back in the wrong order.
void overlay_native_call_begin(OverlayNativeCall *call, int library_index, void (*library_flush)(),
                               const OverlayManifestRecord *function, u32 segment) {
    // The caller's library may hold cycles it has not charged yet. They must be flushed through
    // its own hook before that hook is replaced, so the callee starts from an up-to-date count.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    call->saved_flush = g_overlay_flush_pending_cycles;
    call->saved_phase = g_exec_phase;
    // An index of 4096 or more runs without a flush hook; the null tests around the hook's calls
    // allow for that.
    g_overlay_flush_pending_cycles = library_index < kLibraryIndexLimit ? library_flush : nullptr;
    g_exec_phase = 2;
    if (s_native_depth < kNativeStackMax) s_native_stack[s_native_depth] = {function, segment};
    ++s_native_depth;
}

void overlay_native_call_end(const OverlayNativeCall *call) {
    // The hook is still the callee's here, so its remaining cycles are charged before the caller's
    // hook returns.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = call->saved_flush;
    g_exec_phase = call->saved_phase;
    if (s_native_depth > 0) --s_native_depth;
}

// For leaving native code without passing overlay_native_call_end. Pending cycles are charged
// once, and the hook is cleared so that a later flush cannot call into the library that was left.
void overlay_loader_escape_flush() {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
}

// Hands the core these loader functions as pointers; hooks must not be null.
void overlay_loader_fill_core_hooks(PsxCoreHooks *hooks) {
    hooks->overlay_loader_call_unit_depth = overlay_loader_call_unit_depth;
    hooks->overlay_loader_call_unit_reset = overlay_loader_call_unit_reset;
    hooks->overlay_loader_note_code_write = overlay_loader_note_code_write;
    hooks->overlay_loader_active_write_check = overlay_loader_active_write_check;
    hooks->overlay_loader_resync_validation_after_restore = overlay_loader_resync_validation_after_restore;
    hooks->overlay_loader_shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    hooks->overlay_loader_shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    hooks->overlay_loader_shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
}
