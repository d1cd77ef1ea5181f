// The CD-ROM controller, the disc image and its tray as a tool sees and
// switches them: the instant-load rate, the warm route, reinsertion and disc
// selection, and the controller's state, rings and last sector.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "disc_tray.h"
#include "dma.h"

namespace {

// A CD interrupt code replaced before the guest acknowledged it; nothing
// advances these in this design.
u32 g_cd_overwrite_count = 0;
u8 g_cd_overwrite_first_prev = 0, g_cd_overwrite_first_new = 0, g_cd_overwrite_last_prev = 0, g_cd_overwrite_last_new = 0;
u32 g_cd_overwrite_first_frame = 0, g_cd_overwrite_last_frame = 0;

// Returns an object left open on purpose: the caller adds its members, each with a leading comma,
// and the closing brace.
std::string cd_head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true"; }
const char *cd_bool(int v) { return v ? "true" : "false"; }

// Upper and lower case are different kinds: S is a sector but s a skipped one, and D is a DMA but
// d a CD audio sector.
const char *trace_kind_name(u8 kind) {
    switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

// The array is indexed by the origin number, so its order is part of the meaning, and the bound of
// 6 must grow with it when a name is added. Numbers outside 0 to 6 give unknown, as 0 does.
const char *origin_name(int origin) {
    static const char *const names[] = {"unknown", "menu", "hotkey_reinsert", "debug_select", "debug_reinsert",
                                        "debug_menu", "auto"};
    return origin >= 0 && origin <= 6 ? names[origin] : "unknown";
}

// Result 0 is the success value that the reinsert and select commands also test for. As with the
// origins, the array order and the bound of 4 belong together.
const char *result_name(int result) {
    static const char *const names[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return result >= 0 && result <= 4 ? names[result] : "unknown";
}

// Two digits per byte with no separator, so 0x0A and 0xFF give 0aff. The three-byte buffer holds
// the two digits and the terminator.
std::string hex_lower(const u8 *bytes, u32 count) {
    std::string out;
    char pair[3];
    for (u32 i = 0; i < count; ++i) std::snprintf(pair, sizeof pair, "%02x", bytes[i]), out += pair;
    return out;
}

// Builds a JSON array of strings, since JSON has no hexadecimal numbers; a count of 0 gives an
// empty array.
std::string byte_array(const u8 *bytes, u32 count) {
    std::string out = "[";
    for (u32 i = 0; i < count; ++i) out += debug_format("%s\"0x%02X\"", i ? "," : "", bytes[i]);
    return out + "]";
}

// Both ends are inclusive and a negative bound means no limit: lo 100 with hi -1 accepts frame 100
// and everything after it. The sign is tested before the cast, because -1 as a u32 would be
// 4294967295.
bool in_frames(u32 frame, int lo, int hi) {
    return (lo < 0 || frame >= static_cast<u32>(lo)) && (hi < 0 || frame <= static_cast<u32>(hi));
}

// Sequence number of the oldest record a ring can still hold. With 1000 records written and a
// capacity of 256 it is 744, leaving 744 to 999. The comparison keeps the unsigned subtraction
// from wrapping while the ring is not yet full.
u64 oldest_of(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }

}  // namespace

void debug_cmd_cdrom_instant_rate(int id, const char *request) {
    const int n = json_get_int(request, "n", 0);
    if (n > 0) cdrom_set_instant_rate(n);
    // The rate is read back from the controller rather than echoed from the request, so the reply
    // shows the value in force even when n was absent or not positive.
    debug_server_send_line((cd_head(id) + ",\"instant_max_per_frame\":" + std::to_string(cdrom_get_instant_rate()) + "}\n").c_str());
}

void debug_cmd_warm_cd_route(int id, const char *request) {
    const int enable = json_get_int(request, "enable", -1);
    // The default of -1 matches neither value, so a request without enable only queries; other
    // numbers are ignored in the same way.
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
    char stats[512] = "";
    cdrom_warm_route_stats_json(stats, sizeof stats);
    // The statistics are bare members without braces. The comma is added only when there is text,
    // or an empty result would leave a trailing comma and break the JSON.
    debug_server_send_line((cd_head(id) + (stats[0] ? "," : "") + stats + "}\n").c_str());
}

void debug_cmd_cd_reinsert(int id, const char *) {
    // Passes disc number 0, a value debug_cmd_disc_select never hands to the tray, as it treats 0
    // as a plain query.
    const int result = psx_disc_tray_cycle(0, PSX_DISC_TRAY_ORIGIN_DEBUG_REINSERT);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, cd_bool(result == 0), cd_bool(cdrom_has_disc()));
}

void debug_cmd_disc_select(int id, const char *request) {
    const int count = cdrom_disc_roster_count();
    if (count == 0) return debug_reply_error(id, "no multi-disc roster registered");
    const int n = json_get_int(request, "n", 0);
    // The tray is cycled before the reply is put together, so selected, has_disc and the sector
    // and track counts describe the state after the change. With n at 0 nothing moves and ok is
    // true.
    const int result = n ? psx_disc_tray_cycle(n, PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT) : 0;
    std::string reply = debug_format("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, cd_bool(result == 0),
                            count, cdrom_disc_selected());
    // One buffer serves all the paths; each is copied into the reply before the next overwrites
    // it.
    std::vector<char> escaped(2048);
    for (int disc = 1; disc <= count; ++disc) {
        const char *path = cdrom_disc_roster_path(disc);
        // A null path becomes an empty string instead of being skipped, so that disc n stays at
        // position n - 1 of the array.
        json_escape_string(escaped.data(), escaped.size(), path ? path : "");
        reply += std::string(disc > 1 ? "," : "") + "\"" + escaped.data() + "\"";
    }
    reply += debug_format("],\"has_disc\":%s,\"sectors\":%d,\"tracks\":%d}", cd_bool(cdrom_has_disc()),
                 cdrom_mounted_sector_count(), cdrom_mounted_track_count());
    debug_server_send_line(reply.c_str());
}

void debug_cmd_cdrom_timing(int id, const char *request) {
    // The reset comes before the statistics are read, so a resetting request answers with the
    // fresh values, not the ones it discarded.
    if (json_get_int(request, "reset", 0) == 1) cdrom_timing_reset();
    char stats[2048] = "";
    cdrom_timing_stats_json(stats, sizeof stats);
    debug_server_send_line((cd_head(id) + (stats[0] ? "," : "") + stats + "}\n").c_str());
}

void debug_cmd_cdrom_trace_clear(int id, const char *) {
    cdrom_debug_clear_trace();
    debug_server_send_line((cd_head(id) + "}").c_str());
}

void debug_cmd_cdrom_command_history_clear(int id, const char *) {
    cdrom_debug_clear_command_history();
    debug_server_send_line((cd_head(id) + "}").c_str());
}

void debug_cmd_cdrom_sector_history_clear(int id, const char *) {
    cdrom_debug_clear_sector_history();
    debug_server_send_line((cd_head(id) + "}").c_str());
}

// Takes one snapshot and formats it in three pieces that form a single object. Several reply keys
// differ from the fields behind them: sector_available is fifo_unread, read_hold_cycles is
// irq_present_remaining, read_hold_events is pending_aux_flag and phase is queued_busy. Tools see
// the keys, so renaming a field must not change them.
void debug_cmd_cdrom_state(int id, const char *) {
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    // This piece and the next end in a comma because another follows; the last one closes the
    // object. A member added at a seam must keep that.
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
                            "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                            "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
                            "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],"
                            "\"read_cmd\":\"0x%02X\",\"read_delay\":%u,",
                            id, debug_ull(s.trace_count), s.disc_present, s.index_reg, s.stat_reg, s.request_reg, s.irq_enable,
                            s.irq_flag, s.mode_reg, s.param_count, s.response_read, s.response_count, s.fifo_unread,
                            s.fifo_pos, s.fifo_size, s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd,
                            s.read_delay);
    reply += debug_format("\"read_hold_cycles\":%u,\"read_hold_events\":%u,\"int1_pended\":%llu,\"int1_lost\":%llu,"
                 "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
                 "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
                 "\"seek_msf\":[%u,%u,%u],",
                 s.irq_present_remaining, s.pending_aux_flag, debug_ull(s.int1_pended), debug_ull(s.int1_lost), u32(s.pending_dataready),
                 debug_ull(s.accel_consumer_waits), debug_ull(s.accel_consumer_wait_cycles), debug_ull(s.ring_starved),
                 debug_ull(s.ring_dropped), s.filter_file, s.filter_channel, s.cd_muted, s.seek_min, s.seek_sec, s.seek_sect);
    reply += debug_format("\"pending\":{\"cmd\":\"0x%02X\",\"active\":%u,\"delay\":%u,\"phase\":%u},"
                 "\"last_sector\":{\"lba\":%d,\"size\":%u,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
                 s.pending_cmd, s.pending_active, s.pending_remaining, u32(s.queued_busy),
                 static_cast<s32>(s.last_sector_lba), s.last_sector_size, s.last_sector_frame, s.last_sector_mode,
                 s.last_sector_have_raw, s.i_stat);
    debug_server_send_line(reply.c_str());
}

