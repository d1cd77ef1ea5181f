// The geometry pipeline as a tool sees and switches it: the GTE registers,
// the precise-geometry switches, shadows and rings, the geometry and texture
// corrections and the exact normal-clip test.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_services.h"
#include "gte.h"
#include "gte_fgsrc.h"
#include "gte_precision.h"
#include "pgxp.h"
#include "widescreen.h"

namespace {

// Serves both as the size of the two row buffers and as the limit handed to the functions that
// fill them, so the two cannot drift apart.
constexpr int NCLIP_ROWS = 256;
// Tested before each slot is added, so the finished reply may run past it by one slot's text and
// the closing brackets.
constexpr std::size_t SHADOW_TEXT_LIMIT = 28671;

// A hex-text field ("0x" optional); fallback when absent.
u32 geo_hex(const char *request, const char *key, u32 fallback) {
    u32 value = fallback;
    return json_get_hex(request, key, &value) ? value : fallback;
}

// The tolerance's value: a number or a quoted number after the key; anything
// else (true, an object) leaves it unset.
bool tolerance_field(const char *request, float *value) {
    // The request is searched as plain text instead of through the json helpers, which lets one
    // path accept both a bare and a quoted number.
    const char *at = std::strstr(request, "\"tolerance\"");
    if (!at) return false;
    // The 11 skipped characters are the key with its two quotes. The loop runs over characters
    // from space to colon, which takes in digits, quotes, minus and point; a letter, a brace or
    // the terminating null ends it. For "tolerance": "0.5" it passes the colon, the space and the
    // quote, and strtod reads 0.5 and stops at the closing quote.
    for (at += 11; *at >= 0x20 && *at <= 0x3A; ++at) {
        if (*at == ' ' || *at == '"' || *at == ':') continue;
        if ((*at >= '0' && *at <= '9') || *at == '-' || *at == '.') {
            *value = static_cast<float>(std::strtod(at, nullptr));
            return true;
        }
        // Any other character, a comma for instance, ends the search, so the number of a later
        // field is never taken for the tolerance.
        return false;
    }
    return false;
}

// Members only, with no braces and no comma at either end. debug_cmd_pgxp places them at the top
// level of its reply, debug_cmd_geom_correction inside a nested object.
std::string pgxp_settings_members() {
    return debug_format("\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                        "\"preserve_projection\":%d,\"culling\":%d",
                        pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
                        pgxp_preserve_projection(), pgxp_culling());
}

const char *miss_reason_name(u8 reason) {
    static const char *const names[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    // The bound is written out by hand, so it has to grow with the table.
    return reason <= 4 ? names[reason] : "?";
}

// Each row becomes an array in the order key, calls, overridden, fallback, last frame. The count
// must not exceed the rows behind the pointer; 0 gives an empty array.
std::string nclip_rows(const GteNclipStat *rows, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += debug_format("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", rows[i].key, rows[i].calls,
                             rows[i].overridden, rows[i].fallback, rows[i].last_frame);
    return text + "]";
}

// One of the GTE diagnostic rings, which this build does not keep: the
// dump's text and entry count in the common outer shape.
void send_gte_dump(int id, const char *total_key, u64 total, std::size_t room,
                   int (*dump)(char *buffer, u32 size), const std::string &extra) {
    // The dump writes into this buffer and the result is appended as a null-terminated string. The
    // zero fill makes that valid even if the dump writes nothing.
    std::vector<char> text;
    try {
        text.assign(room, '\0');
    } catch (...) {
        // The requested room can run to megabytes, so a failed allocation becomes an error reply
        // and the exception does not leave the command.
        return debug_reply_error(id, "oom");
    }
    // A negative result from the dump is reported as 0 entries.
    const int emitted = std::max(dump(text.data(), static_cast<u32>(room)), 0);
    // The text in extra is inserted right after the "emitted" number, so it must be empty or start
    // with its own comma.
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"%s\":%llu,\"emitted\":%d%s,\"entries\":[", id,
                                        total_key, debug_ull(total), emitted, extra.c_str())
                               .append(text.data())
                               .append("]}")
                               .c_str());
}

}  // namespace

