// The backend operations: state setters, the geometry and textured batches
// with their flushes, lines as quads, textured triangles and rectangles with
// their coordinate limits and the texture-page hazard, and VRAM copies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu_services.h"
#include "sw_renderer.h"
#include "vk_internal.h"

namespace vkr {

namespace {

// Turns the renderer's drawing calls into batched Vulkan draws on the VRAM image. State setters
// store values that a batch takes over when its first vertex is added; a later call with different
// state flushes the batch first. Untextured shapes go through geo_begin and geo_vertex, textured
// ones through tex_add, and adding to one kind flushes the other, so the drawing order is kept.
// Textures are read from the 16-bit mirror, which is why drawn areas are tracked in s_pack_dirty
// and packed before a texture overlaps them. With a wide surface selected, a flush draws the same
// vertices there a second time. During netplay the software renderer draws everything as well.
struct GeoVertex {
    float x, y, r, g, b, mask;
};
// Vertices are written into the mapped buffer as this struct, so a new field has to change the
// shared byte count too.
static_assert(sizeof(GeoVertex) == GEO_VERTEX_BYTES);

// Page, palette, limits and modulation travel with each vertex rather than with the batch, so
// triangles with different textures can share one draw.
struct TexVertex {
    float x, y, u, v, r, g, b, one, page_x, page_y, clut_x, clut_y, depth, raw, u_min, v_min, u_max, v_max, w;
};
static_assert(sizeof(TexVertex) == TEX_VERTEX_BYTES);

// half_width is half the width of the target: 512 for VRAM, half the surface width for the wide
// pass, which may also shift x.
struct GeoPush {
    float bias, x_shift, half_width;
};
// The window and filter come from the state the batch was opened with, not from the current
// setters. The field order is the byte layout pushed to the shaders.
struct TexPush {
    float bias, x_shift, half_width;
    s32 pass, mask_set, filter, window_mask_x, window_mask_y, window_offset_x, window_offset_y;
};
// The destination corners are in VRAM pixels with exclusive ends, while the source offset is in
// pixels of the source image.
struct BlitPush {
    float bias;
    s32 pass, force_mask, src_divisor, src_offset_x, src_offset_y, dst_x0, dst_y0, dst_x1, dst_y1;
};

constexpr VkShaderStageFlags VERTEX_AND_FRAGMENT = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// mode selects a pipeline variant; reference is set dynamically, so mask-set on and off share one
// pipeline when there is no mask test.
struct StencilRule {
    int mode;
    u32 reference;
};

// Drawing without the mask test writes the mask bit; with it, only unmasked
// pixels are drawn (and marked when mask-set is on).
StencilRule draw_stencil(int mask_set, int mask_check) {
    // (set, check) = (1, 0) gives {0, 1}, (0, 1) gives {1, 0} and (1, 1) gives {2, 0}.
    if (!mask_check) return {0, u32(mask_set)};
    return {mask_set ? 2 : 1, 0};
}

// Texels and sources with bit 15 set always leave the mask bit behind.
StencilRule marked_stencil(int mask_check) { return mask_check ? StencilRule{2, 0} : StencilRule{0, 1}; }

// blend 0 is opaque; the callers pass a semi-transparency mode plus one, so mode 0 arrives as 1.
void bind_pipeline(VkCommandBuffer cb, int kind, int blend, StencilRule stencil, int colour_write_off) {
    const VkPipeline pipeline = get_pipeline(kind, blend, stencil.mode, colour_write_off);
    if (pipeline) p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, stencil.reference);
}

// Grows a rectangle with inclusive corners. An invalid one is replaced, as its stored corners mean
// nothing.
void widen(VkDirtyRect &rect, int x1, int y1, int x2, int y2) {
    if (!rect.valid) {
        rect = {1, x1, y1, x2, y2};
        return;
    }
    rect.x1 = std::min(rect.x1, x1);
    rect.y1 = std::min(rect.y1, y1);
    rect.x2 = std::max(rect.x2, x2);
    rect.y2 = std::max(rect.y2, y2);
}

// The box clipped to the drawing area joins the pack-dirty rectangle.
void mark_drawn(int x1, int y1, int x2, int y2) {
    x1 = std::max(x1, s_da_x1);
    y1 = std::max(y1, s_da_y1);
    x2 = std::min(x2, s_da_x2);
    y2 = std::min(y2, s_da_y2);
    if (x1 <= x2 && y1 <= y2) widen(s_pack_dirty, x1, y1, x2, y2);
}

void colour15(u16 c, float *rgb) {
    rgb[0] = float(c & 31) / 31.0f;
    rgb[1] = float((c >> 5) & 31) / 31.0f;
    rgb[2] = float((c >> 10) & 31) / 31.0f;
}

// Steps 1 to 4 of adding geometry; false when nothing may be appended.
bool geo_begin(u32 n) {
    // The upload flush goes first: queued CPU-side writes are older than the shape about to be
    // added and must lie beneath it.
    flush_cpu_upload();
    flush_tex_batch();
    // -1 stands for opaque, so a change of s_semi_mode while blending is off does not split a
    // batch.
    const int semi = s_semi_en ? s_semi_mode : -1;
    // A flush binds one pipeline for the whole batch, so blending and mask state must be the same
    // for all its vertices.
    if (s_vcount && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
        flush_geometry();
    if (!s_vcount) {
        s_geo_semi = semi;
        s_geo_mask = s_mask_set;
        s_geo_check = s_mask_check;
    }
    // A flush only moves s_vbase past the used vertices and frees no room. If n still do not fit
    // behind them, a full sync is needed before the buffer can be used again.
    if (s_vbase + s_vcount + n > GEO_BATCH_VERTICES) {
        flush_geometry();
        if (s_vbase + n > GEO_BATCH_VERTICES) vk_gpu_sync_internal();
    }
    return s_ready != 0;
}

// Appends one vertex; geo_begin must have returned true and reserved the room.
void geo_vertex(float x, float y, u16 colour) {
    GeoVertex v{x, y, 0, 0, 0, float(s_geo_mask)};
    // Fills r, g and b through one pointer, so the three must stay adjacent and in this order.
    colour15(colour, &v.r);
    static_cast<GeoVertex *>(s_vbuf_map)[s_vbase + s_vcount] = v;
    ++s_vcount;
    // Precise positions can have fractions, so the box is rounded outwards: x = 10.25 covers 10 to
    // 11.
    const int x1 = int(std::floor(x)), y1 = int(std::floor(y)), x2 = int(std::ceil(x)), y2 = int(std::ceil(y));
    widen(s_geo_bbox, x1, y1, x2, y2);
    // A read before the batch is flushed must still see it.
    s_gpu_dirty = 1;
}

void geo_triangle(const int *xs, const int *ys, const u16 *colours) {
    // Precise positions replace the integer ones when the caller supplied them for this triangle.
    if (geo_begin(3))
        for (int i = 0; i < 3; ++i)
            geo_vertex(s_pc_valid ? s_pc_x[i] : float(xs[i]), s_pc_valid ? s_pc_y[i] : float(ys[i]), colours[i]);
    // Precise positions and perspective values hold for one triangle. They are cleared even when
    // nothing was appended, or the next triangle would take them over.
    s_pc_valid = 0;
    s_pq_valid = 0;
}

// Draws a line as two triangles, moving both ends half a pixel to each side along the normal.
void line_quad(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    if (!geo_begin(6)) return;
    const float dx = float(x1 - x0), dy = float(y1 - y0);
    const float length2 = dx * dx + dy * dy;
    float ox = 0.5f, oy = 0.5f;
    if (length2 > 0.0001f) {
        // For (10, 20) to (20, 20), length2 is 100 and k is 0.05, so the offset is (0, 0.5) and
        // the quad spans y 19.5 to 20.5.
        const float k = 0.5f / std::sqrt(length2);
        ox = -dy * k;
        oy = dx * k;
    }
    const float ax = float(x0) + ox, ay = float(y0) + oy, bx = float(x1) + ox, by = float(y1) + oy;
    const float cx = float(x1) - ox, cy = float(y1) - oy, ex = float(x0) - ox, ey = float(y0) - oy;
    geo_vertex(ax, ay, c0);
    geo_vertex(bx, by, c1);
    geo_vertex(cx, cy, c1);
    geo_vertex(ax, ay, c0);
    geo_vertex(cx, cy, c1);
    geo_vertex(ex, ey, c0);
}

struct TexPage {
    int x, y, depth;
};

// Decodes the page word: 0x0095 gives x = 5 * 64 = 320, y = 256 and depth 1.
TexPage page_of(u16 texpage) {
    int depth = (texpage >> 7) & 3;
    // The fourth depth value is treated as 16-bit direct colour, which also keeps depth a valid
    // index into PAGE_WIDTH.
    if (depth == 3) depth = 2;
    return {(texpage & 15) * 64, (texpage & 16) ? 256 : 0, depth};
}

// Limits of one axis: within one 256-texel page, else the whole page.
void page_limits(int lo, int hi, float *out_lo, float *out_hi) {
    // 260 to 300 lies in one page and gives 4 to 44; 250 to 260 crosses a page edge and gives 0 to
    // 255.
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = float(lo & 255);
        *out_hi = float(hi & 255);
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

bool overlaps_dirty(int x0, int y0, int x_end, int y_end) {
    // The dirty rectangle is inclusive and the tested box has exclusive ends, hence the mix of <
    // and >=.
    const VkDirtyRect &d = s_pack_dirty;
    return d.valid && d.x1 < x_end && d.x2 >= x0 && d.y1 < y_end && d.y2 >= y0;
}

// Integer positions are kept beside the float ones because the gradients and the dirty box are
// computed from them.
struct TexTriangle {
    float x[3], y[3];
    int ix[3], iy[3];
    float u[3], v[3];
    float rgb[3][3];
    float limits[4];  // u min, v min, u max, v max
    int raw;
    u16 clut_x, clut_y, texpage;
};

// Steps 2 to 7 of a textured triangle whose limits are known.
void tex_add(const TexTriangle &t) {
    const TexPage page = page_of(t.texpage);
    // Older geometry and uploads have to be in the images before the hazard test, since flushing
    // geometry may widen s_pack_dirty.
    flush_geometry();
    flush_cpu_upload();
    if (s_pack_dirty.valid) {
        // Width of 256 texels in VRAM words for 4-bit, 8-bit and 16-bit pages.
        static constexpr int PAGE_WIDTH[3] = {64, 128, 256};
        bool hazard = overlaps_dirty(page.x, page.y, page.x + PAGE_WIDTH[page.depth], page.y + 256);
        // Direct colour has no palette. Otherwise the palette row of 16 or 256 words is read from
        // the mirror too and can be stale in the same way.
        if (!hazard && page.depth < 2)
            hazard = overlaps_dirty(t.clut_x, t.clut_y, t.clut_x + (page.depth == 0 ? 16 : 256), t.clut_y + 1);
        if (hazard) {
            // The waiting triangles are drawn before the pack: they must sample the mirror as it
            // was when they were added, and their own pixels may be part of what has to be packed.
            flush_tex_batch();
            pack_flush();
        }
    }
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    // Only opaque triangles join a batch. A blended batch draws pass 1 for the whole batch before
    // pass 2, so overlapping blended triangles in one batch would lose their order.
    const bool joins = s_tcount && s_tb_semi == -1 && !s_semi_en && s_tb_mask == s_mask_set &&
                       s_tb_check == s_mask_check && s_tb_filter == s_texfilter &&
                       std::equal(twin, twin + 4, s_tb_twin);
    if (s_tcount && !joins) flush_tex_batch();
    // Same room rule as for geometry: a flush moves s_tbase on, and only a sync can make a full
    // buffer usable again.
    if (s_tbase + s_tcount + 3 > TEX_BATCH_VERTICES) {
        flush_tex_batch();
        if (s_tbase + 3 > TEX_BATCH_VERTICES) vk_gpu_sync_internal();
    }
    // The first triangle fixes the state that the flush will use, whatever the setters change
    // afterwards.
    if (!s_tcount) {
        s_tb_semi = s_semi_en ? s_semi_mode : -1;
        s_tb_mask = s_mask_set;
        s_tb_check = s_mask_check;
        s_tb_filter = s_texfilter;
        std::copy(twin, twin + 4, s_tb_twin);
    }
    if (!s_ready) return;
    TexVertex *out = static_cast<TexVertex *>(s_tbuf_map) + s_tbase + s_tcount;
    for (int i = 0; i < 3; ++i) {
        TexVertex &v = out[i];
        // Precise positions affect only the drawn vertices; the dirty box below still uses the
        // integer ones.
        v.x = s_pc_valid ? s_pc_x[i] : t.x[i];
        v.y = s_pc_valid ? s_pc_y[i] : t.y[i];
        v.u = t.u[i];
        v.v = t.v[i];
        v.r = t.rgb[i][0];
        v.g = t.rgb[i][1];
        v.b = t.rgb[i][2];
        v.one = 1.0f;
        v.page_x = float(page.x);
        v.page_y = float(page.y);
        v.clut_x = float(t.clut_x);
        v.clut_y = float(t.clut_y);
        v.depth = float(page.depth);
        v.raw = float(t.raw);
        v.u_min = t.limits[0];
        v.v_min = t.limits[1];
        v.u_max = t.limits[2];
        v.v_max = t.limits[3];
        // 0 marks a triangle without perspective; vkb_set_perspective_triangle accepts only
        // positive values, so the two cannot be confused.
        v.w = s_pq_valid ? s_pq[i] : 0.0f;
    }
    s_tcount += 3;
    const int x1 = std::min({t.ix[0], t.ix[1], t.ix[2]}), y1 = std::min({t.iy[0], t.iy[1], t.iy[2]});
    const int x2 = std::max({t.ix[0], t.ix[1], t.ix[2]}) + 1, y2 = std::max({t.iy[0], t.iy[1], t.iy[2]}) + 1;
    // Marked when added and not when flushed, so the hazard test of the next triangle already sees
    // pixels that are still waiting in this batch.
    mark_drawn(x1, y1, x2, y2);
    s_gpu_dirty = 1;
}

// Limits and half-texel offsets from the triangle's own gradients.
void triangle_limits(TexTriangle &t) {
    float *coords[2] = {t.u, t.v};
    const int ax = t.ix[1] - t.ix[0], ay = t.iy[1] - t.iy[0], bx = t.ix[2] - t.ix[0], by = t.iy[2] - t.iy[0];
    // Twice the signed area; its sign gives the winding and 0 means a degenerate triangle.
    const long area = long(ax) * by - long(bx) * ay;
    for (int axis = 0; axis < 2; ++axis) {
        float *c = coords[axis];
        int lo = int(std::min({c[0], c[1], c[2]})), hi = int(std::max({c[0], c[1], c[2]}));
        // With perspective or without area there is no constant gradient to use, so the limits
        // stay at the plain minimum and maximum.
        if (!s_pq_valid && area != 0) {
            const int d1 = int(c[1] - c[0]), d2 = int(c[2] - c[0]);
            // dx and dy are the coordinate's change per pixel in x and y, multiplied by area. For
            // (0,0), (16,0), (0,16) with u 0, 16, 0 the area is 256, dx is 256 and dy is 0.
            const long dx = long(d1) * by - long(d2) * ay;
            const long dy = long(d2) * ax - long(d1) * bx;
            const int sign = area < 0 ? -1 : 1;
            long gradient = 0;
            // Only a coordinate that follows a single screen axis is adjusted; with both parts
            // non-zero, gradient stays 0 and nothing changes.
            if (dy == 0) gradient = dx;
            else if (dx == 0) gradient = dy;
            // Multiplying by the winding's sign removes it, so the result tells whether the
            // coordinate rises or falls on screen.
            const long directed = sign * gradient;
            // A rising coordinate does not reach its end value: 0 to 16 over 16 pixels uses texels
            // 0 to 15.
            if (directed > 0 && lo < hi) --hi;
            if (directed < 0) {
                // A falling coordinate leaves out its low end instead: 16 down to 0 uses texels 16
                // to 1, and the vertices move up by one so that pixel centres hit them.
                if (lo < hi) ++lo;
                for (int i = 0; i < 3; ++i) c[i] += 1.0f;
            }
        }
        page_limits(lo, hi, &t.limits[axis], &t.limits[axis + 2]);
    }
}

void modulation_rgb(float *rgb) {
    rgb[0] = float(s_mod_r) / 255.0f;
    rgb[1] = float(s_mod_g) / 255.0f;
    rgb[2] = float(s_mod_b) / 255.0f;
}

// Common path of the plain and shaded textured triangles. With null colours the three vertices
// take the current modulation colour.
void gpu_textured_triangle(const int *xs, const int *ys, const int *us, const int *vs, const u32 *colours, int raw,
                           u16 clut_x, u16 clut_y, u16 texpage) {
    TexTriangle t{};
    for (int i = 0; i < 3; ++i) {
        t.x[i] = float(xs[i]);
        t.y[i] = float(ys[i]);
        t.ix[i] = xs[i];
        t.iy[i] = ys[i];
        t.u[i] = float(us[i]);
        t.v[i] = float(vs[i]);
        if (colours) {
            // Red is the lowest byte of a vertex colour, then green, then blue.
            t.rgb[i][0] = float(colours[i] & 255) / 255.0f;
            t.rgb[i][1] = float((colours[i] >> 8) & 255) / 255.0f;
            t.rgb[i][2] = float((colours[i] >> 16) & 255) / 255.0f;
        } else {
            modulation_rgb(t.rgb[i]);
        }
    }
    t.raw = raw;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    t.texpage = texpage;
    // Must come before tex_add, because it may shift the texture coordinates as well as set the
    // limits.
    triangle_limits(t);
    tex_add(t);
    s_pc_valid = 0;
    s_pq_valid = 0;
}

// One axis of a sprite: its limits and the coordinates at its two edges.
void rect_axis(int start, int end, float *lo_out, float *hi_out, float *at_start, float *at_end) {
    int lo = std::min(start, end), hi = std::max(start, end);
    // end is exclusive: 0 to 16 gives limits 0 to 15. Mirrored, 16 to 0 gives limits 1 to 16 and
    // edge coordinates 17 and 1, the same rule as in triangle_limits.
    if (end > start && lo < hi) --hi;
    if (end < start && lo < hi) ++lo;
    page_limits(lo, hi, lo_out, hi_out);
    const bool mirrored = end < start;
    *at_start = float(mirrored ? start + 1 : start);
    *at_end = float(mirrored ? end + 1 : end);
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                       u16 texpage) {
    float limits[4], us[2], vs[2];
    // The limits are computed once for the whole sprite, so both triangles clamp alike and no seam
    // appears along the diagonal.
    rect_axis(u0, u1, &limits[0], &limits[2], &us[0], &us[1]);
    rect_axis(v0, v1, &limits[1], &limits[3], &vs[0], &vs[1]);
    // Corners: top-left, top-right, bottom-left, bottom-right.
    const int cx[4] = {x, x + w, x, x + w}, cy[4] = {y, y, y + h, y + h};
    const float cu[4] = {us[0], us[1], us[0], us[1]}, cv[4] = {vs[0], vs[0], vs[1], vs[1]};
    // The two triangles share the edge from top-right to bottom-left.
    static constexpr int TRIANGLES[2][3] = {{0, 1, 2}, {1, 2, 3}};
    for (const auto &corners : TRIANGLES) {
        TexTriangle t{};
        for (int i = 0; i < 3; ++i) {
            const int k = corners[i];
            t.x[i] = float(cx[k]);
            t.y[i] = float(cy[k]);
            t.ix[i] = cx[k];
            t.iy[i] = cy[k];
            t.u[i] = cu[k];
            t.v[i] = cv[k];
            modulation_rgb(t.rgb[i]);
        }
        std::copy(limits, limits + 4, t.limits);
        t.raw = s_mod_raw;
        t.clut_x = clut_x;
        t.clut_y = clut_y;
        t.texpage = texpage;
        // Sprites take no per-triangle positions.
        const int pc = s_pc_valid, pq = s_pq_valid;
        s_pc_valid = s_pq_valid = 0;
        tex_add(t);
        // Put back so that values set for a later triangle survive a sprite drawn in between.
        s_pc_valid = pc;
        s_pq_valid = pq;
    }
}

// --- slots ---

void vkb_init(u16 *vram) {
    // Batches that are still open belong to the old state and are drawn before it is reset.
    if (s_ready) {
        flush_tex_batch();
        flush_geometry();
    }
    s_vram = vram;
    sw_renderer_init(vram);
    s_semi_en = s_semi_mode = 0;
    s_mask_set = s_mask_check = 0;
    s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
    s_mod_r = s_mod_g = s_mod_b = 128;
    s_mod_raw = 0;
    // The drawing area starts as the whole VRAM, with inclusive corners.
    s_da_x1 = s_da_y1 = 0;
    s_da_x2 = 1023;
    s_da_y2 = 511;
    s_pc_valid = s_pq_valid = 0;
}

// The scale is fixed once the images exist.
int vkb_set_scale(int scale) {
    // A value outside 1 to 4, or one that comes too late, is ignored; the return value tells the
    // caller which scale is in force.
    if (!s_vram_img && scale >= 1 && scale <= 4) s_scale = scale;
    return s_scale;
}

int vkb_scale() { return s_scale; }

// Like the other state setters, this passes the value on to the software renderer, so that its
// state matches when it has to draw.
int vkb_set_texture_filter(int on) {
    s_texfilter = on != 0;
    sw_set_texture_filter(on);
    return s_texfilter;
}

int vkb_texture_filter() { return s_texfilter; }

void vkb_set_semi_transparency(int on, int mode) {
    s_semi_en = on != 0;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(on, mode);
}

void vkb_set_mask_bits(int set, int check) {
    s_mask_set = set != 0;
    s_mask_check = check != 0;
    sw_set_mask_bits(set, check);
}

// Four 5-bit fields are stored as they come. An open batch is not flushed here; tex_add notices
// the difference and starts a new one.
void vkb_set_texture_window(u32 word) {
    s_tw_mask_x = int(word & 31);
    s_tw_mask_y = int((word >> 5) & 31);
    s_tw_off_x = int((word >> 10) & 31);
    s_tw_off_y = int((word >> 15) & 31);
    sw_set_texture_window(word);
}

void vkb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r & 255;
    s_mod_g = g & 255;
    s_mod_b = b & 255;
    s_mod_raw = raw != 0;
    sw_set_color_modulation(r, g, b, raw);
}

// Positions are 16.16 fixed point, so 0x18000 becomes 1.5. They apply to the next triangle only.
void vkb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
    s_pc_valid = valid != 0;
    if (valid) {
        const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            s_pc_x[i] = float(xs[i]) / 65536.0f;
            s_pc_y[i] = float(ys[i]) / 65536.0f;
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void vkb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    // One value that is not positive turns perspective off for the whole triangle.
    s_pq_valid = valid && w0 > 0 && w1 > 0 && w2 > 0;
    if (s_pq_valid) {
        s_pq[0] = w0;
        s_pq[1] = w1;
        s_pq[2] = w2;
    }
    sw_set_perspective_triangle(valid, w0, w1, w2);
}

void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    // A flush takes its scissor from the current area, so waiting batches must be drawn before it
    // changes. Setting the same area again leaves them open.
    if (x1 != s_da_x1 || y1 != s_da_y1 || x2 != s_da_x2 || y2 != s_da_y2) {
        flush_tex_batch();
        flush_geometry();
        s_da_x1 = x1;
        s_da_y1 = y1;
        s_da_x2 = x2;
        s_da_y2 = y2;
    }
    sw_set_draw_area(x1, y1, x2, y2);
}

void vkb_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    if (x1) *x1 = s_da_x1;
    if (y1) *y1 = s_da_y1;
    if (x2) *x2 = s_da_x2;
    if (y2) *y2 = s_da_y2;
}

