// Calls out of interpreted code. A guest call to compiled code is a host call;
// a normal return is the host function returning with the resume cell at 0,
// which the return check then compares with how the guest would have returned.
#include "dirty_ram_calls.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>

#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_lockstep.h"
#include "dirty_ram_probes.h"
#include "dirty_ram_slice.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_gpr_names.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "traps.h"

u64 g_async_rfe_fire_count = 0;
u32 g_nl_exit_code = 0;
s32 g_mixed_depth = 0;
u64 g_dirty_last_irq_pump_insns = 0;

namespace {

constexpr u64 STACK_KB_DEFAULT = 700, STACK_KB_MIN = 64;

bool mixed_owner_on() {
    static const bool on = [] {
        const char *v = std::getenv("PSX_MIXED_OWNER");
        return !(v && v[0] == '0');
    }();
    return on;
}

// The top of this thread's own stack; 0 when it cannot be had.
std::uintptr_t thread_stack_top(std::uintptr_t *bottom_out) {
    thread_local std::uintptr_t top = 0, bottom = 0;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                bottom = reinterpret_cast<std::uintptr_t>(addr);
                top = bottom + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    *bottom_out = bottom;
    return top;
}

// The shared tail of a dispatched or compiled call that came back normally:
// resume at link unless an interrupt at the boundary moved control.
int boundary_after_return(CPUState *ctx, u32 link, u32 *next_out) {
    ctx->pc = link;
    if (dirty_ram_pump_boundary(ctx, link, 5)) return 1;
    ctx->pc = 0;
    *next_out = link;
    return 0;
}

// Attempts 1-3 of a call-out: 0 none took the callee, else 1 the override
// hook, 2 compiled code, 3 a native overlay function.
int run_compiled_callee(CPUState *ctx, u32 target, u32 override_address) {
    ctx->pc = 0;
    if (g_psx_func_override_hook && g_psx_func_override_hook(ctx, override_address)) return 1;
    ctx->pc = 0;
    if (interp_enter_compiled(ctx, target)) return 2;
    ctx->pc = 0;
    return overlay_loader_call_native(ctx, target) ? 3 : 0;
}

// Without compiled code every callee is interpreted code: the dispatcher the
// run belongs to takes the call as its next step, at the caller's level, as it
// takes any call compiled code leaves to it. A nested dispatcher call would
// keep the rest of the game below the outermost loop, where the interpreter's
// interrupt checks are no savestate points and a return through a changed
// stack bails.
int hand_to_dispatcher(CPUState *ctx, u32 target) {
    dirty_ram_follow_call(target, 1);
    ctx->pc = target;
    return 1;
}

bool follows_callee_itself(u32 pc) { return g_precise_mode || g_ls_replay_active || dirty_ram_span_contains(pc); }

int call_out_jal(CPUState *ctx, u32 pc, u32 target, u32 link, u32 *next_out) {
    if (follows_callee_itself(pc)) {
        ctx->pc = target;
        return 1;
    }
    const u32 sp = ctx->gpr[SP];
    if (run_compiled_callee(ctx, target, target & PSX_PHYS_MASK)) {
        if (g_psx_call_bail || ctx->pc != 0) return 1;
        if (ctx->gpr[SP] == sp && ctx->gpr[RA] == link) return boundary_after_return(ctx, link, next_out);
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        psx_bail_record(link, sp, ctx->gpr[RA], ctx->gpr[SP]);
        ctx->pc = ctx->gpr[RA];
        return 1;
    }
    const u32 phys = target & PSX_PHYS_MASK;
    if (phys < g_psx_ram_size && phys > 0xFFFFu && dirty_ram_is_dirty(target) &&
        dirty_ram_word_runnable(fetch_word(target))) {
        dirty_ram_follow_call(target, 0);
        ctx->pc = target;
        return 1;
    }
    if (dirty_ram_interp_only(target)) return hand_to_dispatcher(ctx, target);
    return dispatch_nonlocal_call(ctx, target, link, next_out);
}

int call_out_jalr_plain(CPUState *ctx, u32 pc, u32 insn, u32 target, u32 link, u32 *next_out, u32 *outcome) {
    if (((insn >> 11) & 31) != RA || follows_callee_itself(pc)) {
        *outcome = ((insn >> 11) & 31) != RA ? 14 : 1;
        ctx->pc = target;
        return 1;
    }
    const u32 sp = ctx->gpr[SP];
    if (const int taker = run_compiled_callee(ctx, target, target & PSX_PHYS_MASK)) {
        // Outcome codes of the call/return ring: compiled 2-5, override 6, native 7-10.
        const u32 base = taker == 2 ? 2 : 7;
        if (g_psx_call_bail) {
            *outcome = taker == 1 ? 6 : base;
            return 1;
        }
        if (ctx->pc != 0) {
            *outcome = taker == 1 ? 6 : base + 1;
            return 1;
        }
        if (psx_call_contract(ctx, link, sp)) {
            *outcome = taker == 1 ? 6 : base + 2;
            return 1;
        }
        const int moved = boundary_after_return(ctx, link, next_out);
        *outcome = (taker == 1 ? 6 : base + 3) | (moved ? 0x100u : 0u);
        return moved;
    }
    const u32 phys = target & PSX_PHYS_MASK;
    if (phys < g_psx_ram_size && phys >= 0x10000u && dirty_ram_is_dirty(target)) {
        *outcome = 14;
        dirty_ram_follow_call(target, 0);
        ctx->pc = target;
        return 1;
    }
    if (dirty_ram_interp_only(target)) {
        *outcome = 14;
        return hand_to_dispatcher(ctx, target);
    }
    g_nl_exit_code = 0;
    const int r = dispatch_nonlocal_call(ctx, target, link, next_out);
    *outcome = g_nl_exit_code | (g_nl_exit_code == 13 && r ? 0x100u : 0u);
    return r;
}

int call_out_jalr(CPUState *ctx, u32 pc, u32 insn, u32 target, u32 link, u32 *next_out) {
    u32 outcome = 0;
    if (!callret_in_window(pc)) [[likely]]
        return call_out_jalr_plain(ctx, pc, insn, target, link, next_out, &outcome);
    DirtyRamCallRet *entry = dirty_ram_callret_open(ctx, pc, target);
    const int r = call_out_jalr_plain(ctx, pc, insn, target, link, next_out, &outcome);
    dirty_ram_callret_close(entry, ctx, outcome);
    return r;
}

}  // namespace

