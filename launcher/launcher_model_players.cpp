// Players' input sources, pad types, mouse and gyro options, and the capture
// state machine the binding views drive (including the PlayStation's map-all
// walk over its 24 controls).
#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_text_util.h"

// The position is the step of the map-all walk and the value is the control asked for: step 4 asks
// for control 16, step 9 for control 5. Each number from 0 to 23 must appear once, or a control
// would be skipped or asked for twice.
const int32_t kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5, 7,  4,
                                          20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

namespace {

using launcher_util::clamp;
using launcher_util::copy_cut;
using launcher_util::is_psx;

// The position is the hotkey index used by launcher_hotkey_name and returned by
// launcher_model_shortcut_hotkey, so reordering entries changes which name a stored hotkey shows.
const char *const kHotkeyNames[20] = {
    "Fullscreen",     "Reset",          "Pause",         "Pause (dimmed)",   "Fast-forward",
    "Window bigger",  "Window smaller", "Volume up",     "Volume down",      "FPS readout",
    "Toggle renderer", "Solar level up", "Solar level down", "Resume live solar", "Rewind",
    "Save states menu", "Open launcher", "Fast-forward toggle", "Quick save", "Quick load",
};

bool sources_with_modes(const LauncherModel *m) { return m->input_source_offered && m->pad_mode_offered; }

bool has_mode_list(const LauncherModel *m) { return m->system && m->system->pad_modes && m->system->pad_mode_count > 0; }

// Buttons a capture may target: the profile's count, at most 24.
int button_limit(const LauncherModel *m) { return m->system ? clamp(m->system->button_count, 0, 24) : 12; }

// Clears the live pad data and the saved pad choice together, so neither outlives the other. Slot
// 0 means no pad, because launcher_model_set_source stores the instance plus one.
void clear_gamepad(LauncherModel *m, int p) {
    m->player_pad_instance[p] = 0;
    m->settings.player_pad_slot[p] = 0;
    m->player_pad_name[p][0] = '\0';
    m->settings.pad_device[p][0] = '\0';
}

// Without a pad-mode list a keyboard player has a D-pad only.
void follow_source_mode(LauncherModel *m, int p) {
    if (!sources_with_modes(m) || has_mode_list(m)) return;
    // A keyboard player gets mode 2 and a gamepad player mode 1. A player without a source keeps
    // the mode he had.
    if (m->settings.input_source[p] == 1) m->settings.pad_mode[p] = 2;
    else if (m->settings.input_source[p] == 2) m->settings.pad_mode[p] = 1;
}

// A gamepad source counts once it has a saved device id. With an empty id the map-all walk
// captures keys instead.
bool gamepad_player(const LauncherModel *m, int p) {
    return m->settings.input_source[p] == 2 && m->settings.pad_device[p][0];
}

// Clears the assist, hotkey and camera flags so that one capture runs at a time. The map-all
// fields are left alone, because the walk calls this for its steps and must survive it.
void start_button_capture(LauncherModel *m, int button, int slot, int pad) {
    m->capturing = 1;
    m->capture_index = button;
    // Slot 1 is the second binding; any other number counts as slot 0.
    m->capture_slot = slot == 1 ? 1 : 0;
    m->capture_mouse = 1;
    m->capture_pad = pad;
    m->assist_capture = 0;
    m->hotkey_capture = 0;
    m->camera_capture = 0;
}

}  // namespace

void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode) {
    if (!m || !sources_with_modes(m)) return;
    const int p = clamp(player, 0, 1);
    // With a mode list just the ids in that list are accepted; an unknown id leaves the current
    // mode unchanged.
    if (has_mode_list(m)) {
        for (int i = 0; i < m->system->pad_mode_count; ++i)
            if (m->system->pad_modes[i].id == mode) m->settings.pad_mode[p] = mode;
        return;
    }
    // A keyboard player can hold mode 2 and nothing else, in line with follow_source_mode, so
    // other requests are ignored.
    if (m->settings.input_source[p] == 1) {
        if (mode == 2) m->settings.pad_mode[p] = 2;
        return;
    }
    // Negative values and 0 both become 1, and anything above 2 becomes 2.
    m->settings.pad_mode[p] = mode < 0 ? 1 : clamp(mode, 1, 2);
}

