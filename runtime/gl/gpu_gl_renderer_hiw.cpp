// The high-resolution window: the scaled surface stays at 1x and only the
// displayed VRAM columns are drawn again at the window scale, into up to
// four tiles that span all rows. Draws reach the tiles through a queue that
// is replayed at every batch break.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gl_internal.h"

// Keeps full-scale copies of displayed VRAM columns in a few tiles and brings them up to date by
// replaying recorded draws. hiw_ensure finds or allocates a tile for a column range, and a new
// tile is seeded from the scaled surface and from older tiles. Batches are queued with copies of
// their vertices and state; a flush draws them into each tile they touch, then into the
// framebuffer some records name, and empties the queue. Clears, blits and copies act on the tiles
// directly, so queued draws that belong beneath them must be replayed first.
GlHiwTile s_hiw_t[GL_HIW_TILES];
int s_hiw_grows = 0, s_hiw_refused_logged = 0, s_hiw_last_x0 = 0, s_hiw_last_x1 = 0;
GlHqRecord *s_hq = nullptr;
int s_hq_cap = 0;
float *s_hq_v = nullptr;
s64 s_hq_vn = 0, s_hq_vcap = 0;
u64 s_hq_cmds = 0;

namespace {

// Tile edges are rounded outward to multiples of 64: columns 100 to 200 become 64 to 256, while an
// edge already at 128 stays there.
int down64(int v) { return v & ~63; }
int up64(int v) { return (v + 63) & ~63; }
// Widened to 64 bits before multiplying. A tile of 320 columns at scale 4 counts as 320 * 16 *
// 4096 bytes, which is 20 MiB.
u64 tile_bytes(int w, int s) { return u64(w) * u64(s) * u64(s) * 4096; }

// Resets the slot to an empty tile as well, so deleting it again does nothing. Partly built tiles
// are fine, since names of 0 are skipped.
void delete_tile(GlHiwTile &t) {
    if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
    if (t.tex) p_glDeleteTextures(1, &t.tex);
    if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
    t = GlHiwTile{};
}

// Leaves the program in use. Callers rely on this when they set further uniforms of the textured
// program right after placing it.
void set_placement(GLuint program, GLint shift, GLint xoff, GLint xhalf, float s, float o, float h) {
    if (!program) return;
    p_glUseProgram(program);
    p_glUniform1f(shift, s);
    p_glUniform1f(xoff, o);
    p_glUniform1f(xhalf, h);
}

// Enables the scissor test but sets no rectangle; the caller must do that before drawing. The
// viewport spans just the tile's columns, so x positions are relative to t.x0.
void bind_tile(const GlHiwTile &t) {
    const int S = gl_out_scale();
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glViewport(0, 0, (t.x1 - t.x0) * S, VRAM_H * S);
    p_glEnable(GL_SCISSOR_TEST);
}

void draw_record(const GlHqRecord &r) {
    // The stencil setup reads s_mask_check, which may have changed since the batch was queued. The
    // recorded value is put in for this draw and the current one restored at the end.
    const int saved_check = s_mask_check;
    s_mask_check = r.mask_check;
    // Bit 0x80 marks an opaque batch and turns back into -1; other values are the blend mode
    // itself.
    const int key = (r.semi_key & 0x80) ? -1 : r.semi_key;
    // voff counts floats. Records hold an offset, not a pointer, because the vertex storage can
    // move when it grows.
    const float *v = s_hq_v + r.voff;
    if (r.kind == 2) {
        p_glUseProgram(s_geo_prog);
        gl_flat_draw_state(key, r.mask_set);
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(std::size_t(r.count) * sizeof(GlFlatVertex)), v, GL_STREAM_DRAW);
        depth_apply_ex(r.depth, 0);
        const auto draw = [&] { p_glDrawArrays(GL_TRIANGLES, 0, r.count); };
        draw();
        if (r.bloom > -2) bcls_geo_passes(key, r.mask_set, r.mask_check, r.bloom, draw);
        depth_restore_ex(r.depth, 0, r.count);
    } else {
        p_glUseProgram(s_tex_prog);
        bind_textured_resources(r.tex0, r.tex1, r.hd);
        p_glUniform1i(s_uMaskset, r.mask_set);
        p_glBindVertexArray(s_tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(std::size_t(r.count) * sizeof(GlTexVertex)), v, GL_STREAM_DRAW);
        depth_apply_ex(r.depth, 1);
        tex_draw_passes_ex(r.count, key, r.mask_set, r.mask_check, 0, r.bloom > 0 ? 1 : 0);
        depth_restore_ex(r.depth, 1, r.count);
    }
    s_mask_check = saved_check;
}

}  // namespace

