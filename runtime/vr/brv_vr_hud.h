// Wrist HUD of the "brv.vr.stereo" plug-in: the frame-wait hook starts a HUD
// frame, hands over the captured native HUD when one is wanted and places
// the panels; the scene draw asks which HUD parts the wrist replaces.
#pragma once

#include "psx_types.h"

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