// Takes the count of the player's current pad mode. A mode missing from the list falls back to the
// profile's own count, and without a profile the answer is 12.
int launcher_model_active_button_count(const LauncherModel *m, int player) {
    if (!m || !m->system) return 12;
    int count = m->system->button_count;
    if (has_mode_list(m)) {
        const int mode = m->settings.pad_mode[clamp(player, 0, 1)];
        for (int i = 0; i < m->system->pad_mode_count; ++i)
            if (m->system->pad_modes[i].id == mode) {
                count = m->system->pad_modes[i].button_count;
                break;
            }
    }
    return clamp(count, 0, 24);
}

// Runs 0, 1, 2 and back to 0, and an unexpected value also returns to 0. The pad fields are not
// cleared, so coming round to 2 finds the earlier pad again.
int launcher_model_cycle_player_src(LauncherModel *m, int player) {
    if (!m) return 0;
    const int p = clamp(player, 0, 7);
    int &source = m->settings.input_source[p];
    source = source == 0 ? 1 : source == 1 ? 2 : 0;
    follow_source_mode(m, p);
    return source;
}

void launcher_model_set_source(LauncherModel *m, int player, int kind, int instance, const char *name,
                               const char *id) {
    if (!m) return;
    const int p = clamp(player, 0, 7);
    // The old pad is cleared before the new kind is looked at, so a change to the keyboard or to
    // no source leaves no pad behind.
    clear_gamepad(m, p);
    // A negative kind means no source. It returns before follow_source_mode, so the pad mode is
    // kept.
    if (kind < 0) {
        m->settings.input_source[p] = 0;
        return;
    }
    m->settings.input_source[p] = kind > 2 ? 2 : kind;
    if (kind == 2) {
        m->player_pad_instance[p] = instance;
        // Stored one higher than the instance so that 0 stays free for "no pad": instance 0 is
        // saved as slot 1.
        m->settings.player_pad_slot[p] = instance + 1;
        copy_cut(m->player_pad_name[p], sizeof m->player_pad_name[p], name && *name ? name : "Gamepad");
        copy_cut(m->settings.pad_device[p], sizeof m->settings.pad_device[p], id);
    }
    follow_source_mode(m, p);
}

// Player 0 is put on the keyboard whether the mouse is switched on or off, because the mouse is an
// addition to the keyboard source and not a source number of its own.
void launcher_model_set_mouse_source(LauncherModel *m, int on) {
    if (!m || !m->mouse_source_offered) return;
    clear_gamepad(m, 0);
    m->settings.input_source[0] = 1;
    follow_source_mode(m, 0);
    m->settings.mouse_source = on ? 1 : 0;
}

const char *launcher_model_player_src_label(const LauncherModel *m, int player) {
    if (!m) return "None";
    const int p = clamp(player, 0, 7);
    const int source = m->settings.input_source[p];
    if (source <= 0) return "None";
    if (source == 2) {
        const char *name = m->player_pad_name[p];
        // "Gamepad" is the filler name launcher_model_set_source stores when it gets none, so the
        // saved device id is shown in preference to it.
        if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
        return m->settings.pad_device[p][0] ? m->settings.pad_device[p] : "Gamepad";
    }
    // The mouse belongs to player 0, so the combined label is not given to the other players.
    if (p == 0 && m->mouse_source_offered && m->settings.mouse_source) return "Keyboard + Mouse";
    return "Keyboard";
}

void launcher_model_deadzone_delta(LauncherModel *m, int player, int delta) {
    if (!m) return;
    int &value = m->settings.deadzone_pct[clamp(player, 0, 7)];
    // The sum is clamped, not the step: 95 with a delta of 10 becomes 100.
    value = clamp(value + delta, 0, 100);
}

void launcher_model_set_deadzone(LauncherModel *m, int player, int value) {
    if (m) m->settings.deadzone_pct[clamp(player, 0, 7)] = clamp(value, 0, 100);
}

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float value) {
    if (!m) return;
    // Values outside 0.01 to 0.5 are moved to the nearer limit, so the sensitivity cannot be set
    // to zero or below.
    m->settings.mouse_sensitivity = value < 0.01f ? 0.01f : value > 0.5f ? 0.5f : value;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *m) {
    if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *m) {
    if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel *m, int button, int value) {
    if (!m || button < 0 || button > 2) return;
    // All negative values are stored as the single value -1, so readers have one number to test
    // for.
    m->settings.mouse_binding[button] = value < 0 ? -1 : value;
}

