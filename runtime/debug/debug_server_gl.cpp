// The OpenGL renderer's image options switched at run time, and its
// coherence and present rings, surface peeks and the GPU/CPU VRAM comparison.
// Every toggle answers the value read back after the change; a negative value
// only reads.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "debug_gl_host.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu_render.h"

namespace {

// A table of renderer callbacks, all null until a host is set. The commands test a pointer before
// calling through it, so they still answer, with zeros or an error, when no GL renderer is
// attached.
DebugGlHost s_gl{};

// Takes the getter itself, so a missing callback reads as 0 and the caller needs no test of its
// own.
int read_or(int (*getter)()) { return getter ? getter() : 0; }

// A real-number request field; fallback when absent or unreadable.
double real_field(const char *request, const char *key, double fallback) {
    char text[64];
    if (!json_get_str(request, key, text, sizeof text) || !text[0]) return fallback;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // Text with no leading number leaves end at the start, and infinities, NaN and overflow such
    // as 1e999 fail the finite test; both give the fallback. Characters after a number are
    // ignored, so "0.5x" reads as 0.5.
    return end != text && std::isfinite(value) ? value : fallback;
}

// The common shape: read `key`, set through `set` when not negative, reply
// the value read back under `key`.
template <typename Setter>
void toggle(int id, const char *request, const char *key, Setter set, int (*get)()) {
    // Absent and negative values both skip the setter. The reply comes from the getter, so it
    // shows what the renderer really holds, which may differ from the number sent.
    const int value = json_get_int(request, key, -1);
    if (value >= 0) set(value);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, key, read_or(get));
}

const char *coherence_kind(int kind) {
    static const char *const names[] = {"flush", "fill",   "copy_src", "copy", "draw", "pack",
                                        "ensure", "present", "upload",  "peek", "diff"};
    // These kinds count from 1: 1 is "flush", 11 is "diff" and 0 is unknown. The bound has to
    // follow the table.
    return kind >= 1 && kind <= 11 ? names[kind - 1] : "?";
}

const char *present_path(int kind) {
    static const char *const names[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    // Unlike coherence_kind, these kinds count from 0, so 0 is "vram" and 5 is "stereo".
    return kind >= 0 && kind <= 5 ? names[kind] : "?";
}

}  // namespace

// Copies the table, so the caller's struct may go away afterwards, but the functions in it must
// stay callable. Passing null detaches the renderer by clearing every callback.
void debug_server_set_gl_host(const DebugGlHost *host) { s_gl = host ? *host : DebugGlHost{}; }

// Hands out the live table, so a reference kept by a caller also sees a host set later.
const DebugGlHost &debug_gl_host() { return s_gl; }

void debug_cmd_dithering(int id, const char *request) {
    toggle(id, request, "mode", [](int mode) {
        // Modes 1 and 2 pass through; any other non-negative number becomes 0.
        if (s_gl.set_dithering) s_gl.set_dithering(mode == 1 || mode == 2 ? mode : 0);
    }, s_gl.dithering);
}

void debug_cmd_texture_filter(int id, const char *request) {
    // Goes through the gr_ functions directly and not the host table, so it needs no null test and
    // works without a host.
    toggle(id, request, "mode", [](int mode) { gr_set_texture_filter(mode); }, gr_texture_filter);
}

// One setter takes both values, so a field missing from the request is filled in with its current
// setting. With LOD on, a request holding only aniso 8 becomes a call with 1 and 8.
void debug_cmd_texture_lod(int id, const char *request) {
    const int mode = json_get_int(request, "mode", -1);
    const int aniso = json_get_int(request, "aniso", -1);
    if ((mode >= 0 || aniso >= 0) && s_gl.set_texture_lod) {
        const int on = mode >= 0 ? (mode != 0) : read_or(s_gl.texture_lod);
        // The level is held to 1 to 16: 0 becomes 1 and 64 becomes 16.
        s_gl.set_texture_lod(on, aniso >= 0 ? std::clamp(aniso, 1, 16) : read_or(s_gl.anisotropy));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, read_or(s_gl.texture_lod),
                          read_or(s_gl.anisotropy));
}

