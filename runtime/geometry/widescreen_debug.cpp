// What the widescreen layer shows a local debug client while a game
// configuration is tuned: one record of every piece's state, the UI groups of
// the last prepass, the ring of backdrop decisions and the primitive census.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gpu.h"
#include "psx_ports.h"
#include "widescreen.h"

namespace {

constexpr u16 NO_RANK = 0xFFFF;

// A predicate that is not set counts as no native scene.
bool native_scene() { return s_ws_native_scene_predicate && s_ws_native_scene_predicate() != 0; }

// Equal squash terms mean no change, so the layer is inactive. Mode 0 is active regardless of the
// scene, while other modes also need a non-native scene and a presentation that is not 4:3.
int layer_active() {
    if (ws_xnum == ws_xden) return 0;
    return ws_mode == 0 || (!native_scene() && !gpu_ws_present_native_43()) ? 1 : 0;
}

s32 rank_or_none(u16 rank) { return rank == NO_RANK ? -1 : s32(rank); }

// Appends formatted text; a write that does not fit leaves the text as it was.
struct Writer {
    char *buffer;
    int size;
    int length = 0;

    // Includes the byte for the terminator, so text fits only when its length is strictly below
    // this.
    int left() const { return size - length; }
    bool put(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (left() <= 0) return false;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer + length, size_t(left()), format, args);
        va_end(args);
        // vsnprintf reports the length it wanted, not what it wrote. Restoring the terminator at
        // the old end removes the partial text, so a reader never gets half a record.
        if (n < 0 || n >= left()) {
            buffer[length] = '\0';
            return false;
        }
        length += n;
        return true;
    }
};

}  // namespace

// Takes a snapshot of the layer's state without changing it; a null pointer is ignored.
void gpu_ws_get_debug(WsDebugInfo *info) {
    if (!info) return;
    WsDebugInfo &d = *info;
    // Clears the record first, so fields not assigned below are not left over from an earlier
    // query.
    d = WsDebugInfo{};
    d.configured = ws_xnum != ws_xden ? 1 : 0;
    d.active = layer_active();
    d.game_mode = ws_game_mode();
    d.present_native_43 = ws_mode == 0 ? 0 : gpu_ws_present_native_43();
    d.x_margin = psx_ws_x_margin();
    // Follows the same rule as psx_ws_activation_margin but reuses the margin just stored, which
    // keeps the two reported numbers consistent.
    d.activation_margin = d.x_margin >= 1 ? d.x_margin + ws_activation_guard_pixels : 0;
    d.squash[0] = ws_xnum;
    d.squash[1] = ws_xden;
    d.mode = ws_mode;
    // Both sides together, hence twice the offset; zero unless mode 2 is presenting wide.
    d.nw_extra = ws_mode == 2 && !gpu_ws_present_native_43() ? 2 * ws_nw_configured_offset() : 0;
    WsView view{};
    ws_view_current(&view);
    d.view_anchor = ws_view_enabled();
    d.view_left = view.left;
    d.view_right = view.right;
    d.view_shift = view.shift;
    d.view_padding[0] = view.left_void;
    d.view_padding[1] = view.right_void;
    d.bg2d_generations = g_bg2d_host_generation;
    d.cur_frame = psx_host_frame();
    d.last_tag_frame = ws_last_tag_stamp;
    d.last_3d_frame = ws_last_3d_stamp;
    d.gte_verts = ws_gte_count;
    d.last_world3d_frame = ws_last_world3d_stamp;
    d.ovh_prims = ws_overhang.count;
    d.last_ovh_frame = ws_overhang.last_stamp;
    d.auto_ui = {ws_auto_ui_squash,
                 ws_auto_ui_in_place,
                 ws_auto_ui_dense,
                 rank_or_none(ws_ui_prepass_rank),
                 u64(u32(ws_auto_ui_candidate_count)),
                 u64(u32(ws_auto_ui_transform_count))};
    const WsAspectConeCounters &c = ws_aspect_cone_counters;
    // The per-queue marks start empty here and are copied in just after, as they live outside the
    // counter struct.
    d.aspect_cone = {c.calls,          c.identity_43,    c.vanilla_keep, c.visible_keep, c.guard_keep,
                     c.hysteresis_keep, c.outside_reject, c.queue_reject, {}};
    std::copy(std::begin(ws_aspect_cone_queue_highwater), std::end(ws_aspect_cone_queue_highwater),
              d.aspect_cone.queue_highwater);
    d.terrain_angle = {ws_angle_calls, ws_angle_43_identity, ws_angle_max_vanilla, ws_angle_max_widened};
    const GpuWsBackdropCoverage &b = ws_bdx;
    d.backdrop = {b.veto,       b.eval_frame, b.eval_rectangles, b.full,          b.is_short,
                  {b.eval_min_x, b.eval_max_x}, b.reveal, b.canon_pct, b.left_pct, b.right_pct, b.last_short_frame,
                  b.evaluations, b.short_frames};
}

