// The host's 14 keyboard hotkeys: their bindings from the KeyMap section of
// config.ini, the defaults for actions the file leaves alone, the matching of
// key events and held keys, and short labels for on-screen hints.
#pragma once

#include <cstddef>

#include "psx_types.h"

enum HostKeyActionId : int {
    HOST_KEY_FULLSCREEN = 0,
    HOST_KEY_TURBO,
    HOST_KEY_VOLUME_UP,
    HOST_KEY_VOLUME_DOWN,
    HOST_KEY_DISPLAY_PERF,
    HOST_KEY_REWIND,
    HOST_KEY_SAVESTATE_MENU,
    HOST_KEY_SCANLINES,
    HOST_KEY_TURBO_TOGGLE,
    HOST_KEY_CAPTURE_MARK,
    HOST_KEY_OPEN_LAUNCHER,
    HOST_KEY_QUICK_SAVE,
    HOST_KEY_QUICK_LOAD,
    HOST_KEY_ANALOG_MODE,
    HOST_KEY_ACTION_COUNT,
};

inline constexpr s32 HOST_KEY_MOD_SHIFT = 0x0003;
inline constexpr s32 HOST_KEY_MOD_CTRL = 0x00C0;
inline constexpr s32 HOST_KEY_MOD_ALT = 0x0300;

struct HostKeyBinding {
    s32 key;       // SDL keycode
    s32 scancode;  // SDL scancode
    s32 mods;      // SDL modifier bits
};

struct HostKeyAction {
    HostKeyBinding bindings[4];
    s32 count;
    s32 cleared;  // the file set the action to no key, which keeps the defaults away
};

// Reads config.ini beside the executable (whatever is there: a folder or a
// pipe in its place is refused by name), else in the current folder, else none.
void load_host_keymap(const char *argv0);
// Starts every action empty, reads the KeyMap section of the file (null or
// empty: none), then fills in the defaults. What is wrong in it is said on
// standard error once: a later read of the same file says only what is new.
void host_keymap_load(const char *path);

int host_keymap_match_event(int action, s32 key, s32 scancode, s32 mods);
int host_keymap_match(int action, s32 key, s32 mods);
// `state` is SDL's keyboard state (512 entries).
int host_keymap_down(int action, const bool *state, s32 mods);
const char *host_keymap_label(int action, char *buffer, std::size_t size);
// The scancode of the action's first binding without modifiers, in force or
// (with `defaults`) built in; 0 when there is none.
s32 host_keymap_plain_scancode(int action, int defaults);
