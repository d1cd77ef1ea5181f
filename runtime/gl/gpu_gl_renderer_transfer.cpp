// Fills, raw VRAM word transfers, the debug read-backs of the GPU copy and
// the protection of 24-bit pictures.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "gl_internal.h"
#include "gpu.h"
#include "sw_renderer.h"

// Carries fills and word transfers into both copies of VRAM, the CPU's words and the GPU's scaled
// surface. A transfer writes the CPU words at once and leaves its rectangle pending for
// flush_cpu_upload, while a fill clears the GPU surface directly and marks the CPU area stale
// unless the CPU holds authority. Writes first ask gl_pass_write_allowed, and reads bring the CPU
// words up to date before copying them. While a 24-bit picture is displayed, transfers that cover
// it are held back from the GPU, and the first access after that mode ends clears the band they
// left behind.
int s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
// Journalled writes, and refused ones; the second also limits how many refusals are logged.
u64 s_pj_total = 0, s_pass_leaks = 0;

namespace {

bool on_render_thread() { return s_rth_on && rt_on_render_thread(); }

// Journals a write outside the pass area; false when that cannot be done.
bool journal_write(int x, int y, int w, int h) {
    const GlServices &sv = gl_services();
    if (!sv.render_pass_journal_count || !sv.render_pass_journal_add || !sv.render_pass_backup) return false;
    // The count before the add is the index of the new entry. Indices 0 to 63 are accepted, so the
    // 65th write is refused.
    const int entry = sv.render_pass_journal_count();
    if (entry > 63) return false;
    // Batches and pending uploads go out first, so the backup is taken of an area that already
    // holds them.
    gl_break_flat(8842);
    gl_break_textured(8843);
    if (s_up_nrects > 0) flush_cpu_upload();
    // The add must answer with the index read above, because the backup is filed under that same
    // number and the two have to pair up.
    if (sv.render_pass_journal_add(s_vram, VRAM_W, x, y, w, h) != entry) return false;
    if (!sv.render_pass_backup(entry, x, y, w, h)) return false;
    ++s_pj_total;
    return true;
}

void read_back_for_read() {
    // The policy runs before ensure_cpu: leaving 24-bit display can mark the cleared band stale
    // for the CPU, and ensure_cpu then has to see that mark.
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu();
}

}  // namespace

// Returns 1 when the write may proceed. With a pass running, answer 0 lets it through, answer 1
// requires a journal entry for the rectangle, and other answers refuse it. On 0 the callers return
// before touching either copy.
int gl_pass_write_allowed(const char *operation, int x, int y, int w, int h) {
    if (!s_pass_active) return 1;
    const GlServices &sv = gl_services();
    int cx = x, cy = y, cw = w, ch = h;
    // The rectangle goes in by pointer, so the journal and the message use what the policy leaves
    // in it. An absent policy counts as 2, a refusal.
    const int answer = sv.render_pass_vram_policy ? sv.render_pass_vram_policy(s_pass_x, s_pass_y, s_pass_w, s_pass_h,
                                                                               VRAM_W, VRAM_H, 1, &cx, &cy, &cw, &ch)
                                                  : 2;
    if (answer == 0) return 1;
    if (answer == 1 && journal_write(cx, cy, cw, ch)) return 1;
    // Eight refusals are printed; later ones are just counted.
    if (s_pass_leaks < 8)
        fmt::print(stderr, "vexilcast: render pass refused {} {},{} {}x{} outside {},{} {}x{}\n", operation, cx, cy, cw,
                   ch, s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    ++s_pass_leaks;
    return 0;
}

// ---- 24-bit pictures

int depth24_band(const GpuDisplayInfo &info, GlDirtyRect *band) {
    // A 24-bit pixel takes three bytes, one and a half VRAM words, so 320 pixels span 480 words
    // and 321 span 482.
    const int bw = std::max(8, (3 * info.width + 1) >> 1);
    const int x0 = info.x & 1023, y0 = info.y & 511;
    // The corners are inclusive and stop at the VRAM edge instead of wrapping: x 640 with 480
    // words would end at 1119 and is cut to 1023.
    const int x1 = std::min(x0 + bw - 1, 1023), y1 = std::min(y0 + std::max(1, int(info.height)) - 1, 511);
    *band = {x0, y0, x1, y1, 1};
    return x1 >= x0 && y1 >= y0;
}

// Tells whether a transfer is large enough, and placed so, to be the displayed 24-bit picture
// itself. One that is at most 256 in both directions never counts.
int depth24_holds_transfer(const GpuDisplayInfo &info, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || (w <= 256 && h <= 256)) return 0;
    const int bw = std::max(8, (3 * info.width + 1) >> 1), g = std::max(1, int(info.height));
    const int dx = info.x & 1023, dy = info.y & 511, tx = x & 1023, ty = y & 511;
    // Half-open overlap of the two rectangles, without wrapping.
    if (!(dx < tx + w && tx < dx + bw && dy < ty + h && ty < dy + g)) return 0;
    // For a 320x240 picture the band is 480x240 words: a transfer of 232 to 256 rows qualifies
    // from 360 words of width, and a different shape from 57600 words of area.
    return (h >= g - 8 && h <= g + 16 && w >= (3 * bw) >> 2) || s64(w) * h >= (s64(bw) * g) >> 1;
}