void debug_cmd_cd_overwrite(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                          "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                          id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new,
                          g_cd_overwrite_first_frame, g_cd_overwrite_last_prev, g_cd_overwrite_last_new,
                          g_cd_overwrite_last_frame);
}

void debug_cmd_cdrom_bursts(int id, const char *request) {
    // The clamp is also the bound of the stack array below, so its upper limit and the array size
    // must stay the same constant. It runs on the signed value, before the cast could turn a
    // negative count into a huge one.
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 32), 1, int(kCdromBurstEntries)));
    CdromReadBurst bursts[kCdromBurstEntries];
    const u32 got = cdrom_get_bursts(bursts, count);
    // The reply leaves in several sends: this head, one per burst and the closing brackets. It is
    // valid JSON only once the last has gone out, so there must be no early return in between.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          debug_ull(cdrom_get_burst_total()), cdrom_get_instant_rate());
    for (u32 i = 0; i < got; ++i) {
        const CdromReadBurst &b = bursts[i];
        // Both end frames belong to the burst, hence the + 1: a burst from frame 100 to frame 103
        // lasts 4 frames. The ms member is the plain difference of the two ticks.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                              "\"divisor\":%u}",
                              i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                              debug_ull(b.last_tick - b.first_tick), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_fmt("]}\n");
}

