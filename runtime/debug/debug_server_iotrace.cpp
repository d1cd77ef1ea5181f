// The I/O-register write and read traces, the read trace's table of watched
// register ranges, and the call-focus ring. Their hooks record nothing yet,
// so the stores keep the state the server start gave them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"

namespace {

// Three fixed-size rings and a small range table are set up by debug_iotrace_start and served by
// the commands below. Each ring has a running total, from which the commands work out how many
// slots are filled and which record is the oldest. Dumps build their whole reply in a heap buffer
// sized beforehand, then send it as one line. Before the start, or if an allocation failed, the
// dumps answer with an error while the clear and statistics commands still work.
constexpr u32 IO_SLOTS = 262144;
constexpr u32 FOCUS_SLOTS = 1048576;
constexpr int IO_RANGE_SLOTS = 8;
// Equals 262144 slots times 512 bytes, so a full dump is held to exactly this size.
constexpr std::size_t IO_TEXT_LIMIT = 134217728;

struct IoTraceRecord {
    u64 seq;
    u32 addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    u8 w;
};

struct CallFocusRecord {
    u64 seq;
    u32 func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, stk10, stk14, stk18, stk20, stk40;
    u32 obj, obj10, obj14, obj18, obj30, obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38, obj3c, obj40, obj44;
    u32 obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};
// One 8-byte sequence number and 50 words make 208 bytes with no padding, so the full ring takes
// 208 MiB. A new field must be counted here too.
static_assert(sizeof(CallFocusRecord) == 8 + 50 * 4);

// seq is the running total and is not wrapped; head is the slot after the newest record, which in
// a full ring is also the oldest one.
struct IoTrace {
    IoTraceRecord *slots = nullptr;
    u64 seq = 0;
    u32 head = 0;
};

IoTrace s_mmio_trace;   // register writes
IoTrace s_mmio_rtrace;  // register reads
CallFocusRecord *s_call_focus = nullptr;
u64 s_call_focus_seq = 0;

// Bounds are kept as physical addresses, without the segment bits.
struct IoRegisterRange {
    u32 lo, hi;
};
IoRegisterRange s_mmio_rtrace_ranges[IO_RANGE_SLOTS];
int s_mmio_rtrace_range_count = 0;

// Only the slots a store has used can hold anything, so only those are zeroed.
void io_clear(IoTrace &trace) {
    // Must run before seq is reset, since seq tells how many slots to zero. The total can exceed
    // the ring, hence the minimum.
    if (trace.slots) std::memset(trace.slots, 0, sizeof(IoTraceRecord) * std::min<u64>(trace.seq, IO_SLOTS));
    trace.seq = 0;
    trace.head = 0;
}

void io_focus_clear() {
    if (s_call_focus) std::memset(s_call_focus, 0, sizeof(CallFocusRecord) * std::min<u64>(s_call_focus_seq, FOCUS_SLOTS));
    s_call_focus_seq = 0;
}

// A request field read with base detection; fallback when absent.
u64 io_based_field(const char *request, const char *key, u64 fallback) {
    char text[40];
    if (!json_get_str(request, key, text, sizeof text) || !text[0]) return fallback;
    return std::strtoull(text, nullptr, 0);
}

// Shared by the read and write traces; missing is the error text for a trace that has no store.
// The count limits the records listed, not those searched, so filters can reach through the whole
// ring.
void io_dump(int id, const char *request, const IoTrace &trace, const char *missing) {
    if (!trace.slots) return debug_reply_error(id, missing);
    u32 addr = 0;
    const bool by_addr = json_get_hex(request, "addr", &addr) != 0;
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 65536), 1, int(IO_SLOTS)));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const u64 total = trace.seq;
    const u32 available = static_cast<u32>(std::min<u64>(total, IO_SLOTS));
    // Sized by what can be written, not by what was asked for.
    const std::size_t budget = std::min<std::size_t>(std::size_t(std::min(count, available)) * 512 + 256, IO_TEXT_LIMIT);
    DebugHeapText reply(budget);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, debug_ull(total), available);
    // Newest first begins just behind head, where head 0 wraps to slot 262143. Oldest first begins
    // at slot 0 until the ring has filled, and at head from then on.
    const u32 start = newest ? (trace.head + IO_SLOTS - 1) % IO_SLOTS : total < IO_SLOTS ? 0 : trace.head;
    u32 emitted = 0;
    for (u32 i = 0; i < available && emitted < count && out.length + 256 < budget; ++i) {
        const u32 slot = newest ? (start + IO_SLOTS - i) % IO_SLOTS : (start + i) % IO_SLOTS;
        const IoTraceRecord &r = trace.slots[slot];
        if (by_addr && r.addr != addr) continue;
        // Both frame bounds are inclusive, and a negative one means no bound.
        if ((frame_lo >= 0 && r.frame < u32(frame_lo)) || (frame_hi >= 0 && r.frame > u32(frame_hi))) continue;
        out.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                emitted ? "," : "", debug_ull(r.seq), r.addr, r.val, r.func, r.pc, r.cpu_pc, r.ra, r.sp, r.a0, r.a1, r.a2,
                r.a3, r.sr, r.epc, r.i_stat, r.i_mask, r.frame, unsigned(r.w));
        ++emitted;
    }
    out.put("],\"emitted\":%u}", emitted);
    debug_server_send_line(out.data);
}

