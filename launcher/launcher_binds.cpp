/*
 * Joins the launcher's controller and hotkey pages to the bind stores of the running console.
 * launcher_binds_load keeps the two file paths, opens the stores and fills the model's labels;
 * later edits choose a store by console, write to it and, for most consoles, read the labels back
 * from it. The paths are shared by all functions here, so an edit made before the load goes to the
 * default file names. Most public calls count players from 1, while the model's arrays count from
 * 0. PlayStation and N64 pad layouts belong to a pad's id, not to a player.
 */
#include "launcher_binds.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bind_file_io.h"
#include "gb_binds.h"
#include "genesis_binds.h"
#include "keybinds.h"
#include "launcher_file_notice.h"
#include "launcher_ini.h"
#include "launcher_input.h"
#include "launcher_model.h"
#include "n64_binds.h"
#include "n64_pad_binds.h"
#include "plat_path.h"
#include "nes_binds.h"
#include "psx_binds.h"
#include "psx_pad_binds.h"
#include "snes_gamepad.h"
#include "snes_pad_binds.h"

// The position is the hotkey's index throughout the launcher, and the text is its key in the
// [KeyMap] section. kHotkeyDef and the model's hotkey_label use the same order, so an entry must
// move in all of them together.
const char *const kHotkeyKey[20] = {
    "Fullscreen", "Reset",         "Pause",        "PauseDimmed",    "Turbo",         "WindowBigger", "WindowSmaller",
    "VolumeUp",   "VolumeDown",    "DisplayPerf",  "ToggleRenderer", "SolarBrighter", "SolarDimmer",  "SolarLive",
    "Rewind",     "SaveStateMenu", "OpenLauncher", "TurboToggle",    "QuickSave",     "QuickLoad",
};

// Entry i is the default of kHotkeyKey[i]: entry 4, Tab, belongs to Turbo. These texts only start
// the labels off; nothing here writes them to config.ini.
const char *const kHotkeyDef[20] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "",   "",       "Keypad +", "Keypad -", "F",
    "R",          "",       "",        "",  "F8",  "F7", "Ctrl+L", "F9",       "F5",       "Shift+F5",
};

// Maps a row on the page to a row of keybinds.ini: page row 0 is stored row 8, and page rows 4 to
// 11 are stored rows 0 to 7.
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The ten rows shown for this console skip stored rows 2 and 3, so page row 6 is stored row 4.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

namespace {

constexpr int kPlayers = 8;
// The size includes the closing zero, so a label shows 31 bytes at most.
constexpr std::size_t kLabelBytes = 32;

// An empty path means the default file name. Pointers handed out by config_path and binds_path
// point into these strings and last until the next launcher_binds_load.
std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;

enum class Console { kPsx, kN64, kNes, kGenesis, kGb, kSnes, kGba, kGeneric };

// A missing model, system or key, like an unknown key, gives kGeneric, which is handled through
// keybinds.h with the SNES rows.
Console console_of(const LauncherModel *model) {
    const char *key = model && model->system ? model->system->platform_key : nullptr;
    const std::string_view k = key ? key : "";
    if (k == "psx") return Console::kPsx;
    if (k == "n64") return Console::kN64;
    if (k == "nes") return Console::kNes;
    if (k == "genesis") return Console::kGenesis;
    if (k == "gb" || k == "gbc") return Console::kGb;
    if (k == "snes") return Console::kSnes;
    if (k == "gba") return Console::kGba;
    return Console::kGeneric;
}

const char *config_path() { return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str(); }

// Each console brings its own default name, but a path given to launcher_binds_load replaces it
// whichever console is running.
const char *binds_path(const char *fallback) {
    return g_launcher_keybinds_path.empty() ? fallback : g_launcher_keybinds_path.c_str();
}

const char *psx_binds_path() { return binds_path("keybinds.ini"); }

// The controller page says when keybinds.ini did not take an edit; the store
// has undone it, so the labels built from it keep the old keys.
void note_psx_binds_write(LauncherModel *model, bool written) {
    launcher_file_notice_note(model, LAUNCHER_FILE_BINDS, psx_binds_path(), written ? "" : rui_psx_binds_last_error());
}
const char *n64_binds_path() { return binds_path("input.cfg"); }

// input.ini beside the console's bind file, worked out again for every use.
struct PadFile {
    // One byte more than the longest path, for the closing zero.
    char path[PLAT_PATH_MAX_BYTES + 1];
};

// The struct is returned by value, so the path needs no shared buffer. When .path is passed
// straight into a call, the temporary lives until that call has returned; a pointer kept longer
// would dangle.
PadFile psx_pad_file() {
    PadFile file{};
    rui_pad_binds_sibling_path(psx_binds_path(), "input.ini", file.path, sizeof file.path);
    return file;
}

PadFile n64_pad_file() {
    PadFile file{};
    rui_n64_pad_binds_path(n64_binds_path(), file.path, sizeof file.path);
    return file;
}

// Longer text is cut to fit. dst must be a label field of kLabelBytes, since no size is passed.
void copy_label(char *dst, std::string_view text) {
    const std::size_t kept = std::min(text.size(), kLabelBytes - 1);
    std::memcpy(dst, text.data(), kept);
    dst[kept] = '\0';
}

// Must pass before player - 1 is used as an index. The upper bound is 8 or 2, depending on the
// console's store.
bool valid_player(int player, int last) { return player >= 1 && player <= last; }

// The result points into the model's settings, so it changes as soon as the player's source does.
// Code that reassigns players copies it first.
const char *pad_id(const LauncherModel *model, int player) { return model->settings.pad_device[player - 1]; }

// Source 2 is a gamepad, and it counts only once a pad id is set.
bool is_gamepad_player(const LauncherModel *model, int player) {
    return model->settings.input_source[player - 1] == 2 && pad_id(model, player)[0];
}

// The plain word "Gamepad" is treated like an empty name, so a better one may replace it.
bool binds_no_name(const char *name) { return !name[0] || std::strcmp(name, "Gamepad") == 0; }

// Ids of 8 or more characters show their last 8 after an ellipsis: "0123456789abcdef" ends in
// "89abcdef". Shorter ids are shown whole.
std::string fallback_pad_name(const char *id) {
    const std::size_t length = std::strlen(id);
    if (length == 0) return "Controller";
    if (length < 8) return std::string("Controller ") + id;
    return std::string("Controller \u2026") + (id + length - 8);
}

// Kind 1 is a button and kind 2 an axis. A sign of 0 reads as positive, and an axis SDL cannot
// name still keeps its direction, as "axis+" or "axis-".
std::string axis_or_button_label(int kind, int code, int sign) {
    if (kind == 1) {
        const char *name = SDL_GetGamepadStringForButton(SDL_GamepadButton(code));
        return name && *name ? name : "(unbound)";
    }
    if (kind == 2) {
        const char *name = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(code));
        return std::string(name && *name ? name : "axis") + (sign < 0 ? "-" : "+");
    }
    return "(unbound)";
}

