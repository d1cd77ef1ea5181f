// The write-trace stores: armed-range writes, the first writes since start,
// every write in short form, and writes seen with the callee-saved registers.
// Nothing records into them yet, so the dumps list nothing; the range table is
// kept and listed all the same.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "debug_server_options.h"

namespace {

// With the usual 8-byte alignment a WriteRecord takes 104 bytes, so this store is 26 MiB and the
// boot store is as large again. The all-writes ring is 128 MiB at 32 bytes a record, and the
// transition ring 72 MiB at 72 bytes. Adding a field to a record multiplies through these counts.
constexpr u64 WTRACE_SLOTS = 262144;
constexpr u64 BOOT_SLOTS = 262144;
constexpr u64 ALL_SLOTS = 4194304;
constexpr u64 TRANS_SLOTS = 1048576;
constexpr int RANGE_SLOTS = 64;
// Mask that turns a KSEG0 or KSEG1 address into a physical one: 0x80079EB0 and 0xA0079EB0 both
// give 0x00079EB0.
constexpr u32 PHYS = 0x1FFFFFFFu;

// One write with the registers around it, shared by the main trace and the boot trace. Only the
// full form of put_write_entry prints s0 to s5 and dma_ch.
struct WriteRecord {
    u64 seq;
    u32 addr, old, new_value, ra, func, pc, cpu_pc, sp;
    u32 v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
    u32 frame;
    u8 w;
    s8 dma_ch;
};

// Kept down to 32 bytes because its ring has sixteen times the slots of the main trace. It has no
// old value, so a dump cannot show what a write replaced.
struct AllWriteRecord {
    u64 seq;
    u32 addr, new_value, pc, ra, frame;
    u8 w;
};

// A write with the callee-saved registers s0 to s3 and two stack values. Its place in the ring
// follows from seq alone.
struct TransitionRecord {
    u64 seq;
    u32 addr, old, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    u8 w;
};

struct AddressRange {
    u32 lo, hi;
};

// The table debug_wtrace_start puts in place. It takes 22 of the 64 slots, which leaves 42 for
// wtrace_arm.
constexpr AddressRange DEFAULT_RANGES[] = {
    {0x79EB0, 0x79EC0},     {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},       {0x7528, 0x7530},     {0x755A, 0x755C},     {0x7520, 0x7524},     {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},       {0x74B8, 0x74C0},     {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},     {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60},   {0x7260, 0x7270},
};
// Fails the build when an entry is added or dropped without changing this number. The list is
// copied whole into s_wtrace_ranges, so it must not outgrow RANGE_SLOTS.
static_assert(std::size(DEFAULT_RANGES) == 22);

// Allocated once at the first start (zero pages, so untouched slots cost nothing).
WriteRecord *s_wtrace = nullptr;
// Not a ring: it is read from slot 0 up to the stored count without wrapping, so it holds the
// earliest writes.
WriteRecord *s_wtrace_boot = nullptr;
AllWriteRecord *s_wtrace_all = nullptr;
TransitionRecord *s_wtrace_trans = nullptr;
// seq counts the writes since the last reset. head is the slot that comes next, which is also the
// oldest record once the ring is full; walk_ring and write_ring_json depend on that.
u64 s_wtrace_seq = 0, s_wtrace_head = 0;
// total may pass the capacity, while count is the number of filled slots and bounds every loop
// over the store.
u64 s_wtrace_boot_total = 0, s_wtrace_boot_count = 0;
u64 s_wtrace_all_seq = 0, s_wtrace_all_head = 0;
// No head goes with this one: the record of sequence n is looked up in slot n % TRANS_SLOTS.
u64 s_wtrace_trans_seq = 0;

// Slots 0 to s_wtrace_range_count - 1 are in use, without gaps. What lies beyond the count is
// stale and ignored.
AddressRange s_wtrace_ranges[RANGE_SLOTS];
int s_wtrace_range_count = 0;
// These two counts are set at start and only reported. Arming or disarming ranges does not change
// them.
int s_wtrace_boot_range_count = 0;
int s_wtrace_trans_range_count = 0;

// Records still held: all of them until the ring is full, then its capacity.
u64 available(u64 total, u64 capacity) { return std::min(total, capacity); }
// Sequence number of the oldest record still held. With a capacity of 262144 it stays 0 up to a
// total of 262144, and a total of 262145 gives 1.
u64 oldest(u64 total, u64 capacity) { return total < capacity ? 0 : total - capacity; }
// An empty store and one with a single record both answer 0; the total in the same reply tells
// them apart.
u64 newest(u64 total) { return total ? total - 1 : 0; }

// Only the slots a ring has filled can hold anything, so zeroing those is enough.
template <typename Record>
void zero_used(Record *store, u64 total, u64 capacity) {
    // A store that was not allocated is skipped, and the cap in available() keeps the fill inside
    // the allocation however high the total has run. With a total of 0 no page is touched.
    if (store) std::memset(store, 0, sizeof(Record) * available(total, capacity));
}

// Half-open: lo is kept, hi is not. The record's address is compared as it is, while
// address_filter masks the bounds, so records have to hold physical addresses for a filter to
// match.
struct AddressFilter {
    u32 lo = 0, hi = 0xFFFFFFFFu;
    bool keeps(u32 addr) const { return lo <= addr && addr < hi; }
};

AddressFilter address_filter(const char *request) {
    AddressFilter filter;
    // Only a bound that was given is masked. An absent addr_hi stays at 0xFFFFFFFF; masked, it
    // would drop to 0x1FFFFFFF.
    if (json_get_hex(request, "addr_lo", &filter.lo)) filter.lo &= PHYS;
    if (json_get_hex(request, "addr_hi", &filter.hi)) filter.hi &= PHYS;
    return filter;
}

// A missing count gives 256, 0 or less gives 1, and more than the command allows gives its
// maximum. The dumps size their reply buffers from this, so the upper bound also limits the memory
// of one request.
int clamped_count(const char *request, int most) { return std::clamp(json_get_int(request, "count", 256), 1, most); }

// The caller passes the separator, empty before the first entry and a comma after that. The long
// form stays under 500 characters with every number at its widest, which is what the 512 per entry
// in the dumps relies on.
void put_write_entry(DebugText &text, const char *separator, const WriteRecord &r, bool full) {
    text.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
             "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
             "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
             separator, static_cast<unsigned long long>(r.seq), r.addr, r.old, r.new_value, r.ra, r.func, r.pc, r.cpu_pc,
             r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1);
    // The first part leaves the object open, and both branches end with the closing brace.
    if (full)
        text.put(",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\","
                 "\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                 r.s0, r.s1, r.s2, r.s3, r.s4, r.s5, r.frame, r.w, r.dma_ch);
    else
        text.put(",\"frame\":%u,\"w\":%u}", r.frame, r.w);
}

void put_all_entry(DebugText &text, const char *separator, const AllWriteRecord &r) {
    text.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
             separator, static_cast<unsigned long long>(r.seq), r.addr, r.new_value, r.pc, r.ra, r.frame, r.w);
}

