// What a mod may plug into the per-frame pad chain of a player (0 or 1): a
// controller source that supplies a whole controller state, and a pad
// transform that sees the resolved frame and returns the one to deliver.
// Every record a mod returns is checked; a bad one becomes an idle record of
// the same pad type. A removal owes exactly one idle "release" frame so that
// nothing stays held in the guest.
#pragma once

#include "psx_types.h"

struct VAVEreControllerState {
    u32 struct_size;  // 28
    u32 buttons;      // 0 = pressed, at most 0xFFFF
    u32 lx, ly, rx, ry;
    u32 analog;  // 0 or 1
};
static_assert(sizeof(VAVEreControllerState) == 28);

struct VAVErePadFrame {
    u32 struct_size;  // 44
    u32 player;
    u32 buttons;
    u32 lx, ly, rx, ry;
    u32 type;
    u32 extras_flags;  // 1 gamepad present, 2 left trigger axis, 4 right trigger axis, 8 from a controller source
    u32 left_trigger, right_trigger;
};
static_assert(sizeof(VAVErePadFrame) == 44);

struct VAVErePadOutput {
    u32 struct_size;  // 40
    u32 buttons;
    u32 type;
    u32 lx, ly, rx, ry;
    u32 negcon_i, negcon_ii, negcon_l;
};
static_assert(sizeof(VAVErePadOutput) == 40);

struct ModPadTransform;
using ModPadTransformCallback = int (*)(const VAVErePadFrame *frame, VAVErePadOutput *out,
                                        const ModPadTransform *transform, u32 player);
struct ModPadTransform {
    u32 struct_size;    // 24
    u32 allowed_types;  // mask over pad types 0..3
    u32 initial_type;
    u32 reserved;
    ModPadTransformCallback callback;
};
static_assert(sizeof(ModPadTransform) == 24);

using ModControllerSource = int (*)(VAVEreControllerState *out);

// The size a mod stamps into its transform record.
inline constexpr u32 MOD_PAD_TRANSFORM_SIZE = 24;

// Mod services.
int psx_mod_set_controller_source(u32 player, ModControllerSource source);
int psx_mod_set_controller_source_connected(u32 player, u32 connected);
int psx_mod_set_pad_transform(u32 player, const ModPadTransform *transform);

// Host side.
void mod_controller_source_begin_frame();
int mod_controller_source_present(int player);
int mod_controller_source_connected(int player);
int mod_controller_source_sample(int player, VAVEreControllerState *out, int *released);
void mod_controller_source_reset();
int mod_pad_transform_initial_type(int player);
int mod_pad_transform_run(int player, const VAVErePadFrame *frame, const VAVErePadOutput *base, VAVErePadOutput *out);
void mod_pad_transform_reset();
