// The mouse-and-keyboard layer's reach into the guest game: it recognises
// the player, input, camera and mounted-gun objects in guest RAM, checks the
// hooked code against reference signatures, and then writes guest RAM, calls
// or skips a guest function, or changes a register at a hooked instruction.
// Every hook checks first and otherwise leaves the game alone.
#pragma once

#include "psx_types.h"

struct CPUState;
struct BrvMkbMouse;

struct BrvMkbAim {
    double zoom;       // 0 normal view .. 1 fully aimed
    s32 aiming;
    s32 zoom_percent;  // the aimed view's zoom, 100..250
    u32 reticle_token; // sp of the frame that asked for a tight reticle
};

// Shared between one guest frame's camera update, pitch preparation, precise
// view and direct adjustments.
struct BrvMkbCameraState {
    u32 player;
    u32 camera;            // set after a pitch preparation, until its result is answered once
    u32 prepared_result;
    u32 call_in_progress;
};

inline constexpr int BRV_MKB_SITES = 22;

struct BrvMkbSite {
    u32 address;
    u32 word;  // the instruction that must stand there
};
const BrvMkbSite *brv_mkb_guest_sites();

// The checked code ranges.
enum BrvMkbRange : int {
    BRV_MKB_RANGE_INPUT_UPDATE = 0,
    BRV_MKB_RANGE_PLAYER_INPUT,
    BRV_MKB_RANGE_PLAYER_UPDATE,
    BRV_MKB_RANGE_GUN_UPDATE,
    BRV_MKB_RANGE_CAMERA_UPDATE,
    BRV_MKB_RANGE_PITCH_PREPARE,
    BRV_MKB_RANGE_VIEW,
    BRV_MKB_RANGE_VIEW_TAIL,
    BRV_MKB_RANGE_FIREARM_ZOOM,
    BRV_MKB_RANGE_RETICLE,
    BRV_MKB_RANGE_AIM,
    BRV_MKB_RANGE_SCOPE,
    BRV_MKB_RANGE_SHOT,
    BRV_MKB_RANGES,
};
// Start (inclusive) and end (exclusive) of a range; 0 for a bad index.
u32 brv_mkb_guest_range_start(int range);
u32 brv_mkb_guest_range_end(int range);
// FNV-1a over the range's bytes as guest RAM holds them now, taken before the
// last multiplication.
u32 brv_mkb_guest_signature(int range);
// Whether the range holds the code the hooks were written for; never while
// the range's reference value is unknown.
int brv_mkb_guest_signature_matches(int range);
// Tests stand in synthetic code: known = 0 forgets the value again.
void brv_mkb_guest_set_reference_for_test(int range, u32 value, int known);

int brv_mkb_guest_context();
int brv_mkb_guest_eligible();
int brv_mkb_guest_mounted();
int brv_mkb_guest_aim_kind();
int brv_mkb_guest_weapon_slot(int direction);

// Each returns nonzero when it acted.
int brv_mkb_guest_camera_update(CPUState *ctx, BrvMkbMouse *mouse, BrvMkbAim *aim, s32 look, s32 aim_sensitivity,
                                BrvMkbCameraState *camera);
int brv_mkb_guest_prepared_pitch(CPUState *ctx, BrvMkbCameraState *camera);
int brv_mkb_guest_precise_view(CPUState *ctx, u32 camera_player);
int brv_mkb_guest_update(CPUState *ctx, BrvMkbMouse *mouse, int captured, s32 look);
int brv_mkb_guest_select_weapon(CPUState *ctx, int slot);
int brv_mkb_guest_firearm_hook(CPUState *ctx, u32 site, BrvMkbAim *aim);
int brv_mkb_guest_tighten_reticle(CPUState *ctx, BrvMkbAim *aim);
int brv_mkb_guest_sniper_hook(CPUState *ctx, u32 site, int scope);
int brv_mkb_guest_shot_hook(CPUState *ctx, const BrvMkbAim *aim);
int brv_mkb_guest_direct_adjust(CPUState *ctx, u32 site, const BrvMkbCameraState *camera);
