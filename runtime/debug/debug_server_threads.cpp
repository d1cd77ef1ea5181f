// Guest thread and context traces: the server's thread, saved-register and
// restore traces (empty until something records into them), and the
// commands over them and over the core's context-save and stack-switch rings.
#include <cstdlib>
#include <cstring>

#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "debug_thread_traces.h"
#include "fntrace.h"
#include "scheduler.h"

// Keeps three trace rings and prints selected parts of them as JSON, either to the tool or into a
// freeze dump file. Each ring pairs an array with a running total: entry number seq lives in slot
// seq modulo the size, and the numbers held run from total minus available up to total minus 1.
// The dump commands work out a window of numbers, reserve a reply buffer from the entry count,
// then walk the window and stop before the buffer could overflow. The context and stack rings
// belong to the core and are only read here.
DebugThreadRecord g_debug_thread_trace[DEBUG_THREAD_TRACE_SLOTS];
// Count of entries since the last clear and the number the next one gets. A recorder has to fill
// the slot at this number modulo the ring size before raising it, as readers take every number
// below it as present.
u64 g_debug_thread_trace_seq = 0;
DebugSregRecord g_debug_sreg_trace[DEBUG_SREG_TRACE_SLOTS];
// Same numbering as the thread trace. The dump and find commands also compare each record's own
// seq with the number they look for, so a recorder must store it in the record.
u64 g_debug_sreg_trace_seq = 0;
DebugRestoreRecord g_debug_restore_trace[DEBUG_RESTORE_TRACE_SLOTS];
// Numbers restore events; it is unrelated to the byte_seq inside the records, by which
// debug_cmd_restore_trace_window searches.
u64 g_debug_restore_trace_seq = 0;