// Applies whatever fields are present, then replies with the state read back. An absent field
// reads as -1 and leaves its setting alone, so a request without fields is a plain query.
void debug_cmd_pgxp(int id, const char *request) {
    const int geometry = json_get_int(request, "geometry", -1);
    const int texture = json_get_int(request, "texture", -1);
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        // A geometry change is always followed by a texture call. Without a "texture" field the
        // current texture state, read after the geometry change, is written back.
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    // Pairs a request field with its setter. The value each setter returns is ignored, because the
    // reply reads the settings again.
    struct Switch {
        const char *key;
        int (*set)(int on);
    };
    static const Switch switches[] = {{"cpu_mode", pgxp_set_cpu_mode},
                                      {"position_fallback", pgxp_set_position_fallback},
                                      {"preserve_projection", pgxp_set_preserve_projection},
                                      {"culling", pgxp_set_culling}};
    for (const Switch &s : switches) {
        const int value = json_get_int(request, s.key, -1);
        // Values are reduced to 0 or 1 here, so 5 switches on just as 1 does.
        if (value >= 0) s.set(value != 0);
    }
    float tolerance = 0;
    // An explicit 0 is applied too, because the return value, not the number, tells whether the
    // field was there.
    if (tolerance_field(request, &tolerance)) pgxp_set_tolerance(tolerance);

    const DebugRendererHost &renderer = debug_renderer_host();
    // The renderer may lack any of these callbacks. The counters then stay at 0 and the reply
    // keeps its full shape.
    u64 depth_tris = 0, depth_clears = 0, seam_tris = 0, reasons[5] = {};
    if (renderer.pgxp_render_stats) renderer.pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
    if (renderer.pgxp_depth_clear_reasons) renderer.pgxp_depth_clear_reasons(reasons);
    // The five reason slots are named by position: config, area, fill, threshold, present. The
    // array filled by the renderer must keep that order.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,%s,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,"
                     "\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,"
                     "\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
                     id, pgxp_settings_members().c_str(), pgxp_test_suppress_depth(), pgxp_test_active(),
                     renderer.pgxp_depth ? renderer.pgxp_depth() : 0, debug_ull(depth_tris), debug_ull(depth_clears),
                     debug_ull(seam_tris), debug_ull(reasons[0]), debug_ull(reasons[1]), debug_ull(reasons[2]),
                     debug_ull(reasons[3]), debug_ull(reasons[4]));
}

// Reads three sets of counters and changes nothing. The fetches are separate calls, made before
// any text is formatted.
void debug_cmd_geom_correction(int id, const char *) {
    u32 lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    u64 attempts = 0, armed = 0, no_correction = 0, no_source = 0, no_depth = 0;
    gpu_texture_correction_stats(&attempts, &armed, &no_correction, &no_source, &no_depth);
    PGXPStats s{};
    pgxp_get_stats(&s);
    // Placeholders and arguments pair up purely by position across this long call, so a new
    // counter has to be added at the same place in both. debug_ull gives the 64-bit counters the
    // type that %llu expects.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%d,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{%s,"
        "\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,\"value_mismatch\":%llu,"
        "\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,\"w_valid\":%llu,\"produced\":%llu,"
        "\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,"
        "\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,\"nclip_precise\":%llu,"
        "\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,"
        "\"mismatch\":%llu,\"partial\":%llu,\"no_z\":%llu}}}",
        id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits, gpu_texture_correction_hits(),
        debug_ull(attempts), debug_ull(armed), debug_ull(no_correction), debug_ull(no_source), debug_ull(no_depth), lookups,
        unrecorded, ambiguous, pgxp_settings_members().c_str(), debug_ull(s.lookups), debug_ull(s.dataflow_hit),
        debug_ull(s.fallback_hit), debug_ull(s.native), debug_ull(s.value_mismatch), debug_ull(s.trunc_reject),
        debug_ull(s.tolerance_reject), debug_ull(s.depth_only), debug_ull(s.w_valid), debug_ull(s.produced),
        debug_ull(s.swc2_stores), debug_ull(s.ppp_produced), debug_ull(s.ppp_window_fallback), debug_ull(s.tri_precise),
        debug_ull(s.tri_mixed), debug_ull(s.tri_native), debug_ull(s.rect_bypass), debug_ull(s.rect_partial),
        debug_ull(s.nclip_precise), debug_ull(s.nclip_disagree), debug_ull(s.nclip_corrected), debug_ull(s.word_lookups),
        debug_ull(s.word_hit), debug_ull(s.word_untracked), debug_ull(s.word_mismatch), debug_ull(s.word_partial),
        debug_ull(s.word_no_z));
}

