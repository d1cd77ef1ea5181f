/*
 * Answers reads of the local pads for mods and feeds debug input into SDL's event queue. The
 * digital pad read is a state machine kept in the caller's structure: it advances at most once per
 * frame, repeats its mask within a frame and restarts when the frames or the history generation do
 * not follow on. A read that returns 0 gives no usable answer. The push functions only queue
 * events, so their input takes effect when the queue is next processed.
 */
#include "host_input_services.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "host_frame.h"
#include "host_output.h"
#include "host_services.h"
#include "host_state.h"
#include "local_mouse.h"
#include "mod_pad_input.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "psx_keybinds.h"
#include "sio.h"
#include "sio_pad.h"

namespace {

// Limits both the new presses of one button in a frame and its backlog, so old presses are not
// played back over many later frames.
constexpr u32 kMaxPressesPerFrame = 4;

int input_services_ask(int (*entry)()) { return entry ? entry() : 0; }

// Asking the frame's getter here would spend a frame of a timed press or route.
bool debug_override_active() { return input_services_ask(host_services().debug_input_override_active) != 0; }

// The reads that cannot answer: the state starts over.
bool digital_pad_unavailable(u32 player, SioPadInputHistory *history) {
    // One true test is enough to refuse. The history is filled by the last test, so it may be used
    // only when this returns false.
    return s_digital_pad_injected_frame || player != 0 || debug_override_active() || g_offline_pad_count != 1 ||
           !local_mouse_live(-1) || psx_local_mouse_installed() || sio_get_multitap() ||
           mod_controller_source_present(0) || g_mod_controller_policy[0].policy ||
           g_mod_controller_mode_override[0] >= 0 || mod_pad_transform_initial_type(0) >= 0 ||
           !sio_get_resolved_digital_pad(0, history);
}

// Takes the current counts as the baseline, so earlier presses are not replayed, and the caller's
// hint as the mask. It returns 0, so this read gives no mask, but another read in the same frame
// returns the hint.
int restart(PsxModDigitalPadState *state, const SioPadInputHistory &history, u32 hint) {
    std::memset(state->backlog, 0, sizeof state->backlog);
    std::memcpy(state->last_count, history.press_count, sizeof state->last_count);
    state->generation = history.generation;
    state->frame = s_frame_count;
    state->mask = hint & 0xFFFF;
    state->valid = 1;
    return 0;
}

// Presses counted since the last frame, none lost: a press seen only between
// frames is reported for one frame, and a release for at least one.
int next_frame(PsxModDigitalPadState *state, const SioPadInputHistory &history, u32 hint) {
    u32 advance[16];
    // The limits are checked for all sixteen buttons before any is advanced. A backlog of 3 with 2
    // new presses makes 5, which is over the limit and restarts the state.
    for (int n = 0; n < 16; ++n) {
        advance[n] = history.press_count[n] - state->last_count[n];
        if (advance[n] > kMaxPressesPerFrame || state->backlog[n] + advance[n] > kMaxPressesPerFrame)
            return restart(state, history, hint);
    }
    u32 mask = 0;
    for (int n = 0; n < 16; ++n) {
        const u32 bit = 1u << n;
        state->backlog[n] += advance[n];
        state->last_count[n] = history.press_count[n];
        const bool held = (history.pressed_mask & bit) != 0;
        // A button already reported goes up if another press is waiting, since there must have
        // been a release between the two. Two taps between frames are thus reported as on, off,
        // on, off over four frames.
        if (state->mask & bit) {
            if (held && state->backlog[n] == 0) mask |= bit;
        } else if (state->backlog[n] > 0) {
            mask |= bit;
            --state->backlog[n];
        } else if (held) {
            // Held with no press counted, for example after a restart whose hint lacked this
            // button.
            mask |= bit;
        }
    }
    state->mask = mask;
    state->frame = s_frame_count;
    return 1;
}

SDL_WindowID game_window_id() { return sdl_window ? SDL_GetWindowID(sdl_window) : 0; }

}  // namespace

int psx_mod_read_local_pad_sticks(u32 player, u8 *out) {
    if (!out) return 0;
    // Centred before the refusals below, so the caller gets neutral sticks even when the result is
    // 0.
    std::memset(out, 0x80, 4);
    const HostServices &services = host_services();
    // The player number is checked here, before it is used as an index into g_players.
    if (input_services_ask(services.netplay_active) || input_services_ask(services.netplay_resimulating) || player > 1) return 0;
    const PlayerInput &p = g_players[player];
    const bool keyboard = p.kind == PLAYER_KEYBOARD;
    const bool gamepad = p.kind == PLAYER_GAMEPAD && p.gamepad;
    if (!keyboard && !gamepad) {
        // With no device assigned, only the first player can still get an answer, and only while
        // any-input is enabled. The keyboard fills the bytes first, then the controllers get the
        // same buffer.
        if (player != 0 || !dev_any_input_enabled()) return 0;
        psx_keybinds_sticks(pad_key_state(), 1, &out[0], &out[1], &out[2], &out[3]);
        dev_any_controller_sticks(out);
        return 1;
    }
    // The key bindings number players from 1, this function from 0.
    if (keyboard)
        psx_keybinds_sticks(pad_key_state(), int(player) + 1, &out[0], &out[1], &out[2], &out[3]);
    else
        pad_sticks_for(p, out);
    return 1;
}

