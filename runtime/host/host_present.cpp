/*
 * Takes the guest's current display area, picks a presentation path for it and puts it on the
 * window. OpenGL and Vulkan get it through service hooks, either straight from their own surfaces
 * or as pixels staged on the CPU; without them the pixels go through an SDL texture and renderer.
 * The staging buffer and the texture are shared between frames and grow on demand. Frames are also
 * logged in a ring, which is amended when a wide picture falls back. Screenshot requests wait in a
 * single slot until a presenter takes them, writes the file and publishes the result.
 */
#include "host_present.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "cdrom.h"
#include "config_apply.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "host_acceleration.h"
#include "host_audio.h"
#include "host_events.h"
#include "host_frame.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_png.h"
#include "host_projection.h"
#include "host_savestate.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "mdec.h"
#include "psx_cycles.h"
#include "runtime_diag.h"
#include "runtime_paths.h"
#include "video_telemetry.h"
#include "widescreen.h"

PresentRingEntry s_pres_ring[PRESENT_RING_SIZE];
// A running count of commits, not a position. The slot is the count masked by the ring size minus
// one, which needs a power-of-two size.
u64 s_pres_ring_total = 0;
int s_force_present_after_load = 0;
int g_present_slow_count = 0;
u32 g_present_dropped_count = 0;
// Texture area and logical destination of the last picture the software path drew. They mean
// something only while s_sw_hold_valid is set.
SDL_FRect s_sw_hold_src{};
SDL_FRect s_sw_hold_dst{};
int s_sw_hold_valid = 0;

namespace {

// Set once a blank has been shown for a disabled display, so the disabled frames after it are
// skipped. The next visible frame clears it.
int s_disabled_frame_presented = 0;
int s_d24_prev_mdec = 0;
// Starts at 1, so the first movie of a session counts as coming after a gap.
int s_d24_saw_gap = 1;
int s_d24_cutover_blank = 0;
// The texture's present filter: 1 nearest, 0 linear, -1 before a texture exists.
int s_sw_scale_nearest = -1;

// The request holds a name inside the folder chosen when it was made; the
// taking side writes below the folder of the request it took.
std::mutex s_present_shot_mtx;
char s_present_shot_path[PRESENT_SHOT_PATH_MAX + 1] = {};
bool s_present_shot_pending = false;
std::filesystem::path s_present_shot_request_folder;
std::filesystem::path s_present_shot_taken_folder;
std::string s_present_shot_failure;  // the first failure of the shot being taken
std::string s_present_shot_error;    // the last finished shot's failure
std::atomic<u32> s_present_shot_seq{0};
std::atomic<bool> s_present_shot_ok{false};
std::filesystem::path s_present_shot_folder;

// PSX_FRAME_BLEND: the previous frame, mixed into the next one.
constexpr std::size_t FRAME_BLEND_MAX = 327680;
// Holds the frames as they were before mixing, so a picture contains two frames at most and not a
// growing trail.
std::vector<u32> s_blend_prev;
std::size_t s_blend_count = 0;

constexpr u64 SLOW_PRESENT_MS = 250;

// The environment is read once, on the first call; later changes have no effect. Only the first
// character counts.
bool present_frame_blend_on() {
    static const int on = [] {
        const char *text = std::getenv("PSX_FRAME_BLEND");
        return text && text[0] == '1' ? 1 : 0;
    }();
    return on != 0;
}

int present_scale() { return std::max(1, g_video_scale); }

void present_mark(int point) {
    if (auto mark = host_services().latency_ring_mark) mark(point);
}

// A Vulkan frame that got no swapchain image was not shown.
void present_count_vk(int result) {
    if (result == 2) ++g_present_dropped_count;
}

void present_blank() {
    const HostServices &services = host_services();
    if (g_gl_active) {
        if (services.gl_renderer_present_blank) services.gl_renderer_present_blank();
        return;
    }
    if (g_vk_active) {
        if (services.vk_renderer_present_blank) present_count_vk(services.vk_renderer_present_blank());
        return;
    }
    if (ensure_sw_sdl_present() != 0) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
}

std::filesystem::path present_shot_folder() {
    if (!s_present_shot_folder.empty()) return s_present_shot_folder;
    return exe_dir_from_argv(g_main_argv ? g_main_argv[0] : nullptr) / "screenshots";
}

// A path from outside the process names a file inside the screenshots folder:
// relative, with no ".." step, so it cannot reach anything else.
bool present_shot_confined(const std::filesystem::path &relative) {
    // A Windows path such as C:name is relative yet has a root name, so is_absolute alone would
    // let it through.
    if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory() ||
        VexilCastV4::host_path_is_absolute(relative))
        return false;
    for (const auto &part : relative)
        if (part == "..") return false;
    // On POSIX systems a backslash or colon is an ordinary name character, so the path checks
    // above do not notice them; they are refused in the text on every platform.
    const std::string text = relative.generic_string();
    return text.find('\\') == std::string::npos && text.find(':') == std::string::npos;
}

