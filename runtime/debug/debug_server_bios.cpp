// The BIOS and the dispatcher as the debug tools see them: the image identity,
// HLE and BIOS calls, console output, overrides, dispatch misses and the
// BIOS event control blocks read straight from guest RAM.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bios_hle.h"
#include "cpu_state.h"
#include "debug_dispatch_rings.h"
#include "debug_recorders.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "dirty_ram.h"
#include "func_override.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"

namespace {

// Upper size for the call and miss listings, 2,097,152 bytes. Their loops stop a little below it,
// to leave room for one more entry and the closing brackets.
constexpr std::size_t TWO_MIB = 2u << 20;
constexpr u32 EVCB_RING_CAP = 4096;
// Sizes the local block table in debug_cmd_evcb_snapshot. The byte threshold there is worked out
// from this number, so change both together.
constexpr u32 EVCB_MAX_ENTRIES = 32;

// Appends a formatted piece; the dumps grow a std::string kept under a limit.
__attribute__((format(printf, 2, 3))) void add(std::string &out, const char *format, ...) {
    char piece[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // vsnprintf returns the full length even when it had to cut the text, so the append is held to
    // the 1023 characters really present: a piece of 1500 adds 1023. A negative result, a
    // formatting error, adds nothing.
    if (n > 0) out.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
}


// Sends a reply that ends in a line feed of its own, so an empty line follows it.
void send_with_empty_line(std::string &line) {
    // Changes the caller's string, so this should be the last use of it.
    line += '\n';
    debug_server_send_line(line.c_str());
}

// Builds a little-endian word from single bytes, so the address need not be aligned: bytes 78 56
// 34 12 give 0x12345678. Each byte is widened to u32 before its shift, which keeps a high top byte
// out of a signed int's sign bit.
u32 guest_word(u32 address) {
    return u32(psx_read_byte(address)) | u32(psx_read_byte(address + 1)) << 8 | u32(psx_read_byte(address + 2)) << 16 |
           u32(psx_read_byte(address + 3)) << 24;
}

}  // namespace

void debug_cmd_bios_info(int id, const char *) {
    const PsxBiosImage &image = psx_bios_image;
    // Word sum of the BIOS in memory. The reply's match is 1 when it equals the sum recorded in
    // the image description, and both sums are sent so that a mismatch can be looked into.
    const u32 loaded = memory_get_bios_checksum();
    char line[1024];
    std::snprintf(line, sizeof line,
                  "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                  "\"bundled\":%u,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                  "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                  "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                  id, image.image_id ? image.image_id : "", image.sha256 ? image.sha256 : "", image.crc32, image.size,
                  image.bundled, image.kbless_ram_lo, image.kbless_ram_hi, image.kbless_rom_off,
                  image.shell_entry_phys, image.deliver_event_ret, image.image_wordsum, loaded,
                  loaded == image.image_wordsum ? 1 : 0);
    debug_server_send_line(line);
}

// Without a positive tail the reply holds just the backend state and the total, even if since is
// given. To list records from a sequence number on, send since together with a tail above 0; the
// tail's size then no longer matters.
void debug_cmd_hle_dump(int id, const char *request) {
    const int tail = json_get_int(request, "tail", 0);
    const int since = json_get_int(request, "since", -1);
    const int fn = json_get_int(request, "fn", -1);
    const int route = json_get_int(request, "route", -1);
    const u64 total = psx_hle_ring_seq();
    std::string line = debug_reply_head(id);
    if (tail <= 0) {
        add(line, ",\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}",
            psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
            static_cast<unsigned long long>(total));
        send_with_empty_line(line);
        return;
    }
    // Oldest sequence number the ring can still hold. Until the ring has filled up once, that is
    // 0.
    const u64 window = total > PSX_HLE_RING_ENTRIES ? total - PSX_HLE_RING_ENTRIES : 0;
    u64 start;
    // Taking the smallest of the three keeps the unsigned subtraction from going below zero. With
    // 1000 records written and a tail of 50 that the ring can hold, the listing starts at 950. A
    // since older than the window is moved up to it; one at or past the total gives an empty list.
    if (since < 0) start = total - std::min<u64>({total, PSX_HLE_RING_ENTRIES, static_cast<u64>(tail)});
    else start = std::max<u64>(static_cast<u64>(since), window);
    add(line, ",\"total\":%llu,\"start\":%llu,\"entries\":[", static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(start));
    // Tested before an entry is added, so the 512 bytes below 8 MiB must cover one whole entry,
    // the closing text and the line feed.
    constexpr std::size_t limit = (8u << 20) - 512;
    bool first = true, truncated = false;
    for (u64 seq = start; seq < total; ++seq) {
        if (line.size() > limit) {
            truncated = true;
            break;
        }
        const PsxHleRingRecord *r = psx_hle_ring_entry(seq);
        // The filters run after the start was chosen, so a tail of 50 with fn set looks at 50
        // records and may list fewer. A sequence number without a record is skipped as well.
        if (!r || (fn >= 0 && r->function != u32(fn)) || (route >= 0 && r->outcome != u32(route))) continue;
        add(line,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
            "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
            first ? "" : ",", static_cast<unsigned long long>(r->seq), static_cast<unsigned long long>(r->first_cycle),
            static_cast<unsigned long long>(r->last_cycle), r->vector, r->function, r->a[0], r->a[1], r->a[2], r->a[3],
            r->r31, r->result, r->repeat, r->tcb, r->in_exception, r->outcome);
        // Set only after an entry was written. Comparing with the start would leave a stray comma
        // when the first record is filtered out.
        first = false;
    }
    add(line, "],\"truncated\":%d}", truncated ? 1 : 0);
    send_with_empty_line(line);
}

void debug_cmd_bioscall_dump(int id, const char *request) {
    const int tail = json_get_int(request, "tail", 0);
    const int index = json_get_int(request, "index", -1);
    char table_text[32];
    // Whether a table was sent is kept apart from its value, so table 0 can be asked for too. Base
    // 0 lets the text be hex or decimal: "0xA0" and "160" select the same table.
    const bool by_table = json_get_str(request, "table", table_text, sizeof table_text) != nullptr;
    const u32 table = by_table ? static_cast<u32>(std::strtoul(table_text, nullptr, 0)) : 0;
    // A filter that wasn't sent lets everything through; with both sent, an entry must match both.
    // The counts and the ring listing share this test.
    const auto wanted = [&](u32 t, u32 i) { return (index < 0 || i == u32(index)) && (!by_table || t == table); };
    const u64 total = bioscall_total();
    std::string line = debug_reply_head(id);
    bool first = true;
    if (tail <= 0) {
        add(line, ",\"total\":%llu,\"unique\":%u,\"counts\":[", static_cast<unsigned long long>(total),
            bioscall_unique_count());
        const BioscallCount *counts = bioscall_counts();
        for (u32 slot = 0; slot < BIOSCALL_UNIQUE && line.size() <= TWO_MIB - 256; ++slot) {
            const BioscallCount &c = counts[slot];
            // A count of zero marks a slot with nothing to report. The whole table is walked, so
            // used slots need not lie together.
            if (!c.count || !wanted(c.table, c.index)) continue;
            add(line, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", c.table, c.index,
                static_cast<unsigned long long>(c.count));
            first = false;
        }
    } else {
        // Bounded by the total as well as the ring size, so total - n can't wrap. The reply's
        // "tail" is this n, taken before filtering, and may exceed the number of entries listed.
        const u64 n = std::min<u64>({static_cast<u64>(tail), BIOSCALL_RING, total});
        add(line, ",\"total\":%llu,\"tail\":%llu,\"entries\":[", static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(n));
        for (u64 seq = total - n; seq < total && line.size() <= TWO_MIB - 512; ++seq) {
            const BioscallEntry &e = bioscall_entry(seq);
            if (!wanted(e.table, e.index)) continue;
            add(line,
                "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                "\"in_exc\":%u,\"frame\":%u}",
                first ? "" : ",", static_cast<unsigned long long>(e.seq), e.table, e.index, e.func, e.a0, e.a1, e.a2,
                e.a3, e.ra, e.current_func, e.in_exc, e.frame);
            first = false;
        }
    }
    // Both branches leave their array open, and this closes it for either one.
    line += "]}";
    send_with_empty_line(line);
}

void debug_cmd_guest_tty_dump(int id, const char *request) {
    // Held between 0 and 65536 before it becomes the vector's size; a negative value would
    // otherwise turn into a huge unsigned one.
    int tail = json_get_int(request, "tail", 4096);
    if (tail > 65536) tail = 65536;
    if (tail < 0) tail = 0;
    std::vector<u8> bytes(static_cast<std::size_t>(tail));
    u64 total = 0;
    const std::size_t count = tail ? psx_guest_tty_snapshot(bytes.data(), bytes.size(), &total) : 0;
    // A tail of 0 still reports the total, so the snapshot is called with no buffer just to fetch
    // it.
    if (!tail) psx_guest_tty_snapshot(nullptr, 0, &total);
    std::string line = debug_reply_head(id) + ",\"total\":" + std::to_string(total) + ",\"tail\":" + std::to_string(count) +
                       ",\"hex\":\"";
    // Console bytes go out as hex, so quotes, control codes and bytes that aren't valid text can't
    // break the JSON. Each byte becomes two digits, high half first: 0x4A is sent as "4a".
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 15];
    }
    line += "\"}";
    send_with_empty_line(line);
}

