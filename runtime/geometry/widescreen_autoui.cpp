// Squeeze mode draws the whole 4:3 picture compressed towards the display
// centre; interface elements are compressed about their own anchor instead
// (a display edge, the centre or a tag's anchor) so they keep their place.
#include <algorithm>
#include <cmath>

#include "gpu.h"
#include "gpu_exec.h"
#include "gpu_state.h"
#include "mod_memory.h"
#include "widescreen.h"

s32 ws_shared_ui_copy = -1;

namespace {

constexpr u32 NO_SOURCE = 0xFFFFFFFFu;

// n / d, halves rounded away from zero.
s64 q(s64 n, s64 d) { return (n >= 0 ? n + d / 2 : n - d / 2) / d; }

// At a ratio of 3/4, x = 0 about anchor 160 gives 160 - 120 = 40, and a point on the anchor stays
// put. The denominator must not be zero.
s32 squeeze_about(s32 anchor, s32 x) { return anchor + s32(q(s64(x - anchor) * ws_xnum, ws_xden)); }
s32 squeeze_width(s32 w) { return std::max<s32>(1, s32((s64(w) * ws_xnum + ws_xden / 2) / ws_xden)); }

bool ratio_widens() { return ws_xnum != ws_xden && ws_xden != 0; }
bool wide_frame() { return s64(ws_cfg_num) * 3 > s64(ws_cfg_den) * 4; }
bool native_scene() { return s_ws_native_scene_predicate && s_ws_native_scene_predicate() != 0; }

// gpu_ws_configure sets a ratio other than 1:1 only in mode 1, so under its settings the other
// modes already fail the first test.
bool active() { return ratio_widens() && (ws_mode == 0 || (!native_scene() && !gpu_ws_present_native_43())); }

s32 display_height() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height == 0 ? 240 : info.height;
}

s32 anchor_point(s32 side) {
    const s32 d = ws_disp_x(), w = ws_disp_w();
    return side < 0 ? d : side == 0 ? d + w / 2 : d + w;
}

// How the transforms of one primitive go: done by the explicit anchor,
// stopped, or on to the auto-UI step.
enum Step { DONE, STOP, AUTO };

// The explicit HUD anchor and the stops before auto-UI. `w` is the rect's width.
Step explicit_step(s32 *xs, int n, s32 *w) {
    s32 side = 0;
    int projected = 0;
    const bool anchored = ws_explicit_hud_anchor_ex(&side, &projected) != 0;
    if (anchored) {
        const s32 a = anchor_point(side);
        if (projected) {
            const s32 shift = ws_projected_hud_shift(a);
            for (int k = 0; k < n; ++k) xs[k] += shift;
        } else {
            for (int k = 0; k < n; ++k) xs[k] = squeeze_about(a, xs[k]);
            if (w) *w = squeeze_width(*w);
        }
        return DONE;
    }
    if (ws_mode != 0 && gp0_cmd_source_addr != NO_SOURCE && psx_ws_prim_is_tagged()) return STOP;
    return AUTO;
}

// Boxes that cover the display or much of it are scenery, not interface.
bool too_large(s32 l, s32 r, s32 t, s32 b) {
    const s32 d = ws_disp_x(), w = ws_disp_w(), h = display_height();
    if (l <= d && r >= d + w && t <= 0 && b >= h) return true;
    // On a 320x240 display a box over 160 wide and over 60 high counts as scenery, while a
    // full-width strip of 60 lines does not.
    return r - l > w / 2 && b - t > h / 4;
}

// The shrink factor is below 1 only for displays wider than 16:9. There the ratio 3/4 gives
// exactly 1 and callers use the plain squeeze; 4/7 for 21:9 gives about 0.87. The factor is
// written even when the answer is false.
bool proportional(double *s) {
    if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden <= 0) return false;
    *s = std::sqrt(4.0 * ws_xnum / (3.0 * ws_xden));
    return *s < 1.0;
}

