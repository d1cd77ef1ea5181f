// Stand-in until the widescreen layer lands: projections are not counted.
#include "widescreen.h"

void psx_ws_note_gte_project(int) {}
int gpu_ws_present_native_43() { return 0; }
void gpu_ws_note_gte_sxy(s32, s32) {}
int gpu_ws_precise_nclip_enabled() { return 0; }
void gpu_ws_configure(int, int, u32, int, int) {}
int gpu_ws_local_view_only() { return 0; }
int gpu_ws_display_width() { return 0; }

// No cull margin: every site gives what the guest instruction gives.
s32 psx_ws_x_margin() { return 0; }
s32 psx_ws_screen_x_bound(s32 value) { return value; }
s32 psx_ws_player_x_bound(s32 value) { return value; }
s32 psx_ws_cull_scale(s32 value, s32) { return value; }
s32 psx_ws_depth_bound(s32 value) { return value; }
s32 psx_ws_plane_nx(s32 value) { return value; }
s32 psx_ws_xclip_bound(s32 value) { return value; }
// The second argument plays no part: any nonzero value gives 1.
u32 psx_ws_masked_reject(u32 value, u32) { return value != 0 ? 1u : 0u; }
u32 psx_ws_cull_keep_result(u32 result, u32) { return result; }
// The branch decision already made by the caller is handed back, whatever the other arguments
// hold.
int psx_ws_nclip_branch(u32, u32, s32, int taken) { return taken; }
// Unlike its neighbours this one can change the value: only the low 16 bits are kept,
// sign-extended, so 0xFFFF becomes -1.
s32 psx_ws_backdrop_x(s32 value) { return s16(value); }
s32 psx_ws_backdrop_value(s32 value, s32, s32) { return value; }
// Of the six arguments only the second, status, is used.
u32 psx_ws_aspect_cone_result(u32, u32 status, u32, s32, s32, s32) { return status; }
s32 psx_ws_angle_widen(s32 angle) { return angle; }
void psx_ws_sprite_tag(CPUState *) {}

// The setters drop their arguments, so null lists and any count are accepted.
void gpu_ws_set_local_viewport_width_sites(const u32 *, int) {}
void gpu_ws_set_local_viewport_native_wide(int) {}
void gpu_ws_set_local_viewport_state_gate(u32, const u32 *, int) {}