void io_put_stats(int id, u64 total, u64 capacity, const char *tail) {
    // With total 262150 and capacity 262144 the oldest is 6 and the newest 262149. An empty ring
    // reports 0 for both, so the total is what tells it from a ring with one record.
    const u64 oldest = total < capacity ? 0 : total - capacity;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,"
                          "\"newest_seq\":%llu%s}",
                          id, debug_ull(total), debug_ull(capacity), debug_ull(oldest), debug_ull(total ? total - 1 : 0), tail);
}

void io_put_focus(DebugText &out, const CallFocusRecord &r, bool first) {
    out.put("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
            "\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",",
            first ? "" : ",", debug_ull(r.seq), r.func, r.ra, r.pc, r.frame, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0,
            r.t1, r.s0, r.s1, r.s2, r.s3, r.stk10, r.stk14, r.stk18, r.stk20, r.stk40);
    out.put("\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\","
            "\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,"
            "\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,"
            "\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,"
            "\"objea\":%u}",
            r.obj, r.obj10, r.obj14, r.obj18, r.obj30, r.obj30_0, r.obj30_1, r.obj34, r.obj35, r.obj36, r.obj37,
            r.obj38, r.obj3c, r.obj40, r.obj44, r.obj45, r.obj46, r.obj49, r.obj4a, r.obj50, r.obje0, r.obje3, r.obje4,
            r.obje5, r.obje6, r.obje8, r.obje9, r.objea);
}

}  // namespace

// Can be called again: existing stores are kept and emptied, and ranges added since are dropped
// because the count returns to 2. A failed allocation leaves a null pointer, which the clear
// functions check for.
void debug_iotrace_start() {
    if (!s_mmio_trace.slots) s_mmio_trace.slots = static_cast<IoTraceRecord *>(std::calloc(IO_SLOTS, sizeof(IoTraceRecord)));
    if (!s_mmio_rtrace.slots)
        s_mmio_rtrace.slots = static_cast<IoTraceRecord *>(std::calloc(IO_SLOTS, sizeof(IoTraceRecord)));
    if (!s_call_focus) s_call_focus = static_cast<CallFocusRecord *>(std::calloc(FOCUS_SLOTS, sizeof(CallFocusRecord)));
    io_clear(s_mmio_trace);
    io_clear(s_mmio_rtrace);
    io_focus_clear();
    // The CD-ROM registers and the interrupt status and mask.
    s_mmio_rtrace_ranges[0] = {0x1F801800u, 0x1F801804u};
    s_mmio_rtrace_ranges[1] = {0x1F801070u, 0x1F801078u};
    s_mmio_rtrace_range_count = 2;
}

void debug_server_trace_mmio_write(u32, u32, u32) {}
void debug_server_trace_mmio_read(u32, u32, u32) {}

// Takes a slot only after every check has passed. The two ranges set at start leave room for six
// more.
void debug_cmd_rtrace_arm(int id, const char *request) {
    u32 lo = 0, hi = 0;
    const bool has_lo = json_get_hex(request, "lo", &lo) != 0;
    const bool has_hi = json_get_hex(request, "hi", &hi) != 0;
    if (s_mmio_rtrace_range_count >= IO_RANGE_SLOTS) return debug_reply_error(id, "max ranges reached");
    if (!has_lo) return debug_reply_error(id, "missing lo");
    if (!has_hi) return debug_reply_error(id, "missing hi");
    const int slot = s_mmio_rtrace_range_count++;
    // Masking off the top three bits makes all segment aliases of a register equal: 0xBF801800 is
    // stored as 0x1F801800.
    s_mmio_rtrace_ranges[slot] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_mmio_rtrace_ranges[slot].lo, s_mmio_rtrace_ranges[slot].hi);
}

