// The emulated GPU as a tool sees it: display, drawing and widescreen state,
// opcode counts, the GP0 word ring and GP1 trace, the GPU timeline, a
// shaded-quad capture, the renderer's batch-break sites, raw VRAM words and
// a 512 x 240 picture of VRAM as PNG.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug_output.h"
#include "debug_png.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_timeline.h"
#include "widescreen.h"

namespace {

// This is both the size of the allocation and the modulus of the slot index, so the two must stay
// one constant. It is also the largest "count" a GP1 dump accepts.
constexpr u64 GP1_TRACE_ENTRIES = 524288;
constexpr int TIMELINE_MAX_EVENTS = 4096;
// The timeline command holds back 256 bytes of this for the text around the events. That leaves
// 327680 bytes for the events, or 80 bytes for each of 4096 events.
constexpr std::size_t TIMELINE_TEXT_LIMIT = 327936;
// The limit is tested before a quad is added, so the list can run past it by part of one item but
// still ends on a whole quad.
constexpr std::size_t QUADS_TEXT_LIMIT = 7936;
constexpr int BATCH_SITES_MAX = 128;
constexpr int DUMP_WIDTH = 512, DUMP_HEIGHT = 240;

// One GP1 write as the trace would keep it; nothing appends yet.
struct Gp1TraceEntry {
    u64 seq;
    u32 val, func, pc, cpu_pc, ra, sp, a0, a1, sr, epc, frame;
};

// Allocated once (untouched pages cost nothing until written).
Gp1TraceEntry *s_gp1_trace = nullptr;
// Read by the dump as the number of entries so far. Entry seq lives in slot seq %
// GP1_TRACE_ENTRIES, so the newest is at seq - 1.
u64 s_gp1_trace_seq = 0;

// One GP0 command of the word ring, as the GPU core fills it for a frame.
struct Gp0RingEntry {
    // The frame dump hands an array of these to the GPU core as plain u32 words, so field order
    // and count are a contract between the two: 28 words, 112 bytes. The 64-bit sequence number is
    // split into halves and joined again for the reply.
    u32 seq_lo, seq_hi;
    u32 op, n, src, ot, pc, func, ra;
    // The count n can be larger than these twelve. The reply then prints twelve words and still
    // gives n as stored.
    u32 words[12];
    u32 csp;
    u32 bld[6];
};
// An entry that was not a whole number of words would put every later entry of the array out of
// step with the words written into it.
static_assert(sizeof(Gp0RingEntry) % sizeof(u32) == 0);

// Returned by value. Callers take c_str() inside an argument list, where the temporary string
// lives until the whole formatting statement has finished.
std::string pair_text(s32 a, s32 b) { return debug_format("[%d,%d]", a, b); }

// Builds the complete object for "ws". The first piece opens the brace, each piece but the last
// ends in a comma, and the last one closes both "backdrop" and the object. A new section therefore
// goes before "backdrop", with its own trailing comma.
std::string ws_members() {
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    std::string t = debug_format(
        "{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":%s,\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
        "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":%s,\"bg2d_generations\":%u,\"cur_frame\":%u,"
        "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
        "\"last_ovh_frame\":%u,",
        w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin,
        pair_text(w.squash[0], w.squash[1]).c_str(), w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right,
        w.view_shift, pair_text(w.view_padding[0], w.view_padding[1]).c_str(), w.bg2d_generations, w.cur_frame,
        w.last_tag_frame, w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame);
    t += debug_format("\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
                      "\"transforms\":%llu},",
                      w.auto_ui.configured, w.auto_ui.in_place, w.auto_ui.dense, w.auto_ui.ot_rank,
                      debug_ull(w.auto_ui.candidates), debug_ull(w.auto_ui.transforms));
    const auto &c = w.aspect_cone;
    t += debug_format("\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
                      "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
                      "\"queue_highwater\":[%u,%u,%u]},",
                      debug_ull(c.calls), debug_ull(c.identity_43), debug_ull(c.vanilla_keep), debug_ull(c.visible_keep),
                      debug_ull(c.guard_keep), debug_ull(c.hysteresis_keep), debug_ull(c.outside_reject),
                      debug_ull(c.queue_reject), c.queue_highwater[0], c.queue_highwater[1], c.queue_highwater[2]);
    t += debug_format("\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%d,\"max_widened\":%d},",
                      debug_ull(w.terrain_angle.calls), debug_ull(w.terrain_angle.identity_43), w.terrain_angle.max_vanilla,
                      w.terrain_angle.max_widened);
    const auto &b = w.backdrop;
    t += debug_format("\"backdrop\":{\"veto\":%u,\"eval_frame\":%u,\"rects\":%u,\"full\":%u,\"short\":%u,\"x\":%s,"
                      "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,"
                      "\"evaluations\":%llu,\"short_frames\":%llu}}",
                      b.veto, b.eval_frame, b.rects, b.full, b.is_short, pair_text(b.x[0], b.x[1]).c_str(), b.reveal,
                      b.canon_pct, b.left_pct, b.right_pct, b.last_short, debug_ull(b.evaluations), debug_ull(b.short_frames));
    return t;
}

}  // namespace