// Mixes each pixel half and half with the previous frame. Both values are halved before the sum,
// and the mask removes the bit shifted in from the neighbouring channel, so no channel carries
// into another: 0xFF and 0x01 give 0x7F + 0x00 = 0x7F. When the pixel count changes there is
// nothing to mix with, so the frame is only remembered.
void frame_blend(u32 *pixels, std::size_t count) {
    if (s_blend_count == count) {
        for (std::size_t i = 0; i < count; ++i) {
            const u32 current = pixels[i];
            pixels[i] = 0xFF000000u | (((s_blend_prev[i] >> 1) & 0x7F7F7Fu) + ((current >> 1) & 0x7F7F7Fu));
            s_blend_prev[i] = current;
        }
        return;
    }
    s_blend_prev.assign(pixels, pixels + count);
    s_blend_count = count;
}

}  // namespace

// Kind 0 is a disabled display, 1 a narrow picture, 2 a wide one and 3 a widescreen picture shown
// without its wide surface. Sizes are clamped to their 16-bit fields. A display width of 320
// presented at 426 records an extra of 106.
void present_ring_commit(int kind, int display_width, int height, int width) {
    PresentRingEntry &entry = s_pres_ring[s_pres_ring_total & (PRESENT_RING_SIZE - 1)];
    entry = PresentRingEntry{};
    entry.frame = static_cast<u32>(s_frame_count);
    entry.display_width = static_cast<u16>(std::clamp(display_width, 0, 0xFFFF));
    entry.present_height = static_cast<u16>(std::clamp(height, 0, 0xFFFF));
    entry.present_width = static_cast<u16>(std::clamp(width, 0, 0xFFFF));
    entry.nw_extra = static_cast<u16>(std::clamp(width - display_width, 0, 0xFFFF));
    entry.kind = static_cast<u8>(kind);
    entry.ws_native_43 = g_gpu_services.gpu_ws_present_native_43 && g_gpu_services.gpu_ws_present_native_43() ? 1 : 0;
    ++s_pres_ring_total;
}

// Rewrites the newest entry. The entry is committed before the wide path is tried, so a failed
// attempt is recorded here afterwards.
void present_ring_mark_wide_fallback() {
    if (!s_pres_ring_total) return;
    PresentRingEntry &entry = s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)];
    entry.kind = 3;
    entry.wide_fallback = 1;
}

// Finds the start of a movie and returns how many staged frames are still to be black. More than
// 30 frames without a decode arms s_d24_saw_gap; a decode at most 3 frames old then starts the
// movie and disarms it. An age of 4 to 30 leaves the flag alone: after a start, ages 2, 5, 1 do
// not blank again, because the pause at 5 was no long gap. Leaving 24-bit mode arms the flag too.
int present_depth24_track(int depth24, u32 frames_since_decode) {
    if (!depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
        return 0;
    }
    const bool recent = frames_since_decode <= 3;
    const bool long_gap = frames_since_decode > 30;
    if (long_gap) s_d24_saw_gap = 1;
    const bool starts = recent && (long_gap || s_d24_saw_gap);
    if (starts && !s_d24_prev_mdec) {
        // The first staged frames of a movie still hold the previous picture's VRAM.
        s_d24_cutover_blank = 2;
        s_d24_saw_gap = 0;
    }
    s_d24_prev_mdec = recent ? 1 : 0;
    return s_d24_cutover_blank;
}

// Works in logical coordinates, where 240 guest lines fill the height. At scale 2 with a logical
// width of 1706, a pillarboxed picture is 1280 wide at x = (1706 - 1280) / 2 = 213. With 224 lines
// it is 224 * 2 * 480 / 240 = 896 high at y = (960 - 896) / 2 = 32. From 240 lines up the full
// height is used.
SDL_Rect present_sw_destination(int width, int height, int scale, int logical_w, bool pillarbox) {
    const int full_h = scale * 480;
    if (!pillarbox) return SDL_Rect{0, 0, logical_w, full_h};
    SDL_Rect dst{(logical_w - scale * 640) / 2, 0, scale * 640, full_h};
    if (height > 0 && height < 240) {
        dst.h = std::max(1, height * scale * 480 / 240);
        dst.y = (full_h - dst.h) / 2;
    }
    (void)width;
    return dst;
}

