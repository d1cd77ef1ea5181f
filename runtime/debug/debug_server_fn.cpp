// Function-level traces: the server's own entry and exit rings (nothing
// records into them yet, so they answer empty) with their filter and
// counters, and the commands over the dispatcher's function-entry ring.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server.h"
#include "debug_server_commands.h"
#include "debug_server_options.h"
#include "fntrace.h"
#include "psx_dispatch.h"

namespace {

// Two u64 and thirteen u32 take 68 bytes, padded to 72 for alignment. The rings are obtained with
// calloc and wiped with memset, so both record types must stay plain data.
struct FnEntryRecord {
    u64 seq, exit_seq;
    u32 func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
    u64 seq, entry_seq;
    u32 func, v0, v1, depth, frame;
};
// Pins the sizes that set the memory cost: 262144 slots take 18 MiB for entries and 10 MiB for
// exits.
static_assert(sizeof(FnEntryRecord) == 72 && sizeof(FnExitRecord) == 40);

constexpr u64 FN_RING_SLOTS = 262144;
// The default window is four times the ring, so it never narrows a dump by itself: at total
// 2000000 it starts at 951424, and fn_select then raises that to the oldest kept record, 1737856.
constexpr u64 FN_DUMP_WINDOW = 1048576;
constexpr std::size_t FN_BUFFER_LIMIT = 128u << 20;
constexpr std::size_t FNTRACE_BUFFER = 4u << 20;
// Leaves 256 bytes of the 4 MiB buffer free. One fntrace entry takes at most 196 characters, so a
// last entry and the closing text still fit after the limit test passes.
constexpr std::size_t FNTRACE_TEXT_LIMIT = 0x3FFF00;

// Both stay null until debug_fn_trace_start allocates them, and remain null if that allocation
// fails, so each reader tests the pointer first.
FnEntryRecord *s_fn_entry = nullptr;
FnExitRecord *s_fn_exit = nullptr;
// These count records since the last reset, not slots. The next sequence number is also the total,
// and a record lives in slot seq % FN_RING_SLOTS.
u64 s_fn_entry_seq = 0, s_fn_exit_seq = 0;
s32 s_fn_stack_top = 0;
u64 s_fn_unmatched_returns = 0, s_fn_stack_overflows = 0, s_fn_tail_calls = 0;
u64 s_fn_direct_seen = 0, s_fn_direct_no_cpu = 0, s_fn_direct_filtered = 0;
u32 s_fn_trace_filter_lo = 0, s_fn_trace_filter_hi = 0xFFFFFFFFu;
int s_fn_trace_active = 0;

// Leaves the filter, the active flag and the ring slots alone. Zero totals are enough to make the
// dumps come out empty, whatever the slots still hold.
void fn_reset_counters() {
    s_fn_entry_seq = s_fn_exit_seq = 0;
    s_fn_stack_top = 0;
    s_fn_unmatched_returns = s_fn_stack_overflows = s_fn_tail_calls = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
}

// A request's address field read strictly: "0x" optional, one to eight
// hexadecimal digits. 1 with the value, 0 when absent, -1 when unreadable.
int strict_hex_field(const char *request, const char *key, u32 *value) {
    return json_get_u32_strict(request, key, 16, value);
}

// A sequence field, decimal or "0x" text; 1 when given.
int seq_field(const char *request, const char *key, u64 *value) {
    // Room for the longest 64-bit value in either form: 20 decimal digits, or "0x" and 16
    // hexadecimal ones. Base 0 lets the text pick its radix, so "4096" and "0x1000" give the same
    // number.
    char text[40];
    // The value is left untouched here, which lets callers store a default first and ignore the
    // result.
    if (!json_get_str(request, key, text, sizeof text)) return 0;
    *value = std::strtoull(text, nullptr, 0);
    return 1;
}

// Both ranges are half-open: end and addr_hi are the first values left out.
struct FnSelection {
    u64 total, oldest, start, end;
    u32 addr_lo, addr_hi;
    int count;
};

}  // namespace

