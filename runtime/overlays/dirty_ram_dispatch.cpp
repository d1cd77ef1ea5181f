// Dirty-RAM dispatch: the decision between compiled, native and interpreted
// code for an address the compiled tables cannot serve, the interpretation
// loop with its interrupt checks, and span runs.
#include "dirty_ram_dispatch.h"

#include <cstdlib>
#include <cstring>

#include "data_shards.h"
#include "dirty_ram.h"
#include "dirty_ram_calls.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_lockstep.h"
#include "dirty_ram_probes.h"
#include "fntrace.h"
#include "memory.h"
#include "mod_entry_map.h"
#include "mod_guest_hooks.h"
#include "overlay_capture.h"
#include "overlay_loader.h"
#include "psx_dispatch.h"
#include "psx_fatal.h"
#include "psx_gpr_names.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Defined by the stand-in generated units only.
extern const int psx_generated_stand_in __attribute__((weak));

u32 g_dirty_interp_chain_target = 0;

namespace {

constexpr u32 PC_TABLE_SLOTS = DIRTY_RAM_PC_TABLE_SLOTS;
constexpr u32 PC_TABLE_PROBES = 128;
constexpr u32 KERNEL_TOP = 0xFFFFu;
constexpr u32 PUMP_GAP = 0xFFFu;

struct PcEntry {
    u32 address;  // physical; 0 = free
    u32 last_ra;
    u64 entries;
    u64 instructions;
    u64 new_entries;
    u32 resident_crc;  // at the last new entry
    u8 crc_known;
};

PcEntry s_pc_table[PC_TABLE_SLOTS];
// The slots claimed since the last clear, so a boot clears those rather than
// the whole table; past the list's end the whole table is cleared.
constexpr u32 PC_CLAIM_LIST = 16384;
u32 s_pc_claimed[PC_CLAIM_LIST];
u32 s_pc_claimed_count = 0;

u32 s_rec_guard = 0;
u32 s_interp_entry_poll = 0;
u32 s_span_lo = 0, s_span_hi = 0;
DirtyRamSpanFailure s_span_failure{};
DirtyRamDispatchStats s_stats{};
DirtyRamRefusal s_refusal{};
int s_no_compiled_code = -1;  // undecided until first asked after a reset

DirtyRamPcZero s_pczero{};
// The call whose transfer comes next (FNTRACE_WATCH_CALL): its callee, and
// whether the interpreter follows it (running its entry's work) or leaves it
// to the dispatcher.
struct PendingCall {
    u32 target;
    bool to_dispatcher;
};
PendingCall s_call{};
// Where the instruction guard left a run: the next run there goes on with
// code whose entry was run already.
u32 s_guard_resume = 0;

bool entry_poll_enabled() {
    static const bool on = [] {
        const char *v = std::getenv("PSX_DIRTY_ENTRY_POLL");
        return !(v && v[0] == '0');
    }();
    return on;
}

bool any_compiled_game_function() {
    for (u32 i = 0; i < PSX_GAME_INDEX_SLOTS; ++i)
        if (psx_game_is_function_entry(0x80000000u + PSX_GAME_TEXT_LO + 4 * i)) return true;
    return false;
}

inline bool span_active() { return s_span_lo != 0 || s_span_hi != 0; }
inline bool in_span(u32 address) {
    const u32 phys = address & PSX_PHYS_MASK;
    return phys >= s_span_lo && phys < s_span_hi;
}

// The game's text as its configuration places it.
inline bool in_game_text(u32 address) {
    const u32 phys = address & PSX_PHYS_MASK;
    return phys >= g_text_image_lo && phys < g_overlay_region_floor;
}

constexpr u32 RUN_WATCH = FNTRACE_WATCH_OUTSIDE_TEXT | FNTRACE_WATCH_CALL;

// Saved at entry, restored on every way out, exceptions included. The
// transfer watch's bits for where a run stands and for its pending call
// belong to the run: a run nested in an outer one's interrupt check or hook
// leaves them as they were.
struct PhaseScope {
    int active = g_dirty_interp_active;
    int phase = g_exec_phase;
    u32 run_watch = g_fntrace_transfer_watch & RUN_WATCH;
    PendingCall call = s_call;
    ~PhaseScope() {
        g_dirty_interp_active = active;
        g_exec_phase = phase;
        g_fntrace_transfer_watch = (g_fntrace_transfer_watch & ~RUN_WATCH) | run_watch;
        s_call = call;
    }
};

// A run starts with no call pending, on the side of the game's text its entry lies on.
void start_run_watch(u32 entry) {
    g_fntrace_transfer_watch =
        (g_fntrace_transfer_watch & ~RUN_WATCH) | (in_game_text(entry) ? 0u : FNTRACE_WATCH_OUTSIDE_TEXT);
    s_call = {};
}

PcEntry *pc_entry(u32 phys) {
    if (phys == 0) return nullptr;
    u32 slot = (phys * 0x9E3779B1u) & (PC_TABLE_SLOTS - 1);
    for (u32 i = 0; i < PC_TABLE_PROBES; ++i, slot = (slot + 1) & (PC_TABLE_SLOTS - 1)) {
        PcEntry &e = s_pc_table[slot];
        if (e.address == phys) return &e;
        if (e.address == 0) {
            e.address = phys;
            if (s_pc_claimed_count < PC_CLAIM_LIST) s_pc_claimed[s_pc_claimed_count] = slot;
            ++s_pc_claimed_count;
            return &e;
        }
    }
    return nullptr;
}

void mark_dispatched(u32 pc) {
    const u32 phys = pc & PSX_PHYS_MASK;
    if (phys >= g_psx_ram_size) return;
    const u32 word = phys >> 7, bit = 1u << ((phys >> 2) & 31);
    g_dirty_ram_dispatch_pc_bitmap[word] |= bit;
    const u32 top = pc >> 29;
    const int seg = top == 0 ? 0 : top == 4 ? 1 : top == 5 ? 2 : -1;
    if (seg >= 0) g_dirty_ram_dispatch_seg_bitmap[u32(seg) * DIRTY_RAM_EXEC_PC_BITMAP_WORDS + word] |= bit;
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
    g_dirty_ram_dispatch_clear_pages[phys >> 17] &= ~(1u << ((phys >> 12) & 31));
}

// Step 8: an entry neither dirty nor in game text that no code could stand at.
bool declines(u32 pc) {
    const u32 phys = pc & PSX_PHYS_MASK;
    if (!dirty_ram_interp_only(pc)) {
        if (phys >= g_psx_ram_size) return true;
        if (phys < g_overlay_region_floor && !(phys >= 0x10000u && phys < g_text_image_lo)) return true;
    }
    return !dirty_ram_word_runnable(fetch_word(pc));
}

void check_interrupts_keeping_pc(CPUState *ctx, u32 resume, int site) {
    const u32 before = ctx->pc;
    g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts_resuming_always(ctx, resume, site);
    if (ctx->pc == 0) ctx->pc = before;
}

// dirty_ram_interp_only in line for the interpretation loop.
[[gnu::always_inline]] inline int interp_only(u32 address) {
    if (s_no_compiled_code < 0)
        s_no_compiled_code = &psx_generated_stand_in && psx_generated_stand_in && !any_compiled_game_function();
    if (!s_no_compiled_code) return 0;
    const u32 phys = address & PSX_PHYS_MASK;
    return phys < g_psx_ram_size || phys - 0x1FC00000u < PSX_BIOS_BYTES;
}

// interp_enter_compiled declines at once, leaving nothing behind, while no
// compiled entry exists, unless the target is the noted site.
inline bool compiled_entry_possible(u32 target) {
    return psx_game_dispatch_has_entries() || (target & PSX_PHYS_MASK) == DIRTY_SITE_A954;
}

// Step 9 and step 11.3's test: a mod entry hook or function replacement ran
// the function at address (the resume cell then holds the return address).
bool mod_entry_ran(CPUState *ctx, u32 address) {
    if (!mod_entry_map_holds(address)) return false;
    if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, address)) return true;
    return psx_mod_try_function_replacement(ctx, address) != 0;
}