void debug_cmd_kernel_bless(int id, const char *) {
    // The labels below rest on the position of each figure, so this order and size must agree with
    // what psx_kernel_bless_stats fills in.
    u64 s[8] = {};
    psx_kernel_bless_stats(s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                          id, static_cast<unsigned long long>(s[0]), static_cast<unsigned long long>(s[1]),
                          static_cast<unsigned long long>(s[2]), static_cast<unsigned long long>(s[3]),
                          static_cast<unsigned long long>(s[4]), static_cast<unsigned long long>(s[5]),
                          static_cast<unsigned long long>(s[6]), static_cast<unsigned long long>(s[7]));
}

void debug_cmd_func_override(int id, const char *) {
    // Greatest length of the line. The test before each append adds 2 for the closing brackets.
    // The count in the head is the full number of overrides, so a list cut short shows up as fewer
    // entries than that.
    constexpr std::size_t limit = 16127;
    std::string line = debug_reply_head(id) + ",\"count\":" + std::to_string(func_override_count()) + ",\"overrides\":[";
    for (int i = 0; i < func_override_count(); ++i) {
        char name[64] = {};
        u32 address = 0, guarded = 0;
        u64 calls = 0, misses = 0;
        s32 credit = 0;
        // A failed read ends the list here; the entries gathered so far are still sent.
        if (!func_override_get_ex(i, name, sizeof name, &address, &calls, &misses, &guarded, &credit)) break;
        char escaped[160];
        // The name is escaped because it is placed inside a JSON string.
        json_escape_string(escaped, sizeof escaped, name);
        std::string entry;
        // Leaves the object open after "credit", since the next step adds a value whose type
        // varies.
        add(entry, "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%u,\"credit\":",
            i ? "," : "", escaped, address, static_cast<unsigned long long>(calls),
            static_cast<unsigned long long>(misses), guarded);
        // A negative credit is sent as the string "self", others as a number, so a reader of the
        // reply must accept both types.
        entry += credit < 0 ? std::string("\"self\"}") : std::to_string(credit) + "}";
        // Only whole entries, so the line stays valid JSON.
        if (line.size() + entry.size() + 2 > limit) break;
        line += entry;
    }
    line += "]}";
    debug_server_send_line(line.c_str());
}

