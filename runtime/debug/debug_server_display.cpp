// How the emulated display reaches the window, as a tool reads and changes
// it: video and resolution figures, the display aspect and window size, the
// server's per-frame display ring, the host's present ring, the presented-
// image ring, present-time screenshots, the host's OSD image and the render
// thread. Every picture goes to a client name below the working folder
// through a temporary file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "debug_frame_rings.h"
#include "debug_output.h"
#include "debug_png.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_render.h"
#include "present_image_ring.h"

namespace {

DebugDisplayHost s_display{};

constexpr int PRESENT_RING_MAX = 4096;
constexpr u32 PRESENT_IMAGE_CAPACITY = 600;
constexpr int PRESENT_IMAGE_HEIGHT = 120;

void halt_render_thread(const char *operation) {
    if (s_display.render_thread_halt) s_display.render_thread_halt(operation);
}

std::string request_path(const char *request) {
    std::string path;
    json_get_text(request, "path", &path);
    return path;
}

// The builder's members (or a whole object, whose braces are dropped) after "ok".
void send_members(int id, int (*builder)(char *buffer, std::size_t size), const char *when_empty) {
    char text[4096] = "";
    const int length = builder ? std::clamp(builder(text, sizeof text), 0, int(sizeof text) - 1) : 0;
    text[length] = '\0';
    std::string members = text;
    if (!members.empty() && members.front() == '{') members = members.substr(1, members.rfind('}') - 1);
    if (members.empty()) members = when_empty;
    debug_server_send_line((debug_reply_head(id) + (members.empty() ? "" : ",") + members + "}").c_str());
}

const char *present_path_name(u8 kind) {
    static const char *const names[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? names[kind] : "?";
}

// The frame and path fields the two display-ring writers share; the slot or
// null after the error reply.
const DebugDisplaySlot *display_slot_for(int id, const char *request, int *frame, std::string *path) {
    halt_render_thread("display_ring");
    *frame = json_get_int(request, "frame", -1);
    if (*frame < 0) return debug_reply_error(id, "missing frame"), nullptr;
    *path = request_path(request);
    if (path->empty()) return debug_reply_error(id, "missing path"), nullptr;
    if (!debug_display_ring_started()) return debug_reply_error(id, "display ring not started"), nullptr;
    const DebugDisplaySlot *slot = debug_display_ring_find(static_cast<u64>(*frame));
    if (!slot) debug_reply_error(id, "frame not in display ring");
    return slot;
}

}  // namespace

void debug_server_set_display_host(const DebugDisplayHost *host) { s_display = host ? *host : DebugDisplayHost{}; }

void debug_cmd_video_info(int id, const char *) {
    DebugVideoFigures v{};
    if (s_display.video_figures) s_display.video_figures(&v);
    const s32 *g = v.gl_fields;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const GpuRendererKind kind = gr_backend();
    const char *backend = kind == 1 ? "opengl" : kind == 2 ? "vulkan" : "software";
    const int scale = gr_scale();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\",\"preset\":%d,"
        "\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,\"internal_lines\":%d,"
        "\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,"
        "\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,"
        "\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%d,\"display_y\":%d,\"display_w\":%d,"
        "\"display_h\":%d,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,"
        "\"hires_fbo_h\":%d,\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, v.dynamic, v.level, v.dynamic ? v.floor : 0, v.gl_info ? g[20] : 0, backend, v.preset == -2 ? -1 : v.preset,
        v.reference_lines, v.requested_scale, scale, gr_texture_filter(), std::max(scale, 1) * d.height, v.gl_info, g[3],
        g[2], v.gl_swap_interval, g[4], g[5], g[6], g[7], g[8], v.hidpi, v.window_w, v.window_h, v.drawable_w,
        v.drawable_h, d.x, d.y, d.width, d.height, g[11], g[12], g[13], g[14], g[15], g[16], g[17], g[18], g[19]);
}

void debug_cmd_display_timing(int id, const char *) { send_members(id, s_display.display_timing_json, ""); }