void key_label(char *dst, int code) { launcher_binds_key_label(code, dst, int(kLabelBytes)); }

const int *generic_rows(Console console, int *count) {
    *count = console == Console::kGba ? 10 : 12;
    return console == Console::kGba ? kGbaKbIndex : kKbIndexSnes;
}

// Rebuilds one player's labels from the stores. A player the console does not have returns without
// a change, which is why refresh_all can run through all eight numbers on any console.
void reload_player_display(LauncherModel *model, int player) {
    const int p = player - 1;
    const Console console = console_of(model);
    switch (console) {
        case Console::kPsx: {
            if (!valid_player(player, kPlayers)) return;
            const PadFile pads = psx_pad_file();
            for (int b = 0; b < RUI_PSX_BINDS_BUTTONS; ++b) {
                key_label(model->key_label[p][b], rui_psx_binds_get_slot(psx_binds_path(), p, b, 0));
                key_label(model->alt_key_label[p][b], rui_psx_binds_get_slot(psx_binds_path(), p, b, 1));
                // Keys are stored by player but pad labels by pad id, so two players holding the
                // same pad id show the same pad labels.
                rui_psx_pad_binds_label(pads.path, pad_id(model, player), b, model->pad_label[p][b], kLabelBytes);
            }
            return;
        }
        case Console::kN64: {
            if (!valid_player(player, kPlayers)) return;
            const PadFile pads = n64_pad_file();
            for (int field = 0; field < 18; ++field) {
                int kind = 0, value = -1;
                // The keyboard fields are read from device 0 whatever the player, so all players
                // show the same N64 keys; the pad label next to them differs with the pad's id.
                rui_n64_binds_get(n64_binds_path(), 0, field, 0, &kind, &value);
                rui_n64_binds_label(kind, value, model->key_label[p][field], kLabelBytes);
                rui_n64_pad_binds_source(pads.path, pad_id(model, player), field, model->pad_label[p][field],
                                         kLabelBytes);
            }
            return;
        }
        case Console::kNes:
            // When the host keeps the NES binds, its labels are left alone here, because the
            // launcher's keybinds.ini is not the source then.
            if (model->host_keeps_binds || !valid_player(player, kPlayers)) return;
            for (int b = 0; b < 8; ++b)
                key_label(model->key_label[p][b], rui_nes_binds_get(binds_path("keybinds.ini"), p, b));
            return;
        case Console::kGenesis:
            if (!valid_player(player, 2)) return;
            for (int b = 0; b < 12; ++b) {
                key_label(model->key_label[p][b], rui_genesis_binds_get_key(binds_path("settings.ini"), p, b));
                // Genesis pad binds are kept per player in the same file as the keys, so no pad id
                // is needed to read them.
                int kind = 0, index = 0, sign = 0;
                rui_genesis_binds_get_pad(binds_path("settings.ini"), p, b, &kind, &index, &sign);
                copy_label(model->pad_label[p][b], axis_or_button_label(kind, index, sign));
            }
            return;
        case Console::kGb:
            // The Game Boy has a single player, whose keys have a primary and an alternate slot.
            if (player != 1) return;
            for (int b = 0; b < 8; ++b) {
                key_label(model->key_label[0][b], rui_gb_binds_get_slot(binds_path("runtime_prefs.ini"), b, 0));
                key_label(model->alt_key_label[0][b], rui_gb_binds_get_slot(binds_path("runtime_prefs.ini"), b, 1));
            }
            return;
        case Console::kSnes:
        case Console::kGba:
        case Console::kGeneric: {
            if (!valid_player(player, 2)) return;
            int count = 0;
            const int *rows = generic_rows(console, &count);
            for (int b = 0; b < count; ++b)
                key_label(model->key_label[p][b], lodrenui_keybinds_get_button(player, rows[b]));
            // The other consoles in this group get key labels only; the pad labels below come from
            // the SNES gamepad settings.
            if (console != Console::kSnes) return;
            char tokens[12][48];
            // The tokens arrive in the order of the config file, so each page row is translated to
            // its place there before it is labelled.
            snes_gamepad_read_config_order(p, tokens);
            for (int row = 0; row < 12; ++row)
                snes_gamepad_label(tokens[rui_snes_pad_binds_index_from_ui(row)], model->pad_label[p][row],
                                   kLabelBytes);
            return;
        }
    }
}

