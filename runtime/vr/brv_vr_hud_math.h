// The wrist HUD: the guest's two HUD panels recovered with their coverage
// from a capture over black and one over white, and placed as small
// surfaces above the tracked hands.
#pragma once

#include "psx_openxr_records.h"
#include "psx_types.h"

inline constexpr int kBrvHudCaptureW = 512, kBrvHudCaptureH = 240;
inline constexpr int kBrvHudImageW = 256, kBrvHudImageH = 128;

struct BrvVrHudRegion {
    int x, y, w, h;
};
// Slot 0 the left panel, 1 the right one.
extern const BrvVrHudRegion brv_vr_hud_regions[2];

// One panel: RGBA rows from the region's lower edge up; returns the solid
// pixel count, or -1 when the captures differ by more than the background.
int brv_vr_hud_extract_region(const u8 *black, const u8 *white, const BrvVrHudRegion &region, u8 *out);

void brv_vr_hud_frame(float aspect);
float brv_vr_hud_pixel_aspect();
u32 brv_vr_hud_replacement_mask();
u32 brv_vr_hud_native_ready();
int brv_vr_hud_wants_native();
int brv_vr_hud_set_native(const u8 *black, const u8 *white);
void brv_vr_hud_prepare();
// The slot's image and its size in use.
const u8 *brv_vr_hud_image(int slot, int *width, int *height);
// Tests start a fresh run: flags and images as at process start.
void brv_vr_hud_reset_for_test();
