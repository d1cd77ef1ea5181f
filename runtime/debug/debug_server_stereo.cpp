// Stereo pairs and the OpenXR output as a tool sees them: the pair driver's
// statistics with the renderer's published pair and capture records, pair
// dumps, the OpenXR status block and eye views, and switching the output.
#include <cstring>
#include <string>

#include "debug_gl_host.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "mod_pad_input.h"
#include "plat_path.h"
#include "psx_openxr.h"
#include "render_pass.h"

namespace {

// Reports stereo rendering and OpenXR state as JSON and passes a few requests on to the renderer.
// The reporting commands fill zeroed structs from the pair driver, the OpenXR module or the
// renderer's hooks and then print them, so an absent hook shows up as zeros. debug_gl_host
// supplies the hooks, which are tested for null before each call. Text members go through text_of,
// because they land between quotes. The control command ends with the same status reply as the
// statistics command, so a tool sees the state after its request.
std::string text_of(const char *text) { return debug_json_escaped(text ? text : ""); }

// Prints three integers as a JSON array, so callers insert it without quotes.
std::string triple(const s32 v[3]) { return debug_format("[%d,%d,%d]", v[0], v[1], v[2]); }

// Builds one object from three consecutive formats: the first opens with a comma after the reply
// head, the first two end with one, and the last closes the object. A member added at a seam has
// to keep that pattern.
void reply_openxr_stats(int id) {
    // Zeroed before the call, so a field the module does not fill reads as 0 and the text arrays
    // as empty.
    PsxOpenXrStats x{};
    psx_openxr_stats(&x);
    std::string r = debug_reply_head(id);
    // The strings made by text_of live until the end of this statement, so their c_str pointers
    // are good for the call; keeping such a pointer in a variable first would leave it dangling.
    // An empty runtime name is shown as off.
    r += debug_format(",\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,\"tracking\":%u,"
                      "\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
                      "\"last_failure_result\":%d,\"view_flags\":%llu,",
                      x.compiled, x.enabled, x.initialized, x.running, x.state, x.tracking, x.frame_open, x.result,
                      text_of(x.stage).c_str(), x.runtime[0] ? text_of(x.runtime).c_str() : "off",
                      text_of(x.last_failure).c_str(), x.last_failure_result, debug_ull(x.view_flags));
    // predicted_time and swapchain_format are signed and printed with %lld, the counters with
    // %llu; the casts give each argument exactly the width its format reads.
    r += debug_format("\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,\"session_generation\":%llu,"
                      "\"submitted_session_generation\":%llu,\"predicted_time\":%lld,\"ipd_m\":%.6f,"
                      "\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,"
                      "\"units_per_meter\":%.6f,",
                      debug_ull(x.waits), debug_ull(x.submitted), debug_ull(x.empty), debug_ull(x.failures), debug_ull(x.session_generation),
                      debug_ull(x.submitted_session_generation), static_cast<long long>(x.predicted_time), double(x.ipd_m),
                      double(x.origin_up_dot), x.origin_inversion_streak, x.origin_ambiguous, x.units_per_meter);
    // Carries the closing brace of the whole reply, so members added after this block would fall
    // outside the object.
    r += debug_format("\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld,"
                      "\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,\"native_submitted\":%llu,"
                      "\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,"
                      "\"quad_height_m\":%.6f,\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,"
                      "\"surface_failures\":%llu}",
                      debug_ull(x.gl_version), debug_ull(x.min_gl_version), debug_ull(x.max_gl_version), static_cast<long long>(x.swapchain_format),
                      x.submitted_layer, debug_ull(x.quad_submitted), x.submitted_source, debug_ull(x.native_submitted),
                      debug_ull(x.submitted_native_frame), x.quad_distance_m, x.quad_width_m, x.quad_height_m, debug_ull(x.losses),
                      x.submitted_surfaces, debug_ull(x.surface_uploads), debug_ull(x.surface_failures));
    debug_server_send_line(r.c_str());
}

}  // namespace

