// The scheduler loop, SYSCALL, and guest threads in both modes. A long jump to
// the scheduler is a PsxSchedulerEscape; one requested on a host fiber other
// than the loop's is handed to the loop's fiber and thrown there, because an
// exception cannot cross from one fiber stack to another.
#include "scheduler.h"

#include <cstdlib>

#include "fiber.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_fatal.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "traps.h"

// The pending request for the loop. It is filled in before the jump, because the catch in
// psx_scheduler_run ignores the thrown object and the next pass reads this one.
PsxSchedEscapeRequest g_sched_escape{};
int g_in_scheduler_run = 0;
int g_sched_top_level_resume = 0;
int g_sched_restore_edge_check = 0;
// The thread that called ChangeThread in HLE mode. When the code dispatched next returns normally,
// the loop switches back to this TCB.
u32 g_sched_return_tcb = 0;
int g_return_to_lobby_req = 0;
int g_pc0_reason = 0;
PsxSchedRingEntry g_sched_escape_ring[PSX_SCHED_RING_ENTRIES];
u64 g_sched_escape_seq = 0;
PsxSchedRingEntry g_thread_ctx_ring[PSX_SCHED_RING_ENTRIES];
u64 g_thread_ctx_seq = 0;

namespace {

constexpr u32 TCB_REGS = 8;  // r0 at +8, r1 at +12 ... r31 at +132
// The registers end where the resume PC begins: 8 + 4 * 32 = 136, which is 0x88, and HI follows at
// 140.
constexpr u32 TCB_HI = 140, TCB_LO = 144, TCB_SR = 148, TCB_CAUSE = 152;
// Left out of context saves and restores; a restore puts the resume PC in it instead.
constexpr u32 K0 = 26;
constexpr u32 FIBER_STACK_KB_DEFAULT = 1024, FIBER_STACK_KB_MIN = 256;

int s_hle_default = 1;
int s_hle_mode = -1;  // fixed at first use

// The fiber that armed the scheduler loop (null: the thread was not a fiber then).
PlatFiber *s_sched_fiber = nullptr;
// A scheduler escape handed over to the loop's fiber, thrown once it runs.
PlatFiber *s_escape_handoff = nullptr;

// Ties a TCB to the host fiber that runs it. owns_fiber is 0 for a fiber the thread was already
// running on, which must not be destroyed here; recreate asks for a new fiber at the next switch
// to the thread.
struct HostThread {
    u32 tcb;
    PlatFiber *fiber;
    PlatFiber *return_fiber;
    u32 return_tcb;
    CPUState *ctx;
    int in_use;
    int owns_fiber;
    int recreate;
};
PlatFiber *s_main_fiber = nullptr;
HostThread s_host_threads[PSX_MAX_HOST_THREADS];

// The slot is seq modulo the ring size, so the newest entry overwrites the oldest: number 256
// lands in slot 0 again. A null ctx records zeros for the registers.
void ring_push(PsxSchedRingEntry *ring, u64 &seq, u32 kind, u32 from, u32 to, u32 pc, const CPUState *ctx) {
    PsxSchedRingEntry &e = ring[seq % PSX_SCHED_RING_ENTRIES];
    e.seq = seq++;
    e.frame = psx_host_frame();
    e.kind = kind;
    e.tcb_from = from;
    e.tcb_to = to;
    e.pc = pc;
    e.r31 = ctx ? ctx->gpr[31] : 0;
    e.r29 = ctx ? ctx->gpr[29] : 0;
    e.sr = ctx ? ctx->cop0[PSX_COP0_SR] : 0;
    e.epc = ctx ? ctx->cop0[PSX_COP0_EPC] : 0;
}

CPUState *s_ctx = nullptr;  // the context the loop runs, for escapes that carry none

// Copies kind, tcb and pc out of g_sched_escape, so the request must be stored before this call.
void record_escape(const CPUState *ctx, u32 from) {
    ring_push(g_sched_escape_ring, g_sched_escape_seq, g_sched_escape.kind, from, g_sched_escape.tcb, g_sched_escape.pc,
              ctx ? ctx : s_ctx);
}

// Two steps: the word at 0x80000108 points to a block whose first word is the current TCB. A null
// pointer gives 0, which tcb_valid refuses.
u32 read_current_tcb(CPUState *ctx) {
    const u32 pcb = ctx->read_word(0x80000108u);
    return pcb ? ctx->read_word(pcb) : 0;
}

// The table's address and byte size come from guest RAM at each call. An address below the table
// wraps to a huge unsigned offset and fails the size test. With a size of 768, offset 192 is the
// second block and passes, while 196 fails because it is not a multiple of 192.
bool tcb_valid(CPUState *ctx, u32 tcb) {
    if (tcb == 0) return false;
    const u32 array = ctx->read_word(0x80000110u);
    const u32 size = ctx->read_word(0x80000114u);
    if (array == 0 || size == 0) return false;
    const u32 off = tcb - array;
    return off < size && off % PSX_TCB_BYTES == 0;
}

u32 tcb_status(CPUState *ctx, u32 tcb) { return ctx->read_word(tcb); }

// The low six bits of SR are three pairs of mode and interrupt-enable bits. A push moves them up
// one pair and clears the current one, which disables interrupts: 0x05 becomes 0x14. sr_pop turns
// 0x14 back into 0x05, with the oldest pair zero.
u32 sr_push(u32 sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
u32 sr_pop(u32 sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu); }

// Runs before a save writes the TCB and before a restore loads registers, so the crash shows the
// state as it was before either.
void check_not_sentinel(u32 pc, u32 tcb, const char *where) {
    if (pc == PSX_EXCEPTION_SENTINEL)
        trap_crashf("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", pc, tcb, where);
}

// Everything a jump may have left half-done on the frames it cut short.
void reset_after_landing() {
    psx_snapshot_host_call_reset();
    if (g_psx_hooks.mod_function_entry_context_reset) g_psx_hooks.mod_function_entry_context_reset();
    if (g_psx_hooks.overlay_loader_shadow_scheduler_escape_fixup)
        g_psx_hooks.overlay_loader_shadow_scheduler_escape_fixup();
    // The frames that would have wound these values back are gone, so the next dispatch has to
    // start from zero.
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    psx_in_device_service = 0;
    if (g_psx_hooks.overlay_loader_call_unit_reset) g_psx_hooks.overlay_loader_call_unit_reset();
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
}

[[noreturn]] void scheduler_longjmp() {
    if (!g_in_scheduler_run)
        psx_fatal_haltf("scheduler escape (kind %u) with no scheduler loop to return to", g_sched_escape.kind);
    // The loop may have started before its thread was a fiber. If change_thread_fibers converted
    // the thread later, the main fiber is the one that carries the loop.
    PlatFiber *owner = s_sched_fiber ? s_sched_fiber : s_main_fiber;
    PlatFiber *here = plat_fiber_current();
    // On the loop's own fiber, or with no fibers at all, the throw below can reach the catch
    // directly.
    if (owner && here && here != owner) {
        s_escape_handoff = owner;
        plat_fiber_switch(owner);
        psx_fatal_halt("scheduler escape handed to the scheduler's fiber came back");
    }
    throw PsxSchedulerEscape{g_sched_escape.kind};
}

// Run on a fiber that has just been switched back to.
void complete_pending_escape() {
    // Only the fiber the escape was meant for takes it. The mark is cleared before the throw, so
    // one handover is thrown once.
    if (s_escape_handoff && s_escape_handoff == plat_fiber_current()) {
        s_escape_handoff = nullptr;
        throw PsxSchedulerEscape{g_sched_escape.kind};
    }
}

u32 scheduler_parity_read_word(CPUState *ctx, u32 address) { return ctx->read_word(address); }

void parity_thread_event(CPUState *ctx, u32 target) {
    if (g_psx_hooks.parity_trace_is_armed && g_psx_hooks.parity_trace_record && g_psx_hooks.parity_trace_is_armed())
        g_psx_hooks.parity_trace_record(3, ctx->pc, ctx->gpr[31], ctx->gpr[29], target, scheduler_parity_read_word, ctx);
}

// ChangeThread that cannot be carried out: continue the kernel's current
// thread (or, without one, return from the exception to EPC).
int change_thread_fallback(CPUState *ctx, bool in_exception) {
    const u32 pcb = ctx->read_word(0x80000108u);
    const u32 cur = pcb ? ctx->read_word(pcb) : 0;
    if (cur) {
        for (u32 r = 1; r < 32; ++r) ctx->gpr[r] = ctx->read_word(cur + TCB_REGS + 4 * r);
        ctx->hi = ctx->read_word(cur + TCB_HI);
        ctx->lo = ctx->read_word(cur + TCB_LO);
        ctx->pc = ctx->read_word(cur + PSX_TCB_RESUME_PC);
        ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->read_word(cur + TCB_SR));
        if (in_exception) psx_exception_escape_thread_change();
    } else {
        u32 &sr = ctx->cop0[PSX_COP0_SR];
        // Unlike sr_pop, this keeps bits 4 and 5 as they are, the way RFE does on this CPU: 0x14
        // becomes 0x15, where sr_pop gives 0x05.
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
    }
    return 1;
}