int psx_mod_read_digital_pad(u32 player, PsxModDigitalPadState *state, u32 buttons_hint, u32 *out) {
    // The size must match before anything is written, because the code below clears and fills the
    // whole structure.
    if (!state || state->struct_size != sizeof(PsxModDigitalPadState) || !out) return 0;
    SioPadInputHistory history{};
    if (digital_pad_unavailable(player, &history)) {
        // Clearing also drops the valid flag, so the next read that can answer restarts. The size
        // is put back, or the check above would refuse that read.
        std::memset(state, 0, sizeof *state);
        state->struct_size = sizeof(PsxModDigitalPadState);
        return 0;
    }
    // State from frame 10 can be continued in frames 10 and 11; at frame 12 a frame was missed and
    // the counts can no longer be assigned to frames.
    const bool continuous = state->valid && state->generation == history.generation &&
                            (s_frame_count == state->frame || s_frame_count == state->frame + 1);
    if (!continuous) return restart(state, history, buttons_hint);
    // A second read in the same frame skips the advance, so it returns the same mask and uses up
    // no waiting press.
    if (s_frame_count != state->frame && !next_frame(state, history, buttons_hint)) return 0;
    *out = state->mask;
    return 1;
}

int psx_debug_push_host_key(const char *name, int down, u16 mod) {
    const SDL_Scancode scancode = name ? SDL_GetScancodeFromName(name) : SDL_SCANCODE_UNKNOWN;
    if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.timestamp = SDL_GetTicksNS();
    event.key.windowID = game_window_id();
    // Marks the event with the injected keyboard's ID instead of a real device's.
    event.key.which = PAD_INJECTED_KEYBOARD;
    event.key.scancode = scancode;
    // The key is looked up without modifiers; mod travels separately in the event.
    event.key.key = SDL_GetKeyFromScancode(scancode, SDL_KMOD_NONE, false);
    event.key.mod = mod;
    event.key.down = down != 0;
    return SDL_PushEvent(&event) ? 1 : 0;
}

int psx_debug_push_host_button(const char *name, int down) {
    const SDL_GamepadButton button = name ? SDL_GetGamepadButtonFromString(name) : SDL_GAMEPAD_BUTTON_INVALID;
    // An event for no gamepad would reach nothing.
    if (button < 0 || !g_players[0].gamepad) return 0;
    SDL_Event event{};
    event.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    event.gbutton.timestamp = SDL_GetTicksNS();
    // Addressed to the first player's gamepad by its instance, which is why a gamepad must be
    // open.
    event.gbutton.which = SDL_JoystickID(g_players[0].instance);
    event.gbutton.button = u8(button);
    event.gbutton.down = down != 0;
    return SDL_PushEvent(&event) ? 1 : 0;
}

// The motion is queued first, so the pointer position precedes the action. A nonzero wheel sends a
// turn; otherwise a left click is sent. If a push fails the result is 0, but events already queued
// stay there.
int psx_debug_push_host_mouse(float x, float y, float wheel) {
    const SDL_WindowID window = game_window_id();
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.timestamp = SDL_GetTicksNS();
    motion.motion.windowID = window;
    motion.motion.x = x;
    motion.motion.y = y;
    if (!SDL_PushEvent(&motion)) return 0;
    if (wheel != 0) {
        SDL_Event turn{};
        turn.type = SDL_EVENT_MOUSE_WHEEL;
        turn.wheel.timestamp = SDL_GetTicksNS();
        turn.wheel.windowID = window;
        turn.wheel.y = wheel;
        turn.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        turn.wheel.mouse_x = x;
        turn.wheel.mouse_y = y;
        return SDL_PushEvent(&turn) ? 1 : 0;
    }
    // The press must be queued before the release to make a complete click.
    for (const bool down : {true, false}) {
        SDL_Event click{};
        click.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        click.button.timestamp = SDL_GetTicksNS();
        click.button.windowID = window;
        click.button.button = SDL_BUTTON_LEFT;
        click.button.down = down;
        click.button.clicks = 1;
        click.button.x = x;
        click.button.y = y;
        if (!SDL_PushEvent(&click)) return 0;
    }
    return 1;
}
