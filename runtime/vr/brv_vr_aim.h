// Tracked weapon, controller aiming, eye-frustum culling with the camera
// cache, and the laser pointer of the "brv.vr.stereo" plug-in. The stereo
// plug-in registers these handlers and calls the frame and eye hooks around
// its stereo render; everything runs on the emulation thread.
#pragma once

#include "psx_types.h"

struct CPUState;

// Guest hooks as the stereo plug-in registers them. A filter returning
// nonzero has produced the guest routine's result and the routine is skipped.
s32 vr_head_frustum_filter(CPUState *ctx, u32 address);
s32 vr_weapon_geometry_filter(CPUState *ctx, u32 address);
s32 vr_weapon_vertices_filter(CPUState *ctx, u32 address);
void vr_shot_basis_entry(CPUState *ctx, u32 address);
void vr_mp_level_entry(CPUState *ctx);

// Start of a frame-wait hook: clears the level-root flag of the frame.
void brv_vr_aim_frame_begin();
// Laser grip of this frame, read by the frame-wait hook from the controllers.
void brv_vr_aim_set_laser_grip(int on);
// Start of each eye: clears the weapon flags and the laser-valid flag.
void brv_vr_aim_eye_begin();
// After the stereo render: weapon flags off.
void brv_vr_aim_frame_end();

// Draws the laser into the current eye after a successful scene draw.
void vr_laser_draw();
