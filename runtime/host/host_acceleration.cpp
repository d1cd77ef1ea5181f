#include "host_acceleration.h"

#include <SDL3/SDL.h>

#include "config_apply.h"
#include "host_events.h"
#include "host_frame.h"
#include "host_keymap.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_state.h"
#include "psx_keybinds.h"

namespace {

bool s_key_was_down = false;
bool s_pad_was_down = false;
bool s_toggle_pad_was_down = false;

bool window_focused() { return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0; }

// A key player 1 plays with is not the host's while the game holds it.
bool turbo_key_down() {
    if (!sdl_window || g_headless || !window_focused()) return false;
    int count = 0;
    const bool *state = SDL_GetKeyboardState(&count);
    if (!state || count < SDL_SCANCODE_COUNT) return false;
    bool keys[SDL_SCANCODE_COUNT];
    psx_keybinds_host_keys(state, keys);
    return host_keymap_down(HOST_KEY_TURBO, keys, s32(SDL_GetModState())) != 0;
}

bool fast_forward_pad_down() {
    return hotkey_shortcut_down(HOST_PAD_HOTKEY_FAST_FORWARD, int(g_hotkey_pad_fast_forward));
}

}  // namespace

void host_acceleration_toggles() {
    const bool key = turbo_key_down();
    const bool pad = fast_forward_pad_down();
    const bool toggle_pad =
        hotkey_shortcut_down(HOST_PAD_HOTKEY_FAST_FORWARD_TOGGLE, int(g_hotkey_pad_fast_forward_toggle));
    if (g_fast_forward_toggle_mode && ((key && !s_key_was_down) || (pad && !s_pad_was_down))) fast_forward_toggle_flip();
    if (toggle_pad && !s_toggle_pad_was_down) fast_forward_toggle_flip();
    s_key_was_down = key;
    s_pad_was_down = pad;
    s_toggle_pad_was_down = toggle_pad;
}

void host_acceleration_tick() {
    g_fast_forward_held = !g_fast_forward_toggle_mode && (turbo_key_down() || fast_forward_pad_down()) ? 1 : 0;
}