// Reads the setting once and keeps it for later fibers. Text that does not start with a number
// gives the default of 1024 KB, and 64 is raised to 256.
u32 fiber_stack_bytes() {
    static const u32 kb = [] {
        const char *v = std::getenv("PSX_FIBER_STACK_KB");
        if (!v || !*v) return FIBER_STACK_KB_DEFAULT;
        char *end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        if (end == v) return FIBER_STACK_KB_DEFAULT;
        if (n < FIBER_STACK_KB_MIN) return FIBER_STACK_KB_MIN;
        // The cap of 1024 * 1024 KB keeps the multiplication below at 2^30, which fits in u32.
        return n > 1024ul * 1024ul ? 1024u * 1024u : u32(n);
    }();
    return kb * 1024u;
}

// Looks through the whole table before claiming, so a TCB cannot end up with two records. A new
// record is zeroed and so has no fiber yet. Null means all the records are taken.
HostThread *find_or_claim(u32 tcb) {
    for (HostThread &t : s_host_threads)
        if (t.in_use && t.tcb == tcb) return &t;
    for (HostThread &t : s_host_threads) {
        if (!t.in_use) {
            t = HostThread{};
            t.tcb = tcb;
            t.in_use = 1;
            return &t;
        }
    }
    return nullptr;
}

