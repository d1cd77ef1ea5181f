/*
 * Records guest thread events and reads of watched words in two wrapping rings. Arming allocates
 * the rings and installs the core's hooks; stores then refresh a last writer per watched word, and
 * the next event or read record copies it beside the word's value. An event that hits the trigger
 * address freezes recording and removes the hooks until a reset.
 */
#include "parity_trace.h"

#include <cstring>
#include <memory>

#include "psx_cycles.h"
#include "psx_ports.h"

namespace {

struct ParRing {
    std::unique_ptr<ParityTraceRecord[]> slots;  // 26 MiB, allocated when first armed
    u64 seq = 0;

    bool ready() {
        if (!slots) slots.reset(new (std::nothrow) ParityTraceRecord[PARITY_TRACE_CAPACITY]());
        return slots != nullptr;
    }
    // Hands out the slot without advancing; the caller raises seq once the record is filled. The
    // mask stands in for a modulo and needs a power-of-two capacity: seq 131073 lands in slot 1.
    ParityTraceRecord &next() { return slots[seq & (PARITY_TRACE_CAPACITY - 1)]; }
    void clear() {
        seq = 0;
        if (slots) std::memset(slots.get(), 0, sizeof(ParityTraceRecord) * PARITY_TRACE_CAPACITY);
    }
    // Counts back from seq, so the result runs oldest to newest across the wrap. With seq 131080
    // and max 3, records 131077 to 131079 come from slots 5 to 7.
    u32 copy(ParityTraceRecord *out, u32 max) const {
        if (!out || !slots) return 0;
        u64 n = seq < PARITY_TRACE_CAPACITY ? seq : PARITY_TRACE_CAPACITY;
        if (max < n) n = max;
        for (u64 i = 0; i < n; ++i) out[i] = slots[(seq - n + i) & (PARITY_TRACE_CAPACITY - 1)];
        return u32(n);
    }
};

struct ParLastWriter {
    u32 pc = 0;
    u64 cycle = 0;
    u32 frame = 0;
    u32 tcb = 0;
};

ParRing s_par_ring;
ParRing s_par_rring;
int s_par_armed = 0;
int s_par_frozen = 0;
u32 s_par_watched_tcb = 0;
u32 s_par_trigger = 0;
u32 s_par_epc_off = 0x88;
u32 s_par_state_off = 0;
u32 s_par_watch_count = 0;
u32 s_par_watch[PARITY_WATCH_SLOTS] = {};
ParLastWriter s_par_writer[PARITY_WATCH_SLOTS];
u32 s_par_last_current_tcb = 0;

// Drops the top three address bits so that segment mirrors compare equal: 0x80001000 and
// 0xA0001000 both become 0x00001000.
constexpr u32 PAR_PHYS_MASK = 0x1FFFFFFFu;

int par_hook_is_armed() { return s_par_armed; }

void par_hook_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, u32 (*read_word)(CPUState *, u32), CPUState *ctx) {
    parity_trace_record(kind, pc, ra, sp, target, read_word, ctx);
}

void par_hook_note_write(u32 offset, u32 width, u32 pc) { parity_trace_note_write(offset, width, pc); }

void par_update_hooks() {
    const bool live = s_par_armed && !s_par_frozen;
    g_psx_hooks.parity_trace_is_armed = live ? par_hook_is_armed : nullptr;
    g_psx_hooks.parity_trace_record = live ? par_hook_record : nullptr;
    g_psx_hooks.parity_trace_note_write = live ? par_hook_note_write : nullptr;
}

void par_set_writer_fields(ParityTraceRecord &r, u32 slot) {
    r.wwpc[slot] = s_par_writer[slot].pc;
    r.wwcy[slot] = s_par_writer[slot].cycle;
    r.wwf[slot] = s_par_writer[slot].frame;
    r.wwt[slot] = s_par_writer[slot].tcb;
}

// Half-open ranges: for a word at 0x100, a byte store at 0x103 counts and one at 0x104 does not.
bool par_overlaps(u32 word, u32 start, u32 size) { return word < start + size && start < word + 4; }

}  // namespace

void parity_trace_config(u32 tcb, u32 trigger, u32 epc_off, u32 state_off, const u32 *watch, int count) {
    s_par_watched_tcb = tcb;
    s_par_trigger = trigger;
    s_par_epc_off = epc_off;
    s_par_state_off = state_off;
    s_par_watch_count = !watch || count < 0 ? 0 : count > int(PARITY_WATCH_SLOTS) ? PARITY_WATCH_SLOTS : u32(count);
    for (u32 i = 0; i < PARITY_WATCH_SLOTS; ++i) s_par_watch[i] = i < s_par_watch_count ? watch[i] : 0;
    for (ParLastWriter &writer : s_par_writer) writer = {};
    // Rewinding is enough to hide old reads, because copy looks back no further than seq. The
    // event ring keeps its records.
    s_par_rring.seq = 0;
}

