// Presents: the picture rectangle, the present-shader quad, the VRAM, CPU-frame,
// blank and hold-last presents, and the swap stage with the on-screen images.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "gl_internal.h"
#include "gpu.h"
#include "gpu_services.h"
#include "host_time.h"
#include "psx_cycles.h"
#include "render_pass_plan.h"

// Presents still to be drawn even when nothing changed. present_skipped refuses to skip while this
// is above zero, and present_tail takes one off for each present it completes.
int s_force_present_remaining = 0;
// What gl_renderer_present_hold_last can redraw: 0 nothing, 1 a copy of the window with placement
// and gamma already in it, 2 a bare picture that still needs both.
int s_hold_kind = 0;
int s_fmvhd_uploads = 0;
u64 s_present_skips = 0;
// The rectangle of the last present on the VRAM or wide path, compared by present_skipped. For the
// wide path the x is the surface key and the width is g_wide_w.
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
int s_aspect_num = 4, s_aspect_den = 3;
// Offset of the presented rectangle from the display area's origin, with its size, written by
// note_present_crop.
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;

namespace {

GLuint s_bezel_tex = 0;

GLuint s_fmvhd_tex = 0;
int s_fmvhd_w = 0, s_fmvhd_h = 0;
// Serial of the frame now in s_fmvhd_tex; a lookup that returns the same serial and size needs no
// new upload.
u64 s_fmvhd_serial = 0;
// Set from gl_renderer_note_present_depth24. The HD movie lookup is made only while it is 1.
int s_present_d24 = 0;
// Filter for CPU frames presented with filtering on: 0 nearest, 1 linear, 2 and 3 linear sampling
// with shader sharp modes 1 and 2.
int s_fmv_filter_cfg = 1;

// The texture to redraw on a hold. It is a borrowed name, either s_hold_tex or one of the
// interpolation history textures, so it is cleared but not deleted through this variable.
GLuint s_hold_image = 0;
int s_hold_w = 0, s_hold_h = 0, s_hold_linear = 0, s_hold_force_4_3 = 0;
GLuint s_hold_tex = 0, s_hold_fbo = 0;
// The allocated size of s_hold_tex, kept apart from s_hold_w and s_hold_h, which describe the held
// picture and may refer to another texture.
int s_hold_tw = 0, s_hold_th = 0;

GLuint s_osd_tex = 0;
int s_osd_tw = 0, s_osd_th = 0;

u64 s_swaps_total = 0;
// -1 until the environment has been read, then 0 or 1.
int s_swap_timing = -1;
u64 s_swap_last_tick = 0;
// Histogram of the time between swaps, one bucket per whole millisecond; the last bucket also
// takes every longer gap.
std::atomic<u64> s_swap_gap_ms[64];

void mark(int point) {
    if (gl_services().latency_ring_mark) gl_services().latency_ring_mark(point);
}

void timeline(int kind, int source, s32 word) {
    if (g_gpu_services.gpu_timeline_note) g_gpu_services.gpu_timeline_note(kind, source, word);
}

// Size in pixels, not in window units, which differ on high-density displays. Without a window
// both stay 0, and callers that divide by or allocate from the size must test for that.
void window_size(int *w, int *h) {
    *w = *h = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, w, h);
}

// Leaves the window's framebuffer bound with a viewport over the whole window; gl_present_bezel
// draws into that viewport. The scissor test goes off first because glClear obeys it and would
// leave old pixels outside the box.
void clear_window(int w, int h) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glViewport(0, 0, w, h);
    p_glClearColor(0, 0, 0, 1);
    p_glClear(GL_COLOR_BUFFER_BIT);
}

GlRect picture_for(int w, int h, int force43) { return gl_picture_rect(w, h, force43, s_aspect_num, s_aspect_den); }

// Marks a rectangle as shown. Tiles are 16 by 16, a row is one 64-bit word with a bit per column,
// and the corners are inclusive. The caller must have clamped them to 0..1023 and 0..511, since
// the row indexes the array directly.
void tiles_clean(int x0, int y0, int x1, int y1) {
    if (x0 > x1 || y0 > y1) return;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    // For x 320 to 639 the columns are 20 to 39, so twenty set bits are shifted left by 20. The
    // full width would need a shift by 64, which is undefined in C++, hence the separate all-ones
    // case.
    const u64 mask = (c1 - c0 >= 63 ? ~u64(0) : ((u64(1) << (c1 - c0 + 1)) - 1)) << c0;
    for (int row = y0 >> 4; row <= y1 >> 4; ++row) s_present_dirty[row] &= ~mask;
}


// Scanlines of the next cover draw: line source, source rows, output rows.
int s_cover_scan[3] = {};

void scanlines_off() {
    if (s_present_uScanline >= 0) p_glUniform1i(s_present_uScanline, 0);
}

// The tail every completed present shares.
void present_tail(int kind, int source, s32 word) {
    if (kind >= 0) timeline(6, source, word);
    // The window is copied before the swap, because the back buffer's contents are undefined
    // afterwards, and before the on-screen images are drawn, so a held picture does not carry
    // stale ones.
    hold_capture_drawable();
    mark(2);
    gl_swap_with_osd();
    mark(3);
    if (s_force_present_remaining > 0) --s_force_present_remaining;
}

// Storage is allocated only when the size differs from the remembered one; otherwise the pixels
// replace the old ones in place. The texture stays bound on unit 0, and callers rely on that when
// they call filter() next.
void upload_bgra(GLuint texture, int *known_w, int *known_h, int w, int h, const void *pixels, GLenum format) {
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w != *known_w || h != *known_h) {
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
        *known_w = w;
        *known_h = h;
    } else {
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
    }
}

