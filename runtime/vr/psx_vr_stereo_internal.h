// State and helpers shared by the stereo plug-in's sources.
#pragma once

#include "gte_projection.h"
#include "psx_types.h"
#include "psx_vr_stereo.h"
#include "render_pass.h"

inline constexpr double kVrDefaultUnitsPerMeter = 48000.0 / 67.0;
inline constexpr u32 kVrWaitAddress = 0x80090B80u;
inline constexpr u32 kVrMpWaitAddress = 0x8008CE50u;
inline constexpr u32 kVrHudCaptureBytes = 983040u;

struct VrRenderEntry {
    u32 a0, hits;
};
struct VrPatchEntry {
    u32 entity;
    s16 x, y, z;
    u8 used, patched;
};
// An entity the probe has already described.
struct VrSeenEntry {
    u32 entity;
    u8 used;
};

struct VrStereoState {
    VrStereoOptions opt{};
    VAVEreRenderView views[2]{};
    int current_eye = 0;
    int in_pass = 0;
    u32 stereo_successes = 0;
    int scene_age = 4;
    int native_state = -1;
    int menu_flat = 0, mp_scene = 0;
    int prev_menu_flat = -1, prev_mp_scene = -1;
    VAVEreRenderPass eye_request{};
    VAVEreRenderPass stereo_request{};
    // Probes and faults.
    u32 geo_calls = 0, render_calls = 0, render_distinct = 0, entity_calls = 0;
    u32 vsync_hits = 0, vsync_calls = 0, probe_runs = 0;
    int cull_logged = 0;
    VrRenderEntry render_table[512]{};
    VrPatchEntry patch_table[256]{};
    VrSeenEntry seen_table[256]{};
    int stereo_fault_injected = 0, watchdog_fired = 0;
    int geometry_depth = 0;
};

extern VrStereoState g_vr;

// Presentation: 1 flat native surface (mode 0), 0 stereo frames (mode 1).
void vr_set_native_state(int state);

// Guest memory helpers.
inline bool vr_guest_ram(u32 p) { return p >= 0x80000000u && p <= 0x801FFFFFu; }
// Runs a guest routine with a0..a2 set and ra kept.
void vr_call(CPUState *ctx, u32 address, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0);
// A GP0 fill of the rectangle with a 24-bit colour.
void vr_fill_rect(const VAVEreRenderPass &r, u32 colour);

// The registered filters: the probe parts, the fault sites, then the aim module.
s32 vr_probe_vertices_filter(CPUState *ctx, u32 address);
s32 vr_probe_geometry_filter(CPUState *ctx, u32 address);
s32 vr_probe_frustum_filter(CPUState *ctx, u32 address);
void vr_probe_mp_level_entry(CPUState *ctx, u32 address);

// Tests start from a fresh plug-in with the given options.
void vr_stereo_reset_for_test(const VrStereoOptions &options);
VrStereoState &vr_stereo_state_for_test();
