// Fake OpenXR records behind the renderer's services and a plug-in with the
// options the VR hook tests need.
#pragma once

#include <cstring>

#include "brv_mkb_world.h"
#include "brv_vr_aim.h"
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

// Where a synthetic weapon model lives in guest RAM: the instance the draw
// routine gets, its model record with the faces, and its vertex groups.
struct WeaponModel {
    u32 instance, model, faces, groups_record, groups;
};

// Face f refers to (group, index) three times.
inline void weapon_face(const WeaponModel &m, u32 f, int group, int i0, int i1, int i2) {
    const int idx[3] = {i0, i1, i2};
    for (int v = 0; v < 3; ++v)
        brv_mkb_world::w16(m.faces + 28u * f + 0x16u + 2u * v, static_cast<u16>(group << 8 | idx[v]));
    brv_mkb_world::w32(m.faces + 28u * f, 0xF0000000u | f);  // a marker in the first word
}

// A model that matches the weapon's row: its weapon faces first, then faces of group 0.
inline void place_weapon_model(const WeaponModel &m, int weapon, int extra_faces = 0) {
    using brv_mkb_world::w32;
    const BrvVrWeaponProfile &row = brv_vr_weapon_profiles[weapon];
    w32(m.instance + 0x7C, m.model);
    w32(m.model, m.faces);
    w32(m.model + 4, row.faces + extra_faces);
    w32(m.instance + 0x80, m.groups_record);
    w32(m.groups_record, m.groups);
    w32(m.groups_record + 4, row.end_group);
    for (int g = row.first_group; g < row.end_group; ++g)
        w32(m.groups + 8u * g + 4, row.vertex_counts[g - row.first_group]);
    const int group = weapon == 9 ? 11 : row.first_group;
    const int low = weapon == 9 ? 7 : 0;
    for (u32 f = 0; f < row.faces + static_cast<u32>(extra_faces); ++f) {
        if (f < row.weapon_faces)
            weapon_face(m, f, group, low, low + 1, weapon == 9 ? 120 : low + 2);
        else
            weapon_face(m, f, 0, 0, 1, 2);
    }
}

}  // namespace vr_aim_world