// What the dispatcher runs at a function entry, for one the interpreter
// reaches in line: the function-entry hook, the override (a call tried it
// already), the mod entry hooks and replacements. True when one of them ran
// the function.
bool run_function_entry(CPUState *ctx, u32 target, bool try_override) {
    fntrace_record(ctx, target);
    ctx->pc = target;
    if (try_override && g_psx_func_override_hook && g_psx_func_override_hook(ctx, target & PSX_PHYS_MASK)) {
        ctx->pc = ctx->gpr[RA];
        return true;
    }
    return mod_entry_ran(ctx, target);
}

// What an in-line transfer does once the watch had a look.
enum class Watched { GoOn, FunctionRan, ToDispatcher };

// Whether an in-line transfer has work for transfer_watch. Code outside the
// text going on outside it with nothing else pending has none: that common
// case costs no call and keeps the cycle batch, as a transfer inside does.
// Mod entry hooks and replacements are work only at a target where one
// stands, which costs one byte test for every other (mod_entry_map.h).
// Hooked: the run began with hooks or replacements installed, so the byte
// is tested first and the watch's other bits after it; without, the one
// test of the whole watch comes first. Both answer alike whatever the watch
// holds, so a hook added or removed during a run changes only the cost.
template <bool Hooked>
[[gnu::always_inline]] inline bool transfer_watched(u32 target) {
    if constexpr (Hooked) {
        if (mod_entry_map_holds(target)) [[unlikely]] return true;
        const u32 rest = g_fntrace_transfer_watch & ~FNTRACE_WATCH_MOD_ENTRY;
        if (rest == 0) [[likely]] return false;
        return rest != FNTRACE_WATCH_OUTSIDE_TEXT || in_game_text(target);
    }
    const u32 watch = g_fntrace_transfer_watch;
    if (watch == 0) [[likely]] return false;
    if (watch == FNTRACE_WATCH_MOD_ENTRY) return mod_entry_map_holds(target);
    const u32 rest = watch & ~FNTRACE_WATCH_MOD_ENTRY;
    if (rest != 0 && (rest != FNTRACE_WATCH_OUTSIDE_TEXT || in_game_text(target))) return true;
    return (watch & FNTRACE_WATCH_MOD_ENTRY) && mod_entry_map_holds(target);
}