// Acts on whichever texture is bound to the active unit, so bind first. The minifying filter has
// to be set: GL's default expects mipmaps, and a texture without them would be incomplete and not
// sample properly.
void filter(GLenum mode) {
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(mode));
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(mode));
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The present program over the viewport with a prepared texture on unit 0.
void draw_cover(const float uv[4], float gamma, int sharp) {
    p_glUseProgram(s_present_prog);
    p_glUniform1i(s_present_uTex, 0);
    p_glUniform1f(s_present_uGamma, gamma);
    p_glUniform1i(s_present_uSharp, sharp);
    if (s_cover_scan[0] > 0)
        present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                             s_cover_scan[0], s_cover_scan[1], s_cover_scan[2]);
    else
        scanlines_off();
    // The scanline request lasts for one draw. Without this reset the bezel or an on-screen image
    // drawn next would get scanlines too.
    s_cover_scan[0] = s_cover_scan[1] = s_cover_scan[2] = 0;
    p_glUniform4f(s_present_uUvRect, uv[0], uv[1], uv[2], uv[3]);
    p_glBindVertexArray(s_present_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

void reset_interpolation() { gl_interp_reset(); }

// The widescreen layer's diagnostic gate publishes its counts once per
// presented guest frame, on the thread that runs the GPU core.
void gate_frame_snapshot() {
    if (g_gpu_services.psx_ws_dbg_gate_frame_snapshot && !rt_on_render_thread())
        g_gpu_services.psx_ws_dbg_gate_frame_snapshot();
}

// One image of the host or its snapshot, drawn when its provider has one.
void draw_provided(int (*provider)(const u32 **, int *, int *), int which, int window_w, int window_h) {
    if (!provider) return;
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
    if (!provider(&pixels, &w, &h) || !pixels) return;
    // Without a slide hook the images are placed as fully slid in.
    const float slide = gl_services().psx_rewind_slide ? gl_services().psx_rewind_slide() : 1.0f;
    const GlRect at = gl_osd_place(which, w, h, window_w, window_h, slide);
    gl_draw_osd_image(pixels, w, h, at.w, at.h, at.x, at.y, window_w, window_h);
}

}  // namespace

// ---- Placement

GlRect gl_picture_rect(int W, int H, int force43, int num, int den) {
    if (force43 || num <= 0 || den <= 0) num = 4, den = 3;
    // The product is formed in 64 bits so that a large window times a large aspect term cannot
    // overflow.
    const int h = int(s64(W) * den / num);
    if (h > H) {
        const int width = int(s64(H) * num / den);
        return GlRect{(W - width) / 2, 0, width, H};
    }
    return GlRect{0, (H - h) >> 1, W, h};
}

// Tells whether the source has over 1.25 texels per window pixel on either axis, which selects the
// area filter. With scale 4, 320 units are 1280 texels; in a 960 pixel viewport that is 1.33, so
// yes. At scale 1 the answer is 0 whatever the sizes.
int gl_present_downscales(int scale, float sw, float sh, int vw, int vh) {
    if (scale <= 1 || vw <= 0 || vh <= 0 || sw <= 0 || sh <= 0) return 0;
    return scale * sw / float(vw) > 1.25f || scale * sh / float(vh) > 1.25f;
}

void gl_osd_fit_window() {
    int W = 0, H = 0;
    window_size(&W, &H);
    if (gl_services().host_osd_fit && W > 0 && H > 0) gl_services().host_osd_fit(W, H);
}

// Without a placement hook the rectangle stays empty, and gl_draw_osd_image then draws nothing.
GlRect gl_osd_place(int which, int iw, int ih, int W, int H, float slide) {
    GlRect at{0, 0, 0, 0};
    if (const auto place = gl_services().host_osd_place) place(which, iw, ih, W, H, slide, &at.x, &at.y, &at.w, &at.h);
    return at;
}

// Fits a CPU frame into the picture rectangle. A frame of 1 to 191 lines counts as a strip of a
// 240-line picture: 160 lines in a 960 pixel picture become 640, moved down by 160. Frames of 192
// lines or more fill the height.
GlRect gl_cpu_frame_rect(GlRect r, int fw, int fh, int visible_w, float *right_edge) {
    if (fh >= 1 && fh <= 191) {
        int h = int(s64(r.h) * fh / 240);
        if (h < 1) h = 1;
        r.y += (r.h - h) / 2;
        r.h = h;
    }
    *right_edge = 1.0f;
    // Only the left part of the frame is visible: with 256 of 320 columns, a 1280 wide rectangle
    // shrinks to 1024 and the texture is read up to 0.8. The left edge stays where it was.
    if (visible_w > 0 && visible_w < fw) {
        r.w = std::max(1, int(s64(visible_w) * r.w / fw));
        *right_edge = float(visible_w) / float(fw);
    }
    return r;
}

// Fits an earlier window copy into the present window without changing its shape. The copy's sides
// must be nonzero; hold_capture_drawable refuses empty windows. A 640x480 copy in a 1280x720
// window compares 460800 with 614400 and becomes 960 wide at x 160.
GlRect gl_hold_copy_rect(int cw, int ch, int W, int H) {
    const s64 copy = s64(cw) * H, window = s64(W) * ch;
    // Comparing cross products is exact, so an unchanged window gets its copy back pixel for
    // pixel, with no rounding from a division.
    if (copy == window) return GlRect{0, 0, W, H};
    if (copy < window) {
        const int w = std::max(1, int(copy / ch));
        return GlRect{(W - w) / 2, 0, w, H};
    }
    const int h = std::max(1, int(s64(ch) * W / cw));
    return GlRect{0, (H - h) / 2, W, h};
}

// ---- The present quad