// May be called again: the memory is kept and only the sequence restarts, which puts older entries
// out of the dump's reach. If the allocation fails the pointer stays null and the dump answers
// with an error.
void debug_gp1_trace_start() {
    // With an 8-byte aligned u64 an entry takes 56 bytes (52 of fields, 4 of padding), so the
    // whole trace is 28 MiB of address space.
    if (!s_gp1_trace) s_gp1_trace = static_cast<Gp1TraceEntry *>(std::calloc(GP1_TRACE_ENTRIES, sizeof(Gp1TraceEntry)));
    s_gp1_trace_seq = 0;
}

void debug_cmd_gpu_state(int id, const char *) {
    if (!debug_gpu_answerable(id)) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Preset to zero, so the reply holds defined numbers even for a value the getter leaves
    // untouched.
    s32 x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    GpuDrawArea area{};
    gpu_get_draw_area(&area);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    // "depth" and "depth24" both come from the one depth24 flag, as 24 and 1 or as 15 and 0, so
    // they cannot disagree.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":%s,\"v_display\":%s,\"hres1\":%d,\"hres2\":%d,"
        "\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,"
        "\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},\"ws\":%s}",
        id, d.x, d.y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15, d.depth24 ? 1 : 0, d.disabled,
        pair_text(x1, x2).c_str(), pair_text(y1, y2).c_str(), hres1, hres2, gpu_read_gpustat(),
        debug_ull(gpu_get_gp0_count()), debug_ull(nop), debug_ull(fill), debug_ull(draw), debug_ull(env), debug_ull(copy),
        area.left, area.top, area.right, area.bottom, area.offset_x, area.offset_y, split, left_age, right_age,
        ws_members().c_str());
}

// Lists the opcodes with a count above zero, keyed by their byte in hex. With counts at 0x02 and
// 0x80 alone the object has two members, and with none it is an empty object.
void debug_cmd_gpu_opcodes(int id, const char *) {
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    // The comma depends on whether anything was written before, not on op, because opcodes with no
    // count are skipped.
    bool first = true;
    for (u32 op = 0; op < 256; ++op) {
        const u32 count = gpu_get_opcode_count(op);
        if (!count) continue;
        reply += debug_format("%s\"0x%02X\":%u", first ? "" : ",", op, count);
        first = false;
    }
    debug_server_send_line((reply + "}}").c_str());
}

void debug_cmd_gpu_ring_stats(int id, const char *) {
    u32 oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest, newest);
}