void put_trans_entry(DebugText &text, const char *separator, const TransitionRecord &r) {
    text.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
             "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
             "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
             separator, static_cast<unsigned long long>(r.seq), r.addr, r.old, r.new_value, r.pc, r.func, r.ra, r.sp, r.s0,
             r.s1, r.s2, r.s3, r.stk20, r.stk40, r.frame, r.w);
}

// Visits the ring's filled slots oldest first, or newest first, until visit
// returns false.
template <typename Visit>
void walk_ring(u64 total, u64 head, u64 capacity, bool newest_first, Visit visit) {
    // Slots that were never filled are not visited, so an empty ring makes no calls at all.
    const u64 count = available(total, capacity);
    // Until the ring is full the oldest record is in slot 0; after that it is the one head will
    // overwrite next.
    const u64 start = total < capacity ? 0 : head;
    for (u64 k = 0; k < count; ++k) {
        // Adding capacity before subtracting keeps the unsigned sum from wrapping below zero. With
        // 8 slots, head 3 and a total of 11, newest first visits 2, 1, 0, 7 and so on down to 3,
        // and oldest first visits 3 to 7 and then 0 to 2.
        const u64 slot = newest_first ? (head + capacity - 1 - k) % capacity : (start + k) % capacity;
        if (!visit(slot)) return;
    }
}


