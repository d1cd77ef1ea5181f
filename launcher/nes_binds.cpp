/*
 * Mirrors one keybinds file in file-level tables of SDL scancodes, where 0 means unbound. A load
 * fills the tables with defaults, lays the file's text over them, and creates the file if it is
 * missing. The getters first make sure the tables belong to the path they are given, and load
 * again when it differs from the last one. A setter changes the table and then writes the affected
 * keys back by name, so the rest of the tables need not be rewritten.
 */
#include "nes_binds.h"

#include <SDL3/SDL_keyboard.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "atomic_file.h"
#include "bind_file_io.h"
#include "launcher_ini.h"

namespace {

constexpr int kNesPlayers = 4, kNesButtons = 8, kCameraKeys = 12;
constexpr std::size_t kNesLongestLine = 255;

// The position in this table is the button number used everywhere here, so the default tables must
// keep the same order: index 6 is "start", and its player 1 default is 40, the code listed as
// "return" in nes_resolve.
const char *const kNesKbKeyName[kNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kNesDefaultsP1[kNesButtons] = {82, 81, 80, 79, 29, 27, 40, 49};
const int kNesDefaultsP2[kNesButtons] = {26, 22, 4, 7, 14, 15, 49, 229};
// The order the runner's own file lists a player's buttons in.
const int kRunnerOrder[kNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};
const char *const kNesCameraKeyName[kCameraKeys] = {"look_up",    "look_down",      "look_left",     "look_right",
                                                   "roll_left",  "roll_right",     "zoom_in",       "zoom_out",
                                                   "sprite_smaller", "sprite_larger", "reset",       "toggle"};
// Paired by index with the camera names: "toggle" is entry 11 and gets 98.
const int kNesCameraDefaults[kCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

int s_nes_binds[kNesPlayers][kNesButtons];
int s_nes_zapper_mouse = 1, s_nes_zapper_crosshair = 1;
int s_nes_camera_binds[kCameraKeys];
// Marks the camera keys the file itself gave, so that nes_load adds just the absent ones.
bool s_nes_camera_seen[kCameraKeys];
bool s_nes_binds_init = false;
// Together with s_nes_binds_init this says which file the tables hold; there is one set of tables,
// so alternating between two paths loads on each switch.
std::string s_nes_path;

const char *nes_path_or_default(const char *path) { return path && *path ? path : "keybinds.ini"; }

// Players 3 and 4 have no default keys and start with all eight unbound.
void nes_set_player_defaults(int player) {
    for (int b = 0; b < kNesButtons; ++b)
        s_nes_binds[player][b] = player == 0 ? kNesDefaultsP1[b] : player == 1 ? kNesDefaultsP2[b] : 0;
}

void nes_set_all_defaults() {
    for (int p = 0; p < kNesPlayers; ++p) nes_set_player_defaults(p);
    s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
    for (int i = 0; i < kCameraKeys; ++i) {
        s_nes_camera_binds[i] = kNesCameraDefaults[i];
        // Cleared with the values, or flags left from an earlier file would hide keys missing from
        // the next one.
        s_nes_camera_seen[i] = false;
    }
}

// A code out of range or without an SDL name is written as "None", which nes_resolve turns back
// into 0. The range test comes before the cast to SDL_Scancode.
std::string key_name(int code) {
    if (code <= 0 || code >= SDL_SCANCODE_COUNT) return "None";
    const char *name = SDL_GetScancodeName(SDL_Scancode(code));
    return name && *name ? name : "None";
}

// SDL's own names are tried first, then the short aliases. "LShift" is not an SDL name ("Left
// Shift" is), so it falls through to the alias and gives 225. An unknown name gives 0, unbound.
int nes_resolve(std::string_view name) {
    if (name.empty()) return 0;
    // SDL needs a terminated string, and a string_view into the file's bytes has no terminator.
    const std::string text(name);
    const int code = int(SDL_GetScancodeFromName(text.c_str()));
    if (code > 0) return code;
    const std::string lowered = bind_file_lower(name.substr(0, 31));
    // Aliases must be spelled in lower case here, because they are compared with the lowered name.
    static const struct {
        const char *alias;
        int code;
    } kAliases[] = {{"enter", 40},  {"return", 40},    {"tab", 43},    {"space", 44}, {"lshift", 225},
                    {"rshift", 229}, {"lctrl", 224},   {"rctrl", 228}, {"backslash", 49}, {"escape", 41},
                    {"esc", 41},     {"backspace", 42}};
    for (const auto &entry : kAliases)
        if (lowered == entry.alias) return entry.code;
    return 0;
}

// Prints the tables as they stand, so the defaults must be set before the call. Players 3 and 4
// get no section; write_key names theirs when one of their keys is set.
std::string new_file_text() {
    std::string text =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    for (int p = 0; p < 2; ++p) {
        text += fmt::format("[player{}]\n", p + 1);
        // The order changes only how the lines are listed (a, b, select, start, then the
        // directions); the name and the code are both looked up by the same button number.
        for (const int b : kRunnerOrder) text += fmt::format("{} = {}\n", kNesKbKeyName[b], key_name(s_nes_binds[p][b]));
        text += "\n";
    }
    text += fmt::format(
        "[zapper]\n"
        "# Mouse as the Zapper light gun (default on for Zapper games):\n"
        "# left click = trigger, mouse position = aim.  Set false to disable.\n"
        "mouse = {}\n"
        "# Show a crosshair at the aim point (and hide the OS cursor).\n"
        "crosshair = {}\n"
        "\n",
        s_nes_zapper_mouse ? "true" : "false", s_nes_zapper_crosshair ? "true" : "false");
    text += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int i = 0; i < kCameraKeys; ++i)
        text += fmt::format("{} = {}\n", kNesCameraKeyName[i], key_name(s_nes_camera_binds[i]));
    text +=
        "\n"
        "# Gamepad bindings (SDL game-controller button names).\n"
        "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
        "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
        "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
        "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
        "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
        "\n";
    // These sections are fixed text apart from the pad number. nes_read_text has no section kind
    // for them and skips their lines.
    for (int pad = 1; pad <= 2; ++pad)
        text += fmt::format(
            "[gamepad{}]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
            "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n",
            pad);
    return text;
}

enum class Section { kNone, kPlayer, kZapper, kCamera };

// Overwrites only what the text mentions, so the caller sets the defaults first. When a key
// appears twice, the later line wins.
void nes_read_text(std::string_view bytes) {
    Section section = Section::kNone;
    int player = 0;
    for (std::string_view line : bind_file_lines(bytes, kNesLongestLine)) {
        line = bind_file_trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // A header without its closing bracket is read to the end of the line. Names are
            // matched as written, case included.
            const std::string_view name = line.substr(1, close == std::string_view::npos ? close : close - 1);
            // Dropped first, so the lines under an unknown header are not taken as keys of the
            // section before it.
            section = Section::kNone;
            if (name.size() == 7 && name.substr(0, 6) == "player" && name[6] >= '1' && name[6] <= '4') {
                section = Section::kPlayer;
                // "[player3]" gives '3' - '1' = 2, the row of the third player.
                player = name[6] - '1';
            } else if (name == "zapper") {
                section = Section::kZapper;
            } else if (name == "camera") {
                section = Section::kCamera;
            }
            continue;
        }
        // Only the first equals sign splits the line, so "a = =" binds a to the key SDL calls "=".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || section == Section::kNone) continue;
        const std::string key = bind_file_lower(bind_file_trim(line.substr(0, equals)));
        const std::string_view value = bind_file_trim(line.substr(equals + 1));
        if (section == Section::kPlayer) {
            for (int b = 0; b < kNesButtons; ++b)
                if (key == kNesKbKeyName[b]) s_nes_binds[player][b] = nes_resolve(value);
        } else if (section == Section::kZapper) {
            const std::string lowered = bind_file_lower(value.substr(0, 15));
            // Any other value, an empty one included, turns the option off.
            const int on = lowered == "true" || lowered == "1" || lowered == "yes";
            if (key == "mouse") s_nes_zapper_mouse = on;
            if (key == "crosshair") s_nes_zapper_crosshair = on;
        } else {
            for (int i = 0; i < kCameraKeys; ++i)
                if (key == kNesCameraKeyName[i]) {
                    s_nes_camera_binds[i] = nes_resolve(value);
                    // Set even when the value resolves to 0, so a key the user put to "None" is
                    // not given its default again.
                    s_nes_camera_seen[i] = true;
                }
        }
    }
}

void nes_load(const char *path) {
    // Done before s_nes_path is assigned, since a std::string cannot be built from a null pointer.
    path = nes_path_or_default(path);
    nes_set_all_defaults();
    // Recorded before the read, so a file that fails to open is not tried again by each getter;
    // rui_nes_binds_init does try again.
    s_nes_binds_init = true;
    s_nes_path = path;
    std::string bytes, reason;
    const int state = bind_file_read(path, &bytes, &reason);
    if (state < 0) {
        // Still the user's file: the defaults stand in and nothing is written
        // (launcher_ini_kv_write refuses a file it cannot read).
        fmt::print(stderr, "[Keybinds] {}: cannot be read ({}); using the defaults and keeping the file\n", path,
                   reason);
        return;
    }
    // No file yet: it is created from the defaults. That text already lists all twelve camera
    // keys, so the step that adds missing ones is not needed.
    if (state == 0) {
        std::string error;
        if (!psx::atomic_write_file(path, new_file_text(), &error))
            fmt::print(stderr, "[Keybinds] {}: not created ({})\n", path, error);
        return;
    }
    nes_read_text(bytes);
    // A file that lacks some camera keys gets those lines with their defaults, which makes them
    // visible for editing.
    for (int i = 0; i < kCameraKeys; ++i)
        if (!s_nes_camera_seen[i])
            launcher_ini_kv_write(path, "camera", kNesCameraKeyName[i], key_name(s_nes_camera_binds[i]).c_str());
}

// Compares the path's text, not the file's contents, so changes made to the file by others show up
// only after rui_nes_binds_init or a change of path.
void nes_ensure_loaded(const char *path) {
    if (!s_nes_binds_init || s_nes_path != nes_path_or_default(path)) nes_load(path);
}

// Writes what the table holds, so the table is changed first. Sections count from 1: player 0 goes
// to "[player1]".
void write_key(const char *path, int player, int button) {
    const std::string section = fmt::format("player{}", player + 1);
    launcher_ini_kv_write(nes_path_or_default(path), section.c_str(), kNesKbKeyName[button],
                          key_name(s_nes_binds[player][button]).c_str());
}

void write_camera(const char *path, int index) {
    launcher_ini_kv_write(nes_path_or_default(path), "camera", kNesCameraKeyName[index],
                          key_name(s_nes_camera_binds[index]).c_str());
}

}  // namespace

