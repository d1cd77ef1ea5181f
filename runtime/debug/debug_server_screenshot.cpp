// Pictures of what the display shows, as PNG files a tool names: at VRAM
// resolution, at the internal scale, and from the native-wide surface. Every
// file is a plain relative name below the working folder, written through a
// temporary so that a failed write leaves the old file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "debug_output.h"
#include "debug_png.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_render.h"
#include "widescreen.h"

namespace {

// Largest picture taken at VRAM resolution; a bigger display area is cropped to its top left
// corner, not shrunk.
constexpr int SHOT_MAX_W = 640, SHOT_MAX_H = 512;
constexpr u64 WIDE_HIRES_CAP_PIXELS = 67108864;  // 256 MiB
// At four bytes a pixel this is a buffer of 16 MiB, which debug_cmd_wide_full allocates whatever
// the surface's real size.
constexpr int WIDE_FULL_PIXELS = 4194304;

void sync_renderers() {
    // The callback is optional, and a host that has not set one is simply not synced.
    if (const auto sync = debug_renderer_host().sync_cpu_vram) sync();
}

// The path field whole, or the command's default name.
std::string shot_path(const char *request, const char *fallback) {
    std::string path;
    if (!json_get_text(request, "path", &path) || path.empty()) return fallback;
    return path;
}

// Writes rows of 0x00RRGGBB words (or their alpha as grey) as an RGB PNG; the
// error text, empty on success.
std::string write_png(const std::string &path, const u32 *pixels, int width, int height, std::size_t stride,
                      bool alpha_as_grey = false) {
    std::vector<u8> rgb, png;
    try {
        // Three bytes a pixel, with each factor widened first so that the product isn't computed
        // in int.
        rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    } catch (...) {
        return "alloc failed";
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // stride counts pixels, not bytes, and may differ from width; the packed output uses
            // width alone.
            const u32 p = pixels[std::size_t(y) * stride + std::size_t(x)];
            u8 *out = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            if (alpha_as_grey) {
                // Shows the top byte, which the colour branch drops: 0x80FFFFFF becomes a mid grey
                // of 128.
                out[0] = out[1] = out[2] = u8(p >> 24);
            } else {
                // Unpacks from the top down, so 0x00FF8000 is written as 255, 128, 0 in the order
                // PNG expects.
                out[0] = u8(p >> 16), out[1] = u8(p >> 8), out[2] = u8(p);
            }
        }
    if (!png_encode_rgb(rgb.data(), width, height, &png)) return "png encode failed";
    // The writer's own reason, after the file's name.
    std::string error;
    return debug_write_client_file_here(path, png.data(), png.size(), &error) ? "" : error;
}


// Screenshots sized by the display need both dimensions positive, or the buffer and the PNG would
// have no pixels.
bool display_shown(const GpuDisplayInfo &d) { return !d.disabled && d.width > 0 && d.height > 0; }

// A display start x names a column of VRAM; any other base_x is refused as
// what it is before the renderer is asked. Empty when it is one.
std::string base_x_refusal(int base_x) {
    // Checked apart from the missing-surface case, so that a mistyped column gets its own message
    // and not one about the wide mode.
    if (base_x >= 0 && base_x < GPU_VRAM_WIDTH) return {};
    char text[96];
    std::snprintf(text, sizeof text, "base_x %d is outside VRAM (0..%d)", base_x, GPU_VRAM_WIDTH - 1);
    return text;
}

// No wide surface from a base_x within VRAM: while native-wide is engaged the
// cause is that no surface starts there, else `otherwise` says it.
std::string no_wide_surface_at(int base_x, const char *otherwise) {
    if (ws_nw_extra() <= 0) return otherwise;
    char text[96];
    std::snprintf(text, sizeof text, "no wide surface starts at base_x %d", base_x);
    return text;
}

bool allocate(std::vector<u32> *pixels, std::size_t count) {
    try {
        // Zeroes the pixels, so any that a renderer leaves unwritten come out black and not as
        // leftover memory.
        pixels->assign(count, 0);
        return true;
    } catch (...) {
        // Turns a failed allocation into a result that the command can answer with an error,
        // instead of letting the exception leave the handler.
        return false;
    }
}

}  // namespace

