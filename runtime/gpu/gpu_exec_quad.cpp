// The flat quad, textured quad and sized textured rectangle: the plain GPU
// work plus the widescreen cases (split-screen dividers, margin strips,
// full-screen fills over the margins, squeezed HUD, tiled backgrounds).
#include <algorithm>
#include <cstdlib>

#include "gpu.h"
#include "gpu_calls.h"
#include "gpu_exec.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"

using namespace gpu_exec_detail;

namespace {

// Draws flat quads, textured quads and textured rectangles of free size, adding what a wide
// picture needs at its sides. Each executor decodes gp0_cmd_buf, lets the widescreen hooks claim,
// move or squeeze the shape, adds the drawing offset, tests the drawing area and draws the shape
// as a rectangle where it can, otherwise as triangles. The strip helpers fill the margins
// separately and take coordinates without the drawing offset, except feedback_strips, which takes
// the placed rectangle. Texture page and blend mode are shared globals: the textured quad writes
// them and the textured rectangle reads them.
void backdrop_stretch(s32 *xs, s32 *ys) {
    if (S.ws_nw_backdrop_stretch_quad) S.ws_nw_backdrop_stretch_quad(xs, ys);
}
void screen_transform(s32 *xs) {
    if (S.ws_screen_transform_quad) S.ws_screen_transform_quad(xs);
}
void auto_ui_quad(s32 *xs, s32 *ys) {
    if (S.ws_auto_ui_transform_quad) S.ws_auto_ui_transform_quad(xs, ys);
}


// Strips filling the wide side margins next to an edge-touching quad.
// colour < 0: textured strips of the first vertex's texel.
void side_strips(u32 flags, const s32 *xs, const s32 *ys, int colour, int u0, int v0, u32 clut_x, u32 clut_y,
                 u32 page) {
    // The offset is 0 unless native-wide mode is on and the current target is wide, and then no
    // strip is drawn.
    const s32 o = (native_wide_now() && wide_target()) ? nw_offset() : 0;
    const s32 dw = display_w();
    const s32 height = visible_height();
    if (dw <= 0 || o <= 0) return;
    // Needs an upright rectangle with vertices 0 and 2 on one side, 1 and 3 on the other, and rows
    // 0-1 and 2-3. It may be mirrored, hence the min and max below.
    if (!(xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3])) return;
    if (xs[0] == xs[1] || ys[0] == ys[2]) return;
    const s32 min_x = std::min(xs[0], xs[1]), max_x = std::max(xs[0], xs[1]);
    const s32 min_y = std::min(ys[0], ys[2]), max_y = std::max(ys[0], ys[2]);
    // A quad covering the whole display gets no strips; gp0_exec_mono_quad widens such a flat quad
    // as a single rectangle.
    if (min_x <= 0 && max_x >= dw && min_y <= 0 && max_y >= height) return;
    struct Strip {
        s32 x, w;
    } strips[2];
    int count = 0;
    // The left strip runs from the outer margin edge to the quad. With an offset of 53, min_x = 0
    // gives 53 columns from -53, and min_x = -10 gives 43.
    if ((flags & 1) && -o < min_x && min_x <= 0) strips[count++] = {-o, o + min_x};
    // Flag bit 0 asks for the left side and bit 1 for the right: 1 alone never gives a right
    // strip, 2 gives only that, 3 allows both. With a display width of 320 and an offset of 53,
    // max_x = 330 leaves 43 columns from 330.
    if (dw <= max_x && max_x < dw + o && (!(flags & 1) || (flags & 2) || (min_x > 0 && flags != 1)))
        strips[count++] = {max_x, dw + o - max_x};
    if (count == 0) return;
    gr_set_semi_transparency(int((gp0_cmd_buf[0] >> 25) & 1), semi_transparency);
    // Strips are drawn before the caller sets up its own textured draw, so the colour modulation
    // has to be set here.
    if (colour < 0) {
        const u32 c = gp0_cmd_buf[0];
        gr_set_color_modulation(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), int((c >> 24) & 1));
    }
    for (int i = 0; i < count; ++i) {
        const s32 x = strips[i].x + draw_offset_x, y = min_y + draw_offset_y;
        // Colour 0 is black and a valid flat colour, so only negative values select texture. The
        // textured strip has equal start and end coordinates, which spreads one texel over its
        // whole area.
        if (colour >= 0)
            gr_draw_flat_rect(x, y, strips[i].w, max_y - min_y, u32(colour));
        else
            gr_draw_textured_rect_scaled(x, y, strips[i].w, max_y - min_y, u0, v0, u0, v0, clut_x, clut_y, page);
    }
}

