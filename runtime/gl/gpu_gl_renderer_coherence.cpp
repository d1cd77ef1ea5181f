// CPU VRAM and the GPU copies kept coherent: dirty boxes, the upload queue,
// the pack-back into the VRAM texture, the read-back into CPU VRAM, the
// coherence ring, the present cell map and the break-site table.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>

#include "gl_internal.h"
#include "gpu.h"

// Tracks which side holds the newer pixels and moves them between CPU VRAM, the scaled render
// target and the 1x word texture. CPU writes are queued as rectangles and flushed into both GPU
// copies; GPU drawing grows dirty boxes that are later packed into the word texture and, on
// demand, read back to the CPU. Pending batches are drawn before a transfer, so that pixels land
// in drawing order. Transfers are logged in a ring, and some kinds also mark the cells that
// presentation has to refresh. All rectangles have inclusive corners.
GlDirtyRect s_pack_dirty{}, s_cpu_dirty{}, s_stencil_stale{}, s_d24_skip_fb{};
int s_gpu_dirty = 0, s_stencil_valid = 0, s_last_present_path = -1;
int s_alloc_scale = 0;
GlUpRect s_up_rects[GL_UP_RECTS] = {};
int s_up_nrects = 0;
u64 s_coh_seq = 0;
u64 s_present_dirty[GL_PRESENT_ROWS] = {};
u64 s_probe_dirty_marks = 0;
GlRuntimeDiag s_rt_up_diag{};
GlBatchSite s_batch_sites[GL_BATCH_SITES] = {};

namespace {

GlCoherenceEvent g_ring_storage[GL_COH_RING];

int g_perf_diag = -1;  // read at the first upload flush
int g_pbo_upload = -1;

// The environment is read once and cached; -1 marks it as not read yet.
bool perf_diag() {
    if (g_perf_diag < 0) g_perf_diag = env_on("PSX_RUNTIME_PERF_DIAG");
    return g_perf_diag != 0;
}

bool pbo_upload() {
    if (g_pbo_upload < 0) g_pbo_upload = env_on("PSX_GL_PBO_UPLOAD");
    return g_pbo_upload != 0;
}

u64 ticks() { return SDL_GetPerformanceCounter(); }

// Words of a CPU VRAM rectangle into the VRAM texture (unit 0).
void upload_raw_words(int x0, int y0, int w, int h) {
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    // The row length makes GL step a full VRAM line between rows, so a rectangle is read in place
    // from s_vram. It goes back to 0 because tightly packed uploads, such as the one from s_conv,
    // depend on it.
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, VRAM_W);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                      s_vram + std::size_t(y0) * VRAM_W + x0);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Expands 15-bit words to 8 bits per channel by shifting left 3, so 31 becomes 248 and the low
// three bits stay 0. Bit 15 becomes alpha 0 or 255: 0x801F gives red 248, green 0, blue 0, alpha
// 255. The output is packed without gaps into s_conv.
void convert_rect(const GlUpRect &r, int w, int h) {
    u32 *out = reinterpret_cast<u32 *>(s_conv);
    for (int y = 0; y < h; ++y) {
        const u16 *row = s_vram + std::size_t(r.y0 + y) * VRAM_W + r.x0;
        for (int x = 0; x < w; ++x) {
            const u32 word = row[x];
            const u32 red = (word & 31) << 3, green = ((word >> 5) & 31) << 3, blue = ((word >> 10) & 31) << 3;
            const u32 alpha = (word & 0x8000) ? 255u : 0u;
            *out++ = red | (green << 8) | (blue << 16) | (alpha << 24);
        }
    }
}


// Open addressing in a block of 128 slots starting at half. Site 2515 starts at slot 83; 2643 does
// too and moves on to 84 if that is taken. An id of 0 marks a free slot, which is why sites of 0
// or less are rejected. Returns -1 when the site is absent and claim is false, or when the block
// is full.
int probe_slot(int half, int site, bool claim) {
    if (site <= 0) return -1;
    int slot = site & 127;
    for (int probe = 0; probe < 128; ++probe, slot = (slot + 1) & 127) {
        GlBatchSite &entry = s_batch_sites[half + slot];
        if (entry.id == site) return half + slot;
        if (entry.id == 0) {
            if (!claim) return -1;
            entry.id = site;
            return half + slot;
        }
    }
    return -1;
}

