// Precise slices: compiled blocks check interrupts only at their ends, so a
// block that an event falls inside is stepped here one instruction at a time.
#include "dirty_ram_slice.h"

#include <cstdlib>

#include "dirty_ram.h"
#include "dirty_ram_calls.h"
#include "dirty_ram_interp.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

// Decides whether a compiled block must be stepped by the interpreter, and steps it.
// psx_slice_block_impl compares the block's cycles with the next scheduled event; when it returns
// 1, ctx->pc tells where execution stands. Before each instruction, step polls for a deliverable
// interrupt and lets psx_check_interrupts move the address. g_precise_mode is set throughout,
// which keeps slices from nesting. The g_slice_last_ and g_slice_exit_ values describe the latest
// slice.
s32 g_psx_precise_slice = 0;
s32 g_precise_mode = 0;
u64 g_slice_fired = 0;
u64 g_slice_irq_taken = 0;
u32 g_slice_entry_deliverable = 0;
u32 g_slice_last_block = 0;
u32 g_slice_last_first_pc = 0;
u32 g_slice_last_first_insn = 0;
u32 g_slice_last_istat = 0;
u32 g_slice_last_imask = 0;
u32 g_slice_last_sr = 0;
u32 g_slice_last_committed = 0;
u32 g_slice_exit_reason = 0;
u32 g_slice_exit_iter = 0;
u32 g_slice_exit_want = 0;
u32 g_slice_exit_pc = 0;
u32 g_slice_exit_dispatchable = 0;
u32 g_slice_exit_dirty = 0;
u32 g_slice_exit_in_text = 0;

namespace {

constexpr u32 ITERATION_CAP = 200'000;
enum : u32 { LEFT_BLOCK = 1, REFUSED = 2, BAIL = 3, CAP = 4 };

bool slice_always() {
    static const bool on = [] {
        const char *v = std::getenv("PSX_PRECISE_ALWAYS");
        return v && v[0] == '1';
    }();
    return on;
}

// Cycles added to a block's length before the event test, so that slicing begins earlier; unset,
// empty or negative gives 0.
u32 slice_margin() {
    static const u32 margin = [] {
        const char *v = std::getenv("PSX_PRECISE_MARGIN");
        if (!v || !*v) return 0u;
        const long n = std::strtol(v, nullptr, 10);
        return n < 0 ? 0u : u32(n);
    }();
    return margin;
}

// SR must have its global enable, bit 0. A hardware request also needs SR bit 10, while a software
// request is already masked by SR bits 8 and 9. With g_i_stat & g_i_mask equal to 1, SR 0x401
// delivers and 0x001 does not.
bool deliverable(const CPUState *ctx) {
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    const u32 soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    const u32 pending = (g_i_stat & g_i_mask) | soft;
    return pending != 0 && !psx_get_in_exception() && (sr & 1u) && ((sr & 0x400u) || soft);
}

u32 cycles_to_next_event() {
    const u64 now = psx_get_cycle_count();
    return psx_next_service_cycle > now ? u32(psx_next_service_cycle - now < 0xFFFFFFFFu ? psx_next_service_cycle - now : 0xFFFFFFFFu)
                                        : 0;
}

// A block ending exactly on the event counts: with no margin, 40 cycles reach an event 40 away but
// not one 41 away. An overdue event is 0 away, so it is always reached, and a sum that wraps is
// taken as reached.
bool reaches_event(u32 block_cycles) {
    const u32 sum = block_cycles + slice_margin();
    return sum < block_cycles || sum >= cycles_to_next_event();
}

// Text that is neither dirty nor a function entry counts as still inside, so branches within a
// function keep being stepped.
bool leaves_block(u32 address) {
    return !psx_game_address_in_text(address) || dirty_ram_is_dirty(address) || psx_game_is_function_entry(address);
}

// The single interrupt check between two instructions; returns the address to go on at.
u32 check_between(CPUState *ctx, u32 address) {
    ctx->pc = address;
    const int saved_site = g_dirty_safe_resume_site;
    const u32 saved_resume = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_site = 7;
    // The resume address is published before the check and put back on return, so code run by
    // psx_check_interrupts sees this one.
    g_dirty_safe_resume_pc = address;
    g_slice_last_committed = address;
    struct Restore {
        int site;
        u32 resume;
        ~Restore() {
            g_dirty_safe_resume_site = site;
            g_dirty_safe_resume_pc = resume;
        }
    } restore{saved_site, saved_resume};
    g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts(ctx);
    ++g_slice_irq_taken;
    if (ctx->pc == 0) {
        if (address != 0) ++g_async_rfe_fire_count;
        return address;
    }
    return ctx->pc;
}

// Steps from block_pc; returns the exit reason with *at where execution stands.
u32 step(CPUState *ctx, u32 block_pc, u32 *at, u32 *iterations) {
    u32 address = block_pc;
    u32 iter = 0;
    bool checked = false;
    for (;;) {
        if (deliverable(ctx)) {
            address = check_between(ctx, address);
            checked = true;
        }
        // Tested only after a check or, below, a nonzero result, so a block_pc that is itself a
        // function entry does not end the slice before it starts. An interrupt deliverable at
        // entry can still end it with no instruction run.
        if (checked && leaves_block(address)) break;
        if (checked && ++iter >= ITERATION_CAP) {
            *at = address;
            *iterations = iter;
            return CAP;
        }
        checked = false;
        const u32 word = fetch_word(address);
        if (address == block_pc) {
            g_slice_last_first_pc = address;
            g_slice_last_first_insn = word;
        }
        g_unsupported_seen = 0;
        u32 next = address + 4;
        const int result = exec_one_fetched(ctx, address, word, &next);
        if (g_unsupported_seen) {
            *at = address;
            *iterations = iter;
            return REFUSED;
        }
        ++g_dirty_ram_insns_run;
        // A nonzero result means ctx->pc holds the next address; otherwise next does. Both are
        // then brought level, so a bail leaves ctx->pc at the address to go on from.
        address = result ? ctx->pc : next;
        ctx->pc = address;
        if (g_psx_call_bail) {
            *at = address;
            *iterations = iter;
            return BAIL;
        }
        if (result) {
            if (leaves_block(address)) break;
            if (++iter >= ITERATION_CAP) {
                *at = address;
                *iterations = iter;
                return CAP;
            }
        } else if (!deliverable(ctx) && ++iter >= ITERATION_CAP) {
            *at = address;
            *iterations = iter;
            return CAP;
        }
    }
    *at = address;
    *iterations = iter;
    return LEFT_BLOCK;
}

}  // namespace