namespace {

// The guest game's yield routines, where a thread parks with its s registers saved.
constexpr u32 YIELD_ROUTINES[] = {0x800223E0u, 0x800171D4u, 0x8005B40Cu};

// A saved-register recorder's last-seen values; cleared with the trace.
struct SregLast {
    // The four values match the registers a record carries as prev_s0 to prev_s3.
    u32 tcb, s0, s1, s2, s3;
} s_sreg_last[64];

// How many entries are still held. With 100 slots and a total of 130 this is 100, so the oldest
// number held is 30; with a total of 40 it is 40 and the oldest is 0.
u64 available_of(u64 total, u64 slots) { return total < slots ? total : slots; }

// Expects lo not to exceed hi.
int clamp(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }

// A number field with base detection; unreadable text counts as 0.
u32 number_field(const char *request, const char *key, u32 fallback) {
    // Three outcomes: an absent field keeps the fallback, a readable one replaces it, an
    // unreadable one gives 0. For frame_hi this matters: unreadable text limits the search to
    // frame 0 and does not lift the limit.
    u32 value = fallback;
    const int got = json_get_u32_strict(request, key, 0, &value);
    return got < 0 ? 0 : value;
}

// A TCB filter: 1 given, 0 absent; -1 after answering the error that names it.
int tcb_field(int id, const char *request, const char *key, int base, u32 *value) {
    // After -1 the error has already been sent, so the caller must return at once; going on would
    // answer the same request twice.
    const int got = json_get_u32_strict(request, key, base, value);
    if (got < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%s is not %s", key, base == 16 ? "a hexadecimal address" : "a number");
        debug_reply_error(id, text);
    }
    return got;
}

// Adds one full record, preceded by a comma unless it is the first one written. The callers size
// their buffer with 1152 bytes per entry, so new members here have to fit that figure.
void append_thread_entry(DebugText &out, const DebugThreadRecord &r, bool first) {
    out.put("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
            "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
            "\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",",
            first ? "" : ",", static_cast<unsigned long long>(r.seq), r.kind, thread_kind_name(r.kind), r.current_tcb,
            r.target_tcb, r.current_state, r.target_state, r.current_ptr, r.target_pc, r.func, r.store_pc, r.ra, r.sp,
            r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.s2, r.s3, r.sr, r.epc);
    // Second half of the same object: the registers saved for the thread, as opposed to the live
    // ones above, then the task and interrupt state. The closing brace is here.
    out.put("\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\",\"saved_a2\":\"0x%08X\",\"saved_a3\":\"0x%08X\","
            "\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\",\"saved_s2\":\"0x%08X\",\"saved_s3\":\"0x%08X\","
            "\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\",\"saved_sr\":\"0x%08X\","
            "\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
            "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            r.saved_a0, r.saved_a1, r.saved_a2, r.saved_a3, r.saved_s0, r.saved_s1, r.saved_s2, r.saved_s3, r.saved_sp,
            r.saved_ra, r.saved_pc, r.saved_sr, r.task_ptr, r.task_state, r.task_mode, r.task_submode, r.istat, r.imask,
            r.frame, r.in_exc);
}

// The long form, used by the dump command, which counts 1024 bytes per entry.
void append_sreg_full(DebugText &out, const DebugSregRecord &r, bool first) {
    out.put("%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\","
            "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"s6\":\"0x%08X\","
            "\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",",
            first ? "" : ",", static_cast<unsigned long long>(r.seq), r.tcb, r.func, r.ra, r.sp, r.s0, r.s1, r.s2, r.s3,
            r.s4, r.s5, r.s6, r.s7, r.prev_s0, r.prev_s1, r.prev_s2, r.prev_s3, r.a0, r.a1, r.a2, r.a3);
    out.put("\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\","
            "\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\","
            "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
            r.stk10, r.stk14, r.stk18, r.stk1c, r.stk20, r.stk28, r.stk40, r.task_ptr, r.task_state, r.task_mode,
            r.task_submode, r.frame, r.reason);
}

// The short form for debug_cmd_sreg_trace_find, which counts 640 bytes per entry. It leaves out s4
// to s7, the arguments, prev_s2 and prev_s3, stk28, task_ptr and task_submode.
void append_sreg_short(DebugText &out, const DebugSregRecord &r, bool first) {
    out.put("%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
            "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
            "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
            first ? "" : ",", static_cast<unsigned long long>(r.seq), r.frame, r.tcb, r.func, r.ra, r.sp, r.s0, r.s1,
            r.s2, r.s3, r.prev_s0, r.prev_s1, r.stk10, r.stk14, r.stk18, r.stk1c, r.stk20, r.stk40, r.task_state,
            r.task_mode, r.reason);
}

// Shared by both restore commands, which leave 512 bytes for an entry and the end of the reply.
// Longer members would need both limits raised.
void append_restore_full(DebugText &out, const DebugRestoreRecord &r, bool first) {
    out.put("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
            "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            first ? "" : ",", static_cast<unsigned long long>(r.seq), r.kind, restore_kind_name(r.kind), r.jmp, r.target,
            r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.sr,
            r.epc, r.istat, r.imask, r.frame, r.in_exc);
}

template <typename Record, std::size_t N>
void clear_trace(int id, Record (&ring)[N], u64 *total) {
    // The ring is taken as a reference to an array, so sizeof covers all its slots; as a pointer
    // it would clear only a few bytes. Filling with zero bytes requires the records to be plain
    // data.
    std::memset(static_cast<void *>(ring), 0, sizeof ring);
    *total = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Compares with the start addresses only: an address inside one of the routines does not match.
bool is_yield_routine(u32 func) {
    for (const u32 routine : YIELD_ROUTINES)
        if (func == routine) return true;
    return false;
}

}  // namespace

// The labels go into the trace command and the freeze dump alike, so both name an event the same
// way. The numbering has gaps, for example 14 to 19 and 21 to 23; these and 0 come out as unknown,
// with the number itself still printed beside the name.
const char *thread_kind_name(u32 kind) {
    switch (kind) {
        case 1: return "save";
        case 2: return "restore";
        case 3: return "change_enter";
        case 4: return "invalid";
        case 5: return "same";
        case 6: return "inactive_current";
        case 7: return "target_missing";
        case 8: return "switch_to";
        case 9: return "switch_back";
        case 10: return "fiber_entry";
        case 11: return "fiber_done";
        case 12: return "fiber_return_restore";
        case 13: return "fiber_dispatch_exit";
        case 20: return "syscall3_enter";
        case 24: return "syscall3_enter_in_exc";
        case 26: return "fiber_dispatch_exit_in_exc";
        case 30: return "inexc_switch_escape";
        case 31: return "inexc_switch_defer";
        case 32: return "deferred_switch_escape";
        case 33: return "deferred_switch_stale";
        default: return "unknown";
    }
}

// As with the thread kinds, one table serves the commands and the freeze dump, and a number
// without a name is printed as unknown.
const char *restore_kind_name(u32 kind) {
    switch (kind) {
        case 1: return "restore_escape";
        case 2: return "rfe_escape";
        case 3: return "restore_resume";
        case 4: return "rfe_resume";
        default: return "unknown";
    }
}

void debug_server_log_thread_event(u32, CPUState *, u32, u32, u32) {}
void debug_server_log_restore_event(u32, u32, u32) {}

void debug_cmd_thread_trace(int id, const char *request) {
    const u64 total = g_debug_thread_trace_seq;
    const u64 available = available_of(total, DEBUG_THREAD_TRACE_SLOTS);
    const u64 oldest = total - available;
    // 0 is allowed and returns the totals with an empty entries array.
    const int count = clamp(json_get_int(request, "count", 200), 0, 2048);
    // Largest number of entries to write, which also sizes the buffer. Without seq_lo or a filter,
    // the window is simply the newest n.
    u64 n = available < u64(count) ? available : u64(count);
    u64 start = total - n;
    char seq_text[40];
    const bool has_seq_lo = json_get_str(request, "seq_lo", seq_text, sizeof seq_text) != nullptr;
    if (has_seq_lo) {
        // Base 0 reads 0x as hexadecimal and a leading 0 as octal. Text that is no number gives 0,
        // which the next line raises to the oldest entry.
        const u64 seq_lo = std::strtoull(seq_text, nullptr, 0);
        // Moves the start into what is held. With numbers 30 to 129 held, 10 becomes 30, and 500
        // becomes 130, which is the total and gives an empty list.
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
        if (total - start < n) n = total - start;
    }
    u32 kind = 0, current_tcb = 0, target_tcb = 0, tcb = 0;
    // An unreadable kind filters for kind 0.
    const bool has_kind = json_get_u32_strict(request, "kind", 0, &kind) != 0;
    // Each of these three answers its own error, and the first bad one ends the command.
    const int has_current = tcb_field(id, request, "current_tcb", 0, &current_tcb);
    if (has_current < 0) return;
    const int has_target = tcb_field(id, request, "target_tcb", 0, &target_tcb);
    if (has_target < 0) return;
    const int has_tcb = tcb_field(id, request, "tcb", 0, &tcb);
    if (has_tcb < 0) return;
    const u32 frame_lo = number_field(request, "frame_lo", 0);
    const u32 frame_hi = number_field(request, "frame_hi", 0xFFFFFFFFu);
    // A frame limit equal to its default is no filter, so giving frame_lo 0 explicitly does not
    // widen the search.
    const bool filtered = has_kind || has_current || has_target || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    // A filter has to look through everything held; started at the newest n it would miss older
    // matches. n still limits how many are written. An explicit seq_lo keeps its place.
    if (filtered && !has_seq_lo) start = oldest;

    DebugHeapText reply(static_cast<std::size_t>(n) * 1152 + 256);
    // The buffer is reserved on the heap and may not be available, so the command ends here unless
    // it is ready.
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    // Tested before each entry. The buffer is n * 1152 + 256 bytes and this mark lies at n * 1152
    // - 896, so an entry begun at the mark still has 1152 bytes for itself and the closing
    // members. With n at 0 nothing is written, and the guard keeps the subtraction from wrapping.
    const std::size_t stop = n ? static_cast<std::size_t>(n) * 1152 - 896 : 0;
    u64 emitted = 0;
    // Applies all filters to one number and writes the entry if it passes. emitted counts only
    // written entries, so the first of them gets no comma even after many rejections.
    const auto consider = [&](u64 seq) {
        const DebugThreadRecord &r = g_debug_thread_trace[seq % DEBUG_THREAD_TRACE_SLOTS];
        if (has_kind && r.kind != kind) return;
        if (has_current && r.current_tcb != current_tcb) return;
        if (has_target && r.target_tcb != target_tcb) return;
        // tcb accepts an entry on either side of the switch, while current_tcb and target_tcb each
        // test one side. Given together, all must hold.
        if (has_tcb && r.current_tcb != tcb && r.target_tcb != tcb) return;
        if (r.frame < frame_lo || r.frame > frame_hi) return;
        append_thread_entry(out, r, emitted == 0);
        ++emitted;
    };
    // The direction decides which matches are kept when there are more than n: the oldest of the
    // window by default, the newest with newest set.
    if (json_get_int(request, "newest", 0) == 0) {
        for (u64 seq = start; seq < total && emitted < n && out.length <= stop; ++seq) consider(seq);
    } else {
        const u64 low = start > oldest ? start : oldest;
        // Counts from one above and passes seq - 1, because an unsigned counter could not go below
        // a lower end of 0.
        for (u64 seq = total; seq > low && emitted < n && out.length <= stop; --seq) consider(seq - 1);
    }
    // emitted may be below the requested count. oldest_seq shows the tool where the held numbers
    // begin, so it can choose its next seq_lo.
    out.put("],\"emitted\":%llu,\"oldest_seq\":%llu}", static_cast<unsigned long long>(emitted),
            static_cast<unsigned long long>(oldest));
    debug_server_send_line(out.data);
}

void debug_cmd_thread_trace_clear(int id, const char *) { clear_trace(id, g_debug_thread_trace, &g_debug_thread_trace_seq); }

void debug_cmd_thread_ctx_ring(int id, const char *request) {
    // The upper limit is the whole ring, as no more entries can exist.
    const int count = clamp(json_get_int(request, "count", 64), 0, int(PSX_SCHED_RING_ENTRIES));
    const u64 total = g_thread_ctx_seq;
    const u64 available = available_of(total, PSX_SCHED_RING_ENTRIES);
    const u64 n = available < u64(count) ? available : u64(count);
    // An entry has 240 bytes to itself, which its fixed members stay below, so the loop needs no
    // length test as in the other dumps.
    DebugHeapText reply(static_cast<std::size_t>(n) * 240 + 256);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    for (u64 seq = total - n; seq < total; ++seq) {
        const PsxSchedRingEntry &e = g_thread_ctx_ring[seq % PSX_SCHED_RING_ENTRIES];
        // Registers appear under their MIPS roles, r29 as sp and r31 as ra. Kind 1 is a save; any
        // other kind is printed as restore.
        out.put("%s{\"seq\":%llu,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                seq == total - n ? "" : ",", static_cast<unsigned long long>(e.seq), e.frame,
                e.kind == 1 ? "save" : "restore", e.tcb_from, e.pc, e.r29, e.r31, e.sr, e.epc);
    }
    out.put("]}\n");
    debug_server_send_line(out.data);
}

void debug_cmd_sreg_trace_dump(int id, const char *request) {
    const u64 total = g_debug_sreg_trace_seq;
    const u64 available = available_of(total, DEBUG_SREG_TRACE_SLOTS);
    const u64 oldest = total - available;
    const int count = clamp(json_get_int(request, "count", 256), 1, 4096);
    // Start of the newest count entries, never below the oldest held. The first comparison keeps
    // total - count from wrapping: with a total of 130 and 30 the oldest, a count of 256 starts at
    // 30 and a count of 50 at 80.
    u64 start = u64(count) >= total ? oldest : (total - u64(count) > oldest ? total - u64(count) : oldest);
    char seq_text[40];
    const bool has_seq_lo = json_get_str(request, "seq_lo", seq_text, sizeof seq_text) != nullptr;
    if (has_seq_lo) {
        const u64 seq_lo = std::strtoull(seq_text, nullptr, 0);
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    }
    u32 tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    // Base 16, unlike the thread trace, which detects the base: 100 means 0x100 here and decimal
    // 100 there.
    const int has_tcb = tcb_field(id, request, "tcb", 16, &tcb);
    if (has_tcb < 0) return;
    // The getter's result is not tested; an absent bound keeps its initial value, which spans the
    // whole address range.
    json_get_hex(request, "func_lo", &func_lo);
    json_get_hex(request, "func_hi", &func_hi);
    const u32 frame_lo = number_field(request, "frame_lo", 0);
    const u32 frame_hi = number_field(request, "frame_hi", 0xFFFFFFFFu);
    const bool filtered =
        has_tcb || func_lo != 0 || frame_lo != 0 || func_hi < 0xFFFFFFFFu || frame_hi < 0xFFFFFFFFu;
    // As in the thread trace, a filter without seq_lo searches all held entries and not just the
    // newest count.
    if (filtered && !has_seq_lo) start = oldest;

    // Sized from the requested count, even if fewer entries are held; 4096 entries reserve a
    // little over 4 MiB.
    DebugHeapText reply(static_cast<std::size_t>(count) * 1024 + 256);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
            static_cast<unsigned long long>(oldest));
    // Leaves 1024 bytes to the end of the buffer, count * 1024 + 256, for an entry begun just
    // below the mark and the closing text.
    const std::size_t stop = static_cast<std::size_t>(count) * 1024 - 768;
    int emitted = 0;
    const auto consider = [&](u64 seq) {
        const DebugSregRecord &r = g_debug_sreg_trace[seq % DEBUG_SREG_TRACE_SLOTS];
        // A slot whose record carries another number is passed over, so no record is shown in a
        // place that is not its own.
        if (r.seq != seq) return;
        if (has_tcb && r.tcb != tcb) return;
        // The two ranges differ at the top: func_hi is exclusive, frame_hi inclusive. func_lo
        // 0x80010000 with func_hi 0x80010004 does not match a function at 0x80010004.
        if (r.func < func_lo || r.func >= func_hi || r.frame < frame_lo || r.frame > frame_hi) return;
        append_sreg_full(out, r, emitted == 0);
        ++emitted;
    };
    // Both directions stay within start and total; newest reverses the output and keeps the latest
    // matches if count runs out.
    if (json_get_int(request, "newest", 0) == 0) {
        for (u64 seq = start; seq < total && emitted < count && out.length < stop; ++seq) consider(seq);
    } else {
        for (u64 seq = total; seq > start && emitted < count && out.length < stop; --seq) consider(seq - 1);
    }
    out.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.data);
}