void debug_cmd_cdrom_timing_dump(int id, const char *request) {
    const u64 tail = static_cast<u64>(std::clamp(json_get_int(request, "tail", 1024), 1, int(kCdromTimingEntries)));
    const int lo = json_get_int(request, "lba_lo", -1), hi = json_get_int(request, "lba_hi", -1);
    const u64 total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, debug_ull(total));
    // With 5000 records written and a tail of 100 this starts at 4900; a tail larger than total
    // starts at 0, because min keeps the subtraction from wrapping. The tail is already clamped to
    // the ring size, so the second term matters only if that clamp changes.
    const u64 start = std::max(total - std::min(total, tail), oldest_of(total, kCdromTimingEntries));
    // A flag, not the sequence number, decides on the comma, since any of the records, the first
    // included, may be filtered out.
    bool first = true;
    for (u64 seq = start; seq < total; ++seq) {
        CdromTimingRecord r{};
        if (!cdrom_timing_record(seq, &r)) continue;
        // The window was fixed before this filter, so a tail of 100 with an LBA range looks at the
        // last 100 records and may list far fewer. Both bounds are inclusive and a negative one is
        // open.
        if ((lo >= 0 && r.lba < lo) || (hi >= 0 && r.lba > hi)) continue;
        // The low six bits of flags are unpacked in the order data, dma, pended, lost, irq_armed,
        // intc_seen. A value of 0x13 has bits 0, 1 and 4 set, so data, dma and irq_armed are 1 and
        // the rest are 0.
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%d,\"dma\":%d,\"pended\":%d,\"lost\":%d,\"irq_armed\":%d,\"intc_seen\":%d}",
                              first ? "" : ",", debug_ull(r.seq), r.lba, r.frame, debug_ull(r.due_cycle), debug_ull(r.taken_cycle),
                              debug_ull(r.armed_cycle), debug_ull(r.exposed_cycle), r.flags & 1, (r.flags >> 1) & 1,
                              (r.flags >> 2) & 1, (r.flags >> 3) & 1, (r.flags >> 4) & 1, (r.flags >> 5) & 1);
        first = false;
    }
    debug_server_send_fmt("]}\n");
}

void debug_cmd_cdrom_sector_dump(int id, const char *request) {
    // A negative offset is raised to 0 before the cast, which would otherwise make it a very large
    // one.
    const u32 offset = static_cast<u32>(std::max(json_get_int(request, "offset", 0), 0));
    // The upper limit of 2340 is the size of the bytes array, so the two numbers must change
    // together.
    const u32 len = static_cast<u32>(std::clamp(json_get_int(request, "len", 128), 1, 2340));
    u8 bytes[2340];
    CdromLastSectorInfo info{};
    // The array is not initialised, so only the bytes reported as copied may be printed. The
    // smaller of copied and len bounds the hex text and is also what the reply gives as len.
    const u32 copied = cdrom_debug_copy_last_sector(offset, len, bytes, &info);
    // The text is built on one temporary string, and the pointer from c_str stays valid because
    // that temporary lives until the send call has returned.
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%d,\"size\":%d},"
                               "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                               "\"offset\":%u,\"len\":%u,\"hex\":\"",
                               id, info.fifo_unread, info.fifo_pos, info.fifo_size, info.last_sector_lba,
                               info.last_sector_size, info.last_sector_frame, info.last_sector_mode,
                               info.last_sector_have_raw, offset, std::min(copied, len))
                               .append(hex_lower(bytes, std::min(copied, len)))
                               .append("\"}")
                               .c_str());
}