// The window and range the entry and exit dumps share.
int fn_dump_parse(const char *request, u64 total, u64 *seq_lo, u64 *seq_hi, u32 *addr_lo, u32 *addr_hi, int *count) {
    *seq_lo = total > FN_DUMP_WINDOW ? total - FN_DUMP_WINDOW : 0;
    *seq_hi = total;
    // The defaults are stored before the request is read, so each field given replaces its own
    // default and the others stand. The results are raw: fn_select does the fitting to what the
    // ring holds.
    seq_field(request, "seq_lo", seq_lo);
    seq_field(request, "seq_hi", seq_hi);
    *addr_lo = 0;
    *addr_hi = 0xFFFFFFFFu;
    json_get_hex(request, "addr_lo", addr_lo);
    json_get_hex(request, "addr_hi", addr_hi);
    int wanted = json_get_int(request, "count", 256);
    // Zero and negative counts become 1, not "everything"; the upper limit of 2048 also bounds the
    // buffer that ring_dump allocates.
    wanted = wanted <= 0 ? 1 : wanted > 2048 ? 2048 : wanted;
    *count = wanted;
    return wanted;
}

namespace {

// Cuts the requested window down to records that still exist. With total 300000 the oldest is
// 37856, so a request for 1000 to 400000 becomes 37856 to 300000. A start past the end is left as
// it is, and the dump loop then simply does not run.
FnSelection fn_select(const char *request, u64 total) {
    FnSelection s{};
    u64 lo = 0, hi = 0;
    fn_dump_parse(request, total, &lo, &hi, &s.addr_lo, &s.addr_hi, &s.count);
    s.total = total;
    s.oldest = total > FN_RING_SLOTS ? total - FN_RING_SLOTS : 0;
    s.start = lo > s.oldest ? lo : s.oldest;
    s.end = hi < total ? hi : total;
    return s;
}

// On failure the error reply has already gone out, so a caller only has to return. On success the
// caller owns the buffer and must free it. The cap changes only the local copy of size, which is
// why ring_dump works out its capacity again.
char *reply_buffer(int id, std::size_t size) {
    if (size > FN_BUFFER_LIMIT) size = FN_BUFFER_LIMIT;
    char *buffer = static_cast<char *>(std::malloc(size));
    if (!buffer) debug_reply_error(id, "oom");
    return buffer;
}

// The shared body of the entry and exit dumps. It relies on per_record being larger than the
// longest text the writer can produce plus a comma; entries reach 298 characters against 640,
// exits 155 against 512.
template <typename Record, typename Write>
void ring_dump(int id, const char *request, const Record *ring, u64 total, std::size_t per_record, Write write) {
    if (!ring) {
        debug_reply_error(id, "not initialized");
        return;
    }
    const FnSelection s = fn_select(request, total);
    // The extra 256 bytes hold the header, at most 158 characters, and the closing text. The
    // default 256 entries of 640 bytes make 164096 bytes.
    const std::size_t size = static_cast<std::size_t>(s.count) * per_record + 256;
    char *buffer = reply_buffer(id, size);
    if (!buffer) return;
    const std::size_t capacity = size > FN_BUFFER_LIMIT ? FN_BUFFER_LIMIT : size;
    std::size_t at = static_cast<std::size_t>(std::snprintf(
        buffer, capacity, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
        id, static_cast<unsigned long long>(s.total), static_cast<unsigned long long>(s.oldest),
        static_cast<unsigned long long>(s.start), static_cast<unsigned long long>(s.end)));
    int emitted = 0;
    // Stopping while less than a full record's room is left keeps the writers from being cut
    // short, so the lengths they return can be added to the position as they are.
    for (u64 seq = s.start; seq < s.end && emitted < s.count && capacity - at >= per_record; ++seq) {
        const Record &r = ring[seq % FN_RING_SLOTS];
        // A rejected record does not count towards the limit, so the scan goes on until count
        // records match or the window ends.
        if (r.func < s.addr_lo || r.func >= s.addr_hi) continue;
        if (emitted) buffer[at++] = ',';
        at += write(buffer + at, capacity - at, r);
        ++emitted;
    }
    std::snprintf(buffer + at, capacity - at, "],\"emitted\":%d}", emitted);
    debug_server_send_line(buffer);
    std::free(buffer);
}

// snprintf returns the length it wanted, not what it stored, so the result is a true advance only
// while the text fits in room. A formatting error adds nothing.
std::size_t write_entry(char *out, std::size_t room, const FnEntryRecord &r) {
    const int n = std::snprintf(out, room,
                                "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                                "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
                                static_cast<unsigned long long>(r.seq), r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0,
                                r.s1, r.s2, r.s3, r.depth, r.frame, static_cast<unsigned long long>(r.exit_seq));
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::size_t write_exit(char *out, std::size_t room, const FnExitRecord &r) {
    const int n = std::snprintf(out, room,
                                "{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                                "\"depth\":%u,\"frame\":%u}",
                                static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.entry_seq),
                                r.func, r.v0, r.v1, r.depth, r.frame);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

}  // namespace

void debug_cmd_fn_filter(int id, const char *request) {
    // Starting from the current bounds means a request with only lo keeps the old hi. Both fields
    // are checked before either is stored, so a bad one leaves the filter unchanged.
    u32 lo = s_fn_trace_filter_lo, hi = s_fn_trace_filter_hi;
    const int has_lo = strict_hex_field(request, "lo", &lo);
    const int has_hi = strict_hex_field(request, "hi", &hi);
    if (has_lo < 0 || has_hi < 0) {
        debug_reply_error(id, has_lo < 0 ? "lo is not a hexadecimal address" : "hi is not a hexadecimal address");
        return;
    }
    s_fn_trace_filter_lo = lo;
    s_fn_trace_filter_hi = hi;
    // Setting a filter also switches the trace on; there is no separate enable command here.
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id, lo, hi);
    debug_server_send_line("");
}

