// The widescreen layer tuned while the game runs: the projection ratio, cull
// margins, HUD tags, native-wide rendering, the backdrop stretch and its
// debug match rule, the far threshold and dome expansion, the dome probe,
// the primitive census, tag, role and aspect-cone figures, the backdrop ring,
// the UI groups and the background streamer's fresh-column fix.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug_output.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gte_projection.h"
#include "widescreen.h"

namespace {

// Default for keys where small negative numbers are real values, such as margins -1 and -2. The -1
// used for "absent" elsewhere would hide those.
constexpr int READ_ONLY = -123456789;
// Length of the probe's parallel arrays and of the sort order, and the most records asked for in
// one dump.
constexpr int DOME_RECORDS = 48;
// Tested before an entry is added, not after, so a reply can run past it by one entry and the
// closing brackets.
constexpr std::size_t DOME_TEXT_LIMIT = 4016;

// A hex text of at most 39 characters ("0x" optional); false when absent.
bool ws_hex(const char *request, const char *key, u32 *value) {
    char text[40];
    if (!json_get_str(request, key, text, sizeof text)) return false;
    const char *digits = text;
    // "0x1F" and "1F" both give 0x1F. Text without a leading hex digit gives 0 and still counts as
    // present.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    *value = static_cast<u32>(std::strtoull(digits, nullptr, 16));
    return true;
}

// The HUD, background and both role figures share this shape, so one formatter makes all four
// nested objects of the tag reply.
std::string tag_stats_text(const WsTagStats &s) {
    return debug_format("{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                        "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                        debug_ull(s.tag_calls), debug_ull(s.rejected), debug_ull(s.hits), debug_ull(s.stale), debug_ull(s.guard_mismatch),
                        s.last_tag_frame, s.last_hit_frame);
}

// A builder's members without braces spliced after "ok".
void send_spliced(int id, std::size_t room, int (*builder)(char *buffer, int size)) {
    // On the heap because room goes up to 512 KB, a lot for a stack.
    std::vector<char> text;
    try {
        text.assign(room, '\0');
    } catch (...) {
        return debug_reply_error(id, "alloc failed");
    }
    // The builder's return value is forced into 0 to room - 1, so the terminator written next
    // lands inside the buffer whatever was returned. A negative result becomes 0 and the reply
    // then carries no extra members; the comma is left out with it, which keeps the JSON valid.
    const int length = std::clamp(builder(text.data(), int(room)), 0, int(room) - 1);
    text[std::size_t(length)] = '\0';
    debug_server_send_line((debug_reply_head(id) + (length > 0 ? "," : "") + text.data() + "}").c_str());
}

// Name for a margin as the reply shows it: 0 is off, 8 is widen-cols, -2 is adaptive, and -1 or
// any other negative is whole-row.
const char *margin_mode(s32 margin) {
    if (margin == 0) return "off";
    if (margin > 0) return "widen-cols";
    return margin == -2 ? "adaptive" : "whole-row";
}

}  // namespace

void debug_cmd_ws_aspect(int id, const char *request) {
    // The defaults of 0 make a missing key fail the same test as a zero or negative one, so both
    // halves of the ratio have to be sent.
    const int num = json_get_int(request, "num", 0), den = json_get_int(request, "den", 0);
    if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void debug_cmd_ws_margin(int id, const char *request) {
    // The default lies just below the lowest legal value: a missing key gives -2 and is refused,
    // while -1 passes and clears the override.
    const int value = json_get_int(request, "value", -2);
    if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    // Fetched after the override is set, so the margins in the reply are those the layer reports
    // with the new value in place.
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
                          value, w.x_margin, w.activation_margin, w.active);
}

void debug_cmd_ws_hud_mode(int id, const char *request) {
    const int tag_rects = json_get_int(request, "tag_rects", -1);
    if (tag_rects < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
    // The reply carries what the setter returns rather than what was asked for. Any positive
    // tag_rects counts as 1.
    const int now = gpu_ws_set_nw_hud_tag_rects(tag_rects != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, now ? 1 : 0);
}

void debug_cmd_ws_nw(int id, const char *request) {
    // Each host callback is tested on its own. Without set_native_wide, "on" changes nothing and
    // the command still answers; without the two getters their figures read 0.
    const DebugRendererHost &host = debug_renderer_host();
    // Both keys default to -1, so a request with neither only reports, and one key can be changed
    // without touching the other.
    const int on = json_get_int(request, "on", -1);
    const int correction = json_get_int(request, "projection_correction", -1);
    if (on >= 0 && host.set_native_wide) host.set_native_wide(on != 0);
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction != 0);
    // Read after both changes, so mode and nw_extra are not those from before the request.
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    u64 vertices = 0;
    const int corrected = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
                          "\"projection_vertices\":%llu,\"nclip_rescues\":%u,\"oversize_triangles\":%llu}",
                          id, host.native_wide ? host.native_wide() : 0, w.mode, w.nw_extra, corrected, debug_ull(vertices),
                          gpu_ws_native_wide_nclip_rescues(),
                          debug_ull(host.wide_triangle_recoveries ? host.wide_triangle_recoveries() : 0));
}