// The text is sized by the entries the ring can give, not by the count asked.
void debug_cmd_gp1_dump(int id, const char *request) {
    if (!s_gp1_trace) return debug_reply_error(id, "gp1 trace not initialized");
    // Negative limits become 0 before the cast. Otherwise a frame_lo of -1 would turn into
    // 4294967295 and shut out nearly every entry.
    const u32 lo = static_cast<u32>(std::max(json_get_int(request, "frame_lo", 0), 0));
    const u32 hi = static_cast<u32>(std::max(json_get_int(request, "frame_hi", 2147483647), 0));
    // Clamped as an int before widening, so count is at least 1 and at most the size of the trace.
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 4096), 1, int(GP1_TRACE_ENTRIES)));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const u64 total = s_gp1_trace_seq;
    const u64 available = std::min(total, GP1_TRACE_ENTRIES);
    // Allows 512 bytes an entry. The longest entry the format below can give is 236 characters, so
    // this bound does not cut the list; new fields eat into that margin. With 100 entries
    // available and a count of 4096 it comes to 51200 bytes.
    const std::size_t limit = static_cast<std::size_t>(std::min(count, available)) * 512;
    std::string entries;
    // A failed reservation is answered as an error, so the exception does not leave the command
    // handler.
    try {
        entries.reserve(limit + 256);
    } catch (...) {
        return debug_reply_error(id, "oom");
    }
    // The lowest sequence number not yet overwritten. With a total of 524298 the trace holds
    // 524288 entries and the oldest is number 10.
    const u64 oldest = total - available;
    u64 emitted = 0;
    // visited counts slots looked at and emitted counts matches, so entries outside the frame
    // range do not use up the count asked for.
    for (u64 visited = 0; visited < available && emitted < count && entries.size() < limit; ++visited) {
        // With "newest" the walk starts at total - 1 and goes down, so the reply is in descending
        // order. With a small count this gives the latest matches instead of the earliest.
        const u64 seq = newest ? total - 1 - visited : oldest + visited;
        const Gp1TraceEntry &e = s_gp1_trace[seq % GP1_TRACE_ENTRIES];
        if (e.frame < lo || e.frame > hi) continue;
        entries += debug_format("%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                                "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
                                "\"epc\":\"0x%08X\",\"frame\":%u}",
                                emitted ? "," : "", debug_ull(e.seq), e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1,
                                e.sr, e.epc, e.frame);
        ++emitted;
    }
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                                        debug_ull(total), debug_ull(available))
                               .append(entries)
                               .append(debug_format("],\"emitted\":%llu}", debug_ull(emitted)))
                               .c_str());
}

void debug_cmd_gpu_frame_dump(int id, const char *request) {
    const int frame = json_get_int(request, "frame", -1);
    // The default of -1 lets a missing frame and a negative one share this answer.
    if (frame < 0) return debug_reply_error(id, "missing frame");
    // At 112 bytes an entry, the default of 8192 takes 917504 bytes and the maximum of 65536 takes
    // 7 MiB.
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 8192), 1, 65536));
    std::vector<Gp0RingEntry> ring;
    try {
        ring.resize(count);
    } catch (...) {
        return debug_reply_error(id, "alloc failed");
    }
    // The returned number is capped at count, the length of the vector, because the loop below
    // indexes by it.
    const u32 filled =
        std::min(gpu_gp0_ring_dump_frame(static_cast<u32>(frame), reinterpret_cast<u32 *>(ring.data()), count), count);
    const std::size_t limit = std::size_t(filled) * 400;
    std::string entries;
    for (u32 i = 0; i < filled && entries.size() < limit; ++i) {
        const Gp0RingEntry &e = ring[i];
        // seq_hi is widened before the shift, since shifting a 32-bit value by 32 is undefined.
        // Halves of 1 and 5 give 4294967301.
        entries += debug_format("%s{\"seq\":%llu,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":\"0x%08X\",\"pc\":\"0x%08X\","
                                "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                                i ? "," : "", debug_ull(u64(e.seq_hi) << 32 | e.seq_lo), e.op, e.n, e.src, e.ot, e.pc, e.func,
                                e.ra);
        // Bounded by the twelve stored words, as n may describe a longer command.
        for (u32 w = 0; w < std::min<u32>(e.n, 12); ++w) entries += debug_format("%s\"0x%08X\"", w ? "," : "", e.words[w]);
        entries += "]";
        // Only entries with this op carry "csp" and "bld", so a client has to treat both as
        // optional.
        if (e.op == 0x80) {
            entries += debug_format(",\"csp\":\"0x%08X\",\"bld\":[", e.csp);
            // A zero word ends the list early; without one, all six are printed.
            for (int w = 0; w < 6 && e.bld[w]; ++w) entries += debug_format("%s\"0x%08X\"", w ? "," : "", e.bld[w]);
            entries += "]";
        }
        entries += "}";
    }
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%u,\"max_words\":%u,\"entries\":[", id,
                                        frame, filled, gpu_gp0_ring_max_words())
                               .append(entries)
                               .append("]}")
                               .c_str());
}