// An in-line transfer that transfer_watched lets through: the entry of a call
// followed in line, a call left to the dispatcher, a jump into the game's
// text from outside it (a return to the link is none), the game's start, and
// the mod entry hooks and replacements at any target.
[[gnu::noinline]] Watched transfer_watch(CPUState *ctx, u32 target) {
    const u32 watch = g_fntrace_transfer_watch;
    const bool call = (watch & FNTRACE_WATCH_CALL) && target == s_call.target;
    if (call && s_call.to_dispatcher) {
        s_call = {};
        fntrace_watch_set(FNTRACE_WATCH_CALL, false);
        return Watched::ToDispatcher;
    }
    const bool inside = in_game_text(target);
    const bool entry = call || ((watch & FNTRACE_WATCH_OUTSIDE_TEXT) && inside && target != ctx->gpr[RA]);
    g_fntrace_transfer_watch = (watch & ~(FNTRACE_WATCH_CALL | FNTRACE_WATCH_OUTSIDE_TEXT)) |
                               (inside ? 0u : FNTRACE_WATCH_OUTSIDE_TEXT);
    s_call = {};
    bool ran;
    if (entry) {
        ran = run_function_entry(ctx, target, !call);
    } else {
        if (watch & FNTRACE_WATCH_GAME_START) fntrace_maybe_mark_game_started(ctx, target);
        ran = (watch & FNTRACE_WATCH_MOD_ENTRY) && mod_entry_ran(ctx, target);
    }
    return ran ? Watched::FunctionRan : Watched::GoOn;
}

enum class Exit { Ran, Handoff, Declined };

struct Run {
    u32 entry;
    u32 stop;
    bool in_text;
    u64 count = 0;
    // Where a completed transfer goes on, or how the run ends.
    u32 next = 0;
    Exit exit = Exit::Ran;
    bool ended = false;
    // A stretch went on past a transfer (to run.next, the last one).
    bool went_on = false;
    // The run ended at a call it left to the dispatcher: the callee's entry is a new one.
    bool call_handed = false;
};

void record_refusal(const Run &run, CPUState *ctx, u32 pc, u32 insn, const char *reason) {
    s_refusal = {run.entry, ctx->gpr[RA], ctx->gpr[SP], run.count, pc, insn, reason};
}

