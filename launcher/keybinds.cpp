/*
 * Keeps keyboard scancodes for two players in one static table, loads and saves them as
 * keybinds.ini, and turns a keyboard state into a pad word. The init call settles the path, then
 * reads the file or creates it when there is none. Setters and resets change only the table, so
 * the save call is needed to make them last. If the file could not be used at load, a flag blocks
 * later saves until another init.
 */
#include "keybinds.h"

#include <SDL3/SDL_keyboard.h>
#include <fmt/core.h>

#include <cstring>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "bind_file_io.h"
#include "plat_path.h"

namespace {

constexpr std::size_t kKeyLongestLine = 255;

struct Button {
    const char *name;
    int row;
};

// Links the names in the file to table rows. The entry with a null name ends every loop over this
// list, so it must stay last.
const Button s_buttons[] = {
    {"a", 0},     {"b", 1},      {"x", 2},   {"y", 3},    {"l", 4},      {"r", 5},
    {"start", 6}, {"select", 7}, {"up", 8},  {"down", 9}, {"left", 10},  {"right", 11},
    {"l2", 12},   {"r2", 13},    {"l3", 14}, {"r3", 15},  {nullptr, -1},
};

// Indexed by the rows above; 0 leaves l3 and r3 unbound.
const int s_default_binds[LODRENUI_KEYBINDS_BUTTONS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// Filled from the start, so lookups work even before init has run.
int s_key_binds[2][LODRENUI_KEYBINDS_BUTTONS] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};

std::string s_ini_path;
// The file was there but could not be read; a save would replace the
// user's binds with ours.
bool s_key_file_kept;

// Pad-word bit of each row; -1 for rows outside the SNES pad.
const int kRowBit[LODRENUI_KEYBINDS_BUTTONS] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};

const char *const kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// Every number other than 2 means the first player, so the index is always valid.
int player_index(int player) { return player == 2 ? 1 : 0; }

// Keeps the folder and replaces the file name: "saves/game.ini" gives "saves/keybinds.ini". Both
// slash kinds count, and a path without either gives a file in the working folder.
std::string ini_path(const char *path) {
    if (!path) return "keybinds.ini";
    const std::string_view text(path);
    const std::size_t cut = text.find_last_of("/\\");
    if (cut == std::string_view::npos) return "keybinds.ini";
    std::string joined = std::string(text.substr(0, cut + 1)) + "keybinds.ini";
    return joined;
}

// Tries SDL's own key names first and then a few short aliases such as "lshift". Empty or unknown
// text, "None" included, gives 0, which is unbound.
int key_resolve(const std::string &value) {
    if (value.empty()) return 0;
    const int scancode = int(SDL_GetScancodeFromName(value.c_str()));
    if (scancode > 0) return scancode;
    // The cut to 31 characters can't cause a false match, as every alias is far shorter.
    const std::string lowered = bind_file_lower(std::string_view(value).substr(0, 31));
    static const struct {
        const char *alias;
        int code;
    } kAliases[] = {{"enter", 40},     {"return", 40},  {"tab", 43},    {"space", 44},
                    {"lshift", 225},   {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
                    {"backslash", 49}, {"escape", 41},  {"esc", 41},    {"backspace", 42}};
    for (const auto &entry : kAliases)
        if (lowered == entry.alias) return entry.code;
    return 0;
}

// The counterpart of key_resolve for saving. Codes out of range or without an SDL name become
// "None", which reads back as 0.
std::string key_code_name(int code) {
    if (code <= 0 || code >= SDL_SCANCODE_COUNT) return "None";
    const char *name = SDL_GetScancodeName(SDL_Scancode(code));
    return name && *name ? name : "None";
}

// Builds the whole file anew from the fixed header and the table, so a user's own comments or
// extra lines do not survive a save.
void key_write_file() {
    // Covers a save made before any init.
    if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
    if (s_key_file_kept) {
        fmt::print(stderr, "[Keybinds] {}: not written; it could not be read when loaded\n", s_ini_path);
        return;
    }
    std::string text = kHeader;
    for (int p = 0; p < 2; ++p) {
        text += fmt::format("[player{}]\n", p + 1);
        for (const Button *b = s_buttons; b->name; ++b)
            text += fmt::format("{:<7} = {}\n", b->name, key_code_name(s_key_binds[p][b->row]));
        text += "\n";
    }
    if (psx::atomic_write_file(s_ini_path, text)) fmt::print("[Keybinds] Wrote {}\n", s_ini_path);
}

// Lays the file over the present table: rows it does not mention keep their current binds, not the
// defaults.
void key_read_text(std::string_view bytes) {
    int player = -1;
    for (std::string_view line : bind_file_lines(bytes, kKeyLongestLine)) {
        line = bind_file_trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // "[player1]" gives "player1"; without a "]" the rest of the line is the name. Any
            // other section sets player to -1 and its entries are skipped.
            const std::string_view name =
                line.substr(1, line.find(']') == std::string_view::npos ? std::string_view::npos : line.find(']') - 1);
            player = name == "player1" ? 0 : name == "player2" ? 1 : -1;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || player < 0) continue;
        const std::string name = bind_file_lower(bind_file_trim(line.substr(0, equals)));
        // Button names match in any case, since the name was lowered. A value that names no key
        // unbinds the button instead of keeping the old bind.
        for (const Button *b = s_buttons; b->name; ++b)
            if (name == b->name)
                s_key_binds[player][b->row] = key_resolve(std::string(bind_file_trim(line.substr(equals + 1))));
    }
}

}  // namespace