void debug_cmd_ws_tag_stats(int id, const char *) {
    WsTagStats hud{}, background{}, hud_roles{}, world_roles{};
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    // The four nested strings are temporaries. They live until the end of this whole statement, so
    // their c_str() pointers stay valid while the line is formatted and sent.
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,"
                                        "\"world_roles\":%s}",
                                        id, debug_ull(debug_server_frame()), tag_stats_text(hud).c_str(),
                                        tag_stats_text(background).c_str(), tag_stats_text(hud_roles).c_str(),
                                        tag_stats_text(world_roles).c_str())
                               .c_str());
}

void debug_cmd_ws_aspect_cone_site(int id, const char *request) {
    char text[32];
    // Empty text is refused like a missing key; parsed, it would turn into address 0.
    if (!json_get_str(request, "address", text, sizeof text) || !text[0]) return debug_reply_error(id, "missing address");
    const char *digits = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text + 2 : text;
    // c[0] is the site's address and c[1] to c[8] are the counters in the order of the reply's
    // names. The positions are the only link between the two, so a change in the layout has to be
    // made on both sides.
    u64 c[9] = {};
    // A false result means no site is set up at this address, and the array is not used then.
    if (!gpu_ws_get_aspect_cone_site_debug(static_cast<u32>(std::strtoull(digits, nullptr, 16)), c))
        return debug_reply_error(id, "aspect-cone site not configured");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, static_cast<u32>(c[0]), debug_ull(c[1]), debug_ull(c[2]), debug_ull(c[3]), debug_ull(c[4]), debug_ull(c[5]),
                          debug_ull(c[6]), debug_ull(c[7]), debug_ull(c[8]));
}

// The room includes the terminator, so at most 65535 characters of the ring's text reach the
// reply.
void debug_cmd_ws_backdrop_ring(int id, const char *) { send_spliced(id, 64 * 1024, psx_ws_backdrop_ring_json); }

void debug_cmd_ws_ui_groups(int id, const char *) { send_spliced(id, 512 * 1024, psx_ws_ui_groups_json); }

void debug_cmd_ws_backdrop_margin(int id, const char *request) {
    // Without "m" the command only reports. -1 and -2 are stored as modes, which is why READ_ONLY
    // is the default here.
    const int margin = json_get_int(request, "m", READ_ONLY);
    if (margin != READ_ONLY) g_ws_bd_margin = margin;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin, margin_mode(g_ws_bd_margin));
}

// The OpenGL renderer keeps its backdrop application figures to itself:
// they answer 0.
void debug_cmd_ws_backdrop_stretch(int id, const char *request) {
    // Each key is applied on its own and only when it is 0 or more, so a partial request leaves
    // the other settings alone and an empty one just reads them.
    const int on = json_get_int(request, "on", -1), pct = json_get_int(request, "pct", -1);
    const int thresh = json_get_int(request, "thresh", -1), mode = json_get_int(request, "mode", -1);
    if (on >= 0) g_ws_bd_stretch_on = on;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":0,"
                          "\"prims\":0,\"wide_cur\":0,\"base\":0,\"wide_w\":0,\"off\":0,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
                          "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void debug_cmd_ws_dbg_stretch(int id, const char *request) {
    const int mode = json_get_int(request, "mode", -1), pct = json_get_int(request, "pct", -1);
    // The commas put all three assignments under the one if. Giving any mode, 0 included, also
    // switches the stretch on and sets phase mode 1, which overwrites what ws_backdrop_stretch may
    // have set.
    if (mode >= 0) g_dbg_mode = mode, g_ws_bd_stretch_on = 1, g_ws_bd_phase_mode = 1;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    // Shared by the three keys below and read only after ws_hex returned true, so a missing key
    // cannot store the value of the one before it.
    u32 value = 0;
    // The mask drops the top three address bits, so a KSEG0 or KSEG1 pointer becomes its physical
    // address: 0x80012340 and 0xA0012340 both give 0x00012340.
    if (ws_hex(request, "lo", &value)) g_dbg_lo = value & 0x1FFFFFFFu;
    if (ws_hex(request, "hi", &value)) g_dbg_hi = value & 0x1FFFFFFFu;
    // Only the low 16 bits are kept, which is also the width the reply prints.
    if (ws_hex(request, "clut", &value)) g_dbg_clut = value & 0xFFFFu;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":0}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          g_dbg_match_n, g_dbg_match_tagged);
}

void debug_cmd_ws_far_threshold(int id, const char *request) {
    // Any value other than READ_ONLY is passed on, negative ones too.
    const int threshold = json_get_int(request, "t", READ_ONLY);
    if (threshold != READ_ONLY) gte_ws_set_far_threshold(threshold);
    s32 sz_min = 0, sz_max = 0;
    u32 sz_n = 0, sz_far = 0;
    // These depth figures come with every reply, changed or not, and the threshold is read back
    // through its getter.
    gte_ws_get_sz_stats(&sz_min, &sz_max, &sz_n, &sz_far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
                          gte_ws_get_far_threshold(), sz_min, sz_max, sz_n, sz_far);
}