void read_back_rect(int x0, int y0, int w, int h) {
    gl_read_client_pixels(s_raw_fbo, x0, y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, VRAM_W,
                          s_vram + std::size_t(y0) * VRAM_W + x0);
}

// The steps of a read-back after the caller's checks.
void read_back() {
    // In these modes CPU VRAM must not be overwritten from the GPU, so the debt is dropped without
    // a copy.
    if (cpu_is_authority() || (gl_services().psx_netplay_active && gl_services().psx_netplay_active())) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        return;
    }
    // The order matters. Pending draws land first, then queued CPU writes, so that the read does
    // not put older pixels over them; the pack comes last because the read takes the word texture,
    // not the scaled target.
    gl_break_flat(3258);
    gl_break_textured(3259);
    if (s_up_nrects > 0) flush_cpu_upload();
    if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
    // Without a box the whole of VRAM is read. That happens when gl_mark_drawn got an empty
    // rectangle and could only set s_gpu_dirty.
    int x0 = 0, y0 = 0, x1 = VRAM_W - 1, y1 = VRAM_H - 1;
    if (s_cpu_dirty.valid) {
        x0 = s_cpu_dirty.x0;
        y0 = s_cpu_dirty.y0;
        x1 = s_cpu_dirty.x1;
        y1 = s_cpu_dirty.y1;
    }
    if (s_vram) read_back_rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    coh_record(7, x0, y0, x1, y1);
}

}  // namespace

// Six vertices forming two triangles, written to whatever buffer the caller has bound to
// GL_ARRAY_BUFFER.
void gl_blit_rect_vertices(float x0, float y0, float x1, float y1) {
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

// Draws the bound six vertices twice, writing stencil bit 0 as 0 in the first pass and 1 in the
// second, with the uniform telling the program which pass runs. The stencil test stays enabled, so
// the caller has to restore the state.
void gl_blit_two_passes(GLint pass_cell) {
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glStencilFunc(GL_ALWAYS, 0, 1);
    p_glUniform1i(pass_cell, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    p_glStencilFunc(GL_ALWAYS, 1, 1);
    p_glUniform1i(pass_cell, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
}


GlCoherenceEvent *s_coh_ring = g_ring_storage;

// Grows one bounding box, so it can cover pixels nobody touched: (0,0)-(15,15) plus
// (100,10)-(120,20) gives (0,0)-(120,20).
void dirty_add(GlDirtyRect *rect, int x0, int y0, int x1, int y1) {
    if (!rect->valid) {
        *rect = {x0, y0, x1, y1, 1};
        return;
    }
    rect->x0 = std::min(rect->x0, x0);
    rect->y0 = std::min(rect->y0, y0);
    rect->x1 = std::max(rect->x1, x1);
    rect->y1 = std::max(rect->y1, y1);
}

void gl_mark_drawn(int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) {
        if (!cpu_is_authority()) s_gpu_dirty = 1;
        return;
    }
    dirty_add(&s_pack_dirty, x0, y0, x1, y1);
    if (s_out_scale > 1) dirty_add(&s_stencil_stale, x0, y0, x1, y1);
    // When the CPU is the authority its copy is already right, so no read-back is owed; the pack
    // box above is still needed for sampling.
    if (!cpu_is_authority()) {
        dirty_add(&s_cpu_dirty, x0, y0, x1, y1);
        s_gpu_dirty = 1;
    }
}

// ---- Upload queue

void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, VRAM_W - 1);
    y1 = std::min(y1, VRAM_H - 1);
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < s_up_nrects; ++i) {
        GlUpRect &q = s_up_rects[i];
        if (x0 >= q.x0 && y0 >= q.y0 && x1 <= q.x1 && y1 <= q.y1) return;
        if (x0 <= q.x0 && y0 <= q.y0 && x1 >= q.x1 && y1 >= q.y1) {
            q = {x0, y0, x1, y1};
            return;
        }
        // Same rows, and overlapping or directly adjacent: 0..63 and 64..127 become 0..127, while
        // 65..127 would leave a gap and is not joined.
        if (y0 == q.y0 && y1 == q.y1 && x0 <= q.x1 + 1 && q.x0 - 1 <= x1) {
            q.x0 = std::min(q.x0, x0);
            q.x1 = std::max(q.x1, x1);
            return;
        }
        if (x0 == q.x0 && x1 == q.x1 && y0 <= q.y1 + 1 && q.y0 - 1 <= y1) {
            q.y0 = std::min(q.y0, y0);
            q.y1 = std::max(q.y1, y1);
            return;
        }
    }
    if (s_up_nrects < GL_UP_RECTS) {
        s_up_rects[s_up_nrects++] = {x0, y0, x1, y1};
        return;
    }
    // With s_raster_ok clear the full queue is not flushed; it collapses into one bounding box, so
    // no queued write is lost.
    if (!s_raster_ok) {
        GlUpRect box{x0, y0, x1, y1};
        for (const GlUpRect &q : s_up_rects) {
            box.x0 = std::min(box.x0, q.x0);
            box.y0 = std::min(box.y0, q.y0);
            box.x1 = std::max(box.x1, q.x1);
            box.y1 = std::max(box.y1, q.y1);
        }
        s_up_rects[0] = box;
        s_up_nrects = 1;
        return;
    }
    flush_cpu_upload();
    s_up_rects[s_up_nrects++] = {x0, y0, x1, y1};
}

