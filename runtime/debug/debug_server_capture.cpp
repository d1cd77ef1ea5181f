// A capture mark freezes the video rings at a moment a tool chooses (and
// saves the wide frame), the present cadence, and the GPU's recent uploads
// and VRAM reads with the guest context that issued them.
#include <cstring>
#include <string>

#include "debug_frame_rings.h"
#include "debug_gl_host.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_timeline.h"
#include "present_image_ring.h"

namespace {

// Set by take_mark and cleared by release_mark. While it is 1, debug_server_capture_mark leaves
// the existing mark alone, so a second request cannot replace its frame number and picture.
int s_capture_frozen = 0;
// Counts marks taken, not requests: a mark asked for while one is frozen does not advance it, and
// release does not reset it.
u64 s_capture_mark_count = 0;
u64 s_capture_mark_frame = 0;
// Relative file name built from the frame number, for instance capture_mark_1200_wide.png. It is
// filled in even when no wide picture is written, so read it together with s_capture_wide_ok.
char s_capture_wide_path[512] = "";
int s_capture_wide_ok = 0;

// Callers check s_capture_frozen first, as this function overwrites the previous mark without
// asking. CPU VRAM is synced and the wide picture saved before the first ring is frozen.
void take_mark() {
    const DebugGlHost &gl = debug_gl_host();
    const DebugRendererHost &renderer = debug_renderer_host();
    ++s_capture_mark_count;
    s_capture_mark_frame = debug_server_frame();
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(s_capture_mark_frame));
    if (renderer.sync_cpu_vram) renderer.sync_cpu_vram();
    // Cleared first, so that a mark taken without wide support does not keep the success of an
    // earlier one.
    s_capture_wide_ok = 0;
    if (gr_wide_supported()) {
        int width = 0, height = 0;
        // The writer returns error text, so an empty string means the picture was written; the two
        // sizes are not used further.
        s_capture_wide_ok = debug_write_wide_png(s_capture_wide_path, &width, &height).empty();
    }
    s_capture_frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    // The sync stands before the present-image and timeline freezes, so whatever it waits for can
    // still be recorded there. The host may lend no such hook, hence the test.
    if (gl.render_thread_sync) gl.render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

// Thaws the rings but keeps the frame, count and path, so status still describes the last mark
// after a release. Releasing when nothing is frozen just writes the same zeros again.
void release_mark() {
    s_capture_frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
}

}  // namespace

int debug_server_capture_mark() {
    if (s_capture_frozen) return 1;
    take_mark();
    return 1;
}

// All three accepted ops end in the same reply, built after the op has run; an unknown op returns
// early with an error and changes nothing.
void debug_cmd_capture_mark(int id, const char *request) {
    char op[16] = "status";
    json_get_str(request, "op", op, sizeof op);
    if (std::strcmp(op, "mark") == 0) debug_server_capture_mark();
    else if (std::strcmp(op, "release") == 0) release_mark();
    else if (std::strcmp(op, "status") != 0) return debug_reply_error(id, "op must be status|mark|release");
    u32 gp0_first = 0, gp0_last = 0;
    gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
    if (debug_gl_host().render_thread_sync) debug_gl_host().render_thread_sync("display_ring");
    u64 lo = 0, hi = 0;
    debug_display_ring_span(&lo, &hi);
    char path[1024];
    // Twice the size of the source path, so it holds even if each of the 511 characters needs a
    // backslash.
    json_escape_string(path, sizeof path, s_capture_wide_path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                          "\"wide_ok\":%d,\"display_ring\":[%llu,%llu],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                          id, s_capture_frozen, static_cast<unsigned long long>(s_capture_mark_frame),
                          static_cast<unsigned long long>(s_capture_mark_count), path, s_capture_wide_ok,
                          static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi), gp0_first, gp0_last,
                          static_cast<unsigned long long>(debug_server_frame()));
}

void debug_cmd_perf(int id, const char *request) {
    const int window_ms = json_get_int(request, "window_ms", 0);
    const int reset = json_get_int(request, "reset", 0);
    char members[512];
    members[0] = '\0';
    const DebugGlHost &gl = debug_gl_host();
    // The hook writes bare JSON members without braces, which are spliced in after ok. With no
    // hook, or nothing written, the reply is a plain ok.
    const int length = gl.cadence_json ? gl.cadence_json(double(window_ms), reset, members, sizeof members) : 0;
    if (length > 0 && members[0]) debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
    else debug_reply_ok(id);
}

void debug_cmd_a0_history(int id, const char *) {
    DebugHeapText reply(64 * 1024);
    if (!reply.buffer) return debug_reply_error(id, "OOM");
    const u32 count = gpu_get_a0_count();
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[", id, count);
    // Stops while 501 bytes of the 65536 are left; an entry takes about 400 at its longest, so the
    // closing brackets still fit. The count member can therefore exceed the entries listed.
    for (u32 i = 0; i < count && text.length <= 65035; ++i) {
        u16 x = 0, y = 0, w = 0, h = 0;
        u32 fw0 = 0, fw1 = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {};
        s32 words = 0;
        // Three getters with the same index supply the parts of one upload record.
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        text.put("%s{\"i\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                 "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                 "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                 i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame);
        for (int k = 0; k < 10; ++k) text.put("%s\"0x%08X\"", k ? "," : "", stk[k]);
        text.put("]}");
    }
    text.put("]}");
    debug_server_send_line(reply.buffer);
}

void debug_cmd_c0_history(int id, const char *) {
    DebugHeapText reply(64 * 1024);
    if (!reply.buffer) return debug_reply_error(id, "OOM");
    const u32 count = gpu_get_c0_count();
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"total\":%llu,\"reads\":[", id, count,
             static_cast<unsigned long long>(gpu_get_c0_total()));
    // Entries here are shorter, under 200 characters, so a reserve of 300 bytes is enough for one
    // more and the closing brackets.
    for (u32 i = 0; i < count && text.length < 65236; ++i) {
        u16 x = 0, y = 0, w = 0, h = 0;
        u32 func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        text.put("%s{\"i\":%u,\"frame\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%u}",
                 i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, reads);
    }
    text.put("]}");
    debug_server_send_line(reply.buffer);
}