void present_target_quad(GLuint texture, float tw, float th, float sx, float sy, float sw, float sh, int linear,
                         int vx, int vy, int vw, int vh, int top_down, int apply_gamma, int scale) {
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    const int area = gl_present_downscales(scale, sw, sh, vw, vh);
    filter(area || linear ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glViewport(vx, vy, vw, vh);
    p_glUseProgram(s_present_prog);
    if (area) {
        p_glUniform2f(s_present_uTexSize, scale * tw, scale * th);
        // The area filter takes one footprint; the tighter axis decides it.
        p_glUniform1f(s_present_uSharpScale, std::min(vw / (scale * sw), vh / (scale * sh)));
    }
    // Pulls the edges in by half a texel so that linear sampling does not blend in pixels from
    // outside the rectangle. At scale 4 half a texel is 0.125 units.
    const float i = scale > 1 ? 0.5f / scale : 0.5f;
    const float L = (sx + i) / tw, R = (sx + sw - i) / tw, T = (sy + i) / th, B = (sy + sh - i) / th;
    // Surfaces holding guest rows from the top need the vertical coordinates in the opposite order
    // from a copy of the window, whose first row is the bottom one.
    const float uv[4] = {L, top_down ? T : B, R, top_down ? B : T};
    // A window copy already contains the scanlines it was shown with, so only top-down sources ask
    // for them.
    s_cover_scan[0] = top_down ? int(th) : 0;
    s_cover_scan[1] = top_down ? int(sh) : 0;
    s_cover_scan[2] = vh;
    draw_cover(uv, apply_gamma ? s_present_gamma : 1.0f, area ? 3 : 0);
}

// ---- VRAM present

namespace {

// The same picture as the last present of this path, with nothing that would
// change the window: counted and noted as skipped (path 0 VRAM, 1 widescreen).
bool present_skipped(int path, int x, int y, int width, int height, bool dirty) {
    const GlServices &services = gl_services();
    // A stored path of -1 matches neither 0 nor 1, which is how other code forces a redraw. A
    // pending host image also needs a real swap, as does a host hook that reports that vsync
    // presents own the cadence.
    if (s_native_surface_enabled || s_force_present_remaining > 0 || s_last_present_path != path || s_last_dx != x || s_last_dy != y ||
        s_last_dw != width || s_last_dh != height || dirty || ov_needs_present() ||
        (services.psx_present_vsync_owns_cadence && services.psx_present_vsync_owns_cadence()))
        return false;
    ++s_present_skips;
    ++s_probe_skip;
    // The timeline word holds x in the low 16 bits and y in the high ones: 320, 240 gives
    // 0x00F00140.
    timeline(7, path == 0 ? 2 : 1, s32(u32(x) | u32(y) << 16));
    return true;
}

// The published pair instead of VRAM: it is fresh, of this display's size
// at the current scale, and its kind of pass is available.
const GlStereoPair *pair_to_present(int width, int height) {
    if (!s_stereo_valid || s_stereo_mode == 0 || s_pass_active) return nullptr;
    const GlStereoPair &pair = s_stereo_pair[s_stereo_current];
    if (!render_pass_stereo_pair_fresh(pair.guest_cycle, psx_get_cycle_count(), g_psx_vblank_cycles)) return nullptr;
    // A pair drawn at a scale no longer in force is refused: for a 320 wide display at scale 2 the
    // first eye must be 640 texels wide.
    if (pair.src_w != width || pair.src_h != height || pair.width[0] != width * s_hr_scale) return nullptr;
    if (s_stereo_mode == 1 ? gl_renderer_stereo_unavailable() != 0 : gl_renderer_local_pair_unavailable() != 0)
        return nullptr;
    return &pair;
}

// Mirror modes 1 and 3 show a single eye, the first or the second, in its own shape. Otherwise
// both eyes stand side by side in a frame of twice the display aspect: 4:3 gives 8:3, so a
// 1920x1080 window shows 720 rows at y 180 with 960 pixels per eye.
void present_pair(const GlStereoPair &pair, int width, int height) {
    int W = 0, H = 0;
    window_size(&W, &H);
    const int mirror = s_stereo_mode == 1 && xr_mirror_active() ? gl_xr_mirror() : 0;
    GlRect frame{};
    if (s_stereo_mode == 2)
        frame = gl_local_pair_frame(W, H);
    else if (mirror == 1 || mirror == 3)
        frame = gl_picture_rect(W, H, 0, pair.width[0], pair.height[0]);
    else
        frame = gl_picture_rect(W, H, 0, 2 * s_aspect_num, s_aspect_den);
    clear_window(W, H);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    const int y = H - frame.y - frame.h;
    const auto draw = [&](int eye, int x, int w) {
        const float tw = float(pair.width[eye]), th = float(pair.height[eye]);
        present_target_quad(pair.tex[eye], tw, th, 0, 0, tw, th, 0, x, y, w, frame.h, 1, 1, 1);
    };
    if (mirror == 1 || mirror == 3) {
        draw(mirror == 3 ? 1 : 0, frame.x, frame.w);
    } else {
        draw(0, frame.x, frame.w / 2);
        // The second eye takes what is left of the width, so an odd frame leaves no bare column:
        // 1001 splits into 500 and 501.
        draw(1, frame.x + frame.w / 2, frame.w - frame.w / 2);
    }
    pres_record(5, pair.src_x, pair.src_y, width, height, frame.x, frame.y, frame.w, frame.h);
    present_tail(5, 2, s32(u32(pair.src_x) | u32(pair.src_y) << 16));
    ++s_stereo_presents;
    tiles_clean(std::max(pair.src_x, 0), std::max(pair.src_y, 0), std::min(pair.src_x + width - 1, 1023),
                std::min(pair.src_y + height - 1, 511));
    // A path of its own, so the next VRAM or wide present cannot match it and be skipped over a
    // pair still on screen.
    s_last_present_path = 5;
}

// The picture a blended present was captured from is the one to hold: the
// newest history image when it was taken, else a copy of its own.
void hold_from_capture(int captured, GLuint framebuffer, int x, int y, int w, int h, int force43, int linear) {
    if (captured != 2) return hold_capture_native_fbo(framebuffer, x, y, w, h, force43, linear);
    // The history image is referred to, not copied. Its size is the capture's, and kind 2 makes a
    // later hold place it by the display aspect and apply gamma.
    s_hold_kind = 2;
    s_hold_image = s_interp_tex[gl_interp_history_index(1)];
    s_hold_w = gl_interp_capture_w(), s_hold_h = gl_interp_capture_h();
    s_hold_force_4_3 = force43, s_hold_linear = linear;
}

// Tries the stereo pair, then interpolation, then the skip test, and only then draws. The order
// matters: the first two may show a new picture even when the guest's pixels have not changed.
void present_vram_now(int x, int y, int width, int height, int linear, int force43) {
    if (!s_ctx || !s_raster_ok) return;

    gl_break_flat(10730);
    gl_break_textured(10731);
    if (s_depth_used) pgxp_depth_request_clear(4);
    // Pending CPU uploads must reach the surface before the steps below test, capture or draw it,
    // or the picture would lack them.
    if (s_up_nrects > 0) flush_cpu_upload();
    if (const GlStereoPair *pair = pair_to_present(width, height)) return present_pair(*pair, width, height);

    // Only the tile bookkeeping uses the clamped corners. A display at x 960 with width 320 ends
    // at 1279, but the tiles stop at 1023.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + width - 1, 1023), y1 = std::min(y + height - 1, 511);
    const int dirty = gl_present_tiles_dirty(x0, y0, x1, y1);
    if (!s_hiw && gl_interp_takes_present()) {
        const int captured = interp_capture(s_hr_fbo, x, y, width, height, linear, force43, 0, x, y, dirty);
        // A positive result means interpolation has taken the picture and paces its display. This
        // call then updates the hold image and the bookkeeping but does not swap here or use up a
        // forced present. Otherwise the direct present follows.
        if (captured > 0) {
            hold_from_capture(captured, s_hr_fbo, x, y, width, height, force43, linear);
            tiles_clean(x0, y0, x1, y1);
            s_last_dx = x, s_last_dy = y, s_last_dw = width, s_last_dh = height;
            s_last_present_path = 0;
            interp_present_source_interval();
            return;
        }
    }
    if (present_skipped(0, x, y, width, height, dirty)) return;

    int W = 0, H = 0;
    window_size(&W, &H);
    const GlRect pic = picture_for(W, H, force43);
    clear_window(W, H);

    float tw = 1024, th = 512;
    // The surface may be allocated for a larger scale than is being drawn, so its full width spans
    // more than 1024 units. Allocated at 4 and drawn at 2 it spans 2048, and x 320 lands on texel
    // 640 of 4096.
    if (s_hr_scale > 0 && s_hr_scale < s_hr_alloc) {
        tw *= float(s_hr_alloc) / s_hr_scale;
        th *= float(s_hr_alloc) / s_hr_scale;
    }
    const int scale = std::max(1, s_out_scale);
    // The bezel goes in before the picture, which then covers its middle, and only when some of
    // the window stays free. It needs the full-window viewport left by clear_window.
    if (W > 0 && H > 0 && (pic.w != W || pic.h != H)) gl_present_bezel();
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    GLuint source = s_hr_tex, source_fbo = 0;
    float sx = float(x);
    int source_scale = scale;
    // The tile is a texture of its own, so x becomes relative to its left edge and the width is
    // the tile's. Without a tile the ordinary surface is shown at scale 1.
    if (s_hiw) {
        s_hiw_last_x0 = x, s_hiw_last_x1 = x + width;
        const GlHiwTile *tile = hiw_ensure(x, x + width);
        if (tile) {
            source = tile->tex;
            source_fbo = tile->fbo;
            tw = float(tile->x1 - tile->x0);
            th = 512;
            sx = float(x - tile->x0);
        } else {
            source_scale = 1;  // the 1x surface
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // present_target_quad binds the framebuffer itself but does not touch the scissor test, so
        // it has to be off before the quad.
        p_glDisable(GL_SCISSOR_TEST);
    }
    postfx_note_source(source == s_hr_tex ? s_hr_fbo : source_fbo, source, int(tw), int(th), int(sx), y, width,
                       height);
    present_target_quad(source, tw, th, sx, float(y), float(width), float(height), linear, pic.x,
                        H - pic.y - pic.h, pic.w, pic.h, 1, 1, source_scale);
    // Held in GL's bottom-left coordinates because the shared-present call takes it by pointer and
    // may change it; the record below converts it back to a top origin.
    GlRect shown{pic.x, H - pic.y - pic.h, pic.w, pic.h};
    local_pair_present_shared(&shown.x, &shown.y, &shown.w, &shown.h);
    pres_record(0, x, y, width, height, shown.x, H - shown.y - shown.h, shown.w, shown.h);
    present_tail(0, 2, s32(u32(x) | u32(y) << 16));
    tiles_clean(x0, y0, x1, y1);
    s_last_dx = x, s_last_dy = y, s_last_dw = width, s_last_dh = height;
    s_last_present_path = 0;
    coh_record(8, x, y, x + width - 1, y + height - 1);
}

// The crop is taken where the present is asked for: the GPU core's display
// state belongs to the emulation thread, never to the render thread that runs
// a recorded present.
void note_present_crop(int x, int y, int width, int height) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    s_present_crop_dx = x - info.x;
    s_present_crop_dy = y - info.y;
    s_present_crop_w = width;
    s_present_crop_h = height;
}

}  // namespace

// While recording, the present is stored for the render thread and nothing is drawn here. If the
// record is refused, the call falls back to direct access and draws at once.
void gl_renderer_present_vram(int x, int y, int width, int height, int linear, int force43) {
    const GlServices &services = gl_services();
    if (services.gpu_fmv_hd_reset_tracking) services.gpu_fmv_hd_reset_tracking();
    gate_frame_snapshot();
    if (!rt_on_render_thread()) note_present_crop(x, y, width, height);
    if (rth_recording()) {
        // Negative values keep their bits through the unsigned conversion and can be converted
        // back.
        const u32 args[6] = {u32(x), u32(y), u32(width), u32(height), u32(linear), u32(force43)};
        if (rth_record_present(RT_PRESENT_VRAM, 6, args)) return;
        gl_direct_access("present_oversize");
    }
    gl_direct_access("present_vram");
    gl_perf_present_enter();
    present_vram_now(x, y, width, height, linear, force43);
    gl_perf_present_exit(0);
    if (s_ctx && s_raster_ok) gl_dyn_after_present();
}

// Draws even an unchanged picture. The path is cleared again afterwards so that the next ordinary
// present is not skipped on the strength of this one.
void gl_present_vram_again(int x, int y, int width, int height, int linear, int force43) {
    s_last_present_path = -1;
    present_vram_now(x, y, width, height, linear, force43);
    s_last_present_path = -1;
}

namespace {

// Whole tile rows of the band: the margins are not tracked by column.
bool wide_rows_dirty(int y, int height) {
    for (int row = std::max(y, 0) >> 4; row <= std::min(y + height - 1, 511) >> 4; ++row)
        if (s_present_dirty[row]) return true;
    return false;
}

// Clears whole rows, including columns outside the wide picture. A VRAM present that follows is
// still drawn, because the stored path differs.
void wide_rows_clean(int y, int height) {
    for (int row = std::max(y, 0) >> 4; row <= std::min(y + height - 1, 511) >> 4; ++row) s_present_dirty[row] = 0;
}

// Under fast composition the wide picture's centre is the scaled surface's:
// post effects take its mask and depth from there.
void note_centre_source(int key, int y, int height) {
    // Cleared first, so that every early return below leaves post effects without a centre source
    // instead of with the previous frame's.
    s_mask_ctr_valid = 0;
    const int centre = g_wide_w - 2 * g_wide_off;
    if (s_hiw || !wide_fast_applies() || centre <= 0) return;
    if (!(s_bcls_on || s_pfx_depth_on) || !s_hr_tex || !s_hr_fbo || !s_hr_rb) return;
    float units_w = VRAM_W, units_h = VRAM_H;
    if (s_hr_scale > 0 && s_hr_scale < s_hr_alloc) {
        units_w *= float(s_hr_alloc) / s_hr_scale;
        units_h *= float(s_hr_alloc) / s_hr_scale;
    }
    pfx_rect_px(s_hr_tex, int(units_w), int(units_h), key, y, centre, height, s_mask_ctr, &s_mask_ctr_tw,
                &s_mask_ctr_th);
    s_mask_ctr_fbo = s_hr_fbo;
    s_mask_ctr_rb = s_hr_rb;
    // The centre's span as a fraction of the wide picture. With a width of 426 and margins of 53
    // the centre is 320, from about 0.124 to 0.876.
    s_mask_ctr_x0 = float(g_wide_off) / float(g_wide_w);
    s_mask_ctr_x1 = float(g_wide_off + centre) / float(g_wide_w);
    s_mask_ctr_valid = 1;
}

// Returns 0 only when the frame cannot be presented from a wide surface. A picture taken by
// interpolation or skipped as unchanged counts as presented, so the caller does not show it a
// second way.
int present_wide_now(int key, int y, int height, int linear) {
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
    const int slot = wide_slot_of_base(key);
    if (slot < 0) return 0;
    // Widens the range of presented rows kept for this slot. The end is exclusive, and a start not
    // below the end means the range is empty and is replaced rather than merged.
    if (s_dyn_on) {
        const int y0 = std::max(y, 0), y1 = std::min(y + height, 512);
        if (s_dyn_wide_y0[slot] < s_dyn_wide_y1[slot]) {
            s_dyn_wide_y0[slot] = std::min(s_dyn_wide_y0[slot], y0);
            s_dyn_wide_y1[slot] = std::max(s_dyn_wide_y1[slot], y1);
        } else {
            s_dyn_wide_y0[slot] = y0, s_dyn_wide_y1[slot] = y1;
        }
    }
    gl_break_flat(10937);
    gl_break_textured(10938);
    if (s_up_nrects > 0) flush_cpu_upload();
    // Queued wide draws are replayed before the surface is tested or read, since the capture and
    // the quad below take its pixels directly.
    if (wide_queue_on()) gl_draw_queue_replay();

    const bool dirty = wide_rows_dirty(y, height);
    if (gl_interp_takes_present()) {
        // The capture reads the whole wide surface, so its centre has to be filled in first, just
        // as for the direct present below.
        wide_blit_center(s_wide_fbo[slot], key);
        // The picture lies at the output scale in a surface allocated at any scale.
        const int captured = interp_capture(s_wide_fbo[slot], 0, y, g_wide_w, height, linear, 0, 1, key, y, dirty);
        if (captured > 0) {
            hold_from_capture(captured, s_wide_fbo[slot], 0, y, g_wide_w, height, 0, linear);
            wide_rows_clean(y, height);
            s_last_dx = key, s_last_dy = y, s_last_dw = g_wide_w, s_last_dh = height;
            s_last_present_path = 1;
            interp_present_source_interval();
            return 1;
        }
    }
    if (present_skipped(1, key, y, g_wide_w, height, dirty)) return 1;

    int W = 0, H = 0;
    window_size(&W, &H);
    const GlRect pic = picture_for(W, H, 0);
    // The centre comes from the 4:3 surface; the margins are the wide surface's own.
    wide_blit_center(s_wide_fbo[slot], key);
    clear_window(W, H);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    const int scale = std::max(1, s_out_scale);
    // The same correction as for the VRAM surface, per slot: allocated at 4 and shown at 2 gives a
    // factor of 2, so a 426 unit picture lies in a texture 852 units wide.
    const float F = s_out_scale > 0 && s_out_scale < s_wide_as[slot] ? float(s_wide_as[slot]) / s_out_scale : 1.0f;
    const float tw = float(g_wide_w) * F, th = 512.0f * F;
    postfx_note_source(s_wide_fbo[slot], s_wide_tex[slot], int(tw), int(th), 0, y, g_wide_w, height);
    note_centre_source(key, y, height);
    present_target_quad(s_wide_tex[slot], tw, th, 0.0f, float(y), float(g_wide_w), float(height), linear, pic.x,
                        H - pic.y - pic.h, pic.w, pic.h, 1, 1, scale);
    GlRect shown{pic.x, H - pic.y - pic.h, pic.w, pic.h};
    local_pair_present_shared(&shown.x, &shown.y, &shown.w, &shown.h);
    pres_record(1, key, y, g_wide_w, height, shown.x, H - shown.y - shown.h, shown.w, shown.h);
    present_tail(1, 1, s32(u32(key) | u32(y) << 16));
    wide_rows_clean(y, height);
    s_last_dx = key, s_last_dy = y, s_last_dw = g_wide_w, s_last_dh = height;
    s_last_present_path = 1;
    coh_record(8, 0, y, g_wide_w - 1, y + height - 1);
    return 1;
}

}  // namespace

void gl_present_wide_again(int key, int y, int height, int linear) {
    s_last_present_path = -1;
    present_wide_now(key, y, height, linear);
    s_last_present_path = -1;
}

namespace {

// Looks the key up among the bases kept for the recording side, which can then refuse a frame
// without asking the surfaces used by the direct path.
bool rthm_has_key(int key) {
    for (int base : s_rthm_base)
        if (base == key) return true;
    return false;
}

}  // namespace

int gl_renderer_present_wide_fbo(int key, int y, int height, int linear) {
    const GlServices &services = gl_services();
    if (services.gpu_fmv_hd_reset_tracking) services.gpu_fmv_hd_reset_tracking();
    // The gate's snapshot only for a frame shown here: one refused goes to
    // the CPU present, which takes it itself.
    if (rth_recording()) {
        // A recorded present runs later and its result cannot come back to this caller, so a frame
        // without a wide surface has to be refused before it is recorded.
        if (!s_ctx || !s_raster_ok || s_rthm_wide_w <= 0 || !rthm_has_key(key)) return 0;
        const u32 args[4] = {u32(key), u32(y), u32(height), u32(linear)};
        if (rth_record_present(RT_PRESENT_WIDE_FBO, 4, args)) {
            gate_frame_snapshot();
            return 1;
        }
        gl_direct_access("present_oversize");
    }
    gl_direct_access("present_wide_fbo");
    gl_perf_present_enter();
    const int presented = present_wide_now(key, y, height, linear);
    gl_perf_present_exit(1);
    if (s_ctx && s_raster_ok) gl_dyn_after_present();
    // Taken after the present because only its result tells whether the frame was shown here.
    if (presented) gate_frame_snapshot();
    return presented;
}

void gl_renderer_set_display_aspect(int num, int den) {
    gl_direct_access("set_display_aspect");
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_aspect_num = num;
    s_aspect_den = den;
}

void gl_renderer_display_aspect(int *num, int *den) {
    *num = s_aspect_num;
    *den = s_aspect_den;
}

// Replaces or removes the bezel. Null pixels or an empty size remove it and count as success. The
// old texture goes first, so a failed upload leaves no bezel rather than the previous one; why may
// be null.
int gl_renderer_set_bezel(const u8 *rgba, int width, int height, std::string *why) {
    gl_direct_access("set_bezel");
    const auto refuse = [why](std::string text) {
        if (why) *why = std::move(text);
        return 0;
    };
    if (s_bezel_tex && s_ctx) p_glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || width <= 0 || height <= 0) return 1;
    if (!s_ctx || !s_raster_ok) return refuse("the OpenGL renderer is not running");
    // A texture past the limit would be no texture: drawn as nothing.
    if (s_gl_max_dim > 0 && (width > s_gl_max_dim || height > s_gl_max_dim))
        return refuse(
            fmt::format("{}x{} is larger than the renderer's limit of {} pixels a side", width, height, s_gl_max_dim));
    // Errors left by earlier calls are dropped, so that the check after the upload reports only
    // what happened in between.
    gl_discard_errors();
    p_glGenTextures(1, &s_bezel_tex);
    if (!s_bezel_tex) return refuse("no texture name");
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    filter(GL_LINEAR);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Creating storage can fail without any return value, for example when memory runs out, which
    // would be reported as 0x0505. The texture is then deleted so that gl_renderer_has_bezel
    // answers 0.
    if (const GLenum error = p_glGetError(); error != GL_NO_ERROR) {
        p_glDeleteTextures(1, &s_bezel_tex);
        s_bezel_tex = 0;
        gl_discard_errors();
        return refuse(fmt::format("{}x{}: OpenGL error 0x{:04X} while uploading it", width, height, unsigned(error)));
    }
    return 1;
}

