/*
 * Drains the SDL queue and turns what remains into host actions, and tests whether a gamepad
 * shortcut is held. An event passes the pad key note first, then the local mouse layer and the
 * input sink, either of which may consume it before the switch sees it. Key presses run down an
 * ordered list of bindings where the first match usually ends the search. Optional host services
 * are called through function pointers that may be null. Ending a netplay session is signalled by
 * a 0 that travels from the key handler through the drain to the caller.
 */
#include "host_events.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "disc_tray.h"
#include "runtime_menu.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_services.h"
#include "host_state.h"
#include "host_video.h"
#include "local_mouse.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "session_control.h"

int savestate_menu_open = 0;
int savestate_menu_slot = 0;
// Holds the SDL keycode of the press that opened the menu, whatever key is bound to it.
s32 savestate_menu_open_key = 0;
int savestate_menu_key_direction = 0;
int savestate_menu_ignore_toggle_release = 0;
int s_window_fullscreen = 0;
int s_fps_telemetry_enabled = -1;
u64 s_fps_last_time = 0;
u64 s_fps_last_frame = 0;
// Window title to put back when the FPS readout is switched off; empty when there is none to
// restore.
std::string s_fps_base_title;
int g_rewind_enabled = 0;

namespace {

constexpr int kBackButton = SDL_GAMEPAD_BUTTON_BACK;
constexpr int kMiscButton = SDL_GAMEPAD_BUTTON_MISC1;
// Highest button index accepted. The range check and the width of a shortcut mask both depend on
// it.
constexpr int kLastButton = 25;

// The fallback decides what a missing service means, so each caller picks the answer that suits
// its question.
int ask(int (*entry)(), int fallback) { return entry ? entry() : fallback; }

bool netplay() { return ask(host_services().netplay_active, 0) != 0; }
bool rewind_open() { return ask(host_services().rewind_is_open, 0) != 0; }

void osd(const char *text, int ms) { host_osd_push(text, ms); }

// Only passes the request on. The caller must also return 0 so that the drain stops.
void soft_exit(const char *reason) {
    if (const auto exit = host_services().netplay_soft_exit) exit(reason);
}

// Without a window there is no focus to lose, so the checks that use this let the input through.
bool events_window_focused() {
    if (!sdl_window) return true;
    return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void gamepad_removed(SDL_JoystickID which) {
    // The instance id is compared only while the player has a gamepad open, since the id alone
    // does not show that the slot is in use.
    const bool ours = (g_players[0].gamepad && g_players[0].instance == int(which)) ||
                      (g_players[1].gamepad && g_players[1].instance == int(which));
    if (!ours) return;
    close_players();
    refresh_player_devices();
}

void misc_button(SDL_JoystickID which) {
    if (!events_window_focused()) return;
    for (int player = 0; player < 2; ++player) {
        // Every player using this gamepad is toggled, so two players sharing one both change mode.
        const PlayerInput &p = g_players[player];
        if (p.kind == PLAYER_GAMEPAD && p.gamepad && p.instance == int(which)) toggle_live_pad_mode(player);
    }
}

bool matches(int action, const SDL_KeyboardEvent &key) {
    return host_keymap_match_event(action, s32(key.key), s32(key.scancode), s32(key.mod)) != 0;
}

void disc_tray_cycle() {
    const int result = psx_disc_tray_cycle(0, PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT);
    osd(result == 0 ? "CD reinsert" : "Disc changes are unavailable in this game mode.", 1500);
}

// Acts as a toggle. The mouse reset comes before the rewind check, so it happens even when an open
// rewind view makes the press do nothing else.
void save_state_menu(const SDL_KeyboardEvent &key) {
    psx_local_mouse_reset();
    if (rewind_open()) return;
    const auto sync = host_services().savestate_menu_sync_overlay;
    if (savestate_menu_open) {
        savestate_menu_open = 0;
        savestate_menu_key_direction = 0;
        if (sync) sync();
        osd("Save states closed", 800);
        return;
    }
    // All three values are set before the overlay sync, so the service finds the menu already
    // open.
    savestate_menu_open_key = s32(key.key);
    savestate_menu_open = 1;
    savestate_menu_ignore_toggle_release = 1;
    if (sync) sync();
}

// A key bound to both actions is refused, because guessing wrong could overwrite a state the
// player meant to load.
void quick_slot(bool save, bool conflict) {
    if (conflict) {
        osd("Quick save/load bindings conflict", 2000);
        return;
    }
    // Without the save-state service there are no save states to use.
    const bool blocked = ask(host_services().savestate_title_blocked, 1) != 0;
    // Here a missing service means allowed, the opposite of the check above.
    const bool mods_allow = ask(host_services().mod_netplay_savestates_supported, 1) != 0;
    if (blocked || !mods_allow) {
        osd("Save states are unavailable in this game mode", 1800);
        return;
    }
    if (netplay()) {
        osd("Use the Save states menu during netplay", 1800);
        return;
    }
    // Slot 12 lies outside the menu's 0 to 11, so a quick save does not overwrite a numbered slot.
    // The second argument is 1 to save and 0 to load.
    if (const auto submit = host_services().savestate_submit_slot) submit(12, save ? 1 : 0);
}

void fps_readout_toggle() {
    // The first toggle settles the undecided state from the environment and then flips it: with
    // PSX_FPS_TELEMETRY=1 the first press turns the readout off, with it unset the first press
    // turns it on.
    if (s_fps_telemetry_enabled < 0) {
        const char *value = std::getenv("PSX_FPS_TELEMETRY");
        s_fps_telemetry_enabled = value && *value && std::strcmp(value, "0") != 0 ? 1 : 0;
    }
    s_fps_telemetry_enabled = !s_fps_telemetry_enabled;
    // Clears the previous sample so that the next one does not span the time before the toggle.
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    if (s_fps_telemetry_enabled) {
        osd("FPS readout on", 1500);
    } else {
        if (sdl_window && !s_fps_base_title.empty()) SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
        if (const auto status = host_services().osd_set_status) status(nullptr);
        osd("FPS readout off", 1500);
    }
    // Must follow the title restore above, which still needs the text.
    s_fps_base_title.clear();
}

void scanlines_toggle() {
    g_video_scanlines = !g_video_scanlines;
    if (const auto set = host_services().gl_renderer_set_scanlines)
        set(g_video_scanlines, static_cast<float>(g_video_scanline_strength));
    // When something keeps the scanlines from showing, that note replaces the plain "on" message.
    // The setting itself stays on.
    if (g_video_scanlines && host_scanlines_unshown_by()) {
        host_look_note_unshown(true);
        return;
    }
    osd(fmt::format("Scanlines {}", g_video_scanlines ? "on" : "off").c_str(), 1200);
}

void volume_steps(const SDL_KeyboardEvent &key) {
    const auto adjust = host_services().volume_adjust;
    if (matches(HOST_KEY_VOLUME_UP, key)) {
        if (adjust) adjust(+5);
    } else if (matches(HOST_KEY_VOLUME_DOWN, key)) {
        if (adjust) adjust(-5);
    }
}

void fullscreen_toggle() {
    const auto set = host_services().window_fullscreen_set;
    // Leaving fullscreen gives 0. Entering uses the configured mode, or 1 when none is configured.
    const int mode = s_window_fullscreen ? 0 : (g_fullscreen > 0 ? g_fullscreen : 1);
    // A missing service counts as a failure, and the recorded mode then stays as it was.
    const bool ok = set && set(sdl_window, mode) == 0;
    if (!ok) {
        osd("Fullscreen change failed", 1500);
        return;
    }
    s_window_fullscreen = mode;
    apply_present_cadence();
    log_present_cadence();
    osd(mode ? "Fullscreen" : "Windowed", 1500);
}

// Returns 0 when a netplay session was asked to end.
int key_down(const SDL_KeyboardEvent &key) {
    const bool ctrl_c = key.key == SDLK_C && (key.mod & SDL_KMOD_CTRL);
    const bool escape = key.key == SDLK_ESCAPE;
    // Repeats of a held key stop in this block. Volume keeps stepping while held, but toggles such
    // as scanlines or fullscreen flip once per physical press.
    if (key.repeat) {
        if (escape && netplay()) {
            soft_exit("netplay_escape");
            return 0;
        }
        if (ctrl_c) {
            disc_tray_cycle();
            return 1;
        }
        volume_steps(key);
        return 1;
    }

    if (matches(HOST_KEY_ANALOG_MODE, key) && events_window_focused()) {
        toggle_live_pad_mode(0);
        return 1;
    }
    // If the menu does not open, the key goes on to the tests below. If it does open, an Escape
    // bound to it does not end the netplay session.
    if (matches(HOST_KEY_OPEN_LAUNCHER, key) && !savestate_menu_open && !rewind_open() && psx_runtime_menu_open())
        return 1;
    if (escape && netplay()) {
        soft_exit("netplay_escape");
        return 0;
    }
    if (matches(HOST_KEY_REWIND, key)) {
        psx_local_mouse_reset();
        if (const auto toggle = host_services().rewind_toggle) toggle();
        return 1;
    }
    if (matches(HOST_KEY_SAVESTATE_MENU, key)) {
        save_state_menu(key);
        return 1;
    }
    if (ctrl_c) {
        disc_tray_cycle();
        return 1;
    }
    const bool quick_save = matches(HOST_KEY_QUICK_SAVE, key);
    const bool quick_load = matches(HOST_KEY_QUICK_LOAD, key);
    if (quick_save || quick_load) {
        quick_slot(quick_save, quick_save && quick_load);
        return 1;
    }
    if (matches(HOST_KEY_TURBO_TOGGLE, key)) {
        fast_forward_toggle_flip();
        return 1;
    }
    if (matches(HOST_KEY_CAPTURE_MARK, key)) {
        osd("Capture mark needs a debug-tools build", 2000);
        return 1;
    }
    if (matches(HOST_KEY_DISPLAY_PERF, key)) {
        fps_readout_toggle();
        return 1;
    }
    if (matches(HOST_KEY_SCANLINES, key)) {
        scanlines_toggle();
        return 1;
    }
    // Does not return, so a key bound to both volume and fullscreen does both.
    volume_steps(key);
    if (matches(HOST_KEY_FULLSCREEN, key)) fullscreen_toggle();
    return 1;
}

// The range check comes before the cast to the SDL enum. The gamepad must not be null; callers
// test it first.
bool button_held(SDL_Gamepad *gamepad, int button) {
    return button >= 0 && button <= kLastButton && SDL_GetGamepadButton(gamepad, SDL_GamepadButton(button));
}

}  // namespace

int drain_host_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Runs before any layer can consume the event, so it sees every event taken from the
        // queue.
        pad_key_note_event(&event);
        if (psx_local_mouse_event(&event)) continue;
        if (const auto sink = host_services().host_input_sink_dispatch; sink && sink(&event)) continue;
        switch (event.type) {
        case SDL_EVENT_QUIT:
            if (netplay()) {
                soft_exit("sdl_window_close");
                return 0;
            }
            host_quit("sdl_window_close");
        case SDL_EVENT_GAMEPAD_ADDED:
            refresh_player_devices();
            break;
        case SDL_EVENT_GAMEPAD_REMOVED:
            gamepad_removed(event.gdevice.which);
            break;
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
            if (event.gbutton.button == kMiscButton) misc_button(event.gbutton.which);
            break;
        case SDL_EVENT_KEY_DOWN:
            // Leaving early keeps the remaining events in SDL's queue for a later drain.
            if (!key_down(event.key)) return 0;
            break;
        default:
            break;
        }
    }
    return 1;
}