// Transfers wrap at the VRAM edges, so one may become up to four rectangles. With x 1000 and w 100
// the first part covers 1000..1023 and the second 0..75, since 1000 + 100 - 1025 is 75; 24 + 76
// columns make up the 100.
void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const int x0 = x & (VRAM_W - 1), y0 = y & (VRAM_H - 1);
    w = std::min(w, VRAM_W);
    h = std::min(h, VRAM_H);
    const bool wrap_x = x0 + w > VRAM_W, wrap_y = y0 + h > VRAM_H;
    const int right = std::min(x0 + w - 1, VRAM_W - 1), bottom = std::min(y0 + h - 1, VRAM_H - 1);
    up_add(x0, y0, right, bottom);
    if (wrap_x) up_add(0, y0, x0 + w - 1025, bottom);
    if (wrap_y) up_add(x0, 0, right, y0 + h - 513);
    if (wrap_x && wrap_y) up_add(0, 0, x0 + w - 1025, y0 + h - 513);
}

void flush_cpu_upload() {
    const bool diag = perf_diag();
    if (diag) {
        ++s_rt_up_diag.flushes;
        s_rt_up_diag.rects += u64(s_up_nrects);
    }
    // Draws issued before these CPU writes must reach the target first, or they would later cover
    // the new pixels.
    gl_break_flat(2515);
    gl_break_textured(2516);
    gl_draw_queue_replay();

    GlUpRect rects[GL_UP_RECTS];
    const int count = s_up_nrects;
    // Working from a copy lets the shared queue be emptied at once, so anything queued during the
    // flush waits for the next one.
    std::copy(s_up_rects, s_up_rects + count, rects);
    s_up_nrects = 0;
    if (!s_vram || !s_conv) return;

    for (int i = 0; i < count; ++i) {
        const GlUpRect &r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        const u64 t0 = diag ? ticks() : 0;
        convert_rect(r, w, h);
        const u64 t1 = diag ? ticks() : 0;
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
        // GL has taken the pixels from client memory when this call returns, so s_conv can be
        // refilled for the next rectangle.
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        upload_raw_words(r.x0, r.y0, w, h);
        if (diag) {
            s_rt_up_diag.pixels += u64(w) * u64(h);
            s_rt_up_diag.conv_ticks += t1 - t0;
            s_rt_up_diag.upload_ticks += ticks() - t1;
        }
    }
    const u64 blit_start = diag ? ticks() : 0;

    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, s * VRAM_W, s * VRAM_H);
    p_glEnable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskset, 0);
    // The source is at 1x and the target is s times larger, so the program needs the scale to find
    // its source texel.
    p_glUniform1i(s_uBlitSrcDiv, s);
    p_glUniform2i(s_uBlitSrcOff, 0, 0);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    for (int i = 0; i < count; ++i) {
        const GlUpRect &r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        // The scissor is in scaled pixels, the vertices in VRAM units with exclusive right and
        // bottom edges. At scale 4, columns 64..127 give scissor x 256 and width 256, and vertices
        // from 64 to 128.
        p_glScissor(s * r.x0, s * r.y0, s * w, s * h);
        gl_blit_rect_vertices(float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1));
        gl_blit_two_passes(s_uBlitPass);
    }
    // Undoes the scissor, stencil and program changes made above before normal drawing resumes.
    gl_restore_draw_state();
    hiw_blit_rects_from_1x(rects, count, s_up_tex, 1);
    if (diag) s_rt_up_diag.blit_ticks += ticks() - blit_start;
}