// Sends the error reply itself, so a caller only has to return on false. The order of lo and hi is
// not checked. When hi is missing, lo has already been written, which is why callers read into a
// local and not into the table.
bool read_range(int id, const char *request, AddressRange *range) {
    if (!json_get_hex(request, "lo", &range->lo)) return debug_reply_error(id, "missing lo"), false;
    if (!json_get_hex(request, "hi", &range->hi)) return debug_reply_error(id, "missing hi"), false;
    range->lo &= PHYS;
    range->hi &= PHYS;
    return true;
}

// Writes the newest max records as a bare JSON array, oldest of them first, one entry at a time
// through a small stack buffer, so it needs no heap. A missing store, or a max of 0 or less, gives
// an empty array.
template <typename Record>
void write_ring_json(std::FILE *file, int max, const Record *store, u64 total, u64 head, u64 capacity,
                     void (*put)(DebugText &, const char *, const Record &)) {
    if (!file) return;
    const u64 count = store && max > 0 ? std::min<u64>(u64(max), available(total, capacity)) : 0;
    std::fputc('[', file);
    char line[1024];
    for (u64 k = 0; k < count; ++k) {
        // Starts count slots behind head. With 8 slots, head 3 and count 2 it reads slots 1 and 2,
        // the last two written.
        const u64 slot = (head + capacity - count + k) % capacity;
        // Built anew over the same buffer on each turn, so every entry starts at its beginning.
        DebugText text(line, sizeof line);
        put(text, k ? "," : "", store[slot]);
        std::fputs(line, file);
    }
    std::fputc(']', file);
}

// Fixes the short form, which gives put_write_entry the signature write_ring_json expects. The
// frozen dump of the main trace therefore leaves out s0 to s5 and dma_ch too.
void put_boot_entry(DebugText &text, const char *separator, const WriteRecord &r) { put_write_entry(text, separator, r, false); }

}  // namespace

// Can be called again: stores that exist are kept and emptied, and one whose allocation failed is
// tried again. While a store is null its dump command answers "not initialized".
void debug_wtrace_start() {
    if (!s_wtrace) s_wtrace = static_cast<WriteRecord *>(std::calloc(WTRACE_SLOTS, sizeof(WriteRecord)));
    if (!s_wtrace_boot) s_wtrace_boot = static_cast<WriteRecord *>(std::calloc(BOOT_SLOTS, sizeof(WriteRecord)));
    if (!s_wtrace_all) s_wtrace_all = static_cast<AllWriteRecord *>(std::calloc(ALL_SLOTS, sizeof(AllWriteRecord)));
    if (!s_wtrace_trans)
        s_wtrace_trans = static_cast<TransitionRecord *>(std::calloc(TRANS_SLOTS, sizeof(TransitionRecord)));
    // The zeroing has to come before the counters are reset, as the counters tell how many slots
    // were filled. The other way round nothing would be cleared.
    zero_used(s_wtrace, s_wtrace_seq, WTRACE_SLOTS);
    zero_used(s_wtrace_boot, s_wtrace_boot_count, BOOT_SLOTS);
    zero_used(s_wtrace_all, s_wtrace_all_seq, ALL_SLOTS);
    zero_used(s_wtrace_trans, s_wtrace_trans_seq, TRANS_SLOTS);
    s_wtrace_seq = s_wtrace_head = 0;
    s_wtrace_boot_total = s_wtrace_boot_count = 0;
    s_wtrace_all_seq = s_wtrace_all_head = 0;
    s_wtrace_trans_seq = 0;
    // Puts the default table back, which drops the ranges armed by a client before a restart.
    std::copy(std::begin(DEFAULT_RANGES), std::end(DEFAULT_RANGES), s_wtrace_ranges);
    s_wtrace_range_count = static_cast<int>(std::size(DEFAULT_RANGES));
    const int from_environment = debug_server_startup_options().wtrace_env_ranges;
    // One range is counted besides those taken from the environment.
    s_wtrace_boot_range_count = 1 + from_environment;
    s_wtrace_trans_range_count = 1 + from_environment;
}