// The steps after an instruction that moved control to ctx->pc: false ends
// the run with run.exit; true goes on at run.next. KeepBatch: the safe point
// may leave the batch held (see psx_check_interrupts_resuming_keeping_batch);
// it is emptied here before a hand-off or poll, and by the caller when the
// run ends. Hooked: as transfer_watched.
template <bool KeepBatch = false, bool Hooked = false>
[[gnu::always_inline]] inline bool transfer(CPUState *ctx, Run &run) {
    if (g_psx_call_bail) return run.exit = Exit::Ran, false;
    psx_rfe_escape_check(ctx);
    const u32 target = ctx->pc;
    if (target == 0) return run.exit = Exit::Ran, false;
    if (dirty_ram_pump_boundary_inline<KeepBatch>(ctx, target, 1)) return run.exit = Exit::Ran, false;
    if ((run.entry & PSX_PHYS_MASK) <= KERNEL_TOP || target == run.stop) return run.exit = Exit::Ran, false;
    const u32 target_phys = target & PSX_PHYS_MASK;
    if (!interp_only(target) && (target_phys <= KERNEL_TOP || !dirty_ram_is_dirty(target))) return run.exit = Exit::Ran, false;
    if (g_overlay_loader_candidates) {
        if constexpr (KeepBatch) psx_cyc_batch_flush();
        if (overlay_loader_dispatch_lookup(ctx, target)) return run.exit = Exit::Handoff, false;
    }
    if (run.in_text && compiled_entry_possible(target)) {
        if constexpr (KeepBatch) psx_cyc_batch_flush();
        if (interp_enter_compiled(ctx, target)) return run.exit = Exit::Handoff, false;
    }
    // A target followed in line never reaches the dispatcher: the watch runs
    // an entry's work here (a call's, a loader's jump into the game's text,
    // the mod hooks at any target) or leaves a call to the dispatcher.
    if (transfer_watched<Hooked>(target)) [[unlikely]] {
        if constexpr (KeepBatch) psx_cyc_batch_flush();
        const Watched watched = transfer_watch(ctx, target);
        if (watched == Watched::FunctionRan) return run.exit = Exit::Handoff, false;
        if (watched == Watched::ToDispatcher) return run.exit = Exit::Ran, run.call_handed = true, false;
    }
    ctx->pc = target;
    run.next = target;
    if ((run.count & 0xFFFu) == 0 && g_psx_hooks.debug_server_poll) {
        if constexpr (KeepBatch) psx_cyc_batch_flush();
        g_psx_hooks.debug_server_poll();
    }
    return true;
}

// The straight stretch's link: the transfer, then the stretch goes on where
// the loop below would start the next one (page dirty, no compiled code to
// enter, outside the kernel) unless the instruction guard is due first. The
// stretch that goes on keeps charging into the batch the check left; every
// other way out empties it first, which then only moves it into the counter.
template <bool Hooked>
int straight_transfer(CPUState *ctx, void *cookie, u32 *next) {
    Run &run = *static_cast<Run *>(cookie);
    if (!transfer<true, Hooked>(ctx, run)) {
        psx_cyc_batch_flush();
        run.ended = true;
        return 1;
    }
    if (run.count >= DIRTY_RAM_INSTRUCTION_GUARD || (run.next & PSX_PHYS_MASK) <= KERNEL_TOP) {
        psx_cyc_batch_flush();
        return 1;
    }
    *next = run.next;
    run.went_on = true;
    return 0;
}