void debug_cmd_accurate_blending(int id, const char *request) {
    // The number is passed on unreduced, here and in the two toggles that follow.
    toggle(id, request, "on", [](int on) {
        if (s_gl.set_accurate_blending) s_gl.set_accurate_blending(on);
    }, s_gl.accurate_blending);
}

void debug_cmd_gl_texwin_batch(int id, const char *request) {
    toggle(id, request, "on", [](int on) {
        if (s_gl.set_texwin_batch) s_gl.set_texwin_batch(on);
    }, s_gl.texwin_batch);
}

void debug_cmd_gl_wide_fast(int id, const char *request) {
    toggle(id, request, "on", [](int on) {
        if (s_gl.set_wide_fast) s_gl.set_wide_fast(on);
    }, s_gl.wide_fast);
}

void debug_cmd_gl_ws_ablate(int id, const char *request) {
    toggle(id, request, "mode", [](int mode) {
        // Modes 0 to 3 pass through and anything higher falls back to 0.
        if (s_gl.set_ws_ablate) s_gl.set_ws_ablate(mode <= 3 ? mode : 0);
    }, s_gl.ws_ablate);
}

// Written out instead of using toggle because the reply also carries a frame counter.
void debug_cmd_fmv_chroma(int id, const char *request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0 && s_gl.set_fmv_chroma) s_gl.set_fmv_chroma(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, read_or(s_gl.fmv_chroma),
                          static_cast<unsigned long long>(s_gl.fmv_chroma_frames ? s_gl.fmv_chroma_frames() : 0));
}

void debug_cmd_post_aa(int id, const char *request) {
    const int mode = json_get_int(request, "mode", -1);
    // Modes 0 to 2 are accepted; a higher number becomes 0.
    if (mode >= 0 && s_gl.set_post_aa) s_gl.set_post_aa(mode <= 2 ? mode : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          read_or(s_gl.post_aa),
                          static_cast<unsigned long long>(s_gl.post_aa_passes ? s_gl.post_aa_passes() : 0),
                          s_gl.post_aa_gpu_us ? s_gl.post_aa_gpu_us() : 0.0);
}

void debug_cmd_bloom(int id, const char *request) {
    const double strength = real_field(request, "strength", -1.0);
    const double threshold = real_field(request, "threshold", -1.0);
    DebugGlBloom bloom{};
    // Called even when the request has no fields, because the same callback takes the new values
    // and fills in the statistics. A missing or unreadable field goes in as -1, the value that
    // only reads.
    if (s_gl.bloom_debug) s_gl.bloom_debug(float(strength), float(threshold), &bloom);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                          "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                          id, double(bloom.strength), double(bloom.threshold),
                          static_cast<unsigned long long>(bloom.runs), static_cast<unsigned long long>(bloom.samples),
                          bloom.mean_us, static_cast<unsigned long long>(bloom.generated_samples),
                          bloom.generated_mean_us, static_cast<unsigned long long>(bloom.reused_passes));
}

// Reads the current pair, lays the requested fields over it, writes both through the one setter
// and reads them back. A request with only pct 40 therefore keeps the on state and sets a strength
// of 0.4.
void debug_cmd_scanline(int id, const char *request) {
    float strength = 0.0f;
    int on = s_gl.scanlines ? s_gl.scanlines(&strength) : 0;
    const int want_on = json_get_int(request, "on", -1);
    const int pct = json_get_int(request, "pct", -1);
    if (want_on >= 0) on = want_on != 0;
    if (pct >= 0 && pct <= 100) strength = float(pct) / 100.0f;
    // A pct outside 0 to 100 is ignored, and on its own it does not cause a write; a valid "on" in
    // the same request still takes effect.
    if ((want_on >= 0 || (pct >= 0 && pct <= 100)) && s_gl.set_scanlines) s_gl.set_scanlines(on, strength);
    // Cleared so that the requested strength is not reported as the real one when there is no
    // getter.
    strength = 0.0f;
    on = s_gl.scanlines ? s_gl.scanlines(&strength) : 0;
    // Rounding matters here: 29 percent stored as a float comes back as slightly less than 29, and
    // a plain cast would report 28.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on,
                          int(std::lround(double(strength) * 100.0)));
}