void launcher_model_set_gyro_sensitivity(LauncherModel *m, float value) {
    if (!m || !m->gyro_offered) return;
    m->settings.gyro_sensitivity = value < 0.25f ? 0.25f : value > 4.0f ? 4.0f : value;
}

void launcher_model_begin_capture(LauncherModel *m, int button) { launcher_model_begin_capture_slot(m, button, 0); }

// Starting is limited by the profile's button count, while storing is limited by the count of the
// player's current pad mode. A button between the two can be captured, but its input is dropped.
void launcher_model_begin_capture_slot(LauncherModel *m, int button, int slot) {
    if (!m || button < 0 || button >= button_limit(m)) return;
    start_button_capture(m, button, slot, 0);
}

// A button number out of range starts nothing, but turns a capture that is already running into a
// pad capture.
void launcher_model_begin_pad_capture(LauncherModel *m, int button) {
    if (!m) return;
    if (button < 0 || button >= button_limit(m)) {
        if (m->capturing) m->capture_pad = 1;
        return;
    }
    start_button_capture(m, button, 0, 1);
}

// Starts the walk at step 0. The configured player's source decides whether it listens to the pad
// or to the keyboard.
void launcher_model_begin_map_all(LauncherModel *m) {
    if (!m || !is_psx(m)) return;
    m->map_all = 1;
    m->map_all_pad = 0;
    m->map_all_step = 0;
    const bool pad = gamepad_player(m, clamp(m->config_player, 0, 7));
    if (button_limit(m) > 0) start_button_capture(m, kPsxGamepadBindOrder[0], 0, pad ? 1 : 0);
    else if (pad && m->capturing) m->capture_pad = 1;
}

void launcher_model_map_all_advance(LauncherModel *m) {
    if (!m || !m->map_all) return;
    // The step is raised before the test, so going from 22 to 23 still asks for the last control
    // and the next call ends the walk. This keeps the index inside the 24 entries of the table.
    if (++m->map_all_step > 23) {
        m->map_all = 0;
        m->map_all_pad = 0;
        m->capturing = 0;
        m->capture_pad = 0;
        m->map_all_step = 0;
        return;
    }
    const int button = kPsxGamepadBindOrder[m->map_all_step];
    // The source is looked up again at each step, so a pad chosen in the middle of the walk is
    // used from the next control on.
    const bool pad = gamepad_player(m, clamp(m->config_player, 0, 7));
    m->map_all_pad = pad ? 1 : 0;
    if (button < button_limit(m)) start_button_capture(m, button, 0, m->map_all_pad);
    else if (pad && m->capturing) m->capture_pad = 1;
}

// Shares capture_index with button capture; assist_capture tells the storing functions that the
// number is a shortcut and not a button. Unlike button capture, it does not take mouse input.
void launcher_model_begin_assist_capture(LauncherModel *m, int action, int from_pad) {
    if (!m || action < 0 || action >= m->host_shortcut_count) return;
    m->capturing = 1;
    m->assist_capture = 1;
    m->capture_index = action;
    m->capture_slot = 0;
    m->capture_pad = from_pad ? 1 : 0;
    m->capture_mouse = 0;
    m->hotkey_capture = 0;
}

// Keys are ignored while the capture waits for a pad, and launcher_model_set_captured_pad does the
// reverse, so a capture accepts one kind of input. The capture stays open after storing; ending or
// advancing it is a separate call.
void launcher_model_set_captured_key(LauncherModel *m, int code) {
    if (!m || !m->capturing || m->capture_pad) return;
    const int index = m->capture_index;
    if (m->assist_capture) {
        if (index >= 0 && index < m->host_shortcut_count) m->settings.shortcut_key_binds[index] = code;
        return;
    }
    const int p = clamp(m->config_player, 0, 7);
    // The index is checked again here because the pad mode, and with it the number of buttons, may
    // have changed since the capture began.
    if (index >= 0 && index < launcher_model_active_button_count(m, p)) m->settings.player_key_binds[p][index] = code;
}

// The pad counterpart of launcher_model_set_captured_key, with the same index checks but writing
// to the pad bindings.
void launcher_model_set_captured_pad(LauncherModel *m, int code) {
    if (!m || !m->capturing || !m->capture_pad) return;
    const int index = m->capture_index;
    if (m->assist_capture) {
        if (index >= 0 && index < m->host_shortcut_count) m->settings.shortcut_pad_binds[index] = code;
        return;
    }
    const int p = clamp(m->config_player, 0, 7);
    if (index >= 0 && index < launcher_model_active_button_count(m, p)) m->settings.player_pad_binds[p][index] = code;
}