void debug_server_trace_write_check() {}

// Hands over the main trace in its short form; max limits the number of records, not the size of
// the text.
void debug_server_freeze_dump_wtrace_json(std::FILE *file, int max) {
    write_ring_json<WriteRecord>(file, max, s_wtrace, s_wtrace_seq, s_wtrace_head, WTRACE_SLOTS, put_boot_entry);
}

void debug_server_freeze_dump_wtrace_all_json(std::FILE *file, int max) {
    write_ring_json<AllWriteRecord>(file, max, s_wtrace_all, s_wtrace_all_seq, s_wtrace_all_head, ALL_SLOTS, put_all_entry);
}

// ---- Range table ----

void debug_cmd_wtrace_arm(int id, const char *request) {
    AddressRange range{};
    if (!read_range(id, request, &range)) return;
    // Tested before the count goes up, so a full table is left as it was.
    if (s_wtrace_range_count >= RANGE_SLOTS) return debug_reply_error(id, "all 64 write-trace ranges in use");
    const int slot = s_wtrace_range_count++;
    s_wtrace_ranges[slot] = range;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, range.lo,
                          range.hi);
}

void debug_cmd_wtrace_disarm(int id, const char *request) {
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0 || slot >= s_wtrace_range_count) return debug_reply_error(id, "invalid slot");
    // Closes the gap by moving the later ranges down, so their slot numbers change: with slots 0
    // to 3 in use, disarming 1 turns 2 into 1 and 3 into 2. A client that disarms several should
    // go from the highest down or list them again. The overlapping copy is valid because the
    // target starts before the source.
    std::copy(s_wtrace_ranges + slot + 1, s_wtrace_ranges + s_wtrace_range_count, s_wtrace_ranges + slot);
    --s_wtrace_range_count;
    debug_reply_ok(id);
}

void debug_cmd_wtrace_disarm_all(int id, const char *) {
    s_wtrace_range_count = 0;
    debug_reply_ok(id);
}

void debug_cmd_wtrace_range(int id, const char *request) {
    AddressRange range{};
    if (!read_range(id, request, &range)) return;
    // Replaces the whole table, not just slot 0. Equal bounds leave it empty, and they are
    // compared after masking, so 0x80001000 with 0x00001000 counts as equal.
    s_wtrace_ranges[0] = range;
    s_wtrace_range_count = range.lo == range.hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, range.lo, range.hi);
}

void debug_cmd_wtrace_ranges(int id, const char *) {
    // An entry takes at most 48 characters, so 64 for each range and 256 for the head and tail
    // hold the complete table.
    DebugHeapText reply(256 + std::size_t(s_wtrace_range_count) * 64);
    if (!debug_reply_ready(id, reply)) return;
    reply.text.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
    for (int i = 0; i < s_wtrace_range_count; ++i)
        reply.text.put("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wtrace_ranges[i].lo,
                       s_wtrace_ranges[i].hi);
    reply.text.put("]}");
    debug_server_send_line(reply.buffer);
}

// ---- Write trace ----

void debug_cmd_wtrace_reset(int id, const char *) {
    // Clear first, then reset: zero_used needs the old total to know how far to go.
    zero_used(s_wtrace, s_wtrace_seq, WTRACE_SLOTS);
    s_wtrace_seq = s_wtrace_head = 0;
    debug_reply_ok(id);
}

void debug_cmd_wtrace_stats(int id, const char *) {
    // Built from the counters alone, so it answers even when the store was not allocated.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%d}",
                          id, static_cast<unsigned long long>(s_wtrace_seq), static_cast<unsigned long long>(WTRACE_SLOTS),
                          static_cast<unsigned long long>(oldest(s_wtrace_seq, WTRACE_SLOTS)),
                          static_cast<unsigned long long>(newest(s_wtrace_seq)), s_wtrace_range_count);
}