void debug_cmd_gpu_timeline(int id, const char *request) {
    const u64 total = gpu_timeline_total();
    GpuTimelineEvent newest_event{};
    // The test of total comes first, so total - 1 is not evaluated on an empty timeline, where it
    // would wrap to a huge number.
    const bool any = total > 0 && gpu_timeline_get(total - 1, &newest_event);
    const int to = json_get_int(request, "to", any ? static_cast<int>(newest_event.frame) : 0);
    // By default the window is the last frame and the seven before it: "to" at 100 gives 93 to
    // 100, and "to" at 5 starts at 0 instead of going negative.
    const int from = json_get_int(request, "from", to > 7 ? to - 7 : 0);
    if (to < from) return debug_reply_error(id, "to < from");
    // Earlier events have been overwritten once the total passes the capacity, so the walk starts
    // at the oldest number that can still be held.
    const u64 first = total > GPU_TIMELINE_CAPACITY ? total - GPU_TIMELINE_CAPACITY : 0;
    GpuTimelineEvent oldest_event{};
    const bool held = any && gpu_timeline_get(first, &oldest_event);
    std::string events;
    int emitted = 0;
    for (u64 seq = first; seq < total && emitted < TIMELINE_MAX_EVENTS; ++seq) {
        GpuTimelineEvent e{};
        if (!gpu_timeline_get(seq, &e)) continue;
        // Compared as signed 64-bit values. In unsigned arithmetic a "from" of -1 would become the
        // largest number and reject every event.
        if (static_cast<s64>(e.frame) < from || static_cast<s64>(e.frame) > to) continue;
        // Formatted before the size test, so that the test knows the exact length and the text
        // ends on a whole event.
        const std::string item = debug_format("%s[%llu,%llu,%u,\"%s\",%u,%u]", emitted ? "," : "", debug_ull(seq),
                                              debug_ull(e.cycle), e.frame, gpu_timeline_kind_name(e.kind), e.a, e.b);
        if (events.size() + item.size() + 256 > TIMELINE_TEXT_LIMIT) break;
        events += item;
        ++emitted;
    }
    // "frames" is the span the timeline holds, not the window asked for. Either end is 0 when its
    // event could not be read.
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                                        debug_ull(total), held ? oldest_event.frame : 0u, any ? newest_event.frame : 0u)
                               .append(events)
                               .append(debug_format("],\"truncated\":%s}", emitted == TIMELINE_MAX_EVENTS ? "true" : "false"))
                               .c_str());
}

// Only arms the capture and answers at once; the quads are fetched later with debug_cmd_get_quads.
void debug_cmd_capture_quads(int id, const char *) {
    gpu_arm_shaded_quad_capture();
    debug_server_send_line((debug_reply_head(id) + "}").c_str());
}

void debug_cmd_get_quads(int id, const char *) {
    const GpuShadedQuadCapture *quads = nullptr;
    // The array belongs to the GPU and is only read here. "count" repeats this number as it is,
    // while the list is held to the capture maximum and the text limit.
    const int count = gpu_get_shaded_quad_capture(&quads);
    std::string list;
    for (int i = 0; quads && i < std::min(count, GPU_SHADED_QUAD_CAPTURE_MAX) && list.size() < QUADS_TEXT_LIMIT; ++i) {
        const GpuShadedQuadCapture &q = quads[i];
        // The corners are a flat list of x, y pairs. Masking the colours to 24 bits keeps them at
        // six hex digits whatever the top byte holds.
        list += debug_format("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                             i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                             q.colour[0] & 0xFFFFFFu, q.colour[1] & 0xFFFFFFu, q.colour[2] & 0xFFFFFFu,
                             q.colour[3] & 0xFFFFFFu);
    }
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count).append(list).append("]}").c_str());
}

