// VR controller input for the guest game: the pad source the stereo plug-in
// installs for player 0, and the synthetic controller tick its vblank runs.
#pragma once

#include "mod_pad_input.h"
#include "psx_openxr_records.h"
#include "psx_types.h"

// 1 with the state filled, 0 without usable input (a neutral pad follows).
int vr_controller_source(VAVEreControllerState *out);
// Result of the input override, or 0; the first step of every vblank.
int vr_synthetic_controller_tick();

// One pad axis of the game: centre byte, scales of both sides and gain.
struct BrvVrAxisEntry {
    u32 centre, negative_scale, positive_scale, gain;
};
// Axes 0 turn (lx), 1 forward (ly), 2 strafe (rx), then the response curve.
struct BrvVrAxisTables {
    BrvVrAxisEntry axis[3];
    u8 curve[128];
};

enum BrvVrPadButton : u32 {
    BRV_PAD_SELECT = 1u << 0,
    BRV_PAD_L3 = 1u << 1,
    BRV_PAD_R3 = 1u << 2,
    BRV_PAD_START = 1u << 3,
    BRV_PAD_UP = 1u << 4,
    BRV_PAD_RIGHT = 1u << 5,
    BRV_PAD_DOWN = 1u << 6,
    BRV_PAD_LEFT = 1u << 7,
    BRV_PAD_L2 = 1u << 8,
    BRV_PAD_R2 = 1u << 9,
    BRV_PAD_L1 = 1u << 10,
    BRV_PAD_R1 = 1u << 11,
    BRV_PAD_TRIANGLE = 1u << 12,
    BRV_PAD_CIRCLE = 1u << 13,
    BRV_PAD_CROSS = 1u << 14,
    BRV_PAD_SQUARE = 1u << 15,
};

void brv_vr_neutral_pad(VAVEreControllerState *out);
int brv_vr_menu_input_map(const PsxOpenXrInput *state, double dead_zone, VAVEreControllerState *out);
int brv_vr_input_map(const PsxOpenXrInput *state, double dead_zone, double turn_gain, const BrvVrAxisTables *tables,
                     int move_flag, VAVEreControllerState *out);
// The raw byte whose response is nearest the wanted share of the largest level.
int inverse_axis(const BrvVrAxisTables *tables, int axis, double wanted);
// The game's response to a raw byte.
int brv_vr_analog_response(const BrvVrAxisTables *tables, int axis, int raw);

// The guest's axis tables as the source reads them; 0 for an unexpected
// control configuration or axis record.
int brv_vr_read_axis_tables(int multiplayer, BrvVrAxisTables *out);
// Tests restart the synthetic counter.
void brv_vr_input_reset_for_test();