// The reply shows the state before the reset and the switch take effect.
void debug_cmd_nclip_stats(int id, const char *request) {
    // Both tables are allocated before any statistics are fetched, so running out of memory ends
    // in an error reply with nothing reset or switched.
    std::vector<GteNclipStat> funcs, sites;
    try {
        funcs.resize(NCLIP_ROWS);
        sites.resize(NCLIP_ROWS);
    } catch (...) {
        return debug_reply_error(id, "alloc failed");
    }
    // The clamp guards both ends: a negative result becomes no rows, and one above the table size
    // cannot make nclip_rows read past the vector.
    const int func_count = std::clamp(gte_nclip_func_stats(funcs.data(), NCLIP_ROWS), 0, NCLIP_ROWS);
    const int site_count = std::clamp(gte_nclip_site_stats(sites.data(), NCLIP_ROWS), 0, NCLIP_ROWS);
    u64 hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    const std::string reply =
        debug_format("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                     "\"disagreements\":%llu,\"funcs\":",
                     id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), debug_ull(hits), debug_ull(fallbacks),
                     debug_ull(disagreements)) +
        nclip_rows(funcs.data(), func_count) + ",\"sites\":" + nclip_rows(sites.data(), site_count) + "}";
    // The reset runs before the switch and both run after the text is complete, so one request can
    // read the old counts, clear them and start a new measurement with the other test.
    if (json_get_int(request, "reset", 0) != 0) gte_nclip_stats_reset();
    const int exact = json_get_int(request, "exact", -1);
    // Passed on as given, not reduced to 0 or 1 as debug_cmd_pgxp does with its switches.
    if (exact >= 0) gte_nclip_exact_set_enabled(exact);
    debug_server_send_line(reply.c_str());
}

// Lists shadow slots from a starting key upward, in one of three key spaces: 0 is keyed by
// address, 1 and 2 by register index.
void debug_cmd_pgxp_shadow(int id, const char *request) {
    char space_name[16] = "";
    json_get_str(request, "space", space_name, sizeof space_name);
    // Anything other than "gpr" or "gte", including an absent field, selects the address space.
    const int space = std::strcmp(space_name, "gpr") == 0 ? 1 : std::strcmp(space_name, "gte") == 0 ? 2 : 0;
    const int count = std::clamp(json_get_int(request, "count", 1), 1, 256);
    // The starting key comes from a different field in each case: hex text in "addr" for
    // addresses, a plain integer in "index" for registers.
    const u32 first = space == 0 ? geo_hex(request, "addr", 0) : static_cast<u32>(json_get_int(request, "index", 0));
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"slots\":[", id);
    for (int i = 0; i < count && reply.size() <= SHADOW_TEXT_LIMIT; ++i) {
        // Addresses advance by a word and registers by one. From addr 0x80010000 the third slot is
        // 0x80010008; from index 8 it is 10.
        const u32 key = space == 0 ? first + 4u * static_cast<u32>(i) : first + static_cast<u32>(i);
        int live = 0, flags = 0;
        u32 value = 0;
        s32 x16 = 0, y16 = 0;
        s16 z = 0;
        // The first key that is refused ends the list without an error, so the reply may hold
        // fewer slots than asked for, or none.
        if (!pgxp_debug_shadow(space, key, &live, &value, &flags, &x16, &y16, &z)) break;
        reply += debug_format("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%d,\"x16\":%d,\"y16\":%d,"
                              "\"z\":%d}",
                              i ? "," : "", key, live, value, flags, x16, y16, z);
    }
    debug_server_send_line((reply + "]}").c_str());
}

