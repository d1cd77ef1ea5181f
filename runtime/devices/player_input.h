// The two host players: each drives its port from nothing, the keyboard binds
// or one SDL gamepad through the controller maps. Assignment follows
// hot-plugging (a GUID text pins a model; `preferred_id` keeps a player on its
// own physical device), a steering wheel makes the port a JogCon, and the
// profile the pad model presents (connected, mode, configuration capability)
// is pushed from here. Main thread only.
#pragma once

#include "input_config.h"
#include "psx_types.h"

#include "psx_jogcon_ffb_sdl.h"

struct SDL_Gamepad;

// The JogCon motor command and strength last driven (4 bits each).
struct PsxJogconMotor {
    u8 command;
    u8 strength;
};

inline constexpr int PLAYER_NONE = 0;
inline constexpr int PLAYER_KEYBOARD = 1;
inline constexpr int PLAYER_GAMEPAD = 2;

struct PlayerInput {
    int kind;
    char guid[40];  // empty: any gamepad
    int mode;       // 1 analog, 2 digital
    int deadzone;   // 0 or less: controller_deadzone
    SDL_Gamepad *gamepad;
    int instance;
    int preferred_id;
    u8 rumble_small, rumble_large;
    bool rumble_active, rumble_error_logged;
    bool wheel;
    PlayerHaptic ffb;
    PsxJogconMotor ffb_last;
    bool ffb_playing;
    bool ffb_open_tried;
};

extern PlayerInput g_players[2];
extern s32 controller_anti_deadzone;

// Back to the initial records (closing nothing).
void player_input_reset_records();
// A new session's serial port starts with no pad plugged in: the next refresh
// presents every player's pad again.
void player_input_forget_presented();
bool psx_controller_name_is_wheel(const char *name);
void set_player_device(PlayerInput &player, const char *name, int mode);
void refresh_player_devices();
void close_player(PlayerInput &player);
void close_players();
int psx_sdl_joystick_id_for_index(int index);
int p1_host_axis_value(void *user, int axis);
const PsxControllerMap &controller_map_for(const PlayerInput &player);
int controller_pad_buttons(const PsxControllerMap &map, SDL_Gamepad *gamepad, bool analog, int deadzone, u32 claimed);
bool controller_mapped_dpad_active(const PlayerInput &player, SDL_Gamepad *gamepad, int deadzone);
void pad_sticks_for(const PlayerInput &player, u8 out[4]);
void dev_any_controller_sticks(u8 out[4]);

struct PadSources {
    bool device;
    bool keyboard;
    bool any_gamepad;
};
int controller_policy_resolve_mode(int player, int player_number, int requested, const PadSources &sources,
                                   const PlayerInput &input, u16 buttons, const u8 axes[4]);
int assert_sio_pad_profile(int player, bool force_connected);
// The pads sit on a multitap whose ports have no analog support.
bool pads_on_digital_multitap();