void debug_cmd_cdrom_sector_history(int id, const char *request) {
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 64), 1, int(kCdromHistoryEntries)));
    // Hexadecimal text; a bare number arrives as its hexadecimal text, so it keeps its decimal value.
    u32 wanted = 0;
    // The presence of lba is kept apart from its value, because 0 is a usable sector number and
    // cannot stand for no filter.
    const bool filter = json_get_hex(request, "lba", &wanted) != 0;
    // The detour through s32 restores negative numbers: 0xFFFFFF6A becomes -150 and can match a
    // record's signed lba.
    const s64 lba = static_cast<s32>(wanted);
    const CdromSectorRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_sector_history(&ring);
    const u64 oldest = oldest_of(total, kCdromHistoryEntries);
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, debug_ull(total), debug_ull(oldest));
    u64 emitted = 0;
    // Walks from the newest record back, so the entries come out newest first and count limits the
    // matches, not the records examined. Decrementing inside the body keeps seq from passing below
    // 0, and an absent ring gives an empty list.
    for (u64 seq = total; seq > oldest && emitted < count && ring;) {
        --seq;
        const CdromSectorRecord &r = ring[seq % kCdromHistoryEntries];
        // A record belongs to seq only if it carries that number; a slot holding another one is
        // skipped rather than reported under the wrong position.
        if (r.seq != seq || (filter && r.lba != lba)) continue;
        // At most 128 data bytes are shown. bytes_len gives this number, while size gives the
        // record's own length.
        const u32 shown = std::min<u32>(r.copied, 128);
        reply += debug_format("%s{\"seq\":%llu,\"lba\":%d,\"size\":%u,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                     "\"raw_mode\":%u,\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
                     "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                     emitted ? "," : "", debug_ull(r.seq), r.lba, r.length, r.frame, r.mode_reg, r.have_raw, r.header_mode,
                     r.xa_file, r.xa_channel, r.xa_submode, r.xa_coding, r.decoded, r.audio, r.filed, shown);
        reply += hex_lower(r.data, shown) + "\"}";
        ++emitted;
    }
    // The number emitted is known only after the loop, which is why it follows the entries.
    debug_server_send_line((reply + "],\"emitted\":" + std::to_string(emitted) + "}").c_str());
}

void debug_cmd_cdrom_command_history(int id, const char *request) {
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 128), 1, int(kCdromHistoryEntries)));
    const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
    const CdromCommandRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_command_history(&ring);
    const u64 oldest = oldest_of(total, kCdromHistoryEntries);
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, debug_ull(total), debug_ull(oldest));
    u64 emitted = 0;
    // Same backward walk as the sector history: newest first, with count applied after the frame
    // filter. A narrow frame range may therefore search the whole ring.
    for (u64 seq = total; seq > oldest && emitted < count && ring;) {
        --seq;
        const CdromCommandRecord &r = ring[seq % kCdromHistoryEntries];
        if (r.seq != seq || !in_frames(r.frame, lo, hi)) continue;
        reply += debug_format("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":",
                     emitted ? "," : "", debug_ull(r.seq), debug_ull(r.cycle), r.frame,
                     r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown", r.cmd, r.param_count);
        // The printed param_count is the recorded value, but the array stops at 16 elements so a
        // larger count cannot read past what is listed. The response bytes below get the same
        // limit.
        reply += byte_array(r.params, std::min<u32>(r.param_count, 16));
        reply += debug_format(",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                     "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                     "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                     "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
                     r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec,
                     r.seek_sect, r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd,
                     r.pending_active, r.queued_cmd, r.queued_busy, r.func_addr, r.last_store_pc, r.i_stat);
        reply += byte_array(r.response, std::min<u32>(r.response_count, 16)) + "}";
        ++emitted;
    }
    debug_server_send_line((reply + "],\"emitted\":" + std::to_string(emitted) + "}").c_str());
}

