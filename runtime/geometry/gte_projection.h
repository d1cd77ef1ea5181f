// Projection controls that act inside the perspective transform: field of
// view, widescreen squeeze, dome expansion, render poses and the hand-off of
// unrounded positions. The transform calls one entry per enhancement point.
// None of this is guest state, so none of it goes into a savestate.
#pragma once

#include "gte.h"
#include "gte_precision.h"
#include "pgxp.h"
#include "psx_types.h"
#include "widescreen.h"

// A render pose as the render-pass service hands it over (size-stamped).
struct VAVEreRenderView {
    u32 struct_size;       // 0 = no pose
    s32 rotation[9];       // row-major, 4096 = 1.0
    s32 translation[3];    // the render view offset
    u32 view_mode;         // 1: projection override below
    u32 view_h;            // reference distance of the override, 0 = none
    s32 scale_x, scale_y;  // focal lengths, 16.16
    s32 offset_x, offset_y;
    u32 projective;  // 1: the double-precision pose below
    double rotation_d[9];
    double translation_d[3];
};
static_assert(sizeof(VAVEreRenderView) == 176);
static_assert(offsetof(VAVEreRenderView, view_mode) == 52);
static_assert(offsetof(VAVEreRenderView, projective) == 76);
static_assert(offsetof(VAVEreRenderView, rotation_d) == 80);
static_assert(offsetof(VAVEreRenderView, translation_d) == 152);

namespace VexilCast::GTE {

// One vertex of a perspective transform as the enhancement points see it.
struct ProjectVertex {
    int vector;   // 0-2
    u32 command;  // command word (sf, lm)
    s64 sum[3];   // camera-space sums, 44-bit accumulated
    u32 h;        // effective projection distance
    u32 q;        // quotient of the division (16.16)
    s64 x, y;     // IR1*q, IR2*q
    s64 sx, sy;   // screen position before the >> 16
};

// Which controls are in force; read inline so that the faithful transform
// pays one test per enhancement point.
extern bool g_gte_proj_any_controls;      // any control, a render pose included
extern bool g_gte_proj_scale_x_controls;  // squeeze, dome, probe or post-effect capture
extern bool g_gte_fov_scaled;

void gte_proj_translation_controlled(const GTEState &s, s64 translation[3]);
int gte_proj_sums_controlled(ProjectVertex &vertex);
void gte_proj_scale_x_controlled(const GTEState &s, ProjectVertex &vertex);
void gte_proj_screen_controlled(const GTEState &s, ProjectVertex &vertex);
void gte_proj_pushed_tracked(const GTEState &s, const ProjectVertex &vertex);

// Before the sums: the translation the sums start from (TR unless a pose shifts it).
inline void gte_proj_translation(const GTEState &s, s64 translation[3]) {
    if (g_gte_proj_any_controls) return gte_proj_translation_controlled(s, translation);
    for (int i = 0; i < 3; ++i) translation[i] = s.tr[i];
}
// After the sums: 1 when a render pose replaced them (they are range-checked again).
inline int gte_proj_sums(const GTEState &, ProjectVertex &vertex) {
    return g_gte_proj_any_controls ? gte_proj_sums_controlled(vertex) : 0;
}
// After X = IR1*q: the horizontal factor on vertex.x.
inline void gte_proj_scale_x(const GTEState &s, ProjectVertex &vertex) {
    if (g_gte_proj_scale_x_controls) gte_proj_scale_x_controlled(s, vertex);
}
// After SX = X + OFX: a projective render pose may replace vertex.sx/sy.
inline void gte_proj_screen(const GTEState &s, ProjectVertex &vertex) {
    if (g_gte_proj_any_controls) gte_proj_screen_controlled(s, vertex);
}
// After the SXY push: widescreen note, precise hand-off, correction cache.
inline void gte_proj_pushed(const GTEState &s, const ProjectVertex &vertex) {
    gpu_ws_note_gte_sxy(s32(s16(s.sxy[2])), s32(s16(s.sxy[2] >> 16)));
    if (!g_gte_replay_sandbox && (g_pgxp_active || g_gte_geom_enabled)) gte_proj_pushed_tracked(s, vertex);
}

// The guest return address of the RTPS/RTPT being run (r31; ra - 8 is the call site).
void gte_set_caller_ra(u32 ra);
u32 gte_caller_ra();
// The render pose asks for its projection override (view mode 1).
int gte_render_pose_view_mode();

}  // namespace VexilCast::GTE

// The effective projection distance H' for the register value h.
u32 gte_h_scaled_controlled(u32 h);
inline u32 gte_h_scaled(u32 h) { return VexilCast::GTE::g_gte_fov_scaled ? gte_h_scaled_controlled(h) : h; }

void gte_set_fov_scale(s32 num, s32 den);
void gte_set_display_aspect(s32 num, s32 den);
void gte_ws_set_dome_expand(int on, s32 num, s32 den);
void gte_ws_set_far_threshold(s32 value);
s32 gte_ws_get_far_threshold();
// Reports and resets the SZ3 statistics of squeezed projections (null pointers skipped).
void gte_ws_get_sz_stats(s32 *min, s32 *max, u32 *count, u32 *far);
int gte_ws_set_suppress(int on);
void gte_ws_configure_dome_sites(const u32 *addresses, int count);
void gte_dome_probe(int on, s32 threshold);
int gte_dome_probe_dump(u32 ra[], u32 n[], s32 max_sz[], int capacity);

void gte_render_pose_set(const VAVEreRenderView *record);
void gte_render_pose_get(VAVEreRenderView *record);
void gte_render_view_set(const s32 view[3]);
void gte_render_view_get(s32 view[3]);

// H, OFX and OFY for post effects, published without a lock for the present thread.
void gte_postfx_projection_enable(int on);
int gte_postfx_projection_read(s32 out[3]);
// The capture's control word (bit 0 on, bits 1-31 version).
u32 gte_postfx_projection_control();