// A given path is applied before the diagnostics are read, so the reply describes the new shader.
// It also means that an error reply does not undo the change.
void debug_cmd_post_shader(int id, const char *request) {
    std::string path;
    if (json_get_text(request, "path", &path) && s_gl.set_post_shader) s_gl.set_post_shader(path.c_str());
    std::vector<char> diag(DEBUG_POST_SHADER_DIAG_BYTES, '\0');
    const int length = s_gl.post_shader_debug ? s_gl.post_shader_debug(diag.data(), int(diag.size())) : 0;
    // A length that reaches the buffer size means the text did not fit. The diagnostics are JSON
    // members pasted into the reply as they stand, so a cut text would break it and an error is
    // sent instead. Without a host the length is 0 and the same error is sent.
    if (length <= 0 || length >= int(diag.size()))
        return debug_reply_error(id, "post shader diagnostics exceed response capacity");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id, read_or(s_gl.post_shader_loaded),
                          diag.data());
}

// Without a host the structure stays zeroed, so the reply has all its members, with "vblank" as
// the source.
void debug_cmd_gl_interp(int id, const char *) {
    DebugGlInterp d{};
    if (s_gl.interp) s_gl.interp(&d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
                          "\"duplicates\":%llu}",
                          id, d.enabled, d.suspended, d.history, d.host_hz, d.target_hz,
                          static_cast<unsigned long long>(d.swaps), d.source == 1 ? "flip" : "vblank", d.flip_period,
                          static_cast<unsigned long long>(d.captures), static_cast<unsigned long long>(d.duplicates));
}

void debug_cmd_gl_coh_ring(int id, const char *request) {
    const int n = std::clamp(json_get_int(request, "n", 200), 1, 8192);
    const int frame_min = json_get_int(request, "frame_min", -1);
    DebugHeapText reply(std::size_t(n + 1) * 64);
    if (!reply.buffer) return debug_reply_error(id, "alloc failed");
    const u64 total = s_gl.coh_total ? s_gl.coh_total() : 0;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
    bool first = true;
    // Starts n records before the end, or at 0 when fewer exist, which avoids an unsigned
    // underflow. The loop also ends once fewer than about 128 bytes are left, keeping room for one
    // more event and the closing brackets, so n is an upper limit.
    for (u64 seq = total > u64(n) ? total - u64(n) : 0; seq < total && text.length + 128 < text.capacity; ++seq) {
        DebugGlCoherence e{};
        // A sequence number the host can no longer supply is skipped. Together with the frame
        // filter this makes gaps, so the comma depends on a flag and not on the position.
        if (!s_gl.coh_get || !s_gl.coh_get(seq, &e)) continue;
        if (frame_min >= 0 && e.frame < u32(frame_min)) continue;
        // The corners are inclusive, hence the added 1: x0 of 0 and x1 of 319 give a width of 320.
        text.put("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", static_cast<unsigned long long>(seq), e.frame,
                 coherence_kind(e.kind), e.x0, e.y0, e.x1 - e.x0 + 1, e.y1 - e.y0 + 1);
        first = false;
    }
    text.put("]}");
    debug_server_send_line(reply.buffer);
}