// The native-wide picture at the internal scale; the error text, empty with
// the picture's size on success. Sized by what the read-out says it writes,
// so a surface of another width than the display's is pictured whole.
std::string debug_write_wide_png(const std::string &path, int *width, int *height) {
    const s32 extra = ws_nw_extra();
    if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!display_shown(d)) return "display disabled";
    s32 view_x = 0, half = 0, view_w = 0, margin = 0;
    ws_local_viewport_layout(&view_x, &half, &view_w, &margin);
    // Wide surfaces are looked up by their start column. The column of the game's viewport is
    // preferred, and the display's own serves when the layout gives no width.
    const int base = view_w > 0 ? view_x : d.x;
    int w = 0, h = 0;
    // Called without a buffer, this just reports the size; the second call below fills a buffer of
    // that size with the same position arguments, which have to match.
    gr_render_wide_display(nullptr, base, d.y, d.height, &w, &h);
    if (w <= 0 || h <= 0) return "no wide surface for displayed buffer";
    std::vector<u32> pixels;
    if (!allocate(&pixels, std::size_t(w) * std::size_t(h))) return "alloc failed";
    // The last member is the row length in bytes, unlike the stride of write_png, which counts
    // pixels.
    const GpuPixelBuffer out{pixels.data(), w, h, w * int(sizeof(u32))};
    // Less than the full number of pixels counts as failure, so a partly filled picture is never
    // written to a file.
    if (gr_render_wide_display(&out, base, d.y, d.height, nullptr, nullptr) < w * h)
        return "no wide surface for displayed buffer";
    const std::string error = write_png(path, pixels.data(), w, h, std::size_t(w));
    // The caller's size is set only on success; after an error both values are as they were.
    if (error.empty()) *width = w, *height = h;
    return error;
}

// Takes the picture that matches the present mode, the wide one when the renderer supports it and
// the extra width is in use, and the plain one otherwise. A tool that needs the plain picture in
// either case uses debug_cmd_screenshot_file.
void debug_cmd_screenshot(int id, const char *request) {
    if (!debug_gpu_answerable(id)) return;
    if (gr_wide_supported() && ws_nw_extra() > 0) return debug_cmd_wide_shot(id, request);
    debug_cmd_screenshot_file(id, request);
}

void debug_cmd_screenshot_file(int id, const char *request) {
    if (!debug_gpu_answerable(id)) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!display_shown(d)) return debug_reply_error(id, "display disabled");
    if (!d.depth24) sync_renderers();
    const std::string path = shot_path(request, "psx_screenshot.png");
    // A display 700 pixels wide gives a file of 640 columns; the reply reports this cropped size.
    const int w = std::min(d.width, SHOT_MAX_W), h = std::min(d.height, SHOT_MAX_H);
    std::vector<u32> pixels;
    if (!allocate(&pixels, std::size_t(w) * std::size_t(h))) return debug_reply_error(id, "alloc failed");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = gpu_display_pixel_argb(&d, x, y);
    const std::string error = write_png(path, pixels.data(), w, h, std::size_t(w));
    if (!error.empty()) return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, debug_json_escaped(path).c_str(), w, h);
}

