// The compiled-in plug-in "brv.vr.stereo": the guest game in stereo on the
// desktop or in a headset. A static initialiser reads the PSX_VR_ options
// and registers the guest hooks; at the game's frame-wait routine both eyes
// are drawn again inside a render-pass pair by replaying the game's own draw
// routines. Emulation thread only; all state is file-static.
#pragma once

#include "psx_types.h"

struct CPUState;
struct VAVEreRenderPass;
struct VAVEreRenderView;

inline constexpr const char *PSX_VR_STEREO_PLUGIN_ID = "brv.vr.stereo";

struct VrStereoOptions {
    int projective, probe, frame_trace;
    u32 target;
    int axis;
    s32 offset;
    int interp;
    u32 interp_hz;
    int pass_probe, pass_watchdog, pass_draw;
    int stereo, openxr;
    int head_frustum;  // 2 or more also keeps every node
    int weapon_pose, laser;
    double laser_range_m, laser_origin_m;
    int laser_axis;
    double laser_sign;
    double laser_muzzle[3];
    int laser_ray, laser_tri;
    double laser_dot;
    int laser_bright;
    int mp_control;
    int menu_surface;
    double menu_distance, menu_width;
    double weapon_model_units_per_meter, weapon_projection_scale;
    double weapon_pivot[3];
    int weapon_aim, movement;
    double move_deadzone, turn_gain;
    int one_stick;
    double head_yaw_deg;
    double head_position[3];
    int authored_focal;
    double eye_scale;
    int eye_profile_quest3;
    int desktop_fov;
    double ipd_mm, units_per_meter, world_scale;
    s32 eye_offset;
    u32 draw_mask;
    int hud_icon, text;
    int stereo_fault, stereo_fault_hold;
    s32 rect[4];  // x, y, width, height of the probe pass
    int rect_alt;
};

// Reads every option from the environment and applies the derived settings.
VrStereoOptions vr_stereo_read_options();
const VrStereoOptions &psx_vr_stereo_options();

// The static initialiser: reads the options, logs and registers the hooks.
void psx_register_brv_vr_stereo_plugin();
void vr_entity_activate();
void vr_surface_vblank();

// The stereo frame.
void vr_wait_entry(CPUState *ctx, u32 address);
int vr_stereo_fn(CPUState *ctx, void *user, int eye);
int vr_draw_scene(CPUState *ctx, const VAVEreRenderPass *request);
int vr_draw_mp_control(CPUState *ctx, const VAVEreRenderPass *request);
int vr_hud_only_draw(CPUState *ctx, void *user, int alpha_q16);

// Probes and faults.
void vr_geo_entry(CPUState *ctx, u32 address);
void vr_render_entry(CPUState *ctx);
void vr_vsync_entry(CPUState *ctx);
int vr_pass_fn(CPUState *ctx, void *user, int phase);
void vr_watchdog_inject(CPUState *ctx);

// Plug-in state the other VR modules read.
int psx_vr_stereo_in_pass();
int psx_vr_stereo_current_eye();
const VAVEreRenderView *psx_vr_stereo_eye_view(int eye);
u32 psx_vr_stereo_success_count();
int psx_vr_stereo_menu_flat();
int psx_vr_stereo_mp_scene();
// 1 when the multiplayer code is resident in guest memory.
int psx_vr_mp_resident();
// The active camera object's guest address.
u32 psx_vr_active_camera();