int gl_renderer_has_bezel() { return s_bezel_tex != 0; }

// Stretches the image over the current viewport, which the caller must have set to the whole
// window. Gamma 1.0 keeps the present gamma off it.
void gl_present_bezel() {
    if (!s_bezel_tex) return;
    p_glDisable(GL_BLEND);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    const float uv[4] = {0, 0, 1, 1};
    draw_cover(uv, 1.0f, 0);
}

// ---- CPU frame, blank, hold-last

void gl_renderer_present(const u32 *pixels, int width, int height, int filtering, int force43, int visible_width,
                         const GlMoviePosition &at) {
    gate_frame_snapshot();
    gl_direct_access("present");
    if (!s_ctx || !pixels || width <= 0 || height <= 0) return;
    gl_perf_present_enter();
    const GlServices &services = gl_services();
    GlHdMovieFrame hd{};
    const int hd_hit = s_present_d24 && services.gpu_fmv_hd_lookup &&
                       services.gpu_fmv_hd_lookup(pixels, width, height, visible_width, at, &hd) && hd.rgba &&
                       hd.width > 0 && hd.height > 0;
    if (!s_present_d24 && services.gpu_fmv_hd_reset_tracking) services.gpu_fmv_hd_reset_tracking();
    // The interpolation history holds pictures from the surfaces; it is reset so that none of them
    // is blended across this frame.
    reset_interpolation();
    int W = 0, H = 0;
    window_size(&W, &H);
    clear_window(W, H);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);

    GlRect rect{};
    int shown_w = width, shown_h = height;
    if (hd_hit) {
        // An HD frame keeps its own shape instead of the display aspect: 1920x1080 in a 1600x1200
        // window becomes 900 rows at y 150.
        const int h = int(s64(W) * hd.height / hd.width);
        rect = h > H ? GlRect{(W - int(s64(H) * hd.width / hd.height)) / 2, 0, int(s64(H) * hd.width / hd.height), H}
                     : GlRect{0, (H - h) >> 1, W, h};
        if (!s_fmvhd_tex) {
            p_glGenTextures(1, &s_fmvhd_tex);
            p_glBindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
            filter(GL_LINEAR);
        }
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
        // A new size needs new storage, a new serial only new pixels. A repeated frame has neither
        // and uses the texture as it is.
        if (hd.width != s_fmvhd_w || hd.height != s_fmvhd_h) {
            p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hd.width, hd.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, hd.rgba);
            s_fmvhd_w = hd.width, s_fmvhd_h = hd.height, s_fmvhd_serial = hd.serial;
            ++s_fmvhd_uploads;
        } else if (hd.serial != s_fmvhd_serial) {
            p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, hd.width, hd.height, GL_RGBA, GL_UNSIGNED_BYTE, hd.rgba);
            s_fmvhd_serial = hd.serial;
            ++s_fmvhd_uploads;
        }
        p_glViewport(rect.x, H - rect.y - rect.h, rect.w, rect.h);
        const float uv[4] = {0.5f / hd.width, 0.5f / hd.height, 1 - 0.5f / hd.width, 1 - 0.5f / hd.height};
        draw_cover(uv, s_present_gamma, 0);
        shown_w = hd.width, shown_h = hd.height;
    } else {
        float right = 1.0f;
        rect = gl_cpu_frame_rect(picture_for(W, H, force43), width, height, visible_width, &right);
        upload_bgra(s_present_tex, &s_present_w, &s_present_h, width, height, pixels, GL_BGRA);
        // Without the caller's filtering request the configured filter is ignored and pixels stay
        // sharp-edged.
        const int mode = filtering ? s_fmv_filter_cfg : 0;
        filter(mode >= 1 ? GL_LINEAR : GL_NEAREST);
        p_glViewport(rect.x, H - rect.y - rect.h, rect.w, rect.h);
        // The right edge is half a texel inside the visible part: with 256 of 320 columns, 0.8
        // less 0.0015625, so hidden columns do not bleed in.
        const float uv[4] = {0.5f / width, 0.5f / height, right - 0.5f / width, 1 - 0.5f / height};
        // Uniform calls act on the program in use, so it is bound before draw_cover does it again.
        p_glUseProgram(s_present_prog);
        p_glUniform2f(s_present_uTexSize, float(width), float(height));
        p_glUniform1f(s_present_uSharpScale, float(rect.h) / float(height));
        s_cover_scan[0] = s_cover_scan[1] = height;
        s_cover_scan[2] = rect.h;
        draw_cover(uv, s_present_gamma, mode >= 2 ? mode - 1 : 0);
    }
    pres_record(2, 0, 0, shown_w, shown_h, rect.x, rect.y, rect.w, rect.h);
    present_tail(-1, 0, 0);
    s_last_present_path = 2;
    gl_perf_present_exit(0);
}

