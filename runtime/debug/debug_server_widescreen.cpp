// The widescreen layer inspected and tuned while the game runs: the
// projection ratio, cull margins, HUD tags, native-wide rendering, the
// backdrop stretch and its debug match rule, the far threshold and dome,
// the census and the background streamer's fresh-column fix.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "debug_gl_host.h"
#include "debug_output.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu_render.h"
#include "gte_projection.h"
#include "widescreen.h"

namespace {

// Absent, or this value: the setting is only read.
constexpr int READ_ONLY = -123456789;

unsigned long long u(u64 value) { return static_cast<unsigned long long>(value); }

// A hexadecimal request text ("0x" optional): 1 with the value.
bool hex_field(const char *request, const char *key, u32 *value) {
    char text[40];
    if (!json_get_str(request, key, text, sizeof text)) return false;
    const char *digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    *value = static_cast<u32>(std::strtoull(digits, nullptr, 16));
    return true;
}

std::string tag_stats_json(const WsTagStats &s) {
    return debug_format("{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                        "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                        u(s.tag_calls), u(s.rejected), u(s.hits), u(s.stale), u(s.guard_mismatch), s.last_tag_frame,
                        s.last_hit_frame);
}

const char *margin_mode(s32 margin) {
    return margin == 0 ? "off" : margin > 0 ? "widen-cols" : margin == -2 ? "adaptive" : "whole-row";
}

void backdrop_counters(u64 *applied, u64 *prims) {
    *applied = *prims = 0;
    if (debug_gl_host().backdrop_counters) debug_gl_host().backdrop_counters(applied, prims);
}

// A builder's members spliced after "id" and "ok".
void reply_builder(int id, int (*builder)(char *, int), int size) {
    char *text = static_cast<char *>(std::malloc(std::size_t(size)));
    if (!text) return debug_reply_error(id, "alloc failed");
    text[0] = '\0';
    const int length = builder(text, size);
    if (length > 0 && text[0]) debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text);
    else debug_reply_ok(id);
    std::free(text);
}

}  // namespace

void debug_cmd_ws_aspect(int id, const char *request) {
    const int num = json_get_int(request, "num", 0), den = json_get_int(request, "den", 0);
    if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void debug_cmd_ws_margin(int id, const char *request) {
    const int value = json_get_int(request, "value", READ_ONLY);
    if (value == READ_ONLY || value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
                          value, info.x_margin, info.activation_margin, info.active);
}

void debug_cmd_ws_hud_mode(int id, const char *request) {
    const int tag_rects = json_get_int(request, "tag_rects", -1);
    if (tag_rects < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, gpu_ws_set_nw_hud_tag_rects(tag_rects));
}

void debug_cmd_ws_nw(int id, const char *request) {
    const DebugGlHost &host = debug_gl_host();
    const int on = json_get_int(request, "on", -1);
    const int correction = json_get_int(request, "projection_correction", -1);
    if (on >= 0 && host.set_native_wide) host.set_native_wide(on);
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction);
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    u64 vertices = 0;
    const int corrected = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
                          "\"projection_vertices\":%llu,\"nclip_rescues\":%u,\"oversize_triangles\":%llu}",
                          id, host.native_wide ? host.native_wide() : 0, info.mode, info.nw_extra, corrected, u(vertices),
                          gpu_ws_native_wide_nclip_rescues(),
                          u(host.wide_triangle_recoveries ? host.wide_triangle_recoveries() : 0));
}

void debug_cmd_ws_tag_stats(int id, const char *) {
    WsTagStats hud{}, background{}, hud_roles{}, world_roles{};
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    const std::string reply = debug_reply_head(id) + debug_format(",\"frame\":%llu", u(debug_server_frame())) +
                              ",\"hud\":" + tag_stats_json(hud) + ",\"background\":" + tag_stats_json(background) +
                              ",\"hud_roles\":" + tag_stats_json(hud_roles) +
                              ",\"world_roles\":" + tag_stats_json(world_roles) + "}";
    debug_server_send_line(reply.c_str());
}

void debug_cmd_ws_aspect_cone_site(int id, const char *request) {
    u32 address = 0;
    char text[32];
    if (!json_get_str(request, "address", text, sizeof text)) return debug_reply_error(id, "missing address");
    hex_field(request, "address", &address);
    u64 site[9] = {};
    if (!gpu_ws_get_aspect_cone_site_debug(address, site)) return debug_reply_error(id, "aspect-cone site not configured");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
                          "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
                          "\"queue_reject\":%llu}",
                          id, u32(site[0]), u(site[1]), u(site[2]), u(site[3]), u(site[4]), u(site[5]), u(site[6]),
                          u(site[7]), u(site[8]));
}

void debug_cmd_ws_backdrop_ring(int id, const char *) { reply_builder(id, psx_ws_backdrop_ring_json, 64 * 1024); }

void debug_cmd_ws_ui_groups(int id, const char *) { reply_builder(id, psx_ws_ui_groups_json, 512 * 1024); }