int dirty_ram_call_out(CPUState *ctx, u32 pc, u32 insn, u32 target, u32 link, u32 *next_out) {
    if ((insn >> 26) == 3) return call_out_jal(ctx, pc, target, link, next_out);
    return call_out_jalr(ctx, pc, insn, target, link, next_out);
}

u64 dirty_ram_host_stack_in_use() {
    std::uintptr_t bottom = 0;
    const std::uintptr_t top = thread_stack_top(&bottom);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (top == 0 || here < bottom || here >= top) return 0;  // on a fiber's own stack
    return top - here;
}

u64 dirty_ram_mixed_stack_limit() {
    static const u64 limit = [] {
        const char *v = std::getenv("PSX_MIXED_STACK_KB");
        u64 kb = STACK_KB_DEFAULT;
        if (v && *v) {
            const long long n = std::strtoll(v, nullptr, 10);
            kb = n < s64(STACK_KB_MIN) ? STACK_KB_MIN : u64(n);
        }
        return kb * 1024;
    }();
    return limit;
}

int interp_enter_compiled(CPUState *ctx, u32 target) {
    if ((target & PSX_PHYS_MASK) == DIRTY_SITE_A954) [[unlikely]]
        dirty_ram_site_note(&g_site_interp);
    if (!psx_game_text_native_ok(target)) return 0;
    if (mixed_owner_on() && dirty_ram_host_stack_in_use() > dirty_ram_mixed_stack_limit()) {
        // Unwind to the dispatcher, which continues at target on a short stack.
        ctx->pc = target;
        g_psx_call_bail = 1;
        return 1;
    }
    return interp_enter_compiled_unguarded(ctx, target);
}

int interp_enter_compiled_unguarded(CPUState *ctx, u32 target) {
    if (!psx_game_text_native_ok(target)) return 0;
    ++g_mixed_depth;
    ls_func_enter(target, ctx);
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    int r;
    try {
        r = psx_dispatch_game_compiled(ctx, target);
    } catch (...) {
        g_exec_phase = saved_phase;
        ls_func_exit(target, ctx, 0);
        --g_mixed_depth;
        throw;
    }
    g_exec_phase = saved_phase;
    ls_func_exit(target, ctx, r);
    --g_mixed_depth;
    return r;
}

int dispatch_nonlocal_call(CPUState *ctx, u32 target, u32 link, u32 *next_out) {
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    ctx->pc = 0;
    try {
        psx_dispatch_call(ctx, target, link);
    } catch (...) {
        g_exec_phase = saved_phase;
        throw;
    }
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    return boundary_after_return(ctx, link, next_out);
}

int psx_call_contract(CPUState *ctx, u32 expected_ra, u32 expected_sp) {
    if (g_psx_call_bail) {
        if (ctx->pc == expected_ra && ctx->gpr[SP] == expected_sp) {
            g_psx_call_bail = 0;
            ctx->pc = 0;
            ++g_psx_bail_resolved;
            return 0;
        }
        return 1;
    }
    if (ctx->gpr[SP] == expected_sp && ctx->gpr[RA] == expected_ra) return 0;
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(expected_ra, expected_sp, ctx->gpr[RA], ctx->gpr[SP]);
    ctx->pc = ctx->gpr[RA];
    return 1;
}

int dirty_ram_pump_boundary(CPUState *ctx, u32 resume_pc, s32 site) { return dirty_ram_pump_boundary_inline(ctx, resume_pc, site); }

void dirty_ram_calls_reset_for_boot() {
    g_dirty_safe_resume_site = 0;
    g_async_rfe_fire_count = 0;
    g_nl_exit_code = 0;
    g_mixed_depth = 0;
    g_dirty_last_irq_pump_insns = 0;
}