void depth24_mark_scanout_band() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    GlDirtyRect band{};
    if (depth24_band(info, &band)) dirty_add(&s_d24_skip_fb, band.x0, band.y0, band.x1, band.y1);
}

// Returns 1 while a 24-bit picture is displayed and the caller is off the render thread. The
// change out of that state is noticed here too, at the next call, which repairs the GPU copy and
// returns 0.
int depth24_upload_policy() {
    if (!on_render_thread() && gpu_display_is_depth24()) {
        // Done once per 24-bit period: the CPU words are brought up to date, pending uploads are
        // dropped and the skipped box starts empty. Later calls must not repeat it, or the box
        // would lose what it has gathered.
        if (!s_depth24_skip_up) {
            ensure_cpu();
            s_up_nrects = 0;
            s_d24_skip_fb.valid = 0;
        }
        s_depth24_skip_up = 1;
        return 1;
    }
    if (!s_depth24_skip_up) return 0;
    s_depth24_skip_up = 0;
    if (s_raster_ok) {
        if (s_d24_skip_fb.valid) {
            gl_break_flat(5726);
            gl_break_textured(5727);
            // Queued draws are replayed before the clear; replayed later they would paint over the
            // emptied band.
            gl_draw_queue_replay();
            const GlDirtyRect b = s_d24_skip_fb;
            const int w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1, s = s_hr_scale;
            p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
            p_glViewport(0, 0, s * VRAM_W, s * VRAM_H);
            p_glDisable(GL_BLEND);
            p_glDisable(GL_STENCIL_TEST);
            p_glEnable(GL_SCISSOR_TEST);
            // glClear ignores the viewport, so the scissor is what confines it to the band.
            p_glScissor(s * b.x0, s * b.y0, s * w, s * h);
            p_glClearColor(0, 0, 0, 0);
            // The stencil write mask applies to glClear as well, so all eight bits are opened
            // first.
            p_glStencilMask(255);
            p_glClearStencil(0);
            p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            hiw_clear_rect(b.x0, b.y0, w, h, 0, 0, 0);
            p_glDisable(GL_SCISSOR_TEST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // An integer colour buffer is not cleared by glClear: zero words instead.
            const int cx0 = std::max(b.x0, 0), cy0 = std::max(b.y0, 0);
            const int cw = std::min(b.x1, VRAM_W - 1) - cx0 + 1, chh = std::min(b.y1, VRAM_H - 1) - cy0 + 1;
            if (s_raw_fbo && s_raw_tex && cw > 0 && chh > 0) {
                const std::vector<u16> zeros(std::size_t(cw) * chh, 0);
                p_glActiveTexture(GL_TEXTURE0);
                p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
                // Rows are tightly packed words: 481 of them are 962 bytes, where the default
                // alignment of 4 would step 964 and read past the buffer.
                p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
                p_glTexSubImage2D(GL_TEXTURE_2D, 0, cx0, cy0, cw, chh, GL_RED_INTEGER, GL_UNSIGNED_SHORT, zeros.data());
                p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            }
            const int x0 = std::max(b.x0, 0), y0 = std::max(b.y0, 0);
            const int x1 = std::min(b.x1, VRAM_W - 1), y1 = std::min(b.y1, VRAM_H - 1);
            // With the CPU holding authority its words stay valid, so the cleared band is not
            // marked for read-back.
            const bool keep_cpu = s_cpu_auth_dual || s_hd_native_authority;
            if (x1 >= x0 && y1 >= y0) {
                dirty_add(&s_pack_dirty, x0, y0, x1, y1);
                if (!keep_cpu) {
                    dirty_add(&s_cpu_dirty, x0, y0, x1, y1);
                    s_gpu_dirty = 1;
                }
                const int c0 = x0 >> 4, c1 = x1 >> 4;
                // One bit per 16-pixel column cell. Columns 0 to 479 give cells 0 to 29, thus 30
                // bits; the full 64 are handled apart because shifting a 64-bit value by 64 is
                // undefined.
                const u64 mask = (c1 - c0 == 63 ? ~u64(0) : ((u64(1) << (c1 - c0 + 1)) - 1)) << c0;
                for (int row = y0 >> 4; row <= y1 >> 4; ++row) s_present_dirty[row] |= mask;
                ++s_probe_dirty_marks;
            } else if (!keep_cpu) {
                s_gpu_dirty = 1;
            }
            s_d24_skip_fb.valid = 0;
        }
        // Uploads follow the clear, so that their words land on the emptied band and are not wiped
        // by it.
        if (s_up_nrects > 0) flush_cpu_upload();
    }
    gpu_depth24_upload_span_reset();
    gl_renderer_invalidate_present();
    return 0;
}

// ---- Fills

void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    // The caller has bound the scaled framebuffer and enabled the scissor test. Coordinates are
    // VRAM pixels, already split so that none wraps.
    const int s = s_hr_scale;
    p_glScissor(s * x, s * y, s * w, s * h);
    p_glClearColor(r, g, b, 0);
    p_glClearStencil(0);
    p_glStencilMask(255);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (s_hiw && s_hiw_tiles > 0) {
        hiw_clear_rect(x, y, w, h, r, g, b);
        // The tile clear may leave other state behind, and the remaining segments of the same fill
        // rely on this binding, viewport and scissor.
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        p_glViewport(0, 0, s * VRAM_W, s * VRAM_H);
        p_glEnable(GL_SCISSOR_TEST);
    }
    const int x1 = std::min(x + w - 1, VRAM_W - 1), y1 = std::min(y + h - 1, VRAM_H - 1);
    if (x1 < x || y1 < y) return;
    dirty_add(&s_pack_dirty, x, y, x1, y1);
    if (!cpu_is_authority()) dirty_add(&s_cpu_dirty, x, y, x1, y1);
}