void refresh_all(LauncherModel *model) {
    for (int player = 1; player <= kPlayers; ++player) reload_player_display(model, player);
}

// Camera keys exist only on the NES, and only while the launcher itself keeps the binds. Setting,
// resetting and refreshing them all depend on this test.
bool nes_camera_live(const LauncherModel *model) {
    return console_of(model) == Console::kNes && !model->host_keeps_binds;
}

// The KeyMap labels of config.ini over the defaults.
void read_hotkey_labels(LauncherModel *model) {
    // Defaults go in first, so an unreadable config.ini or a hotkey without a line of its own
    // still shows its default.
    for (int i = 0; i < 20; ++i) copy_label(model->hotkey_label[i], kHotkeyDef[i]);
    std::string bytes, reason;
    if (bind_file_read(config_path(), &bytes, &reason) <= 0) return;
    bool in_keymap = false;
    for (std::string_view line : bind_file_lines(bytes, std::string_view::npos)) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // The carriage return is dropped as well, so files with Windows line ends read the same.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // Section names ignore case. In "[KeyMap]" the bracket closes at position 7, so 6
            // characters are taken from position 1; without a closing bracket the rest of the line
            // is the name.
            in_keymap =
                bind_file_lower(line.substr(1, close == std::string_view::npos ? close : close - 1)) == "keymap";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_keymap || equals == std::string_view::npos) continue;
        const std::string key = bind_file_lower(bind_file_trim(line.substr(0, equals)));
        std::string_view value = line.substr(equals + 1);
        // A # ends the value, so "Ctrl+R # restart" is shown as Ctrl+R.
        value = bind_file_trim(value.substr(0, value.find('#')));
        const std::string lowered = bind_file_lower(value);
        // Every matching line overwrites the label, so when a key appears twice the later line
        // wins.
        for (int i = 0; i < 20; ++i) {
            if (key != bind_file_lower(kHotkeyKey[i])) continue;
            copy_label(model->hotkey_label[i], value.empty() || lowered == "none" || lowered == "(unbound)"
                                                   ? std::string_view("(unbound)")
                                                   : value);
        }
    }
}

}  // namespace

// Mouse codes are tested first because they lie outside the scancode range. Zero, negative and
// unknown codes, and scancodes SDL has no name for, all read "(unbound)".
void launcher_binds_key_label(int code, char *dst, int dst_size) {
    if (!dst || dst_size <= 0) return;
    std::string text = "(unbound)";
    if (code >= RUI_PSX_BINDS_MOUSE1 && code < RUI_PSX_BINDS_MOUSE1 + 5) {
        text = kMouseNames[code - RUI_PSX_BINDS_MOUSE1];
    } else if (code > 0 && code < SDL_SCANCODE_COUNT) {
        const char *name = SDL_GetScancodeName(SDL_Scancode(code));
        if (name && *name) text = name;
    }
    std::snprintf(dst, std::size_t(dst_size), "%s", text.c_str());
}

// Both paths are copied, so the caller's strings may go away afterwards. They are kept even when
// there is no model, which makes a call without one a way to set the paths alone.
void launcher_binds_load(LauncherModel *model, const char *config_path_in, const char *binds_path_in) {
    g_launcher_config_path = config_path_in ? config_path_in : "";
    g_launcher_keybinds_path = binds_path_in ? binds_path_in : "";
    if (!model) return;
    switch (console_of(model)) {
        case Console::kPsx:
            // The stores must be opened before the pad names are looked up in input.ini and before
            // refresh_all reads the labels further down.
            rui_psx_binds_init(psx_binds_path());
            rui_psx_pad_binds_init(psx_pad_file().path);
            launcher_binds_hydrate_psx_pad_names(model);
            break;
        case Console::kN64:
            rui_n64_binds_init(n64_binds_path());
            rui_n64_pad_binds_init(n64_pad_file().path);
            break;
        case Console::kNes:
            if (model->host_keeps_binds) {
                // With the host in charge the zapper switches come from its settings: 0 or more is
                // on, a negative value is off.
                model->zapper_mouse = model->settings.zapper_mouse_setting >= 0;
                model->zapper_crosshair = model->settings.zapper_crosshair_setting >= 0;
            } else {
                // Both start as on, which is what remains if the store does not fill them in.
                int mouse = 1, crosshair = 1;
                rui_nes_binds_init(binds_path("keybinds.ini"));
                rui_nes_zapper_get(binds_path("keybinds.ini"), &mouse, &crosshair);
                model->zapper_mouse = mouse != 0;
                model->zapper_crosshair = crosshair != 0;
            }
            break;
        case Console::kGenesis: rui_genesis_binds_init(binds_path("settings.ini")); break;
        case Console::kGb: rui_gb_binds_init(binds_path("runtime_prefs.ini")); break;
        // The null path selects keybinds.ini in the working folder, so the path given to
        // launcher_binds_load has no effect on the consoles handled here.
        default: lodrenui_keybinds_init(nullptr); break;
    }
    refresh_all(model);
    launcher_binds_refresh_camera(model);
    read_hotkey_labels(model);
}