// ---- Pack-back and read-back

void pack_flush() {
    gl_draw_queue_replay();
    s_pack_dirty.valid = 0;
    const GlDirtyRect r = s_pack_dirty;
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (w <= 0 || h <= 0) return;
    if (s_hd_native_authority) {
        if (!s_vram) return;
        if (pbo_upload() && !s_raw_pbo) p_glGenBuffers(1, &s_raw_pbo);
        if (pbo_upload() && s_raw_pbo) {
            // The last row ends at w instead of a full line, which keeps the copy inside s_vram:
            // 64 by 2 takes (1024 + 64) * 2 = 2176 bytes.
            const std::size_t bytes = (std::size_t(r.y1 - r.y0) * VRAM_W + std::size_t(w)) * 2;
            p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
            p_glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), s_vram + std::size_t(r.y0) * VRAM_W + r.x0,
                           GL_STREAM_DRAW);
            p_glActiveTexture(GL_TEXTURE0);
            p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
            p_glPixelStorei(GL_UNPACK_ROW_LENGTH, VRAM_W);
            // With an unpack buffer bound the pointer is an offset, and the buffer starts at the
            // first word of the rectangle, so it is 0. The buffer is unbound afterwards, or later
            // uploads would treat their client pointers as offsets.
            p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
            p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        } else {
            upload_raw_words(r.x0, r.y0, w, h);
        }
        return;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    p_glViewport(0, 0, VRAM_W, VRAM_H);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(r.x0, r.y0, w, h);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glUniform1i(s_uPackHr, 0);
    p_glUniform1i(s_uPackScale, s_hr_scale);
    // The triangle has no vertex attributes, but core profile GL still requires a bound vertex
    // array to draw.
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Packs before a draw samples words that the GPU has changed, testing the dirty box against the
// texture page and then the CLUT row. A page_x of -1 skips the page test.
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    const GlDirtyRect &p = s_pack_dirty;
    auto pack_now = [](int flat_site, int tex_site) {
        // The batches go first, because their pixels have to be in the scaled target before it is
        // packed.
        gl_break_flat(flat_site);
        gl_break_textured(tex_site);
        if (s_raster_ok && s_pack_dirty.valid && !s_fg_drawing) pack_flush();
    };
    // Widths are in VRAM words for 256 texels: 4-bit texels fit four to a word, 8-bit two, 15-bit
    // one. A page at x 320 with depth 1 thus spans 320..447.
    const int width = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    const int last_row = page_y == 0 ? 255 : 511;
    if (page_x != -1 && p.x0 < page_x + width && p.x1 >= page_x && p.y0 <= last_row && p.y1 >= page_y) {
        pack_now(3220, 3221);
        return;
    }
    if (depth > 1) return;
    const int entries = depth == 0 ? 16 : 256;
    if (p.x0 < clut_x + entries && p.x1 >= clut_x && p.y0 <= clut_y && clut_y <= p.y1) pack_now(3227, 3228);
}