// The native-wide offset beside a wide target, else 0.
s32 wide_offset() { return (native_wide_now() && wide_target()) ? nw_offset() : 0; }

void flat_strip(s32 x, s32 y, s32 w, s32 h, u16 colour) {
    gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, colour);
}

// A mask band or column at the 4:3 edges is carried on over the side margins.
void mask_strips(const s32 *xs, const s32 *ys, u16 colour) {
    const s32 o = wide_offset();
    const s32 dw = display_w();
    const s32 height = visible_height();
    if (o <= 0) return;
    gr_set_semi_transparency(int((gp0_cmd_buf[0] >> 25) & 1), semi_transparency);
    // A band reaches across the full display width or beyond, with its vertices in left-right,
    // top-bottom order.
    const bool band = xs[0] == xs[2] && xs[0] <= 0 && xs[1] == xs[3] && xs[1] >= dw && ys[0] == ys[1] &&
                      ys[0] < ys[2] && ys[2] == ys[3];
    // The band must touch the top or the bottom, but not both. For a height of 240, a bar from y 0
    // to 24 and x 0 to 320 is continued on both sides; a quad over the full height is not treated
    // as a band.
    if (band && ((ys[0] <= 0 && ys[2] < height) || (ys[0] > 0 && ys[2] >= height))) {
        if (xs[0] > -o) flat_strip(-o, ys[0], xs[0] + o, ys[2] - ys[0], colour);
        if (xs[1] < dw + o) flat_strip(xs[1], ys[0], dw + o - xs[1], ys[2] - ys[0], colour);
        return;
    }
    // The column case needs exactly the full display height, from 0 to height.
    if (!(ys[0] == 0 && ys[1] == 0 && ys[2] == height && ys[3] == height)) return;
    // Only the outer edge has to be vertical; the inner one may slant. The strip starts at the
    // outer edge, so the slant does not affect it.
    if (xs[0] == xs[2] && xs[0] <= 0 && xs[0] < xs[1] && xs[0] < xs[3]) {
        if (xs[0] > -o) flat_strip(-o, 0, xs[0] + o, height, colour);
    } else if (xs[1] == xs[3] && xs[1] >= dw && xs[1] > xs[0] && xs[1] > xs[2] && xs[1] < dw + o) {
        flat_strip(xs[1], 0, dw + o - xs[1], height, colour);
    }
}

void squeeze_vertices_about(s32 anchor, s32 *xs, int n) {
    // Needed because squeeze_about reads the factors without checking them.
    if (!squeeze_active()) return;
    for (int k = 0; k < n; ++k) xs[k] = squeeze_about(anchor, xs[k]);
}

}  // namespace