const char *launcher_binds_config_path() { return config_path(); }

void launcher_binds_refresh(LauncherModel *model) {
    if (model) refresh_all(model);
}

void launcher_binds_set_button(LauncherModel *model, int player, int button, int code) {
    if (!model) return;
    const Console console = console_of(model);
    switch (console) {
        case Console::kN64:
            if (!valid_player(player, kPlayers) || button < 0 || button >= 18) return;
            // The key goes to device 0 without the player's number, so it changes for all players
            // and all labels have to be refreshed.
            rui_n64_binds_set(n64_binds_path(), 0, button, 0, 1, code);
            return refresh_all(model);
        case Console::kPsx:
        // These two have an alternate slot as well; an edit that names no slot goes to the primary
        // one.
        case Console::kGb: return launcher_binds_set_button_slot(model, player, button, 0, code);
        case Console::kNes:
            if (!valid_player(player, kPlayers) || button < 0 || button >= 8) return;
            rui_nes_binds_set(binds_path("keybinds.ini"), player - 1, button, code);
            // The label is read back from the store instead of being made from code, so it shows
            // what the store really holds.
            return key_label(model->key_label[player - 1][button],
                             rui_nes_binds_get(binds_path("keybinds.ini"), player - 1, button));
        case Console::kGenesis:
            if (!valid_player(player, 2) || button < 0 || button >= 12) return;
            rui_genesis_binds_set_key(binds_path("settings.ini"), player - 1, button, code);
            return key_label(model->key_label[player - 1][button],
                             rui_genesis_binds_get_key(binds_path("settings.ini"), player - 1, button));
        default: {
            int count = 0;
            const int *rows = generic_rows(console, &count);
            if (!valid_player(player, 2) || button < 0 || button >= count) return;
            // This changes memory only, and without the save that follows the key would be lost on
            // exit.
            lodrenui_keybinds_set_button(player, rows[button], code);
            lodrenui_keybinds_save();
            return key_label(model->key_label[player - 1][button], lodrenui_keybinds_get_button(player, rows[button]));
        }
    }
}

void launcher_binds_set_button_slot(LauncherModel *model, int player, int button, int slot, int code) {
    if (!model) return;
    const Console console = console_of(model);
    if (console == Console::kPsx) {
        if (!valid_player(player, kPlayers) || button < 0 || button >= RUI_PSX_BINDS_BUTTONS) return;
        // The result is noted after a success too, with an empty error text. All rows are read
        // again afterwards, so whatever the store changed besides the edited row is shown.
        note_psx_binds_write(model, rui_psx_binds_set_slot(psx_binds_path(), player - 1, button, slot, code));
        for (int b = 0; b < RUI_PSX_BINDS_BUTTONS; ++b) {
            key_label(model->key_label[player - 1][b], rui_psx_binds_get_slot(psx_binds_path(), player - 1, b, 0));
            key_label(model->alt_key_label[player - 1][b], rui_psx_binds_get_slot(psx_binds_path(), player - 1, b, 1));
        }
    } else if (console == Console::kGb) {
        if (player != 1 || button < 0 || button >= 8) return;
        rui_gb_binds_set_slot(binds_path("runtime_prefs.ini"), button, slot, code);
        reload_player_display(model, 1);
    }
}

void launcher_binds_set_field(LauncherModel *model, int player, int field, int slot, int kind, int code) {
    if (!model || console_of(model) != Console::kN64 || !valid_player(player, kPlayers) || field < 0 || field >= 18)
        return;
    // A key always belongs to device 0, the keyboard. For the other kinds the player's source
    // decides: with source 2 the edit goes to device 1, the gamepad.
    const int device = kind == 1 ? 0 : model->settings.input_source[player - 1] == 2 ? 1 : 0;
    rui_n64_binds_set(n64_binds_path(), device, field, slot, kind, code);
    refresh_all(model);
}