// Step 11: interprets from pc until control reaches code something else runs.
Exit interpret(CPUState *ctx, Run &run) {
    u32 cur = run.entry;
    u32 page = cur >> 12;
    bool page_dirty = dirty_ram_is_dirty(cur) || interp_only(cur);
    // Without compiled game code there is nothing to hand straight-line code to.
    const bool may_enter_compiled = run.in_text && psx_game_dispatch_has_entries();
    const bool hooked = (g_fntrace_transfer_watch & FNTRACE_WATCH_MOD_ENTRY) != 0;
    DirtyRamStraightLink link{hooked ? straight_transfer<true> : straight_transfer<false>, &run, false};
    g_unsupported_seen = 0;
    for (;;) {
        int result = -1;
        bool counted = false;
        u32 next;
        // On a dirty page outside the kernel with nothing compiled to hand to,
        // the checks below are no-ops for straight-line code until the page,
        // the stop address or the guard is reached: run that stretch in one go,
        // and the next stretch a transfer leads to as well.
        if (page_dirty && !may_enter_compiled && (cur & PSX_PHYS_MASK) > KERNEL_TOP) {
            link.handled = false;
            run.ended = false;
            run.went_on = false;
            result = dirty_ram_run_straight(ctx, &cur, run.stop, &run.count, DIRTY_RAM_INSTRUCTION_GUARD, &link);
            next = cur + 4;
            counted = true;
            if (run.went_on) {
                // As after the transfer below: the stretch stayed on the target's page.
                page = run.next >> 12;
                page_dirty = true;
            }
        }
        if (result < 0) {
            const u32 word = fetch_word(cur);
            next = cur + 4;
            result = exec_one_fetched(ctx, cur, word, &next);
            counted = false;
        }
        if (g_unsupported_seen) [[unlikely]] {
            if (run.count == 0) return Exit::Declined;
            record_refusal(run, ctx, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
            ++s_stats.unsupported_midblock;
            ctx->pc = 0;
            return Exit::Ran;
        }
        if (!counted) {
            ++g_dirty_ram_insns_run;
            ++run.count;
        }

        if (result) {
            // A stretch's link may have made the transfer already.
            if (counted && link.handled) {
                if (run.ended) return run.exit;
            } else if (!transfer(ctx, run)) {
                return run.exit;
            }
            cur = run.next;
            page = cur >> 12;
            page_dirty = true;
        } else {
            const u32 n = next;
            if (may_enter_compiled && psx_game_text_native_ok_full(n) && interp_enter_compiled(ctx, n)) return Exit::Handoff;
            if (run.stop != 0 && n == run.stop) {
                ctx->pc = n;
                dirty_ram_pump_boundary(ctx, n, 2);
                return Exit::Ran;
            }
            if ((n & PSX_PHYS_MASK) <= KERNEL_TOP) {
                DirtyRamLdDelayRecord slot;
                dirty_ram_ld_delay_save(&slot);
                if (!slot.armed && psx_kernel_patch_range_ends_at(n & PSX_PHYS_MASK) && psx_kernel_bless_dispatchable(n)) {
                    ctx->pc = n;
                    return Exit::Handoff;
                }
            }
            if ((n >> 12) != page || !page_dirty) {
                const bool changed = (n >> 12) != page;
                if (changed) fntrace_watch_set(FNTRACE_WATCH_OUTSIDE_TEXT, !in_game_text(n));
                if (interp_only(n)) {
                    page_dirty = true;
                } else if (dirty_ram_is_dirty(n)) {
                    page_dirty = changed || page_dirty;
                } else if (!psx_game_address_in_text(n) || psx_game_text_native_ok(n)) {
                    ctx->pc = n;
                    dirty_ram_pump_boundary(ctx, n, 3);
                    return Exit::Ran;
                } else {
                    page_dirty = false;
                }
                page = n >> 12;
            }
            cur = n;
        }

        if (run.count >= DIRTY_RAM_INSTRUCTION_GUARD) [[unlikely]] {
            record_refusal(run, ctx, cur, fetch_word(cur), "instruction guard");
            ++s_stats.guard_yields;
            ctx->pc = cur;
            g_dirty_interp_chain_target = cur;
            s_guard_resume = cur;
            if (g_dirty_ram_insns_run - g_dirty_last_irq_pump_insns > PUMP_GAP) {
                dirty_ram_ld_delay_flush(ctx->gpr);
                check_interrupts_keeping_pc(ctx, cur, 4);
            }
            return Exit::Ran;
        }
    }
}

// Step 10: 1 when an interrupt taken at entry moved control.
bool entry_poll(CPUState *ctx, u32 pc) {
    if (!entry_poll_enabled()) return false;
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    const bool deliverable = (g_i_stat & g_i_mask) != 0 && !psx_get_in_exception() && (sr & 0x401u) == 0x401u;
    if (!deliverable && (++s_interp_entry_poll & 63u) != 0) return false;
    ctx->pc = pc;
    g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts_at(ctx, pc);
    if (ctx->pc == 0) ctx->pc = pc;
    if (ctx->pc == pc) return false;
    ++s_stats.blocks_run;
    g_dirty_interp_chain_target = ctx->pc;
    dirty_ram_ld_delay_flush(ctx->gpr);
    return true;
}

// Step 4: the exception sentinel reached as code.
void sentinel(CPUState *ctx) {
    ++s_stats.sentinel_reach_dirty;
    const bool in_exception = psx_get_in_exception() != 0;
    if (!in_exception) ++s_stats.sentinel_reach_traps;
    ctx->pc = 0;
    if (in_exception) psx_exception_longjmp();
    const u32 resume = psx_compiled_irq_resume_pc();
    s_stats.sentinel_reach_async = resume;
    if (resume != 0) {
        ++g_async_rfe_fire_count;
        ctx->pc = resume;
    }
}

void finish(CPUState *ctx, Run &run, Exit exit, PcEntry *entry) {
    ++s_stats.blocks_run;
    if (exit == Exit::Handoff) ++s_stats.native_handoffs;
    if (entry) entry->instructions += run.count;
    dirty_ram_ld_delay_flush(ctx->gpr);
    g_dirty_interp_chain_target = run.call_handed ? 0 : ctx->pc;
    if (ctx->pc == 0) {
        ++s_stats.pczero_count;
        if (!s_pczero.latched)
            s_pczero = {1, run.entry, ctx->gpr[RA], u32(psx_get_in_exception()), u32(psx_compiled_irq_resume_pc()),
                        g_dirty_safe_resume_pc};
    }
    const u64 gap = g_dirty_ram_insns_run - g_dirty_last_irq_pump_insns;
    if (gap > s_stats.pump_max_gap_insns) s_stats.pump_max_gap_insns = gap;
    if (gap > PUMP_GAP) {
        ++s_stats.pump_count;
        check_interrupts_keeping_pc(ctx, ctx->pc, 6);
    }
}

// Step 6: an entry in the compiled game window that no compiled function
// starts at, noted when another segment's view of the address is one.
void note_game_segment_miss(CPUState *ctx, u32 pc) {
    if (!g_psx_hooks.record_segment_miss || psx_game_is_function_entry(pc)) return;
    for (const u32 segment : {0x00000000u, 0x80000000u, 0xA0000000u}) {
        const u32 alias = segment | (pc & PSX_PHYS_MASK);
        if (alias != pc && psx_game_is_function_entry(alias)) {
            g_psx_hooks.record_segment_miss(0, pc, alias, ctx->gpr[RA], ctx->gpr[SP]);
            return;
        }
    }
}

// Step 7's count of entries at the debug server's freeze address.
void count_freeze_entry(u32 phys) {
    if (g_insn_freeze_addr != 0 && phys == g_insn_freeze_addr && ++g_insn_freeze_count == g_insn_freeze_nth)
        g_insn_log_frozen = 1;
}

}  // namespace