// Writes JSON members without the outer braces, so the caller has to wrap them. Returns the text
// length, or 0 with an empty string when the head does not fit. Lists may end early in a small
// buffer but are still closed.
int psx_ws_ui_groups_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    Writer w{buffer, size};
    const u32 *r = ws_ui_reject;
    // The head is written in one piece, so it is either complete or absent. The stale reasons are
    // printed from slots 1 to 5.
    const bool head =
        w.put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":24,"
              "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
              "\"stale\":%u,\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
              "\"enclosed_parts\":%u},\"n\":%d,\"rank_dropped\":[",
              layer_active(), ws_auto_ui_squash, ws_auto_ui_dense, rank_or_none(ws_ui_prepass_rank), ws_disp_x(),
              ws_disp_w(), r[WS_UI_REJECT_OPCODE], r[WS_UI_REJECT_NOT_AXIS], r[WS_UI_REJECT_DEGENERATE],
              r[WS_UI_REJECT_TOO_BIG], r[WS_UI_REJECT_CAP], r[WS_UI_REJECT_RANK], r[WS_UI_REJECT_STALE],
              ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3], ws_ui_stale_why[4], ws_ui_stale_why[5],
              ws_ui_stale_addr, r[WS_UI_REJECT_BACKING_PANELS], r[WS_UI_REJECT_ENCLOSED_PARTS], ws_ui_prepass_count);
    // Room for the closing brackets stays after the head.
    if (!head || w.left() < 16) {
        buffer[0] = '\0';
        return 0;
    }
    // The counter is clamped to the array size before it is used as a loop limit.
    const int drops = std::clamp(ws_ui_rankdrop_count, 0, WS_UI_RANKDROPS);
    // Stopping while 120 bytes remain leaves space for one more row and for the text that closes
    // this list and opens the next.
    for (int i = 0; i < drops && w.left() >= 120; ++i) {
        const WsUiRankDrop &e = ws_ui_rankdrop[i];
        w.put("%s{\"op\":\"%02X\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", e.op, e.rank, e.x,
              e.w, e.y, e.h);
    }
    w.put("],\"items\":[");
    const int count = std::clamp(ws_ui_prepass_count, 0, WS_UI_PREPASS_ENTRIES);
    for (int i = 0; i < count && w.left() >= 220; ++i) {
        const WsUiPrepassEntry &e = ws_ui_prepass[i];
        const s32 centre = e.y + e.h / 2;
        // Sorts centres into strips 24 lines high, numbered modulo 32. A centre of 50 is in band
        // 2, one of 800 wraps from 33 to 1, and negative centres go to band 0.
        const s32 band = centre < 0 ? 0 : (centre / 24) & 31;
        // The family is 1 for opcodes below 0x60 and 2 from there on, where the GPU's rectangle
        // commands begin.
        w.put("%s{\"i\":%d,\"op\":\"%02X\",\"key\":\"%08X\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
              "\"band\":%d,\"family\":%d,\"anchor\":%d,\"src\":\"%08X\"}",
              i ? "," : "", i, e.op, e.key, e.root, e.x, e.w, e.y, e.h, band, e.op < 0x60 ? 1 : 2, e.anchor, e.src);
    }
    w.put("]");
    return w.length;
}

// Prints the ring from oldest to newest as JSON members without outer braces, with the same
// empty-string and 0 result on failure as the UI dump.
int psx_ws_backdrop_ring_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    Writer w{buffer, size};
    const u32 seq = s_bd_ring_seq;
    // Until the ring has filled once, only the slots written so far are listed.
    const u32 n = std::min<u32>(seq, WS_BACKDROP_RING);
    if (!w.put("\"seq\":%u,\"n\":%u,\"ents\":[", seq, n) || w.left() < 2) {
        buffer[0] = '\0';
        return 0;
    }
    for (u32 i = 0; i < n && w.left() >= 200; ++i) {
        // seq - n is the oldest surviving record, and the mask turns its running number into a
        // slot.
        const WsBackdropRecord &e = s_bd_ring[(seq - n + i) & (WS_BACKDROP_RING - 1)];
        // Original and final values are cut to a signed halfword, so a stored 0xFFFF shows as -1.
        w.put("%s{\"f\":%u,\"pc\":\"%08X\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
              "\"base\":\"%08X\",\"dl\":\"%08X\"}",
              i ? "," : "", e.frame, e.pc, s32(e.k), s32(e.wc), s32(s16(u16(e.o))), s32(s16(u16(e.fin))), s32(e.ext),
              s32(e.cam), s32(e.cnt), e.base, e.dl);
    }
    w.put("]");
    return w.length;
}

int gpu_ws_census_set(int on) {
    ws_census_on = on ? 1 : 0;
    return ws_census_on;
}

u64 gpu_ws_census_seq() { return ws_census_seq; }

// Tells whether a record buffer exists, which is separate from whether recording is switched on.
int gpu_ws_census_held() { return ws_census ? 1 : 0; }

// Streams the census as CSV through the callback. Returns the number of data rows without the
// header, 0 with no output when there is no buffer, and -1 when the callback is empty or refuses a
// line. Lines already delivered before a refusal stay delivered.
s64 gpu_ws_census_dump(u32 first_frame, u32 last_frame, const GpuWsCensusLine &put) {
    if (!put) return -1;
    if (!ws_census) return 0;
    if (!put("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n")) return -1;
    // The sequence number is read once, so the range of rows is fixed before the loop starts.
    const u64 seq = ws_census_seq;
    const u64 n = std::min<u64>(seq, GPU_WS_CENSUS_RECORDS);
    s64 rows = 0;
    char line[160];
    for (u64 i = seq - n; i < seq; ++i) {
        const GpuWsCensusRecord &e = ws_census[i & (GPU_WS_CENSUS_RECORDS - 1)];
        // Both frame limits are inclusive, so equal limits select a single frame.
        if (e.frame < first_frame || e.frame > last_frame) continue;
        const int length = std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", e.frame,
                                         e.src_addr, e.cam_x, e.cam_y, e.x, e.y, e.xmin, e.xmax, e.base_x, e.opcode,
                                         e.tagged);
        // The length is clamped because snprintf may report an error or more than it stored; at
        // most 159 characters are passed. The view points into a buffer reused for the next row,
        // so the callback must copy what it wants to keep.
        if (!put(std::string_view(line, std::size_t(std::clamp(length, 0, int(sizeof line) - 1))))) return -1;
        ++rows;
    }
    return rows;
}