void debug_cmd_sreg_trace_find(int id, const char *request) {
    const u64 total = g_debug_sreg_trace_seq;
    // Answered before any filter is read, so on an empty trace even an unreadable tcb gets this
    // reply and not an error.
    if (total == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
        return;
    }
    const u64 available = available_of(total, DEBUG_SREG_TRACE_SLOTS);
    const u64 oldest = total - available;
    u32 tcb = 0;
    const int has_tcb = tcb_field(id, request, "tcb", 16, &tcb);
    if (has_tcb < 0) return;
    const u32 frame_lo = number_field(request, "frame_lo", 0);
    const u32 frame_hi = number_field(request, "frame_hi", 0xFFFFFFFFu);
    // Both conditions are on unless switched off: the default search wants a record made in one of
    // the yield routines with s0 and s1 both 0. A tool looking for any record has to pass zero 0
    // and yield_only 0.
    const bool zero = json_get_int(request, "zero", 1) != 0;
    const bool yield_only = json_get_int(request, "yield_only", 1) != 0;
    // Decides whether a number is a hit. The cheap tests on number, tcb and frame come first; with
    // zero off, the registers are not looked at.
    const auto matches = [&](u64 seq) {
        const DebugSregRecord &r = g_debug_sreg_trace[seq % DEBUG_SREG_TRACE_SLOTS];
        if (r.seq != seq || (has_tcb && r.tcb != tcb) || r.frame < frame_lo || r.frame > frame_hi) return false;
        if (yield_only && !is_yield_routine(r.func)) return false;
        return !zero || (r.s0 == 0 && r.s1 == 0);
    };
    // total stands for no hit, since recorded numbers are all below it; both loops also use it to
    // stop at the first one.
    u64 match = total;
    // Finds the earliest hit by default and the latest with newest set. The entries around it are
    // oldest first either way.
    if (json_get_int(request, "newest", 0) == 0) {
        for (u64 seq = oldest; seq < total && match == total; ++seq)
            if (matches(seq)) match = seq;
    } else {
        for (u64 seq = total; seq > oldest && match == total; --seq)
            if (matches(seq - 1)) match = seq - 1;
    }
    // No hit is still an ok reply, with found false and the range that was searched.
    if (match == total) {
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":false,\"entries\":[]}",
            id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
            static_cast<unsigned long long>(oldest));
        return;
    }
    // Entries wanted on each side of the hit. The most is 80, giving 161 entries with the hit
    // itself and 103040 bytes at 640 each.
    const u64 window = u64(clamp(json_get_int(request, "window", 24), 0, 80));
    const std::size_t size = static_cast<std::size_t>(2 * window + 1) * 640;
    DebugHeapText reply(size + 512);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    const DebugSregRecord &hit = g_debug_sreg_trace[match % DEBUG_SREG_TRACE_SLOTS];
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":true,"
            "\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[",
            id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
            static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(match), hit.frame);
    // Tested before subtracting, as match - window would wrap for a hit near the start: hit 10
    // with window 24 begins at the oldest entry. If the difference falls below the oldest, the
    // next line raises it.
    u64 from = match > window ? match - window : oldest;
    if (from < oldest) from = oldest;
    // One past the last entry to show. Hit 50 with window 24 and a total of 130 gives 75, so 74 is
    // the last.
    const u64 to = match + window + 1 < total ? match + window + 1 : total;
    bool first = true;
    // The buffer is size + 512 bytes, so an entry begun below size - 128 has 640 left for itself
    // and the closing brackets.
    for (u64 seq = from; seq < to && out.length < size - 128; ++seq) {
        const DebugSregRecord &r = g_debug_sreg_trace[seq % DEBUG_SREG_TRACE_SLOTS];
        // Neighbours are filtered by tcb alone, not by frame, routine or zero registers, so the
        // reply shows what led to the hit and what followed. The window counts numbers, so entries
        // of other threads shorten the list and are not replaced.
        if (r.seq != seq || (has_tcb && r.tcb != tcb)) continue;
        append_sreg_short(out, r, first);
        first = false;
    }
    out.put("]}");
    debug_server_send_line(out.data);
}