void debug_cmd_wtrace_dump(int id, const char *request) {
    if (!s_wtrace) return debug_reply_error(id, "trace not initialized");
    const AddressFilter addresses = address_filter(request);
    // The values as given are kept beside the masked ones because the reply echoes them unmasked.
    u32 pc_lo_given = 0, pc_hi_given = 0xFFFFFFFFu;
    const bool has_pc_lo = json_get_hex(request, "pc_lo", &pc_lo_given);
    const bool has_pc_hi = json_get_hex(request, "pc_hi", &pc_hi_given);
    const bool pc_filter = has_pc_lo || has_pc_hi;
    // Without pc_hi the bound is 0x20000000, one past the largest masked address, so no pc is cut
    // off at the top.
    const u32 pc_lo = has_pc_lo ? pc_lo_given & PHYS : 0, pc_hi = has_pc_hi ? pc_hi_given & PHYS : 0x20000000u;
    // -1 means no bound. Both frame bounds are inclusive, unlike the address and pc ranges, whose
    // upper end is left out.
    const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const int count = clamped_count(request, 2048);
    // Room for count entries of 512 characters. The limit is tested before each entry, and the
    // 1024 beyond it take the head, the last entry and the tail.
    const std::size_t limit = std::size_t(count) * 512;
    DebugHeapText reply(limit + 1024);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[",
             id, static_cast<unsigned long long>(s_wtrace_seq),
             static_cast<unsigned long long>(available(s_wtrace_seq, WTRACE_SLOTS)), pc_lo_given, pc_hi_given);
    unsigned emitted = 0;
    // Returning false ends the walk, and returning true without printing passes over one record.
    // The count therefore limits matching records, not the ones looked at.
    walk_ring(s_wtrace_seq, s_wtrace_head, WTRACE_SLOTS, json_get_int(request, "newest", 0) != 0, [&](u64 slot) {
        if (emitted >= unsigned(count) || text.length >= limit) return false;
        const WriteRecord &r = s_wtrace[slot];
        if (!addresses.keeps(r.addr)) return true;
        // As soon as either pc bound is given, records with a pc of 0 are dropped, even with a
        // pc_lo of 0.
        if (pc_filter && (r.pc == 0 || (r.pc & PHYS) < pc_lo || (r.pc & PHYS) >= pc_hi)) return true;
        if ((frame_lo >= 0 && r.frame < u32(frame_lo)) || (frame_hi >= 0 && r.frame > u32(frame_hi))) return true;
        // The old value of emitted picks the separator, so the first match gets no comma wherever
        // it sits in the ring.
        put_write_entry(text, emitted++ ? "," : "", r, true);
        return true;
    });
    // Comes last because the number of matches is only known after the walk.
    text.put("],\"emitted\":%u}", emitted);
    debug_server_send_line(reply.buffer);
}

// ---- Boot write trace ----

void debug_cmd_wtrace_boot_reset(int id, const char *) {
    // Passes the stored count and not the total, since only stored records occupy slots.
    zero_used(s_wtrace_boot, s_wtrace_boot_count, BOOT_SLOTS);
    s_wtrace_boot_total = s_wtrace_boot_count = 0;
    debug_reply_ok(id);
}

void debug_cmd_wtrace_boot_stats(int id, const char *) {
    const DebugStartupOptions &options = debug_server_startup_options();
    char error[192];
    // The text goes into a JSON string below, so it has to be escaped first.
    json_escape_string(error, sizeof error, options.wtrace_env_error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"capacity\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, static_cast<unsigned long long>(s_wtrace_boot_total),
                          static_cast<unsigned long long>(s_wtrace_boot_count), static_cast<unsigned long long>(BOOT_SLOTS),
                          static_cast<unsigned long long>(newest(s_wtrace_boot_total)), s_wtrace_boot_range_count,
                          s_wtrace_boot_count >= BOOT_SLOTS ? "true" : "false", options.wtrace_env_ranges, error);
}