void gp0_exec_mono_quad() {
    const u32 w0 = gp0_cmd_buf[0];
    const u16 colour = gp0_colour15(w0);
    const int semi = int((w0 >> 25) & 1);
    s32 xs[4], ys[4];
    for (int k = 0; k < 4; ++k) parse_vertex(gp0_cmd_buf[1 + k], &xs[k], &ys[k]);
    const bool rect_shape = xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
    // The divider is asked before the size test and before any transform, so it sees the game's
    // own coordinates.
    if (rect_shape && S.ws_local_viewport_divider &&
        S.ws_local_viewport_divider(xs[0], ys[0], xs[1], ys[2], colour, semi)) {
        // The wide target is disabled for this one rectangle, and the sync hook has to run before
        // the next draw.
        gr_wide_disable_target();
        gr_set_semi_transparency(0, semi_transparency);
        gr_draw_flat_rect(xs[0] + draw_offset_x, ys[0] + draw_offset_y, xs[1] - xs[0], ys[2] - ys[0], colour);
        if (S.ws_nw_sync_target) S.ws_nw_sync_target();
        return;
    }
    const bool reject_a = triangle_rejected(xs, ys, 0, 2);
    const bool reject_b = triangle_rejected(xs, ys, 2, 3);
    if (reject_a && reject_b) return;
    // A non-zero answer means the radial mask has handled the vertices; the value then serves as
    // the edge flags for side_strips.
    const u32 radial = S.ws_nw_radial_mask_transform ? S.ws_nw_radial_mask_transform(xs, ys) : 0;
    const bool mask = native_wide_now() && gp0_cmd_source_addr != NO_SOURCE && S.ws_screen_mask_tagged &&
                      S.ws_screen_mask_tagged();
    // A tagged screen mask comes first, then the radial answer, and the reveal hook is asked only
    // when both are absent.
    const u32 flags = mask ? 0 : radial != 0 ? radial : (S.ws_nw_reveal_edges ? S.ws_nw_reveal_edges(5) : 0);
    // Masks and edge strips take no other transform.
    const bool plain = flags == 0 && !mask;
    if (mask) {
        mask_strips(xs, ys, colour);
    } else if (flags == 0) {
        auto_ui_quad(xs, ys);
    } else {
        side_strips(flags, xs, ys, colour, 0, 0, 0, 0, 0);
    }
    // Runs after the strips, which are therefore placed from the vertices before this transform.
    // It applies to masks and edge quads as well.
    screen_transform(xs);
    // The shape is tested again because the transforms above may have moved the vertices.
    const bool aligned = xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1];
    if (aligned) {
        const s32 height = visible_height();
        // A quad covering the whole display is drawn as one rectangle, without the HUD shift or
        // the drawing-area test. In native-wide mode it grows by the offset on each side: 0 to 320
        // with an offset of 53 starts at -53 and is 426 wide.
        if (ys[0] < ys[2] && ys[2] == ys[3] && xs[0] < xs[1] && xs[0] <= 0 && xs[1] >= display_w() && ys[0] <= 0 &&
            ys[2] >= height) {
            s32 x0 = xs[0], width = xs[1] - xs[0];
            if (native_wide_now()) {
                const s32 dx = display_x(), dw = display_w();
                if (dx >= x0 && xs[1] >= dx + dw) {
                    x0 -= nw_offset();
                    width += 2 * nw_offset();
                }
            }
            gr_set_semi_transparency(semi, semi_transparency);
            gr_draw_flat_rect(x0 + draw_offset_x, ys[0] + draw_offset_y, width, ys[2] - ys[0], colour);
            return;
        }
    }
    if (plain) {
        backdrop_stretch(xs, ys);
        hud_shift_vertices(xs, 4);
    }
    for (int k = 0; k < 4; ++k) {
        xs[k] += draw_offset_x;
        ys[k] += draw_offset_y;
    }
    if (polygon_outside(xs, ys, 4)) return;
    gr_set_semi_transparency(semi, semi_transparency);
    if (semi && gpu_axis_aligned_quad(xs, ys)) {
        const auto [min_x, max_x] = std::minmax_element(xs, xs + 4);
        const auto [min_y, max_y] = std::minmax_element(ys, ys + 4);
        if (*max_x - *min_x >= 1 && *max_y - *min_y >= 1) {
            // One rectangle, so no pixel on the shared diagonal blends twice.
            gr_draw_flat_rect(*min_x, *min_y, *max_x - *min_x, *max_y - *min_y, colour);
            return;
        }
    }
    if (!reject_a) {
        prepare_precise_triangle(1, 2, 3, xs, ys);
        gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], colour);
    }
    if (!reject_b) {
        // The second half is P2, P1, P3. The word indices 3, 2, 4 must follow the same order, or
        // the precise data would be attached to the wrong vertices.
        const s32 bx[3] = {xs[2], xs[1], xs[3]}, by[3] = {ys[2], ys[1], ys[3]};
        prepare_precise_triangle(3, 2, 4, bx, by);
        gr_draw_flat_triangle(bx[0], by[0], bx[1], by[1], bx[2], by[2], colour);
    }
}

