// One probe record per present for diagnostics, and the present counters
// the post-load probe reads.
#include <algorithm>
#include <cstdlib>

#include "gl_internal.h"

// Files one record per present in a ring and hands it back by sequence number. Filing a record
// also sends telemetry and runs the post effects, so pres_record is part of the present path, not
// a passive log. The skip, swap and dirty counters are shared with other code and are read and
// cleared by the take call. The outside getters take direct access first, then read the shared
// state.
u64 s_probe_skip = 0, s_probe_swap = 0;

namespace {

// Must stay a power of two: the slot is found by masking, so sequence 4097 lands in slot 1.
constexpr u64 PRES_RING = 4096;

GlPresentProbe s_pres_ring[PRES_RING] = {};
u64 s_pres_seq = 0;
// -1 means the environment has not been read yet, 0 off, 1 on.
int s_probe_mode = -1;

void read_rgb(int x, int y, u8 out[3]) {
    GLint align = 4;
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
    p_glPixelStorei(GL_PACK_ALIGNMENT, align);
}

}  // namespace

void pres_record(int kind, int vx, int vy, int vw, int vh, int px, int py, int pw, int ph) {
    const GlServices &services = gl_services();
    // Read once and cached. Only the first character counts, so "1" turns the pixel reads on and
    // "true" does not.
    if (s_probe_mode < 0) {
        const char *value = std::getenv("PSX_GL_PRESENT_PROBE");
        s_probe_mode = value && value[0] == '1' ? 1 : 0;
    }
    if (services.psx_video_telemetry_compose) {
        int W = 0, H = 0;
        if (s_win) SDL_GetWindowSizeInPixels(s_win, &W, &H);
        services.psx_video_telemetry_compose(2, u32(std::max(1, s_out_scale)), u32(vw), u32(vh), u32(W), u32(H),
                                             u32(pw), u32(ph));
    }
    if ((kind == 0 || kind == 1 || kind == 4) &&
        (s_bloom > 0.0f || !s_pfx_user_path.empty() || s_post_aa == 1 || s_post_aa == 2)) {
        // The picture rectangle runs top-down; the effects take window rows bottom-up.
        int W = 0, H = 0;
        if (s_win) SDL_GetWindowSizeInPixels(s_win, &W, &H);
        // A generated frame is no real one: its noted sources belong to
        // another picture, and the pipeline skips what it may reuse.
        const int generated = s_fg_presenting ? 1 : 0;
        // Flips the top edge: with H 1080, py 100 and ph 800 the bottom row is 180.
        postfx_present(kind != 4 && !generated, !generated, px, H - py - ph, pw, ph);
    }
    GlPresentProbe &r = s_pres_ring[s_pres_seq & (PRES_RING - 1)];
    // Clears what the slot held 4096 presents ago, since the fields below are not filled on every
    // path.
    r = GlPresentProbe{};
    r.frame = services.frame_count ? u32(services.frame_count()) : 0;
    r.ticks = u32(SDL_GetTicks());
    r.kind = u8(kind);
    r.vram[0] = u16(vx), r.vram[1] = u16(vy), r.vram[2] = u16(vw), r.vram[3] = u16(vh);
    r.picture[0] = u16(px), r.picture[1] = u16(py), r.picture[2] = u16(pw), r.picture[3] = u16(ph);
    if (s_probe_mode) {
        // Taken before the probe's own GL calls, so it reports an error left by earlier work.
        r.gl_error = u16(p_glGetError());
        GLint read = 0;
        p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        if (pw > 0 && ph > 0) {
            // The present thread's slot reads its colour attachment; the
            // window reads its back buffer: both are their defaults.
            if (!s_pt_on) p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            read_rgb(px + pw / 2, py + ph / 2, r.window);
        }
        if (kind == 0 && vw > 0 && vh > 0 && s_hr_fbo) {
            const int s = std::max(1, s_hr_scale);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            read_rgb(s * (vx + vw / 2), s * (vy + vh / 2), r.surface);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            // Tells a surface pixel that is really black from one that was not read.
            r.surface_read = 1;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    }
    ++s_pres_seq;
    gl_xr_note_present(kind, px, py, pw, ph);
}

void gl_probe_test_reset() {
    s_probe_mode = -1;
    s_pres_seq = 0;
}

u64 gl_renderer_pres_total() {
    gl_direct_access("pres_total");
    return s_pres_seq;
}

int gl_renderer_pres_get(u64 sequence, GlPresentProbe *out) {
    gl_direct_access("pres_get");
    // With 5000 presents, 904 to 4999 can be read. The first test also keeps the unsigned
    // subtraction from wrapping.
    if (!out || sequence >= s_pres_seq || s_pres_seq - sequence > PRES_RING) return 0;
    *out = s_pres_ring[sequence & (PRES_RING - 1)];
    return 1;
}

void gl_renderer_present_probe_reset() {
    gl_direct_access("present_probe_reset");
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(u64 *skips, u64 *swaps, u64 *dirty_marks, int *force) {
    gl_direct_access("present_probe_take");
    // A null pointer leaves its counter running; the force count is copied but not cleared.
    if (skips) *skips = s_probe_skip, s_probe_skip = 0;
    if (swaps) *swaps = s_probe_swap, s_probe_swap = 0;
    if (dirty_marks) *dirty_marks = s_probe_dirty_marks, s_probe_dirty_marks = 0;
    if (force) *force = s_force_present_remaining;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    gl_direct_access("present_rect_dirty");
    if (w <= 0 || h <= 0 || !s_raster_ok) return 0;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Corners are inclusive. A rectangle wholly outside VRAM ends up with its corners crossed and
    // counts as not dirty.
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    return gl_present_tiles_dirty(x0, y0, x1, y1);
}

int gl_present_tiles_dirty(int x0, int y0, int x1, int y1) {
    if (x0 > x1 || y0 > y1) return 0;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    // One bit per 16-pixel column: x 32 to 79 gives columns 2 to 4, so 7 << 2 = 28. All 64 columns
    // need the special case, because shifting a 64-bit value by 64 is undefined.
    const u64 mask = (c1 - c0 >= 63 ? ~u64(0) : ((u64(1) << (c1 - c0 + 1)) - 1)) << c0;
    for (int row = y0 >> 4; row <= y1 >> 4; ++row)
        if (s_present_dirty[row] & mask) return 1;
    return 0;
}
