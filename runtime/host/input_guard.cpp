/*
 * Sets the deadlines for withholding guest input and tests whether a confirming key or button is
 * still down. Arming writes both deadlines, and the test clears both once nothing is held.
 */
#include "input_guard.h"

#include <SDL3/SDL.h>

#include "pad_sampling.h"
#include "psx_keybinds.h"

void host_input_guard_arm() {
    const u32 now = u32(SDL_GetTicks());
    g_savestate_input_guard_min_until = now + INPUT_GUARD_MIN_MS;
    g_savestate_input_guard_max_until = now + INPUT_GUARD_MAX_MS;
    // The 32-bit tick sum wraps after about 49 days and could land on 0, so that one value moves
    // to 1.
    if (g_savestate_input_guard_max_until == 0) g_savestate_input_guard_max_until = 1;  // 0 means "none"
}

namespace {

bool any_gamepad_button_held() {
    int count = 0;
    SDL_JoystickID *ids = SDL_GetGamepads(&count);
    if (!ids) return false;
    bool held = false;
    for (int i = 0; i < count && !held; ++i) {
        SDL_Gamepad *pad = SDL_GetGamepadFromID(ids[i]);
        // A pad not yet open is opened for this read and closed again; one already open belongs to
        // other code and stays open.
        const bool opened_here = pad == nullptr;
        if (opened_here) pad = SDL_OpenGamepad(ids[i]);
        if (!pad) continue;
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT && !held; ++b)
            held = SDL_GetGamepadButton(pad, SDL_GamepadButton(b));
        if (opened_here) SDL_CloseGamepad(pad);
    }
    SDL_free(ids);
    return held;
}

}  // namespace

int savestate_input_guard_active() {
    const bool *keys = pad_key_state();
    bool held = keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                         keys[SDL_SCANCODE_L]);
    // The binds' word is active-low: any cleared bit is a held pad button.
    held = held || (keys && (psx_keybinds_pad_word(keys, 1) & 0xFFFF) != 0xFFFF);
    held = held || any_gamepad_button_held();
    if (held) return 1;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return 0;
}
