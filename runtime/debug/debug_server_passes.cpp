// The render-pass machinery as a tool sees it: the engine's statistics with
// the renderer's generations, journal and last plan, image dumps and a forced
// refusal of passes.
#include <string>

#include "debug_gl_host.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "dirty_ram_dispatch.h"
#include "plat_path.h"
#include "render_pass.h"

namespace {

// At most limit characters of a text that may be absent, escaped for JSON.
std::string escaped(const char *text, std::size_t limit) {
    // The cut comes before the escaping, so an escape sequence is never split in half. The result
    // can therefore be longer than limit, for instance when the text holds quotes.
    return debug_json_escaped(std::string(text ? text : "").substr(0, limit));
}

// Builds the value for "last_failure": the JSON word null when no reason is recorded, otherwise an
// object with the renderer's own diagnosis nested under "gl".
std::string last_failure_json(const RenderPassAttempt &f) {
    if (!f.reason || !f.reason[0]) return "null";
    const PassBeginDiag &g = f.gl;
    // The first piece ends in a comma with its object still open, and the second closes both with
    // "}}". The escaped strings are temporaries that live until the whole expression ends, so
    // their c_str() pointers hold during formatting.
    return debug_format("{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%d,"
                        "\"alpha_q16\":%d,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},",
                        escaped(f.reason, 64).c_str(), debug_ull(f.attempt), debug_ull(f.plan), debug_ull(f.guest_cycle), f.status, f.alpha_q16,
                        f.struct_size, f.x, f.y, f.w, f.h) +
           debug_format("\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%d,\"active\":%d,\"open_gen\":%d,"
                        "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                        "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                        "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
                        "\"gl_error_before\":%u,\"gl_error\":%u}}",
                        escaped(g.reason, 64).c_str(), escaped(g.resource, 64).c_str(), g.code, g.active, g.open_gen,
                        g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path, g.wide,
                        g.requested_w, g.requested_h, g.capture_w, g.capture_h, g.generation_rect[0],
                        g.generation_rect[1], g.generation_rect[2], g.generation_rect[3], g.fbo_status,
                        g.gl_error_before, g.gl_error);
}

}  // namespace