// Searches from the newest record back, so that "count" keeps the latest matches, then prints
// those oldest first. Only sequence numbers are kept between the two passes; the ring must not
// advance in between, or a slot could hold a newer triangle by the time it is printed.
void debug_cmd_pgxp_tri_ring(int id, const char *request) {
    const int frame = json_get_int(request, "frame", -1);
    const int pass = json_get_int(request, "pass", -1);
    // The "x0" field alone turns the box on. The other three bounds then default to the ends of
    // -2048 to 2047, and without "x0" they are ignored.
    const bool boxed = std::strstr(request, "\"x0\"") != nullptr;
    const int x0 = json_get_int(request, "x0", -2048), y0 = json_get_int(request, "y0", -2048);
    const int x1 = json_get_int(request, "x1", 2047), y1 = json_get_int(request, "y1", 2047);
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 4096), 1, 16384));
    GpuPreciseTriangleRecord *ring = nullptr;
    u32 capacity = 0;
    const u64 total = pgxp_tri_ring(&ring, &capacity);
    // The total counts every record ever written, while the ring holds at most its capacity. A
    // missing ring gives 0 here, so the reply is an empty list and the modulo below is never
    // reached.
    const u64 held = ring ? std::min<u64>(total, capacity) : 0;
    std::vector<u64> picked;
    for (u64 back = 0; back < held && picked.size() < count; ++back) {
        // With total 10 and capacity 4 the walk visits sequences 9, 8, 7 and 6, which live in
        // slots 1, 0, 3 and 2.
        const u64 seq = total - 1 - back;
        const GpuPreciseTriangleRecord &t = ring[seq % capacity];
        if (frame >= 0 && t.frame != static_cast<u32>(frame)) continue;
        if (pass >= 0 && t.render_pass != static_cast<u8>(pass)) continue;
        // Without a box every triangle passes. With one, a single vertex inside it is enough,
        // edges included; a triangle that covers the box with all its corners outside is not
        // picked.
        bool inside = !boxed;
        for (const auto &v : t.vertex)
            inside = inside || (v.raw_x >= x0 && v.raw_x <= x1 && v.raw_y >= y0 && v.raw_y <= y1);
        if (inside) picked.push_back(seq);
    }
    std::string reply =
        debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"tris\":[", id, debug_ull(total), picked.size());
    // Testing before decrementing lets the unsigned index run down to 0 and stop without wrapping,
    // and an empty list skips the loop.
    for (std::size_t k = picked.size(); k-- > 0;) {
        const GpuPreciseTriangleRecord &t = ring[picked[k] % capacity];
        reply += debug_format("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                              k + 1 == picked.size() ? "" : ",", debug_ull(t.sequence), t.frame, t.source_addr, t.opcode,
                              t.render_pass);
        // A vertex is an array of eight values with no names: word index, word, raw x, raw y, x16,
        // y16, found and z. Readers depend on this order.
        for (int i = 0; i < 3; ++i) {
            const auto &v = t.vertex[i];
            reply += debug_format("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", i ? "," : "", v.word_index, v.word, v.raw_x,
                                  v.raw_y, v.x16, v.y16, v.found, v.z);
        }
        reply += "]}";
    }
    debug_server_send_line((reply + "]}").c_str());
}

// Works in two passes like debug_cmd_pgxp_tri_ring, with the same need for a ring that stays still
// between them. A missing ring is an error here, not an empty list.
void debug_cmd_pgxp_store_ring(int id, const char *request) {
    PGXPStoreRecord *ring = nullptr;
    u32 capacity = 0;
    const u64 total = pgxp_store_ring(&ring, &capacity);
    if (!ring || capacity == 0) return debug_reply_error(id, "pgxp store ring not allocated (engine never armed)");
    // The upper bound is exclusive, so the default range leaves out only the address 0xFFFFFFFF
    // itself.
    const u32 lo = geo_hex(request, "addr_lo", 0), hi = geo_hex(request, "addr_hi", 0xFFFFFFFFu);
    u32 pc = 0;
    // Presence is kept apart from the value so that a pc of 0 can be searched for.
    const bool by_pc = json_get_hex(request, "pc", &pc) != 0;
    const int frame = json_get_int(request, "frame", -1);
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 1024), 1, 65536));
    const u64 held = std::min<u64>(total, capacity);
    std::vector<u64> picked;
    // The limit counts matches, not records inspected, so a narrow filter may scan the whole ring.
    for (u64 back = 0; back < held && picked.size() < count; ++back) {
        const u64 seq = total - 1 - back;
        const PGXPStoreRecord &r = ring[seq % capacity];
        if (r.address < lo || r.address >= hi) continue;
        if (by_pc && r.pc != pc) continue;
        if (frame >= 0 && r.frame != static_cast<u32>(frame)) continue;
        picked.push_back(seq);
    }
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"stores\":[", id,
                                     debug_ull(total), picked.size());
    for (std::size_t k = picked.size(); k-- > 0;) {
        const PGXPStoreRecord &r = ring[picked[k] % capacity];
        reply += debug_format("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                              "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                              k + 1 == picked.size() ? "" : ",", debug_ull(r.sequence), r.frame, r.pc, r.address, r.value,
                              r.opcode, r.reg, r.source_current, r.source_flags, r.stored_flags, r.x, r.y);
    }
    debug_server_send_line((reply + "]}").c_str());
}

