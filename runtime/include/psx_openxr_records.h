// The size-stamped OpenXR records that cross to mods: controller input, hand
// poses and world-locked surfaces. Receivers check the first word against
// the size they know.
#pragma once

#include <cstddef>

#include "psx_types.h"

// Controller state of both hands (index 0 left, 1 right), size-stamped.
struct PsxOpenXrInput {
    u32 size;     // 96
    u32 focused;  // 1 with live or injected state, 0 when empty
    u32 active[2];
    u32 synthetic;
    float stick[2][2];  // x, y in [-1, 1]
    u64 sequence;       // one more at every successful read
    float trigger[2];   // [0, 1]
    float squeeze[2];
    u32 trigger_active[2];
    u32 squeeze_active[2];
    u32 buttons[2];  // bit 0 primary, 1 secondary, 2 menu, 3 stick click
    u32 buttons_active[2];
};
static_assert(offsetof(PsxOpenXrInput, sequence) == 40);
static_assert(offsetof(PsxOpenXrInput, buttons_active) == 88);
static_assert(sizeof(PsxOpenXrInput) == 96);

struct PsxOpenXrHandPose {
    u32 active;
    u32 flags;  // orientation valid 1, position valid 2, orientation tracked 4, position tracked 8
    float position_m[3];
    float orientation_xyzw[4];
};

// Grip and aim poses of both hands with the head origin they belong to.
struct PsxOpenXrHands {
    u32 size;  // 240
    u32 focused;
    u32 synthetic;
    u32 origin_valid;
    u64 sequence;
    s64 predicted_time;
    u32 age_ms;  // 0xFFFFFFFF when unknown
    double origin_position_m[3];
    double origin_orientation_xyzw[4];
    PsxOpenXrHandPose pose[2][2];  // [hand][0 grip, 1 aim]
};
static_assert(offsetof(PsxOpenXrHands, origin_position_m) == 40);
static_assert(offsetof(PsxOpenXrHands, pose) == 96);
static_assert(sizeof(PsxOpenXrHands) == 240);

// A world-locked flat panel drawn into both eyes for one frame.
struct PsxOpenXrSurface {
    u32 size;  // 64
    u32 slot;  // 0 or 1
    u32 width, height;  // 1..1024
    u32 flags;          // bit 0: face the viewer
    float position[3];  // LOCAL space, metres
    float orientation[4];
    float width_m, height_m;
    const u8 *pixels;  // RGBA rows from the panel's lower edge up
};
static_assert(offsetof(PsxOpenXrSurface, width_m) == 48);
static_assert(offsetof(PsxOpenXrSurface, pixels) == 56);
static_assert(sizeof(PsxOpenXrSurface) == 64);
