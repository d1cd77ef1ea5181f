// Tracked weapon, controller aiming, eye-frustum culling with the camera
// cache, and the laser pointer of the "brv.vr.stereo" plug-in. The stereo
// plug-in registers these handlers and calls the frame and eye hooks around
// its stereo render; everything runs on the emulation thread.
#pragma once

#include "psx_openxr_records.h"
#include "psx_types.h"
#include "vr_head_frustum.h"
#include "vr_laser.h"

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

// What the hooks keep between calls, for tests and the laser.
const VrCameraCache &brv_vr_camera_cache();
u32 brv_vr_level_root();  // 0 when no root box was seen this frame
const VrLaserFrame &brv_vr_laser_frame();
void brv_vr_aim_reset_for_test();
// Tests see the laser's GPU words; null restores the GPU port.
void brv_vr_laser_set_writer_for_test(void (*write)(u32 address, u32 value));
// The four NTSC frames a camera cache stays usable for shots.
inline constexpr u64 kBrvVrCameraCacheCycles = 2257920u;

// The tracked weapon's arithmetic.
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