void debug_cmd_unknown_dispatch_log(int id, const char *request) {
    const int tail = json_get_int(request, "tail", 0);
    const u64 total = crash_trace_unknown_seq_get();
    std::string line = debug_reply_head(id);
    // Both figures are put into the line before the summary below wipes the counts.
    add(line, ",\"total\":%llu,\"unique\":%u", static_cast<unsigned long long>(total),
        crash_trace_unknown_unique_count());
    bool first = true;
    if (tail <= 0) {
        line += ",\"summary\":[";
        // This is the live table, not a copy. The loop writes to it, so a way out of this branch
        // that skips the rebuild would leave the counts damaged.
        UnknownDispatchCount *counts = unknown_dispatch_counts();
        for (int row = 0; row < 200 && line.size() <= TWO_MIB - 128; ++row) {
            UnknownDispatchCount *best = nullptr;
            // Finds the largest count left in each pass. Counts of 5, 9 and 2 come out as 9, 5, 2;
            // on a tie the lower slot goes first, as the comparison is strict.
            for (u32 slot = 0; slot < UNKNOWN_DISPATCH_UNIQUE; ++slot)
                if (counts[slot].count && (!best || counts[slot].count > best->count)) best = &counts[slot];
            if (!best) break;
            add(line, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", first ? "" : ",", best->phys,
                static_cast<unsigned long long>(best->count));
            // Zero marks the slot as already listed, so the next pass finds the next largest. Once
            // none is left, best stays null and the loop ends before 200 rows.
            best->count = 0;
            first = false;
        }
        // The summary used the counts up; they start again from what the ring holds.
        unknown_dispatch_rebuild_counts();
    } else {
        // Limited by the total too, so the first sequence number can't fall below zero early in a
        // run.
        const u64 n = std::min<u64>({static_cast<u64>(tail), UNKNOWN_DISPATCH_RING, total});
        add(line, ",\"tail\":%llu,\"entries\":[", static_cast<unsigned long long>(n));
        for (u64 seq = total - n; seq < total && line.size() < TWO_MIB - 255; ++seq) {
            UnknownDispatchEntry e{};
            crash_trace_unknown_get(&e, seq);
            add(line,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":\"0x%08X\",\"frame\":%u}",
                first ? "" : ",", static_cast<unsigned long long>(e.seq), e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
            first = false;
        }
    }
    line += "]}";
    send_with_empty_line(line);
}

void debug_cmd_segment_misses(int id, const char *request) {
    const int tail = json_get_int(request, "tail", 0);
    const u64 total = psx_segment_miss_total();
    std::string line = debug_reply_head(id);
    add(line, ",\"total\":%llu,\"unique\":%u", static_cast<unsigned long long>(total), psx_segment_miss_unique());
    if (tail <= 0) {
        // Parallel arrays: index i describes one miss in each of the four. Their length must equal
        // the 200 passed as capacity.
        u32 pcs[200], homes[200], kinds[200];
        u64 counts[200];
        const u32 n = psx_segment_miss_summary(pcs, homes, counts, kinds, 200);
        line += ",\"summary\":[";
        // Both listings here stop just under 512 KiB, or 524,288 bytes: 112 bytes are kept back
        // for a summary row and 160 for the longer ring entry below.
        for (u32 i = 0; i < n && line.size() < 524176; ++i)
            add(line, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
                homes[i], static_cast<unsigned long long>(counts[i]), psx_segment_miss_kind_name(kinds[i]));
    } else {
        const u64 n = std::min<u64>({static_cast<u64>(tail), SEGMENT_MISS_RING, total});
        add(line, ",\"tail\":%llu,\"entries\":[", static_cast<unsigned long long>(n));
        for (u64 seq = total - n; seq < total && line.size() < 524128; ++seq) {
            SegmentMissRecord r{};
            psx_segment_miss_get(&r, seq);
            // No filter skips records in this listing, so comparing with the first sequence number
            // is enough to place the commas.
            add(line,
                "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,"
                "\"kind\":\"%s\"}",
                seq == total - n ? "" : ",", static_cast<unsigned long long>(r.seq), r.pc, r.home, r.ra, r.sp, r.frame,
                psx_segment_miss_kind_name(r.kind));
        }
    }
    line += "]}";
    send_with_empty_line(line);
}

void debug_cmd_dispatch_stats(int id, const char *) {
    // Gives the totals without any listing. The miss figures come from the same calls that head
    // the unknown dispatch and segment miss replies, so they can be compared directly.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, static_cast<unsigned long long>(g_dispatch_static_hits),
                          static_cast<unsigned long long>(crash_trace_unknown_seq_get()),
                          crash_trace_unknown_unique_count(), static_cast<unsigned long long>(psx_segment_miss_total()),
                          psx_segment_miss_unique());
}