// The GPU core adds the offset before calling.
void vkb_set_draw_offset(int, int) {}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    // During netplay the CPU-side VRAM is drawn by software and not read back, so each drawing
    // operation has to be done there too.
    if (netplay_on()) sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 colours[3] = {colour, colour, colour};
    geo_triangle(xs, ys, colours);
}

void vkb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    if (netplay_on()) sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 colours[3] = {c0, c1, c2};
    geo_triangle(xs, ys, colours);
}

void vkb_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
    // The software renderer gets the original end points; only the GPU path turns the line into a
    // quad.
    if (netplay_on()) sw_draw_line(x0, y0, x1, y1, colour);
    line_quad(x0, y0, colour, x1, y1, colour);
}

void vkb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    if (netplay_on()) sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    line_quad(x0, y0, c0, x1, y1, c1);
}

void vkb_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    if (netplay_on()) sw_draw_flat_rect(x, y, w, h, colour);
    if (w <= 0 || h <= 0) {
        // An empty rectangle draws nothing, but queued uploads are still sent.
        flush_cpu_upload();
        return;
    }
    // A fill of the whole frame buffer also covers the surface's margins.
    const bool band = s_ready && wide_full_width_rect(x, w);
    if (band) {
        // Emptying the batches first leaves this rectangle alone in the next one, so suppressing
        // the mirror affects nothing else.
        flush_tex_batch();
        flush_geometry();
    }
    if (!geo_begin(6)) return;
    const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    geo_vertex(x0, y0, colour);
    geo_vertex(x1, y0, colour);
    geo_vertex(x1, y1, colour);
    geo_vertex(x0, y0, colour);
    geo_vertex(x1, y1, colour);
    geo_vertex(x0, y1, colour);
    if (band) {
        // The band below replaces the mirrored rectangle on the wide surface. Drawing both would
        // blend twice there when semi-transparency is on. The next flush clears the flag.
        s_geo_mirror_suppress = 1;
        flush_geometry();
        wide_draw_band(y, y + h, colour);
    }
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    if (netplay_on()) sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Passes no vertex colours, so the current modulation and its raw flag apply.
    gpu_textured_triangle(xs, ys, us, vs, nullptr, s_mod_raw, clut_x, clut_y, texpage);
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                       int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                       int raw) {
    if (netplay_on())
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         texpage, raw);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const u32 colours[3] = {c0, c1, c2};
    // Here raw comes with the call, and the modulation state is not used.
    gpu_textured_triangle(xs, ys, us, vs, colours, raw != 0, clut_x, clut_y, texpage);
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    if (netplay_on()) sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    if (w <= 0 || h <= 0) return;
    // One texel per pixel: the end coordinates are exclusive, so w = 16 from u = 8 runs to 24.
    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                   u16 texpage) {
    if (netplay_on()) sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (w <= 0 || h <= 0) return;
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

// Draws the same quad twice within an open pass, with the blit descriptor set, viewport and
// scissor already set. The first draw follows the given mask rules; the second uses the stencil
// rule for marked sources, so that their mask bit is kept.
void copy_passes(VkCommandBuffer cb, const BlitPush &base, int mask_check, int mask_set, int force_mask) {
    BlitPush push = base;
    push.force_mask = force_mask;
    push.pass = 1;
    bind_pipeline(cb, 2, 0, draw_stencil(mask_set, mask_check), 0);
    p_vkCmdPushConstants(cb, s_pl_blit, VERTEX_AND_FRAGMENT, 0, sizeof push, &push);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
    push.pass = 2;
    bind_pipeline(cb, 2, 0, marked_stencil(mask_check), 0);
    p_vkCmdPushConstants(cb, s_pl_blit, VERTEX_AND_FRAGMENT, 0, sizeof push, &push);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
}

// The CPU-side mirror of a copy, from a snapshot of the source so an
// overlapping copy gives what the GPU gives.
void mirror_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_vram) return;
    // The caller has already clipped the copy so that both rectangles lie inside VRAM; no wrapping
    // is done here.
    std::vector<u16> source(size_t(w) * size_t(h));
    for (int row = 0; row < h; ++row)
        std::memcpy(&source[size_t(row) * size_t(w)], s_vram + size_t(sy + row) * 1024 + size_t(sx), size_t(w) * 2);
    for (int row = 0; row < h; ++row)
        std::memcpy(s_vram + size_t(dy + row) * 1024 + size_t(dx), &source[size_t(row) * size_t(w)], size_t(w) * 2);
}

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    const bool netplay = netplay_on();
    if (netplay) sw_copy_rect(sx, sy, dx, dy, w, h);
    if (!s_ready || w <= 0 || h <= 0) return;
    // Source and destination must hold everything written so far before they are copied.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    s_perf_cur.copy += 1;
    s_perf_cur.blit += 1;
    sx &= 1023;
    dx &= 1023;
    sy &= 511;
    dy &= 511;
    // A copy is clipped at the edges and does not wrap: sx = 1000, dx = 0 and w = 64 leaves w =
    // 24.
    w = std::min({w, 1024 - sx, 1024 - dx});
    h = std::min({h, 512 - sy, 512 - dy});
    if (w < 1 || h < 1) return;
    VkCommandBuffer cb = begin_work();
    if (!cb) return;
    const int s = s_scale;
    // The source goes through a scratch image, because the VRAM image cannot be sampled while it
    // is being drawn into, and the two rectangles may overlap.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy region{};
    region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The copy keeps its position in the scratch image; the shift to the destination comes from
    // the push constants.
    region.srcOffset = region.dstOffset = {sx * s, sy * s, 0};
    region.extent = {u32(w * s), u32(h * s), 1};
    p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // next_blit_set may sync, and the copy just recorded has to be part of that work.
    s_work_pending = 1;
    const VkDescriptorSet set = next_blit_set(s_scratch_view);
    // The earlier command buffer may have been ended by that sync.
    cb = begin_work();
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    const VkViewport viewport{0, 0, float(1024 * s), float(512 * s), 0, 1};
    const VkRect2D scissor{{dx * s, dy * s}, {u32(w * s), u32(h * s)}};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    // The offset is source minus destination in image pixels: sx = 100, dx = 300 at scale 2 gives
    // -400, so image column 600 reads column 200.
    const BlitPush push{draw_bias(), 0, 0, 1, (sx - dx) * s, (sy - dy) * s, dx, dy, dx + w, dy + h};
    copy_passes(cb, push, s_mask_check, s_mask_set, s_mask_set);
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    // The full destination is marked without clipping to the drawing area, because the scissor
    // above does not use that area either.
    widen(s_pack_dirty, dx, dy, dx + w - 1, dy + h - 1);
    s_gpu_dirty = 1;
    // Done last, since sw_copy_rect has already updated the CPU side during netplay and a second
    // copy could move overlapping pixels twice.
    if (!netplay) mirror_copy(sx, sy, dx, dy, w, h);
}

}  // namespace

