// Frame generation and dynamic resolution reported and driven, and the HD
// texture and movie replacement inspected. The scale check proves, by hashing
// VRAM after each step, that changing the internal scale leaves the emulated
// VRAM as it was.
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_gl_host.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_render.h"

namespace {

// The members a builder wrote, or the fallback when it wrote none.
void reply_members(int id, int (*builder)(char *, std::size_t), std::size_t size, const char *fallback) {
    // The builder writes straight into the string's storage. Its return value only tells whether
    // it wrote something; the length comes from the first NUL, and the string's own terminator
    // ends that scan even if the buffer is full.
    std::string members(size, '\0');
    const int length = builder ? builder(members.data(), members.size()) : 0;
    members.resize(length > 0 ? std::strlen(members.c_str()) : 0);
    if (members.empty()) members = fallback;
    // An empty list would leave a dangling comma after "ok":true, so that case gets the plain
    // reply.
    if (members.empty()) return debug_reply_ok(id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members.c_str());
}

// Runs before each hash in the scale check, so that gpu_vram_peek is read after the renderer's
// hook. Without a hook it does nothing.
void sync_cpu() {
    if (debug_renderer_host().sync_cpu_vram) debug_renderer_host().sync_cpu_vram();
}

// A kind other than OpenGL or Vulkan is reported as software.
const char *backend_name() {
    const GpuRendererKind kind = gr_backend();
    return kind == GPU_RENDERER_OPENGL ? "opengl" : kind == GPU_RENDERER_VULKAN ? "vulkan" : "software";
}

}  // namespace

// FNV-1a style mixing over 1024 by 512 words, row by row, low byte first: 0x1234 feeds 0x34, then
// 0x12. The product wraps at 64 bits. Results depend on the order, so they compare only with
// hashes made by this same loop.
u64 debug_vram_hash() {
    u64 state = 0x14650FB0739D0383ull;
    for (u32 y = 0; y < 512; ++y)
        for (u32 x = 0; x < 1024; ++x) {
            const u16 word = gpu_vram_peek(x, y);
            state = (state ^ (word & 0xFFu)) * 0x100000001B3ull;
            state = (state ^ (word >> 8)) * 0x100000001B3ull;
        }
    return state;
}

void debug_cmd_frame_gen(int id, const char *) {
    // With no hook, request 7 is answered {"id":7,"ok":true,"enabled":0}.
    reply_members(id, debug_gl_host().frame_gen_json, 4096, "\"enabled\":0");
}

void debug_cmd_dynres(int id, const char *) { reply_members(id, debug_gl_host().dynres_json, 2048, ""); }

void debug_cmd_fmv_hd(int id, const char *) { reply_members(id, debug_gl_host().fmv_hd_json, 512, ""); }

// Zero is a valid scale, so a missing one has to read as -1. A missing hook and a hook that
// refuses both end as a negative level and share one error.
void debug_cmd_dynres_force(int id, const char *request) {
    const int scale = json_get_int(request, "scale", -1);
    if (scale < 0) return debug_reply_error(id, "need scale (0 releases)");
    const auto force = debug_gl_host().dynres_force;
    const int level = force ? force(scale) : -1;
    if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale > 0 ? 1 : 0);
}

void debug_cmd_dynres_check(int id, const char *request) {
    char seq[256];
    if (!json_get_str(request, "seq", seq, sizeof seq)) return debug_reply_error(id, "need seq");
    const DebugGlHost &gl = debug_gl_host();
    int allocated = 0, before = 0;
    double ms = 0.0;
    u32 rects = 0;
    if (gl.scale_steps) gl.scale_steps(&allocated, &before, &ms, &rects);
    // A null scale_steps leaves allocated at 0 and is turned away here too, which is why the calls
    // below need no null test.
    if (allocated <= 1 || !gl.step_scale_now) return debug_reply_error(id, "runtime scale steps are not available");
    sync_cpu();
    const u64 hash0 = debug_vram_hash();
    int mismatches = 0;
    std::string steps;
    // strtok cuts seq in place and skips empty items, so "2,,3" runs 2 and 3. The size is tested
    // before a step, so the last entry may pass the limit; tokens after it are not run.
    for (char *token = std::strtok(seq, ","); token && steps.size() < 3936; token = std::strtok(nullptr, ",")) {
        const int to = std::atoi(token);
        const int ok = gl.step_scale_now(to);
        int now = 0;
        // Reads the level back after the step, so "level" can differ from the requested "to". It
        // goes into now because before must survive for the return at the end.
        gl.scale_steps(&allocated, &now, &ms, &rects);
        sync_cpu();
        const bool same = debug_vram_hash() == hash0;
        if (!same) ++mismatches;
        steps += debug_format("%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%u}",
                              steps.empty() ? "" : ",", to, ok, now, same ? 1 : 0, ms, rects);
    }
    // The return to the starting level is checked as well, so two steps can report up to three
    // mismatches.
    gl.step_scale_now(before);
    sync_cpu();
    if (debug_vram_hash() != hash0) ++mismatches;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}",
                          id, static_cast<unsigned long long>(hash0), mismatches, before, steps.c_str());
}