int dirty_ram_interp_only(u32 address) { return interp_only(address); }

u32 dirty_ram_parse_recursion_limit(const char *text) {
    if (!text || !*text) return 256;
    const long n = std::strtol(text, nullptr, 10);
    return n < 32 ? 32u : u32(n);
}

u32 dirty_ram_recursion_limit() {
    static const u32 limit = dirty_ram_parse_recursion_limit(std::getenv("PSX_RECURSION_LIMIT"));
    return limit;
}

void dirty_ram_follow_call(u32 target, int to_dispatcher) {
    s_call = {target, to_dispatcher != 0};
    fntrace_watch_set(FNTRACE_WATCH_CALL, true);
}

int dirty_ram_dispatch(CPUState *ctx, u32 pc, u32 stop_pc) {
    if (!s_rec_guard && g_psx_dispatch_depth > s32(dirty_ram_recursion_limit())) [[unlikely]] {
        s_rec_guard = 1;
        psx_fatal_halt(DIRTY_RAM_RECURSION_MESSAGE);
    }
    fntrace_maybe_mark_game_started(ctx, pc);
    const PhaseScope scope;
    start_run_watch(pc);
    const u32 phys = pc & PSX_PHYS_MASK;
    if (phys == DIRTY_SITE_A954) [[unlikely]]
        dirty_ram_site_note(&g_site_dd954);
    else if (phys == DIRTY_SITE_6264) [[unlikely]]
        dirty_ram_site_note(&g_site_dd264);
    Run run{pc, stop_pc, false};
    PcEntry *entry = nullptr;
    // A run the guard ended goes on here: its entry's hooks ran already.
    const bool guard_resume = s_guard_resume != 0 && pc == s_guard_resume;
    s_guard_resume = 0;
    bool fingerprint = false;
    OverlayRegSnapshot fp_before;

    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_psx_last_block = pc;
    const bool spanned = span_active() && in_span(pc);
    if (!spanned) {
        if (pc == PSX_EXCEPTION_SENTINEL) {
            sentinel(ctx);
            return 1;
        }
        if (psx_game_text_native_ok(pc) && interp_enter_compiled_unguarded(ctx, pc)) return 1;
        run.in_text = psx_game_address_in_text(pc) != 0;
        if (run.in_text) note_game_segment_miss(ctx, pc);
        if (overlay_fp_enabled() && overlay_loader_is_candidate(phys)) [[unlikely]] {
            overlay_regs_snap(&fp_before, ctx);
            count_freeze_entry(phys);
            if (overlay_loader_dispatch(ctx, pc)) {
                overlay_fp_log(pc, &fp_before, ctx, 1);
                return 1;
            }
            fingerprint = true;
        } else if (overlay_loader_dispatch(ctx, pc)) {
            return 1;
        }
        const bool dirty = dirty_ram_is_dirty(pc) != 0;
        if (!dirty && !run.in_text) {
            if (declines(pc)) return 0;
            dirty_ram_mark_executable_range(phys, 4);
        }
        if (phys <= KERNEL_TOP || phys >= g_overlay_region_floor || dirty) ++s_stats.window_dispatches;
    }

    const bool continuation = pc == g_dirty_interp_chain_target;
    g_dirty_interp_chain_target = 0;
    // The entry poll before the hooks: an interrupt that moves control
    // elsewhere brings the dispatcher back here later, and the hooks run once, then.
    if (entry_poll(ctx, pc)) return 1;
    if (!spanned) {
        ctx->pc = pc;
        if (!guard_resume && mod_entry_ran(ctx, pc)) return 1;
        mark_dispatched(pc);
        entry = pc_entry(phys);
        if (entry) {
            ++entry->entries;
            if (!continuation) {
                ++entry->new_entries;
                entry->last_ra = ctx->gpr[RA];
                u32 known = 0;
                entry->resident_crc = psx_overlay_resident_crc_at(pc, &known);
                entry->crc_known = known != 0;
            }
        }
    }
    ctx->pc = pc;
    const Exit exit = interpret(ctx, run);
    if (exit == Exit::Declined) {
        ctx->pc = 0;
        return 0;
    }
    finish(ctx, run, exit, entry);
    if (fingerprint) overlay_fp_log(pc, &fp_before, ctx, 0);
    return 1;
}