// Gathers three sources, the capture records, the pair driver's statistics and the renderer's
// published pair, each read by its own call. The captures come last in the reply but are formatted
// first, so an overflow can still be answered with a plain error.
void debug_cmd_stereo_stats(int id, const char *) {
    const DebugGlHost &gl = debug_gl_host();
    DebugGlStereoCapture records[100];
    // The limit passed must match the array's size. Without the hook n is 0 and the captures array
    // is empty.
    const int n = gl.stereo_captures ? gl.stereo_captures(records, 100) : 0;
    char buffer[32 * 1024];
    DebugText captures(buffer, sizeof buffer);
    for (int i = 0; i < n; ++i) {
        const DebugGlStereoCapture &c = records[i];
        // view_offset is given per eye in the order named by left_eye and right_eye, index 0 for
        // left and 1 for right.
        const std::string record = debug_format(
            "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
            "\"view_offset\":[%s,%s]}",
            i ? "," : "", debug_ull(c.pair_id), debug_ull(c.guest_cycle), c.width, c.height, triple(c.view_offset[0]).c_str(),
            triple(c.view_offset[1]).c_str());
        // Tested before the record is added: a record that would bring the text to 32766
        // characters or more, in a buffer of 32768, refuses the whole reply. A cut list would end
        // in the middle of an object and be unreadable as JSON.
        if (captures.length + record.size() >= 32766) return debug_reply_error(id, "capture metadata response overflow");
        captures.put("%s", record.c_str());
    }
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    // Stays all zero when the renderer offers no stereo hook; published then shows valid 0.
    DebugGlStereo p{};
    if (gl.stereo) gl.stereo(&p);
    std::string r = debug_reply_head(id);
    // Hashes are sent as strings of 16 hexadecimal digits: many JSON readers hold numbers as
    // doubles, which are exact only up to 2^53. status is asked from transaction_status at this
    // moment and is not part of the statistics struct.
    r += debug_format(",\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,\"status\":%d,"
                      "\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
                      "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[%s,%s],\"last_eye\":%d,",
                      debug_ull(s.attempts), debug_ull(s.pairs), debug_ull(s.refused), debug_ull(s.failed), debug_ull(s.shed), transaction_status(1),
                      debug_ull(s.last_pair_id), debug_ull(s.last_guest_cycle), debug_ull(s.eye_cycles[0]), debug_ull(s.eye_cycles[1]),
                      debug_ull(s.eye_hashes[0]), debug_ull(s.eye_hashes[1]), triple(s.eye_view[0]).c_str(),
                      triple(s.eye_view[1]).c_str(), s.last_eye);
    // The failure texts are escaped like every other free text in the reply, since a quote inside
    // one would end the member early.
    r += debug_format("\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,"
                      "\"last_failed_reason\":\"%s\",\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,"
                      "\"shed_streak_ms\":%u,\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,"
                      "\"budget_ms\":%.3f,\"budget_source\":%d,",
                      text_of(s.last_failure).c_str(), debug_ull(s.last_failed_attempt), s.last_failed_eye,
                      text_of(s.last_failed_reason).c_str(), debug_ull(s.retained_pair_id), s.shedding, debug_ull(s.shed_streak),
                      s.shed_streak_ms, debug_ull(s.shed_streak_max), debug_ull(s.stale_frames), debug_ull(s.budget_resets), s.budget_ms,
                      s.budget_source);
    // Ends by opening the captures array, which the two appends below fill and close; nothing may
    // come between them.
    r += debug_format("\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
                      "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
                      "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
                      "\"presents\":%llu},\"captures\":[",
                      debug_ull(s.checkpoint_saves), debug_ull(s.checkpoint_reuses), debug_ull(s.checkpoint_ram_bytes), debug_ull(s.last_pair_age_ms),
                      s.last_pair_ms, s.avg_pair_ms, p.valid, debug_ull(p.pair_id), debug_ull(p.guest_cycle), p.width, p.height,
                      p.staged_mask, p.mode, debug_ull(p.presents));
    // The records already carry their separating commas, the first one none, so they are appended
    // as they are.
    r += buffer;
    // Closes first the captures array, then the reply object.
    r += "]}";
    debug_server_send_line(r.c_str());
}

