/*
 * Polls the controllers and acts on what it finds: it opens the menu, toggles rewind, refreshes
 * lost devices, works out which buttons to claim for shortcuts and switches the multitap on. The
 * menu chord and rewind fire on a press edge, so each keeps the previous poll's state in a
 * file-wide flag. Services and device queries are optional function pointers; an empty one gives a
 * default or ends the step. The reset clears the edges, the claim latch and the refresh throttle
 * but keeps the sources.
 */
#include "host_frame_services.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <cstdio>

#include "config_apply.h"
#include "fntrace.h"
#include "host_acceleration.h"
#include "host_events.h"
#include "host_output.h"
#include "host_savestate.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "local_mouse.h"
#include "player_input.h"
#include "runtime_menu.h"
#include "session_control.h"
#include "sio.h"
#include "sio_pad.h"

namespace {

constexpr int kBackButton = SDL_GAMEPAD_BUTTON_BACK;
constexpr int kLeftStickButton = SDL_GAMEPAD_BUTTON_LEFT_STICK;
// Last button number scanned. It must stay below 32, because the numbers are used as shifts in a
// u32.
constexpr int kLastButton = 25;
// Shortest time between refreshes for a slot without a gamepad; a detached gamepad does not wait
// for it.
constexpr u64 kMissingRefreshMs = 500;

HostFrameSources s_sources{};
bool s_menu_chord_was_down = false;
bool s_rewind_was_down = false;
bool s_refreshed_once = false;
u64 s_last_refresh_ms = 0;

int ask(int (*entry)(), int fallback) { return entry ? entry() : fallback; }

// Without a window there is no focus to lose, so the chord is allowed.
bool chord_window_focused() {
    if (!sdl_window) return true;
    return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool pad_button(int button) {
    SDL_Gamepad *gamepad = g_players[0].gamepad;
    return gamepad && SDL_GetGamepadButton(gamepad, SDL_GamepadButton(button));
}

// The button a single-button pad value names, or -1.
int single_button(u32 value) {
    // Values above 1000 are a button mask plus 1000: 1016 gives mask 16, button 4. A mask with two
    // bits, such as 1048, names no single button.
    if (value <= 1000) return -1;
    const u32 mask = value - 1000;
    if ((mask & (mask - 1)) != 0) return -1;
    for (int button = 0; button <= kLastButton; ++button)
        if (mask == (1u << button)) return button;
    return -1;
}

void menu_chord() {
    const bool down = pad_button(kBackButton) && pad_button(kLeftStickButton);
    const bool starts = down && !s_menu_chord_was_down;
    // Stored before the refusals below, so a chord held while the window is unfocused does not
    // open the menu later; it has to be released and pressed again.
    s_menu_chord_was_down = down;
    if (!starts || !chord_window_focused() || savestate_menu_open) return;
    if (ask(host_services().rewind_is_open, 0)) return;
    psx_runtime_menu_open();
}

void refresh_devices(u64 now) {
    s_refreshed_once = true;
    s_last_refresh_ms = now;
    if (const auto refresh = host_services().refresh_player_devices) refresh();
}

// A gamepad that is open but disconnected causes a refresh at once. A slot with no gamepad retries
// at intervals: after a refresh at 1000 ms, the next comes at 1500 ms or later.
void recover_controllers() {
    const u64 now = psx_host_mono_ms();
    bool refresh_now = false;
    bool missing = false;
    for (int slot = 0; slot < 2; ++slot) {
        const PlayerInput &player = g_players[slot];
        if (player.kind != PLAYER_GAMEPAD) continue;
        if (!player.gamepad) {
            missing = true;
            continue;
        }
        if (SDL_GamepadConnected(player.gamepad)) continue;
        fmt::print("vexilcast input: detached controller slot={} instance={}; recovering\n", slot + 1,
                   player.instance);
        std::fflush(stdout);
        refresh_now = true;
    }
    if (refresh_now || (missing && (!s_refreshed_once || now - s_last_refresh_ms >= kMissingRefreshMs)))
        refresh_devices(now);
}

void rewind_shortcut() {
    const bool down = hotkey_shortcut_down(HOST_PAD_HOTKEY_REWIND, int(g_hotkey_pad_rewind));
    const bool pressed = down && !s_rewind_was_down;
    s_rewind_was_down = down;
    if (!pressed) return;
    const HostServices &services = host_services();
    if (ask(services.rewind_is_open, 0)) return;
    psx_local_mouse_reset();
    if (services.rewind_toggle) services.rewind_toggle();
}

}  // namespace

HostFrameSources &host_frame_sources() { return s_sources; }

void host_claim_shortcut_buttons() {
    const u32 values[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                           g_hotkey_pad_fast_forward_toggle};
    const bool rewind_direct = g_rewind_enabled && !ask(host_services().rewind_title_blocked, 0);
    u32 claimed = 0;
    for (int shortcut = 0; shortcut < 4; ++shortcut) {
        // Bit n allows shortcut n, so the order of the values array must match the hotkey numbers.
        if (!((g_direct_shortcut_allowed >> shortcut) & 1)) continue;
        if (shortcut == HOST_PAD_HOTKEY_REWIND && !rewind_direct) continue;
        const int button = single_button(values[shortcut]);
        if (button >= 0) claimed |= 1u << button;
    }
    u32 pressed = 0;
    for (int button = 0; button <= kLastButton; ++button)
        if (pad_button(button)) pressed |= 1u << button;
    // A claimed button stays claimed until it is released, even if its shortcut stops claiming it
    // meanwhile. Otherwise the game would see a press begin halfway through.
    g_p1_claim_latched = (g_p1_claim_latched | claimed) & pressed;
    // Current claims count even before the button is down, so the first poll of a press is covered
    // too.
    g_p1_claimed_buttons = g_p1_claim_latched | claimed;
}

void host_frame_toggles() {
    menu_chord();
    recover_controllers();
    savestate_menu_pad_toggle();
    rewind_shortcut();
    host_acceleration_toggles();
}

void host_multitap_auto_enable() {
    const HostFrameSources &sources = s_sources;
    if (g_offline_pad_count <= 2 || !fntrace_is_game_started()) return;
    if (!sources.sio_get_multitap || !sources.sio_set_multitap || sources.sio_get_multitap()) return;
    sources.sio_set_multitap(1);
    // The pads are changed only when the multitap does not carry analog: those on it go to
    // digital, with each stick axis at the centre value 0x80.
    if (sio_get_multitap_analog()) return;
    for (int pad = 0; pad < 2; ++pad) {
        if (!sources.sio_pad_on_multitap || !sources.sio_pad_on_multitap(pad)) continue;
        sio_set_pad_config_capable(pad, 0);
        sio_set_pad_analog(pad, 0, 0x80, 0x80, 0x80, 0x80);
    }
}

void host_frame_services_reset() {
    g_p1_claim_latched = 0;
    s_menu_chord_was_down = false;
    s_rewind_was_down = false;
    s_refreshed_once = false;
    s_last_refresh_ms = 0;
}
