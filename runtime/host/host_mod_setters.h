// The host settings mods choose for one session. Each setter checks its
// arguments, stores the choice where the host frame, the pacing or the
// session start reads it, and logs "mod selected" on standard output or
// "mod rejected" on standard error; 1 taken, 0 refused. The session start
// returns every one of them to its start value before the plug-ins activate.
#pragma once

#include "psx_types.h"

int psx_mod_set_native_vblank_rate(u32 rate);
int psx_mod_set_frame_interpolation(u32 rate);
int psx_mod_set_frame_interpolation_blend(u32 blend);
int psx_mod_set_frame_interpolation_source(u32 source);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char *path);
// Applied by the session start.
int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames);
int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget);
int psx_mod_set_fixed_display_aspect(u32 num, u32 den);
int psx_mod_set_adaptive_display_aspect(u32 num, u32 den);
int psx_mod_set_host_rumble(u32 player, int on, u32 strength);
int psx_mod_allow_direct_shortcut(u32 index);
int psx_mod_set_widescreen_hud_size(u32 size);
void psx_mod_set_texture_filter(u32 filter);
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);
int psx_smooth_60fps_set(int on);
// A strength outside 0..1 keeps the previous one; 1 when the OpenGL presenter took it.
int psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float *strength);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();
// Whether a plug-in set the scanlines this session, which the session's look
// set-up then keeps; the session start clears it before the plug-ins activate.
bool host_mod_scanlines_chosen();
void host_mod_look_reset();

// Called once per host frame, in registration order; null is ignored.
void mod_register_frame_hook(void (*hook)());
// The host frame's mod slot: every registered hook.
void host_run_mod_frame_hooks();
// The setters the mod runtime reaches through its host table.
void host_attach_mod_setters();
