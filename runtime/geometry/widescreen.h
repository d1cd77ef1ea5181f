// The widescreen layer: modes, configuration and per-frame projection counts.
#pragma once

#include "psx_types.h"

// After each perspective projection command, with the vertices it projected.
void psx_ws_note_gte_project(int vertices);

// The frame is presented at native 4:3 (no squeeze, no dome expansion).
int gpu_ws_present_native_43();
// Each projected screen position, also while guest code is replayed.
void gpu_ws_note_gte_sxy(s32 sx, s32 sy);
// Precise NCLIP records are wanted for back-face decisions.
int gpu_ws_precise_nclip_enabled();
// The layer's projection: the display aspect, the anchor address, the HUD
// sprite flag and the mode (0 4:3, 1 full-wide projection, 2 native wide).
void gpu_ws_configure(int num, int den, u32 anchor, int hud_sprt, int mode);
// Only the local view is shown (no wide projection of the whole scene).
int gpu_ws_local_view_only();
// Width of the native-wide display in pixels; 0 when there is none.
int gpu_ws_display_width();

// Site functions for compiled overlay code: each stands in for one guest
// instruction at a cull site and gives the guest's own result while the cull
// margin is 0.
s32 psx_ws_x_margin();
s32 psx_ws_screen_x_bound(s32 value);
s32 psx_ws_player_x_bound(s32 value);
s32 psx_ws_cull_scale(s32 value, s32 half_extent);
s32 psx_ws_depth_bound(s32 value);
s32 psx_ws_plane_nx(s32 value);
s32 psx_ws_xclip_bound(s32 value);
u32 psx_ws_masked_reject(u32 value, u32 mask);
u32 psx_ws_cull_keep_result(u32 result, u32 keep);
int psx_ws_nclip_branch(u32 pc, u32 word, s32 value, int taken);
s32 psx_ws_backdrop_x(s32 value);
s32 psx_ws_backdrop_value(s32 value, s32 right, s32 delta);
u32 psx_ws_aspect_cone_result(u32 pc, u32 status, u32 object, s32 x, s32 z, s32 y);
s32 psx_ws_angle_widen(s32 angle);
struct CPUState;
// Where a game routine builds a sprite packet (tags it for the HUD layer).
void psx_ws_sprite_tag(CPUState *ctx);

// The netplay split screen: the guest sites that read the view width, whether
// the views are drawn on the native-wide surface, and the guest-RAM gate (the
// word at `address` equal to one of `values`; no values: always).
void gpu_ws_set_local_viewport_width_sites(const u32 *sites, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(u32 address, const u32 *values, int count);