void debug_cmd_display_aspect(int id, const char *request) {
    const int num = json_get_int(request, "num", -1), den = json_get_int(request, "den", -1);
    const bool adaptive = json_get_int(request, "adaptive", 0) != 0;
    const bool valid = adaptive || (num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4);
    if (!valid || !s_display.display_aspect ||
        !s_display.display_aspect(static_cast<unsigned>(std::max(num, 0)), static_cast<unsigned>(std::max(den, 0)), adaptive))
        return debug_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive ? 1 : 0);
}

void debug_cmd_window_size(int id, const char *request) {
    const int w = json_get_int(request, "w", -1), h = json_get_int(request, "h", -1);
    const bool sized = w >= 64 && w <= 16384 && h >= 64 && h <= 16384;
    if (!sized || !s_display.window_size || !s_display.window_size(w, h))
        return debug_reply_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void debug_cmd_display_ring_stats(int id, const char *) {
    halt_render_thread("display_ring");
    u64 oldest = 0, newest = 0;
    const int valid = debug_display_ring_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%llu,\"newest_frame\":%llu}", id,
                          DEBUG_DISPLAY_RING_SLOTS, valid, debug_ull(oldest), debug_ull(newest));
}

void debug_cmd_display_ring_get(int id, const char *request) {
    int frame = 0;
    std::string path;
    const DebugDisplaySlot *slot = display_slot_for(id, request, &frame, &path);
    if (!slot) return;
    const GpuDisplayInfo &d = slot->display;
    const int w = std::min(d.width, 640), h = std::min(d.height, 512);
    std::vector<u8> rgb, png;
    try {
        rgb.resize(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)) * 3);
    } catch (...) {
        return debug_reply_error(id, "alloc failed");
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            u8 *p = &rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
            gpu_display_pixel_rgb_in(slot->pixels, &d, x, y, &p[0], &p[1], &p[2]);
        }
    if (!png_encode_rgb(rgb.data(), w, h, &png)) return debug_reply_error(id, "png encode failed");
    std::string error;
    if (!debug_write_client_file_here(path, png.data(), png.size(), &error))
        return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"depth24\":%d}", id,
                          frame, debug_json_escaped(path).c_str(), w, h, d.depth24 ? 1 : 0);
}

void debug_cmd_display_ring_aux(int id, const char *request) {
    int frame = 0;
    std::string path;
    const DebugDisplaySlot *slot = display_slot_for(id, request, &frame, &path);
    if (!slot) return;
    constexpr std::size_t words = 1024 * 512;
    std::string error;
    if (!debug_write_client_file_here(path, slot->pixels, words * sizeof(u16), &error))
        return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%zu}", id, frame,
                          debug_json_escaped(path).c_str(), words);
}

void debug_cmd_present_ring(int id, const char *request) {
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "n", 300), 1, PRESENT_RING_MAX));
    const u64 total = s_display.present_ring_total ? s_display.present_ring_total() : 0;
    const std::size_t limit = std::size_t(n) * 128 - 32;
    std::string events;
    for (u64 seq = total > n ? total - n : 0; seq < total && events.size() < limit; ++seq) {
        DebugPresentEvent e{};
        if (!s_display.present_ring_get || !s_display.present_ring_get(seq, &e)) continue;
        events += debug_format("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u,%u]", events.empty() ? "" : ",", debug_ull(seq),
                               e.frame, present_path_name(e.kind), e.present_width, e.display_width, e.present_height,
                               e.ws_game_mode, e.ws_native_43, e.kind == 3 ? 1u : 0u, e.frames_since_ws_tag, e.nw_extra,
                               e.ws_gte_vertices, e.ws_overlay_prims, e.ws_backdrop_veto);
    }
    debug_server_send_line(
        debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, debug_ull(total)).append(events).append("]}").c_str());
}

