// The loops the host frame runs while the guest is frozen inside its vblank
// call: they keep the window alive, feed the menus and present the frozen
// picture until they are closed.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host_audio.h"
#include "host_events.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_pause.h"
#include "host_savestate.h"
#include "host_present.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "input_guard.h"
#include "local_mouse.h"
#include "menu_host.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "psx_keybinds.h"
#include "runtime_menu.h"
#include "session_control.h"

// Runs four nested loops while the guest stands still: a held pause, the disc menu, rewind and the
// save-state menu. host_attach_menu_host puts them in the services table, through which the host
// frame reaches them. A loop first tells the watchdog that the host is paused, then handles input,
// serves the debug server, beats the watchdog and sleeps until its own state reads closed. The
// pause and disc menu loops also stop the audio and so end in leave_frozen; the other two leave
// the audio alone and undo their entry steps themselves.
int runtime_menu_chord_was = 0;

namespace {

// Service table entries may be null, so hooks taken from it are tested before the call, here and
// in the rest of the loops.
void watchdog_paused(int on) {
    if (const auto set = host_services().watchdog_set_host_paused) set(on);
}

void watchdog_beat() {
    if (const auto beat = host_services().watchdog_beat) beat();
}

// Without a window there is no picture to pace, so a headless pass waits 1 ms instead of 8 and
// answers the debug server sooner.
void pass_sleep() { psx_host_sleep_ms(g_headless ? 1 : 8); }

// Every loop serves the debug server once a pass, so a tool that opened a
// menu or pushed a pause can see it and close it again, and quit still works.
void serve_debug_server() {
    if (const auto poll = host_services().debug_server_poll) poll();
}

bool common_event(const SDL_Event &event) { return host_loop_common_event(event); }

// A signal's quit, once a pass after the events: the guest is frozen here, so
// the run ends as a window close in the loop does.
void quit_if_signalled() {
    if (const auto check = host_services().exit_if_signalled) check();
}

bool pause_loops_host_hotkey(int action, const SDL_KeyboardEvent &key) {
    return host_keymap_match_event(action, s32(key.key), s32(key.scancode), s32(key.mod)) != 0;
}

// Shows one frame without running the guest. OpenGL repeats its last picture and falls back to a
// blank one when there is none to repeat; Vulkan presents blank; with neither active, the software
// path redraws the picture it holds.
void present_frozen() {
    const HostServices &s = host_services();
    if (const auto tick = s.rewind_present_tick) tick(u32(SDL_GetTicks()));
    if (g_gl_active) {
        // The frozen picture is shown as it is, not blended towards itself.
        if (s.gl_renderer_set_interpolation_suspended) s.gl_renderer_set_interpolation_suspended(1);
        const bool again = s.gl_renderer_represent_last && s.gl_renderer_represent_last();
        if (!again && s.gl_renderer_present_blank) s.gl_renderer_present_blank();
    } else if (g_vk_active) {
        if (s.vk_renderer_present_blank) s.vk_renderer_present_blank();
    } else {
        rewind_pause_present();
    }
}

// A pause releases the captured mouse and resets the layer; a mod's mouse
// policy stays installed for when the game runs again.
void release_mouse() {
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
}

// Pass false when the sound must carry on; the matching exit then must not be leave_frozen, which
// unpauses the audio whatever the state was.
void enter_frozen(bool pause_audio) {
    release_mouse();
    watchdog_paused(1);
    if (pause_audio) host_audio_set_paused(1);
}

// Counterpart of enter_frozen(true). Besides resuming audio and watchdog, it drops timing state
// from before the freeze: the FPS counters restart from zero, the presenter's session is reset and
// the audio cycle count is flagged for resync. Otherwise the time spent frozen would be measured
// as if the guest had been running.
void leave_frozen() {
    host_audio_set_paused(0);
    watchdog_paused(0);
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    present_session_reset();
    if (const auto hold = host_services().dynres_hold_pending) hold(2.0);
    g_audio_cycle_resync = 1;
    psx_local_mouse_reset();
    host_input_guard_arm();
}

// Player 1's pad buttons (active-low PS1 word) from the binds or the gamepad.
u16 pause_loops_p1_pad_word() {
    const PlayerInput &p = g_players[0];
    if (p.kind == PLAYER_KEYBOARD) return u16(psx_keybinds_pad_word(pad_key_state(), 1));
    if (p.kind == PLAYER_GAMEPAD && p.gamepad)
        return u16(controller_pad_buttons(controller_map_for(p), p.gamepad, false, p.deadzone, 0));
    // The word is active-low, so all ones means nothing is held. A player 1 of another kind, or a
    // gamepad player with no open gamepad, gets this.
    return 0xFFFF;
}

struct MediaPad {
    bool east, up, down, left, right, south, chord;
};

// Reads player 1's gamepad directly, without the controller map, whatever kind of player is set.
// With no gamepad every field is false, so the edge tests in the menu loop see no presses.
MediaPad media_pad() {
    MediaPad m{};
    SDL_Gamepad *pad = g_players[0].gamepad;
    if (!pad) return m;
    const auto held = [pad](SDL_GamepadButton b) { return SDL_GetGamepadButton(pad, b); };
    m.east = held(SDL_GAMEPAD_BUTTON_EAST);
    m.up = held(SDL_GAMEPAD_BUTTON_DPAD_UP);
    m.down = held(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    m.left = held(SDL_GAMEPAD_BUTTON_DPAD_LEFT);
    m.right = held(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
    m.south = held(SDL_GAMEPAD_BUTTON_SOUTH);
    m.chord = held(SDL_GAMEPAD_BUTTON_BACK) && held(SDL_GAMEPAD_BUTTON_LEFT_STICK);
    return m;
}

}  // namespace

void host_pause_loop() {
    enter_frozen(true);
    // Pauses are counted, so the loop lasts until the last holder lets go. host_pause_service has
    // to run in every pass: menu callbacks only post their requests, and a posted resume takes
    // effect when the service applies it.
    while (psx_host_pause_depth() > 0) {
        if (!g_headless) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                // Key tracking comes first so that it also sees events the mouse layer or the
                // menu's input sink swallows below. Were it last, a release consumed by the sink
                // would leave its key recorded as held.
                pad_key_note_event(&event);
                if (psx_local_mouse_event(&event)) continue;
                if (psx_host_input_sink_dispatch(&event)) continue;
                common_event(event);
            }
        }
        quit_if_signalled();
        host_pause_service();
        serve_debug_server();
        if (!g_headless) present_frozen();
        watchdog_beat();
        pass_sleep();
    }
    leave_frozen();
}