void lodrenui_keybinds_init(const char *path) {
    s_ini_path = ini_path(path);
    // Cleared on every init, so a new path or a repaired file can be saved to again.
    s_key_file_kept = false;
    // A file its path cannot name whole is neither read nor written: cut, or
    // swapped for the working folder's, it would be another file.
    if (const std::string problem = plat_path_problem(s_ini_path); !problem.empty()) {
        s_key_file_kept = true;
        fmt::print(stderr, "[Keybinds] {}: not used: {}\n", s_ini_path, problem);
        return;
    }
    std::string bytes, reason;
    const int state = bind_file_read(s_ini_path.c_str(), &bytes, &reason);
    // A state of 0 creates the file from the current table, giving the user something to edit.
    if (state == 0) return key_write_file();
    if (state < 0) {
        s_key_file_kept = true;
        fmt::print(stderr, "[Keybinds] {}: cannot be read ({}); using the current binds and keeping the file\n",
                   s_ini_path, reason);
        return;
    }
    key_read_text(bytes);
    fmt::print("[Keybinds] Loaded {}\n", s_ini_path);
}

// Hands out the live table, two rows of LODRENUI_KEYBINDS_BUTTONS codes, so later changes show
// through the same pointer.
const int (*lodrenui_keybinds_get())[LODRENUI_KEYBINDS_BUTTONS] { return s_key_binds; }

int lodrenui_keybinds_button_count() { return LODRENUI_KEYBINDS_BUTTONS; }

// Never returns null; a row without a name gives "?".
const char *lodrenui_keybinds_button_name(int row) {
    for (const Button *b = s_buttons; b->name; ++b)
        if (b->row == row) return b->name;
    return "?";
}

// A row out of range gives 0, like an unbound button.
int lodrenui_keybinds_get_button(int player, int row) {
    return row >= 0 && row < LODRENUI_KEYBINDS_BUTTONS ? s_key_binds[player_index(player)][row] : 0;
}

// A row out of range is ignored. Other buttons holding the same code keep it.
void lodrenui_keybinds_set_button(int player, int row, int code) {
    if (row >= 0 && row < LODRENUI_KEYBINDS_BUTTONS) s_key_binds[player_index(player)][row] = code;
}

void lodrenui_keybinds_reset_player(int player) {
    std::memcpy(s_key_binds[player_index(player)], s_default_binds, sizeof s_default_binds);
}

void lodrenui_keybinds_save() { key_write_file(); }

// key_state is indexed by scancode and needs 512 entries, as codes up to 511 are looked up. With
// the default binds, holding the key for up (code 82, row 8) sets bit 7, so the word is 0x80.
int lodrenui_keybinds_read_player(const uint8_t *key_state, int player) {
    if (!key_state) return 0;
    int word = 0;
    const int *binds = s_key_binds[player_index(player)];
    for (int row = 0; row < LODRENUI_KEYBINDS_BUTTONS; ++row) {
        const int code = binds[row];
        // Rows with bit -1 are tested first because a shift by a negative count is undefined; code
        // 0 is skipped as unbound.
        if (kRowBit[row] >= 0 && code > 0 && code < 512 && key_state[code]) word |= 1 << kRowBit[row];
    }
    return word;
}