void debug_cmd_hd_textures(int id, const char *request) {
    const DebugGlHost &gl = debug_gl_host();
    // -1 stands for "not given"; a request with neither switch and no reload only reads the state.
    const int replacements = json_get_int(request, "replacements", -1);
    const int dump = json_get_int(request, "dump", -1);
    const int reload = json_get_int(request, "reload", 0);
    GpuHdTexturesDiag diag{};
    if (gl.hd_diag) gl.hd_diag(&diag);
    if (replacements != -1 || dump != -1 || reload != 0) {
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
            return debug_reply_error(id, "replacements and dump must be 0 or 1");
        if (!diag.root || !diag.root[0])
            return debug_reply_error(id, "no texture pack is configured; enable the mod and click Play");
        char error[512] = "";
        // Copied so that the argument does not rest on the storage behind diag.root while
        // hd_configure runs.
        const std::string root = diag.root;
        if (replacements != -1) {
            // An absent dump passes the current setting on, so switching replacements alone keeps
            // it. Reload is looked at only in the other branch.
            if (!gl.hd_configure || !gl.hd_configure(root.c_str(), replacements, dump != -1 ? dump : diag.dump, error,
                                                     int(sizeof error)))
                return debug_reply_error(id, error);
        } else {
            // Dump is set before the reload, so it has already been passed on if the reload then
            // fails.
            if (dump != -1 && gl.hd_set_dump) gl.hd_set_dump(dump);
            if (reload && (!gl.hd_reload || !gl.hd_reload(error, int(sizeof error)))) return debug_reply_error(id, error);
        }
        // Read again so that the reply shows the state after the change.
        diag = GpuHdTexturesDiag{};
        if (gl.hd_diag) gl.hd_diag(&diag);
    }
    char text[8192];
    const std::string root = debug_json_escaped(diag.root ? diag.root : "");
    std::string diagnostic = diag.diagnostic ? diag.diagnostic : "";
    // If each of 4,095 bytes becomes a two-character escape, that makes 8,190, which fits text
    // with its terminator.
    if (diagnostic.size() > 4095) diagnostic.resize(4095);
    json_escape_string(text, sizeof text, diagnostic.c_str());
    const bool gl_backend = gr_backend() == GPU_RENDERER_OPENGL;
    std::string reply = debug_reply_head(id);
    // The root whole: a formatted piece holds at most 1,023 characters.
    reply += ",\"root\":\"" + root + "\"";
    reply += debug_format(",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,\"backend\":\"%s\","
                          "\"replacement_backend_supported\":%s,",
                          debug_bool_text(diag.active), debug_bool_text(diag.replacements),
                          debug_bool_text(diag.dump), diag.format, backend_name(), debug_bool_text(gl_backend));
    // The counters are split over two calls to keep each formatted piece within its limit.
    reply += debug_format("\"replacement_count\":%llu,\"draw_queries\":%llu,\"matched_draws\":%llu,\"ready_draws\":%llu,"
                          "\"applied_draws\":%llu,\"dumped_textures\":%llu,\"pending_dump_sources\":%llu,"
                          "\"composition_hits\":%llu,\"composition_builds\":%llu,\"composition_pixels\":%llu,",
                          debug_ull(diag.replacement_count), debug_ull(diag.draw_queries), debug_ull(diag.matched_draws), debug_ull(diag.ready_draws),
                          debug_ull(diag.applied_draws), debug_ull(diag.dumped_textures), debug_ull(diag.pending_dump_sources),
                          debug_ull(diag.composition_hits), debug_ull(diag.composition_builds), debug_ull(diag.composition_pixels));
    reply += debug_format("\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,\"decode_evictions\":%llu,"
                          "\"decoded_bytes\":%llu,\"diagnostic\":\"",
                          debug_ull(diag.gl_uploads), debug_ull(diag.gl_evictions), debug_ull(diag.decoded_images), debug_ull(diag.decode_evictions),
                          debug_ull(diag.decoded_bytes));
    // Appended directly, as the escaped text can be longer than one formatted piece.
    reply += text;
    reply += "\"}";
    debug_server_send_line(reply.c_str());
}

void debug_cmd_hd_uploads(int id, const char *request) {
    const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
    std::string list(16 * 1024, '\0');
    const auto uploads_at = debug_gl_host().hd_uploads_at;
    const unsigned count = uploads_at ? uploads_at(x, y, list.data(), list.size()) : 0;
    // The hook returns a count of uploads, not a length, so the text is measured by its NUL. Zero,
    // or no hook, gives an empty array.
    list.resize(count ? std::strlen(list.c_str()) : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[%s]}", id, count, list.c_str());
}