void debug_cmd_dispatch_check(int id, const char *request) {
    char text[32] = "0";
    json_get_str(request, "addr", text, sizeof text);
    // Base 0 reads "0x" as hex and a leading 0 as octal, so "010" asks about address 8. Text that
    // doesn't start with a number becomes address 0.
    const u32 address = static_cast<u32>(std::strtoul(text, nullptr, 0));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}\n", id, address,
                          dispatch_unique_contains(address) ? "true" : "false");
}

void debug_cmd_dispatch_tail(int id, const char *request) {
    (void)json_get_int(request, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}\n");
}

void debug_cmd_evcb_snapshot(int id, const char *) {
    // Checked first because the reply prints guest registers through this pointer.
    if (!debug_cpu_ptr) {
        debug_reply_error(id, "no cpu ptr");
        return;
    }
    // The guest keeps the table's address at 0x120 and its length in bytes, not entries, at 0x124.
    const u32 base = guest_word(0x120), total_bytes = guest_word(0x124);
    // A block is 28 bytes. 923 is the last length that still divides to 32, as 33 * 28 is 924;
    // from there on the count stays at 32. A length of 280 gives 10 entries.
    const u32 entry_count = total_bytes > 923 ? EVCB_MAX_ENTRIES : total_bytes / 28;
    // Zero-filled, so an entry that isn't read from RAM is still listed, with zeros, and the list
    // agrees with entry_count.
    u32 blocks[EVCB_MAX_ENTRIES][5] = {};
    // Strips the segment bits to get an offset into RAM: with the RAM mask covering the low bits,
    // 0x8000E028 becomes 0xE028.
    const u32 offset = base & g_psx_ram_mask & 0x7FFFFFu;
    // A block is read only if its full 28 bytes lie inside RAM, though just its first five words
    // are kept. The blocks are copied before the first part of the reply goes out.
    for (u32 i = 0; i < entry_count && offset + (i + 1) * 28 <= g_psx_ram_size; ++i)
        for (u32 w = 0; w < 5; ++w) blocks[i][w] = guest_word(offset + i * 28 + w * 4);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    const CPUState *cpu = debug_cpu_ptr;
    // No ring supplies a sequence number here, so both fields carry the largest 64-bit value.
    // Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS convention. flag_755A is a single byte,
    // although it prints with eight digits.
    debug_server_send_fmt(
        "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
        "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
        "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
        ~0ull, ~0ull, base, total_bytes, entry_count, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], guest_word(0x7514),
        u32(psx_read_byte(0x755A)), guest_word(0x75C0), static_cast<u32>(debug_server_frame()));
    for (u32 i = 0; i < entry_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                              i, blocks[i][0], blocks[i][1], blocks[i][2], blocks[i][3], blocks[i][4]);
    }
    // Closes the entries and the snapshot object; the send after it closes the reply opened before
    // the snapshot.
    debug_server_send_line("]}");
    debug_server_send_line("}\n");
}

// Nothing records event-block walks in this build: the ring stays empty.
void debug_cmd_evcb_walk_dump(int id, const char *request) {
    // Before the server has ever been started the answer is an error, so a tool can tell that
    // state from an empty ring.
    if (!debug_server_ever_started()) {
        debug_reply_error(id, "evcb ring not allocated");
        return;
    }
    (void)json_get_int(request, "count", 8);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,"
                          "\"snapshots\":[",
                          id);
    debug_server_send_line("]}\n");
}

void debug_cmd_evcb_walk_stats(int id, const char *) {
    // Just ring_cap and max_entries carry values, both from the constants at the top; the counters
    // are fixed zeros.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
                          "\"pending_active\":0,\"ring_cap\":%u,\"max_entries\":%u}\n",
                          id, EVCB_RING_CAP, EVCB_MAX_ENTRIES);
}