// The list is sent piece by piece, with a comma ahead of each range but the first.
void debug_cmd_rtrace_ranges(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_mmio_rtrace_range_count);
    for (int i = 0; i < s_mmio_rtrace_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i].lo,
                              s_mmio_rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void debug_cmd_rtrace_stats(int id, const char *) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ",\"ranges\":%d", s_mmio_rtrace_range_count);
    io_put_stats(id, s_mmio_rtrace.seq, IO_SLOTS, tail);
}

// Drops the recorded reads and their total but keeps the watched ranges.
void debug_cmd_rtrace_clear(int id, const char *) {
    io_clear(s_mmio_rtrace);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_rtrace_dump(int id, const char *request) { io_dump(id, request, s_mmio_rtrace, "rtrace not initialized"); }

void debug_cmd_mmio_clear(int id, const char *) {
    io_clear(s_mmio_trace);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_mmio_dump(int id, const char *request) { io_dump(id, request, s_mmio_trace, "mmio trace not initialized"); }

void debug_cmd_call_focus_stats(int id, const char *) { io_put_stats(id, s_call_focus_seq, FOCUS_SLOTS, ""); }

void debug_cmd_call_focus_reset(int id, const char *) {
    io_focus_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Walks sequence numbers rather than slots, so a record's place follows from its number. Sequence,
// function and frame bounds are all half-open: the low end is included, the high end is not.
void debug_cmd_call_focus_dump(int id, const char *request) {
    if (!s_call_focus) return debug_reply_error(id, "call_focus not initialized");
    const u64 total = s_call_focus_seq;
    const u64 available = std::min<u64>(total, FOCUS_SLOTS);
    const u64 oldest = total - available;
    // With total 1048580 the oldest record left is 4, so seq_lo=0 is raised to 4. Both ends are
    // clamped to what the ring can still hold.
    const u64 seq_lo = std::clamp(io_based_field(request, "seq_lo", oldest), oldest, total);
    const u64 seq_hi = std::clamp(io_based_field(request, "seq_hi", total), oldest, total);
    u32 func_lo = 0, func_hi = 0xFFFFFFFFu, func = 0;
    if (json_get_hex(request, "func", &func)) {
        // An exact function is searched as the one-address range from func up to func + 1, and
        // takes precedence over func_lo and func_hi.
        func_lo = func;
        func_hi = func + 1;
    } else {
        json_get_hex(request, "func_lo", &func_lo);
        json_get_hex(request, "func_hi", &func_hi);
    }
    const u64 frame_lo = io_based_field(request, "frame_lo", 0);
    const u64 frame_hi = io_based_field(request, "frame_hi", 0xFFFFFFFFu);
    const int count = std::clamp(json_get_int(request, "count", 128), 1, 512);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const std::size_t budget = std::size_t(count) * 1280;
    // The extra 256 bytes lie beyond the budget that the loop checks, leaving room for the closing
    // text.
    DebugHeapText reply(budget + 256);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
            "\"entries\":[",
            id, debug_ull(total), debug_ull(available), debug_ull(oldest), debug_ull(seq_lo), debug_ull(seq_hi));
    int emitted = 0;
    // Reversed bounds give an empty span instead of an unsigned wrap, so the reply simply lists
    // nothing.
    const u64 span = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
    for (u64 i = 0; i < span && emitted < count && out.length < budget - 1024; ++i) {
        const u64 seq = newest ? seq_hi - 1 - i : seq_lo + i;
        const CallFocusRecord &r = s_call_focus[seq % FOCUS_SLOTS];
        // A slot is shared by all numbers that are equal modulo the ring size, so the stored
        // number must match before the record is taken for the one sought.
        if (r.seq != seq || r.func < func_lo || r.func >= func_hi || r.frame < frame_lo || r.frame >= frame_hi) continue;
        io_put_focus(out, r, emitted == 0);
        ++emitted;
    }
    out.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.data);
}
