// The arithmetic of the mouse-and-keyboard layer: mouse motion accumulated
// and scaled into camera angles (2^28 units per turn), the aim zoom, stick
// bytes from movement keys, the weapon-slot cycle, the look limits and the
// guest's view and shot matrices.
#pragma once

#include "psx_types.h"

inline constexpr s32 BRV_MKB_TURN = 1 << 28;
inline constexpr s32 BRV_MKB_PITCH_LIMIT = 0x2AA0000;
inline constexpr s32 BRV_MKB_MOUNTED_LIMIT = 0x2940000;

struct BrvMkbMouse {
    double x, y;  // pixels not yet turned into angles
};

// The camera's pitch and yaw as the player and its input block keep them.
struct BrvMkbLookPair {
    s32 pitch, yaw;
};

void brv_mkb_mouse_reset(BrvMkbMouse *mouse);
void brv_mkb_mouse_motion(BrvMkbMouse *mouse, double dx, double dy);
// 1 when the gain was usable and the whole angle units were taken out.
int brv_mkb_mouse_take_scaled(BrvMkbMouse *mouse, double gain, s32 *yaw, s32 *pitch);

// 0 for arguments outside their ranges.
double brv_mkb_look_gain(s32 look, s32 aim, s32 zoom_percent, double zoom_position);
double brv_mkb_zoom_step(double position, int aiming);
double brv_mkb_zoom_ease(double position);

// 0 (nothing changed) unless both pitches are within the limit.
int brv_mkb_apply_look(BrvMkbLookPair pairs[2], s32 yaw_delta, s32 pitch_delta);
s32 brv_mkb_mounted_yaw(s32 current, s32 base, s32 delta);
void brv_mkb_stick_pair(int left, int right, int forward, int backward, u32 *x, u32 *y);
// The slot to select, or -1.
int brv_mkb_weapon_slot(const s32 *slot_ids, int count, int current, int direction, int index);

void brv_mkb_view_matrix(s32 pitch, s32 yaw, const s32 position[3], s16 matrix[9], s32 translation[3]);
int brv_mkb_shot_matrix(const s32 from[3], const s32 to[3], s16 matrix[9]);
int brv_mkb_shot_angles(const s32 from[3], const s32 to[3], s32 *pitch, s32 *yaw);