void debug_cmd_sreg_trace_stats(int id, const char *) {
    // total counts everything since the last clear, available what is still held; once total
    // exceeds capacity, the difference has been overwritten.
    const u64 total = g_debug_sreg_trace_seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%llu}", id,
                          static_cast<unsigned long long>(total),
                          static_cast<unsigned long long>(available_of(total, DEBUG_SREG_TRACE_SLOTS)),
                          static_cast<unsigned long long>(DEBUG_SREG_TRACE_SLOTS));
}

void debug_cmd_sreg_trace_clear(int id, const char *) {
    // The last-seen values go with the trace: kept, they would make a new record's previous
    // registers refer to entries that are gone.
    std::memset(s_sreg_last, 0, sizeof s_sreg_last);
    clear_trace(id, g_debug_sreg_trace, &g_debug_sreg_trace_seq);
}

void debug_cmd_restore_trace(int id, const char *request) {
    const u64 total = g_debug_restore_trace_seq;
    const u64 available = available_of(total, DEBUG_RESTORE_TRACE_SLOTS);
    // Accepts 0 to the full ring and always takes the newest entries, as this command has no
    // filters.
    const int count = clamp(json_get_int(request, "count", 200), 0, int(DEBUG_RESTORE_TRACE_SLOTS));
    const u64 n = available < u64(count) ? available : u64(count);
    DebugHeapText reply(static_cast<std::size_t>(n) * 512 + 256);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    // The buffer is n * 512 + 256 bytes, so 512 remain for an entry begun at this mark. Should the
    // limit be reached, the newest entries are the ones left out, because the walk goes from old
    // to new.
    const std::size_t stop = n ? static_cast<std::size_t>(n) * 512 - 256 : 0;
    for (u64 seq = total - n; seq < total && out.length <= stop; ++seq)
        append_restore_full(out, g_debug_restore_trace[seq % DEBUG_RESTORE_TRACE_SLOTS], seq == total - n);
    out.put("]}");
    debug_server_send_line(out.data);
}

