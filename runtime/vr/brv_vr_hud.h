// Wrist HUD of the "brv.vr.stereo" plug-in: the frame-wait hook starts a HUD
// frame, hands over the captured native HUD when one is wanted and places
// the panels; the scene draw asks which HUD parts the wrist replaces.
#pragma once

#include "psx_types.h"

inline constexpr int kBrvHudCaptureW = 512, kBrvHudCaptureH = 240;
inline constexpr int kBrvHudImageW = 256, kBrvHudImageH = 128;

struct BrvVrHudRegion {
    int x, y, w, h;
};
// Slot 0 the left panel, 1 the right one.
extern const BrvVrHudRegion brv_vr_hud_regions[2];

// One panel recovered from the captures: RGBA rows from the region's lower
// edge up; the solid pixel count, or -1 when the captures differ by more than
// the background.
int brv_vr_hud_extract_region(const u8 *black, const u8 *white, const BrvVrHudRegion &region, u8 *out);

// Starts a frame: replacement mask and native-ready 0, pixel aspect from the
// left eye's focal ratio.
void brv_vr_hud_frame(float aspect);
// Bit 0: left HUD replaced, bit 1: right HUD replaced.
u32 brv_vr_hud_replacement_mask();
// 1 when the native HUD capture is wanted this frame.
int brv_vr_hud_wants_native();
// Two 512 x 240 RGBA images (HUD over black, over white), or two nulls to
// clear; 1 when at least one panel was extracted.
int brv_vr_hud_set_native(const u8 *over_black, const u8 *over_white);
// Places the panels for this frame.
void brv_vr_hud_prepare();

float brv_vr_hud_pixel_aspect();
// Bit 0: a left image was extracted this frame, bit 1: a right image.
u32 brv_vr_hud_native_ready();
// The slot's image and its size in use.
const u8 *brv_vr_hud_image(int slot, int *width, int *height);
// Tests start a fresh run: flags and images as at process start.
void brv_vr_hud_reset_for_test();
// Native HUD hand-overs so far, and whether the last one carried both images.
u64 brv_vr_hud_handoffs(int *last_had_images);
