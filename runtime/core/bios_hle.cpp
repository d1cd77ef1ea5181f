/*
 * Stands between the guest's BIOS vectors and the recompiled BIOS: psx_bios_hle_configure installs
 * bios_hle_dispatch as a global hook, and a return of 0 leaves the call to guest code. Event state
 * stays in guest RAM, in the kernel's own 28-byte entries, so answered and passed-on calls work on
 * the same data. The image must be in psx_bios_image before configuring, since both switches
 * depend on its addresses. Vector calls end in hle_record, which folds repeats into a ring that
 * the psx_hle_ring functions read back.
 */
#include "bios_hle.h"

#include "fntrace.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_gpr_names.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

constexpr u32 EVENT_TABLE_PTR = 0xA0000120u;
constexpr u32 EVENT_TABLE_SIZE = 0xA0000124u;
constexpr u32 TCB_PTR = 0xA0000108u;
constexpr u32 EVENT_BYTES = 28;
constexpr u32 MAX_EVENTS = 4096;
constexpr u32 EV_FREE = 0, EV_DISABLED = 0x1000u, EV_ENABLED = 0x2000u, EV_READY = 0x4000u;
constexpr u32 MODE_MARK_READY = 0x2000u, MODE_CALL_HANDLER = 0x1000u;
constexpr u32 MERGE_WINDOW = 8;

int s_call_hle_on = 0;
int s_boot_skip_on = 0;
int s_shell_skipped = 0;

PsxHleRingRecord s_ring[PSX_HLE_RING_ENTRIES];
u64 s_ring_seq = 0;

// Keeps the 29-bit physical address and moves it to the uncached segment, so 0x80001234 becomes
// 0xA0001234.
inline u32 uncached(u32 address) { return (address & 0x1FFFFFFFu) | 0xA0000000u; }

// Follows two guest pointers and returns 0 when the first is null or either lies beyond the first
// 8 MiB, so a call made before the kernel has set up its tables can still be recorded.
u32 current_tcb(CPUState *ctx) {
    const u32 ptr = ctx->read_word(TCB_PTR);
    if (ptr == 0 || (ptr & 0x1FFFFFFFu) >= 0x800000u) return 0;
    const u32 tcb = ctx->read_word(uncached(ptr));
    return (tcb & 0x1FFFFFFFu) < 0x800000u ? tcb : 0;
}

struct EventTable {
    u32 base;
    u32 count;
    // Field is a byte offset: 0 class, 4 status, 8 spec, 12 mode, 16 handler. Entry 2, field 4 is
    // base + 60.
    u32 entry(u32 index, u32 field) const { return uncached(base + index * EVENT_BYTES + field); }
};

bool event_table(CPUState *ctx, EventTable *out) {
    const u32 base = ctx->read_word(EVENT_TABLE_PTR);
    // The kernel stores the size in bytes: 448 bytes give 16 events. A null base or a count
    // outside 1 to 4096 makes the caller pass the call on.
    const u32 count = ctx->read_word(EVENT_TABLE_SIZE) / EVENT_BYTES;
    if (base == 0 || count < 1 || count > MAX_EVENTS) return false;
    *out = {base, count};
    return true;
}

void deliver_event(CPUState *ctx, const EventTable &t) {
    // Copied up front because a handler run in the loop may overwrite the argument registers.
    const u32 cls = ctx->gpr[A0], spec = ctx->gpr[A1];
    const u32 ret = psx_bios_image.deliver_event_ret;
    // There is no early exit, so one delivery reaches all matching enabled events. A marked event
    // leaves the enabled state and is skipped by later deliveries until it is enabled again; an
    // event with a handler stays enabled.
    for (u32 i = 0; i < t.count; ++i) {
        if (ctx->read_word(t.entry(i, 4)) != EV_ENABLED) continue;
        if (ctx->read_word(t.entry(i, 0)) != cls || ctx->read_word(t.entry(i, 8)) != spec) continue;
        const u32 mode = ctx->read_word(t.entry(i, 12));
        if (mode == MODE_MARK_READY) {
            ctx->write_word(t.entry(i, 4), EV_READY);
        } else if (mode == MODE_CALL_HANDLER && ret != 0) {
            const u32 handler = ctx->read_word(t.entry(i, 16));
            if (handler == 0) continue;
            const u32 saved_ra = ctx->gpr[RA];
            const int saved_phase = g_exec_phase;
            // The handler returns to the image's own return address, which is also the stop
            // address that ends the nested dispatch. RA and the execution phase are put back so
            // the next handler and the original caller see their own values.
            ctx->gpr[RA] = ret;
            g_exec_phase = 3;
            psx_dispatch_call(ctx, handler, ret);
            g_exec_phase = saved_phase;
            ctx->gpr[RA] = saved_ra;
        }
    }
    ctx->gpr[V0] = 0;
    psx_cpu_charge(36 + 12 * t.count);
}