void debug_cmd_restore_trace_window(int id, const char *request) {
    char text[40];
    long long byte_seq = -1;
    if (json_get_str(request, "byte_seq", text, sizeof text) && text[0]) {
        char *end = nullptr;
        // The whole text must be a number: 12x leaves end on the x and is treated like an absent
        // field, as is a negative value. Base 0 also takes 0x notation.
        byte_seq = std::strtoll(text, &end, 0);
        if (*end != '\0') byte_seq = -1;
    }
    if (byte_seq < 0) {
        debug_reply_error(id, "missing byte_seq");
        return;
    }
    const long long before = json_get_int(request, "before", 8);
    const long long after = json_get_int(request, "after", 16);
    const u64 b = static_cast<u64>(byte_seq);
    // Lower end, inclusive and never below 0. byte_seq 100 with before 8 gives 92, with before 200
    // it gives 0, and with before 0 or less it stays 100.
    const u64 lower = before <= 0 ? b : static_cast<u64>(before) >= b ? 0 : b - static_cast<u64>(before);
    // Upper end, inclusive as well: 100 with the default of 16 gives 116, and a negative after
    // gives 100.
    const u64 upper = after < 0 ? b : b + static_cast<u64>(after);
    const u64 total = g_debug_restore_trace_seq;
    const u64 available = available_of(total, DEBUG_RESTORE_TRACE_SLOTS);
    // The number of matches is not known before the walk, so the reply gets a fixed 4 MiB instead
    // of a size per entry.
    constexpr std::size_t BUFFER = 4u << 20;
    DebugHeapText reply(BUFFER);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%llu,\"entries\":[", id,
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
            static_cast<unsigned long long>(b));
    int emitted = 0;
    // Walks all held entries in recording order and selects by byte_seq, not by position in the
    // ring. 0x3FFE00 is 512 bytes below the buffer's end, room for one more entry and the closing
    // members; matches after that are left out, and emitted tells how many were written.
    for (u64 seq = total - available; seq < total && out.length <= 0x3FFE00; ++seq) {
        const DebugRestoreRecord &r = g_debug_restore_trace[seq % DEBUG_RESTORE_TRACE_SLOTS];
        if (r.byte_seq < lower || r.byte_seq > upper) continue;
        append_restore_full(out, r, emitted == 0);
        ++emitted;
    }
    out.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.data);
}