// Two encodings share one number. The direct shortcut column gets 1000 plus a bit mask, so button
// 3 gives 1000 + 8 = 1008; other columns get the button plus one, here 4. The result 0 means no
// binding.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel *m, int column, int button) {
    if (!m || button < 0 || button >= 32) return 0;
    if (column == m->direct_shortcut_index) return int(1000u + (1u << button));
    return button + 1;
}

// Copies whole rows, so bindings beyond the current mode's button count are reset too. Without
// defaults nothing happens, which keeps the bindings from being overwritten with unset data.
void launcher_model_reset_player_bindings(LauncherModel *m, int player) {
    if (!m || !m->host_keeps_binds || !m->has_defaults) return;
    const int p = clamp(player, 0, 7);
    std::memcpy(m->settings.player_key_binds[p], m->defaults.player_key_binds[p], sizeof m->settings.player_key_binds[p]);
    std::memcpy(m->settings.player_pad_binds[p], m->defaults.player_pad_binds[p], sizeof m->settings.player_pad_binds[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel *m) {
    if (!m) return;
    std::memcpy(m->settings.shortcut_key_binds, m->shortcut_key_defaults, sizeof m->settings.shortcut_key_binds);
    std::memcpy(m->settings.shortcut_pad_binds, m->shortcut_pad_defaults, sizeof m->settings.shortcut_pad_binds);
}

int launcher_model_shortcut_hotkey(const LauncherModel *m, int action) {
    if (!m || action < 0 || action >= m->host_shortcut_count || action >= 8) return -1;
    // Stored numbers run from 1 to 20 and the result from 0 to 19: a stored 7 gives 6, "Window
    // smaller". Any other number, 0 included, gives -1 for no hotkey.
    return m->shortcut_hotkey[action] >= 1 && m->shortcut_hotkey[action] <= 20 ? m->shortcut_hotkey[action] - 1 : -1;
}

// Ends the map-all walk as well, so a later launcher_model_map_all_advance cannot start a new
// capture. Hotkey and camera captures have their own cancel functions.
void launcher_model_cancel_capture(LauncherModel *m) {
    if (!m) return;
    m->capturing = 0;
    m->assist_capture = 0;
    m->capture_pad = 0;
    m->map_all = 0;
    m->map_all_pad = 0;
    m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel *m, int index) {
    if (!m || index < 0 || index >= 20) return;
    // A button capture and a camera capture are ended first, because the input that follows is
    // meant for the hotkey.
    m->capturing = 0;
    m->camera_capture = 0;
    m->hotkey_capture = 1;
    m->hotkey_index = index;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) {
    if (m) m->hotkey_capture = 0;
}

// Like the hotkey capture, it takes over from the others, so that one press does not serve two
// captures.
void launcher_model_begin_camera_capture(LauncherModel *m, int index) {
    if (!m || index < 0 || index >= 12) return;
    m->capturing = 0;
    m->capture_pad = 0;
    m->hotkey_capture = 0;
    m->camera_capture = 1;
    m->camera_index = index;
}

void launcher_model_cancel_camera_capture(LauncherModel *m) {
    if (m) m->camera_capture = 0;
}

const char *launcher_hotkey_name(int index) { return index >= 0 && index < 20 ? kHotkeyNames[index] : "?"; }

// A null result means there is nothing to show: the code is null, empty or not known here. Callers
// must test for it before using the text.
const char *launcher_model_relay_error_text(const char *code, bool guest_unreached) {
    if (!code || !*code) return nullptr;
    if (std::strcmp(code, "ice_not_connected") == 0)
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (std::strcmp(code, "host_relay_unproven") == 0)
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (std::strcmp(code, "host_relay_spectators") == 0)
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    // This is the one code whose text depends on guest_unreached: true asks the host to wait for
    // the guest, false points to the port and the router.
    if (std::strcmp(code, "relay_unavailable") == 0)
        return guest_unreached ? "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                                 "each seat to show connected and remove any spectators."
                               : "Couldn't start through the host. A guest can't reach your port, or no public "
                                 "endpoint was found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}