bool hotkey_shortcut_down(int hotkey, int code) {
    // The bound of 31 keeps the shift valid for a 32-bit mask, and a hotkey outside it is simply
    // not direct.
    bool direct = hotkey >= 0 && hotkey < 31 && ((g_direct_shortcut_allowed >> hotkey) & 1);
    // Rewind has extra conditions. When it is off or blocked for the title, its single button
    // needs Back as well, like a hotkey that is not direct.
    if (hotkey == HOST_PAD_HOTKEY_REWIND)
        direct = direct && g_rewind_enabled && !ask(host_services().rewind_title_blocked, 0);
    if (code <= 0) return false;
    SDL_Gamepad *gamepad = g_players[0].gamepad;
    if (code < 1000) {
        if (!gamepad || !button_held(gamepad, kBackButton)) return false;
        if (code <= 99) return button_held(gamepad, code - 1);
        if (code <= 111) {
            // Two codes share each axis, the even one for the negative side: 100 and 101 give axis
            // 0, 110 and 111 give axis 5.
            const int value = SDL_GetGamepadAxis(gamepad, SDL_GamepadAxis(code / 2 - 50));
            return (code & 1) ? value > 16000 : value < -16000;
        }
        return false;
    }
    // An empty mask would pass the loop below without testing a button and match all the time.
    if (code == 1000) return false;
    const u32 mask = u32(code - 1000);
    // Code 1003 gives mask 3, buttons 0 and 1. A mask with bits above the last button cannot be
    // satisfied and is refused.
    if (!gamepad || (mask >> (kLastButton + 1)) != 0) return false;
    // Combinations of two or more buttons skip this test and need Back only if it is in the mask.
    if (std::popcount(mask) == 1 && !direct && !button_held(gamepad, kBackButton)) return false;
    for (int button = 0; button <= kLastButton; ++button)
        if ((mask >> button & 1) && !button_held(gamepad, button)) return false;
    return true;
}

// Button 4 gives 1000 + 16 = 1016. An index out of range gives 1000, the code that never matches.
int title_pad_default() {
    if (g_title_direct_button < 0 || g_title_direct_button > kLastButton) return 1000;
    return 1000 + (1 << g_title_direct_button);
}