void open_event(CPUState *ctx, const EventTable &t) {
    for (u32 i = 0; i < t.count; ++i) {
        if (ctx->read_word(t.entry(i, 4)) != EV_FREE) continue;
        ctx->write_word(t.entry(i, 0), ctx->gpr[A0]);
        ctx->write_word(t.entry(i, 8), ctx->gpr[A1]);
        ctx->write_word(t.entry(i, 12), ctx->gpr[A2]);
        ctx->write_word(t.entry(i, 16), ctx->gpr[A3]);
        ctx->write_word(t.entry(i, 4), EV_DISABLED);
        // The handle carries the slot in its low bits: slot 3 gives 0xF1000003 and a charge of 64
        // cycles. With no free slot the result is 0xFFFFFFFF.
        ctx->gpr[V0] = 0xF1000000u | i;
        psx_cpu_charge(46 + 6 * i);
        return;
    }
    ctx->gpr[V0] = 0xFFFFFFFFu;
    psx_cpu_charge(40 + 6 * t.count);
}

}  // namespace

void hle_set_event_status(CPUState *ctx, u32 table, u32 status) {
    const u32 address = uncached(table + (ctx->gpr[A0] & 0xFFFFu) * EVENT_BYTES + 4);
    // The result is 1 even for a free entry, which stays free. Enabling a ready event drops its
    // pending mark.
    if (ctx->read_word(address) != 0) ctx->write_word(address, status);
    ctx->gpr[V0] = 1;
    psx_cpu_charge(40);
}

void psx_bios_hle_plan(PsxBiosHlePlan *out, const PsxBiosHlePlanRequest *request) {
    const PsxBiosHlePlanRequest &r = *request;
    *out = {};
    out->call_hle_on = r.hle_wanted && r.image_has_deliver_event;
    out->call_hle_unavailable = r.hle_wanted && !r.image_has_deliver_event;
    // Keeping the intro cancels only the skip that HLE implies; fast_boot asks for it regardless.
    // With neither reason, both boot-skip flags stay 0.
    if ((r.hle_wanted && !r.keep_intro) || r.fast_boot) {
        out->boot_skip_on = r.game_configured && r.image_has_shell_entry;
        out->boot_skip_unavailable = r.game_configured && !r.image_has_shell_entry;
    }
}

void psx_bios_hle_configure(int call_hle, int boot_skip) {
    const bool shell = boot_skip && psx_bios_image.shell_entry_phys != 0;
    s_call_hle_on = call_hle && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = shell;
    g_psx_bios_hle_hook = s_call_hle_on || s_boot_skip_on ? bios_hle_dispatch : nullptr;
    s_shell_skipped = 0;
}

