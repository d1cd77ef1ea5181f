// Fake OpenXR records behind the renderer's services and a plug-in with the
// options the VR hook tests need.
#pragma once

#include <cstring>

#include "gpu_gl_renderer.h"
#include "psx_openxr_records.h"
#include "psx_vr_stereo_internal.h"

namespace vr_aim_world {

inline PsxOpenXrHands g_hands{};
inline PsxOpenXrInput g_input{};
inline int g_hands_ok = 1, g_input_ok = 1, g_surface_ok = 1;
inline PsxOpenXrSurface g_surfaces[4]{};
inline int g_surface_count = 0;

inline int fake_hands(PsxOpenXrHands *out) {
    if (!g_hands_ok) return 0;
    *out = g_hands;
    return 1;
}
inline int fake_input(PsxOpenXrInput *out) {
    if (!g_input_ok) return 0;
    *out = g_input;
    return 1;
}
inline int fake_surface(const PsxOpenXrSurface *record) {
    if (g_surface_count < 4) g_surfaces[g_surface_count] = *record;
    ++g_surface_count;
    return g_surface_ok;
}

inline void set_pose(PsxOpenXrHandPose &p, const float pos[3], const float q[4]) {
    p.active = 1;
    p.flags = 15;
    std::memcpy(p.position_m, pos, sizeof(p.position_m));
    std::memcpy(p.orientation_xyzw, q, sizeof(p.orientation_xyzw));
}

// Fresh hands at the origin, every pose facing forward.
inline void reset_hands(u32 age_ms = 10) {
    g_hands = PsxOpenXrHands{};
    g_hands.size = sizeof(g_hands);
    g_hands.focused = 1;
    g_hands.origin_valid = 1;
    g_hands.age_ms = age_ms;
    g_hands.origin_orientation_xyzw[3] = 1.0;
    const float pos[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1};
    for (auto &hand : g_hands.pose)
        for (auto &pose : hand) set_pose(pose, pos, q);
}

inline void install_services() {
    GlServices services{};
    services.psx_openxr_hands = fake_hands;
    services.psx_openxr_input = fake_input;
    services.psx_openxr_surface = fake_surface;
    gl_set_services(&services);
    g_hands_ok = g_input_ok = g_surface_ok = 1;
    g_surface_count = 0;
}

inline VrStereoOptions aim_options() {
    VrStereoOptions o{};
    o.weapon_aim = 1;
    o.weapon_pose = 1;
    o.units_per_meter = 1000.0;
    o.weapon_projection_scale = 16.0;
    o.weapon_model_units_per_meter = 1000.0;
    o.move_deadzone = 0.2;
    o.turn_gain = 0.78;
    return o;
}

}  // namespace vr_aim_world
