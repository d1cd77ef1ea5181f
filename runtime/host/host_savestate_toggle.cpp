// The savestate menu's pad shortcut while the guest runs: its press edge
// opens the menu (whose loop then waits for the chord's release before the
// chord may close it again) or closes an open one.
#include "host_events.h"
#include "host_savestate.h"
#include "host_services.h"
#include "host_state.h"
#include "local_mouse.h"

namespace {

bool s_chord_was_down = false;

}  // namespace

void savestate_menu_pad_toggle() {
    const bool down = g_hotkey_pad_save_state_menu != 0 &&
                      hotkey_shortcut_down(HOST_PAD_HOTKEY_SAVESTATE_MENU, int(g_hotkey_pad_save_state_menu));
    const bool pressed = down && !s_chord_was_down;
    s_chord_was_down = down;
    if (!pressed) return;
    const auto rewind_open = host_services().rewind_is_open;
    if (rewind_open && rewind_open()) return;
    psx_local_mouse_reset();
    if (savestate_menu_open) {
        savestate_menu_close();
        return;
    }
    savestate_menu_open = 1;
    savestate_menu_open_key = 0;
    savestate_menu_ignore_toggle_release = 1;
    savestate_menu_sync_overlay();
}