void ensure_cpu() {
    if (!s_raster_ok || !s_gpu_dirty) return;
    // On the render thread this returns with s_gpu_dirty still set, so the read-back stays owed.
    if (s_rth_on && rt_on_render_thread()) return;
    read_back();
}

// ---- Coherence ring and present cells

void coh_record(int kind, int x0, int y0, int x1, int y1) {
    // s_coh_seq counts every event, so the newest one sits at (s_coh_seq - 1) % GL_COH_RING and
    // the oldest is overwritten.
    GlCoherenceEvent &event = s_coh_ring[s_coh_seq % GL_COH_RING];
    ++s_coh_seq;
    const GlServices &services = gl_services();
    event.frame = services.frame_count ? u32(services.frame_count()) : 0;
    event.kind = u8(kind);
    event.x0 = s16(x0);
    event.y0 = s16(y0);
    event.x1 = s16(x1);
    event.y1 = s16(y1);
    // Just these kinds mark cells; an upload (1) does, a pack (6) or a read-back (7) does not. The
    // event above keeps the unclamped corners.
    if (kind != 1 && kind != 2 && kind != 4 && kind != 5) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, VRAM_W - 1);
    y1 = std::min(y1, VRAM_H - 1);
    if (x1 < x0 || y1 < y0) return;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    // A cell is 16 by 16 pixels and a row has 64, one per bit. Columns 20..40 are cells 1 and 2,
    // mask 0x6. The full-width case is separate because shifting a 64-bit value by 64 is
    // undefined.
    const u64 mask = (c1 - c0 == 63 ? ~u64(0) : ((u64(1) << (c1 - c0 + 1)) - 1)) << c0;
    for (int row = y0 >> 4; row <= y1 >> 4; ++row) s_present_dirty[row] |= mask;
    ++s_probe_dirty_marks;
}

// ---- Break-site table

void batch_site_note_half(int half, int site) {
    // When the block is full a new site goes uncounted, while sites already in it keep counting.
    const int slot = probe_slot(half, site, true);
    if (slot >= 0) ++s_batch_sites[slot].count;
}

void batch_site_note(int site) { batch_site_note_half(GL_HALF_FLAT, site); }

u64 gl_batch_site_count(int half, int site) {
    // Looks up without claiming, so a query for an unknown site returns 0 and uses up no slot.
    const int slot = probe_slot(half, site, false);
    return slot >= 0 ? s_batch_sites[slot].count : 0;
}

// ---- Public entry points

void gl_renderer_sync_cpu() {
    gl_direct_access("sync_cpu");
    ensure_cpu();
}

void gl_renderer_restage_vram_after_savestate() {
    gl_direct_access("restage_vram_after_savestate");
    if (gl_services().gpu_hd_textures_restage) gl_services().gpu_hd_textures_restage();
    if (!s_raster_ok || !s_vram) return;
    // The whole of VRAM is queued next, which covers any pending rectangle.
    s_up_nrects = 0;
    s_d24_skip_fb.valid = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, VRAM_W - 1, VRAM_H - 1);
    flush_cpu_upload();
    // The 24-bit skip state is set again only after the full upload, and the display is not
    // queried from the render thread.
    if (!(s_rth_on && rt_on_render_thread()) && gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
    if (s_cpu_auth_dual || s_hd_native_authority) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}

void gl_renderer_set_cpu_auth_dual(int on) {
    gl_direct_access("set_cpu_auth_dual");
    s_cpu_auth_dual = on != 0;
    // Drops any read-back still owed, so that GPU pixels do not replace CPU VRAM once the CPU is
    // the authority.
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}

int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }

void gl_renderer_flush_cpu_uploads() {
    gl_direct_access("flush_cpu_uploads");
    if (!s_raster_ok) return;
    // Broken here as well as in the flush, so pending draws go out even when no upload is queued.
    gl_break_flat(7059);
    gl_break_textured(7060);
    if (s_up_nrects > 0) flush_cpu_upload();
}