void parity_trace_arm(int on) {
    // Both rings must exist before the flag goes up, because the recording functions use the slots
    // unchecked; a failed allocation leaves the trace disarmed. Arming does not lift a freeze.
    s_par_armed = on && s_par_ring.ready() && s_par_rring.ready() ? 1 : 0;
    par_update_hooks();
}

int parity_trace_is_armed() { return s_par_armed; }
int parity_trace_is_frozen() { return s_par_frozen; }
u64 parity_trace_total() { return s_par_ring.seq; }
u64 parity_trace_reads_total() { return s_par_rring.seq; }

void parity_trace_reset() {
    s_par_ring.clear();
    s_par_rring.clear();
    s_par_frozen = 0;
    for (ParLastWriter &writer : s_par_writer) writer = {};
    s_par_last_current_tcb = 0;
    par_update_hooks();
}

void parity_trace_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, ParityReadWord read_word, CPUState *context) {
    if (!s_par_armed || s_par_frozen || !read_word) return;
    const u32 pcb = read_word(context, 0x108);
    // The word at 0x108 points to a block whose first word is the running thread. It is stored
    // before the filter returns, so later writes are credited to the thread last seen even when
    // that thread is not watched.
    if (pcb) {
        s_par_last_current_tcb = read_word(context, pcb);
        if (s_par_watched_tcb && s_par_watched_tcb != s_par_last_current_tcb) return;
    } else {
        s_par_last_current_tcb = 0;
        if (s_par_watched_tcb) return;
    }
    ParityTraceRecord &r = s_par_ring.next();
    r.seq = s_par_ring.seq;
    r.frame = psx_host_frame();
    r.kind = u32(kind);
    r.cycle = psx_get_cycle_count();
    r.cur_tcb = s_par_last_current_tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    r.epc = s_par_watched_tcb ? read_word(context, s_par_watched_tcb + s_par_epc_off) : 0;
    r.state = s_par_watched_tcb ? read_word(context, s_par_watched_tcb + s_par_state_off) : 0;
    for (u32 i = 0; i < PARITY_WATCH_SLOTS; ++i) {
        r.w[i] = s_par_watch[i] ? read_word(context, s_par_watch[i]) : 0;
        par_set_writer_fields(r, i);
    }
    ++s_par_ring.seq;
    // r still refers to the record just counted, so the triggering event stays as the newest one
    // with its kind replaced. Events dropped by the thread filter return earlier and cannot freeze
    // the trace.
    if (s_par_trigger && target == s_par_trigger) {
        s_par_frozen = 1;
        r.kind = PARITY_TRIGGER;
        par_update_hooks();
    }
}

void parity_trace_note_write(u32 address, u32 size, u32 writer_pc) {
    if (!s_par_armed || s_par_frozen) return;
    const u32 start = address & PAR_PHYS_MASK;
    const u32 bytes = size ? size : 1;
    for (u32 i = 0; i < s_par_watch_count; ++i) {
        if (!s_par_watch[i] || !par_overlaps(s_par_watch[i] & PAR_PHYS_MASK, start, bytes)) continue;
        s_par_writer[i] = {writer_pc, psx_get_cycle_count(), psx_host_frame(), s_par_last_current_tcb};
    }
}

void parity_trace_note_read(u32 address, u32 value, u32 pc) {
    if (!s_par_armed || s_par_frozen) return;
    const u32 start = address & PAR_PHYS_MASK;
    for (u32 i = 0; i < s_par_watch_count; ++i) {
        if (!s_par_watch[i] || !par_overlaps(s_par_watch[i] & PAR_PHYS_MASK, start, 4)) continue;
        ParityTraceRecord &r = s_par_rring.next();
        // Cleared first because a wrapped ring hands back an old record, and only watch slot i is
        // filled below.
        r = {};
        r.seq = s_par_rring.seq;
        r.frame = psx_host_frame();
        r.cycle = psx_get_cycle_count();
        r.pc = pc;
        r.epc = address;
        r.target = value;
        r.w[i] = value;
        par_set_writer_fields(r, i);
        ++s_par_rring.seq;
        // One read makes at most one record, under the lowest matching watch slot.
        return;
    }
}

u32 parity_trace_get(ParityTraceRecord *out, u32 max) { return s_par_ring.copy(out, max); }
u32 parity_trace_reads_get(ParityTraceRecord *out, u32 max) { return s_par_rring.copy(out, max); }

const char *parity_kind_str(u32 kind) {
    static const char *const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}