void debug_cmd_wtrace_boot_dump(int id, const char *request) {
    if (!s_wtrace_boot) return debug_reply_error(id, "boot trace not initialized");
    const AddressFilter addresses = address_filter(request);
    const int count = clamped_count(request, 1024);
    const bool newest_first = json_get_int(request, "newest", 0) != 0;
    const std::size_t limit = std::size_t(count) * 512;
    DebugHeapText reply(limit + 1024);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"entries\":[", id,
             static_cast<unsigned long long>(s_wtrace_boot_total), static_cast<unsigned long long>(s_wtrace_boot_count));
    unsigned emitted = 0;
    // The slot number is the order of storing, so no wrap is needed. With five stored, newest
    // first reads 4, 3, 2, 1, 0. The loop looks past records the filter drops until count entries
    // are out.
    for (u64 k = 0; k < s_wtrace_boot_count && emitted < unsigned(count) && text.length < limit; ++k) {
        const WriteRecord &r = s_wtrace_boot[newest_first ? s_wtrace_boot_count - 1 - k : k];
        if (addresses.keeps(r.addr)) put_boot_entry(text, emitted++ ? "," : "", r);
    }
    text.put("],\"emitted\":%u}", emitted);
    debug_server_send_line(reply.buffer);
}

namespace {

// Everything the boot trace knows about one address. transitions keeps the first eight values of
// the runs of equal writes, while transition_count goes on counting beyond them.
struct AddressSummary {
    u32 addr;
    u64 writes, first_seq, last_seq;
    u32 first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame;
    u32 first_w, last_w, nonzero_writes, min_new, max_new, or_new;
    bool has_ff, has_ffff;
    u64 first_nonzero_seq;
    u32 first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
    u32 transitions[8];
    u32 transitions_kept, transition_count;
};

// Folds one record into its address, the first record included. min_new and max_new must be seeded
// before the first call, as a zeroed min_new would stay 0 whatever was written.
void summarise(AddressSummary &s, const WriteRecord &r) {
    ++s.writes;
    s.last_seq = r.seq, s.last_new = r.new_value, s.last_pc = r.pc, s.last_ra = r.ra, s.last_func = r.func;
    s.last_frame = r.frame, s.last_w = r.w;
    s.min_new = std::min(s.min_new, r.new_value);
    s.max_new = std::max(s.max_new, r.new_value);
    s.or_new |= r.new_value;
    // Compares the whole value: 0xFF sets the flag, 0x1FF does not.
    s.has_ff = s.has_ff || r.new_value == 0xFF;
    s.has_ffff = s.has_ffff || r.new_value == 0xFFFF;
    // The counter goes up only for nonzero values, and its old value of 0 marks the first of them.
    // Writes of 0, 0, 9, 4 record 9 as first_nonzero_new and end with nonzero_writes at 2.
    if (r.new_value && s.nonzero_writes++ == 0) {
        s.first_nonzero_seq = r.seq, s.first_nonzero_new = r.new_value, s.first_nonzero_pc = r.pc;
        s.first_nonzero_frame = r.frame;
    }
}

}  // namespace