void debug_cmd_gl_present_ring(int id, const char *request) {
    const int n = std::clamp(json_get_int(request, "n", 300), 1, 4096);
    // The last 96 bytes are kept out of the loop's limit below. With its margin of 64, each event
    // starts with at least 160 bytes free; the default of 300 events reserves 33696 bytes.
    const std::size_t size = std::size_t(n) * 112 + 96;
    DebugHeapText reply(size);
    if (!reply.buffer) return debug_reply_error(id, "alloc failed");
    const u64 total = s_gl.present_total ? s_gl.present_total() : 0;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
             static_cast<unsigned long long>(total), s_gl.ticks_ms ? s_gl.ticks_ms() : 0u);
    bool first = true;
    for (u64 seq = total > u64(n) ? total - u64(n) : 0; seq < total && text.length + 64 < std::size_t(n) * 112; ++seq) {
        DebugGlPresent p{};
        if (!s_gl.present_get || !s_gl.present_get(seq, &p)) continue;
        // An event is an unnamed array: sequence, frame, path, ticks, then the vram, picture and
        // window groups, the GL error, and the surface group with its read flag last. Readers
        // depend on this order.
        text.put("%s[%llu,%u,\"%s\",%u,[%u,%u,%u,%u],[%u,%u,%u,%u],[%u,%u,%u],%u,[%u,%u,%u,%u]]", first ? "" : ",",
                 static_cast<unsigned long long>(seq), p.frame, present_path(p.kind), p.ticks, p.vram[0], p.vram[1],
                 p.vram[2], p.vram[3], p.picture[0], p.picture[1], p.picture[2], p.picture[3], p.window[0],
                 p.window[1], p.window[2], p.gl_error, p.surface[0], p.surface[1], p.surface[2], p.surface_read);
        first = false;
    }
    text.put("]}");
    debug_server_send_line(reply.buffer);
}

// The size is clamped to 128 by 128 but the position is passed on as given, leaving it to the host
// to refuse a rectangle it cannot read.
void debug_cmd_gl_fbo_peek(int id, const char *request) {
    const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
    const int w = std::clamp(json_get_int(request, "w", 8), 1, 128);
    const int h = std::clamp(json_get_int(request, "h", 1), 1, 128);
    std::vector<u16> words(std::size_t(w) * std::size_t(h));
    if (!s_gl.fbo_peek || !s_gl.fbo_peek(x, y, w, h, words.data()))
        return debug_reply_error(id, "GL pipeline inactive or rect out of range");
    // Fetched after the peek, so the dirty flag and the counters include whatever the peek itself
    // changed.
    int dirty = 0, pending[5] = {}, pack[5] = {};
    if (s_gl.diag) s_gl.diag(&dirty, pending, pack);
    // Four hex digits for each word plus 512 for the head; the largest rectangle needs 16384 * 4 +
    // 512 = 66048 bytes.
    DebugHeapText reply(words.size() * 4 + 512);
    if (!reply.buffer) return debug_reply_error(id, "alloc failed");
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
             "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
             id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1],
             pack[2], pack[3], pack[4]);
    // The fixed width replaces separators: word k starts at character 4 * k, so the leading zeros
    // must stay.
    for (u16 word : words) text.put("%04x", word);
    text.put("\"}");
    debug_server_send_line(reply.buffer);
}

void debug_cmd_gl_vram_diff(int id, const char *) {
    // Room for eight samples: points holds an x and y pair for each, and values packs two 16-bit
    // words, the FBO's in the low half and the CPU's in the high half. A value of 0x7FFF1234
    // prints as "0x1234" and then "0x7FFF".
    u32 count = 0, values[8] = {};
    s32 box[4] = {}, points[16] = {};
    const int result = s_gl.vram_diff ? s_gl.vram_diff(&count, box, points, values) : 0;
    // A missing callback counts as 0 and so gives the same answer as an inactive pipeline.
    if (result <= 0) return debug_reply_error(id, "GL pipeline inactive");
    int dirty = 0, pending[5] = {}, pack[5] = {};
    if (s_gl.diag) s_gl.diag(&dirty, pending, pack);
    std::string reply = debug_reply_head(id) + debug_format(",\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                                                            "\"samples_xy_fbo_cpu\":[",
                                                            count, box[0], box[1], box[2], box[3], dirty);
    // A positive result is one more than the number of samples: 1 means none and 4 means three.
    // The cap of 8 keeps the loop inside the arrays whatever the host returns.
    for (int i = 0; i < std::min(result - 1, 8); ++i)
        reply += debug_format("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", points[2 * i], points[2 * i + 1],
                              values[i] & 0xFFFFu, values[i] >> 16);
    reply += "]}";
    debug_server_send_line(reply.c_str());
}