void debug_cmd_cdrom_trace_dump(int id, const char *request) {
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 256), 1, int(kCdromTraceEntries)));
    const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
    const CdromTraceEntry *ring = nullptr;
    const u64 total = cdrom_debug_get_trace(&ring);
    const u64 oldest = oldest_of(total, kCdromTraceEntries);
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, debug_ull(total), debug_ull(oldest));
    u64 emitted = 0;
    // Unlike the two histories, this runs oldest to newest and fixes its window first: with total
    // 1000 and count 256 it begins at 744. The frame filter then only thins out that window, so
    // older matching entries are not found unless count is raised.
    for (u64 seq = std::max(total - std::min(total, count), oldest); seq < total && ring; ++seq) {
        const CdromTraceEntry &e = ring[seq % kCdromTraceEntries];
        if (e.seq != seq || !in_frames(e.frame, lo, hi)) continue;
        reply += debug_format("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                     "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
                     "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                     "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                     "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%u,\"reading\":%u,"
                     "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                     emitted ? "," : "", debug_ull(e.seq), trace_kind_name(e.kind), e.address, e.value, e.width, e.func_addr,
                     e.last_store_pc, e.frame, e.i_stat, e.index_reg, e.stat_reg, e.request_reg, e.irq_enable,
                     e.irq_flag, e.mode_reg, e.param_count, e.response_read, e.response_count, e.fifo_unread,
                     e.fifo_pos, e.fifo_size, e.pending_cmd, e.pending_active, e.pending_remaining, e.reading,
                     e.read_cmd, e.read_delay);
        ++emitted;
    }
    debug_server_send_line((reply + "],\"emitted\":" + std::to_string(emitted) + "}").c_str());
}

void debug_cmd_disc_tray_log(int id, const char *) {
    const PsxDiscTrayLogEntry *ring = nullptr;
    const u64 total = psx_disc_tray_log(&ring);
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, debug_ull(total));
    // Everything still held is listed, oldest first. Before the log is full, n equals total and
    // the walk starts at 0; an empty log gives an empty array.
    const u64 n = std::min<u64>(total, PSX_DISC_TRAY_LOG_ENTRIES);
    for (u64 seq = total - n; seq < total && ring; ++seq) {
        const PsxDiscTrayLogEntry &e = ring[seq % PSX_DISC_TRAY_LOG_ENTRIES];
        // Nothing is skipped here, so the first entry can be recognised by arithmetic: with total
        // 40 and 16 kept, it is 24, and 24 + 16 equals 40.
        reply += debug_format("%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
                     "\"result\":\"%s\",\"rewind_dropped\":%d}",
                     seq + n == total ? "" : ",", debug_ull(e.seq), debug_ull(e.cycle), origin_name(e.origin), e.requested, e.from,
                     e.to, result_name(e.result), e.rewind_dropped);
    }
    debug_server_send_line((reply + "]}").c_str());
}

void debug_cmd_cd_read_log(int id, const char *request) {
    const u64 tail = static_cast<u64>(std::max(json_get_int(request, "tail", 256), 0));
    const int lo = json_get_int(request, "lba_lo", -1), hi = json_get_int(request, "lba_hi", -1);
    const u64 max_entries = static_cast<u64>(std::max(json_get_int(request, "max_entries", 65536), 0));
    const u64 total = cd_dma_log_get_total();
    const u64 kept = std::min<u64>(total, 65536);  // index 0 is the oldest kept
    // Works on positions among the kept entries, not on running numbers: with total 70000, kept is
    // 65536 and a tail of 256 starts at 65280. A tail of 0 lists nothing.
    const u64 start = kept - std::min(kept, tail);
    // The entries are gathered before the head is sent, because count precedes them in the reply
    // and depends on the filter.
    std::string entries;
    u64 count = 0;
    // The walk goes forward and ends once max_entries matches are found, so a small limit drops
    // the newest matches, not the oldest.
    for (u64 index = start; index < kept && count < max_entries; ++index) {
        s32 lba = -1;
        u32 dest = 0, size = 0;
        cd_dma_log_get_entry(static_cast<u32>(index), &lba, &dest, &size);
        if ((lo >= 0 && lba < lo) || (hi >= 0 && lba > hi)) continue;
        entries += debug_format("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", count ? "," : "", lba, dest, size);
        ++count;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"entries\":[", id, debug_ull(total), debug_ull(count));
    // Without a match there is no line to send, and the head and the closing brackets alone make
    // an empty array.
    if (!entries.empty()) debug_server_send_line(entries.c_str());
    debug_server_send_fmt("]}\n");
}