// Gathers three snapshots, from the engine, the renderer and the dirty-RAM dispatcher, and then
// appends one flat JSON object piece by piece. The pieces carry their own commas, so moving or
// dropping one means checking the punctuation on both sides.
void debug_cmd_render_pass_stats(int id, const char *) {
    RenderPassStats s{};
    render_pass_get_stats(&s);
    // Zeroed first, so that without a renderer hook the reply keeps the same keys, with zeros for
    // the renderer's numbers.
    DebugGlPasses g{};
    if (debug_gl_host().passes) debug_gl_host().passes(&g);
    DirtyRamSpanFailure span{};
    dirty_ram_span_last_failure(&span);
    std::string r = debug_reply_head(id);
    // Starts with a comma because it continues the object that the reply head opened, and ends
    // with one for the next piece.
    r += debug_format(",\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,\"aborted\":%llu,"
                      "\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
                      "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
                      "\"verify_checks\":%llu,\"verify_mismatch\":%llu,",
                      debug_ull(s.plans), debug_ull(s.planned), debug_ull(s.wanted), debug_ull(s.refused), debug_ull(s.passes), debug_ull(s.aborted), debug_ull(s.discarded),
                      debug_ull(s.watchdog), debug_ull(s.vram_leaks), debug_ull(s.nesting_repairs), debug_ull(s.device_reads), s.last_device_read,
                      s.last_device_read_width, debug_ull(s.verify_checks), debug_ull(s.verify_mismatch));
    // The names are tied to the array by position: 0 is spu, 1 cd, 2 timer, 3 dma, 4 gpu and 5
    // other. Reordering the array would put counts under the wrong names without any compile
    // error.
    r += debug_format("\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},"
                      "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
                      "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,",
                      debug_ull(s.dropped[0]), debug_ull(s.dropped[1]), debug_ull(s.dropped[2]), debug_ull(s.dropped[3]), debug_ull(s.dropped[4]),
                      debug_ull(s.dropped[5]), s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms,
                      s.avg_restore_ms, debug_ull(s.guest_cycles_last), s.disabled);
    // These numbers come from the renderer's snapshot, except "status", which is asked for at this
    // moment and may be newer than the counters around it.
    r += debug_format("\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
                      "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
                      "\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%u,"
                      "\"image_bytes\":%llu,\"status\":%d,\"backups_reused\":%llu,",
                      debug_ull(g.promotions), debug_ull(g.pass_presents), debug_ull(g.blended_presents), debug_ull(g.expired), debug_ull(g.late_presents),
                      debug_ull(g.unmatched_flips), debug_ull(g.early_presents), debug_ull(g.cost_us), debug_ull(g.cost_rewarms), debug_ull(g.frame_images),
                      debug_ull(g.journaled), g.image_textures, debug_ull(g.image_bytes), transaction_status(0), debug_ull(g.backups_reused));
    // Back to the engine's counters. "local_status" is again a live query, with a different
    // argument from the one behind "status" above.
    r += debug_format("\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
                      "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
                      "\"local_attempts\":%llu,\"local_status\":%d,",
                      debug_ull(s.pass_attempts), debug_ull(s.argument_refused), debug_ull(s.status_refused), debug_ull(s.begin_refused),
                      debug_ull(s.checkpoint_refused), debug_ull(s.spans), debug_ull(s.span_failures), debug_ull(s.local_views), debug_ull(s.local_attempts),
                      transaction_status(2));
    // A reference into the local snapshot, so these values belong to the same moment as the other
    // renderer counters and are zero when the hook is absent.
    const auto &a = g.admission;
    r += debug_format("\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
                      "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,"
                      "\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u},",
                      debug_ull(a.plans), debug_ull(a.frame), debug_ull(a.zero_credit_refusals), a.idle_ms, a.present_ms, a.prior_pass_ms,
                      a.present_reserve_ms, a.spare_ms, a.frame_ms, a.cost_ms, a.budget_ms, a.wanted, a.planned);
    r += "\"last_failure\":" + last_failure_json(s.last_failure);
    // The abort detail gets a far larger limit than the 64 characters given to each reason, and an
    // absent text gives an empty string rather than null.
    r += ",\"last_abort_detail\":\"" + escaped(s.last_abort_detail, 1152) + "\"";
    // Some keys differ from the fields behind them: "pc" is reached, "stop" is span_end and
    // "after" is aux. The closing "}}" ends this object and the whole reply, so nothing can be
    // appended after it.
    r += debug_format(",\"span_fail\":{\"reason\":%d,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\","
                      "\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
                      span.reason, span.reached, span.span_start, span.span_end, span.ra, span.aux, debug_ull(span.instructions));
    debug_server_send_line(r.c_str());
}

// Checks the request, then hands folder and count to the renderer. Each refusal sends one error
// reply and returns at once, so a request gets exactly one answer.
void debug_cmd_render_pass_dump(int id, const char *request) {
    // A missing count means one. The number is not limited here but goes to the hook as given.
    const int count = json_get_int(request, "count", 1);
    std::string path;
    if (!json_get_text(request, "path", &path)) return debug_reply_error(id, "missing path");
    // A folder longer than the renderer takes is refused by name, never cut.
    if (const std::string problem = plat_path_problem(path, DEBUG_DUMP_FOLDER_BYTES); !problem.empty())
        return debug_reply_error(id, debug_json_escaped(path + ": " + problem).c_str());
    const auto arm = debug_gl_host().pass_dump_arm;
    // The hook's presence is tested first, so a host without a renderer gives the same refusal as
    // a folder the hook turns down.
    if (!arm || !arm(path.c_str(), count))
        return debug_reply_error(id, ("dump folder refused (a relative folder below dumps/): " + debug_json_escaped(path)).c_str());
    // This says that the hook accepted the request; the handler does not wait for images to be
    // written.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

// Switches the forced refusal and reports two things: what the hook says is now set, and the
// status passes have after the change.
void debug_cmd_render_pass_refuse(int id, const char *request) {
    // A bare command turns refusal on, since the default is 1. Any other nonzero number is also
    // brought down to 1.
    const int on = json_get_int(request, "on", 1) != 0;
    const auto &gl = debug_gl_host();
    // "on" carries the hook's answer, not the request, so asking for 1 without a renderer returns
    // 0.
    const int set = gl.pass_force_refuse ? gl.pass_force_refuse(on) : 0;
    // Asked after the switch above, so the status can already reflect it. Without the hook the
    // reply gives the not-set-up code.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, set,
                          gl.pass_unavailable ? gl.pass_unavailable() : RENDER_PASS_NOT_SET_UP);
}