void gp0_exec_textured_quad() {
    if (S.native_wide_projective_draw && S.native_wide_projective_draw()) return;
    const u32 w0 = gp0_cmd_buf[0];
    // Position words; the texture word follows each one, so vertex k has its coordinates at vi[k]
    // + 1.
    static constexpr int vi[4] = {1, 3, 5, 7};
    s32 xs[4], ys[4];
    int us[4], vs[4];
    for (int k = 0; k < 4; ++k) {
        parse_vertex(gp0_cmd_buf[vi[k]], &xs[k], &ys[k]);
        us[k] = u_of(gp0_cmd_buf[vi[k] + 1]);
        vs[k] = v_of(gp0_cmd_buf[vi[k] + 1]);
    }
    // The page comes from the second vertex's texture word and is stored before the size test, so
    // a rejected quad still changes it for later commands.
    const u32 page = (gp0_cmd_buf[4] >> 16) & 0x1FF;
    texpage_x = s32(page & 0xF);
    texpage_y = s32((page >> 4) & 1);
    semi_transparency = s32((page >> 5) & 3);
    texpage_colors = s32((page >> 7) & 3);
    const u32 clut_x = clut_x_of(gp0_cmd_buf[2]), clut_y = clut_y_of(gp0_cmd_buf[2]);
    const bool reject_a = triangle_rejected(xs, ys, 0, 2);
    const bool reject_b = triangle_rejected(xs, ys, 2, 3);
    if (reject_a && reject_b) return;
    s32 anchor = 0;
    // The squeeze about a tagged anchor comes first, so the edge strips below see the squeezed
    // vertices.
    if (S.ws_tagged_anchor && S.ws_tagged_anchor(&anchor)) squeeze_vertices_about(anchor, xs, 4);
    const u32 flags = S.ws_nw_reveal_edges ? S.ws_nw_reveal_edges(9) : 0;
    if (flags != 0) {
        // The -1 selects textured strips, filled with the first vertex's texel. A quad with edge
        // flags takes no UI transform, backdrop stretch or HUD shift.
        side_strips(flags, xs, ys, -1, us[0], vs[0], clut_x, clut_y, page);
    } else {
        auto_ui_quad(xs, ys);
        backdrop_stretch(xs, ys);
        hud_shift_vertices(xs, 4);
    }
    for (int k = 0; k < 4; ++k) {
        xs[k] += draw_offset_x;
        ys[k] += draw_offset_y;
    }
    if (polygon_outside(xs, ys, 4)) return;
    setup_textured_draw(w0 & 0xFFFFFF, int((w0 >> 25) & 1), int((w0 >> 24) & 1));
    // A sprite is an upright rectangle whose u changes only across and whose v changes only down.
    // Anything rotated or skewed in position or texture is drawn as two triangles.
    const bool sprite = ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3] && us[0] == us[2] &&
                        us[1] == us[3] && vs[0] == vs[1] && vs[2] == vs[3];
    bool as_triangles = !sprite;
    if (sprite) {
        const bool precise_wanted = (S.gte_geometry_correction_enabled && S.gte_geometry_correction_enabled()) ||
                                    gpu_texture_correction_enabled();
        // With precise geometry wanted, the sprite becomes two triangles only if all four vertices
        // have precise positions; with one to three it remains a rectangle.
        if (precise_wanted && gp0_cmd_source_addr != NO_SOURCE && S.pgxp_probe_precise_vertex) {
            int precise = 0;
            for (int k = 0; k < 4; ++k) {
                const u32 word = gp0_cmd_buf[vi[k]];
                s32 x, y;
                // Decoded again from the command, since xs and ys have been transformed and offset
                // by now and would not match the recorded vertex.
                parse_vertex(word, &x, &y);
                precise += S.pgxp_probe_precise_vertex(gp0_cmd_source_addr + 4u * u32(vi[k]), word, x, y) == 2;
            }
            if (precise > 0 && S.pgxp_note_rect_bypass) S.pgxp_note_rect_bypass(precise == 4);
            as_triangles = precise == 4;
        }
    }
    if (!as_triangles) {
        const s32 w = std::abs(xs[1] - xs[0]), h = std::abs(ys[2] - ys[0]);
        // A zero width or height falls through to the triangle path.
        if (w != 0 && h != 0) {
            // Pairs each texture edge with the screen edge it belongs to. With x from 100 to 84
            // and u from 0 to 16, the rectangle starts at 84 with u_left = 16 and u_right = 0. The
            // difference is -16, not 16, so it is drawn through the scaled call, mirrored.
            const int u_left = xs[0] < xs[1] ? us[0] : us[1], u_right = xs[0] < xs[1] ? us[1] : us[0];
            const int v_top = ys[0] < ys[2] ? vs[0] : vs[2], v_bottom = ys[0] < ys[2] ? vs[2] : vs[0];
            const s32 x = std::min(xs[0], xs[1]), y = std::min(ys[0], ys[2]);
            if (u_right - u_left == w && v_bottom - v_top == h)
                gr_draw_textured_rect(x, y, w, h, u_left, v_top, clut_x, clut_y, page);
            else
                gr_draw_textured_rect_scaled(x, y, w, h, u_left, v_top, u_right, v_bottom, clut_x, clut_y, page);
            return;
        }
    }
    static constexpr int order[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < 2; ++t) {
        if (t == 0 ? reject_a : reject_b) continue;
        const int *o = order[t];
        const s32 tx[3] = {xs[o[0]], xs[o[1]], xs[o[2]]}, ty[3] = {ys[o[0]], ys[o[1]], ys[o[2]]};
        prepare_precise_triangle(vi[o[0]], vi[o[1]], vi[o[2]], tx, ty);
        prepare_texture_triangle(vi[o[0]], vi[o[1]], vi[o[2]]);
        gr_draw_textured_triangle(tx[0], ty[0], us[o[0]], vs[o[0]], tx[1], ty[1], us[o[1]], vs[o[1]], tx[2], ty[2],
                                  us[o[2]], vs[o[2]], clut_x, clut_y, page);
    }
}