// Kind 0 clears the input, 1 is a button and 2 an axis, whose direction is given by sign. On
// consoles without a pad store here the call does nothing.
void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind, int code, int sign) {
    if (!model || !valid_player(player, kPlayers)) return;
    const int p = player - 1;
    const char *id = pad_id(model, player);
    switch (console_of(model)) {
        case Console::kPsx: {
            // Layouts are filed under the pad's id, so without one there is nowhere to store the
            // edit.
            if (button < 0 || button >= RUI_PSX_BINDS_BUTTONS || !id[0]) return;
            const PadFile pads = psx_pad_file();
            rui_psx_pad_binds_set(pads.path, id, button, kind, code, sign);
            // The name is recorded along with the layout, so the pad can still be named from
            // input.ini while it is unplugged.
            rui_psx_pad_binds_remember(pads.path, id, model->player_pad_name[p], -1);
            rui_psx_pad_binds_label(pads.path, id, button, model->pad_label[p][button], kLabelBytes);
            return;
        }
        case Console::kN64: {
            if (button < 0 || button >= 18 || !id[0]) return;
            const PadFile pads = n64_pad_file();
            rui_n64_pad_binds_set(pads.path, id, button, kind, code, sign);
            rui_n64_pad_binds_remember(pads.path, id, model->player_pad_name[p], -1);
            // input.cfg numbers kinds differently from the pad file: a button goes from 1 to 2,
            // and an axis from 2 to 3 when positive or 4 when negative. Axis 1 with sign -1 is
            // therefore mirrored as kind 4, code 1, and a cleared input as kind 0, code -1.
            const int mirrored_kind = kind == 1 ? 2 : kind == 2 ? (sign < 0 ? 4 : 3) : 0;
            rui_n64_binds_set(n64_binds_path(), 1, button, 0, mirrored_kind, mirrored_kind ? code : -1);
            rui_n64_pad_binds_source(pads.path, id, button, model->pad_label[p][button], kLabelBytes);
            return;
        }
        case Console::kSnes:
            // Here the bound is two players, tighter than the eight allowed at the top of the
            // function.
            if (valid_player(player, 2)) snes_gamepad_set_button(model, p, button, kind, code, sign);
            return;
        case Console::kGenesis:
            if (!valid_player(player, 2) || button < 0 || button >= 12) return;
            rui_genesis_binds_set_pad(binds_path("settings.ini"), p, button, kind, code, sign);
            return reload_player_display(model, player);
        default: return;
    }
}

void launcher_binds_reset_player(LauncherModel *model, int player) {
    if (!model) return;
    const int p = player - 1;
    switch (console_of(model)) {
        case Console::kN64:
            if (!valid_player(player, kPlayers)) return;
            // A gamepad player's binds live in two places, the pad's own layout and device 1 of
            // input.cfg, and both must be reset to stay in step. Any other player resets the
            // shared keyboard device.
            if (is_gamepad_player(model, player)) {
                rui_n64_pad_binds_reset(n64_pad_file().path, pad_id(model, player));
                rui_n64_binds_reset_device(n64_binds_path(), 1);
            } else {
                rui_n64_binds_reset_device(n64_binds_path(), 0);
            }
            return refresh_all(model);
        case Console::kPsx:
            if (!valid_player(player, kPlayers)) return;
            // A pad player's reset is the pad's layout; the keyboard binds stay.
            if (pad_id(model, player)[0])
                rui_psx_pad_binds_reset(psx_pad_file().path, pad_id(model, player));
            else
                note_psx_binds_write(model, rui_psx_binds_reset(psx_binds_path(), p));
            break;
        case Console::kNes:
            if (!valid_player(player, kPlayers)) return;
            rui_nes_binds_reset(binds_path("keybinds.ini"), p);
            break;
        case Console::kGenesis:
            if (!valid_player(player, 2)) return;
            rui_genesis_binds_reset(binds_path("settings.ini"), p);
            break;
        case Console::kGb:
            if (player != 1) return;
            rui_gb_binds_reset(binds_path("runtime_prefs.ini"));
            break;
        case Console::kSnes:
            if (!valid_player(player, 2)) return;
            // An SNES reset covers the player's keys and pad. The keys need the separate save,
            // because the reset changes memory only.
            lodrenui_keybinds_reset_player(player);
            lodrenui_keybinds_save();
            snes_gamepad_reset_player(p);
            break;
        default:
            if (!valid_player(player, 2)) return;
            lodrenui_keybinds_reset_player(player);
            lodrenui_keybinds_save();
            break;
    }
    reload_player_display(model, player);
}

// Builds the text config.ini stores, such as Ctrl+Shift+R for the R key with both modifiers held.
// The modifiers are written in a fixed order, so the same chord always has the same spelling.
void launcher_binds_set_hotkey(LauncherModel *model, int index, int key, int modifiers) {
    if (!model || index < 0 || index >= 20) return;
    std::string text;
    // Key 0 and keys SDL cannot name leave the text empty, which is stored as "None" and shown as
    // "(unbound)".
    const char *name = key ? SDL_GetKeyName(SDL_Keycode(key)) : nullptr;
    if (name && *name) {
        if (modifiers & SDL_KMOD_CTRL) text += "Ctrl+";
        if (modifiers & SDL_KMOD_ALT) text += "Alt+";
        if (modifiers & SDL_KMOD_SHIFT) text += "Shift+";
        text += name;
        // The stored text is limited to 63 bytes, while copy_label cuts the shown label to 31.
        if (text.size() > 63) text.resize(63);
    }
    // The card shows the new key only once config.ini holds it.
    std::string error;
    const bool written =
        launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[index], text.empty() ? "None" : text.c_str(), &error);
    launcher_file_notice_note(model, LAUNCHER_FILE_HOTKEYS, config_path(), written ? "" : error);
    if (written) copy_label(model->hotkey_label[index], text.empty() ? "(unbound)" : text);
}