void glb_fill_rect(int x, int y, int w, int h, u16 colour) {
    if (!gl_pass_write_allowed("fill", x, y, w, h)) return;
    // A fill requests a depth clear even when the route leaves the GPU out.
    if (s_depth_used) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 2;
    }
    const int route = gl_draw_route();
    if (route & GL_ROUTE_SOFTWARE) gl_software_step([&] { sw_fill_rect(x, y, w, h, colour); });
    if (!s_raster_ok || !(route & GL_ROUTE_GPU)) return;
    if (w < 1 || h < 1) return;
    gl_break_flat(5190);
    gl_break_textured(5191);
    if (s_up_nrects > 0) flush_cpu_upload();
    // Full intensity 31 becomes 248/255, about 0.973, with accurate blending and exactly 1.0
    // without.
    const float div = s_accurate_blend ? 255.0f / 8.0f : 31.0f;
    const float r = float(colour & 31) / div, g = float((colour >> 5) & 31) / div, b = float((colour >> 10) & 31) / div;
    const int x0 = x & 1023, y0 = y & 511;
    w = std::min(w, VRAM_W);
    h = std::min(h, VRAM_H);
    // The parts past the right and bottom edges wrap to 0. With x 1000 and width 100, l is 76: 24
    // columns go at 1000 and 76 at 0, and the same split by rows makes up to four segments.
    const int l = std::max(0, x0 + w - VRAM_W), t = std::max(0, y0 + h - VRAM_H);
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, s * VRAM_W, s * VRAM_H);
    p_glEnable(GL_SCISSOR_TEST);
    const GlTile segments[4] = {{x0, y0, w - l, h - t}, {0, y0, l, h - t}, {x0, 0, w - l, t}, {0, 0, l, t}};
    for (const GlTile &seg : segments)
        if (seg.w > 0 && seg.h > 0) fill_segment(seg.x, seg.y, seg.w, seg.h, r, g, b);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!cpu_is_authority()) s_gpu_dirty = 1;
    coh_record(2, x0, y0, x0 + w - 1, y0 + h - 1);
}

// ---- Word transfers

void glb_vram_write(int x, int y, u16 value) {
    const int px = x & 1023, py = y & 511;
    if (!gl_pass_write_allowed("poke", px, py, 1, 1)) return;
    // The mode change is settled before the new word is stored, so the band clear cannot take this
    // write with it.
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_write(x, y, value);
    up_add(px, py, px, py);
}