// ---- Tiles

GlHiwTile *hiw_alloc_tile(int x0, int x1, unsigned replace_mask) {
    const int w = x1 - x0, S = gl_out_scale();
    const u64 bytes = tile_bytes(w, S);
    u64 total = bytes;
    int kept = 0;
    // Tiles named in replace_mask are about to go, so they count neither towards the budget nor
    // towards the tile limit.
    for (int i = 0; i < s_hiw_tiles; ++i)
        if (!(replace_mask & (1u << i))) total += tile_bytes(s_hiw_t[i].x1 - s_hiw_t[i].x0, S), ++kept;
    if (kept > GL_HIW_TILES - 1) return nullptr;
    // Limits are checked before any GL object is made. A limit of 0 or less switches that check
    // off.
    if (s_gl_max_dim > 0 && std::max(w * S, VRAM_H * S) > s_gl_max_dim) return nullptr;
    if (s_vram_budget > 0 && s_vram_budget < total) return nullptr;

    // Drops older errors, so the glGetError below speaks only for this allocation.
    gl_discard_errors();
    GlHiwTile t{x0, x1, 0, 0, 0};
    p_glGenTextures(1, &t.tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, t.tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w * S, VRAM_H * S, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glGenRenderbuffers(1, &t.rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w * S, VRAM_H * S);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (p_glGetError() != GL_NO_ERROR || gl_test_fail_surface_take() || !make_fbo(&t.fbo, t.tex, t.rb)) {
        // On failure the half-built objects are freed and the existing tiles stay as they were, so
        // the caller can try a smaller range.
        delete_tile(t);
        gl_discard_errors();
        if (!s_hiw_refused_logged) {
            say("vexilcast: GL high-resolution window {}x{} failed to allocate; that display presents at 1x\n", w * S,
                VRAM_H * S);
            s_hiw_refused_logged = 1;
        }
        return nullptr;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    // Clears and blits obey the scissor, and clears obey the write masks too, so all of these are
    // opened first. Colour is not cleared because the blit below fills the whole tile.
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearDepth(1.0);
    p_glDepthMask(GL_TRUE);
    p_glClearStencil(0);
    p_glStencilMask(0xFF);
    p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Seed from the 1x picture, then keep what older tiles drew at full scale.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
    const int hs = s_hr_scale;
    p_glBlitFramebuffer(x0 * hs, 0, x1 * hs, VRAM_H * hs, 0, 0, w * S, VRAM_H * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Tiles due for replacement are read here as well, which is why they are deleted only further
    // down.
    for (int i = 0; i < s_hiw_tiles; ++i) {
        const GlHiwTile &o = s_hiw_t[i];
        const int a = std::max(o.x0, x0), b = std::min(o.x1, x1);
        if (a >= b) continue;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        p_glBlitFramebuffer((a - o.x0) * S, 0, (b - o.x0) * S, VRAM_H * S, (a - x0) * S, 0, (b - x0) * S, VRAM_H * S,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    int n = 0;
    // Closes the gaps left by deleted tiles. The new tile goes last, and slots beyond it are
    // emptied so that no GL name remains in two places.
    for (int i = 0; i < s_hiw_tiles; ++i) {
        if (replace_mask & (1u << i))
            delete_tile(s_hiw_t[i]);
        else
            s_hiw_t[n++] = s_hiw_t[i];
    }
    s_hiw_t[n] = t;
    s_hiw_tiles = n + 1;
    for (int i = s_hiw_tiles; i < GL_HIW_TILES; ++i) s_hiw_t[i] = GlHiwTile{};
    ++s_hiw_grows;
    // The blits carried colour only and the stencil was cleared to 0, so it has to be rebuilt for
    // the new tile.
    rebuild_target_stencil_tiled(t.fbo, w * S, VRAM_H * S, 0, 0, w * S, VRAM_H * S);
    say("vexilcast: GL high-resolution window x=[{},{}) at {}x: {}x{} ({} MiB; {} tile{})\n", x0, x1, S, w * S,
        VRAM_H * S, bytes / MIB, s_hiw_tiles, s_hiw_tiles == 1 ? "" : "s");
    // Points into the tile array, so it holds only until tiles are next moved or released.
    return &s_hiw_t[s_hiw_tiles - 1];
}

// Returns a tile that covers columns [a, b), or null if the range is empty or no tile fits. An
// existing tile that covers it is preferred, then one tile over everything, then a merge with the
// overlapping tiles, and last a separate tile.
GlHiwTile *hiw_ensure(int a, int b) {
    a = std::max(a, 0);
    b = std::min(b, VRAM_W);
    if (a >= b) return nullptr;
    // Queued draws must land before tiles are copied, moved or deleted. Without tiles only the
    // records with a target of their own remain to be drawn.
    if (s_hiw_queue_count > 0) {
        if (s_hiw_tiles > 0)
            hiw_flush_queue();
        else
            hiw_flush_tail();
    }
    const int d = down64(a), e = up64(b);
    GlHiwTile *got = nullptr;
    if (s_hiw_tiles == 0) {
        got = hiw_alloc_tile(d, e, 0);
    } else {
        for (int i = 0; i < s_hiw_tiles; ++i)
            if (s_hiw_t[i].x0 <= a && s_hiw_t[i].x1 >= b) return &s_hiw_t[i];
        // With a tile [0, 320) and a request for 400 to 500, the first try is [0, 512). If that is
        // refused and nothing overlaps, the last try is [384, 512) next to the old tile.
        int lo = d, hi = e;
        for (int i = 0; i < s_hiw_tiles; ++i) lo = std::min(lo, s_hiw_t[i].x0), hi = std::max(hi, s_hiw_t[i].x1);
        const unsigned all = (1u << s_hiw_tiles) - 1;
        got = hiw_alloc_tile(lo, hi, all);
        if (!got) {
            unsigned overlap = 0;
            lo = d, hi = e;
            for (int i = 0; i < s_hiw_tiles; ++i)
                if (s_hiw_t[i].x0 < e && s_hiw_t[i].x1 > d) {
                    overlap |= 1u << i;
                    lo = std::min(lo, s_hiw_t[i].x0), hi = std::max(hi, s_hiw_t[i].x1);
                }
            // If all tiles overlap, this range equals the one just refused, so a second try would
            // be pointless.
            if (overlap && overlap != all) got = hiw_alloc_tile(lo, hi, overlap);
        }
        if (!got) got = hiw_alloc_tile(d, e, 0);
    }
    if (got) return got;
    if (!s_hiw_refused_logged) {
        say("vexilcast: GL high-resolution window [{},{}) at {}x does not fit beside {} tile{} (GPU limit {}, {} MiB "
            "budget); that display presents at 1x\n",
            d, e, gl_out_scale(), s_hiw_tiles, s_hiw_tiles == 1 ? "" : "s", s_gl_max_dim, s_vram_budget / MIB);
        s_hiw_refused_logged = 1;
    }
    return nullptr;
}

void hiw_release() {
    for (GlHiwTile &t : s_hiw_t)
        if (t.tex || t.fbo || t.rb) delete_tile(t);
    s_hiw_tiles = 0;
}

// Forgets the tiles without deleting their GL objects, unlike hiw_release, so the names must
// already be released or gone with their context. Queue storage is kept and only its counts are
// cleared.
void hiw_reset() {
    for (GlHiwTile &t : s_hiw_t) t = GlHiwTile{};
    s_hiw_tiles = 0;
    s_hiw_grows = 0;
    s_hiw_refused_logged = 0;
    s_hiw_last_x0 = s_hiw_last_x1 = 0;
    s_hiw_queue_count = 0;
    s_hq_vn = 0;
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (!s_hiw || s_hiw_tiles == 0 || w < 1 || h < 1) return;
    // Draws queued before the clear have to be replayed first, or they would reappear on top of
    // it.
    if (s_hiw_queue_count > 0) hiw_flush_queue();
    const int S = gl_out_scale();
    for (int i = 0; i < s_hiw_tiles; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        // For x = 300, w = 40, a tile starting at 320 and scale 4, columns 320 to 339 remain and
        // the scissor covers tile pixels 0 to 79.
        const int a = std::max(x, t.x0), e = std::min(x + w, t.x1);
        if (a >= e) continue;
        bind_tile(t);
        p_glScissor((a - t.x0) * S, y * S, (e - a) * S, h * S);
        p_glClearColor(r, g, b, 0);
        p_glClearStencil(0);
        p_glStencilMask(0xFF);
        p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Sets up a blit into one tile. The source pixel is the tile pixel divided by divisor plus the
// offset; scissor and vertices are left to the caller.
void hiw_blit_begin(const GlHiwTile &t, GLuint source, int divisor, int offset_x, int offset_y, int mask_set) {
    bind_tile(t);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_hi_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, source);
    p_glUniform1i(s_uBhSrc, 0);
    p_glUniform1i(s_uBhMaskset, mask_set);
    p_glUniform1i(s_uBhSrcDiv, divisor);
    p_glUniform2i(s_uBhSrcOff, offset_x, offset_y);
    p_glUniform1f(s_uBhShift, s_shift_hi);
    p_glUniform1f(s_uBhXoff, float(-t.x0));
    p_glUniform1f(s_uBhXhalf, float(t.x1 - t.x0) * 0.5f);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

// Does not replay the queue, so the caller must flush draws that belong under these rectangles.
// Rectangle ends are inclusive, hence the + 1 when they meet the half-open tile range.
void hiw_blit_rects_from_1x(const GlUpRect *rects, int count, GLuint source, int source_scale) {
    if (!s_hiw || s_hiw_tiles == 0 || count <= 0) return;
    const int S = gl_out_scale();
    for (int i = 0; i < s_hiw_tiles; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        bool started = false;
        for (int k = 0; k < count; ++k) {
            const GlUpRect &r = rects[k];
            const int a = std::max(r.x0, t.x0), e = std::min(r.x1 + 1, t.x1);
            if (a >= e) continue;
            // The setup waits for the first rectangle that touches the tile, so untouched tiles
            // cost no state changes.
            if (!started) {
                // Tile pixel c shows VRAM column x0 + c / S.
                hiw_blit_begin(t, source, S, t.x0 * source_scale, 0, 0);
                started = true;
            }
            p_glScissor((a - t.x0) * S, r.y0 * S, (e - a) * S, (r.y1 - r.y0 + 1) * S);
            gl_blit_rect_vertices(float(a), float(r.y0), float(e), float(r.y1 + 1));
            gl_blit_two_passes(s_uBhPass);
        }
    }
    gl_restore_draw_state();
}

void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_hiw || s_hiw_tiles == 0 || w < 1 || h < 1) return;
    const int S = gl_out_scale();
    for (int i = 0; i < s_hiw_tiles; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        const int a = std::max(dx, t.x0), e = std::min(dx + w, t.x1);
        if (a >= e) continue;
        const int src0 = a - dx + sx, src1 = e - dx + sx;
        const GlHiwTile *from = nullptr;
        // The clipped source must lie in a single tile; a range spread over two tiles counts as
        // not held.
        for (int k = 0; k < s_hiw_tiles && !from; ++k)
            if (s_hiw_t[k].x0 <= src0 && s_hiw_t[k].x1 >= src1) from = &s_hiw_t[k];
        if (!from || !s_hiw_scratch_fbo ||
            !stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, (e - a) * S, h * S,
                            "high-resolution window copy scratch", &s_hiw_scratch_refused_logged)) {
            // The source is not held at full scale: the 1x picture stands in.
            const GlUpRect dst{a, dy, e - 1, dy + h - 1};
            const int n = s_hiw_tiles;
            // For a moment this tile is made the only one, so that the blit below touches no
            // other. The swap and the count must both be undone before the loop goes on. The blit
            // reads the destination columns of the 1x surface, so the copy must already have been
            // made there.
            s_hiw_tiles = 1;
            std::swap(s_hiw_t[0], s_hiw_t[i]);
            hiw_blit_rects_from_1x(&dst, 1, s_hr_tex, s_hr_scale);
            std::swap(s_hiw_t[0], s_hiw_t[i]);
            s_hiw_tiles = n;
            continue;
        }
        // Source and destination can be the same tile, and a texture cannot be read while it is
        // drawn to, so the pixels pass through a scratch texture.
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, from->fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
        p_glDisable(GL_SCISSOR_TEST);
        p_glBlitFramebuffer((src0 - from->x0) * S, sy * S, (src1 - from->x0) * S, (sy + h) * S, 0, 0, (e - a) * S,
                            h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // The negative offsets make the first destination pixel read scratch pixel 0. With t.x0 =
        // 320, a = 340 and scale 4, tile pixel 80 gets the offset -80.
        hiw_blit_begin(t, s_hiw_scratch_tex, 1, -(a - t.x0) * S, -dy * S, s_mask_set);
        p_glScissor((a - t.x0) * S, dy * S, (e - a) * S, h * S);
        gl_blit_rect_vertices(float(a), float(dy), float(e), float(dy + h));
        gl_copy_stencil_passes(s_uBhPass);
        gl_restore_draw_state();
    }
}

void hiw_rebuild_stencils() {
    const int S = gl_out_scale();
    for (int i = 0; i < s_hiw_tiles; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * S, VRAM_H * S, 0, 0, (t.x1 - t.x0) * S, VRAM_H * S);
    }
}

// Keeps the requested size unless the picture in the window has fewer pixels. In a 1280x720 window
// with fit_4_3 the picture is 960x720, so 1280x960 is reduced to that while 640x480 stays.
void hiw_capture_size(int w, int h, int fit_4_3, int *out_w, int *out_h) {
    *out_w = w, *out_h = h;
    if (!s_hiw || !s_win) return;
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(s_win, &W, &H);
    if (W <= 0 || H <= 0) return;
    int cw = 0, ch = 0;
    if (fit_4_3) {
        if (H < W * 3 / 4)
            cw = H * 4 / 3, ch = H;
        else
            cw = W, ch = W * 3 / 4;
    } else {
        const GlRect r = gl_picture_rect(W, H, 0, std::max(s_aspect_num, 1), std::max(s_aspect_den, 1));
        cw = r.w, ch = r.h;
    }
    // Compared in 64 bits so that large sizes do not overflow.
    if (s64(cw) * ch < s64(w) * h) *out_w = cw, *out_h = ch;
}

// ---- The draw queue

GlHqRecord *hiw_enqueue(int kind, const void *vertices, int count, int floats_per_vertex) {
    // The result of realloc goes to a separate pointer because the old block stays valid on
    // failure. Null is then returned with the queue unchanged.
    if (s_hiw_queue_count == s_hq_cap) {
        const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
        auto *grown = static_cast<GlHqRecord *>(std::realloc(s_hq, std::size_t(cap) * sizeof(GlHqRecord)));
        if (!grown) return nullptr;
        s_hq = grown, s_hq_cap = cap;
    }
    const s64 need = s64(count) * floats_per_vertex;
    if (s_hq_vn + need > s_hq_vcap) {
        s64 cap = s_hq_vcap;
        // The first block has 65536 floats, or 131072 if more are needed, and doubles from there:
        // a need of 200000 ends at 262144.
        if (cap == 0) cap = need <= 65536 ? 65536 : 131072;
        while (cap < s_hq_vn + need) cap *= 2;
        auto *grown = static_cast<float *>(std::realloc(s_hq_v, std::size_t(cap) * sizeof(float)));
        if (!grown) return nullptr;
        s_hq_v = grown, s_hq_vcap = cap;
    }
    // The count rises only once both buffers have room. The returned pointer is valid until the
    // next enqueue, which may move the records.
    GlHqRecord &r = s_hq[s_hiw_queue_count++];
    r = GlHqRecord{};
    r.kind = u8(kind);
    r.voff = s_hq_vn;
    r.count = count;
    // Mask check and drawing area are taken now, as they can differ by the time of the replay.
    r.mask_check = u8(s_mask_check ? 1 : 0);
    r.area[0] = s_area_x1, r.area[1] = s_area_y1, r.area[2] = s_area_x2, r.area[3] = s_area_y2;
    std::memcpy(s_hq_v + s_hq_vn, vertices, std::size_t(need) * sizeof(float));
    s_hq_vn += need;
    ++s_hq_cmds;
    return &r;
}

// 1 when a batch drawn into the scaled surface goes to the tiles too.
int hiw_wants_batch() {
    if (!s_hiw || s_hiw_tiles == 0 || s_area_y2 < s_area_y1) return 0;
    // The area's right edge is inclusive and the tile's is not: an area ending at column 319 does
    // not touch a tile starting at 320.
    for (int i = 0; i < s_hiw_tiles; ++i)
        if (s_area_x1 < s_hiw_t[i].x1 && s_area_x2 >= s_hiw_t[i].x0) return 1;
    return 0;
}

void hiw_queue_batch(int kind, const void *vertices, int count, int semi, int mask_set, GLuint tex0, GLuint tex1,
                     GLuint hd, int depth, int bloom) {
    if (count <= 0 || !hiw_wants_batch()) return;
    const int fpv = kind == 1 ? int(sizeof(GlTexVertex) / 4) : int(sizeof(GlFlatVertex) / 4);
    GlHqRecord *r = hiw_enqueue(kind, vertices, count, fpv);
    if (!r) {
        // Out of memory: what is queued goes now, and this batch with it.
        hiw_flush_queue();
        // The flush has emptied both buffers, so a batch that fits their present size needs no new
        // memory. If this fails too, the tiles go without the batch.
        r = hiw_enqueue(kind, vertices, count, fpv);
        if (!r) return;
    }
    r->semi_key = u8(semi < 0 ? 0x80 : semi & 0x7F);
    r->mask_set = u8(mask_set ? 1 : 0);
    r->tex0 = tex0, r->tex1 = tex1, r->hd = hd;
    r->depth = u8(depth);
    r->bloom = s8(bloom);
}

void hiw_flush_queue() {
    ++s_hiw_queue_flushes;
    const int S = gl_out_scale();
    // Tiles are the outer loop, so each framebuffer is bound at most once while the records keep
    // their order inside it.
    for (int i = 0; i < s_hiw_tiles; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        bool bound = false;
        for (int k = 0; k < s_hiw_queue_count; ++k) {
            const GlHqRecord &r = s_hq[k];
            // Each record is clipped to the area it was queued with. Columns 0 to 319 on a tile
            // [256, 512) at scale 4 leave 256 to 319, a scissor 256 pixels wide.
            const int c0 = std::max(r.area[0], t.x0), c1 = std::min(r.area[2] + 1, t.x1);
            const int r0 = std::max(r.area[1], 0), r1 = std::min(r.area[3], VRAM_H - 1) + 1;
            if (c0 >= c1 || r0 >= r1) continue;
            if (!bound) {
                bind_tile(t);
                const float off = float(-t.x0), half = float(t.x1 - t.x0) * 0.5f;
                set_placement(s_geo_prog, s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_shift_hi, off, half);
                set_placement(s_tex_prog, s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_shift_hi, off, half);
                // Goes to the textured program, which the second set_placement has just left in
                // use; the order of the two calls matters.
                p_glUniform1i(s_uVram, 0);
                p_glActiveTexture(GL_TEXTURE0);
                bound = true;
            }
            p_glScissor((c0 - t.x0) * S, r0 * S, (c1 - c0) * S, (r1 - r0) * S);
            draw_record(r);
        }
    }
    hiw_flush_tail();
}

void hiw_draw_record(const GlHqRecord &r) { draw_record(r); }

// Draws the records that name a target, then puts the shared state back and empties the queue.
// hiw_flush_queue relies on it for both, so it runs even when no record has a target.
void hiw_flush_tail() {
    const int S = gl_out_scale();
    GLuint bound = 0;
    bool drawn = false;
    for (int k = 0; k < s_hiw_queue_count; ++k) {
        const GlHqRecord &r = s_hq[k];
        if (!r.target) continue;
        if (r.target != bound) {
            bound = r.target;
            p_glBindFramebuffer(GL_FRAMEBUFFER, bound);
            p_glViewport(0, 0, S * g_wide_w, S * VRAM_H);
            p_glEnable(GL_SCISSOR_TEST);
            const float half = float(g_wide_w) * 0.5f;
            set_placement(s_geo_prog, s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_shift_hi, 0.0f, half);
            set_placement(s_tex_prog, s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_shift_hi, 0.0f, half);
            p_glUniform1i(s_uVram, 0);
            p_glUniform1i(s_uPalette, 1);
        }
        if (!drawn) gl_perf_mirror_begin();
        drawn = true;
        p_glScissor(r.scissor[0] * S, r.scissor[1] * S, r.scissor[2] * S, r.scissor[3] * S);
        // Offset, scale and centre can differ from record to record, so they are set on both
        // programs before each draw.
        for (GLuint program : {s_geo_prog, s_tex_prog}) {
            if (!program) continue;
            const bool geo = program == s_geo_prog;
            p_glUseProgram(program);
            p_glUniform1f(geo ? s_geo_uXoff : s_tex_uXoff, float(r.xoff));
            p_glUniform1f(geo ? s_geo_uXscale : s_tex_uXscale, r.xscale);
            p_glUniform1f(geo ? s_geo_uXcenter : s_tex_uXcenter, r.xcenter);
        }
        draw_record(r);
    }
    if (drawn) {
        for (GLuint program : {s_geo_prog, s_tex_prog}) {
            if (!program) continue;
            const bool geo = program == s_geo_prog;
            p_glUseProgram(program);
            p_glUniform1f(geo ? s_geo_uXscale : s_tex_uXscale, 1.0f);
            p_glUniform1f(geo ? s_geo_uXcenter : s_tex_uXcenter, 0.0f);
        }
        gl_perf_mirror_end();
    }
    // The tile and target loops leave their own shift and offsets in the programs. Without this
    // reset the next batch for the scaled surface would be placed wrongly.
    set_placement(s_geo_prog, s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_shift_hr, 0.0f, 512.0f);
    set_placement(s_tex_prog, s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_shift_hr, 0.0f, 512.0f);
    p_glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    // Only without the window is the scaled surface bound again; otherwise the last framebuffer
    // stays bound and the next drawer must bind its own.
    if (!s_hiw) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    s_hiw_queue_count = 0;
    s_hq_vn = 0;
}

void gl_hiw_queue_flush_tiles() {
    if (s_hiw_queue_count == 0) return;
    hiw_flush_queue();
}
// Replays the queue whichever way it is being used: through the tiles when there are some, else
// only to the targets the records name.
void gl_draw_queue_replay() {
    if (s_hiw_queue_count == 0) return;
    if (s_hiw && s_hiw_tiles > 0) {
        gl_hiw_queue_flush_tiles();
    } else {
        ++s_hiw_queue_flushes;
        gl_hiw_queue_replay_tail();
    }
}

// Does not count the flush; callers raise s_hiw_queue_flushes themselves, whereas hiw_flush_queue
// does its own counting.
void gl_hiw_queue_replay_tail() {
    if (s_hiw_queue_count == 0) return;
    hiw_flush_tail();
}