// Shows a black window. It passes through the common tail, so the blank window also becomes the
// picture to hold.
void gl_renderer_present_blank() {
    gl_direct_access("present_blank");
    if (!s_ctx) return;
    reset_interpolation();
    int W = 0, H = 0;
    window_size(&W, &H);
    clear_window(W, H);
    gl_perf_present_enter();
    pres_record(3, 0, 0, 0, 0, 0, 0, 0, 0);
    present_tail(-1, 0, 0);
    s_last_present_path = 3;
    gl_perf_present_exit(0);
}

// Shows the last picture again and returns 0 when there is none or the window is empty. It does
// not use present_tail, so forced presents are not used up and the stored path stays.
int gl_renderer_present_hold_last() {
    gl_direct_access("present_hold_last");
    if (!s_ctx || !s_win || !s_hold_kind || !s_hold_image) return 0;
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    clear_window(W, H);
    p_glDisable(GL_BLEND);
    if (s_hold_kind == 1) {
        const GlRect r = gl_hold_copy_rect(s_hold_w, s_hold_h, W, H);
        // The copy already has placement, gamma and bezel in it, so it is drawn bottom-up, with
        // nearest sampling and no gamma.
        present_target_quad(s_hold_image, float(s_hold_w), float(s_hold_h), 0, 0, float(s_hold_w), float(s_hold_h),
                            0, r.x, H - r.y - r.h, r.w, r.h, 0, 0, 1);
    } else {
        const GlRect r = picture_for(W, H, s_hold_force_4_3);
        present_target_quad(s_hold_image, float(s_hold_w), float(s_hold_h), 0, 0, float(s_hold_w), float(s_hold_h),
                            s_hold_linear, r.x, H - r.y - r.h, r.w, r.h, 1, 1, 1);
        // The composed window becomes the held copy, so the next hold is of kind 1. This must
        // follow the draw, since it may overwrite the very texture just drawn. A kind 1 copy is
        // not captured again, which avoids scaling a copy of a copy.
        hold_capture_drawable();
    }
    timeline(6, 4, 0);
    mark(2);
    gl_swap_with_osd();
    mark(3);
    return 1;
}