// Never shrinks, and keeps the old buffer when allocation fails. Growing discards the contents and
// moves the buffer, so callers must read s_sdl_pixel_buf after this call, not before.
int ensure_sdl_pixel_buf_capacity(std::size_t pixels) {
    if (s_sdl_pixel_buf && s_sdl_pixel_buf_capacity >= pixels) return 1;
    u32 *grown = new (std::nothrow) u32[pixels];
    if (!grown) {
        fmt::print(stderr, "vexilcast: failed to allocate {} present pixels\n", pixels);
        return 0;
    }
    delete[] s_sdl_pixel_buf;
    s_sdl_pixel_buf = grown;
    s_sdl_pixel_buf_capacity = pixels;
    return 1;
}

// Returns 0 on success, unlike the buffer function above. Each side keeps the larger of old and
// wanted size: a 640x480 texture asked for 320x576 becomes 640x576, so alternating sizes do not
// recreate it again and again.
int ensure_sdl_present_texture(int width, int height) {
    float old_w = 0;
    float old_h = 0;
    if (sdl_present_texture && SDL_GetTextureSize(sdl_present_texture, &old_w, &old_h) && old_w >= width &&
        old_h >= height)
        return 0;
    const int w = std::max(width, static_cast<int>(old_w));
    const int h = std::max(height, static_cast<int>(old_h));
    SDL_Texture *texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!texture) {
        fmt::print(stderr, "vexilcast: SDL_CreateTexture {}x{} failed: {}\n", w, h, SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(texture, g_video_aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    s_sw_scale_nearest = g_video_aa ? 0 : 1;
    // The old texture goes only after its successor exists; a failed creation leaves the previous
    // one usable.
    if (sdl_present_texture) SDL_DestroyTexture(sdl_present_texture);
    sdl_present_texture = texture;
    return 0;
}

// Creates whatever the software path still lacks: renderer, texture, then staging buffer. It can
// be called for each frame, since existing parts are kept. Returns 0 when all are there, and -1
// without a window or when a part could not be made.
int ensure_sw_sdl_present() {
    if (!sdl_window) return -1;
    const int scale = present_scale();
    if (!sdl_renderer) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        const bool first_ok = sdl_renderer != nullptr;
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) {
            fmt::print(stderr, "vexilcast: netplay SW present: SDL_CreateRenderer failed: {}\n", SDL_GetError());
            return -1;
        }
        if (first_ok && present_effective_swap_interval() != 0) SDL_SetRenderVSync(sdl_renderer, 1);
        const int num = g_video_aspect_num > 0 ? g_video_aspect_num : 4;
        const int den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
        // Multiplied before dividing, so rounding happens once: 16:9 at scale 1 gives 16 * 480 / 9
        // = 853. Without a configured aspect, 4:3 gives 640.
        g_logical_w = scale * num * 480 / den;
        if (g_logical_w <= 0) g_logical_w = 640;
        g_logical_h = scale * 480;
    }
    if (!sdl_present_texture && ensure_sdl_present_texture(scale * 640, scale * 576) != 0) {
        fmt::print(stderr, "vexilcast: netplay SW present: SDL_CreateTexture failed: {}\n", SDL_GetError());
        return -1;
    }
    if (!s_sdl_pixel_buf) {
        // 368640 is 640 * 576 pixels. The scale is capped at 4, as in present_guest_frame; scale 2
        // reserves 4 * 368640 = 1474560.
        const std::size_t staging = static_cast<std::size_t>(std::min(scale, 4));
        if (!ensure_sdl_pixel_buf_capacity(staging * staging * 368640)) {
            fmt::print(stderr, "vexilcast: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

int depth24_stage_scanout(const GpuDisplayInfo *info, u32 *pixels, int width) {
    const int rows = gpu_depth24_stage_scanout(info, pixels, width, g_video_depth24_trailing_margin);
    // The black covers a frame that was staged as usual, so the returned row count is the real
    // one. The counter set by present_depth24_track drops by one for each frame blanked here.
    if (s_d24_cutover_blank > 0 && width >= 8) {
        std::fill(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(info->frame_height),
                  0xFF000000u);
        --s_d24_cutover_blank;
    }
    return rows;
}

// Fits the logical picture into the output at its own aspect and centres it. For 640x480 in
// 1920x1080 the width becomes floor(640 * 1080 / 480) = 1440 with bars of 240 on either side; in
// 1280x1024 the height becomes 960 with bars of 32. An output without a size yields the logical
// rectangle.
SDL_FRect present_sw_picture_area(int out_w, int out_h) {
    const float lw = float(g_logical_w > 0 ? g_logical_w : 640), lh = float(g_logical_h > 0 ? g_logical_h : 480);
    const float w = float(out_w), h = float(out_h);
    if (out_w <= 0 || out_h <= 0) return SDL_FRect{0, 0, lw, lh};
    const float want = lw / lh, have = w / h;
    if (std::fabs(want - have) < 0.0001f) return SDL_FRect{0, 0, w, h};
    if (want > have) {
        const float shown = std::floor(lh * (w / lw));
        return SDL_FRect{0, (h - shown) / 2, w, shown};
    }
    const float shown = std::floor(lw * (h / lh));
    return SDL_FRect{(w - shown) / 2, 0, shown, h};
}

// Scales a logical rectangle into that area. With a 640x480 logical size shown at 1440x1080, the
// factor is 2.25: a picture at y 16 and 448 high lands at y 36 and 1008 high. The area's origin is
// floored just as software_present_capture floors it, so a screenshot starts at the pixel the
// picture does.
SDL_FRect present_sw_in_area(const SDL_FRect &logical, const SDL_FRect &area) {
    const float sx = area.w / float(g_logical_w > 0 ? g_logical_w : 640);
    const float sy = area.h / float(g_logical_h > 0 ? g_logical_h : 480);
    return SDL_FRect{std::floor(area.x) + logical.x * sx, std::floor(area.y) + logical.y * sy, logical.w * sx,
                     logical.h * sy};
}

void present_sw_draw_picture(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_FRect &source,
                             const SDL_FRect &logical_dst) {
    // The output size is asked for at each draw, so the picture follows a resized window.
    int w = 0, h = 0;
    SDL_GetRenderOutputSize(renderer, &w, &h);
    const SDL_FRect at = present_sw_in_area(logical_dst, present_sw_picture_area(w, h));
    SDL_RenderTexture(renderer, texture, &source, &at);
}

void software_present_capture(SDL_Renderer *renderer) {
    char name[PRESENT_SHOT_PATH_MAX + 1];
    // From here on present_shot_done must be reached whatever fails, because a requester may be
    // waiting for the sequence number to move.
    if (!present_shot_take(name, sizeof name)) return;
    bool ok = false;
    // The picture, without the bars beside or above it.
    int out_w = 0, out_h = 0;
    SDL_GetRenderOutputSize(renderer, &out_w, &out_h);
    const SDL_FRect area = present_sw_picture_area(out_w, out_h);
    const SDL_Rect picture{int(std::floor(area.x)), int(std::floor(area.y)), int(std::ceil(area.w)),
                           int(std::ceil(area.h))};
    if (SDL_Surface *read = SDL_RenderReadPixels(renderer, &picture)) {
        if (SDL_Surface *rgb = SDL_ConvertSurface(read, SDL_PIXELFORMAT_RGB24)) {
            std::vector<u8> packed(static_cast<std::size_t>(rgb->w) * static_cast<std::size_t>(rgb->h) * 3);
            // Surface rows may be padded, so pitch can exceed width * 3. The encoder takes tightly
            // packed rows, hence the copy row by row.
            for (int y = 0; y < rgb->h; ++y)
                std::memcpy(packed.data() + static_cast<std::size_t>(y) * rgb->w * 3,
                            static_cast<const u8 *>(rgb->pixels) + static_cast<std::size_t>(y) * rgb->pitch,
                            static_cast<std::size_t>(rgb->w) * 3);
            std::vector<u8> png;
            if (host_png_encode_rgb(packed.data(), rgb->w, rgb->h, &png))
                ok = present_shot_write(name, png.data(), png.size());
            SDL_DestroySurface(rgb);
        }
        SDL_DestroySurface(read);
    }
    present_shot_done(ok);
}

bool software_present_with_telemetry(SDL_Renderer *renderer) {
    // Must come before SDL_RenderPresent: once presented, the back buffer's contents can no longer
    // be relied on.
    software_present_capture(renderer);
    int out_w = 0;
    int out_h = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &out_w, &out_h);
    psx_video_telemetry_compose(1, static_cast<u32>(gr_scale()), 0, 0, static_cast<u32>(out_w), static_cast<u32>(out_h),
                                0, 0);
    const bool ok = SDL_RenderPresent(renderer);
    psx_video_telemetry_present(ok ? 1 : 0);
    return ok;
}

// The widened picture at the rasteriser's scale, as wide as the surface is
// (*width becomes that); 0 when the staging buffer is too small or the
// renderer could not draw it.
int present_render_wide(u32 *pixels, const GpuDisplayInfo &info, int *width, int height) {
    // The first call, without a buffer, only asks for the surface size; the second draws. *width
    // changes only on success, so after a 0 the caller still has its own value. At scale 2 a
    // surface 852 wide gives a width of 426.
    const int g = std::max(gr_scale(), 1);
    int surface_w = 0, rows = 0;
    gr_render_wide_display(nullptr, info.x, info.y, height, &surface_w, &rows);
    if (surface_w <= 0 || surface_w % g != 0 || rows != height * g) return 0;
    const std::size_t need = static_cast<std::size_t>(surface_w) * static_cast<std::size_t>(rows);
    if (need > s_sdl_pixel_buf_capacity) return 0;
    const GpuPixelBuffer out{pixels, surface_w, rows, surface_w * 4};
    if (gr_render_wide_display(&out, info.x, info.y, height, nullptr, nullptr) <= 0) return 0;
    *width = surface_w / g;
    return g;
}

namespace {

// The present step; the caller times it.
int present_guest_frame() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const HostServices &services = host_services();
    if (s_force_present_after_load && g_gl_active && services.gl_renderer_flush_cpu_uploads)
        services.gl_renderer_flush_cpu_uploads();
    const u32 since_decode = services.mdec_frames_since_decode ? services.mdec_frames_since_decode() : 0xFFFFFFFFu;
    // Called for frames of any depth, since it is the frames outside 24-bit mode that arm the next
    // movie's blanking.
    present_depth24_track(info.depth24, since_decode);

    const int W = info.width;
    const int VH = info.height;
    if (info.disabled || W <= 0 || VH <= 0) {
        smooth_60_present(nullptr, 0, 0, 0);
        present_ring_commit(0, W, VH, 0);
        // After a state load the blank is shown again even if one is already up, because the
        // window may still hold the picture from before the load.
        if (s_disabled_frame_presented && !s_force_present_after_load) return 0;
        s_disabled_frame_presented = 1;
        s_force_present_after_load = 0;
        present_blank();
        return 1;
    }
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    const bool depth24 = info.depth24 != 0;
    // A 24-bit picture is staged with the full frame height, which can differ from the display
    // height VH. In the other modes H equals VH.
    const int H = depth24 && info.frame_height > 0 ? info.frame_height : VH;

    const bool native_43 = g_gpu_services.gpu_ws_present_native_43 && g_gpu_services.gpu_ws_present_native_43();
    const bool narrow = depth24 || !g_ws_engaged || native_43;
    if (g_gl_active && services.gl_renderer_set_interpolation_suspended) {
        // Blending between two movie pictures or two 4:3 pictures only smears them.
        const bool movie = since_decode <= 2;
        services.gl_renderer_set_interpolation_suspended(narrow || movie ? 1 : 0);
    }
    const bool wide = !narrow && ws_native_wide_active() && gr_wide_supported();
    const int kind = narrow ? 1 : wide ? 2 : 3;
    // With a width of 320 and 106 extra columns, a wide picture is 426 across.
    int Wp = wide ? W + std::max(0, int(ws_nw_extra())) : W;
    // A native-wide picture the VRAM presenters show without its surface keeps 4:3.
    const int keep_43 = narrow || (g_ws_engaged && host_ws_native_wide()) ? 1 : 0;

    // Sized for the larger of the two scales, as the CPU paths below write at the rasteriser's
    // scale and not at 1x. present_render_wide checks the capacity itself, because its scale is
    // not capped at 4.
    const int s = std::min(std::max(gr_scale(), g_video_scale), 4);
    const std::size_t ss = s > 1 ? static_cast<std::size_t>(s) * static_cast<std::size_t>(s) : 1;
    if (!ensure_sdl_pixel_buf_capacity(static_cast<std::size_t>(std::max(H, VH)) * static_cast<std::size_t>(Wp) * ss))
        return 0;
    present_ring_commit(kind, W, H, Wp);

    // The picture can stay on the GPU here, so no pixels are staged. A wide picture whose surface
    // cannot be shown does not use the VRAM copy: it falls through to the CPU path below.
    if (g_gl_active && g_gl_fbo_present && !depth24 && services.gl_renderer_present_vram) {
        smooth_60_present(nullptr, 0, 0, 0);
        if (wide && services.gl_renderer_present_wide_fbo &&
            services.gl_renderer_present_wide_fbo(info.x, info.y, VH, g_video_aa))
            return 1;
        if (!wide) {
            services.gl_renderer_present_vram(info.x, info.y, Wp, VH, g_video_aa, keep_43);
            return 1;
        }
    }
    if (g_vk_active && !depth24 && services.vk_renderer_present_vram) {
        // The GPU's own copy: the wide surface, else the display area of VRAM.
        smooth_60_present(nullptr, 0, 0, 0);
        if (wide && services.vk_renderer_present_wide) {
            const int shown = services.vk_renderer_present_wide(info.x, info.y, VH, g_video_aa);
            if (shown) {
                present_count_vk(shown);
                return 1;
            }
            present_ring_mark_wide_fallback();
            // The VRAM copy has no widened columns, so the width returns to the display's own
            // before it is used.
            Wp = W;
        }
        present_count_vk(services.vk_renderer_present_vram(info.x, info.y, Wp, VH, g_video_aa, keep_43));
        return 1;
    }
    // What follows reads pixels on the CPU, so the GPU renderers are asked to bring that side up
    // to date first.
    if (g_gl_active && !depth24 && services.gl_renderer_sync_cpu) services.gl_renderer_sync_cpu();
    if (g_vk_active && services.vk_renderer_sync_cpu) services.vk_renderer_sync_cpu();

    u32 *pixels = s_sdl_pixel_buf;
    const bool software = !g_gl_active && !g_vk_active;
    int produced_scale = wide ? present_render_wide(pixels, info, &Wp, VH) : 0;
    const bool wide_drawn = produced_scale > 0;
    if (wide && !wide_drawn) {
        // Drawn as a plain picture of the display's own width.
        present_ring_mark_wide_fallback();
        Wp = W;
    }
    if (wide_drawn) {
        // The rasteriser filled the widened picture at its own scale.
    } else if (depth24) {
        produced_scale = 1;
        depth24_stage_scanout(&info, pixels, Wp);
    } else if (software && g_video_scale >= 2 && gr_scale() >= 2) {
        // Only a rasteriser that keeps a high-resolution copy can fill the scaled buffer.
        produced_scale = std::min(gr_scale(), 4);
        const GpuPixelBuffer out{pixels, Wp * produced_scale, VH * produced_scale, Wp * produced_scale * 4};
        gr_render_display_hires(&out, info.x, info.y, Wp, VH);
    } else {
        produced_scale = 1;
        for (int row = 0; row < VH; ++row)
            for (int column = 0; column < Wp; ++column)
                pixels[static_cast<std::size_t>(row) * Wp + column] = gpu_display_pixel_argb(&info, column, row);
    }
    // The output size follows the scale that was really produced, not the one the buffer was sized
    // for.
    const int Wo = Wp * produced_scale;
    const int Ho = H * produced_scale;
    smooth_60_present(pixels, Wo, Ho, software && !depth24 && !narrow);

    const bool pillarbox = narrow || (g_ws_native_wide && !wide_drawn);
    if (g_gl_active) {
        if (services.gl_renderer_set_fmv_filter) services.gl_renderer_set_fmv_filter(g_video_fmv_filter);
        if (services.gl_renderer_note_present_depth24) services.gl_renderer_note_present_depth24(depth24 ? 1 : 0);
        if (services.gl_renderer_present)
            services.gl_renderer_present(pixels, Wo, Ho, g_video_aa, pillarbox, 0, psx_cycle_count, s_frame_count,
                                         s_fmv_timeline_epoch, static_cast<u32>(cdrom_get_stream_generation()),
                                         cdrom_get_stream_start_lba(), static_cast<u32>(cdrom_get_delivered_lba()),
                                         mdec_get_decode_count());
        return 1;
    }
    if (g_vk_active) {
        if (services.vk_renderer_present_cpu)
            present_count_vk(services.vk_renderer_present_cpu(pixels, Wo, Ho, depth24 ? 0 : g_video_aa, narrow));
        return 1;
    }

    const std::size_t count = static_cast<std::size_t>(Wo) * static_cast<std::size_t>(Ho);
    // Blending is for plain 1x software pictures and steps aside for the 60 FPS smoothing. The
    // limit of 327680 pixels equals 640 * 512.
    if (present_frame_blend_on() && !g_smooth_60fps && !depth24 && produced_scale == 1 && !wide_drawn &&
        count <= FRAME_BLEND_MAX)
        frame_blend(pixels, count);

    // One row more than the picture is requested, to leave room for the black row uploaded below
    // it.
    if (ensure_sw_sdl_present() != 0 || ensure_sdl_present_texture(Wo, Ho + 1) != 0) return 0;
    const SDL_Rect upload{0, 0, Wo, Ho};
    SDL_UpdateTexture(sdl_present_texture, &upload, pixels, Wo * 4);
    if (g_gpu_services.gpu_timeline_note) g_gpu_services.gpu_timeline_note(6, 3, info.y << 16 | info.x);

    const int L = present_scale();
    if (Ho > 0 && Ho < L * 576) {
        // One black row under the picture keeps linear filtering off stale texels.
        std::fill(pixels, pixels + Wo, 0xFF000000u);
        // Row 0 of the staging buffer is reused for this. It is already in the texture, so
        // blackening it does no harm, but only because the picture was uploaded first.
        const SDL_Rect below{0, Ho, Wo, 1};
        SDL_UpdateTexture(sdl_present_texture, &below, pixels, Wo * 4);
    }
    // Takes the unscaled line count H: the destination depends on guest lines, not on how finely
    // they were rendered.
    const SDL_Rect dst = present_sw_destination(Wo, H, L, g_logical_w, pillarbox);
    const int nearest = depth24 || !g_video_aa ? 1 : 0;
    // 24-bit pictures use nearest filtering whatever the setting, so the mode can change between
    // frames. It is set only when it differs from the remembered one.
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_present_texture, nearest ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RectToFRect(&upload, &s_sw_hold_src);
    SDL_RectToFRect(&dst, &s_sw_hold_dst);
    present_sw_draw_picture(sdl_renderer, sdl_present_texture, s_sw_hold_src, s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    s_sw_hold_valid = 1;
    present_mark(2);
    const u64 started = psx_host_mono_ms();
    software_present_with_telemetry(sdl_renderer);
    present_mark(3);
    // The count is not reset here by a fast present, so three slow ones need not be in a row. If
    // switching vsync off fails, the flag stays clear and the next slow present tries again.
    if (psx_host_mono_ms() - started > SLOW_PRESENT_MS && !g_present_vsync_disabled) {
        // A driver that blocks for whole seconds on vsync would stall the guest.
        if (++g_present_slow_count >= 3 && SDL_SetRenderVSync(sdl_renderer, 0)) g_present_vsync_disabled = 1;
    }
    return 1;
}

}  // namespace

// Returns 1 when the frame went to a presentation path, and 0 when nothing new was shown: the
// display stays disabled, or a buffer, texture or renderer could not be had. The clock is read
// only while performance reporting is on.
int host_present_frame() {
    // The runtime cadence report's present time.
    const bool timed = g_runtime_perf.enabled != 0;
    const u64 start = timed ? psx_host_perf_counter() : 0;
    const int presented = present_guest_frame();
    if (timed) runtime_perf_section_end(start, &g_runtime_perf.canonical_ticks);
    return presented;
}

void present_session_reset() {
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    s_sw_hold_valid = 0;
    s_frame_pacer = 0;
    s_d24_prev_mdec = 0;
    // Armed again, so the new session's first movie also begins with two black frames.
    s_d24_saw_gap = 1;
    s_d24_cutover_blank = 0;
    gpu_vblank_clear_deferred_present();
    smooth_60_present(nullptr, 0, 0, 0);
    host_frame_reset_counters();
    host_movie_skip_reset();
    sdl_audio_fadein_left = 0;
    // Frame-rate telemetry restarts with the session.
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    s_fps_base_title.clear();
}

// For callers that need only yes or no: an unavailable readback and a refused name both come back
// as false.
bool present_shot_request(const char *path) {
    std::string where;
    return present_shot_request_at(path, &where) == 1;
}

// Returns 1 when the request is queued, 0 when this backend cannot take one and -1 when the name
// is refused. The string receives the full target path on success and the reason otherwise. There
// is one slot, so a second request made before a presenter takes the first replaces it.
int present_shot_request_at(const char *path, std::string *where) {
    if (g_headless || g_vk_active) {
        *where = "no present-time screenshots (headless, or the Vulkan backend which has no present readback)";
        return 0;
    }
    const std::filesystem::path folder = present_shot_folder();
    const auto refused = [&] {
        *where = "not a name inside " + folder.string() + " (relative, no \"..\", at most " +
                 std::to_string(PRESENT_SHOT_PATH_MAX) + " characters with the folder)";
        return -1;
    };
    if (!path || !*path || std::strlen(path) > PRESENT_SHOT_PATH_MAX) return refused();
    const std::filesystem::path relative(path);
    if (!present_shot_confined(relative)) {
        fmt::print(stderr, "vexilcast: screenshot refused: {} is not a name inside the screenshots folder\n", path);
        return refused();
    }
    const std::string target = (folder / relative).string();
    // The limit applies to the joined path as well, although only the relative name is stored.
    if (target.size() > PRESENT_SHOT_PATH_MAX) return refused();
    *where = target;
    // Folders on the way are made when the shot is written, never through a link.
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::memcpy(s_present_shot_path, path, std::strlen(path) + 1);
    s_present_shot_request_folder = folder;
    s_present_shot_pending = true;
    return 1;
}

// Claims the pending request, so one request gives one shot. The folder is fixed here too: a
// request arriving while this shot is being written cannot redirect it. A name longer than the
// buffer is cut to size - 1 characters.
bool present_shot_take(char *buffer, std::size_t size) {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return false;
    s_present_shot_pending = false;
    s_present_shot_taken_folder = s_present_shot_request_folder;
    s_present_shot_failure.clear();
    if (buffer && size) {
        const std::size_t n = std::min(size - 1, std::strlen(s_present_shot_path));
        std::memcpy(buffer, s_present_shot_path, n);
        buffer[n] = '\0';
    }
    return true;
}

bool present_shot_write(const char *name, const void *data, std::size_t size) {
    std::filesystem::path folder;
    {
        // Held just for the copy; the file is written without the lock, so a new request need not
        // wait for the disk.
        std::lock_guard<std::mutex> lock(s_present_shot_mtx);
        folder = s_present_shot_taken_folder;
    }
    const std::string shown = (folder / (name ? name : "")).string();
    std::string reason;
    std::error_code ignored;
    // The screenshots folder is the program's own; below it no link is followed,
    // and a shot replaces only a file a debug output was.
    std::filesystem::create_directories(folder, ignored);
    if (name && psx::write_debug_output(folder, name, data, size, &reason)) return true;
    const std::string failure = shown + ": " + (name ? reason : std::string("no name"));
    fmt::print(stderr, "vexilcast: screenshot not written: {}\n", failure);
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    // Keeps the first reason when a shot fails more than once; present_shot_done publishes it.
    if (s_present_shot_failure.empty()) s_present_shot_failure = failure;
    return false;
}

// Publishes the result in a fixed order: error text, then the flag, then the sequence number. The
// release increment pairs with the acquire load in present_shot_seq, so a reader who sees the new
// number also sees the matching flag. A failure with no write error recorded, such as a failed
// readback, gets a general text.
void present_shot_done(bool ok) {
    {
        std::lock_guard<std::mutex> lock(s_present_shot_mtx);
        s_present_shot_error = ok ? std::string() : s_present_shot_failure;
        if (!ok && s_present_shot_error.empty())
            s_present_shot_error = "no picture to write (the window has no size, or memory ran out)";
        s_present_shot_failure.clear();
    }
    s_present_shot_ok.store(ok, std::memory_order_relaxed);
    s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

std::string present_shot_error() {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    return s_present_shot_error;
}

// To wait for a shot, read this number, make the request, poll until the number changes, and then
// ask for the flag and the error.
u32 present_shot_seq() { return s_present_shot_seq.load(std::memory_order_acquire); }
bool present_shot_ok() { return s_present_shot_ok.load(std::memory_order_relaxed); }

// An empty folder brings back the default beside the executable. A request already queued keeps
// the folder it was made with.
void present_shot_set_folder(const std::filesystem::path &folder) { s_present_shot_folder = folder; }