int dirty_ram_run_span(CPUState *ctx, u32 start, u32 end, u64 max_insns) {
    const u32 lo = start & PSX_PHYS_MASK, hi = end & PSX_PHYS_MASK;
    const auto fail = [&](s32 reason, u32 reached, u32 aux, u64 insns) {
        s_span_failure = {reason, reached, start, end, ctx ? ctx->gpr[RA] : 0, aux, insns};
        return 0;
    };
    if (!ctx || ((start | end) & 3u) || span_active() || lo >= hi || (start ^ end) >= 0x20000000u) {
        s_span_failure = {DIRTY_SPAN_INVALID, 0, start, end, 0, 0, 0};
        return 0;
    }
    s_span_lo = lo;
    s_span_hi = hi;
    struct Clear {
        CPUState *ctx;
        ~Clear() {
            s_span_lo = s_span_hi = 0;
            dirty_ram_ld_delay_flush(ctx->gpr);
        }
    } clear{ctx};
    const u64 insns0 = g_dirty_ram_insns_run;
    u32 address = start;
    ctx->pc = start;
    while (address != end) {
        const u64 ran = g_dirty_ram_insns_run - insns0;
        if (address == 0) return fail(DIRTY_SPAN_PC_ZERO, address, 0, ran);
        if (g_psx_call_bail) return fail(DIRTY_SPAN_BAIL, address, 0, ran);
        if (!in_span(address)) {
            const u32 ra = ctx->gpr[RA];
            const u32 site = fetch_word(ra - 8);
            const bool call_site = (site >> 26) == 3 || ((site >> 26) == 0 && (site & 63) == 9);
            if (!(in_span(ra - 8) && (in_span(ra) || ra == end) && call_site)) return fail(DIRTY_SPAN_LEFT, address, 0, ran);
            psx_dispatch_call(ctx, address, ra);
            if (g_psx_call_bail) return fail(DIRTY_SPAN_BAIL, address, 0, g_dirty_ram_insns_run - insns0);
            if (ctx->pc != ra && ctx->pc != 0) return fail(DIRTY_SPAN_BAD_RETURN, address, ctx->pc, g_dirty_ram_insns_run - insns0);
            address = ra;
            ctx->pc = ra;
            continue;
        }
        if (ran > max_insns) return fail(DIRTY_SPAN_BUDGET, address, 0, ran);
        if (!dirty_ram_dispatch(ctx, address, end)) return fail(DIRTY_SPAN_DECLINED, address, 0, ran);
        address = ctx->pc;
    }
    return 1;
}