void debug_cmd_wtrace_boot_summary(int id, const char *request) {
    if (!s_wtrace_boot) return debug_reply_error(id, "boot trace not initialized");
    const AddressFilter addresses = address_filter(request);
    const int max_addrs = std::clamp(json_get_int(request, "max_addrs", 256), 1, 1024);
    // At most 1024 summaries, owned by this function; every way out from here on has to free them.
    auto *summaries = static_cast<AddressSummary *>(std::calloc(std::size_t(max_addrs), sizeof(AddressSummary)));
    if (!summaries) return debug_reply_error(id, "oom");
    int distinct = 0;
    bool overflow = false;
    // Runs in the order of storing, which is what makes the first_ and last_ fields mean earliest
    // and latest.
    for (u64 k = 0; k < s_wtrace_boot_count; ++k) {
        const WriteRecord &r = s_wtrace_boot[k];
        if (!addresses.keeps(r.addr)) continue;
        // Linear search over the addresses found so far. max_addrs keeps it to at most 1024
        // comparisons per record.
        AddressSummary *s = std::find_if(summaries, summaries + distinct, [&](const AddressSummary &a) { return a.addr == r.addr; });
        if (s == summaries + distinct) {
            // With the table full, records of new addresses are dropped and the reply is flagged,
            // but addresses already in it go on being counted.
            if (distinct == max_addrs) {
                overflow = true;
                continue;
            }
            // s already points at the slot after the last used one, and this takes that slot into
            // use.
            ++distinct;
            *s = {};
            s->addr = r.addr, s->first_seq = r.seq, s->first_new = r.new_value, s->first_pc = r.pc, s->first_ra = r.ra;
            s->first_func = r.func, s->first_frame = r.frame, s->first_w = r.w;
            // Seeds both ends with a real value, as summarise() requires.
            s->min_new = s->max_new = r.new_value;
            s->transitions[0] = r.new_value;
            s->transitions_kept = s->transition_count = 1;
        } else if (s->last_new != r.new_value) {
            // A value is noted only when it differs from the one before. Writes of 5, 5, 7, 5 give
            // the transitions 5, 7, 5 and a count of 3, with writes at 4. The 5 is listed twice
            // because only neighbours are compared.
            if (s->transitions_kept < 8) s->transitions[s->transitions_kept++] = r.new_value;
            ++s->transition_count;
        }
        // Has to follow the comparison above, because it overwrites last_new.
        summarise(*s, r);
    }
    const std::size_t limit = std::size_t(distinct) * 768;
    DebugHeapText reply(limit + 1024);
    // Tests the buffer directly instead of through debug_reply_ready, because the summaries have
    // to be freed on this way out.
    if (!reply.buffer) {
        std::free(summaries);
        return debug_reply_error(id, "oom");
    }
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
             static_cast<unsigned long long>(s_wtrace_boot_total), static_cast<unsigned long long>(s_wtrace_boot_count),
             distinct, overflow ? "true" : "false");
    for (int i = 0; i < distinct && text.length < limit; ++i) {
        const AddressSummary &s = summaries[i];
        text.put("%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                 "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                 "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                 "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
                 "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                 i ? "," : "", s.addr, static_cast<unsigned long long>(s.writes),
                 static_cast<unsigned long long>(s.first_seq), static_cast<unsigned long long>(s.last_seq), s.first_new,
                 s.last_new, s.first_pc, s.last_pc, s.first_ra, s.last_ra, s.first_func, s.last_func, s.first_frame,
                 s.last_frame, s.first_w, s.last_w, s.nonzero_writes, s.min_new, s.max_new, s.or_new,
                 s.has_ff ? "true" : "false", s.has_ffff ? "true" : "false");
        // An address that only ever got zeros has no first_nonzero fields in its entry, so a
        // client must treat them as optional.
        if (s.nonzero_writes)
            text.put(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                     "\"first_nonzero_frame\":%u",
                     static_cast<unsigned long long>(s.first_nonzero_seq), s.first_nonzero_new, s.first_nonzero_pc,
                     s.first_nonzero_frame);
        text.put(",\"transitions\":[");
        // Stops listing values while 576 characters are still free for closing the entry and the
        // reply. A list cut here still has its full transition_count.
        for (u32 t = 0; t < s.transitions_kept && text.length < limit + 448; ++t)
            text.put("%s\"0x%08X\"", t ? "," : "", s.transitions[t]);
        text.put("],\"transition_count\":%u}", s.transition_count);
    }
    text.put("]}");
    // The reply holds its own text by now, so the summaries are no longer needed for the sending.
    std::free(summaries);
    debug_server_send_line(reply.buffer);
}

// ---- All-writes ring ----

void debug_cmd_wtrace_all_reset(int id, const char *) {
    zero_used(s_wtrace_all, s_wtrace_all_seq, ALL_SLOTS);
    s_wtrace_all_seq = s_wtrace_all_head = 0;
    debug_reply_ok(id);
}

void debug_cmd_wtrace_all_stats(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                          id, static_cast<unsigned long long>(s_wtrace_all_seq),
                          static_cast<unsigned long long>(ALL_SLOTS),
                          static_cast<unsigned long long>(oldest(s_wtrace_all_seq, ALL_SLOTS)),
                          static_cast<unsigned long long>(newest(s_wtrace_all_seq)));
}

