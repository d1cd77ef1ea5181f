// Once per host frame the players' devices become the two ports' pad frames:
// the sampling loop, the host's side of the resolver, the captures, the debug
// overrides, the PSX_HOLD_PADS holds, the gates that keep host input from the
// guest, the live analog/digital toggle and the save-state input guard.
// Main thread only.
#pragma once

#include "pad_external_input.h"
#include "player_input.h"
#include "psx_types.h"

union SDL_Event;

// What the host (and subsystems not built yet) answer; an empty entry means
// "off" (no UI capture, no netplay, no self-check, ...).
struct PadHostHooks {
    int (*ui_capture_active)();
    int (*savestate_guard_predicate)();  // a key or button is still held after a load
    void (*osd_push)(const char *text, int ms);
    int (*headless)();
    int (*netplay_active)();
    int (*netplay_resimulating)();
    int (*selfcheck_input_locked)();
    int (*selfcheck_resim_active)();
    int (*selfcheck_mash_override)(u32 *word);
    void (*selfcheck_note_pad)(int port, u16 buttons, u8 a0, u8 a1, u8 a2, u8 a3, u8 type);
    int (*savestate_menu_open)();
    int (*rewind_open)();
    int (*runtime_menu_open)();
    int (*offline_pad_count)();
    u32 (*p1_claimed_buttons)();
    int (*controller_mode_locked)();
    // The START diagnostics that compare offline and online input paths.
    int (*start_consumer_enabled)();
    u32 (*start_consumer_offline_frame)();
    void (*start_consumer_note)(int slot, u32 sim, u16 buttons);
    int (*start_bisect_enabled)();
    void (*start_bisect_log)(const char *path, u32 sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                             int resim);
    int (*netplay_start_held)(int player);  // START on the player's own device
};
void pad_sampling_set_host_hooks(const PadHostHooks *hooks);
const PadHostHooks &pad_host_hooks();

// The keyboard state the captures read (512 entries, true = held); null
// goes back to SDL's.
void pad_key_state_set(const bool *keys);
const bool *pad_key_state();
// Key events pushed into the host queue by a tool carry this keyboard; SDL
// keeps no state for them, so the event pump notes them here and the state
// above holds them until their release.
inline constexpr u32 PAD_INJECTED_KEYBOARD = 0x7E5D0001u;
void pad_key_note_event(const SDL_Event *event);

struct ModPresentationQuery {
    u32 struct_size;  // 48
    u32 player_number;
    u32 player;
    u32 requested_mode;
    u32 current_mode;
    u32 stick_active;
    u32 dpad_active;
    u32 buttons;
    u32 lx, ly, rx, ry;
};
static_assert(sizeof(ModPresentationQuery) == 48);
using ModPresentationPolicy = u32 (*)(const ModPresentationQuery *query);

struct ModControllerPolicy {
    ModPresentationPolicy policy;
    int mode;
    int config_capable;
};
extern ModControllerPolicy g_mod_controller_policy[2];
extern int g_mod_controller_mode_override[2];
extern u32 g_savestate_input_guard_min_until;
extern u32 g_savestate_input_guard_max_until;

int psx_mod_set_controller_mode_override(u32 player, u32 mode);
int psx_mod_set_controller_presentation_policy(u32 player, ModPresentationPolicy policy, u32 mode,
                                               u32 config_capable);
// Asks a policy; 0 without one, else the answer (any value).
u32 pad_policy_query(int player, ModPresentationQuery *query);

// Session start: policies, overrides, mod sources and transforms cleared.
void pad_sampling_session_reset();
// Sets both players from the settings' port devices, modes and dead zones,
// and the gamepad each prefers (a joystick instance id, -1 none; null: none).
void pad_players_from_settings(const char *const devices[2], const int modes[2], const int deadzones[2],
                               const int preferred_ids[2]);
// Session start: each port takes its player's pad profile with the sticks
// centred; `force_port1` connects port 1 whatever player 1's device.
void pad_ports_from_players(bool force_port1);

void sample_pad_into_sio(u32 override_word);
void apply_input_override_to_sio(u32 buttons);
void apply_input_override_port2(u32 buttons);
void set_pads_released();
void env_pad_hold_apply();
// Re-reads PSX_HOLD_PADS on the next call.
void env_pad_hold_forget();
bool local_mouse_live(int override_word);
int capture_pad_slot_view(int player, PsxNetPad *out, bool hold_neutral, bool analog_view);
int capture_pad_slot_exclusive(int player, PsxNetPad *out, int ignored);
bool live_pad_mode(int player);
void toggle_live_pad_mode(int player);
bool dev_any_input_enabled();
void dev_any_input_forget();
int pad_ext_guard_active(void *user);
// The resolver's table filled with the host callbacks.
PadExtOps pad_ext_host_ops();