void dirty_ram_span_get(u32 *lo_out, u32 *hi_out) {
    if (lo_out) *lo_out = s_span_lo;
    if (hi_out) *hi_out = s_span_hi;
}

void dirty_ram_span_set(u32 lo, u32 hi) {
    s_span_lo = lo;
    s_span_hi = hi;
}

void dirty_ram_span_last_failure(DirtyRamSpanFailure *out) {
    if (out) *out = s_span_failure;
}

int dirty_ram_span_contains(u32 address) { return span_active() && in_span(address) ? 1 : 0; }

void dirty_ram_irq_ambient_resync_after_restore() {
    s_interp_entry_poll = 0;
    g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
}

void dirty_ram_dispatch_stats(DirtyRamDispatchStats *out) {
    if (out) *out = s_stats;
}

void dirty_ram_last_refusal(DirtyRamRefusal *out) {
    if (out) *out = s_refusal;
}

int dirty_ram_pc_stats(u32 address, DirtyRamPcStats *out) {
    const u32 phys = address & PSX_PHYS_MASK;
    u32 slot = (phys * 0x9E3779B1u) & (PC_TABLE_SLOTS - 1);
    for (u32 i = 0; phys && i < PC_TABLE_PROBES; ++i, slot = (slot + 1) & (PC_TABLE_SLOTS - 1)) {
        const PcEntry &e = s_pc_table[slot];
        if (e.address == 0) break;
        if (e.address != phys) continue;
        if (out) *out = {e.entries, e.instructions, e.new_entries, e.last_ra, e.resident_crc, e.crc_known};
        return 1;
    }
    return 0;
}

int dirty_ram_pc_table_slot(u32 slot, u32 *address, DirtyRamPcStats *out) {
    if (slot >= PC_TABLE_SLOTS || s_pc_table[slot].address == 0) return 0;
    const PcEntry &e = s_pc_table[slot];
    if (address) *address = e.address;
    if (out) *out = {e.entries, e.instructions, e.new_entries, e.last_ra, e.resident_crc, e.crc_known};
    return 1;
}

void dirty_ram_pczero_latch(DirtyRamPcZero *out) {
    if (out) *out = s_pczero;
}

void dirty_ram_dispatch_reset_for_boot() {
    if (s_pc_claimed_count > PC_CLAIM_LIST) {
        std::memset(s_pc_table, 0, sizeof s_pc_table);
    } else {
        for (u32 i = 0; i < s_pc_claimed_count; ++i) s_pc_table[s_pc_claimed[i]] = PcEntry{};
    }
    s_pc_claimed_count = 0;
    s_rec_guard = 0;
    s_interp_entry_poll = 0;
    s_span_lo = s_span_hi = 0;
    s_span_failure = {};
    s_stats = {};
    s_refusal = {};
    s_pczero = {};
    s_no_compiled_code = -1;
    s_call = {};
    s_guard_resume = 0;
    g_fntrace_transfer_watch &= ~RUN_WATCH;
    g_dirty_interp_chain_target = 0;
    dirty_ram_calls_reset_for_boot();
    ls_reset_for_boot();
    dirty_ram_probes_reset_for_boot();
    overlay_capture_reset_for_boot();
}

void dirty_ram_dispatch_fill_core_hooks(PsxCoreHooks *hooks) {
    if (!hooks) return;
    dirty_ram_interp_fill_core_hooks(hooks);
    ls_fill_core_hooks(hooks);
    overlay_loader_fill_core_hooks(hooks);
    overlay_capture_fill_core_hooks(hooks);
    ds_fill_core_hooks(hooks);
    hooks->dirty_ram_dispatch = dirty_ram_dispatch;
    hooks->interp_irq_resync_after_restore = dirty_ram_irq_ambient_resync_after_restore;
}