void debug_cmd_wtrace_all_dump(int id, const char *request) {
    if (!s_wtrace_all) return debug_reply_error(id, "wtrace_all not initialized");
    const AddressFilter addresses = address_filter(request);
    const int count = clamped_count(request, 2048);
    // An entry takes at most 131 characters, so 200 for each leaves a margin and 2048 entries need
    // about 400 KB.
    const std::size_t limit = std::size_t(count) * 200;
    DebugHeapText reply(limit + 1024);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
             static_cast<unsigned long long>(s_wtrace_all_seq),
             static_cast<unsigned long long>(available(s_wtrace_all_seq, ALL_SLOTS)));
    unsigned emitted = 0;
    // The stored order is followed from either end, and the walk stops at the first slot after the
    // count or the text limit is reached.
    walk_ring(s_wtrace_all_seq, s_wtrace_all_head, ALL_SLOTS, json_get_int(request, "newest", 0) != 0, [&](u64 slot) {
        if (emitted >= unsigned(count) || text.length >= limit) return false;
        if (addresses.keeps(s_wtrace_all[slot].addr)) put_all_entry(text, emitted++ ? "," : "", s_wtrace_all[slot]);
        return true;
    });
    text.put("],\"emitted\":%u}", emitted);
    debug_server_send_line(reply.buffer);
}

// ---- Transition ring ----

void debug_cmd_wtrace_trans_reset(int id, const char *) {
    zero_used(s_wtrace_trans, s_wtrace_trans_seq, TRANS_SLOTS);
    // Only the sequence counter is reset: the next record is number 0 again and belongs in slot 0.
    s_wtrace_trans_seq = 0;
    debug_reply_ok(id);
}

void debug_cmd_wtrace_trans_stats(int id, const char *) {
    const DebugStartupOptions &options = debug_server_startup_options();
    char error[192];
    // Same environment error text as in the boot statistics, escaped for the same reason.
    json_escape_string(error, sizeof error, options.wtrace_env_error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, static_cast<unsigned long long>(s_wtrace_trans_seq),
                          static_cast<unsigned long long>(TRANS_SLOTS),
                          static_cast<unsigned long long>(oldest(s_wtrace_trans_seq, TRANS_SLOTS)),
                          static_cast<unsigned long long>(newest(s_wtrace_trans_seq)), s_wtrace_trans_range_count,
                          options.wtrace_env_ranges, error);
}

void debug_cmd_wtrace_trans_dump(int id, const char *request) {
    if (!s_wtrace_trans) return debug_reply_error(id, "wtrace_trans not initialized");
    const AddressFilter addresses = address_filter(request);
    const int count = clamped_count(request, 2048);
    const u64 total = s_wtrace_trans_seq;
    // Lowest sequence number still in the ring. A total of 1048580 gives 4, as numbers 0 to 3 have
    // been overwritten.
    const u64 first = total - available(total, TRANS_SLOTS);
    u64 seq_lo = first;
    char seq_text[32];
    // Taken as text because a 64-bit sequence number does not fit json_get_int. Base 0 accepts
    // decimal and 0x forms. The clamp lifts a number already overwritten to the oldest one held,
    // and one past the end gives an empty list.
    if (json_get_str(request, "seq_lo", seq_text, sizeof seq_text))
        seq_lo = std::clamp<u64>(std::strtoull(seq_text, nullptr, 0), first, total);
    // clamped_count returns at least 1, so the subtraction cannot go below zero: a count of 1
    // gives 256.
    const std::size_t limit = std::size_t(count) * 448 - 192;
    DebugHeapText reply(limit + 1024);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
             static_cast<unsigned long long>(total), static_cast<unsigned long long>(total - first));
    int emitted = 0;
    const bool newest_first = json_get_int(request, "newest", 0) != 0;
    // seq_lo moves the start only when reading oldest first; newest first always ranges over all
    // that is held. With first 4, total 10 and seq_lo 7, oldest first reads 7, 8, 9 and newest
    // first reads 9 down to 4.
    const u64 span = newest_first ? total - first : total - seq_lo;
    for (u64 k = 0; k < span && emitted < count && text.length < limit; ++k) {
        const u64 seq = newest_first ? total - 1 - k : seq_lo + k;
        // Sequence number 1048577 is found in slot 1. Whatever fills the ring has to place records
        // by the same rule.
        const TransitionRecord &r = s_wtrace_trans[seq % TRANS_SLOTS];
        if (addresses.keeps(r.addr)) put_trans_entry(text, emitted++ ? "," : "", r);
    }
    text.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(reply.buffer);
}