// Half an image pixel in VRAM units, less 1/64: 0.484375 at scale 1 and 0.234375 at scale 2.
float draw_bias() { return 0.5f / float(s_scale) - 0.015625f; }

// An empty service slot counts as no netplay.
int netplay_on() { return g_gpu_services.psx_netplay_active && g_gpu_services.psx_netplay_active() ? 1 : 0; }

void set_vp_scissor(VkCommandBuffer cb) {
    const int s = s_scale;
    const VkViewport viewport{0, 0, float(1024 * s), float(512 * s), 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    const int left = std::max(s_da_x1, 0), top = std::max(s_da_y1, 0);
    // The area's corners are inclusive, hence the + 1: 0 to 319 at scale 2 gives 640 pixels. A
    // reversed area gives an empty scissor instead of a negative size.
    const int width = std::max(0, std::min(s_da_x2, 1023) - left + 1), height = std::max(0, std::min(s_da_y2, 511) - top + 1);
    const VkRect2D scissor{{left * s, top * s}, {u32(width * s), u32(height * s)}};
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
}

VkDescriptorSet next_blit_set(VkImageView view) {
    // A set used by recorded commands must not be updated before they finish, so a used-up ring
    // forces a sync. Callers therefore ask for the set outside a render pass and call begin_work
    // again afterwards.
    if (s_ds_blit_idx >= BLIT_RING_SIZE) vk_gpu_sync_internal();
    const VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
    const VkDescriptorImageInfo image{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    p_vkUpdateDescriptorSets(s_dev, 1, &write, 0, nullptr);
    return set;
}

namespace {

// Takes a batch's vertex range and opens the VRAM pass over the drawing
// area, its vertices bound; null when there is no work buffer.
VkCommandBuffer open_batch_pass(u32 *base, u32 *count, u32 *first, u32 *n, VkBuffer vertices) {
    VkCommandBuffer cb = begin_work();
    // The counters are untouched at this point, so the batch stays queued for a later flush.
    if (!cb) return VK_NULL_HANDLE;
    *first = *base;
    *n = *count;
    *base += *count;
    *count = 0;
    // Textured draws read the mirror; geometry leaves its layout alone.
    if (vertices == s_tbuf) img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Layout changes are recorded before the pass opens, as they are separate from it.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    const VkDeviceSize offset = 0;
    // Bound from offset 0; the batch's place in the buffer is given as the first vertex of the
    // draw.
    p_vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
    return cb;
}

}  // namespace

void flush_geometry() {
    if (!s_vcount || !s_ready) return;
    u32 first = 0, count = 0;
    VkCommandBuffer cb = open_batch_pass(&s_vbase, &s_vcount, &first, &count, s_vbuf);
    if (!cb) return;
    s_perf_cur.geo += 1;
    const auto draw = [&](const GeoPush &push) {
        // Uses the state the batch was opened with, since the setters may have changed it since.
        bind_pipeline(cb, 0, s_geo_semi + 1, draw_stencil(s_geo_mask, s_geo_check), 0);
        p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        p_vkCmdDraw(cb, count, 1, first, 0);
    };
    draw(GeoPush{draw_bias(), 0.0f, 512.0f});
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The same vertices are drawn again into the selected wide surface, only with another shift
    // and width.
    const bool mirror = s_wide_cur >= 0 && !s_geo_mirror_suppress;
    // The suppression holds for one flush and must not reach the next batch.
    s_geo_mirror_suppress = 0;
    if (mirror) {
        wide_pass_begin(cb);
        draw(GeoPush{draw_bias(), wide_x_shift(), float(s_wide_w) / 2.0f});
        p_vkCmdEndRenderPass(cb);
    }
    s_work_pending = 1;
    // The box can be clipped to the current drawing area because vkb_set_draw_area flushes before
    // changing it.
    if (s_geo_bbox.valid) mark_drawn(s_geo_bbox.x1, s_geo_bbox.y1, s_geo_bbox.x2, s_geo_bbox.y2);
    s_geo_bbox = {};
    s_gpu_dirty = 1;
}

// Draws the waiting textured triangles in two passes each for VRAM and, if one is selected, the
// wide surface. tex_add has already marked the drawn area, so s_pack_dirty is left alone here.
void flush_tex_batch() {
    if (!s_tcount || !s_ready) return;
    u32 first = 0, count = 0;
    VkCommandBuffer cb = open_batch_pass(&s_tbase, &s_tcount, &first, &count, s_tbuf);
    if (!cb) return;
    s_perf_cur.tex += 1;
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    TexPush push{draw_bias(), 0.0f, 512.0f, 0, s_tb_mask, s_tb_filter, s_tb_twin[0], s_tb_twin[1], s_tb_twin[2],
                 s_tb_twin[3]};
    const auto draw = [&](int pass, int blend, StencilRule stencil, int colour_write_off) {
        push.pass = pass;
        bind_pipeline(cb, 1, blend, stencil, colour_write_off);
        p_vkCmdPushConstants(cb, s_pl_tex, VERTEX_AND_FRAGMENT, 0, sizeof push, &push);
        p_vkCmdDraw(cb, count, 1, first, 0);
    };
    const auto both = [&] {
        // An opaque batch draws its colours in pass 0; pass 2 then writes no colour and only
        // leaves the mask bit of marked texels. A blended batch draws pass 1 unblended and then
        // pass 2 with the blend mode.
        if (s_tb_semi < 0) {
            draw(0, 0, draw_stencil(s_tb_mask, s_tb_check), 0);
            draw(2, 0, marked_stencil(s_tb_check), 1);
        } else {
            draw(1, 0, draw_stencil(s_tb_mask, s_tb_check), 0);
            draw(2, s_tb_semi + 1, marked_stencil(s_tb_check), 0);
        }
    };
    both();
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (s_wide_cur >= 0) {
        // Textures still come from the raw mirror.
        wide_pass_begin(cb);
        // push is shared with the lambda, so the second round takes the new shift and width and
        // keeps the rest.
        push.x_shift = wide_x_shift();
        push.half_width = float(s_wide_w) / 2.0f;
        both();
        p_vkCmdEndRenderPass(cb);
    }
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

void blit_upload_rect(VkCommandBuffer cb, const VkUploadRect &r) {
    const int s = s_scale;
    // The rectangle is inclusive: columns 10 to 19 at scale 3 give a scissor from 30 that is 30
    // wide.
    const VkRect2D scissor{{r.x0 * s, r.y0 * s}, {u32((r.x1 - r.x0 + 1) * s), u32((r.y1 - r.y0 + 1) * s)}};
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
    s_perf_cur.blit += 1;
    // The upload image has one pixel per VRAM word, so the scale is passed as the divisor that
    // leads back to it.
    const BlitPush push{draw_bias(), 0, 0, s, 0, 0, r.x0, r.y0, r.x1 + 1, r.y1 + 1};
    // Mask set and check are passed as 0: the uploaded words are final and must replace what is
    // there.
    copy_passes(cb, push, 0, 0, 0);
}

// Fills rows y0 to y1 - 1 over the whole width of the wide surface at once, without joining a
// batch. The geometry batch must be empty, because s_vbase moves past these vertices at the end.
void wide_draw_band(int y0, int y1, u16 colour) {
    if (s_vbase + s_vcount + 6 > GEO_BATCH_VERTICES) vk_gpu_sync_internal();
    // If a sync made no room either, the band is left out rather than written past the buffer.
    if (s_vbase + s_vcount + 6 > GEO_BATCH_VERTICES) return;
    GeoVertex v{0, 0, 0, 0, 0, float(s_mask_set)};
    colour15(colour, &v.r);
    const float left = 0.0f, right = float(s_wide_w), top = float(y0), bottom = float(y1);
    const float corners[6][2] = {{left, top}, {right, top}, {right, bottom}, {left, top}, {right, bottom}, {left, bottom}};
    GeoVertex *out = static_cast<GeoVertex *>(s_vbuf_map) + s_vbase + s_vcount;
    for (int k = 0; k < 6; ++k) {
        out[k] = v;
        out[k].x = corners[k][0];
        out[k].y = corners[k][1];
    }
    VkCommandBuffer cb = begin_work();
    if (!cb) return;
    wide_pass_begin(cb);
    const VkDeviceSize offset = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &offset);
    // Takes the current state and not the batch's, because the band is drawn immediately.
    bind_pipeline(cb, 0, (s_semi_en ? s_semi_mode : -1) + 1, draw_stencil(s_mask_set, s_mask_check), 0);
    // No shift: the corners are already in the surface's own columns, 0 to s_wide_w.
    const GeoPush push{draw_bias(), 0.0f, float(s_wide_w) / 2.0f};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    p_vkCmdDraw(cb, 6, 1, s_vbase + s_vcount, 0);
    p_vkCmdEndRenderPass(cb);
    // Consumed at once: the next batch starts behind them.
    s_vbase += 6;
    s_work_pending = 1;
}

void reset_draw_state() {
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    // -2 is neither opaque (-1) nor a blend mode (0 to 3), so it matches no real state.
    s_geo_semi = s_tb_semi = -2;
    s_geo_bbox = {};
    // Pending dirty areas and uploads are dropped and not flushed, so whoever calls this must
    // refill the images if their content still matters.
    s_pack_dirty = {};
    s_gpu_dirty = 0;
    s_up_nrects = 0;
    s_depth24_skip_up = 0;
    s_pc_valid = s_pq_valid = 0;
}

}  // namespace vkr

using namespace vkr;

const GpuRenderBackend VK_BACKEND = [] {
    // Starts zeroed, so a slot not assigned below stays null; a new operation can be reached
    // through the table only once it is set here.
    GpuRenderBackend t{};
    t.name = "vulkan";
    t.init = vkb_init;
    t.set_scale = vkb_set_scale;
    t.scale = vkb_scale;
    t.set_texture_filter = vkb_set_texture_filter;
    t.texture_filter = vkb_texture_filter;
    t.set_semi_transparency = vkb_set_semi_transparency;
    t.set_mask_bits = vkb_set_mask_bits;
    t.set_texture_window = vkb_set_texture_window;
    t.set_color_modulation = vkb_set_color_modulation;
    t.set_precise_triangle = vkb_set_precise_triangle;
    t.set_perspective_triangle = vkb_set_perspective_triangle;
    t.fill_rect = vkb_fill_rect;
    t.copy_rect = vkb_copy_rect;
    t.draw_flat_triangle = vkb_draw_flat_triangle;
    t.draw_gouraud_triangle = vkb_draw_gouraud_triangle;
    t.draw_textured_triangle = vkb_draw_textured_triangle;
    t.draw_shaded_textured_triangle = vkb_draw_shaded_textured_triangle;
    t.draw_flat_rect = vkb_draw_flat_rect;
    t.draw_textured_rect = vkb_draw_textured_rect;
    t.draw_textured_rect_scaled = vkb_draw_textured_rect_scaled;
    t.draw_line = vkb_draw_line;
    t.draw_shaded_line = vkb_draw_shaded_line;
    t.render_display = vkb_render_display;
    t.render_display_hires = vkb_render_display_hires;
    t.vram_write = vkb_vram_write;
    t.vram_read = vkb_vram_read;
    t.vram_transfer_in = vkb_vram_transfer_in;
    t.vram_transfer_out = vkb_vram_transfer_out;
    t.set_draw_area = vkb_set_draw_area;
    t.get_draw_area = vkb_get_draw_area;
    t.set_draw_offset = vkb_set_draw_offset;
    t.wide_configure = vkb_wide_configure;
    t.wide_set_view = vkb_wide_set_view;
    t.wide_set_target = vkb_wide_set_target;
    t.wide_disable_target = vkb_wide_disable_target;
    t.wide_clear = vkb_wide_clear;
    t.wide_clear_margins = vkb_wide_clear_margins;
    t.render_wide_display = vkb_render_wide_display;
    // Dithering, depth,
    // HD-texture notes, upload brackets and feedback rectangles are not kept.
    return t;
}();

const GpuRenderBackend *vk_backend_get() { return &VK_BACKEND; }