void thread_fiber_entry(void *arg);

// Switches threads by switching host fibers. After the switch, this call stays suspended until
// some fiber switches back to the one it runs on, and then reloads its own thread's registers.
// psx_syscall has already checked both TCBs.
int change_thread_fibers(CPUState *ctx, u32 cur, u32 target) {
    if (g_psx_hooks.ds_note_thread_switch) g_psx_hooks.ds_note_thread_switch();
    if (target == cur) {
        g_pc0_reason = 1;
        ctx->pc = 0;
        return 0;
    }
    if (psx_sched_shadow_vetoes_switch()) return 1;
    if (!s_main_fiber) {
        s_main_fiber = plat_fiber_convert_thread();
        if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    HostThread *from = find_or_claim(cur);
    if (!from) trap_crash("BIOS thread fiber table full");
    PlatFiber *here = plat_fiber_current();
    // A thread seen for the first time is already running on this fiber, so the fiber is recorded
    // but not owned.
    if (!from->fiber) {
        from->fiber = here;
        from->owns_fiber = 0;
    }
    from->ctx = ctx;
    const u32 status = tcb_status(ctx, cur);
    // r31 becomes the resume PC, so the thread continues after its ChangeThread call. With other
    // status values the TCB is left untouched.
    if (status == PSX_TCB_IN_USE || status == PSX_TCB_STATUS_ALT) psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
    // A thread with this status gives up its host stack. The next switch to it starts a new fiber
    // at the PC just saved.
    if (status == PSX_TCB_STATUS_ALT) from->recreate = 1;
    // Tested after the save, because the fallback reloads the current thread from its TCB and
    // should find the state just written there.
    if (!tcb_valid(ctx, target) || tcb_status(ctx, target) != PSX_TCB_IN_USE) return change_thread_fallback(ctx, false);
    HostThread *to = find_or_claim(target);
    if (!to) trap_crash("BIOS thread fiber table full");
    if (to->recreate || !to->fiber) {
        // The fiber running this code cannot be destroyed here, since its stack is in use.
        if (to->recreate && to->fiber && to->owns_fiber && to->fiber != here) plat_fiber_destroy(to->fiber);
        // The new fiber keeps the pointer to its record, which stays valid because the records
        // live in a static array.
        to->fiber = plat_fiber_create(fiber_stack_bytes(), thread_fiber_entry, to);
        if (!to->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
        to->owns_fiber = 1;
        to->recreate = 0;
    }
    to->ctx = ctx;
    // Where thread_fiber_entry goes if the thread's code returns instead of switching away.
    to->return_fiber = here;
    to->return_tcb = cur;
    psx_sched_set_current_tcb(ctx, target);
    psx_restore_context_from_tcb(ctx, target);
    plat_fiber_switch(to->fiber);
    // This thread runs again.
    if (tcb_valid(ctx, cur) && from->in_use) {
        psx_sched_set_current_tcb(ctx, cur);
        psx_restore_context_from_tcb(ctx, cur);
    }
    // The switch back may have come from scheduler_longjmp handing over an escape. It is thrown
    // here, on the loop's fiber, before the guest code can go on.
    complete_pending_escape();
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

void thread_fiber_entry(void *arg) {
    HostThread *self = static_cast<HostThread *>(arg);
    for (;;) {
        // Read again on each pass, because change_thread_fibers stores the context anew at every
        // switch to this thread.
        CPUState *ctx = self->ctx;
        psx_sched_set_current_tcb(ctx, self->tcb);
        const u32 pc = ctx->read_word(self->tcb + PSX_TCB_RESUME_PC);
        check_not_sentinel(pc, self->tcb, "thread_fiber_entry dispatch");
        const u32 resume = psx_restore_context_from_tcb(ctx, self->tcb);
        g_pc0_reason = 0;
        try {
            if (resume) psx_dispatch(ctx, resume);
        } catch (const PsxExceptionEscape &) {
            psx_fatal_halt("exception escape crossed a guest thread fiber");
        }
        // The thread's code returned.
        self->recreate = 1;
        if (!self->return_fiber) trap_crash("BIOS thread fiber returned with no scheduler target");
        if (tcb_valid(ctx, self->return_tcb)) {
            psx_sched_set_current_tcb(ctx, self->return_tcb);
            psx_restore_context_from_tcb(ctx, self->return_tcb);
        }
        // A fiber never returns; if it is switched to again it runs its thread anew.
        plat_fiber_switch(self->return_fiber);
    }
}

}  // namespace

int psx_hle_scheduler_enabled() {
    // The first character alone decides: a value starting with 0 selects fibers, and anything else
    // that is not empty selects HLE.
    if (s_hle_mode < 0) {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        s_hle_mode = (v && *v) ? (v[0] != '0') : (s_hle_default != 0);
    }
    return s_hle_mode;
}

// Has no effect once psx_hle_scheduler_enabled has been called, because the mode is kept from then
// on.
void psx_hle_scheduler_set_default(int on) { s_hle_default = on ? 1 : 0; }

int psx_sched_hle_mode() { return psx_hle_scheduler_enabled(); }

int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

int psx_scheduler_can_resume_at(u32 pc) {
    return g_in_scheduler_run && psx_hle_scheduler_enabled() && psx_is_dispatchable(pc) ? 1 : 0;
}

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }

u32 psx_sched_current_tcb(CPUState *ctx) { return read_current_tcb(ctx); }

void psx_sched_set_current_tcb(CPUState *ctx, u32 tcb) {
    const u32 pcb = ctx->read_word(0x80000108u);
    if (pcb) ctx->write_word(pcb, tcb);
}

void psx_sched_save_context(CPUState *ctx, u32 tcb, u32 pc) { psx_save_context_to_tcb(ctx, tcb, pc); }

// Stores SR pushed by one pair, as it would look after an exception entry, so that the pop in the
// restore gives back the running value. r0 is skipped because it is constant.
void psx_save_context_to_tcb(CPUState *ctx, u32 tcb, u32 pc) {
    check_not_sentinel(pc, tcb, "save_context_to_tcb");
    for (u32 r = 1; r < 32; ++r)
        if (r != K0) ctx->write_word(tcb + TCB_REGS + 4 * r, ctx->gpr[r]);
    ctx->write_word(tcb + PSX_TCB_RESUME_PC, pc);
    ctx->write_word(tcb + TCB_HI, ctx->hi);
    ctx->write_word(tcb + TCB_LO, ctx->lo);
    ctx->write_word(tcb + TCB_SR, sr_push(ctx->cop0[PSX_COP0_SR]));
    ctx->write_word(tcb + TCB_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
    ring_push(g_thread_ctx_ring, g_thread_ctx_seq, 1, tcb, tcb, pc, ctx);
}

// Returns the resume PC but does not write ctx->pc; setting that or dispatching is left to the
// caller.
u32 psx_restore_context_from_tcb(CPUState *ctx, u32 tcb) {
    const u32 pc = ctx->read_word(tcb + PSX_TCB_RESUME_PC);
    check_not_sentinel(pc, tcb, "restore_context_from_tcb");
    for (u32 r = 1; r < 32; ++r)
        if (r != K0) ctx->gpr[r] = ctx->read_word(tcb + TCB_REGS + 4 * r);
    ctx->hi = ctx->read_word(tcb + TCB_HI);
    ctx->lo = ctx->read_word(tcb + TCB_LO);
    ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->read_word(tcb + TCB_SR));
    ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(tcb + TCB_CAUSE);
    // The CAUSE just loaded holds the interrupt line as it was at the save, so the refresh has to
    // come after the load.
    psx_irq_refresh_cause_ip2();
    // As the kernel's own return sequence leaves it.
    ctx->gpr[K0] = pc;
    ring_push(g_thread_ctx_ring, g_thread_ctx_seq, 2, tcb, tcb, pc, ctx);
    return pc;
}

void psx_scheduler_resume_at(u32 pc) {
    if (!psx_is_dispatchable(pc)) trap_crashf("savestate restore: non-dispatchable resume PC 0x%08X", pc);
    g_sched_escape = {PSX_SCHED_RESUME_AT, 0, pc};
    g_sched_top_level_resume = 1;
    // Consumed by the loop, which then checks for interrupts once before the restored code runs.
    g_sched_restore_edge_check = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    record_escape(nullptr, 0);
    scheduler_longjmp();
}

// The loop takes pc from the request and loads no TCB, so ctx must already hold the thread's
// registers. A pc of 0 makes it restore the current TCB instead.
void psx_scheduler_rfe_resume(CPUState *ctx, u32 pc, u32 tcb) {
    g_sched_escape = {PSX_SCHED_RESUME_AT, tcb, pc};
    record_escape(ctx, tcb);
    scheduler_longjmp();
}

// The loop follows the current-TCB word in guest RAM, not target_tcb, so that word must already
// name the target.
void psx_scheduler_switch_escape(u32 target_tcb) {
    g_sched_escape = {PSX_SCHED_SWITCH, target_tcb, 0};
    record_escape(nullptr, 0);
    scheduler_longjmp();
}

// Inside the loop this does not return. Outside it, only the flag is set, for the host to poll.
void psx_request_return_to_lobby() {
    g_return_to_lobby_req = 1;
    if (!g_in_scheduler_run) return;
    g_sched_escape = {PSX_SCHED_LOBBY, 0, 0};
    record_escape(nullptr, 0);
    scheduler_longjmp();
}

int psx_return_to_lobby_requested() { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

// Each pass turns the pending request into a PC and dispatches it. An escape lands in the catch,
// which cleans up and leaves the request for the next pass; a normal return either goes back to a
// waiting ChangeThread caller or ends the run.
u32 psx_scheduler_run(CPUState *ctx) {
    g_in_scheduler_run = 1;
    g_sched_escape = {};
    s_ctx = ctx;
    s_sched_fiber = plat_fiber_current();
    for (;;) {
        try {
            const u32 kind = g_sched_escape.kind;
            u32 pc;
            if (kind == PSX_SCHED_END || kind == PSX_SCHED_LOBBY) {
                g_in_scheduler_run = 0;
                return kind;
            }
            if (kind == PSX_SCHED_FATAL) trap_crash("scheduler: structured FATAL escape");
            if (kind == PSX_SCHED_RESUME_AT && g_sched_escape.pc != 0) {
                pc = g_sched_escape.pc;
                g_sched_escape = {};
                ctx->pc = pc;
                psx_irq_arm_compiled_resume_pc(pc);
                if (g_sched_restore_edge_check) {
                    // Dropped before the check, so an escape out of the check does not repeat it.
                    g_sched_restore_edge_check = 0;
                    psx_check_interrupts_dispatch_entry(ctx, pc);
                }
            } else {
                // Taken for a switch and also on first entry, when the request is empty. Without a
                // valid current TCB the guest starts at ctx->pc.
                const u32 tcb = read_current_tcb(ctx);
                if (tcb_valid(ctx, tcb)) {
                    pc = psx_restore_context_from_tcb(ctx, tcb);
                    if (!psx_is_dispatchable(pc))
                        trap_crashf("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
                } else {
                    pc = ctx->pc;
                }
                g_sched_escape = {};
            }
            psx_dispatch(ctx, pc);
            const u32 back = g_sched_return_tcb;
            const u32 cur = read_current_tcb(ctx);
            // If thread A switched to B and B's code returns, back is A and cur is B, so A is made
            // current and the next pass restores it. Clearing the field first makes this happen
            // once per switch.
            if (tcb_valid(ctx, back) && back != cur) {
                g_sched_return_tcb = 0;
                psx_sched_set_current_tcb(ctx, back);
                g_sched_escape = {PSX_SCHED_SWITCH, back, 0};
                record_escape(ctx, cur);
                continue;
            }
            g_sched_escape = {PSX_SCHED_END, 0, 0};
            g_in_scheduler_run = 0;
            return PSX_SCHED_END;
        } catch (const PsxSchedulerEscape &) {
            reset_after_landing();
        }
    }
}

int psx_syscall(CPUState *ctx, u32) {
    const u32 function = ctx->gpr[4];
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    if (function == 1) {
        // Read before the bit is cleared, so v0 tells the caller whether interrupts were enabled.
        ctx->gpr[2] = sr & PSX_SR_IEC;
        sr &= ~PSX_SR_IEC;
        ctx->pc = 0;
        g_pc0_reason = 3;
        return 0;
    }
    if (function == 2) {
        // Bit 0 enables interrupts and bit 10 unmasks the hardware interrupt line; with either one
        // clear, none would be taken.
        sr |= 0x401u;
        ctx->pc = 0;
        g_pc0_reason = 3;
        return 0;
    }
    if (function == 3) {
        const u32 target = ctx->gpr[5];
        if (psx_get_in_exception()) return change_thread_fallback(ctx, true);
        const u32 cur = read_current_tcb(ctx);
        if (!tcb_valid(ctx, cur) || !tcb_valid(ctx, target)) return change_thread_fallback(ctx, false);
        if (!psx_hle_scheduler_enabled()) return change_thread_fibers(ctx, cur, target);
        if (target == cur) {
            ctx->pc = 0;
            return 0;
        }
        if (tcb_status(ctx, target) != PSX_TCB_IN_USE) return change_thread_fallback(ctx, false);
        // Asked before anything is saved or changed, so a refused switch leaves the guest state as
        // it was.
        if (psx_sched_shadow_vetoes_switch()) return 1;
        const u32 status = tcb_status(ctx, cur);
        // The call returns to its caller when this thread runs again.
        if (status == PSX_TCB_IN_USE || status == PSX_TCB_STATUS_ALT) psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
        // Must come before the jump, since the loop finds the thread to run through this word.
        psx_sched_set_current_tcb(ctx, target);
        g_sched_escape = {PSX_SCHED_SWITCH, target, 0};
        g_sched_return_tcb = cur;
        record_escape(ctx, cur);
        parity_thread_event(ctx, target);
        scheduler_longjmp();
    }
    if (ctx->read_word(0x80000080u) == 0) trap_crashf("SYSCALL %u with no handler @ PC=0x%08X", function, ctx->pc);
    ctx->cop0[PSX_COP0_EPC] = ctx->pc;
    // Bits 2 to 6 of CAUSE hold the exception code, and SYSCALL is code 8: 8 << 2 is 0x20.
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20u;
    sr = sr_push(sr);
    // BEV selects the ROM vector. The push above changes only the low six bits, so it does not
    // affect the choice.
    psx_dispatch(ctx, (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u);
    return 1;
}

void *psx_fiber_convert_thread() {
    if (!s_main_fiber) s_main_fiber = plat_fiber_convert_thread();
    // A conversion that yields nothing falls back to the fiber the caller is already on.
    return s_main_fiber ? s_main_fiber : plat_fiber_current();
}
void *psx_fiber_current() { return plat_fiber_current(); }
void *psx_fiber_create(u32 stack_bytes, void (*entry)(void *arg), void *arg) {
    return plat_fiber_create(stack_bytes, entry, arg);
}
void psx_fiber_switch(void *fiber) { plat_fiber_switch(static_cast<PlatFiber *>(fiber)); }
void psx_fiber_destroy(void *fiber) { plat_fiber_destroy(static_cast<PlatFiber *>(fiber)); }

u32 psx_sched_host_thread_count() {
    u32 n = 0;
    for (const HostThread &t : s_host_threads) n += t.in_use ? 1u : 0u;
    return n;
}