// Only the flag is dropped. The bounds survive and still show in the statistics, so a later filter
// request without fields brings them back into use.
void debug_cmd_fn_disable(int id, const char *) {
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
    debug_server_send_line("");
}

// Besides the counters it zeroes the slots, because debug_fn_entry_func reads a slot without
// comparing its sequence number and would otherwise return old functions.
void debug_cmd_fn_clear(int id, const char *) {
    fn_reset_counters();
    if (s_fn_entry) std::memset(static_cast<void *>(s_fn_entry), 0, FN_RING_SLOTS * sizeof(FnEntryRecord));
    if (s_fn_exit) std::memset(static_cast<void *>(s_fn_exit), 0, FN_RING_SLOTS * sizeof(FnExitRecord));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_fn_stats(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,"
                          "\"unmatched_returns\":%llu,\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,"
                          "\"exit_capacity\":%llu,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
                          "\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}",
                          id, static_cast<unsigned long long>(s_fn_entry_seq), static_cast<unsigned long long>(s_fn_exit_seq),
                          s_fn_stack_top, static_cast<unsigned long long>(s_fn_unmatched_returns),
                          static_cast<unsigned long long>(s_fn_stack_overflows), static_cast<unsigned long long>(s_fn_tail_calls),
                          static_cast<unsigned long long>(FN_RING_SLOTS), static_cast<unsigned long long>(FN_RING_SLOTS),
                          s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active,
                          static_cast<unsigned long long>(s_fn_direct_seen), static_cast<unsigned long long>(s_fn_direct_no_cpu),
                          static_cast<unsigned long long>(s_fn_direct_filtered));
    debug_server_send_line("");
}

void debug_cmd_fn_entry_dump(int id, const char *request) { ring_dump(id, request, s_fn_entry, s_fn_entry_seq, 640, write_entry); }

void debug_cmd_fn_exit_dump(int id, const char *request) { ring_dump(id, request, s_fn_exit, s_fn_exit_seq, 512, write_exit); }