// The factor applies to both axes, on top of the ratio horizontally. At 4/7 a point 70 pixels from
// its anchor ends 35 away, and so does one 40 lines away.
s32 proportional_x(const WsUiPrepassEntry &e, s32 x, double s) {
    return e.anchor + s32(std::lround(double(x - e.anchor) * ws_xnum / ws_xden * s));
}
s32 proportional_y(const WsUiPrepassEntry &e, s32 y, double s) {
    return e.vanchor + s32(std::lround(double(y - e.vanchor) * s));
}

// The shared split-screen copies: one into each half.
s32 copy_shift() {
    if (ws_shared_ui_copy < 0) return 0;
    const s32 w = ws_disp_w();
    // On a width of 320 the shifts are 80 - 160 = -80 and 240 - 160 = 80, which take the display
    // centre to the centre of each half.
    return (ws_shared_ui_copy == 0 ? w / 4 : 3 * w / 4) - w / 2;
}

void auto_ui_vertices(s32 *xs, s32 *ys, int n) {
    const WsUiPrepassEntry *e = ws_auto_ui_item();
    if (!e) return;
    double s = 1.0;
    const bool prop = proportional(&s);
    const s32 shift = copy_shift();
    for (int k = 0; k < n; ++k) {
        if (prop) {
            xs[k] = proportional_x(*e, xs[k], s);
            ys[k] = proportional_y(*e, ys[k], s);
        } else {
            xs[k] = squeeze_about(e->anchor, xs[k]);
        }
        // Added after the squeeze, because the anchors belong to the unshifted picture.
        xs[k] += shift;
    }
    ++ws_auto_ui_transform_count;
}

}  // namespace

int ws_axis_aligned_quad(const s32 *xs, const s32 *ys) { return gpu_axis_aligned_quad(xs, ys) ? 1 : 0; }

// Gives the shift that returns an anchor to its place after a squeeze about the view centre. At
// 3/4 with a 320 wide view at 0, the anchor 0 would land on 40 and the shift is 0 - 40 = -40; for
// 320 it is 80 - 40 = 40.
s32 ws_projected_hud_shift(s32 x) {
    auto moved = [](s32 v) { return v - s32(q(s64(v) * ws_xnum, ws_xden)); };
    s32 left = 0, half = 0, width = 0, margin = 0;
    const s32 l = ws_local_viewport_layout(&left, &half, &width, &margin) ? left : 0;
    return moved(x) - moved(l + ws_disp_w() / 2);
}

void ws_auto_ui_transform_quad(s32 *xs, s32 *ys) {
    if (!active() || explicit_step(xs, 4, nullptr) != AUTO) return;
    // The size test needs a true box; a turned quad goes on to the lookup whatever its size.
    if (ws_axis_aligned_quad(xs, ys)) {
        const auto [l, r] = std::minmax_element(xs, xs + 4);
        const auto [t, b] = std::minmax_element(ys, ys + 4);
        if (too_large(*l, *r, *t, *b)) return;
    }
    auto_ui_vertices(xs, ys, 4);
}

void ws_auto_ui_transform_part(s32 *xs, s32 *ys) {
    if (!active() || explicit_step(xs, 3, nullptr) != AUTO) return;
    auto_ui_vertices(xs, ys, 3);
}

// Nonzero only when the rectangle really changed, since ws_sprt_fixed_transform goes on to its own
// fallback on 0.
int ws_auto_ui_transform_rect(s32 *x, s32 *y, s32 *w, s32 *h) {
    if (!active()) return 0;
    const s32 x0 = *x, y0 = *y, w0 = *w, h0 = *h;
    const Step step = explicit_step(x, 1, w);
    if (step != AUTO) return step == DONE && (*x != x0 || *w != w0);
    if (too_large(*x, *x + *w, *y, *y + *h)) return 0;
    const WsUiPrepassEntry *e = ws_auto_ui_item();
    if (!e) return 0;
    double s = 1.0;
    if (proportional(&s)) {
        // Both edges are transformed and the size taken from their difference, so rectangles
        // sharing an edge and an anchor still meet after rounding.
        const s32 left = proportional_x(*e, *x, s), right = proportional_x(*e, *x + *w, s);
        const s32 top = proportional_y(*e, *y, s), bottom = proportional_y(*e, *y + *h, s);
        *x = left;
        *y = top;
        *w = std::max(1, right - left);
        *h = std::max(1, bottom - top);
    } else {
        *x = squeeze_about(e->anchor, *x);
        *w = squeeze_width(*w);
    }
    *x += copy_shift();
    ++ws_auto_ui_transform_count;
    return *x != x0 || *y != y0 || *w != w0 || *h != h0;
}