// Tries three sources in turn: the OpenGL read-out, the renderer's general scaled picture, and the
// picture at scale 1. The scale in the reply tells a tool which size it really got.
void debug_cmd_screenshot_hires(int id, const char *request) {
    if (!debug_gpu_answerable(id)) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!display_shown(d)) return debug_reply_error(id, "display disabled");
    if (d.depth24) return debug_reply_error(id, "24bpp scanout (unsupported)");
    const std::string path = shot_path(request, "psx_screenshot_hires.png");
    // Guards against a scale of 0 or less, which would make the buffer below empty.
    int scale = std::max(gr_scale(), 1);
    const int w = std::min(d.width, SHOT_MAX_W), h = std::min(d.height, SHOT_MAX_H);
    std::vector<u32> pixels;
    // A 320x240 display at scale 4 needs 1280x960 pixels. This is also large enough for the
    // fallback at scale 1, which reuses the buffer.
    if (!allocate(&pixels, std::size_t(scale * w) * std::size_t(scale * h))) return debug_reply_error(id, "alloc failed");
    int out_w = scale * w, out_h = scale * h;
    bool delivered = false;
    const auto read_hires = debug_renderer_host().read_display_hires;
    // The direct read-out is tried only for a truly scaled OpenGL picture, and only if the host
    // provides it.
    if (scale >= 2 && gr_backend() == GPU_RENDERER_OPENGL && read_hires) {
        int got_w = 0, got_h = 0;
        // The size has to match exactly, since the rows are written out with out_w as their
        // length; any other size falls through to the general path.
        delivered = read_hires(d.x, d.y, w, h, pixels.data(), int(pixels.size()), &got_w, &got_h) > 0 &&
                    got_w == out_w && got_h == out_h;
    }
    if (!delivered) {
        const GpuPixelBuffer out{pixels.data(), out_w, out_h, out_w * int(sizeof(u32))};
        delivered = gr_render_display_hires(&out, d.x, d.y, w, h) >= out_w * out_h;
    }
    if (!delivered) {
        // A backend without a scaled picture: the VRAM picture at scale 1.
        out_w = w, out_h = h, scale = 1;
        // The row length is now that of the unscaled picture, so its rows lie packed at the front
        // of the larger buffer, as write_png will read them.
        const GpuPixelBuffer out{pixels.data(), w, h, w * int(sizeof(u32))};
        if (gr_render_display(&out, d.x, d.y, w, h) < w * h) return debug_reply_error(id, "no display surface");
    }
    const std::string error = write_png(path, pixels.data(), out_w, out_h, std::size_t(out_w));
    if (!error.empty()) return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                          debug_json_escaped(path).c_str(), out_w, out_h, scale);
}

// The checks here cover the backend; whether the wide mode is in use and has a surface is found
// out by debug_write_wide_png, whose text becomes the error reply.
void debug_cmd_wide_shot(int id, const char *request) {
    if (!debug_gpu_answerable(id)) return;
    sync_renderers();
    if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
    const std::string path = shot_path(request, "psx_wide.png");
    int width = 0, height = 0;
    const std::string error = debug_write_wide_png(path, &width, &height);
    if (!error.empty()) return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, debug_json_escaped(path).c_str(),
                          width, height);
}

