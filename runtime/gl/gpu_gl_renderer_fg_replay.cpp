// Redraw of a generated frame: the recorded commands of a real frame played
// through the backend again, every triangle moved to where the camera fit
// places it at the in-between phase; after a reprojection only the moving
// objects and the moved HUD pieces are drawn.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gl_internal.h"

namespace {

// Plays one list from the recorder back through the backend with new triangle positions. fg_replay
// first computes positions for the whole list into these scratch arrays, restores the list's
// opening state, then walks the stream in order, running state commands as they are and sending
// triangles through fgp_draw_triangle. A full replay takes positions from the camera fit, or the
// recorded ones when no placement fits the list; objects-only mode moves HUD pieces and objects
// and skips other drawing. Both arrays hold three entries per prim, at index * 3 + k, and each
// placement run overwrites them.
std::vector<float> s_fg_px, s_fg_py;
FgMargins s_fg_margin{};

s32 fgp_word(const u8 *p, int i) {
    s32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

void fgp_put(u8 *p, int i, s32 v) { std::memcpy(p + 4 * i, &v, 4); }

// Word index of vertex k's x in a triangle payload of this kind.
int fgp_vertex_word(u32 kind, int k) {
    switch (kind) {
        case 9: return 2 * k;
        case 10: return 3 * k;
        case 11: return 4 * k;
        default: return 5 * k;  // 12
    }
}

// The arrays grow and are not shrunk, so their size may exceed the current list. A failed
// allocation is reported as false, and callers then go on without computed positions.
bool fgp_grow(u32 prims) {
    try {
        const size_t n = size_t(prims) * 3;
        if (s_fg_px.size() < n) s_fg_px.resize(n);
        if (s_fg_py.size() < n) s_fg_py.resize(n);
        return true;
    } catch (...) {
        return false;
    }
}

// These records are meant for one triangle. They must be cleared after a drawn triangle and after
// a skipped one, or the next triangle would pick them up.
void fgp_clear_records() { s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 0; }

// The view a triangle belongs to in objects-only mode, 4 for none.
int fgp_view(u32 prim) {
    if (s_fg_places.size() < size_t(prim) * 3 + 3) return 4;
    for (int k = 0; k < 3; ++k) {
        // The first vertex with a view from 0 to 3 decides for the whole triangle.
        const s8 v = s_fg_places[prim * 3 + k].view;
        if (v >= 0 && v < 4) return v;
    }
    return 4;
}

bool fgp_has_camera_vertex(u32 prim) {
    if (s_fg_places.size() < size_t(prim) * 3 + 3) return false;
    for (int k = 0; k < 3; ++k)
        if (s_fg_places[prim * 3 + k].cls == FG_PLACE_CAMERA) return true;
    return false;
}

// Moves an object's vertices along its own camera-space motion; false when
// the triangle must not be drawn as an object.
bool fgp_object_positions(const FgPrimList &prims, u32 index, u32 kind, double t, double xs[3], double ys[3]) {
    // Kinds 9 and 10 are refused, as are triangles wider than 96 or taller than 64.
    if (kind != 11 && kind != 12 && kind != 28) return false;
    if (!rp_is_car(&prims, index)) return false;
    const FgPrim &p = prims.items[index];
    const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    if (w > 96 || h > 64) return false;
    for (int k = 0; k < 3; ++k) {
        const FgVertPlace &place = s_fg_places[index * 3 + k];
        const double X = p.cam[3 * k], Y = p.cam[3 * k + 1], Z = p.cam[3 * k + 2];
        // place holds the position at phase 0 and the prim the one at phase 1. A depth below 1 at
        // either the recorded or the in-between point is refused before the division; this also
        // drops prims recorded without a source, whose cam is zero.
        const double Zt = place.az + (Z - place.az) * t;
        if (Z < 1 || Zt < 1) return false;
        const double Xt = place.ax + (X - place.ax) * t, Yt = place.ay + (Y - place.ay) * t;
        const double H = p.h[k];
        // Adding the change in projection to the recorded position needs no screen centre and
        // gives exactly that position at t 1. With H 320, depth 400 throughout and X going from 80
        // to 100, t 0.5 gives Xt 90 and a shift of 320 * (0.225 - 0.25) = -8.
        xs[k] = p.sx[k] + H * (Xt / Zt - X / Z);
        ys[k] = p.sy[k] + H * (Yt / Zt - Y / Z);
    }
    return true;
}

// Draws a triangle command at the given display-relative positions.
void fgp_draw_triangle(u32 kind, const u8 *payload, u32 len, const double xs[3], const double ys[3], int dx,
                       int dy) {
    double ax[3], ay[3];
    // Prims are stored relative to their buffer, so its origin is added back here.
    for (int k = 0; k < 3; ++k) ax[k] = xs[k] + dx, ay[k] = ys[k] + dy;
    if (kind == 28) {
        if (len < sizeof(GpuProjectedTriangle) + 24) return;
        GpuProjectedTriangle tri;
        std::memcpy(&tri, payload, sizeof tri);
        // Just x and y are replaced, in a copy; the other vertex values pass through, and the
        // recorded list stays fit for another phase.
        for (int k = 0; k < 3; ++k) tri.v[k][0] = ax[k], tri.v[k][1] = ay[k];
        const u8 *q = payload + sizeof tri;
        gl_renderer_draw_projected_triangle(&tri, u16(fgp_word(q, 0)), u16(fgp_word(q, 1)), u16(fgp_word(q, 2)),
                                            fgp_word(q, 3), fgp_word(q, 4), fgp_word(q, 5));
        fgp_clear_records();
        return;
    }
    u8 copy[96];
    if (len > sizeof copy) return;
    std::memcpy(copy, payload, len);
    // Whole-number positions fit the plain payload. A single fraction, or s_pz_valid being set,
    // calls for a precise record as well.
    bool whole = !s_pz_valid;
    s32 rounded[6];
    for (int k = 0; k < 3; ++k) {
        rounded[2 * k] = s32(std::floor(ax[k] + 0.5));
        rounded[2 * k + 1] = s32(std::floor(ay[k] + 0.5));
        whole = whole && double(rounded[2 * k]) == ax[k] && double(rounded[2 * k + 1]) == ay[k];
    }
    if (!whole) {
        // Same layout as the kind 5 record: a flag, then x, y pairs in 16.16. An x of 10.5 is sent
        // as 688128 here and rounded to 11 in the payload. The record has to run before the
        // triangle that uses it.
        u8 precise[28];
        fgp_put(precise, 0, 1);
        for (int k = 0; k < 3; ++k) {
            fgp_put(precise, 1 + 2 * k, s32(std::llround(ax[k] * 65536.0)));
            fgp_put(precise, 2 + 2 * k, s32(std::llround(ay[k] * 65536.0)));
        }
        rth_exec_kind(RT_SET_PRECISE_TRIANGLE, precise, sizeof precise);
    }
    for (int k = 0; k < 3; ++k) {
        const int at = fgp_vertex_word(kind, k);
        fgp_put(copy, at, rounded[2 * k]);
        fgp_put(copy, at + 1, rounded[2 * k + 1]);
    }
    rth_exec_kind(kind, copy, len);
    fgp_clear_records();
}

// x2 and y2 are inclusive, hence the -1 where kind 7 passes its size: x 0 with width 320 ends at
// 319 and misses a buffer starting at 320.
bool fgp_intersects(int x1, int y1, int x2, int y2, const FgListInfo &d) {
    return x2 >= d.x && x1 < d.x + d.w && y2 >= d.y && y1 < d.y + d.h;
}

}  // namespace

const FgMargins &fg_replay_margins() { return s_fg_margin; }

// Runs the placement without drawing. The margins go to a local, so those reported by
// fg_replay_margins stay as they were, but the scratch positions are overwritten. Returns 0 when
// the places don't cover the list.
int fg_place_probe(int list, float phase) {
    const FgPrimList &prims = s_fg_list[list].prims;
    if (!fgp_grow(prims.count) || s_fg_places.size() < size_t(prims.count) * 3) return 0;
    FgMargins margins{};
    fg_cam_place(&prims, &s_fg_fit, s_fg_places.data(), phase, s_fg_px.data(), s_fg_py.data(), &margins);
    return 1;
}

void fg_replay(int other, int list_index, double t, GLuint wide_target) {
    s_fg_margin = FgMargins{};
    const FgList &list = s_fg_list[list_index];
    const FgListInfo &disp = s_fg_l[list_index];
    const FgPrimList &prims = list.prims;
    const FgPrimList *other_prims = other >= 0 ? &s_fg_list[other].prims : nullptr;
    const bool objects_only = s_fg_replay_objects_only != 0;
    // 0 leaves the recorded positions in use, 1 means camera-fit positions, 2 means HUD positions
    // for objects-only mode.
    int mode = 0;
    if (objects_only) {
        // The marks are indexed by prim, so they count only when made for a list of this same
        // length.
        if (s_rp_needle && s_rp_needle_n == prims.count && other_prims && fgp_grow(prims.count)) {
            for (u32 i = 0; i < prims.count; ++i)
                for (int k = 0; k < 3; ++k) {
                    // fg_cam_place is not run in this mode, so the arrays may hold another list's
                    // positions and are refilled first.
                    s_fg_px[i * 3 + k] = prims.items[i].sx[k];
                    s_fg_py[i * 3 + k] = prims.items[i].sy[k];
                }
            fg_hud_lerp(&prims, other_prims, float(1 - t), s_fg_px.data(), s_fg_py.data(), 24);
            mode = 2;
        }
    } else if (s_fg_places.size() >= size_t(prims.count) * 3 && prims.count && fgp_grow(prims.count)) {
        fg_cam_place(&prims, &s_fg_fit, s_fg_places.data(), float(t), s_fg_px.data(), s_fg_py.data(), &s_fg_margin);
        // Has to follow fg_cam_place, which is handed the same arrays.
        if (other_prims) fg_hud_lerp(&prims, other_prims, float(1 - t), s_fg_px.data(), s_fg_py.data(), 24);
        mode = 1;
    }

    // Must come before the loop, since the recorded commands build on the state the list opened
    // with.
    fg_apply_list_state(list.start);
    // Only the displayed buffer's surface is drawn again, into the target given.
    const auto wide_target_for = [&](int base) { return base == disp.x ? wide_target : 0u; };
    gl_break_flat(10748);
    gl_break_textured(10749);
    g_wide_cur_base = list.start.wide_base;
    g_wide_cur = list.start.wide_current ? wide_target_for(list.start.wide_base) : 0;
    fgp_clear_records();
    u8 view_mask = 0;
    bool drawn = false;
    for (u32 c = 0; c < list.offset_count; ++c) {
        const u8 *entry = list.stream + list.offsets[c];
        u32 head[2];
        std::memcpy(head, entry, 8);
        const u32 kind = head[0] & 0xFFFF, len = head[1];
        const u8 *p = entry + 8;
        // Unpacks the flags that fgr_append stored in the upper half of the head word. Flags of 5
        // give prim 1, tagged 0 and backdrop 1.
        s_rthx_prim = (head[0] >> 16) & 1;
        s_rthx_tagged = (head[0] >> 17) & 1;
        s_rthx_backdrop = (head[0] >> 18) & 3;
        // Worked out anew for each command, because replayed state commands can change the drawing
        // area.
        const bool in_display = !objects_only && fgp_intersects(s_area_x1, s_area_y1, s_area_x2, s_area_y2, disp);
        switch (kind) {
            case 1: case 2: case 3: case 4: case 6: case 20: case 21: case 23: case 25: case 39: case 41:
                rth_exec_kind(kind, p, len);
                break;
            case 33:
                rth_exec_kind(kind, p, len);
                break;
            case 24:
                gl_break_flat(10742);
                gl_break_textured(10743);
                // Not passed to the backend: the recorded base is mapped through wide_target_for,
                // which gives 0 for another buffer.
                if (len >= 4) {
                    g_wide_cur_base = fgp_word(p, 0);
                    g_wide_cur = wide_target_for(g_wide_cur_base);
                }
                break;
            case 26: case 27:
                if (!objects_only && wide_target && len >= 4 && fgp_word(p, 0) == disp.x) rth_exec_kind(kind, p, len);
                break;
            case 7:
                // Skipped until something has been drawn in this replay.
                if (!objects_only && drawn && len >= 16 &&
                    fgp_intersects(fgp_word(p, 0), fgp_word(p, 1), fgp_word(p, 0) + fgp_word(p, 2) - 1,
                                   fgp_word(p, 1) + fgp_word(p, 3) - 1, disp))
                    rth_exec_kind(kind, p, len);
                break;
            case 13: case 14: case 15: case 16: case 17:
                if (in_display) {
                    rth_exec_kind(kind, p, len);
                    drawn = true;
                }
                break;
            case 9: case 10: case 11: case 12: case 28: {
                const s32 index = list.prim_of && c < list.prim_of_capacity ? list.prim_of[c] : -1;
                // Triangles outside the displayed buffer have no prim, so they need no in_display
                // test of their own.
                if (index < 0 || u32(index) >= prims.count) {
                    fgp_clear_records();
                    break;
                }
                const FgPrim &prim = prims.items[index];
                double xs[3], ys[3];
                bool draw = false;
                if (!objects_only) {
                    draw = true;
                    for (int k = 0; k < 3; ++k) {
                        xs[k] = mode == 1 ? s_fg_px[index * 3 + k] : prim.sx[k];
                        ys[k] = mode == 1 ? s_fg_py[index * 3 + k] : prim.sy[k];
                        // Infinite or NaN positions can't be converted to the integers the payload
                        // needs, so the triangle is left out.
                        if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) draw = false;
                    }
                } else if (mode == 2 && s_rp_needle[index]) {
                    draw = true;
                    for (int k = 0; k < 3; ++k) xs[k] = s_fg_px[index * 3 + k], ys[k] = s_fg_py[index * 3 + k];
                } else {
                    const int view = fgp_view(u32(index));
                    // One bit per view, with bit 4 for triangles without one. Objects are drawn
                    // once a triangle with a camera-placed vertex has come up in their view; that
                    // triangle itself is not drawn, and objects listed before it are skipped.
                    if (!(view_mask & (1u << view))) {
                        if (fgp_has_camera_vertex(u32(index))) view_mask |= u8(1u << view);
                    } else {
                        draw = other_prims && fgp_object_positions(prims, u32(index), kind, t, xs, ys);
                    }
                }
                if (!draw) {
                    fgp_clear_records();
                    break;
                }
                fgp_draw_triangle(kind, p, len, xs, ys, disp.x, disp.y);
                drawn = true;
                break;
            }
            default: break;
        }
    }
    // Reset so that later drawing doesn't inherit the flag of the last replayed command.
    s_rthx_prim = 0;
    gl_break_flat(10744);
    gl_break_textured(10745);
    if (s_hiw && s_hiw_tiles)
        hiw_flush_queue();
    else
        hiw_flush_tail();
}