// Restores just the shortcuts whose key is kept in the KeyMap; a row without such a hotkey is
// passed over. At most eight rows are visited, whatever the host's count says.
void launcher_binds_reset_shortcut_keys(LauncherModel *model) {
    if (!model) return;
    for (int row = 0; row < model->host_shortcut_count && row < 8; ++row) {
        const int hotkey = launcher_model_shortcut_hotkey(model, row);
        const int scancode = model->shortcut_key_defaults[row];
        if (hotkey < 0) continue;
        // Defaults are scancodes but the KeyMap holds key names, so the key is looked up in the
        // current layout. A default outside the scancode range becomes SDLK_UNKNOWN, which is 0
        // and makes launcher_binds_set_hotkey write "None".
        const SDL_Keycode key = scancode > 0 && scancode < SDL_SCANCODE_COUNT
                                    ? SDL_GetKeyFromScancode(SDL_Scancode(scancode), SDL_KMOD_NONE, false)
                                    : SDLK_UNKNOWN;
        launcher_binds_set_hotkey(model, hotkey, int(key), 0);
    }
}

// No model is passed, so this only writes the file; the model's zapper switches are the caller's
// to update.
void launcher_binds_set_zapper(int mouse, int crosshair) {
    rui_nes_zapper_set(binds_path("keybinds.ini"), mouse, crosshair);
}

void launcher_binds_set_camera(LauncherModel *model, int index, int code) {
    if (!model || !nes_camera_live(model) || index < 0 || index >= 12) return;
    rui_nes_camera_bind_set(binds_path("keybinds.ini"), index, code);
    // All twelve labels are read back, so they follow the store and not the code that was asked
    // for.
    launcher_binds_refresh_camera(model);
}

void launcher_binds_reset_camera(LauncherModel *model) {
    if (!model || !nes_camera_live(model)) return;
    rui_nes_camera_bind_reset(binds_path("keybinds.ini"));
    launcher_binds_refresh_camera(model);
}

void launcher_binds_refresh_camera(LauncherModel *model) {
    if (!model || !nes_camera_live(model)) return;
    for (int i = 0; i < 12; ++i)
        key_label(model->camera_label[i], rui_nes_camera_bind_get(binds_path("keybinds.ini"), i));
}

void launcher_binds_save_n64_gamepad(LauncherModel *model, int player) {
    if (!model || console_of(model) != Console::kN64 || !valid_player(player, kPlayers) ||
        !is_gamepad_player(model, player))
        return;
    const int p = player - 1;
    const char *id = pad_id(model, player);
    // A pad without a proper name is saved under one made from its id, and the same name is then
    // put into the model so that page and file agree.
    const std::string name =
        binds_no_name(model->player_pad_name[p]) ? fallback_pad_name(id) : model->player_pad_name[p];
    const PadFile pads = n64_pad_file();
    // The custom flag is read from the file and handed back unchanged, so saving does not turn an
    // ordinary name into one the user chose. The dead zone is held to 0 to 100 percent.
    rui_n64_pad_binds_save_profile(pads.path, id, name.c_str(), rui_n64_pad_binds_name_is_custom(pads.path, id),
                                   std::clamp(model->settings.deadzone_pct[p], 0, 100));
    std::snprintf(model->player_pad_name[p], sizeof model->player_pad_name[p], "%s", name.c_str());
    refresh_all(model);
}