// There is no filter here, so the last n records can be walked oldest first in a single pass.
void debug_cmd_pgxp_miss_ring(int id, const char *request) {
    const int asked = json_get_int(request, "count", 256);
    PGXPWordMiss *ring = nullptr;
    u32 capacity = 0;
    const u64 total = pgxp_word_miss_ring(&ring, &capacity);
    // The smallest of the request, the total and the capacity. With 256 asked, 300 written and a
    // capacity of 256, n is 256 and the loop covers sequences 44 to 299. A negative count or a
    // missing ring gives 0.
    const u64 n = asked < 0 || !ring ? 0 : std::min<u64>({static_cast<u64>(asked), total, capacity});
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, debug_ull(total));
    for (u64 seq = total - n; seq < total; ++seq) {
        const PGXPWordMiss &m = ring[seq % capacity];
        // The first entry has seq equal to total - n, which is what the comma test checks.
        reply += debug_format("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\","
                              "\"flags\":%u,\"live\":%u,\"reason\":\"%s\"}",
                              seq + n == total ? "" : ",", debug_ull(m.sequence), m.address, m.asked_word, m.shadow_word,
                              m.shadow_flags, m.shadow_current, miss_reason_name(m.reason));
    }
    debug_server_send_line((reply + "]}").c_str());
}

// Prints the 32 control and 32 data words just as CPUState holds them, in register order. It needs
// the CPU pointer to be set and answers with an error until then.
void debug_cmd_gte_state(int id, const char *) {
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, debug_ull(gte_get_exec_count()));
    for (int i = 0; i < 32; ++i) reply += debug_format("%s\"0x%08X\"", i ? "," : "", cpu->cop2_ctrl[i]);
    reply += "],\"gte_data\":[";
    for (int i = 0; i < 32; ++i) reply += debug_format("%s\"0x%08X\"", i ? "," : "", cpu->cop2_data[i]);
    debug_server_send_line((reply + "]}").c_str());
}

// The count reaches the dump only as buffer room: 64 entries give 64 * 720 + 512 = 46592 bytes,
// and the dump is told that size, not the number of entries.
void debug_cmd_gte_ring_dump(int id, const char *request) {
    const std::size_t count = static_cast<std::size_t>(std::clamp(json_get_int(request, "count", 64), 1, 4096));
    send_gte_dump(id, "total", gte_rtp_ring_total(), count * 720 + 512, gte_rtp_ring_dump_json, "");
}

void debug_cmd_gte_intpl_dump(int id, const char *request) {
    const std::size_t count = static_cast<std::size_t>(std::clamp(json_get_int(request, "count", 64), 1, 512));
    const int offset = std::max(json_get_int(request, "offset", 0), 0);
    // The offset travels as the extra member with its own leading comma, so it lands between
    // "emitted" and "entries".
    send_gte_dump(id, "total", gte_intpl_ring_total(), count * 420 + 512, gte_intpl_ring_dump_json,
                  debug_format(",\"offset\":%d", offset));
}

void debug_cmd_gte_latch_dump(int id, const char *request) {
    const std::size_t count = static_cast<std::size_t>(std::clamp(json_get_int(request, "count", 64), 1, 256));
    // This reply names its total "latch_total", while the other two dumps use "total".
    send_gte_dump(id, "latch_total", gte_latch_total(), count * 720 + 384, gte_latch_dump_json, "");
}

// Does not go through send_gte_dump, because this dump takes the frame count as a third argument
// and the reply carries no total. The default of 120 frames reserves 120 * 96 + 384 = 11904 bytes.
void debug_cmd_gte_frame_stats(int id, const char *request) {
    const int frames = std::clamp(json_get_int(request, "frames", 120), 1, 512);
    const std::size_t room = static_cast<std::size_t>(frames) * 96 + 384;
    std::vector<char> text;
    try {
        // As in send_gte_dump, the zero fill keeps the buffer a valid string when the dump writes
        // nothing.
        text.assign(room, '\0');
    } catch (...) {
        return debug_reply_error(id, "oom");
    }
    const int emitted = std::max(gte_fstat_dump_json(text.data(), static_cast<u32>(room), frames), 0);
    debug_server_send_line(
        debug_format("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[", id, emitted).append(text.data()).append("]}").c_str());
}