void runtime_menu_host_loop() {
    enter_frozen(true);
    // Seeding with the current state makes buttons already down at opening count as old. The chord
    // that opened the menu therefore does not close it in the first pass; it has to be released
    // and pressed again.
    MediaPad previous = media_pad();
    while (psx_runtime_menu_is_open()) {
        if (!g_headless) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_EVENT_QUIT) psx_runtime_menu_close();
                if (common_event(event) || event.type != SDL_EVENT_KEY_DOWN) continue;
                const SDL_KeyboardEvent &key = event.key;
                // Repeats are ignored, so holding the hotkey that opened the menu does not shut it
                // again.
                if (!key.repeat && pause_loops_host_hotkey(HOST_KEY_OPEN_LAUNCHER, key)) {
                    psx_runtime_menu_close();
                    continue;
                }
                // Menu input codes: 1 back, 2 up, 3 down, 4 left, 5 right, 6 confirm; 0 means the
                // key has no role here. The gamepad code below produces the same numbers from its
                // array order.
                int input = 0;
                switch (key.key) {
                case SDLK_ESCAPE:
                case SDLK_BACKSPACE: input = 1; break;
                case SDLK_UP: input = 2; break;
                case SDLK_DOWN: input = 3; break;
                case SDLK_LEFT: input = 4; break;
                case SDLK_RIGHT: input = 5; break;
                case SDLK_RETURN:
                case SDLK_SPACE: input = 6; break;
                default: break;
                }
                if (input) psx_runtime_menu_input(input, key.repeat ? 1 : 0);
            }
        }
        quit_if_signalled();
        const MediaPad now = media_pad();
        // A fresh chord closes the menu and discards any other button press of the same pass.
        if (now.chord && !previous.chord) {
            psx_runtime_menu_close();
        } else {
            // The order is fixed by the input codes, since entry i sends i + 1. D-pad down is
            // entry 2: held now and not in the previous pass, it sends 3, just as the down arrow
            // key does. A button that stays held sends nothing more.
            const std::pair<bool, bool> presses[] = {{now.east, previous.east}, {now.up, previous.up},
                                                     {now.down, previous.down}, {now.left, previous.left},
                                                     {now.right, previous.right}, {now.south, previous.south}};
            for (int i = 0; i < 6; ++i)
                if (presses[i].first && !presses[i].second) psx_runtime_menu_input(i + 1, 0);
        }
        previous = now;
        serve_debug_server();
        // Unlike the pause and rewind loops, this one also presents in headless OpenGL runs.
        if (!g_headless || g_headless_opengl) present_frozen();
        watchdog_beat();
        pass_sleep();
    }
    runtime_menu_chord_was = media_pad().chord ? 1 : 0;
    leave_frozen();
}