u16 glb_vram_read(int x, int y) {
    read_back_for_read();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (!gl_pass_write_allowed("upload", x, y, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, pixels);
    // Without pixels there is nothing to send to the GPU, so no rectangle is registered.
    if (!pixels) return;
    bool held = false;
    if (s_depth24_skip_up && !on_render_thread() && gpu_display_is_depth24()) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        held = depth24_holds_transfer(info, x, y, w, h);
        if (held) {
            // A transfer of the whole VRAM is uploaded even when held, which makes earlier skipped
            // areas obsolete; the box is emptied and then gets just the current scanout band.
            if (w >= VRAM_W && h >= VRAM_H) {
                up_add_transfer(x, y, w, h);
                s_d24_skip_fb.valid = 0;
            }
            if (gpu_display_is_depth24()) depth24_mark_scanout_band();
        }
    }
    // Transfers not held follow the ordinary upload path, even during 24-bit display.
    if (!held) up_add_transfer(x, y, w, h);
    coh_record(9, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    read_back_for_read();
    sw_vram_transfer_out(x, y, w, h, out);
}

// ---- Debug read-backs

int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *out) {
    gl_direct_access("fbo_peek");
    // Compared with the room left, so no sum can overflow.
    if (!s_raster_ok || !s_ctx || x < 0 || y < 0 || w <= 0 || h <= 0 || x >= VRAM_W || y >= VRAM_H || w > VRAM_W - x ||
        h > VRAM_H - y || !out)
        return 0;
    // The pending batches first: a pack ahead of them would forget their area.
    gl_break_flat(3258);
    gl_break_textured(3259);
    if (s_up_nrects > 0) flush_cpu_upload();
    // The area is marked stale by hand so that the pack refreshes the raw words about to be read.
    dirty_add(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    if (s_raster_ok && !s_fg_drawing) pack_flush();
    coh_record(10, x, y, x + w - 1, y + h - 1);
    gl_read_client_pixels(s_raw_fbo, x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, 0, out);
    return 1;
}


int gl_renderer_vram_diff(u32 *count, s32 box[4], s32 points[16], u32 values[8]) {
    gl_direct_access("vram_diff");
    if (!s_raster_ok || !s_ctx || !s_vram) return 0;
    // A failed allocation yields null here, not an exception, and the call then returns 0.
    std::unique_ptr<u16[]> gpu(new (std::nothrow) u16[std::size_t(VRAM_W) * VRAM_H]);
    if (!gpu) return 0;
    gl_break_flat(3258);
    gl_break_textured(3259);
    if (s_up_nrects > 0) flush_cpu_upload();
    dirty_add(&s_pack_dirty, 0, 0, VRAM_W - 1, VRAM_H - 1);
    if (s_raster_ok && !s_fg_drawing) pack_flush();
    coh_record(11, 0, 0, VRAM_W - 1, VRAM_H - 1);
    gl_read_client_pixels(s_raw_fbo, 0, 0, VRAM_W, VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, 0, gpu.get());
    u32 differing = 0;
    // The box starts inverted, so equal copies report VRAM_W, VRAM_H, -1, -1.
    s32 bx0 = VRAM_W, by0 = VRAM_H, bx1 = -1, by1 = -1;
    int samples = 0;
    for (int y = 0; y < VRAM_H; ++y) {
        const u16 *cpu_row = s_vram + std::size_t(y) * VRAM_W, *gpu_row = gpu.get() + std::size_t(y) * VRAM_W;
        for (int x = 0; x < VRAM_W; ++x) {
            if (cpu_row[x] == gpu_row[x]) continue;
            // Samples are the first difference and each 977th after it, up to eight, which spreads
            // them over a large mismatch: numbers 0, 977, 1954 and on to 6839.
            if (samples < 8 && differing % 977 == 0) {
                if (points) {
                    points[2 * samples] = x;
                    points[2 * samples + 1] = y;
                }
                // CPU word in the high half, GPU word in the low half.
                if (values) values[samples] = (u32(cpu_row[x]) << 16) | gpu_row[x];
                ++samples;
            }
            ++differing;
            bx0 = std::min(bx0, x);
            by0 = std::min(by0, y);
            bx1 = std::max(bx1, x);
            by1 = std::max(by1, y);
        }
    }
    if (count) *count = differing;
    if (box) {
        box[0] = bx0;
        box[1] = by0;
        box[2] = bx1;
        box[3] = by1;
    }
    // One more than the samples, so 1 means the copies agree and 0 stays free for failure.
    return samples + 1;
}