void debug_cmd_batch_sites(int id, const char *) {
    // Runs once for each table, with 0 for "tex" and 1 for "flat", and returns a JSON array of
    // site and count pairs.
    const auto sites_of = [](int flat) {
        s32 sites[BATCH_SITES_MAX] = {};
        u64 counts[BATCH_SITES_MAX] = {};
        const auto get = debug_renderer_host().batch_sites;
        // A renderer without this hook gives an empty list. The clamp keeps a negative or
        // oversized result inside the two arrays.
        const int n = get ? std::clamp(get(flat, sites, counts, BATCH_SITES_MAX), 0, BATCH_SITES_MAX) : 0;
        std::string text = "[";
        // Sites of zero are skipped, so the comma looks at the text so far instead of i. Sites 0
        // and 120 with a count of 7 on the second give [[120,7]].
        for (int i = 0; i < n; ++i)
            if (sites[i]) text += debug_format("%s[%d,%llu]", text.size() > 1 ? "," : "", sites[i], debug_ull(counts[i]));
        return text + "]";
    };
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"tex\":%s,\"flat\":%s}", id, sites_of(0).c_str(),
                                        sites_of(1).c_str())
                               .c_str());
}

// The words come row by row with no separators, four hex digits each, so the word at col, row
// starts at character (row * w + col) * 4. With w at 8, column 2 of row 1 starts at 40. The 128 by
// 128 limit keeps the text to 65536 digits.
void debug_cmd_vram_peek(int id, const char *request) {
    if (!debug_gpu_answerable(id)) return;
    const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
    const int w = std::clamp(json_get_int(request, "w", 8), 1, 128), h = std::clamp(json_get_int(request, "h", 1), 1, 128);
    std::string hex;
    hex.reserve(std::size_t(w) * std::size_t(h) * 4);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            char word[8];
            // The coordinates are added as unsigned numbers, where overflow is defined to wrap: x
            // of -1 plus column 1 gives 0.
            std::snprintf(word, sizeof word, "%04x", gpu_vram_peek(u32(x) + u32(col), u32(y) + u32(row)));
            hex += word;
        }
    debug_server_send_line(
        debug_format("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h).append(hex).append("\"}").c_str());
}

// The picture goes to a client name below the working folder, through a
// temporary: a failed write leaves the old file.
void debug_cmd_dump_buffer(int id, const char *request) {
    if (!debug_gpu_answerable(id)) return;
    const int y = json_get_int(request, "y", 0);
    std::string path;
    if (!json_get_text(request, "path", &path) || path.empty()) path = "psx_buffer.png";
    // Runs before any pixel is read, so a renderer that has this hook can bring the CPU-side copy
    // up to date first. A null hook is skipped.
    if (const auto sync = debug_renderer_host().sync_cpu_vram) sync();
    std::vector<u8> rgb;
    std::vector<u8> png;
    try {
        rgb.resize(std::size_t(DUMP_WIDTH) * DUMP_HEIGHT * 3);
    } catch (...) {
        return debug_reply_error(id, "alloc failed");
    }
    // A made-up display area, independent of what is on screen. The fields not set here stay zero,
    // so the picture starts at x 0 and is read with depth24 off.
    GpuDisplayInfo view{};
    view.y = y;
    view.width = DUMP_WIDTH;
    view.height = DUMP_HEIGHT;
    for (int row = 0; row < DUMP_HEIGHT; ++row)
        for (int col = 0; col < DUMP_WIDTH; ++col) {
            // Three bytes a pixel with no row padding, as the encoder is given only width and
            // height. Column 2 of row 1 starts at byte 1542.
            u8 *pixel = &rgb[(std::size_t(row) * DUMP_WIDTH + std::size_t(col)) * 3];
            gpu_display_pixel_rgb(&view, col, row, &pixel[0], &pixel[1], &pixel[2]);
        }
    // The whole PNG is built in memory first, so an encoding failure leaves the disk untouched.
    if (!png_encode_rgb(rgb.data(), DUMP_WIDTH, DUMP_HEIGHT, &png)) return debug_reply_error(id, "png encode failed");
    std::string error;
    if (!debug_write_client_file_here(path, png.data(), png.size(), &error))
        return debug_reply_error(id, debug_json_escaped(error).c_str());
    // The path is client text and may hold quotes or backslashes, so it is escaped before it goes
    // into the JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, debug_json_escaped(path).c_str(), y);
}