// Merges keyboard, pad word and left stick into four held states and passes them on with the time.
// These are levels, not presses, so the function is called every pass, even when nothing is down.
// `pressed` may be null, which leaves only the live key state.
void rewind_poll_nav(u32 now, const bool *pressed) {
    const auto held = host_services().rewind_nav_held;
    if (!held) return;
    const bool *keys = pad_key_state();
    const auto key = [keys, pressed](SDL_Scancode code) { return (keys && keys[code]) || (pressed && pressed[code]); };
    const u16 pad = pause_loops_p1_pad_word();
    // A clear bit means held: the word 0xFF7F has only bit 7 clear, so button(7) is true and left
    // is reported.
    const auto button = [pad](int bit) { return !(pad >> bit & 1); };
    int axis = 0;
    if (SDL_Gamepad *g = g_players[0].gamepad) axis = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTX);
    // The stick counts from roughly half of its travel, as the axis runs from -32768 to 32767. A
    // reading of -16001 is left, while -16000 is still centred.
    const int left = key(SDL_SCANCODE_LEFT) || button(7) || axis < -16000;
    const int right = key(SDL_SCANCODE_RIGHT) || button(5) || axis > 16000;
    const int confirm = key(SDL_SCANCODE_RETURN) || key(SDL_SCANCODE_SPACE) || button(14);
    const int cancel = key(SDL_SCANCODE_ESCAPE) || key(SDL_SCANCODE_BACKSPACE) || button(0) || button(2) || button(13);
    held(left, right, confirm, cancel, now);
}

void rewind_host_pause_loop() {
    const HostServices &s = host_services();
    if (s.jogcon_ffb_stop_all) s.jogcon_ffb_stop_all();
    // Audio is not paused here, which is why the end of this function repeats only part of
    // leave_frozen.
    enter_frozen(false);
    while (s.rewind_is_open && s.rewind_is_open()) {
        // A key pressed during this pass's drain counts as held for the pass:
        // a tool's injected tap arrives as its press and release at once.
        bool pressed[SDL_SCANCODE_COUNT] = {};
        if (!g_headless) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                pad_key_note_event(&event);
                if (common_event(event) || event.type != SDL_EVENT_KEY_DOWN) continue;
                // The bound check protects the array from an out-of-range scancode. Repeats are
                // recorded too, which does no more than confirm the key is held.
                if (event.key.scancode < SDL_SCANCODE_COUNT) pressed[event.key.scancode] = true;
                // The toggle may close rewind in the middle of a pass; the pass still completes,
                // and the loop condition ends it afterwards.
                if (!event.key.repeat && pause_loops_host_hotkey(HOST_KEY_REWIND, event.key) && s.rewind_toggle) s.rewind_toggle();
            }
        }
        quit_if_signalled();
        rewind_poll_nav(u32(SDL_GetTicks()), pressed);
        serve_debug_server();
        if (!g_headless) present_frozen();
        watchdog_beat();
        pass_sleep();
    }
    watchdog_paused(0);
    psx_local_mouse_reset();
    host_input_guard_arm();
}

// Software path of present_frozen. SDL does not promise that the back buffer survives a present,
// so each pass clears to black and draws everything again. Without a valid held picture, only the
// OSD appears on black.
void rewind_pause_present() {
    if (!sdl_renderer) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (s_sw_hold_valid && sdl_present_texture)
        present_sw_draw_picture(sdl_renderer, sdl_present_texture, s_sw_hold_src, s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
}

void host_attach_menu_host() {
    HostServices &s = host_services();
    s.host_pause_service = host_pause_service;
    s.host_pause_depth = psx_host_pause_depth;
    s.host_pause_loop = host_pause_loop;
    s.runtime_menu_host_loop = runtime_menu_host_loop;
    s.rewind_host_pause_loop = rewind_host_pause_loop;
    s.savestate_menu_host_pause_loop = savestate_menu_host_pause_loop;
    // The lambda turns the sink's integer result into the true or false the table expects.
    s.host_input_sink_dispatch = [](const SDL_Event *event) { return psx_host_input_sink_dispatch(event) != 0; };
    s.volume_adjust = host_volume_adjust;
    s.osd_set_status = [](const char *text) { host_osd_set_status(text); };
}

// Polls no events itself: savestate_menu_loop_pass gets each pass, and the loop ends once
// savestate_menu_open is cleared. The pad state is reset before the first pass. Audio is
// untouched, so the exit mirrors the rewind loop's.
void savestate_menu_host_pause_loop() {
    const HostServices &s = host_services();
    if (s.jogcon_ffb_stop_all) s.jogcon_ffb_stop_all();
    release_mouse();
    watchdog_paused(1);
    savestate_menu_pad_reset();
    while (savestate_menu_open) {
        savestate_menu_loop_pass(u32(SDL_GetTicks()));
        quit_if_signalled();
        serve_debug_server();
        present_frozen();
        watchdog_beat();
        psx_host_sleep_ms(8);
    }
    watchdog_paused(0);
    psx_local_mouse_reset();
    host_input_guard_arm();
}