namespace {

// A strip repeating with the tag's period across the visible game span.
// Returns false when the tile range is too wide to tile.
bool draw_tiled_background(const GpuWsScreenTag &tag, s32 x, s32 y, s32 w, s32 h, int u, int v, u32 clut_x,
                           u32 clut_y) {
    // Used as a divisor below; the caller has already checked that it is greater than 0.
    const s32 period = tag.repeat_period;
    // Widens the tile to the whole texture. Moving x back by u keeps the picture in place: x = 10
    // and u = 64 become x = -54 and u = 0.
    if (tag.texture_width > 0) {
        w = tag.texture_width;
        x -= u;
        u = 0;
    }
    const s64 num = S.ws_xnum ? *S.ws_xnum : 1, den = S.ws_xden ? *S.ws_xden : 1;
    // num is a divisor just below and den in scaled, so a zero in either means the plain rectangle
    // is drawn instead.
    if (num == 0 || den == 0) return false;
    const s64 a = tag.anchor_x;
    // Undoes the squeeze to find which game columns are visible. With 3/4, anchor 160 and a
    // display from 0 to 320, the span is -53 to 373.
    const s64 left = a + (s64(display_x()) - a) * den / num;
    const s64 right = a + (s64(display_x()) + display_w() - a) * den / num;
    // The extra tile at each end makes up for the truncating division; tiles that turn out not to
    // be visible are skipped in the loop. A period of 256 with x = 0 gives tiles -1 to 2 for that
    // span.
    const s64 first = (left - x) / period - 1;
    const s64 last = (right - x) / period + 1;
    // Limits one command to 129 tiles; beyond that the caller draws the rectangle once.
    if (last - first > 128) return false;
    const u32 c = gp0_cmd_buf[0];
    setup_textured_draw(c & 0xFFFFFF, int((c >> 25) & 1), int((c >> 24) & 1));
    const u32 page = page_from_globals();
    // Rounds as squeeze_about does, but in 64 bits and relative to the anchor.
    auto scaled = [&](s64 game_x) {
        const s64 d = game_x - a;
        const s64 half = d < 0 ? -(den / 2) : den / 2;
        return (num * d + half) / den;
    };
    for (s64 i = first; i <= last; ++i) {
        const s64 gx0 = x + i * period, gx1 = gx0 + w;
        if (gx1 <= left || gx0 >= right) continue;
        // Both edges are scaled, rather than one edge and a width. When the period equals the
        // width, neighbouring tiles round their common edge to the same column, with no gap or
        // overlap.
        const s64 s0 = scaled(gx0), s1 = scaled(gx1);
        if (s1 - s0 <= 0) continue;
        const s32 sx = s32(a + s0) + draw_offset_x, sy = y + draw_offset_y;
        if (rect_outside(sx, sy, s32(s1 - s0), h)) continue;
        gr_draw_textured_rect_scaled(sx, sy, s32(s1 - s0), h, u, v, u + w, v + h, clut_x, clut_y, page);
    }
    // True even when each tile was skipped, so the caller does not draw the rectangle again.
    return true;
}

// A black-reveal rectangle clears the side margins of its rows on the wide target.
void reveal_clear(s32 y, s32 h) {
    if (!native_wide_now() || h == 0 || !S.ws_reveal_clear_tagged || !S.ws_reveal_clear_tagged()) return;
    s32 target[4];
    s32 base = 0;
    // The base is that of the local viewport if there is one. If local viewports are configured
    // but none is current, nothing is cleared; otherwise the display viewport or a known display
    // buffer is used.
    if (S.ws_local_viewport_draw_target && S.ws_local_viewport_draw_target(target)) {
        base = target[0];
    } else if (flag(S.ws_local_viewport_cfg)) {
        return;
    } else if (S.ws_display_viewport_draw_target && S.ws_display_viewport_draw_target(target)) {
        base = target[0];
    } else if (is_display_base(draw_area_left)) {
        base = draw_area_left;
    } else {
        return;
    }
    // Clips the rows to the drawing area, whose bottom is inclusive, hence the + 1. With an area
    // of 0 to 239, y = 200 and h = 60 clear 40 rows.
    const s32 r0 = std::max(draw_area_top, y + draw_offset_y);
    const s32 r1 = std::min(draw_area_bottom + 1, y + draw_offset_y + h);
    if (r0 < r1) gr_wide_clear_margins(base, r0, r1 - r0, 0, 3);
}

// A rectangle that samples the displayed picture gets its side strips
// re-sampled from the wide picture.
void feedback_strips(s32 x, s32 y, s32 w, s32 h, int v) {
    const s32 o = wide_offset();
    const s32 dw = display_w();
    // The drawing area must be exactly as wide as the display, so a split or partial view gets no
    // strips.
    if (o <= 0 || draw_area_right + 1 - draw_area_left != dw) return;
    // Colour mode 2 is direct 15-bit colour, the format of the displayed picture.
    if (!S.ws_feedback_rect_tagged || !S.ws_feedback_rect_tagged() || texpage_colors != 2) return;
    // VRAM column of the first texel. Pages are 64 columns apart, and in direct colour one texel
    // is one column, so u is added unscaled.
    const s32 s = texpage_x * 64 + u_of(gp0_cmd_buf[2]);
    const s32 *base = nullptr;
    for (int i = 0; i < ws_fb_n && i < 4; ++i)
        if (ws_fb_base[i] >= 0 && s >= ws_fb_base[i] && s < ws_fb_base[i] + dw) {
            base = &ws_fb_base[i];
            break;
        }
    if (!base) return;
    const u32 c = gp0_cmd_buf[0];
    // -1 stands for no blending, since 0 is a valid blend mode.
    const int mode = (c >> 25) & 1 ? semi_transparency : -1;
    const s32 dl = draw_area_left;
    auto strip = [&](s32 strip_x) {
        // The source moves by the same distance as the strip, so the margins continue the picture
        // without a jump: a strip 53 columns left of the rectangle samples 53 columns left of s.
        gr_wide_feedback_rect(*base, s + (strip_x - x), texpage_y * 256 + v, strip_x, y, o, h, int(c & 0xFF),
                              int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), int((c >> 24) & 1), mode);
    };
    // A side gets its strip only if the rectangle reaches that edge of the drawing area.
    if (x <= dl && dl < x + w) strip(dl - o);
    if (x + w >= dl + dw && x < dl + dw) strip(dl + dw);
}

}  // namespace