// Loads even when the path is already current, replacing what the tables held.
void rui_nes_binds_init(const char *path) { nes_load(path); }

// Returns 0 both for an unbound key and for a player or button out of range.
int rui_nes_binds_get(const char *path, int player, int button) {
    if (player < 0 || player >= kNesPlayers || button < 0 || button >= kNesButtons) return 0;
    nes_ensure_loaded(path);
    return s_nes_binds[player][button];
}

void rui_nes_binds_set(const char *path, int player, int button, int code) {
    if (player < 0 || player >= kNesPlayers || button < 0 || button >= kNesButtons) return;
    nes_ensure_loaded(path);
    // The code is kept as given; one outside SDL's range still reaches the file as "None" through
    // key_name.
    s_nes_binds[player][button] = code;
    write_key(path, player, button);
}

void rui_nes_binds_reset(const char *path, int player) {
    if (player < 0 || player >= kNesPlayers) return;
    // Loading comes first, because a load after the defaults were set would put the file's keys
    // back over them.
    nes_ensure_loaded(path);
    nes_set_player_defaults(player);
    for (int b = 0; b < kNesButtons; ++b) write_key(path, player, b);
}

void rui_nes_zapper_get(const char *path, int *mouse_out, int *crosshair_out) {
    nes_ensure_loaded(path);
    if (mouse_out) *mouse_out = s_nes_zapper_mouse;
    if (crosshair_out) *crosshair_out = s_nes_zapper_crosshair;
}

void rui_nes_zapper_set(const char *path, int mouse, int crosshair) {
    s_nes_zapper_mouse = mouse ? 1 : 0;
    s_nes_zapper_crosshair = crosshair ? 1 : 0;
    launcher_ini_kv_write(nes_path_or_default(path), "zapper", "mouse", s_nes_zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(nes_path_or_default(path), "zapper", "crosshair", s_nes_zapper_crosshair ? "true" : "false");
}

int rui_nes_camera_bind_get(const char *path, int index) {
    if (index < 0 || index >= kCameraKeys) return 0;
    nes_ensure_loaded(path);
    return s_nes_camera_binds[index];
}

void rui_nes_camera_bind_set(const char *path, int index, int code) {
    if (index < 0 || index >= kCameraKeys) return;
    nes_ensure_loaded(path);
    s_nes_camera_binds[index] = code;
    write_camera(path, index);
}

// Writes the twelve keys one by one; the player keys and the Zapper options are left alone.
void rui_nes_camera_bind_reset(const char *path) {
    nes_ensure_loaded(path);
    for (int i = 0; i < kCameraKeys; ++i) {
        s_nes_camera_binds[i] = kNesCameraDefaults[i];
        write_camera(path, i);
    }
}
