// The controller side of the serial port: two pad ports answering the pad
// protocol as a digital pad, an analog pad with configuration mode and
// rumble, a JogCon or a NeGcon; the host's setters and getters, the per-frame
// application of a pad frame, and the radial stick conversion.
#pragma once

#include "psx_types.h"

inline constexpr u8 PAD_TYPE_DIGITAL = 0;
inline constexpr u8 PAD_TYPE_ANALOG = 1;
inline constexpr u8 PAD_TYPE_JOGCON = 2;
inline constexpr u8 PAD_TYPE_NEGCON = 3;
inline constexpr u8 PAD_TYPE_REQ_NONE = 0xFF;
inline constexpr u8 PAD_TYPE_REQ_TOGGLE = 0xFE;

// One port's frame as every input path hands it over (8 bytes). Buttons:
// 0 = pressed. Axes: left X, left Y, right X, right Y, centred at 0x80.
struct PsxNetPad {
    u16 buttons;
    u8 axis[4];
    u8 type;
    u8 valid;
};
static_assert(sizeof(PsxNetPad) == 8);

struct SioPadInputHistory {
    u32 pressed_mask;  // inverted button word, 1 = pressed
    u32 generation;    // bumped on every type or connection change, never 0 after the first
    u32 press_count[16];
};
static_assert(sizeof(SioPadInputHistory) == 72);

// Per-port state, each array indexed by port 0 or 1.
struct SioPadPort {
    u8 pad_connected;  // bit per port
    u8 pad_analog[2];
    u8 pad_analog_device[2];
    u8 pad_type_req[2];
    u8 pad_supports_config[2];
    u8 pad_in_config[2];
    u8 analog_mode_locked[2];
    u16 pad_buttons[2];
    u8 pad_stick[2][4];
    u8 pad_rumble_map[2][6];
    u8 pad_rumble_small[2];
    u8 pad_rumble_large[2];
    u8 pad_jogcon_motor_command[2];
    u8 pad_jogcon_motor_strength[2];
    s8 pad_jogcon_last_steering[2];
    u8 pad_negcon_analog[2][3];
    SioPadInputHistory pad_input_history[2];
};

// Called by the serial port.
void pad_process_byte(u8 byte);
// Power-on values of both ports and an idle exchange (sio_init).
void sio_pad_power_on();
// A deselect or reset ends the exchange at once.
void sio_pad_exchange_idle();
u8 sio_pad_exchange_state();

void pad_commit_type(int port, int type);

// Host setters; a port above 1 does nothing.
void sio_connect_pad(int port);
void sio_set_pad_connected(int port, int connected);
void sio_set_pad_config_capable(int port, int capable);
void sio_set_pad_state(u16 buttons);
void sio_set_pad_state_slot(int port, u16 buttons);
void sio_set_pad_type(int port, int type, u8 s0, u8 s1, u8 s2, u8 s3);
void sio_set_pad_analog(int port, int analog, u8 s0, u8 s1, u8 s2, u8 s3);
void sio_reset_dualshock(int port);
void sio_set_pad_sticks(int port, u8 s0, u8 s1, u8 s2, u8 s3);
void sio_set_pad_negcon(int port, u8 value0, u8 value1, u8 value2);
void sio_request_pad_type(int port, int type);
int sio_toggle_pad_mode(int port);
void sio_set_legacy_cfg(int on);
void sio_netplay_canonicalize_session_pads();

// Host getters; a port above 1 gives the neutral value.
u16 sio_get_pad_buttons();
int sio_get_pad_buttons_slot(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);
void sio_get_pad_sticks(int port, u8 out[4]);
int sio_get_pad_rumble(int port, u8 *small_motor, u8 *large_motor);
int sio_get_pad_jogcon_motor(int port, u8 *command, u8 *strength);
void sio_get_pad_negcon(int port, u8 values[3]);
int sio_get_pad_mode_locked(int port);
int sio_get_pad_config_mode(int port);
int sio_get_legacy_cfg();
int sio_get_resolved_digital_pad(int port, SioPadInputHistory *history);

// Frame application by the host input layer and the determinism self-check.
void psx_pad_update_input(int port, const PsxNetPad *frame);
void psx_pad_apply_to_sio(int port, const PsxNetPad *frame);

// Gamepad axes (signed 16-bit) to pad stick bytes, radial deadzone and anti-deadzone.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8 *out_x, u8 *out_y);
