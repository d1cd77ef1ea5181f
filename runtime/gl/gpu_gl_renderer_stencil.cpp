// Mask-bit stencils: the mask setter, and the rebuild of stencil bit 0 from
// the colour alpha of the scaled surface once the two have drifted apart.
#include <algorithm>

#include "gl_internal.h"
#include "sw_renderer.h"

namespace {

// Copies a target's colour into the scratch texture and draws it back as stencil bit 0, whole or
// in tiles of at most TILE pixels a side, which keeps the scratch small. Both rebuild functions
// run copy_to_scratch, then stencil_pass, and end with stencil_done. rebuild_mask_stencils picks
// the targets and areas and sets s_stencil_valid once the main target is done. glb_set_mask_bits
// calls it when mask check goes on while that flag is clear.
constexpr int TILE = 2048;

// The stencil program over the bound target: bit 0 becomes 1 where the
// scratch's alpha is at least 0.5, inside the scissor when it is on.
void stencil_pass(int offset_x, int offset_y) {
    p_glDisable(GL_BLEND);
    p_glEnable(GL_STENCIL_TEST);
    // Write mask 1 confines both the clear and the draw to bit 0, so bit 1, which tex_bloom_passes
    // writes, survives.
    p_glStencilMask(1);
    p_glClearStencil(0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    p_glStencilFunc(GL_ALWAYS, 1, 1);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glUseProgram(s_stencil_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_uStencilSrc, 0);
    p_glUniform2i(s_uStencilOff, offset_x, offset_y);
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void copy_to_scratch(GLuint fbo, int x, int y, int w, int h) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    // A blit is clipped by the scissor of the draw framebuffer, and the tiled loop leaves the
    // scissor on from its previous tile.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void stencil_done() {
    // Set while the stencil program is still bound, so it has to come before glUseProgram(0).
    p_glUniform2i(s_uStencilOff, 0, 0);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

// Clips the rectangle to the target, then cuts it up with rounded-up division: a width of 5000
// gives tile_w 2048 and (5000 + 2047) / 2048 = 3 columns. An area wholly outside gives 0 columns
// and rows.
GlTilePlan gl_stencil_tile_plan(int target_w, int target_h, int x, int y, int w, int h) {
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, target_w - x);
    h = std::min(h, target_h - y);
    if (w <= 0 || h <= 0) return {x, y, 0, 0, 0, 0, 0, 0};
    const int tw = std::min(w, TILE), th = std::min(h, TILE);
    return {x, y, w, h, tw, th, (w + tw - 1) / tw, (h + th - 1) / th};
}

// The last column and row are cut to what is left: in a width of 5000, column 2 starts 4096 in and
// is 904 wide.
GlTile gl_stencil_tile_at(const GlTilePlan &plan, int col, int row) {
    const int x = plan.x + col * plan.tile_w, y = plan.y + row * plan.tile_h;
    return {x, y, std::min(plan.tile_w, plan.x + plan.w - x), std::min(plan.tile_h, plan.y + plan.h - y)};
}

int rebuild_target_stencil(GLuint fbo, int w, int h) {
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return 0;
    copy_to_scratch(fbo, 0, 0, w, h);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, w, h);
    p_glDisable(GL_SCISSOR_TEST);
    stencil_pass(0, 0);
    stencil_done();
    return 1;
}

int rebuild_target_stencil_tiled(GLuint fbo, int target_w, int target_h, int x, int y, int w, int h) {
    const GlTilePlan plan = gl_stencil_tile_plan(target_w, target_h, x, y, w, h);
    if (plan.cols == 0 || plan.rows == 0) return 1;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, plan.tile_w, plan.tile_h, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return 0;
    for (int row = 0; row < plan.rows; ++row) {
        for (int col = 0; col < plan.cols; ++col) {
            const GlTile t = gl_stencil_tile_at(plan, col, row);
            copy_to_scratch(fbo, t.x, t.y, t.w, t.h);
            p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            p_glViewport(0, 0, target_w, target_h);
            p_glEnable(GL_SCISSOR_TEST);
            p_glScissor(t.x, t.y, t.w, t.h);
            // The viewport spans the whole target while the copy lies at 0, 0 of the scratch, so
            // the pass needs the tile's origin as its offset.
            stencil_pass(t.x, t.y);
        }
    }
    stencil_done();
    return 1;
}

void rebuild_mask_stencils() {
    gl_draw_queue_replay();
    const int s = s_hr_scale;
    int ok = 1;
    if (s_out_scale <= 1) {
        ok = rebuild_target_stencil(s_hr_fbo, s * VRAM_W, s * VRAM_H);
        for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
            if (s_wide_fbo[i]) rebuild_target_stencil(s_wide_fbo[i], std::max(s_out_scale, 1) * g_wide_w, s * VRAM_H);
            s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
        }
    } else if (s_stencil_stale.valid) {
        const GlDirtyRect &r = s_stencil_stale;
        // x1 and y1 are inclusive, hence the + 1: at scale 4, columns 10 to 19 become x 40 and
        // width 40.
        ok = rebuild_target_stencil_tiled(s_hr_fbo, s * VRAM_W, s * VRAM_H, s * r.x0, s * r.y0, s * (r.x1 - r.x0 + 1),
                                          s * (r.y1 - r.y0 + 1));
    }
    if (s_out_scale > 1) {
        const int whole = wide_stencil_full();
        const int fast = wide_fast_applies();
        for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
            if (!s_wide_fbo[i]) continue;
            if (whole) wst_add(i, 0, 0, g_wide_w, VRAM_H);
            wst_rebuild(i, fast);
        }
    }
    // A rebuild that could not run leaves the stencil stale: the area stays
    // marked and the next check tries again.
    if (!ok) return;
    if (s_hiw) hiw_rebuild_stencils();
    s_stencil_stale.valid = 0;
    s_stencil_valid = 1;
}

void glb_set_mask_bits(int set_bit, int check_bit) {
    const int check = check_bit != 0;
    if (check != s_mask_check) {
        // flush_tex_batch_impl reads s_mask_check as it draws, so pending batches go out under the
        // old value. Drawing them can also clear s_stencil_valid, which is why that flag is tested
        // only afterwards.
        gl_break_flat(5378);
        gl_break_textured(5379);
        if (check && s_raster_ok) {
            if (s_up_nrects > 0) flush_cpu_upload();
            if (!s_stencil_valid && s_raster_ok) rebuild_mask_stencils();
        }
    }
    s_mask_check = check;
    // A change of the set bit breaks no textured batch here: each textured triangle carries
    // s_mask_set in its key, and append flushes when it differs.
    s_mask_set = set_bit != 0;
    sw_set_mask_bits(set_bit, check_bit);
}