void debug_cmd_present_image_ring_stats(int id, const char *) {
    halt_render_thread("present_image_ring");
    u32 oldest = 0, newest = 0, count = 0, oldest_seq = 0, newest_seq = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&oldest_seq, &newest_seq);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%u,\"oldest_sequence\":%u,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%u,\"height\":%d}",
                          id, oldest, newest, count, oldest_seq, newest_seq, present_image_ring_frozen(),
                          PRESENT_IMAGE_CAPACITY, PRESENT_IMAGE_HEIGHT);
}

void debug_cmd_present_image_ring_get(int id, const char *request) {
    halt_render_thread("present_image_ring");
    const int frame = json_get_int(request, "frame", -1), sequence = json_get_int(request, "sequence", -1);
    const std::string path = request_path(request);
    if ((frame < 0 && sequence < 0) || path.empty()) return debug_reply_error(id, "need frame or sequence and path");
    u8 *pixels = nullptr;
    int w = 0, h = 0;
    u32 found_frame = static_cast<u32>(frame);
    const int held = sequence >= 0 ? present_image_ring_get_sequence_rgb(static_cast<u32>(sequence), &pixels, &w, &h, &found_frame)
                                   : present_image_ring_get_rgb(static_cast<u32>(frame), &pixels, &w, &h);
    if (!held || !pixels) return debug_reply_error(id, "image not in presented-image ring");
    std::vector<u8> png;
    const bool encoded = png_encode_rgb(pixels, w, h, &png) != 0;
    std::free(pixels);
    if (!encoded) return debug_reply_error(id, "png write failed");
    std::string error;
    if (!debug_write_client_file_here(path, png.data(), png.size(), &error))
        return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, found_frame,
                          sequence, w, h);
}

void debug_cmd_present_shot(int id, const char *request) {
    std::string path = request_path(request);
    if (path.empty()) path = "psx_present_shot.png";
    u32 seq = 0;
    int wrote = 0;
    if (s_display.present_shot_status) s_display.present_shot_status(&seq, &wrote, nullptr);
    std::string where;
    const int queued = s_display.present_shot_request ? s_display.present_shot_request(path.c_str(), &where) : 0;
    if (queued < 0) return debug_reply_error(id, debug_json_escaped("present_shot path refused: " + path + " is " + where).c_str());
    if (queued == 0)
        return debug_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    // The reply names the file the shot lands in, not the name asked for.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%u}", id, debug_json_escaped(where).c_str(), seq);
}

// A shot that was not written says which file failed and why.
void debug_cmd_present_shot_seq(int id, const char *) {
    u32 seq = 0;
    int wrote = 0;
    std::string error;
    if (s_display.present_shot_status) s_display.present_shot_status(&seq, &wrote, &error);
    if (wrote || error.empty())
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d}", id, seq, wrote);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d,\"error\":\"%s\"}", id, seq, wrote,
                          debug_json_escaped(error).c_str());
}

void debug_cmd_host_osd_shot(int id, const char *request) {
    const std::string path = request_path(request);
    if (path.empty()) return debug_reply_error(id, "need path");
    const u32 *argb = nullptr;
    int w = 0, h = 0;
    if (!s_display.osd_image || !s_display.osd_image(&argb, &w, &h) || !argb || w <= 0 || h <= 0)
        return debug_reply_error(id, "no host OSD text image");
    std::vector<u8> rgb, png;
    try {
        rgb.resize(std::size_t(w) * std::size_t(h) * 3);
    } catch (...) {
        return debug_reply_error(id, "alloc failed");
    }
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i)
        rgb[i * 3] = u8(argb[i] >> 16), rgb[i * 3 + 1] = u8(argb[i] >> 8), rgb[i * 3 + 2] = u8(argb[i]);
    if (!png_encode_rgb(rgb.data(), w, h, &png)) return debug_reply_error(id, "png write failed");
    std::string error;
    if (!debug_write_client_file_here(path, png.data(), png.size(), &error))
        return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void debug_cmd_render_thread(int id, const char *) { send_members(id, s_display.render_thread_json, "\"active\":0"); }
