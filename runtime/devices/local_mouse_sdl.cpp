// The mouse layer bound to SDL: relative mode on the game window, the key
// binds' swallowing of player 1's controls, and the host facts of each frame.
#include <SDL3/SDL.h>
#include <fmt/core.h>


#include "local_mouse.h"
#include "pad_sampling.h"
#include "psx_keybinds.h"

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::MouseControl;

SDL_Window *s_window = nullptr;
// Filled from several places: begin sets live, update sets the focus and bind facts,
// psx_local_mouse_pad the pad facts. Values persist between calls, so an event is judged by the
// last pad frame.
LocalMouseHost host_;

bool sdl_capture(void *, bool on) {
    if (!s_window) return !on;
    return SDL_SetWindowRelativeMouseMode(s_window, on);
}

void keybinds_suppress(void *, MouseControl control) {
    psx_keybinds_suppress_control(1, psx::mouse_control_bind_code(control));
}

void osd_notice(void *, const char *text) {
    if (const auto push = pad_host_hooks().osd_push) push(text, 2000);
}

LocalMousePolicy &policy() {
    static LocalMousePolicy instance({nullptr, sdl_capture, keybinds_suppress, osd_notice});
    return instance;
}

bool window_focused() {
    if (!s_window) return false;
    const SDL_WindowFlags flags = SDL_GetWindowFlags(s_window);
    return (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

bool bound_for_player1(u32 code) {
    // A policy without a hold control yields code 0 and so never reports hold_bound.
    if (code == 0) return false;
    for (int control = 0; control < PSX_KEYBINDS_BUTTONS; ++control)
        if (psx_keybinds_get_button(1, control) == code || psx_keybinds_get_button_alt(1, control) == code)
            return true;
    return false;
}

// Focus and binds are read again on each call, so a rebind or focus change takes effect at the
// next event or frame.
void update(u64 now) {
    host_.focused = window_focused();
    host_.hold_bound = bound_for_player1(psx::mouse_control_bind_code(policy().hold_control()));
    policy().update(now, host_);
}

bool game_window(SDL_WindowID id) { return s_window && id == SDL_GetWindowID(s_window); }

// Leaves out the mouse events SDL makes from touch and pen input.
bool real_mouse(SDL_MouseID which) { return which != SDL_TOUCH_MOUSEID && which != SDL_PEN_MOUSEID; }

bool control_event(u64 t, u64 now, MouseControl control, bool down, bool repeat) {
    const u32 code = psx::mouse_control_bind_code(control);
    // Read before the release call, which can end the suppression: when a capturing click (code
    // 513) goes up, the policy returns false, and this flag is what still marks the release as
    // consumed.
    const bool was_suppressed = psx_keybinds_control_suppressed(1, code) != 0;
    if (!down) psx_keybinds_release_control(1, code);
    const bool consumed = policy().control(t, now, control, down, repeat);
    return was_suppressed || consumed;
}

// Without a policy only the swallowing of binds remains.
bool swallowed_event(const SDL_Event &e) {
    u32 code = 0;
    bool down = false;
    if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_UP) {
        // Mouse buttons sit above the scancodes: button 3 becomes 515. Buttons outside 1 to 5 give
        // 0, which is not swallowed.
        code = e.button.button >= 1 && e.button.button <= 5 ? 512u + e.button.button : 0;
        down = e.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    } else if (e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_KEY_UP) {
        code = u32(e.key.scancode);
        down = e.type == SDL_EVENT_KEY_DOWN;
    } else {
        return false;
    }
    if (code == 0 || !psx_keybinds_control_suppressed(1, code)) return false;
    if (!down) psx_keybinds_release_control(1, code);
    return true;
}

}  // namespace

int psx_mod_set_local_mouse_policy(const VAVEreMousePolicy *record) {
    if (policy().install(record)) return 1;
    fmt::print(stderr,
               "vexilcast: local mouse policy rejected (null/invalid, struct_size {} expected {}, or one is already "
               "registered)\n",
               record ? record->struct_size : 0u, sizeof(VAVEreMousePolicy));
    return 0;
}

int psx_mod_set_local_mouse_persistent_capture(u32 on) {
    if (on > 1) return 0;
    return policy().persistent_capture(on != 0) ? 1 : 0;
}

int psx_mod_set_local_mouse_capture_across_transitions(u32 on) {
    if (on > 1) return 0;
    return policy().capture_across_transitions(on != 0) ? 1 : 0;
}

