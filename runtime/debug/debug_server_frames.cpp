// The per-frame access record: guest RAM word reads of the watched range
// (PSX_READ_WATCH) made during one armed frame, and the commands over it;
// and the dirty-break latch.
#include <algorithm>
#include <cstdlib>

#include "cpu_state.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "debug_server_options.h"
#include "psx_cycles.h"
#include "psx_ports.h"

namespace {

// Capacity in records. At 32 bytes each under the usual alignment the buffer takes about 12.8 MB,
// so it is allocated once and reused; reads that arrive when it is full are only counted.
constexpr u32 REC_SLOTS = 400000;
// The kind values are indices into the table in kind_name: 4 gives "ramr" and 3 gives "mmior".
// Renumbering a kind or reordering that table changes the text of the dumps and the meaning of the
// request's "kind" filter.
constexpr u8 KIND_RAM_READ = 4;
constexpr u8 KIND_IO_READ = 3;

// Built by position in debug_server_trace_ram_read_watch, so a change of field order has to be
// made there too.
struct AccessRecord {
    u8 kind;
    u32 addr, val, pc, ra;
    u64 cyc;
};

// Stays null if the allocation fails. Recording is then refused, s_rec_count stays 0 and the dump
// loops never touch the pointer.
AccessRecord *s_rec_buf = nullptr;
u32 s_rec_count = 0;
u32 s_rec_overflow = 0;
// The armed frame, or -1 when nothing is armed. It is signed and 64 bits wide so that -1 cannot
// collide with a frame number.
s64 s_rec_frame = -1;
// Half-open range: lo is watched, hi is not. Equal bounds, such as the initial 0 and 0, match no
// read at all.
u32 s_rwatch_lo = 0, s_rwatch_hi = 0;

const char *kind_name(u8 kind) {
    static const char *const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < std::size(names) ? names[kind] : "?";
}

void ram_read_watch_hook(u32 offset, u32 value) { debug_server_trace_ram_read_watch(offset, value); }

// "offset" and "count" as both dumps read them.
void window(const char *request, int *offset, int *count) {
    *offset = std::max(0, json_get_int(request, "offset", 0));
    *count = std::clamp(json_get_int(request, "count", 1500), 1, 4000);
}

}  // namespace

// Puts the record and its arming into the state asked for by the startup options. It may run
// again: the buffer is kept, while the counts, the armed frame and the watched range start over.
void debug_frames_start() {
    if (!s_rec_buf) s_rec_buf = static_cast<AccessRecord *>(std::calloc(REC_SLOTS, sizeof(AccessRecord)));
    const DebugStartupOptions &options = debug_server_startup_options();
    s_rec_count = s_rec_overflow = 0;
    s_rec_frame = options.has_record_frame ? static_cast<s64>(options.record_frame) : -1;
    s_rwatch_lo = options.read_watch_lo;
    s_rwatch_hi = options.read_watch_hi;
    g_ram_read_watch_active = options.read_watch_active;
    // Installed whether or not a frame is armed. The filtering happens in
    // debug_server_trace_ram_read_watch, so debug_cmd_record_frame can arm a frame later without
    // touching the hooks.
    g_psx_hooks.debug_server_trace_ram_read_watch = ram_read_watch_hook;
}

// Stores one read if it lies in the watched range and happens during the armed frame. The range
// test comes first, so reads elsewhere leave before the frame counter is asked for.
void debug_server_trace_ram_read_watch(u32 offset, u32 value) {
    if (offset < s_rwatch_lo || offset >= s_rwatch_hi || s_rec_frame < 0 || !s_rec_buf) return;
    // The cast is sound only because the line above has already turned away a negative
    // s_rec_frame.
    if (static_cast<u64>(s_rec_frame) != debug_server_frame()) return;
    // A full buffer keeps the earliest reads of the frame and drops the later ones. Stored plus
    // overflow is the number of matching reads, up to the wrap of the 32-bit counter.
    if (s_rec_count >= REC_SLOTS) {
        ++s_rec_overflow;
        return;
    }
    // The hook delivers only offset and value, so pc and ra are recorded as 0.
    s_rec_buf[s_rec_count++] = {KIND_RAM_READ, offset, value, 0, 0, psx_get_cycle_count()};
}

void debug_cmd_frame(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(debug_server_frame()));
}

// Arms one frame and drops what was recorded before, even when the request only disarms with a
// negative or absent "frame". Frames are compared for equality, so a number the counter has
// already passed records nothing unless the counter returns to it.
void debug_cmd_record_frame(int id, const char *request) {
    const int frame = json_get_int(request, "frame", -1);
    s_rec_count = s_rec_overflow = 0;
    s_rec_frame = frame < 0 ? -1 : frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          static_cast<long long>(s_rec_frame), static_cast<unsigned long long>(debug_server_frame()));
}

// Here "offset" is a position in the buffer and is applied before the kind filter. With offset 100
// and kind 4 the scan starts at record 100, and "count" limits the entries written, not the
// records looked at.
void debug_cmd_record_frame_dump(int id, const char *request) {
    int offset = 0, count = 0;
    window(request, &offset, &count);
    const int kind = json_get_int(request, "kind", -1);
    // An entry takes about 130 characters at its longest, so 160 per entry leaves slack, and 256
    // covers the head and the closing brackets. New members in the entry need this figure checked
    // again.
    DebugHeapText reply(std::size_t(count) * 160 + 256);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
             static_cast<long long>(s_rec_frame), s_rec_count, s_rec_overflow, offset);
    int written = 0;
    for (u32 i = u32(offset); i < s_rec_count && written < count; ++i) {
        const AccessRecord &r = s_rec_buf[i];
        // A negative or absent "kind" lets every record through.
        if (kind >= 0 && r.kind != kind) continue;
        text.put("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"cyc\":%llu}",
                 written++ ? "," : "", i, kind_name(r.kind), r.addr, r.val, r.pc, r.ra, static_cast<unsigned long long>(r.cyc));
    }
    text.put("]}\n");
    debug_server_send_line(reply.buffer);
}