void gp0_exec_textured_rect() {
    const u32 w0 = gp0_cmd_buf[0];
    s32 x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const u32 t0 = gp0_cmd_buf[2];
    const int u = u_of(t0), v = v_of(t0);
    const u32 clut_x = clut_x_of(t0), clut_y = clut_y_of(t0);
    const s32 w = s32(gp0_cmd_buf[3] & 0x3FF), h = s32((gp0_cmd_buf[3] >> 16) & 0x1FF);
    // Comes before the rectangle is drawn and before its empty-size test. The clear depends on the
    // rows alone, so a rectangle of width 0 can still trigger it.
    reveal_clear(y, h);
    GpuWsScreenTag tag{};
    // If tiling succeeds, the whole command is done; if the range is too wide, the rectangle takes
    // the ordinary path below.
    if (w != 0 && h != 0 && S.ws_screen_tag && S.ws_screen_tag(&tag) && tag.repeat_period > 0 &&
        draw_tiled_background(tag, x, y, w, h, u, v, clut_x, clut_y))
        return;
    s32 placed_x = x, width = w, height = h, ry = y;
    if (!squeeze_active() || present_43() || w == 0) {
        // Without a squeeze the size stays as given, and only the HUD shift and the drawing offset
        // move the rectangle.
        placed_x = x + hud_shift(x, w) + draw_offset_x;
    } else {
        s32 squeezed_x = x;
        s32 anchor = 0;
        if (S.ws_tagged_anchor && S.ws_tagged_anchor(&anchor)) {
            squeezed_x = squeeze_about(anchor, x);
            width = squeeze_width(w);
        } else {
            s32 tx = x, ty = y, tw = w, th = h;
            const int changed = S.ws_auto_ui_transform_rect ? S.ws_auto_ui_transform_rect(&tx, &ty, &tw, &th) : 0;
            // Position and height come from the hook whether or not it reports a change; the width
            // is taken only on a change. Without the hook they are the original values.
            squeezed_x = tx;
            ry = ty;
            height = th;
            if (changed) {
                width = tw;
            } else if (S.ws_hud_sprt && *S.ws_hud_sprt) {
                const s32 dw = display_w();
                const s32 base = S.ws_split_sprite_base ? S.ws_split_sprite_base() : 0;
                const s32 t = tx - base;
                s32 anchor_x = base;
                // Anchors a HUD sprite by the third of the display its centre lies in; multiplying
                // out avoids fractions. With a display width of 320 and w = 16, t = 8 gives 96 and
                // the left edge, t = 152 gives 960 and the middle, and t = 290 gives 1788 and the
                // right edge. The limits are 640 and 1280.
                if (3 * (2 * t + w) >= 2 * dw) anchor_x = base + (3 * (2 * t + w) > 4 * dw ? dw : dw / 2);
                squeezed_x = squeeze_about(anchor_x, tx);
                width = squeeze_width(w);
            }
        }
        // hud_shift gets the squeezed position but the original width.
        placed_x = squeezed_x + hud_shift(squeezed_x, w) + draw_offset_x;
    }
    const s32 placed_y = ry + draw_offset_y;
    if (width <= 0 || height <= 0) return;
    if (rect_outside(placed_x, placed_y, width, height)) return;
    setup_textured_draw(w0 & 0xFFFFFF, int((w0 >> 25) & 1), int((w0 >> 24) & 1));
    const u32 page = page_from_globals();
    // Only an unchanged size can be copied texel for texel; otherwise the same texture area is
    // stretched over the new size.
    if (width == w && height == h)
        gr_draw_textured_rect(placed_x, placed_y, w, h, u, v, clut_x, clut_y, page);
    else
        gr_draw_textured_rect_scaled(placed_x, placed_y, width, height, u, v, u + w, v + h, clut_x, clut_y, page);
    // Follows the main draw and gets the original w and h, not the squeezed ones.
    if (S.ws_repeat_textured_rect_reveal)
        S.ws_repeat_textured_rect_reveal(placed_x, placed_y, w, h, u, v, s32(clut_x), s32(clut_y));
    feedback_strips(placed_x, placed_y, w, h, v);
}

// The four vertices are the corners of their bounding box.
bool gpu_axis_aligned_quad(const s32 *xs, const s32 *ys) {
    // Works for vertices in any order, as each one is matched against the box and not against its
    // neighbours.
    const auto [min_x, max_x] = std::minmax_element(xs, xs + 4);
    const auto [min_y, max_y] = std::minmax_element(ys, ys + 4);
    bool seen[4] = {};
    for (int k = 0; k < 4; ++k) {
        const bool left = xs[k] == *min_x, right = xs[k] == *max_x;
        const bool top = ys[k] == *min_y, bottom = ys[k] == *max_y;
        if (!(left || right) || !(top || bottom)) return false;
        // Bit 0 means right and bit 1 bottom. In a box of zero width each vertex counts as left,
        // so corners 1 and 3 are never marked and the result is false.
        const int corner = (right && !left ? 1 : 0) | (bottom && !top ? 2 : 0);
        seen[corner] = true;
    }
    // All four corners must occur, so a repeated vertex fails: (0,0), (0,0), (8,0), (8,8) leaves
    // the lower left corner unmarked.
    return seen[0] && seen[1] && seen[2] && seen[3];
}