int psx_precise_slice_init_from_env() {
    const char *v = std::getenv("PSX_PRECISE_SLICE");
    g_psx_precise_slice = v && v[0] == '1';
    return g_psx_precise_slice;
}

// Returns 0 with ctx untouched when the block is not sliced, 1 when it was handled here. The
// switch being off, a slice already running or an active exception refuses even with force, which
// overrides only the event test.
int psx_slice_block_impl(CPUState *ctx, u32 block_pc, u32 block_cycles, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    const bool at_entry = deliverable(ctx);
    if (!at_entry && !slice_always() && !reaches_event(block_cycles) && !force) return 0;
    g_slice_entry_deliverable = at_entry ? 1 : 0;

    ++g_slice_fired;
    ctx->pc = block_pc;
    const s32 saved_precise = g_precise_mode;
    const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    struct Restore {
        s32 precise;
        int active, phase;
        ~Restore() {
            g_precise_mode = precise;
            g_dirty_interp_active = active;
            g_exec_phase = phase;
        }
    } restore{saved_precise, saved_active, saved_phase};
    g_slice_last_block = block_pc;
    g_slice_last_istat = g_i_stat;
    g_slice_last_imask = g_i_mask;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    g_slice_exit_reason = 0;
    g_slice_exit_pc = block_pc;
    g_slice_exit_dirty = dirty_ram_is_dirty(block_pc) ? 1 : 0;
    g_slice_exit_in_text = psx_game_address_in_text(block_pc) ? 1 : 0;

    u32 at = block_pc, iterations = 0;
    const u32 reason = step(ctx, block_pc, &at, &iterations);
    ctx->pc = at;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iterations;
    g_slice_exit_want = reason == LEFT_BLOCK ? 1 : 0;
    g_slice_exit_pc = at;
    g_slice_exit_dirty = dirty_ram_is_dirty(at) ? 1 : 0;
    g_slice_exit_in_text = psx_game_address_in_text(at) ? 1 : 0;
    // Same test as leaves_block: a refusal in the middle of a function that is not dirty gives 0.
    g_slice_exit_dispatchable =
        (!g_slice_exit_in_text || g_slice_exit_dirty) ? 1 : (psx_game_is_function_entry(at) ? 1 : 0);
    return 1;
}

// g_psx_precise_slice is left alone, so the switch taken from the environment outlives a boot
// reset.
void dirty_ram_slice_reset_for_boot() {
    g_precise_mode = 0;
    g_slice_fired = 0;
    g_slice_irq_taken = 0;
    g_slice_entry_deliverable = 0;
    g_slice_last_block = g_slice_last_first_pc = g_slice_last_first_insn = 0;
    g_slice_last_istat = g_slice_last_imask = g_slice_last_sr = g_slice_last_committed = 0;
    g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = g_slice_exit_pc = 0;
    g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = 0;
}