void debug_cmd_ws_backdrop_margin(int id, const char *request) {
    const int margin = json_get_int(request, "m", READ_ONLY);
    if (margin != READ_ONLY) g_ws_bd_margin = margin;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          margin_mode(g_ws_bd_margin));
}

void debug_cmd_ws_backdrop_stretch(int id, const char *request) {
    const int on = json_get_int(request, "on", -1), pct = json_get_int(request, "pct", -1);
    const int thresh = json_get_int(request, "thresh", -1), mode = json_get_int(request, "mode", -1);
    if (on >= 0) g_ws_bd_stretch_on = on;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    u64 applied = 0, prims = 0;
    backdrop_counters(&applied, &prims);
    // The renderer keeps no per-primitive stretch geometry: those read 0.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%llu,"
                          "\"prims\":%llu,\"wide_cur\":0,\"base\":0,\"wide_w\":0,\"off\":0,\"bd_lo\":\"%08x\","
                          "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          u(applied), u(prims), g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void debug_cmd_ws_dbg_stretch(int id, const char *request) {
    const int mode = json_get_int(request, "mode", -1), pct = json_get_int(request, "pct", -1);
    if (mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    u32 value = 0;
    if (hex_field(request, "lo", &value)) g_dbg_lo = value & 0x1FFFFFFFu;
    if (hex_field(request, "hi", &value)) g_dbg_hi = value & 0x1FFFFFFFu;
    if (hex_field(request, "clut", &value)) g_dbg_clut = value & 0xFFFFu;
    u64 applied = 0, prims = 0;
    backdrop_counters(&applied, &prims);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%llu}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          g_dbg_match_n, g_dbg_match_tagged, u(applied));
}

void debug_cmd_ws_far_threshold(int id, const char *request) {
    const int threshold = json_get_int(request, "t", READ_ONLY);
    if (threshold != READ_ONLY) gte_ws_set_far_threshold(threshold);
    s32 sz_min = 0, sz_max = 0;
    u32 count = 0, far = 0;
    gte_ws_get_sz_stats(&sz_min, &sz_max, &count, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
                          gte_ws_get_far_threshold(), sz_min, sz_max, count, far);
}

void debug_cmd_ws_dome(int id, const char *request) {
    const int on = json_get_int(request, "on", 1) != 0;
    const int num = json_get_int(request, "num", 16), den = json_get_int(request, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

void debug_cmd_ws_dome_probe(int id, const char *request) {
    const int on = json_get_int(request, "on", -1), threshold = json_get_int(request, "thr", -1);
    if (on >= 0) gte_dome_probe(on, threshold);
    constexpr int CAPACITY = 48;
    u32 ra[CAPACITY], hits[CAPACITY];
    s32 max_sz[CAPACITY];
    const int n = gte_dome_probe_dump(ra, hits, max_sz, CAPACITY);
    // Most hits first; equal counts keep their order.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && hits[j] > hits[j - 1]; --j) {
            std::swap(ra[j], ra[j - 1]);
            std::swap(hits[j], hits[j - 1]);
            std::swap(max_sz[j], max_sz[j - 1]);
        }
    char buffer[4096];
    DebugText text(buffer, sizeof buffer);
    text.put("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    for (int i = 0; i < n && text.length < 4016; ++i)
        text.put("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", ra[i], hits[i], max_sz[i]);
    text.put("]}");
    debug_server_send_line(buffer);
}

void debug_cmd_ws_census(int id, const char *request) {
    char action[16];
    if (json_get_str(request, "action", action, sizeof action) &&
        (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
        const int on = gpu_ws_census_set(std::strcmp(action, "on") == 0);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, u(gpu_ws_census_seq()));
    }
    const int start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end (or action on|off)");
    char out[256] = "psx_census.csv";
    json_get_str(request, "out", out, sizeof out);
    std::string csv;
    const s64 rows = gpu_ws_census_csv(u32(start), u32(end), &csv);
    std::string error;
    if (!csv.empty() && !debug_write_client_file(std::filesystem::current_path(), out, csv.data(), csv.size(), &error))
        return debug_reply_error(id, "census dump: cannot open file");
    char path[600];
    json_escape_string(path, sizeof path, out);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%lld,\"path\":\"%s\",\"seq\":%llu}", id,
                          static_cast<long long>(rows), path, u(gpu_ws_census_seq()));
}

void debug_cmd_qzr4_freshfix(int id, const char *request) {
    const int on = json_get_int(request, "on", -1), validate = json_get_int(request, "validate", 0);
    if (on >= 0) gpu_ws_qzr4_set_freshfix(on);
    u32 total = 0;
    long long bad = -1;
    if (validate > 0) {
        u32 mismatches = 0;
        total = gpu_ws_qzr4_validate(&mismatches);
        bad = mismatches;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%u,\"validate_total\":%u,"
                          "\"validate_bad\":%lld}",
                          id, gpu_ws_qzr4_freshfix_get(), gpu_ws_qzr4_refill_cols(), total, bad);
}