void debug_cmd_stereo_dump(int id, const char *request) {
    const int count = json_get_int(request, "count", 1);
    // Checked before the path, so a request wrong in both is answered with the count error. An
    // absent count means 1 and passes.
    if (count < 1 || count > 100) return debug_reply_error(id, "count must be 1..100");
    std::string path;
    // Read as a string of any length; the length limit is applied by the path check below, which
    // can then name the folder in its error.
    if (!json_get_text(request, "path", &path)) return debug_reply_error(id, "missing path");
    // A folder longer than the renderer takes is refused by name, never cut.
    if (const std::string problem = plat_path_problem(path, DEBUG_DUMP_FOLDER_BYTES); !problem.empty())
        return debug_reply_error(id, debug_json_escaped(path + ": " + problem).c_str());
    // No arm hook and a folder the hook refuses lead to the same error. The path came from the
    // request and may hold quotes or backslashes, so it is escaped before it goes into the
    // message.
    const auto arm = debug_gl_host().stereo_dump_arm;
    if (!arm || !arm(path.c_str(), count))
        return debug_reply_error(id, ("dump folder refused (a relative folder below dumps/): " + debug_json_escaped(path)).c_str());
    // Confirms that the dump is armed for count pairs; it does not say that files have been
    // written.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void debug_cmd_openxr_stats(int id, const char *) { reply_openxr_stats(id); }

void debug_cmd_openxr_control(int id, const char *request) {
    const DebugGlHost &gl = debug_gl_host();
    // Acts before enable is looked at, so a request with both has recentered even if the switch is
    // then refused. With no hook the wish is passed over without an error.
    if (json_get_int(request, "recenter", 0) != 0 && gl.openxr_recenter) gl.openxr_recenter();
    // An absent or negative enable leaves the output as it is. 0 and above go to the hook
    // unchanged, and here, unlike recentering, an absent hook is an error.
    const int enable = json_get_int(request, "enable", -1);
    if (enable >= 0 && (!gl.openxr_enable || !gl.openxr_enable(enable)))
        return debug_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    reply_openxr_stats(id);
}

// Sends one JSON object in four pieces: the head with the open eyes array, one piece for each eye,
// and the closing brackets. A reader has to join them before parsing. All come from a single
// statistics snapshot, so both eyes belong to the same state.
void debug_cmd_openxr_views(int id, const char *) {
    PsxOpenXrStats x{};
    psx_openxr_stats(&x);
    // Once this piece is out no error reply can follow, because the object is already open on the
    // wire.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%lld,\"submitted_pair_id\":%llu,"
                          "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%lld,\"eyes\":[",
                          id, static_cast<long long>(x.predicted_time), debug_ull(x.submitted_pair_id),
                          debug_ull(x.submitted_guest_cycle), static_cast<long long>(x.submitted_predicted_time));
    for (int eye = 0; eye < 2; ++eye) {
        // pose holds seven floats: position in 0 to 2, then the orientation as x, y, z, w in 3 to
        // 6. fov holds four in the order the key spells, left, right, up, down.
        const float *pose = x.eye_pose[eye], *fov = x.eye_fov[eye];
        // The same eye as integers in fixed point, next to the floats above. Going by the key
        // names, a rotation element of 4096 stands for 1.0 with its 12 fraction bits, and a
        // projection value of 65536 for 1.0 with 16.
        const VAVEreRenderView &v = x.eye_view[eye];
        std::string line = debug_format("%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
                                        "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[",
                                        eye ? "," : "", eye, double(pose[0]), double(pose[1]), double(pose[2]),
                                        double(pose[3]), double(pose[4]), double(pose[5]), double(pose[6]),
                                        double(fov[0]), double(fov[1]), double(fov[2]), double(fov[3]));
        // Nine elements as one flat array in memory order, not as three rows.
        for (int k = 0; k < 9; ++k) line += debug_format("%s%d", k ? "," : "", v.rotation[k]);
        line += "],\"translation\":" + triple(v.translation) +
                debug_format(",\"projection_q16\":[%d,%d,%d,%d]}", v.scale_x, v.scale_y, v.offset_x, v.offset_y);
        debug_server_send_line(line.c_str());
    }
    // Closes the eyes array and the object opened by the first piece.
    debug_server_send_line("]}");
}