// Needs a pad id but not source 2, so a pad the player has set aside can still be renamed. An
// empty name is ignored.
void launcher_binds_rename_n64_gamepad(LauncherModel *model, int player, const char *name) {
    if (!model || console_of(model) != Console::kN64 || !valid_player(player, kPlayers) || !name || !*name ||
        !pad_id(model, player)[0])
        return;
    rui_n64_pad_binds_rename(n64_pad_file().path, pad_id(model, player), name);
    std::snprintf(model->player_pad_name[player - 1], sizeof model->player_pad_name[player - 1], "%s", name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel *model, int player) {
    if (!model || console_of(model) != Console::kN64 || !valid_player(player, kPlayers) || !pad_id(model, player)[0])
        return;
    // The id is copied because pad_id points into the settings, which the loop below changes;
    // comparing against the original could stop matching after the first player.
    const std::string id = pad_id(model, player);
    rui_n64_pad_binds_delete(n64_pad_file().path, id.c_str());
    // Each player holding the deleted pad is moved to source 1. launcher_model_set_source counts
    // players from 0, hence other - 1.
    for (int other = 1; other <= kPlayers; ++other)
        if (is_gamepad_player(model, other) && id == pad_id(model, other)) launcher_model_set_source(model, other - 1, 1);
    refresh_all(model);
}

void launcher_binds_save_psx_keyboard(LauncherModel *model, int player) {
    if (!model || console_of(model) != Console::kPsx || !valid_player(player, kPlayers)) return;
    // Saves the whole key file, not just this player's rows, and reports a failed write like a
    // single edit does.
    note_psx_binds_write(model, rui_psx_binds_save(psx_binds_path()));
    reload_player_display(model, player);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel *model) {
    if (!model || console_of(model) != Console::kPsx) return;
    const PadFile pads = psx_pad_file();
    for (int player = 1; player <= kPlayers; ++player) {
        char *name = model->player_pad_name[player - 1];
        // Only gamepad players without a proper name are filled in; a name already in the model is
        // left as it is.
        if (!is_gamepad_player(model, player) || !binds_no_name(name)) continue;
        // name points into the model, so the field is filled in place. If the file has no useful
        // name either, one is made from the id.
        rui_psx_pad_binds_name(pads.path, pad_id(model, player), name, sizeof model->player_pad_name[0]);
        if (binds_no_name(name))
            std::snprintf(name, sizeof model->player_pad_name[0], "%s",
                          fallback_pad_name(pad_id(model, player)).c_str());
    }
}

namespace {

// The model is tested first, so the functions below accept null and do nothing.
bool psx_model(const LauncherModel *model) { return model && console_of(model) == Console::kPsx; }

// Player index i (0-7) holds the pad id.
bool holds(const LauncherModel *model, int i, const char *id) {
    return model->settings.input_source[i] == 2 && model->settings.pad_device[i][0] &&
           std::strcmp(model->settings.pad_device[i], id) == 0;
}

// Player i is left out, since its own pad would otherwise count as taken.
bool held_by_other(const LauncherModel *model, int i, const char *id, int players) {
    for (int other = 0; other < players; ++other)
        if (other != i && holds(model, other, id)) return true;
    return false;
}

// Pads with an empty id never match. The result points into the caller's list and is valid only as
// long as that list is.
const LauncherPadInfo *connected(const LauncherPadInfo *pads, int count, const char *id) {
    for (int k = 0; k < count; ++k)
        if (pads[k].guid[0] && std::strcmp(pads[k].guid, id) == 0) return &pads[k];
    return nullptr;
}

void set_pad_name(LauncherModel *model, int i, const char *name) {
    std::snprintf(model->player_pad_name[i], sizeof model->player_pad_name[i], "%s", name);
}

void take_pad(LauncherModel *model, int i, const LauncherPadInfo &pad) {
    // Sets the source, instance, name and id together, so the four describe the same pad.
    launcher_model_set_source(model, i, 2, int(pad.instance_id), pad.name, pad.guid);
}

// A missing list counts as empty and a longer one is read up to eight pads, so the loops below
// need no checks of their own.
int pad_count(const LauncherPadInfo *pads, int count) { return pads ? std::clamp(count, 0, 8) : 0; }

}  // namespace

// Matches the visible gamepad players with the connected pads. A player without an id is given a
// pad first; then the name and instance of each player with an id are brought up to date.
void launcher_binds_sync_psx_pad_sources(LauncherModel *model, const LauncherPadInfo *pads, int count) {
    if (!psx_model(model)) return;
    count = pad_count(pads, count);
    const PadFile file = psx_pad_file();
    const int players = std::clamp(launcher_model_visible_player_count(model), 0, kPlayers);
    for (int i = 0; i < players; ++i) {
        if (model->settings.input_source[i] != 2) continue;
        if (!model->settings.pad_device[i][0]) {
            if (count > 0) {
                // The first pad is the fallback: when every connected pad is held by someone else,
                // the player shares it instead of having none. Hidden players' pads count as held
                // too.
                const LauncherPadInfo *chosen = &pads[0];
                for (int k = 0; k < count; ++k)
                    if (pads[k].guid[0] && !held_by_other(model, i, pads[k].guid, kPlayers)) {
                        chosen = &pads[k];
                        break;
                    }
                take_pad(model, i, *chosen);
            } else {
                char id[40], name[64];
                // With nothing connected, the first pad remembered in input.ini that no other
                // player holds is taken, with instance 0 because it is not plugged in.
                for (int n = 0; rui_psx_pad_binds_known_at(file.path, n, id, sizeof id, name, sizeof name); ++n) {
                    if (held_by_other(model, i, id, kPlayers)) continue;
                    launcher_model_set_source(model, i, 2, 0, name, id);
                    break;
                }
            }
        }
        // Read after the step above, which may just have filled it in. It is still empty when no
        // pad was connected or remembered.
        const char *id = model->settings.pad_device[i];
        if (!id[0]) continue;
        char stored[64];
        if (const LauncherPadInfo *pad = connected(pads, count, id)) {
            // A pad can come back under another instance number, so the number is renewed from the
            // list while the id stays the same.
            model->player_pad_instance[i] = int(pad->instance_id);
            // A name the user chose wins over the one the device reports.
            if (rui_psx_pad_binds_name_is_custom(file.path, id)) {
                rui_psx_pad_binds_name(file.path, id, stored, sizeof stored);
                if (stored[0]) set_pad_name(model, i, stored);
            } else if (!binds_no_name(pad->name) && std::strcmp(model->player_pad_name[i], pad->name) != 0) {
                set_pad_name(model, i, pad->name);
                // Written only when the reported name differs from the model's, so a sync without
                // news leaves input.ini alone.
                rui_psx_pad_binds_remember(file.path, id, pad->name, -1);
            }
        } else {
            // For an unplugged pad the stored name comes first, then a proper name already in the
            // model, and last one made from the id.
            rui_psx_pad_binds_name(file.path, id, stored, sizeof stored);
            if (!binds_no_name(stored))
                set_pad_name(model, i, stored);
            else if (binds_no_name(model->player_pad_name[i]))
                set_pad_name(model, i, fallback_pad_name(id).c_str());
            // Zero marks the pad as not connected, since only instances above 0 count as a live
            // pad in the bind capture.
            model->player_pad_instance[i] = 0;
        }
    }
}

void launcher_binds_prepare_psx_launch(LauncherModel *model, const LauncherPadInfo *pads, int count) {
    if (!psx_model(model)) return;
    count = pad_count(pads, count);
    const PadFile file = psx_pad_file();
    // Unlike the sync this covers all eight players, hidden ones included.
    for (int i = 0; i < kPlayers; ++i) {
        if (model->settings.input_source[i] != 2) continue;
        if (!model->settings.pad_device[i][0] && count > 0) {
            const LauncherPadInfo *chosen = &pads[0];
            for (int k = 0; k < count; ++k) {
                bool taken = false;
                // Only earlier players can take a pad from this one. If player 1 holds the first
                // pad and player 2 has no id, player 2 gets the second; when all are taken the
                // first is shared.
                for (int earlier = 0; earlier < i && !taken; ++earlier) taken = holds(model, earlier, pads[k].guid);
                if (!taken) {
                    chosen = &pads[k];
                    break;
                }
            }
            take_pad(model, i, *chosen);
        }
        // Copied so that the later steps keep the same id whatever happens to the model.
        const std::string id = model->settings.pad_device[i];
        if (id.empty()) continue;
        const int custom = rui_psx_pad_binds_name_is_custom(file.path, id.c_str());
        std::string name;
        // A chosen name is taken from the file as it stands. Otherwise the name of the connected
        // pad is preferred, then the model's, then one made from the id.
        if (custom) {
            char stored[64];
            rui_psx_pad_binds_name(file.path, id.c_str(), stored, sizeof stored);
            name = stored[0] ? stored : fallback_pad_name(id.c_str());
        } else {
            name = binds_no_name(model->player_pad_name[i]) ? fallback_pad_name(id.c_str()) : model->player_pad_name[i];
            const LauncherPadInfo *pad = connected(pads, count, id.c_str());
            if (pad && pad->name[0]) {
                name = pad->name;
                set_pad_name(model, i, pad->name);
                model->player_pad_instance[i] = int(pad->instance_id);
            }
        }
        // Leaves input.ini with the name and dead zone the model has at launch, one profile for
        // each gamepad player with an id.
        rui_psx_pad_binds_save_profile(file.path, id.c_str(), name.c_str(), custom,
                                       std::clamp(model->settings.deadzone_pct[i], 0, 100));
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel *model, int player) {
    if (!psx_model(model)) return;
    // The player counts from 0 here, unlike in the neighbouring functions, and is pulled into 0 to
    // 7 instead of being refused; 9 acts on the last player.
    const int i = std::clamp(player, 0, kPlayers - 1);
    if (!is_gamepad_player(model, i + 1)) return;
    const PadFile file = psx_pad_file();
    const char *id = pad_id(model, i + 1);
    char stored[64];
    rui_psx_pad_binds_name(file.path, id, stored, sizeof stored);
    if (!binds_no_name(stored)) set_pad_name(model, i, stored);
    // This goes from file to model: the pad's stored dead zone replaces the player's setting, the
    // reverse of launcher_binds_save_psx_gamepad.
    model->settings.deadzone_pct[i] = rui_psx_pad_binds_deadzone(file.path, id);
    reload_player_display(model, i + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel *model, int player) {
    if (!psx_model(model) || !valid_player(player, kPlayers) || !is_gamepad_player(model, player)) return;
    const int i = player - 1;
    const std::string id = pad_id(model, player);
    // A pad without a proper name gets one made from its id, which is also put into the model
    // below.
    const std::string name =
        binds_no_name(model->player_pad_name[i]) ? fallback_pad_name(id.c_str()) : model->player_pad_name[i];
    const PadFile file = psx_pad_file();
    // The custom flag is passed through as stored, so a save does not change whether the name
    // counts as chosen by the user.
    rui_psx_pad_binds_save_profile(file.path, id.c_str(), name.c_str(),
                                   rui_psx_pad_binds_name_is_custom(file.path, id.c_str()),
                                   std::clamp(model->settings.deadzone_pct[i], 0, 100));
    set_pad_name(model, i, name.c_str());
    reload_player_display(model, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel *model, int player, const char *name) {
    if (!psx_model(model) || !valid_player(player, kPlayers) || !name || !*name || !pad_id(model, player)[0]) return;
    // The file is changed first and the model's name after it. Other players holding the same pad
    // keep their shown name until a later sync.
    rui_psx_pad_binds_rename(psx_pad_file().path, pad_id(model, player), name);
    set_pad_name(model, player - 1, name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel *model, int player) {
    if (!psx_model(model) || !valid_player(player, kPlayers) || !pad_id(model, player)[0]) return;
    // A copy is needed, because setting a player's source in the loop can change the text that
    // pad_id points at.
    const std::string id = pad_id(model, player);
    rui_psx_pad_binds_delete(psx_pad_file().path, id.c_str());
    // Besides the players holding the pad, the named player is moved to source 1 even when its
    // source was not a gamepad.
    for (int i = 0; i < kPlayers; ++i)
        if (holds(model, i, id.c_str()) || i == player - 1) launcher_model_set_source(model, i, 1);
    refresh_all(model);
}

int launcher_binds_psx_known_count() { return rui_psx_pad_binds_known_count(psx_pad_file().path); }

// Positions count from 0. A zero result means there is no such pad, which is how the sync above
// ends its search.
int launcher_binds_psx_known_at(int n, char *id, std::size_t id_size, char *name, std::size_t name_size) {
    return rui_psx_pad_binds_known_at(psx_pad_file().path, n, id, id_size, name, name_size);
}

int launcher_binds_psx_name_is_custom(const char *id) {
    // Without an id there is no profile to ask about, so the answer is 0 and the file is not
    // consulted.
    if (!id || !*id) return 0;
    return rui_psx_pad_binds_name_is_custom(psx_pad_file().path, id);
}