// Sized by the surface the renderer says it holds, never above 256 MiB.
void debug_cmd_screenshot_wide_hires(int id, const char *request) {
    if (!debug_gpu_answerable(id)) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Only the height is needed from the display, because the width of the picture comes from the
    // surface.
    if (d.disabled || d.height <= 0) return debug_reply_error(id, "display disabled");
    // Defaults to the column being displayed, and is range-checked below even when it comes from
    // the display and not from the request.
    const int base_x = json_get_int(request, "base_x", d.x);
    const std::string refused = base_x_refusal(base_x);
    if (!refused.empty()) return debug_reply_error(id, refused.c_str());
    const std::string path = shot_path(request, "psx_screenshot_wide_hires.png");
    const int scale = std::max(gr_scale(), 1);
    // Prepared once, as the size query and the read-out can both fail for this reason.
    const std::string none = no_wide_surface_at(base_x, "no wide surface (native-wide not engaged?)");
    int surface_w = 0, surface_h = 0;
    // With no buffer and a capacity of 0 this call just asks for the surface's size.
    gr_wide_dump_full(nullptr, 0, &surface_w, &surface_h, base_x);
    if (surface_w <= 0 || surface_h <= 0) return debug_reply_error(id, none.c_str());
    const u64 expected = u64(surface_w) * u64(surface_h);
    std::vector<u32> pixels;
    // A surface above the cap gets a buffer for its first rows only; the row count below takes
    // that into account.
    if (!allocate(&pixels, std::size_t(std::min<u64>(expected, WIDE_HIRES_CAP_PIXELS))))
        return debug_reply_error(id, "alloc failed");
    if (gr_wide_dump_full(pixels.data(), int(pixels.size()), &surface_w, &surface_h, base_x) <= 0 || surface_w <= 0)
        return debug_reply_error(id, none.c_str());
    // The surface is pictured in full width but only over the displayed rows: at y 16 and scale 4
    // the picture starts at row 64.
    const s64 top = std::max<s64>(s64(d.y) * scale, 0);
    // Counts the complete rows the buffer can hold. A surface of 16384x8192 pixels exceeds the
    // cap, and the 67108864 pixels held make 4096 rows.
    const s64 held_rows = std::min<s64>(s64(pixels.size() / std::size_t(surface_w)), surface_h);
    // A display of 240 lines at scale 4 asks for 960 rows, cut to what lies below top. The result
    // is zero or negative when the displayed part starts beyond the rows held, which the next line
    // refuses.
    const int rows = int(std::min<s64>(s64(scale) * d.height, held_rows - top));
    if (rows <= 0) return debug_reply_error(id, "display band outside the surface");
    const std::string error =
        write_png(path, pixels.data() + std::size_t(top) * std::size_t(surface_w), surface_w, rows, std::size_t(surface_w));
    if (!error.empty()) return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                          debug_json_escaped(path).c_str(), surface_w, rows, scale);
}

// Writes the whole surface, including parts that are not displayed, so it doesn't ask for the
// display's state; base_x defaults to 0 for the same reason.
void debug_cmd_wide_full(int id, const char *request) {
    if (!debug_gpu_answerable(id)) return;
    sync_renderers();
    const int base_x = json_get_int(request, "base_x", 0);
    const std::string refused = base_x_refusal(base_x);
    if (!refused.empty()) return debug_reply_error(id, refused.c_str());
    const bool alpha = json_get_int(request, "alpha", 0) != 0;
    const std::string path = shot_path(request, "psx_wide_full.png");
    std::vector<u32> pixels;
    // Allocated at a fixed size ahead of the read-out, so there is a single call and no size query
    // before it.
    if (!allocate(&pixels, WIDE_FULL_PIXELS)) return debug_reply_error(id, "alloc failed");
    int surface_w = 0, surface_h = 0;
    // The product is taken in 64 bits and checked against the buffer, because write_png reads
    // width times height pixels from it. A surface of 4096x1024 just fits.
    if (gr_wide_dump_full(pixels.data(), WIDE_FULL_PIXELS, &surface_w, &surface_h, base_x) <= 0 || surface_w <= 0 ||
        surface_h <= 0 || u64(surface_w) * u64(surface_h) > WIDE_FULL_PIXELS) {
        // A surface that was found says its size even when it does not fit.
        if (surface_w > 0 && surface_h > 0 && u64(surface_w) * u64(surface_h) > WIDE_FULL_PIXELS) {
            char text[96];
            std::snprintf(text, sizeof text, "wide surface %dx%d is larger than %d pixels", surface_w, surface_h,
                          WIDE_FULL_PIXELS);
            return debug_reply_error(id, text);
        }
        return debug_reply_error(
            id, no_wide_surface_at(base_x, "no wide surface (SW backend? native-wide engaged?)").c_str());
    }
    // With alpha set, the file shows the surface's top byte as grey in place of its colours.
    const std::string error = write_png(path, pixels.data(), surface_w, surface_h, std::size_t(surface_w), alpha);
    if (!error.empty()) return debug_reply_error(id, debug_json_escaped(error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, debug_json_escaped(path).c_str(),
                          surface_w, surface_h);
}