void debug_cmd_restore_trace_clear(int id, const char *) { clear_trace(id, g_debug_restore_trace, &g_debug_restore_trace_seq); }

void debug_cmd_sp_ring(int id, const char *request) {
    // At least one entry is asked for; on an empty ring the list is empty all the same.
    const int count = clamp(json_get_int(request, "count", 64), 1, int(PSX_SPDOM_ENTRIES));
    const u64 total = g_spdom_seq;
    // available_of serves as a plain minimum here, so n is the smallest of total, count and ring
    // size.
    const u64 n = available_of(total < u64(count) ? total : u64(count), PSX_SPDOM_ENTRIES);
    DebugHeapText reply(static_cast<std::size_t>(n) * 200 + 256);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    // 256 bytes remain behind this mark, enough for an entry begun just below it. With n at 0 the
    // loop has no numbers to visit.
    const std::size_t stop = static_cast<std::size_t>(n) * 200;
    for (u64 seq = total - n; seq < total && out.length < stop; ++seq) {
        const PsxSpdomEntry &e = g_spdom_ring[seq % PSX_SPDOM_ENTRIES];
        // prev_sp and new_sp are the two values of r29 around the switch, and target is the
        // entry's address field.
        out.put("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                seq == total - n ? "" : ",", static_cast<unsigned long long>(e.seq),
                static_cast<unsigned long long>(e.cycle), e.frame, e.previous_r29, e.new_r29, e.address, e.r31, e.tcb);
    }
    out.put("]}");
    debug_server_send_line(out.data);
}