void debug_cmd_openxr_input(int id, const char *) {
    PsxOpenXrInput in{};
    // One snapshot fills every member taken from in, so sticks, triggers and buttons are printed
    // from the same copy.
    psx_openxr_input_snapshot(&in);
    std::string r = debug_reply_head(id);
    // Two-element members are indexed the same way throughout, so index 1 of stick, trigger and
    // buttons belongs to the same controller. Each stick entry is itself a pair of axes.
    r += debug_format(",\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
                      "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],",
                      debug_ull(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1],
                      double(in.stick[0][0]), double(in.stick[0][1]), double(in.stick[1][0]), double(in.stick[1][1]),
                      double(in.trigger[0]), double(in.trigger[1]), double(in.squeeze[0]), double(in.squeeze[1]));
    // The separate active arrays let a tool tell an input resting at 0 from one that delivers
    // nothing. p1_source is the exception to the snapshot: it is asked from the pad input for
    // index 0 while the reply is built.
    r += debug_format("\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],"
                      "\"buttons_active\":[%u,%u],\"p1_source\":%d}",
                      in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1],
                      in.buttons[0], in.buttons[1], in.buttons_active[0], in.buttons_active[1],
                      mod_controller_source_present(0) ? 1 : 0);
    debug_server_send_line(r.c_str());
}

void debug_cmd_openxr_hands(int id, const char *) {
    PsxOpenXrHands h{};
    // The struct carries its own size, which must be set before the call so that the callee can
    // see which layout the caller was built with.
    h.size = sizeof h;
    // Unlike the statistics, a failed snapshot is an error reply and not a struct of zeros, so a
    // tool cannot take zeros for a hand at the origin.
    if (!psx_openxr_hands(&h)) return debug_reply_error(id, "hand snapshot unavailable");
    char buffer[4096];
    DebugText text(buffer, sizeof buffer);
    // Opens the pose array, which the loops fill as an array per hand with two pose objects each.
    // The origin is sent along with its own valid flag, which a reader should look at before using
    // it.
    text.put("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
             "\"predicted_time\":%lld,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
             "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
             id, debug_ull(h.sequence), h.synthetic, h.focused, h.origin_valid,
             static_cast<long long>(h.predicted_time), h.age_ms, h.origin_position_m[0], h.origin_position_m[1],
             h.origin_position_m[2], h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1],
             h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
    // The nesting repeats the array pose[hand][slot]: [[hand 0 slot 0, hand 0 slot 1],[hand 1 slot
    // 0, hand 1 slot 1]]. Inactive poses are printed too, so the positions never shift.
    for (int hand = 0; hand < 2; ++hand) {
        text.put("%s[", hand ? "," : "");
        for (int slot = 0; slot < 2; ++slot) {
            const PsxOpenXrHandPose &p = h.pose[hand][slot];
            // Nine decimals here against six in the views reply, so the two can differ in the last
            // digits for the same position.
            text.put("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                     "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                     slot ? "," : "", p.active, p.flags, double(p.position_m[0]), double(p.position_m[1]),
                     double(p.position_m[2]), double(p.orientation_xyzw[0]), double(p.orientation_xyzw[1]),
                     double(p.orientation_xyzw[2]), double(p.orientation_xyzw[3]));
        }
        text.put("]");
    }
    // Closes the pose array and the reply; the text was gathered in the local buffer and goes out
    // as one line.
    text.put("]}");
    debug_server_send_line(buffer);
}
