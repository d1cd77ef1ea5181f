/*
 * Turns the display registers into a picture description, and VRAM contents into 8-bit colour.
 * Callers first fill a GpuDisplayInfo, then pass it to the per-pixel functions or to the 24-bit
 * row and frame writers. Pixels of 15 bits go through an optional colour table that is built on
 * first use; 24-bit pixels bypass it. The 24-bit paths also use the shared upload extent, which
 * limits how much of a row counts as picture.
 */
#include <algorithm>
#include <cstdlib>

#include "gpu.h"
#include "gpu_services.h"
#include "gpu_state.h"

namespace {

int s_screen_kind_cfg = 0;
// Null means plain widening from 5 to 8 bits.
ColorLut *s_screen_lut = nullptr;
// Clearing this makes the next 15-bit pixel rebuild the table.
int s_screen_lut_init = 0;

struct VerticalFrame {
    s32 first_line, end_line, field_height, interlaced_height, centre_sum;
};

constexpr VerticalFrame NTSC_FRAME = {16, 256, 240, 480, 272};
constexpr VerticalFrame PAL_FRAME = {20, 308, 288, 576, 326};

// Width in pixels, at least 4 and at most 640. hres2 overrides hres1, and the fallback widths
// apply only when the horizontal range is empty or inverted.
s32 display_width() {
    s32 cycles, fallback;
    if (hres2) {
        cycles = 7;
        fallback = 368;
    } else {
        static constexpr s32 table[4][2] = {{10, 256}, {8, 320}, {5, 512}, {4, 640}};
        cycles = table[hres1 & 3][0];
        fallback = table[hres1 & 3][1];
    }
    if (h_display_x1 < h_display_x2) {
        // Adding 2 and clearing two bits rounds to the nearest multiple of 4. The reset range 512
        // to 3072 at 10 cycles a pixel gives 256; at 7 cycles it gives 365, rounded to 364.
        const s32 w = ((h_display_x2 - h_display_x1) / cycles + 2) & ~3;
        return w == 0 ? 4 : std::min(w, 640);
    }
    return std::min(fallback, 640);
}

void rebuild_screen_lut() {
    const GpuServices &s = g_gpu_services;
    // Set before any early return, so a table that cannot be created is not attempted again for
    // every pixel.
    s_screen_lut_init = 1;
    if (s_screen_lut && s.color_lut_destroy) s.color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = s_screen_kind_cfg;
    if (const char *name = std::getenv("PSX_SCREEN"); name && s.screen_kind_from_name) {
        int from_env = 0;
        // A recognised name in the environment wins over the configured kind; an unknown name
        // leaves the configured kind in force.
        if (s.screen_kind_from_name(name, &from_env)) kind = from_env;
    }
    if (kind == 0 || !s.color_lut_create) return;
    s_screen_lut = s.color_lut_create(kind, -1.0f, 0);
    // A table that changes nothing is dropped, so pixels take the cheaper direct path.
    if (s_screen_lut && s.color_lut_is_passthrough && s.color_lut_is_passthrough(s_screen_lut)) {
        if (s.color_lut_destroy) s.color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

const u8 *vram_bytes_row(const u16 *source, int row) {
    return reinterpret_cast<const u8 *>(source + size_t(row & 0x1FF) * 1024);
}

// Repeats the top bits at the bottom so the full range is reached: 31 becomes 255 and 16 becomes
// 132. The input must not exceed 31.
inline u8 widen5(u32 c) { return u8((c << 3) | (c >> 2)); }

void pixel_rgb(const u16 *source, const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b) {
    if (info->depth24) {
        // A pixel takes 3 bytes while the start column counts 2-byte units. From column 0, pixel
        // 681 uses bytes 2043 to 2045, but pixel 682 would need byte 2048 and comes out black
        // rather than wrapping. The wide type keeps large x values from overflowing.
        const long long d = (long long)x * 3 + (info->x & 0x3FF) * 2;
        if (d < 0 || d + 2 > 2047) {
            *r = *g = *b = 0;
            return;
        }
        // Unsigned sums wrap at the VRAM edge whatever the caller's numbers.
        const u8 *row = vram_bytes_row(source, int((u32(info->y) + u32(y)) & 0x1FF));
        *r = row[d];
        *g = row[d + 1];
        *b = row[d + 2];
        return;
    }
    const u16 p = source[size_t((u32(info->y) + u32(y)) & 0x1FF) * 1024 + ((u32(info->x) + u32(x)) & 0x3FF)];
    if (!s_screen_lut_init) rebuild_screen_lut();
    if (s_screen_lut && g_gpu_services.color_lut_map555) {
        g_gpu_services.color_lut_map555(s_screen_lut, p, r, g, b);
        return;
    }
    *r = widen5(p & 0x1F);
    *g = widen5((p >> 5) & 0x1F);
    *b = widen5((p >> 10) & 0x1F);
}

}  // namespace

void gpu_get_display_info(GpuDisplayInfo *info) {
    info->x = display_area_x;
    info->y = display_area_y;
    info->depth24 = display_depth & 1;
    info->disabled = display_disabled & 1;
    info->width = display_width();
    info->top_pad = info->top_skip = info->screen_offset_y = 0;

    const VerticalFrame &f = video_mode ? PAL_FRAME : NTSC_FRAME;
    const s32 y1 = v_display_y1, y2 = v_display_y2;
    // With no usable range the picture is given a full default height, and pads and offsets stay
    // 0.
    if (y1 >= y2) {
        info->height = info->frame_height = vres ? 480 : 240;
        return;
    }
    const s32 vt = std::clamp(y1, f.first_line, f.end_line);
    const s32 vb = std::clamp(y2, f.first_line, f.end_line);
    const bool depth24 = info->depth24 != 0;
    // The range lies wholly outside the visible lines, such as 256 to 300 in NTSC_FRAME. A 24-bit
    // picture still reports a full frame, so its staging buffer keeps its size.
    if (vb <= vt) {
        info->height = 0;
        info->frame_height = depth24 ? (vres ? f.interlaced_height : f.field_height) : 0;
        return;
    }
    const s32 h = vb - vt;
    const s32 pad = vt - f.first_line;
    // Lines requested above the visible area are cut off; skip counts them so the 24-bit writer
    // starts that much lower in VRAM.
    const s32 skip = y1 < f.first_line ? f.first_line - y1 : 0;
    const s32 off = (vt + vb - f.centre_sum) / 2;
    if (!vres) {
        info->screen_offset_y = off;
        if (!depth24) {
            info->height = info->frame_height = h;
        } else {
            info->frame_height = f.field_height;
            info->top_pad = std::min(pad, f.field_height);
            info->top_skip = skip;
            info->height = pad < f.field_height ? std::min(f.field_height - pad, h) : 0;
        }
        return;
    }
    info->screen_offset_y = 2 * off;
    if (!depth24) {
        // Two fields double the line count, capped at the 512 rows VRAM has.
        info->height = info->frame_height = std::min(2 * h, 512);
    } else {
        info->frame_height = f.interlaced_height;
        info->top_pad = std::min(2 * pad, f.interlaced_height);
        info->top_skip = 2 * skip;
        info->height = 2 * pad < f.interlaced_height ? std::min(f.interlaced_height - 2 * pad, 2 * h) : 0;
    }
}

int gpu_display_is_depth24() { return display_depth & 1; }

void gpu_depth24_present_row(const GpuDisplayInfo *info, int row, u32 *out, int out_width) {
    const u8 *bytes = vram_bytes_row(vram, info->y + row);
    const int start = info->x & 0x3FF;
    const int e = start * 2;
    // Counts the pixels whose three bytes fit in the 2048-byte row: 682 from column 0. Column 1023
    // needs its own case, because (2045 - 2046) / 3 truncates to 0 and the formula would allow one
    // pixel past the end.
    const int n = start == 0x3FF ? 0 : std::min(out_width, (2045 - e) / 3 + 1);
    int k = 0;
    for (; k < n; ++k) {
        const u8 *p = bytes + e + 3 * k;
        out[k] = 0xFF000000u | u32(p[0]) << 16 | u32(p[1]) << 8 | u32(p[2]);
    }
    for (; k < out_width; ++k) out[k] = 0xFF000000u;
}

// Returns the number of picture rows written, 0 when there are none. The buffer must hold
// out_width * frame_height pixels, and all of it is made black first so the pads need no further
// work.
int gpu_depth24_stage_scanout(const GpuDisplayInfo *info, u32 *out, int out_width, int trailing_margin) {
    if (!out || out_width <= 0 || !info || info->frame_height <= 0) return 0;
    std::fill(out, out + size_t(out_width) * size_t(info->frame_height), 0xFF000000u);
    if (info->top_pad >= info->frame_height) return 0;
    // Bounds the rows to the space below top_pad, so writes stay inside the buffer.
    const int count = std::min(info->height, info->frame_height - info->top_pad);
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i)
        gpu_depth24_present_row(info, i + info->top_skip, out + size_t(info->top_pad + i) * out_width, out_width);
    if (out_width > 7 && trailing_margin > 0 && trailing_margin < out_width) {
        int blank_start = out_width - trailing_margin;
        const int left = info->x & 0x3FF;
        if (display_depth == 1 && left < s_d24_upload_x1) {
            const int diff = s_d24_upload_x1 - left;
            // Two columns hold 4 bytes and a pixel takes 3, so 450 uploaded columns cover 300
            // pixels. With width 320 and margin 8, blanking then starts at 300 instead of 312. The
            // extent can only widen the blank area, never shrink the margin.
            const int covered = diff * 2 / 3;
            if (covered < out_width && covered < blank_start && diff * 2 > 3) blank_start = covered;
        }
        for (int i = 0; i < count; ++i) {
            u32 *row = out + size_t(info->top_pad + i) * out_width;
            std::fill(row + blank_start, row + out_width, 0xFF000000u);
        }
    }
    return count;
}

void gpu_depth24_upload_span_reset() { s_d24_upload_x1 = 0; }

// Only reports the skip flag; nothing is counted down here.
int gpu_depth24_present_hold_tick() { return s_d24_present_skip; }

void gpu_depth24_on_savestate_loaded() {
    s_d24_present_hold = 0;
    s_d24_present_skip = 0;
}

// Limits n to the whole 24-bit pixels that uploads cover from column x: an extent of 480 from
// column 0 allows 320. At or past the extent the answer is 0, and in 15-bit mode n is returned
// unchanged.
int gpu_depth24_rgb_limit(int x, int n) {
    if (!display_depth || n == 0) return n;
    const int column = x & 0x3FF;
    if (column < s_d24_upload_x1) {
        const int d = (s_d24_upload_x1 - column) * 2;
        if (d > 3) return std::min(n, d / 3);
    }
    return 0;
}

void gpu_set_screen_kind(int kind) {
    if (kind >= 4 || kind < 0) kind = 0;
    // The old table is only marked stale here; the next 15-bit pixel replaces it. Setting the same
    // kind again costs nothing.
    if (kind != s_screen_kind_cfg) s_screen_lut_init = 0;
    s_screen_kind_cfg = kind;
}

// vram_copy must have the full 1024 by 512 layout, since rows are found by the same wrapped
// arithmetic as in the live array.
void gpu_display_pixel_rgb_in(const u16 *vram_copy, const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b) {
    pixel_rgb(vram_copy, info, x, y, r, g, b);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b) {
    pixel_rgb(vram, info, x, y, r, g, b);
}

u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y) {
    u8 r, g, b;
    pixel_rgb(vram, info, x, y, &r, &g, &b);
    return 0xFF000000u | u32(r) << 16 | u32(g) << 8 | u32(b);
}
