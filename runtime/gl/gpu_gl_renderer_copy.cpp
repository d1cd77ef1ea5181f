// VRAM-to-VRAM copies on the scaled surface and the display read-out.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "gl_internal.h"
#include "sw_renderer.h"

namespace {

// One piece that fits the scratch: source to scratch, scratch to destination.
void copy_piece(int sx, int sy, int dx, int dy, int w, int h) {
    // The pixels go through the scratch because a draw cannot sample the texture it renders into.
    // The caller must already have grown the scratch to at least w by h times the scale.
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    // The scissor test clips blits as well, so it is off until the scratch is filled.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx * s, sy * s, (sx + w) * s, (sy + h) * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, s * VRAM_W, s * VRAM_H);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(dx * s, dy * s, w * s, h * s);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskset, s_mask_set);
    p_glUniform1i(s_uBlitSrcDiv, 1);
    // The piece lies at the scratch's origin, so the offset takes the destination away again: at
    // scale 4 with dx 10, surface column 40 reads scratch column 0. The vertices below stay in
    // unscaled VRAM units.
    p_glUniform2i(s_uBlitSrcOff, -dx * s, -dy * s);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    gl_blit_rect_vertices(float(dx), float(dy), float(dx + w), float(dy + h));
    gl_copy_stencil_passes(s_uBlitPass);
    gl_restore_draw_state();
}

// Pieces ordered so that no piece reads what an earlier one wrote.
void copy_in_pieces(int sx, int sy, int dx, int dy, int w, int h, int piece_w, int piece_h) {
    // Rounded up, so the last piece may be smaller: h 300 with piece_h 128 gives 3 rows, the last
    // 44 high. When the destination lies below the source, row 2 goes first, as in memmove.
    const int cols = (w + piece_w - 1) / piece_w, rows = (h + piece_h - 1) / piece_h;
    for (int r = 0; r < rows; ++r) {
        const int row = dy > sy ? rows - 1 - r : r;
        const int py = row * piece_h, ph = std::min(piece_h, h - py);
        for (int c = 0; c < cols; ++c) {
            const int col = dx > sx ? cols - 1 - c : c;
            const int px = col * piece_w, pw = std::min(piece_w, w - px);
            copy_piece(sx + px, sy + py, dx + px, dy + py, pw, ph);
        }
    }
}

// No scratch at all: the copy is done in CPU VRAM and the destination
// uploaded, so it still reaches the picture.
void copy_through_cpu(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_vram) return;
    // Under CPU authority the software step has already copied.
    if (!cpu_is_authority()) {
        // CPU VRAM must be current before the software copy reads it.
        ensure_cpu();
        gl_software_step([&] { sw_copy_rect(sx, sy, dx, dy, w, h); });
    }
    up_add(dx, dy, dx + w - 1, dy + h - 1);
    flush_cpu_upload();
}

}  // namespace

// Draws the six vertices already in the bound buffer twice, so the blit program must be current.
// With the mask check on, the second pass inverts the stencil where it draws; otherwise GL_ALWAYS
// lets it through whatever the stencil holds.
void gl_copy_stencil_passes(GLint pass_cell) {
    gl_mask_stencil(s_mask_set);
    p_glUniform1i(pass_cell, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    if (s_mask_check) {
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        p_glStencilFunc(GL_ALWAYS, 1, 1);
    }
    p_glUniform1i(pass_cell, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
}

void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1) return;
    // Waiting batches and uploads belong before the copy in guest order, so they must reach the
    // surface before it is read.
    gl_break_flat(5227);
    gl_break_textured(5228);
    if (s_up_nrects > 0) flush_cpu_upload();
    sx = std::max(sx, 0);
    sy = std::max(sy, 0);
    dx = std::max(dx, 0);
    dy = std::max(dy, 0);
    // The size is cut so that neither rectangle passes the right or bottom edge, whichever is
    // nearer.
    w = std::min({w, VRAM_W - sx, VRAM_W - dx});
    h = std::min({h, VRAM_H - sy, VRAM_H - dy});
    if (w < 1 || h < 1) return;
    const int s = s_hr_scale;
    bool through_cpu = false;
    if (stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * s, h * s, "copy/stencil scratch",
                       &s_scratch_refused_logged)) {
        copy_piece(sx, sy, dx, dy, w, h);
    } else {
        // The scratch cannot take the whole copy: pieces of what it may hold.
        const int limit = s_gl_max_dim > 0 ? std::max(1, s_gl_max_dim / s) : std::max(1, std::max(w, h) / 2);
        // The limit is in VRAM pixels: a maximum of 8192 at scale 16 allows 512. With no known
        // maximum it is half the longer side, so a 300 by 200 copy runs in pieces of at most 150
        // by 150.
        const int piece_w = std::min(w, limit), piece_h = std::min(h, limit);
        if (stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, piece_w * s, piece_h * s, "copy/stencil scratch",
                           &s_scratch_refused_logged)) {
            copy_in_pieces(sx, sy, dx, dy, w, h, piece_w, piece_h);
        } else {
            copy_through_cpu(sx, sy, dx, dy, w, h);
            through_cpu = true;
        }
    }
    // After a surface copy CPU VRAM is stale at the destination unless the CPU is the authority.
    // The CPU path wrote that memory itself and needs no such mark.
    if (!through_cpu) {
        hiw_copy_rect(sx, sy, dx, dy, w, h);
        dirty_add(&s_pack_dirty, dx, dy, dx + w - 1, dy + h - 1);
        if (!cpu_is_authority()) {
            dirty_add(&s_cpu_dirty, dx, dy, dx + w - 1, dy + h - 1);
            s_gpu_dirty = 1;
        }
    }
    coh_record(3, sx, sy, sx + w - 1, sy + h - 1);
    coh_record(4, dx, dy, dx + w - 1, dy + h - 1);
}

// Both route bits may be set. The software copy must come first, because copy_through_cpu counts
// on it when the CPU is the authority.
void glb_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!gl_pass_write_allowed("copy", dst_x, dst_y, w, h)) return;
    const int route = gl_draw_route();
    if (route & GL_ROUTE_SOFTWARE) gl_software_step([&] { sw_copy_rect(src_x, src_y, dst_x, dst_y, w, h); });
    if (s_raster_ok && (route & GL_ROUTE_GPU)) gpu_copy_rect(src_x, src_y, dst_x, dst_y, w, h);
}

namespace {

// The read-outs below go through the software renderer, so CPU VRAM is brought up to date first.
void read_out_prepare() {
    if (!s_raster_ok) return;
    depth24_upload_policy();
    ensure_cpu();
}

}  // namespace

int glb_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    read_out_prepare();
    return sw_render_display(out, x, y, w, h);
}

int glb_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    read_out_prepare();
    return sw_render_display_hires(out, x, y, w, h);
}