void debug_cmd_ws_dome(int id, const char *request) {
    // Unlike its neighbours, this command has no read-only form: a request without keys turns the
    // expansion on at 16:9, and one with only "on":0 still passes that ratio along.
    const int on = json_get_int(request, "on", 1) != 0;
    const int num = json_get_int(request, "num", 16), den = json_get_int(request, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

void debug_cmd_ws_dome_probe(int id, const char *request) {
    // "thr" counts only together with "on"; alone it is ignored and the request just dumps. A
    // threshold of 0 or less is passed on as -1.
    const int on = json_get_int(request, "on", -1), threshold = json_get_int(request, "thr", -1);
    if (on >= 0) gte_dome_probe(on, threshold > 0 ? threshold : -1);
    u32 ra[DOME_RECORDS] = {}, hits[DOME_RECORDS] = {};
    s32 max_sz[DOME_RECORDS] = {};
    // The count is clamped to the arrays' length because it bounds the loop below, which indexes
    // all of them.
    const int n = std::clamp(gte_dome_probe_dump(ra, hits, max_sz, DOME_RECORDS), 0, DOME_RECORDS);
    int order[DOME_RECORDS];
    int kept = 0;
    // Insertion sort of record indices by hit count, highest first, leaving the records where they
    // are. Records without hits are skipped. The strict comparison keeps equal counts in their
    // first order: hits 3, 0, 7, 3 give order 2, 0, 3.
    for (int i = 0; i < n; ++i) {
        if (!hits[i]) continue;
        int at = kept++;
        for (; at > 0 && hits[order[at - 1]] < hits[i]; --at) order[at] = order[at - 1];
        order[at] = i;
    }
    // "n" is the number of records dumped, including those without hits, so it can be larger than
    // the list. In the example above it is 4 with three entries listed.
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // Whole entries are added until the limit is reached, so a cut list is still valid JSON and
    // has lost its least-hit entries.
    for (int k = 0; k < kept && reply.size() < DOME_TEXT_LIMIT; ++k)
        reply += debug_format("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", k ? "," : "", ra[order[k]], hits[order[k]],
                              max_sz[order[k]]);
    debug_server_send_line((reply + "]}").c_str());
}

// The census rows go to a client name below the working folder, streamed
// through a temporary as they are made: no file of a fixed name is opened and
// the whole CSV is never held. An export without memory is refused; the game
// goes on.
void debug_cmd_ws_census(int id, const char *request) {
    // Anything other than "on" or "off", or no action at all, falls through to the export below.
    char action[16] = "";
    json_get_str(request, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // Both words have been matched in full by now, so the second letter is enough to tell them
        // apart: n for on, f for off.
        const int on = gpu_ws_census_set(action[1] == 'n');
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, debug_ull(gpu_ws_census_seq()));
    }
    const int start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
    // Negative bounds are refused before the casts to u32, where -1 would turn into 4294967295.
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end (or action on|off)");
    std::string out;
    if (!json_get_text(request, "out", &out) || out.empty()) out = "psx_census.csv";
    // Set from inside the lambda while the writer runs, hence declared outside the try so that the
    // reply can use it.
    s64 rows = 0;
    std::string error;
    try {
        // The writer calls this with its own sink, and the dump pushes its lines into that sink.
        // Everything is captured by reference, which is fine as long as the writer calls it before
        // returning.
        const auto lines = [&](const GpuWsCensusLine &sink) {
            rows = gpu_ws_census_dump(static_cast<u32>(start), static_cast<u32>(end), sink);
        };
        // gpu_ws_census_held() is asked first: when it answers false, the writer is not called,
        // rows stays 0 and the reply is still ok.
        if (gpu_ws_census_held() && !debug_write_client_stream_here(out, lines, &error))
            return debug_reply_error(id, debug_json_escaped("census dump: " + error).c_str());
    } catch (const std::bad_alloc &) {
        return debug_reply_error(id, "census dump: not enough memory; not written");
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%lld,\"path\":\"%s\",\"seq\":%llu}", id, static_cast<long long>(rows),
                          debug_json_escaped(out).c_str(), debug_ull(gpu_ws_census_seq()));
}

void debug_cmd_qzr4_freshfix(int id, const char *request) {
    const int on = json_get_int(request, "on", -1);
    // A missing "on" leaves the setting alone, so the command can also be used to read it or to
    // validate.
    if (on >= 0) gpu_ws_qzr4_set_freshfix(on);
    u32 total = 0, bad = 0;
    // Validation runs only on request, and after any change of the setting made by the same call.
    const bool validate = json_get_int(request, "validate", 0) > 0;
    if (validate) total = gpu_ws_qzr4_validate(&bad);
    // validate_bad is -1 when no validation ran, which sets it apart from 0, meaning none bad. The
    // count is widened to long long so that -1 fits beside the full u32 range.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%u,\"validate_total\":%u,"
                          "\"validate_bad\":%lld}",
                          id, gpu_ws_qzr4_freshfix_get(), gpu_ws_qzr4_refill_cols(), total,
                          validate ? static_cast<long long>(bad) : -1ll);
}