namespace {

// The newest n of a trace, oldest first, as the freeze dump's array.
template <typename Record, typename Write>
void freeze_dump(std::FILE *file, int count, const Record *ring, u64 slots, u64 total, Write write) {
    // A null file is passed over. Otherwise something valid is always written: a count of 0 or
    // less, or an empty trace, gives [] so that the JSON around it stays intact.
    if (!file) return;
    const u64 available = available_of(total, slots);
    const u64 n = count <= 0 ? 0 : available < u64(count) ? available : u64(count);
    if (n == 0) {
        std::fputs("[]", file);
        return;
    }
    std::fputc('[', file);
    // Goes straight to the file, so there is no buffer and no length limit as in the commands.
    // write must print one complete object; the commas are added here.
    for (u64 seq = total - n; seq < total; ++seq) {
        if (seq != total - n) std::fputc(',', file);
        write(file, ring[seq % slots]);
    }
    std::fputc(']', file);
}

}  // namespace

// Prints the thread trace in a shorter form than debug_cmd_thread_trace: the saved registers, the
// task fields, current_ptr, a2, a3 and s0 to s3 are left out, while the shared members keep the
// same keys.
void debug_server_freeze_dump_thread_trace_json(std::FILE *file, int count) {
    freeze_dump(file, count, g_debug_thread_trace, DEBUG_THREAD_TRACE_SLOTS, g_debug_thread_trace_seq,
                [](std::FILE *out, const DebugThreadRecord &r) {
                    std::fprintf(out,
                                 "{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
                                 "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"target_pc\":\"0x%08X\","
                                 "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                                 "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                                 "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                                 static_cast<unsigned long long>(r.seq), r.kind, thread_kind_name(r.kind), r.current_tcb,
                                 r.target_tcb, r.current_state, r.target_state, r.target_pc, r.func, r.store_pc, r.ra,
                                 r.sp, r.a0, r.a1, r.sr, r.epc, r.istat, r.imask, r.frame, r.in_exc);
                });
}

// Prints the restore trace without v0, v1, the argument registers, s0 and s1, which
// debug_cmd_restore_trace does show.
void debug_server_freeze_dump_restore_trace_json(std::FILE *file, int count) {
    freeze_dump(file, count, g_debug_restore_trace, DEBUG_RESTORE_TRACE_SLOTS, g_debug_restore_trace_seq,
                [](std::FILE *out, const DebugRestoreRecord &r) {
                    std::fprintf(out,
                                 "{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\","
                                 "\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                                 "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                                 "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                                 static_cast<unsigned long long>(r.seq), r.kind, restore_kind_name(r.kind), r.jmp,
                                 r.target, r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.sr, r.epc, r.istat,
                                 r.imask, r.frame, r.in_exc);
                });
}