// The newest records without a window or address range, in ascending order: total 1000 and count
// 64 start at 936.
void debug_cmd_fn_entry_tail(int id, const char *request) {
    if (!s_fn_entry) {
        debug_reply_error(id, "not initialized");
        return;
    }
    int count = json_get_int(request, "count", 64);
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    const std::size_t size = static_cast<std::size_t>(count) * 512 + 256;
    char *buffer = reply_buffer(id, size);
    if (!buffer) return;
    const u64 total = s_fn_entry_seq;
    const u64 oldest = total > FN_RING_SLOTS ? total - FN_RING_SLOTS : 0;
    u64 start = u64(count) < total ? total - u64(count) : 0;
    if (start < oldest) start = oldest;
    std::size_t at = static_cast<std::size_t>(std::snprintf(buffer, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[",
                                                            id, static_cast<unsigned long long>(total)));
    int emitted = 0;
    // Stopping here leaves more than 512 bytes free, enough for one more entry and the closing
    // text. With count 1 the stop is 256, still above the longest header, so a single entry always
    // gets its turn.
    const std::size_t stop = static_cast<std::size_t>(count) * 512 - 256;
    for (u64 seq = start; seq < total && at < stop; ++seq) {
        const FnEntryRecord &r = s_fn_entry[seq % FN_RING_SLOTS];
        if (r.seq != seq) continue;
        const int n = std::snprintf(buffer + at, size - at,
                                    "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                                    "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                                    "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"frame\":%u}",
                                    emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.func, r.ra, r.a0, r.a1,
                                    r.a2, r.a3, r.t1, r.s0, r.s1, r.s2, r.s3, r.frame);
        if (n < 0) break;
        at += static_cast<std::size_t>(n);
        ++emitted;
    }
    std::snprintf(buffer + at, size - at, "],\"emitted\":%d}", emitted);
    debug_server_send_line(buffer);
    std::free(buffer);
}

// The strict parse separates a missing target from an unreadable one, and each gets its own error.
// A target of 0 is valid and goes to fntrace_arm like any other; its reply just carries no target
// or armed count.
void debug_cmd_fntrace_arm(int id, const char *request) {
    u32 target = 0;
    const int given = strict_hex_field(request, "target", &target);
    if (given == 0) {
        debug_reply_error(id, "missing target");
        return;
    }
    if (given < 0) {
        debug_reply_error(id, "target is not a hexadecimal address");
        return;
    }
    fntrace_arm(target);
    if (target == 0) debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    else debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void debug_cmd_fntrace_arm_clear(int id, const char *) {
    fntrace_arm_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_fntrace_armed(int id, const char *) {
    char reply[2048];
    std::size_t at = static_cast<std::size_t>(
        std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":", id, fntrace_arm_count()));
    // Sized by the arming limit, so the copy loop depends on fntrace_arm_count never exceeding
    // PSX_FNTRACE_ARM_MAX.
    u32 targets[PSX_FNTRACE_ARM_MAX];
    const u32 count = fntrace_arm_count();
    for (u32 i = 0; i < count; ++i) targets[i] = fntrace_arm_get(i);
    // The limit passed is one short of the buffer, which holds a byte back for the closing brace
    // added by hand.
    append_word_array(reply, sizeof reply - 1, &at, targets, count);
    reply[at++] = '}';
    reply[at] = '\0';
    debug_server_send_line(reply);
}

void debug_cmd_fntrace_clear(int id, const char *) {
    fntrace_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The order depends on the request: with seq_lo or seq_hi the entries ascend through that window,
// and with neither they run from the newest backwards. In the second case the reply's seq_lo and
// seq_hi are both 0.
void debug_cmd_fntrace_dump(int id, const char *request) {
    u32 target_lo = 0, target_hi = 0xFFFFFFFFu;
    json_get_hex(request, "target_lo", &target_lo);
    json_get_hex(request, "target_hi", &target_hi);
    int count = json_get_int(request, "count", 256);
    count = count < 1 ? 1 : count > int(PSX_FNTRACE_ENTRIES) ? int(PSX_FNTRACE_ENTRIES) : count;
    char *buffer = static_cast<char *>(std::malloc(FNTRACE_BUFFER));
    if (!buffer) {
        debug_reply_error(id, "oom");
        return;
    }
    const u64 total = g_fntrace_seq;
    const u64 available = g_fntrace_ring ? (total < PSX_FNTRACE_ENTRIES ? total : PSX_FNTRACE_ENTRIES) : 0;
    // Without a ring nothing is available and oldest equals total, so every window below collapses
    // to empty and the null ring is never indexed.
    const u64 oldest = total - available;
    u64 seq_lo = 0, seq_hi = 0;
    const int has_lo = seq_field(request, "seq_lo", &seq_lo);
    const int has_hi = seq_field(request, "seq_hi", &seq_hi);
    u64 start = 0, hi = 0;
    if (has_hi) {
        // A seq_hi of 0, or one past the end, means up to the newest entry. The start is then
        // raised to the oldest kept entry and lowered to hi, so the reported range never runs
        // backwards.
        hi = seq_hi == 0 || seq_hi > total ? total : seq_hi;
        start = has_lo ? seq_lo : 0;
        start = start > oldest ? start : oldest;
        start = start < hi ? start : hi;
    } else if (has_lo) {
        hi = total;
        start = seq_lo > oldest ? seq_lo : oldest;
        start = start < total ? start : total;
    }
    std::size_t at = static_cast<std::size_t>(std::snprintf(
        buffer, FNTRACE_BUFFER,
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"target_lo\":\"0x%08X\","
        "\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
        id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
        static_cast<unsigned long long>(start), static_cast<unsigned long long>(hi), target_lo, target_hi,
        fntrace_arm_count()));
    int emitted = 0;
    auto write = [&](u64 seq) {
        const PsxFntraceEntry &e = g_fntrace_ring[seq % PSX_FNTRACE_ENTRIES];
        // The upper target is left out of the range. Returning before emitted is raised lets the
        // scan continue past rejected entries until count matches are found.
        if (e.address < target_lo || e.address >= target_hi) return;
        const int n = std::snprintf(buffer + at, FNTRACE_BUFFER - at,
                                    "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                                    "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                                    emitted ? "," : "", static_cast<unsigned long long>(seq), e.address, e.r31, e.a0, e.a1,
                                    e.a2, e.a3, e.s3, e.r29, e.frame);
        if (n > 0) at += static_cast<std::size_t>(n);
        ++emitted;
    };
    if (has_lo || has_hi) {
        for (u64 seq = start; seq < hi && emitted < count && at <= FNTRACE_TEXT_LIMIT; ++seq) write(seq);
    } else {
        // k stays below available, which is at most total, so the subtraction cannot wrap: total
        // 1000 visits 999, 998 and so on.
        for (u64 k = 0; k < available && emitted < count && at <= FNTRACE_TEXT_LIMIT; ++k) write(total - 1 - k);
    }
    std::snprintf(buffer + at, FNTRACE_BUFFER - at, "],\"emitted\":%d}\n", emitted);
    debug_server_send_line(buffer);
    std::free(buffer);
}

// Must run before the rings can be dumped. If an allocation fails its pointer stays null, that
// ring's dumps answer "not initialized", and the next start tries again.
void debug_fn_trace_start() {
    // Allocated once and kept: a restart only resets what they hold.
    if (!s_fn_entry) s_fn_entry = static_cast<FnEntryRecord *>(std::calloc(FN_RING_SLOTS, sizeof(FnEntryRecord)));
    if (!s_fn_exit) s_fn_exit = static_cast<FnExitRecord *>(std::calloc(FN_RING_SLOTS, sizeof(FnExitRecord)));
    fn_reset_counters();
    const DebugStartupOptions &options = debug_server_startup_options();
    // The startup options replace any filter set by command since the last start.
    s_fn_trace_filter_lo = options.fn_filter_lo;
    s_fn_trace_filter_hi = options.fn_filter_hi;
    s_fn_trace_active = options.fn_filter_on;
}

u64 debug_fn_entry_total() { return s_fn_entry_seq; }
// The slot is read without checking that it still holds seq, so a caller should stay within the
// last 262144 records below debug_fn_entry_total. Without a ring the answer is 0.
u32 debug_fn_entry_func(u64 seq) { return s_fn_entry ? s_fn_entry[seq % FN_RING_SLOTS].func : 0; }

void debug_server_log_call_entry_cpu(CPUState *, u32, u32) {}

// Keeps only the latest function address in a global; the entry ring and its counters are not
// touched.
void debug_server_log_call_entry_fn(u32 func) { g_psx_last_fn_entry = func; }

// Writes a bare JSON array into a file the caller has opened and still owns. No data gives "[]",
// so the surrounding document stays well formed.
void debug_server_freeze_dump_fn_entry_json(std::FILE *file, int count) {
    if (!file) return;
    const u64 total = s_fn_entry_seq;
    if (!s_fn_entry || total == 0) {
        std::fputs("[]", file);
        return;
    }
    const u64 oldest = total > FN_RING_SLOTS ? total - FN_RING_SLOTS : 0;
    // A count of zero or less, or one covering the whole total, means all the ring still holds. At
    // total 300000, count 100 starts at 299900 and count 0 at 37856.
    u64 start = count > 0 && u64(count) < total ? total - u64(count) : oldest;
    if (start < oldest) start = oldest;
    std::fputc('[', file);
    bool first = true;
    for (u64 seq = start; seq < total; ++seq) {
        const FnEntryRecord &r = s_fn_entry[seq % FN_RING_SLOTS];
        // Skipped slots are why the comma depends on a flag and not on seq == start: the first
        // record printed may not be the first one visited.
        if (r.seq != seq) continue;
        std::fprintf(file,
                     "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                     "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                     first ? "" : ",", static_cast<unsigned long long>(r.seq), r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1,
                     r.frame);
        first = false;
    }
    std::fputc(']', file);
}