// Unlike debug_cmd_record_frame_dump, "offset" counts matching records here, not buffer positions;
// "i" is still the position in the buffer.
void debug_cmd_record_reads_dump(int id, const char *request) {
    int offset = 0, count = 0;
    window(request, &offset, &count);
    DebugHeapText reply(std::size_t(count) * 96 + 256);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
             static_cast<long long>(s_rec_frame), s_rec_count, offset);
    int written = 0, skipped = 0;
    for (u32 i = 0; i < s_rec_count && written < count; ++i) {
        const AccessRecord &r = s_rec_buf[i];
        // The order of the two tests matters: skipped grows only for records of the wanted kind.
        // With offset 2 the first two matches compare 0 and 1 against 2 and are passed over, and
        // the third is written.
        if (r.kind != KIND_IO_READ || skipped++ < offset) continue;
        text.put("%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", written++ ? "," : "", i, r.addr,
                 r.val, r.pc);
    }
    text.put("]}\n");
    debug_server_send_line(reply.buffer);
}

// ---- Dirty-break latch ----
// One hit per arming, latched with the caller's registers; nothing pauses.

namespace {

// A single latch. Its captured fields survive both the hit and a clear, so a tool can read them
// afterwards. debug_cmd_dirty_break_range fills it by position, so the field order must match
// there.
struct DirtyBreak {
    int active;
    u32 lo, hi;
    // Carried over from one arming to the next; only debug_dirty_break_start sets it back to 0.
    u64 hits;
    u32 target, ra, a0, a1, a2, a3, sp, frame;
};
DirtyBreak s_dirty_break{};

// The latch runs before the hook is worked out again, so a hit that uses up the arming also
// removes this hook, unless the cycle watch still needs it.
void dispatch_hook(u32 target, CPUState *context) {
    debug_server_dirty_break_maybe_pause(target, context);
    debug_dirty_break_hook_update();
}

}  // namespace

void debug_dirty_break_start() {
    s_dirty_break = {};
    debug_dirty_break_hook_update();
}

// One hook serves two users, the latch and the cycle watch. Call this after either one is armed or
// disarmed: skipping it after arming leaves the hook out, and clearing the pointer directly would
// cut off the other user.
void debug_dirty_break_hook_update() {
    const bool wanted = s_dirty_break.active || debug_cycle_watch_armed();
    g_psx_hooks.dirty_break_dispatch = wanted ? dispatch_hook : nullptr;
}

// Returns 1 on the call that latches and 0 otherwise.
int debug_server_dirty_break_maybe_pause(u32 target, const CPUState *context) {
    DirtyBreak &latch = s_dirty_break;
    // Has to stay ahead of the early return, because the cycle watch must see targets even while
    // the latch is inactive or the target lies outside its range.
    debug_cycle_watch_observe(target);
    if (!latch.active || target < latch.lo || target >= latch.hi) return 0;
    ++latch.hits;
    // Disarming on the first hit protects the captured registers from being overwritten by the
    // next dispatch into the range.
    latch.active = 0;
    latch.target = target;
    // Register numbers follow the MIPS convention: 31 is ra, 4 to 7 are a0 to a3 and 29 is sp.
    // Without a context they all read 0, and the hit still counts.
    latch.ra = context ? context->gpr[31] : 0;
    latch.a0 = context ? context->gpr[4] : 0;
    latch.a1 = context ? context->gpr[5] : 0;
    latch.a2 = context ? context->gpr[6] : 0;
    latch.a3 = context ? context->gpr[7] : 0;
    latch.sp = context ? context->gpr[29] : 0;
    latch.frame = static_cast<u32>(debug_server_frame());
    return 1;
}

// Both bounds are checked before the latch is touched, so a rejected request leaves an earlier
// arming and its captured values as they were.
void debug_cmd_dirty_break_range(int id, const char *request) {
    u32 lo = 0, hi = 0;
    if (!json_get_hex(request, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_hex(request, "hi", &hi)) return debug_reply_error(id, "missing hi");
    if (lo >= hi) return debug_reply_error(id, "invalid range");
    // Saved first because the assignment below replaces the whole latch. The captured fields go
    // back to 0, so values from an earlier hit cannot be mistaken for the new one.
    const u64 hits = s_dirty_break.hits;
    s_dirty_break = {1, lo, hi, hits, 0, 0, 0, 0, 0, 0, 0, 0};
    debug_dirty_break_hook_update();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Only disarms: the bounds, the hit count and the last captured registers remain readable.
void debug_cmd_dirty_break_clear(int id, const char *) {
    s_dirty_break.active = 0;
    debug_dirty_break_hook_update();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// A tool can poll this after arming: "active" turning false together with a higher "hits" means
// the latch has fired. Until then the captured fields are 0.
void debug_cmd_dirty_break_state(int id, const char *) {
    const DirtyBreak &b = s_dirty_break;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, b.active ? "true" : "false", b.lo, b.hi, static_cast<unsigned long long>(b.hits), b.target,
                          b.ra, b.a0, b.a1, b.a2, b.a3, b.sp, b.frame);
}