// Tries the tag's anchor, then auto-UI, then the position rule of ws_hud_sprt. Returns the new
// width, or 0 when none of them applied.
s32 ws_sprt_fixed_transform(s32 *x, s32 *y, s32 w, s32 *h) {
    if (!active()) return 0;
    s32 a = 0;
    if (ws_tagged_anchor(&a)) {
        *x = squeeze_about(a, *x);
        return squeeze_width(w);
    }
    s32 rw = w;
    if (ws_auto_ui_transform_rect(x, y, &rw, h)) return rw;
    if (!ws_hud_sprt) return 0;
    const s32 d = ws_disp_x(), dw = ws_disp_w();
    // Six times the sprite centre's offset, which compares it with the display's thirds without
    // fractions. At width 320 the limits are 640 and 1280: x = 20 with w = 16 gives 168, so the
    // left edge is the anchor.
    const s64 t = 3LL * (2LL * (*x - d) + w);
    a = t < 2LL * dw ? d : t <= 4LL * dw ? d + dw / 2 : d + dw;
    *x = squeeze_about(a, *x);
    return squeeze_width(w);
}

int ws_tagged_anchor(s32 *anchor_x) {
    if (!ratio_widens() || (ws_mode != 0 && (native_scene() || gpu_ws_present_native_43())) ||
        gp0_cmd_source_addr == NO_SOURCE)
        return 0;
    if (wide_frame() && ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
    const WsScreenTag *tag = ws_live_screen_tag();
    if (!tag) return 0;
    if (anchor_x) *anchor_x = tag->anchor_x;
    return 1;
}

void ws_screen_transform_quad(s32 *xs) {
    const WsScreenTag *tag = ws_screen_tag();
    if (!tag) return;
    const s32 l = tag->stretch_left, r = tag->stretch_right;
    if (r <= l) {
        for (int k = 0; k < 4; ++k) xs[k] = squeeze_about(tag->anchor_x, xs[k]);
        return;
    }
    // Each end of the stretch range is squeezed about its own anchor and the vertices are
    // interpolated between. At 3/4, 40 about 0 becomes 30 and 280 about 320 becomes 290, so x =
    // 160 stays at 160.
    const s32 nl = squeeze_about(tag->left_anchor, l), nr = squeeze_about(tag->right_anchor, r);
    for (int k = 0; k < 4; ++k) xs[k] = nl + s32(q(s64(xs[k] - l) * (nr - nl), r - l));
}

const WsUiPrepassEntry *ws_auto_ui_item() {
    if (!ws_auto_ui_squash || !ratio_widens() || (ws_mode != 0 && (native_scene() || gpu_ws_present_native_43())) ||
        gp0_cmd_source_addr == NO_SOURCE || ws_ui_prepass_count <= 0)
        return nullptr;
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr);
    const WsUiPrepassEntry *begin = ws_ui_prepass, *end = ws_ui_prepass + ws_ui_prepass_count;
    const WsUiPrepassEntry *e =
        std::find_if(begin, end, [key](const WsUiPrepassEntry &entry) { return entry.src == key; });
    if (e == end) return nullptr;
    // The address alone is not enough, since a packet may have been rewritten after the prepass.
    // Length and hash must match too, otherwise the entry is invalidated and the primitive is left
    // as it is.
    if (e->word_count == u32(gp0_words_needed) && e->hash == ws_packet_hash(gp0_cmd_buf, gp0_words_needed)) {
        ++ws_auto_ui_candidate_count;
        return e;
    }
    ws_ui_prepass_invalidate(1, key);
    return nullptr;
}