// Marks every tile dirty and forgets the last path, so no present is skipped until eight have been
// completed. The held picture is dropped as well, so a hold has nothing to show until the next one
// is captured.
void gl_renderer_invalidate_present() {
    gl_direct_access("invalidate_present");
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~u64(0));
    s_last_present_path = -1;
    s_force_present_remaining = 8;
    s_hold_kind = 0;
    s_hold_image = 0;
    s_hold_w = s_hold_h = 0;
    reset_interpolation();
}

void gl_present_invalidate(int forced) {
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~u64(0));
    s_last_present_path = -1;
    // Keeps the larger count, so a small request does not shorten a run of forced presents already
    // under way. Unlike gl_renderer_invalidate_present, this leaves the interpolation history
    // alone.
    s_force_present_remaining = std::max(s_force_present_remaining, forced);
    s_hold_kind = 0;
    s_hold_image = 0;
    s_hold_w = s_hold_h = 0;
}

void gl_renderer_set_fmv_filter(int mode) {
    // Other values are ignored and the current filter stays.
    if (mode >= 0 && mode <= 3) s_fmv_filter_cfg = mode;
}

void gl_renderer_note_present_depth24(int depth24) { s_present_d24 = depth24 ? 1 : 0; }

// Makes the hold texture exactly the wanted size. A change of size throws its contents away, so
// callers must write the whole picture afterwards. An equal size returns early and keeps the
// attachment.
void hold_ensure_tex(int w, int h) {
    w = std::max(w, 1), h = std::max(h, 1);
    if (!s_hold_tex) {
        p_glGenTextures(1, &s_hold_tex);
        p_glGenFramebuffers(1, &s_hold_fbo);
    }
    if (w == s_hold_tw && h == s_hold_th) return;
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_hold_tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    filter(GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_tw = w, s_hold_th = h;
}

void hold_capture_drawable() {
    if (!s_ctx || !s_win) return;
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return;
    hold_ensure_tex(W, H);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    // A blit into a framebuffer obeys the scissor box, which would leave part of the copy
    // unwritten.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_image = s_hold_tex;
    s_hold_w = W, s_hold_h = H;
    s_hold_linear = 0, s_hold_force_4_3 = 0;
}

// Copies a picture from a guest surface at the output scale, so 320x240 at scale 3 is stored as
// 960x720. Rows keep the guest order, which is why a kind 2 hold is drawn top-down.
void hold_capture_native_fbo(GLuint framebuffer, int x, int y, int w, int h, int force43, int linear) {
    if (!s_ctx || !framebuffer || w <= 0 || h <= 0) return;
    const int s = std::max(1, s_out_scale);
    const int cw = w * s, ch = h * s;
    hold_ensure_tex(cw, ch);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    p_glBlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    s_hold_image = s_hold_tex;
    s_hold_w = cw, s_hold_h = ch;
    s_hold_force_4_3 = force43, s_hold_linear = linear;
}

// ---- Swap stage

int ov_needs_present() {
    // A recorded present carries the answer from when it was recorded; the host is asked only for
    // a direct one.
    if (s_rth_ov.active) return s_rth_ov.osd_needs_present;
    const auto needs = gl_services().host_osd_needs_present;
    return needs ? needs() : 0;
}

void gl_draw_osd_image(const u32 *pixels, int iw, int ih, int w, int h, int x, int y, int W, int H) {
    if (!pixels || iw <= 0 || ih <= 0 || w <= 0 || h <= 0 || !s_present_prog || W <= 0 || H <= 0) return;
    if (!s_osd_tex) p_glGenTextures(1, &s_osd_tex);
    upload_bgra(s_osd_tex, &s_osd_tw, &s_osd_th, iw, ih, pixels, GL_BGRA);
    filter(GL_NEAREST);
    // Limits the rectangle to the window. An image starting beyond the right or bottom edge ends
    // up with a size of zero or less and is left out, since GL rejects a negative viewport size.
    if (x + w > W) w = W - x;
    if (y + h > H) h = H - y;
    if (w <= 0 || h <= 0) return;
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    p_glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glViewport(x, H - y - h, w, h);
    const float uv[4] = {0, 0, 1, 1};
    draw_cover(uv, 1.0f, 0);
}

// Draws the on-screen images over the finished picture and swaps. A recorded present uses the
// images stored with it; a direct one asks the host for them, after telling it the window size.
// Drawing is skipped for an empty window, but the swap still follows.
void gl_swap_with_osd() {
    const GlServices &services = gl_services();
    gl_xr_native_surface_frame();
    ++s_probe_swap;
    int W = 0, H = 0;
    window_size(&W, &H);
    if (s_rth_ov.active) {
        // On the render thread the images come with the present record;
        // the emulation side was told of the present when it was recorded.
        if (s_present_prog && s_ctx && W > 0 && H > 0) {
            for (int t = 0; t < 4; ++t) {
                if (!s_rth_ov.pixels[t]) continue;
                const GlRect at = gl_osd_place(t, s_rth_ov.widths[t], s_rth_ov.heights[t], W, H, s_rth_ov.slide);
                gl_draw_osd_image(s_rth_ov.pixels[t], s_rth_ov.widths[t], s_rth_ov.heights[t], at.w, at.h, at.x, at.y,
                                  W, H);
            }
            // The hooks count themselves in flight, so a setter on the
            // emulation thread waits for a draw running here.
            if (services.psx_host_hud_draw) services.psx_host_hud_draw(W, H);
            if (services.psx_host_overlay_draw) services.psx_host_overlay_draw(W, H);
        }
        // A held real frame is kept composed instead of shown.
        if (s_fg_capture_real && fg_capture_window()) return;
        // Taken once everything is composed and before the swap, after which the back buffer can
        // no longer be relied on.
        gl_present_shot();
        gl_swap_now();
        return;
    }
    if (s_present_prog && s_ctx && W > 0 && H > 0) {
        if (services.host_osd_fit) services.host_osd_fit(W, H);
        draw_provided(services.host_osd_image, GL_OSD_MESSAGE, W, H);
        draw_provided(services.host_osd_volume_image, GL_OSD_VOLUME, W, H);
        draw_provided(services.psx_rewind_overlay_image, GL_OSD_REWIND, W, H);
        draw_provided(services.psx_host_menu_overlay_image, GL_OSD_MENU, W, H);
        if (services.psx_host_hud_draw) services.psx_host_hud_draw(W, H);
        if (services.psx_host_overlay_draw) services.psx_host_overlay_draw(W, H);
    }
    if (services.host_osd_present_done) services.host_osd_present_done();
    gl_present_shot();
    gl_swap_now();
}

void gl_swap_now() {
    ++s_swaps_total;
    const u64 ledger_t0 = s_dyn_on ? psx_host_perf_counter() : 0;
    if (!rt_on_render_thread()) {
        gl_present_swap();
    } else {
        // The render thread's frame cost leaves the swap out; frame
        // generation budgets with the swap's average.
        const u64 t0 = rt_now_ns();
        gl_present_swap();
        if (t0) {
            const u64 spent = rt_now_ns() - t0;
            s_rthf_swap_ns += spent;
            const double seconds = double(spent) * 1e-9;
            double average = 0;
            __atomic_load(&s_fg_swap_ema, &average, __ATOMIC_RELAXED);
            // Each new swap counts for a tenth: an average of 2 ms and a swap of 12 ms give 3 ms.
            // The first measurement becomes the average itself, so it does not climb slowly from
            // zero.
            average = average > 0 ? 0.1 * seconds + 0.9 * average : seconds;
            __atomic_store(&s_fg_swap_ema, &average, __ATOMIC_RELAXED);
        }
    }
    // Dynamic resolution counts the swap's wait apart from drawing.
    if (s_dyn_on) {
        ++s_ledger.swaps;
        s_ledger.swap_ticks += psx_host_perf_counter() - ledger_t0;
    }
}

// Timing is on only when the variable's value starts with 1. Clearing the last tick keeps the time
// before the reload out of the histogram.
void gl_swap_timing_reload() {
    const char *value = std::getenv("PSX_PRESENT_TIMING");
    s_swap_timing = value && value[0] == '1' ? 1 : 0;
    s_swap_last_tick = 0;
}

// The first swap only sets the starting point. Gaps are cut to whole milliseconds: 166667 ticks at
// 10000000 per second count as 16. A zero frequency is refused because it would divide by zero.
void gl_swap_timing_note(u64 now, u64 frequency) {
    if (s_swap_timing < 0) gl_swap_timing_reload();
    if (!s_swap_timing || !frequency) return;
    if (s_swap_last_tick) {
        const u64 gap = (now - s_swap_last_tick) * 1000 / frequency;
        s_swap_gap_ms[std::min<u64>(gap, 63)].fetch_add(1, std::memory_order_relaxed);
    }
    s_swap_last_tick = now;
}

// The index wraps, so 64 reads bucket 0 and no value leaves the array.
u64 gl_swap_gap_bucket(int bucket) { return s_swap_gap_ms[bucket & 63].load(std::memory_order_relaxed); }

// The host is told whether the swap worked, and a missing window counts as a failure. The timing
// note is taken either way.
void gl_window_swap() {
    const bool ok = s_win && SDL_GL_SwapWindow(s_win);
    if (gl_services().psx_video_telemetry_present) gl_services().psx_video_telemetry_present(ok ? 1 : 0);
    gl_swap_timing_note(SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency());
}

u64 gl_renderer_swap_count() { return s_swaps_total; }

void gl_renderer_set_swap_interval(int interval) {
    // The interval in force again: the render thread keeps the context, and a
    // series of generated frames goes on.
    if (s_ctx && interval == s_swap_interval) return;
    gl_direct_access("set_swap_interval");
    s_swap_interval = interval;
    // Negative intervals ask for adaptive sync, which a driver may refuse. Ordinary sync is used
    // then and 1 is stored, so that the notification below carries the fallback.
    if (s_ctx && !SDL_GL_SetSwapInterval(interval) && interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
    pt_note_swap_interval(s_swap_interval);
}

int gl_renderer_get_swap_interval() {
    gl_direct_access("get_swap_interval");
    // Failure is -2 because -1 is a real interval, adaptive sync.
    if (!s_ctx) return -2;
    if (s_pt_on) return s_swap_interval;  // the present context applies it
    int interval = 0;
    return SDL_GL_GetSwapInterval(&interval) ? interval : -2;
}

// Writes two members without surrounding braces, so the caller has to place them inside an object
// of its own.
int gl_renderer_swap_timing_json(char *buffer, std::size_t size) {
    if (s_swap_timing < 0) gl_swap_timing_reload();
    std::size_t used = 0;
    int n = std::snprintf(buffer, size, "\"measured\":%d,\"gap_ms\":[", s_swap_timing == 1 ? 1 : 0);
    if (n < 0 || std::size_t(n) >= size) return n;
    used = std::size_t(n);
    for (int i = 0; i < 64; ++i) {
        n = std::snprintf(buffer + used, size - used, "%s%llu", i ? "," : "",
                          static_cast<unsigned long long>(gl_swap_gap_bucket(i)));
        if (n < 0 || std::size_t(n) >= size - used) return n;
        used += std::size_t(n);
    }
    return std::snprintf(buffer + used, size - used, "]");
}

// GL names are deleted only while a context exists, but the variables are cleared in any case. The
// sizes must go too: with a remembered size, the next upload would write into a new texture that
// has no storage yet.
void gl_release_presentation_objects() {
    if (s_ctx) {
        for (GLuint *texture : {&s_hold_tex, &s_osd_tex, &s_fmvhd_tex, &s_bezel_tex})
            if (*texture) p_glDeleteTextures(1, texture);
        if (s_hold_fbo) p_glDeleteFramebuffers(1, &s_hold_fbo);
    }
    s_hold_tex = s_osd_tex = s_fmvhd_tex = s_bezel_tex = s_hold_fbo = 0;
    s_hold_tw = s_hold_th = s_osd_tw = s_osd_th = s_fmvhd_w = s_fmvhd_h = 0;
    s_fmvhd_serial = 0;
    s_hold_kind = 0;
    // May name an interpolation texture that is not deleted here, so only the reference is
    // dropped.
    s_hold_image = 0;
    s_hold_w = s_hold_h = 0;
    s_last_present_path = -1;
}

GLuint gl_hold_framebuffer() { return s_hold_fbo; }
