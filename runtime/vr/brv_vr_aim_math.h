// The tracked weapon's arithmetic: which faces of a known weapon model are
// the weapon, the transform that puts the model in the right hand, and the
// shot's origin and angles from the right controller's aim.
#pragma once

#include "psx_openxr_records.h"
#include "psx_types.h"

struct BrvVrWeaponProfile {
    u8 kind;
    u8 first_group;
    u8 end_group;  // exclusive
    u8 pad;
    u16 faces;
    u16 weapon_faces;
    u16 vertex_counts[6];  // from the first group
};
static_assert(sizeof(BrvVrWeaponProfile) == 20);

inline constexpr int kBrvVrWeapons = 13;
extern const BrvVrWeaponProfile brv_vr_weapon_profiles[kBrvVrWeapons];
// The guest shot record's kind per weapon; 0 for a weapon without controller aim.
extern const u32 brv_vr_shot_kinds[kBrvVrWeapons];

// 1 a weapon face, 0 a face of other groups, -1 an index beyond its group.
int brv_vr_weapon_face(const BrvVrWeaponProfile *row, const int groups[3], const int indices[3]);

// The guarded inverse used for the game camera's rotation.
int brv_vr_matrix_inverse(const double matrix[9], double out[9]);

// W = s·A·R, w = A·t − W·pivot; 1 or 0.
int brv_vr_weapon_transform(const double A[9], const double R[9], const double t[3], double scale,
                            const double pivot[3], double out_W[9], double out_w[3]);

// Fresh (at most max_age_ms), focused, with an origin, and the right hand's
// pose (0 grip, 1 aim) active with orientation and position valid.
bool brv_vr_hands_usable(const PsxOpenXrHands *hands, int pose, u32 max_age_ms);

// Position (three 16.16 words) and pitch, yaw (two 16.16 words in the
// guest's 4096-to-a-turn angle) of the right aim in guest world space.
int brv_vr_aim_shot(const PsxOpenXrHands *hands, const double camera_inverse[9], const double camera_translation[3],
                    double units_per_meter, s32 out_position[3], s32 out_angles[2]);