void psx_local_mouse_begin(SDL_Window *window, bool live) {
    LocalMousePolicy &layer = policy();
    if (!layer.installed()) return;
    // Has to precede the assignment: reset turns relative mode off through s_window, which must
    // still be the old window.
    if (window != s_window) layer.reset();
    s_window = window;
    host_.live = live;
    const u64 now = SDL_GetTicksNS();
    update(now);
    // The global state asks the platform directly, so a button released outside the window or
    // without an event is noticed.
    const SDL_MouseButtonFlags buttons = SDL_GetGlobalMouseState(nullptr, nullptr);
    layer.sync_left(now, (buttons & SDL_BUTTON_LMASK) != 0);
    const MouseControl hold = layer.hold_control();
    // With no hold control the answer is true, so the sync below is skipped.
    const bool hold_held = hold == psx::MOUSE_CONTROL_RIGHT      ? (buttons & SDL_BUTTON_RMASK) != 0
                           : hold == psx::MOUSE_CONTROL_LEFT_ALT ? SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_LALT]
                                                                 : true;
    if (!hold_held) layer.sync_hold_released(now);
}

bool psx_local_mouse_event(const SDL_Event *event) {
    if (!event) return false;
    const SDL_Event &e = *event;
    LocalMousePolicy &layer = policy();
    // A suppressed bind can outlast the policy, so its release still has to be handled.
    if (!layer.installed()) return swallowed_event(e);
    const u64 now = SDL_GetTicksNS();
    const u64 t = e.common.timestamp;
    // Runs before the switch so that the event meets the current focus and time; it can itself end
    // or suspend the capture.
    update(now);
    switch (e.type) {
    case SDL_EVENT_WINDOW_HIDDEN:
    case SDL_EVENT_WINDOW_MINIMIZED:
    case SDL_EVENT_WINDOW_FOCUS_LOST:
        // Ends the capture even with both persistence flags set.
        if (game_window(e.window.windowID)) layer.reset();
        return false;
    case SDL_EVENT_MOUSE_REMOVED:
        layer.reset();
        return false;
    case SDL_EVENT_MOUSE_MOTION:
        if (game_window(e.motion.windowID) && real_mouse(e.motion.which)) layer.motion(t, now, e.motion.xrel, e.motion.yrel);
        return false;
    case SDL_EVENT_MOUSE_WHEEL: {
        if (!game_window(e.wheel.windowID)) return false;
        // Undoes the flipped scroll direction: a y of 1 is passed on as -1.
        const double s = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        return layer.wheel(t, now, e.wheel.x * s, e.wheel.y * s);
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        const bool down = e.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        if (!real_mouse(e.button.which) || e.button.button < 1 || e.button.button > 5) return false;
        // A press has to land on the game window, but a release counts from anywhere, or the
        // button would still seem held.
        if (down && !game_window(e.button.windowID)) return false;
        // The cast holds because MouseControl values 1 to 5 match SDL's button numbers.
        return control_event(t, now, MouseControl(e.button.button), down, false);
    }
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
        if (!game_window(e.key.windowID)) return false;
        const MouseControl control = e.key.scancode == SDL_SCANCODE_ESCAPE ? psx::MOUSE_CONTROL_ESCAPE
                                     : e.key.scancode == SDL_SCANCODE_LALT ? psx::MOUSE_CONTROL_LEFT_ALT
                                                                           : psx::MOUSE_CONTROL_NONE;
        if (control == psx::MOUSE_CONTROL_NONE) return false;
        return control_event(t, now, control, e.type == SDL_EVENT_KEY_DOWN, e.key.repeat);
    }
    default:
        return false;
    }
}

void psx_local_mouse_pad(bool valid, bool analog, u16 buttons, u8 *rx, u8 *ry) {
    LocalMousePolicy &layer = policy();
    if (!layer.installed() || !rx || !ry) return;
    host_.pad_valid = valid;
    host_.analog = analog;
    // Read before sample may overwrite the bytes. There is no deadzone here: 0x81 already counts
    // as moved, and the update below then ends a capture.
    host_.sticks_moved = *rx != 0x80 || *ry != 0x80;
    host_.buttons = buttons;
    // A pressed button's bit is 0: 0xFFF7 has bit 3 clear, so Start is down, while 0xFFFF leaves
    // it up.
    host_.start_pressed = (buttons & 0x0008) == 0;
    const u64 now = SDL_GetTicksNS();
    update(now);
    layer.sample(now, *rx, *ry);
}

void psx_local_mouse_reset() {
    policy().reset();
    // With the pad facts cleared, no click can capture until psx_local_mouse_pad reports a valid
    // analog pad again.
    host_.pad_valid = false;
    host_.analog = false;
}

void psx_local_mouse_clear() {
    // Comes first because releasing the capture needs s_window.
    policy().clear();
    host_ = LocalMouseHost{};
    s_window = nullptr;
}

bool psx_local_mouse_installed() { return policy().installed(); }