int bios_hle_dispatch(CPUState *ctx, u32 addr) {
    if (addr == 0xA0u || addr == 0xC0u) {
        hle_record(addr, ctx->gpr[T1], ctx, 0, PSX_HLE_PASSED_ON);
        return 0;
    }
    const u32 shell = psx_bios_image.shell_entry_phys;
    if (shell != 0 && addr == shell) {
        // The shell is skipped once per configure and not after the game has started; otherwise it
        // runs as guest code.
        if (!s_boot_skip_on || s_shell_skipped || fntrace_is_game_started()) return 0;
        s_shell_skipped = 1;
        ctx->gpr[V0] = 0;
        hle_record(shell, 0, ctx, 0, PSX_HLE_SHELL_SKIPPED);
        return 1;
    }
    if (addr != 0xB0u) return 0;
    const u32 function = ctx->gpr[T1];
    EventTable t{};
    // The table is looked up afresh on each call, so calls made before the kernel has built it go
    // to the guest BIOS.
    if (!s_call_hle_on || !event_table(ctx, &t)) {
        hle_record(0xB0u, function, ctx, 0, PSX_HLE_PASSED_ON);
        return 0;
    }
    const u32 index = ctx->gpr[A0] & 0xFFFFu;
    bool answered = true;
    switch (function) {
        case 0x07: deliver_event(ctx, t); break;
        case 0x08: open_event(ctx, t); break;
        case 0x09:
            ctx->write_word(t.entry(index, 4), EV_FREE);
            ctx->gpr[V0] = 1;
            psx_cpu_charge(36);
            break;
        case 0x0B: {
            const u32 address = t.entry(index, 4);
            // Testing consumes the mark: a ready event returns 1 and goes back to enabled, so a
            // second test returns 0 until the next delivery.
            if (ctx->read_word(address) == EV_READY) {
                ctx->write_word(address, EV_ENABLED);
                ctx->gpr[V0] = 1;
            } else {
                ctx->gpr[V0] = 0;
            }
            psx_cpu_charge(40);
            break;
        }
        case 0x0C: hle_set_event_status(ctx, t.base, EV_ENABLED); break;
        case 0x0D: hle_set_event_status(ctx, t.base, EV_DISABLED); break;
        default: answered = false; break;
    }
    hle_record(0xB0u, function, ctx, answered ? ctx->gpr[V0] : 0, answered ? PSX_HLE_ANSWERED : PSX_HLE_PASSED_ON);
    return answered ? 1 : 0;
}

int psx_bios_hle_enabled() { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled() { return s_boot_skip_on; }
int psx_bios_hle_boot_turbo_active() { return s_boot_skip_on && !fntrace_is_game_started() ? 1 : 0; }

const char *psx_bios_hle_backend_name() { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

u64 psx_hle_ring_seq() { return s_ring_seq; }

const PsxHleRingRecord *psx_hle_ring_entry(u64 seq) {
    // With 20000 records written, 3616 is the oldest sequence number still held and 19999 the
    // newest.
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_ENTRIES) return nullptr;
    return &s_ring[seq % PSX_HLE_RING_ENTRIES];
}

void hle_record(u32 vector, u32 function, CPUState *ctx, u32 result, u8 outcome) {
    const u32 tcb = current_tcb(ctx);
    const u8 in_exception = psx_get_in_exception() ? 1 : 0;
    const u32 a[4] = {ctx->gpr[A0], ctx->gpr[A1], ctx->gpr[A2], ctx->gpr[A3]};
    const u64 now = psx_get_cycle_count();
    const u64 look = s_ring_seq < MERGE_WINDOW ? s_ring_seq : MERGE_WINDOW;
    // Compares with up to eight of the newest records, so a polling loop that alternates a few
    // calls raises repeat counts instead of flushing the ring. The result is part of the match: a
    // test that turns from 0 to 1 starts a new record.
    for (u64 k = 1; k <= look; ++k) {
        PsxHleRingRecord &r = s_ring[(s_ring_seq - k) % PSX_HLE_RING_ENTRIES];
        if (r.vector == vector && r.function == function && r.outcome == outcome && r.a[0] == a[0] && r.a[1] == a[1] &&
            r.a[2] == a[2] && r.a[3] == a[3] && r.r31 == ctx->gpr[RA] && r.result == result && r.tcb == tcb &&
            r.in_exception == in_exception) {
            ++r.repeat;
            // Only the last cycle moves; the first cycle and the sequence number keep marking when
            // the run began.
            r.last_cycle = now;
            return;
        }
    }
    PsxHleRingRecord &r = s_ring[s_ring_seq % PSX_HLE_RING_ENTRIES];
    r = PsxHleRingRecord{};
    r.seq = s_ring_seq;
    r.first_cycle = r.last_cycle = now;
    r.vector = vector;
    r.function = function;
    for (int i = 0; i < 4; ++i) r.a[i] = a[i];
    r.r31 = ctx->gpr[RA];
    r.result = result;
    r.repeat = 1;
    r.tcb = tcb;
    r.outcome = outcome;
    r.in_exception = in_exception;
    ++s_ring_seq;
}
