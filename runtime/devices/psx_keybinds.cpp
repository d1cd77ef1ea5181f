/*
 * Keeps keyboard and mouse binds for each player, loads and writes them as an ini file, and turns
 * held inputs into pad bits and stick positions. A bind is one number: 0 for unbound, 1 to 511 for
 * an SDL scancode, and from PSX_KEYBINDS_MOUSE1 up for a mouse button. Session binds stand in for
 * the file's binds while active, and a suppressed code reads as released until it has been let go.
 * The setters change memory only; psx_keybinds_save writes the file, at the path psx_keybinds_init
 * derived. Public functions number players from 1, the tables from 0.
 */
#include "psx_keybinds.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>
#include <fmt/core.h>

#include <cstring>
#include <sstream>
#include <string>

#include "atomic_file.h"
#include "bind_files.h"
#include "kept_files.h"

namespace {

// The name is the key in the ini file and the label is for display. pad_bit is the bit cleared in
// the pad word while the control is held, 0 for stick directions; default_code is an SDL scancode.
struct ButtonInfo {
    const char *name;
    const char *label;
    u16 pad_bit;
    u32 default_code;
};

// A row's position is the control index used by the bind tables and the enum below, so rows cannot
// be reordered alone. The left stick shares the d-pad's default keys (82, 81, 80, 79), and the
// right stick starts unbound.
constexpr ButtonInfo s_buttons[PSX_KEYBINDS_BUTTONS] = {
    {"up", "Up", 0x0010, 82},
    {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},
    {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27},
    {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},
    {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},
    {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},
    {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},
    {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},
    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},
    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80},
    {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};

// BTN_PAD_COUNT and BTN_LS_UP are both 16 because the stick directions follow directly after the
// pad buttons.
enum : int {
    BTN_UP = 0,
    BTN_DOWN = 1,
    BTN_LEFT = 2,
    BTN_RIGHT = 3,
    BTN_PAD_COUNT = 16,
    BTN_LS_UP = 16,
    BTN_LS_DOWN,
    BTN_LS_LEFT,
    BTN_LS_RIGHT,
    BTN_RS_UP,
    BTN_RS_DOWN,
    BTN_RS_LEFT,
    BTN_RS_RIGHT,
};

constexpr int KEYBINDS_LONGEST_LINE = 255;

const char *const mouse_names[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

const char *const k_header =
    "# VexilCast Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

struct NamedCode {
    const char *name;
    u32 code;
};

// Searched only when SDL's own lookup gives no usable key, and with lowered text, so spellings
// here must be lower case. "none" is a known name with code 0, which lets a line unbind a control
// without being reported.
constexpr NamedCode k_builtin_names[] = {
    {"enter", 40},     {"return", 40},       {"tab", 43},         {"space", 44},     {"lshift", 225},
    {"rshift", 229},   {"lctrl", 224},       {"rctrl", 228},      {"lalt", 226},     {"ralt", 230},
    {"backslash", 49}, {"esc", 41},          {"escape", 41},      {"backspace", 42}, {"none", 0},
    {"", 0},           {"mouse1", 513},      {"mouse2", 514},     {"mouse3", 515},   {"mouse4", 516},
    {"mouse5", 517},   {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514},
    {"rmb", 515},      {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
};

// The primary and alternate binds, indexed by player - 1 and control. These two tables are what
// the ini file holds.
u32 s_binds[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_BUTTONS];
u32 s_alt_binds[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_BUTTONS];
// Used in place of both tables above while the player's s_session_active flag is set, and never
// written to the file.
u32 s_session_binds[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_BUTTONS];
bool s_session_active[PSX_KEYBINDS_PLAYERS];
// Indexed by code rather than by control, so one entry silences every control of that player bound
// to the code.
bool s_suppressed[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_CODES];
std::string s_ini_path;
std::string s_load_problems;
std::string s_new_problems;
std::string s_new_problem_lines;
BindFilesSaid s_keybinds_said;
// The last read result: 0 led to writing a new file, a negative value to the defaults, and
// anything else to parsing the text.
int s_load_state = 0;

void set_default_primaries(int index) {
    for (int c = 0; c < PSX_KEYBINDS_BUTTONS; ++c) s_binds[index][c] = s_buttons[c].default_code;
}

// The compiled defaults are in place before anything reads the tables.
[[maybe_unused]] const bool s_defaults_set = [] {
    for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) set_default_primaries(p);
    return true;
}();

bool valid_player(int player) { return player >= 1 && player <= PSX_KEYBINDS_PLAYERS; }
bool valid_control(int control) { return control >= 0 && control < PSX_KEYBINDS_BUTTONS; }

// Puts keybinds.ini beside the settings file or inside the settings folder: "conf/game.ini" gives
// "conf/keybinds.ini", while a bare "game.ini" gives "keybinds.ini" in the working directory.
std::string derive_ini_path(const char *settings_path) {
    if (!settings_path || !*settings_path) return "keybinds.ini";
    const std::string text = settings_path;
    std::string folder;
    // With an error code the directory test does not throw; when it fails, the text is handled as
    // a file path.
    std::error_code ec;
    if (text.back() == '/' || text.back() == '\\') {
        folder = text;
    } else if (std::filesystem::is_directory(text, ec)) {
        folder = text + "/";
    } else {
        const size_t cut = text.find_last_of("/\\");
        if (cut != std::string::npos) folder = text.substr(0, cut + 1);
    }
    return folder + "keybinds.ini";
}

// The code of a key name; false when neither lookup knows it (the code is then 0).
bool code_from_name(std::string_view name, u32 *code) {
    const std::string text(name);
    const SDL_Scancode scancode = SDL_GetScancodeFromName(text.c_str());
    *code = 0;
    // Keys must stay below 512, the size of the key arrays these codes index.
    if (scancode != SDL_SCANCODE_UNKNOWN && u32(scancode) < 512) {
        *code = u32(scancode);
        return true;
    }
    const std::string lowered = bind_files_lower(name);
    for (const NamedCode &named : k_builtin_names)
        if (lowered == named.name) {
            *code = named.code;
            return true;
        }
    return false;
}

std::string name_of_code(u32 code) {
    // mouse_names needs an entry for each code from PSX_KEYBINDS_MOUSE1 up to PSX_KEYBINDS_CODES -
    // 1.
    if (code >= PSX_KEYBINDS_MOUSE1 && code < PSX_KEYBINDS_CODES) return mouse_names[code - PSX_KEYBINDS_MOUSE1];
    if (code == 0 || code >= 512) return "None";
    // A scancode that SDL has no name for comes out as "None", the same text as an unbound
    // control.
    const char *name = SDL_GetScancodeName(SDL_Scancode(code));
    return name && *name ? name : "None";
}

// The file the binds go to ("keybinds.ini" here before a load derived one).
std::string ini_path() { return s_ini_path.empty() ? "keybinds.ini" : s_ini_path; }

void say_not_written(const std::string &error) {
    fmt::print(stderr, "vexilcast: {}: keyboard binds not written ({})\n", ini_path(), error);
}

// False with the reason when the file could not be written.
bool write_ini(std::string *error) {
    const std::string path = ini_path();
    std::string text = k_header;
    for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
        text += fmt::format("[player{}]\n", p + 1);
        for (int c = 0; c < PSX_KEYBINDS_BUTTONS; ++c) {
            // With only an alternate bound, the primary is still written, as in "cross = None,
            // Mouse1", so that the second key returns to the second slot on loading.
            if (s_alt_binds[p][c])
                text += fmt::format("{:<9} = {}, {}\n", s_buttons[c].name, name_of_code(s_binds[p][c]),
                                    name_of_code(s_alt_binds[p][c]));
            else
                text += fmt::format("{:<9} = {}\n", s_buttons[c].name, name_of_code(s_binds[p][c]));
        }
        text += "\n";
    }
    if (!psx::atomic_write_file(path, text, error)) return false;
    fmt::print("[Keybinds] Wrote {}\n", path);
    return true;
}

int control_index(std::string_view name) {
    for (int c = 0; c < PSX_KEYBINDS_BUTTONS; ++c)
        if (name == s_buttons[c].name) return c;
    return -1;
}

// "[player1]".."[player5]" select a player (1-5); every other header selects none (0).
int header_player(std::string_view line) {
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return 0;
    const std::string_view name = line.substr(1, close - 1);
    // Leaves one to six characters after "player", so the number stays at or below 999999 and
    // cannot overflow. "[player02]" selects player 2, while "[player 2]" selects none because a
    // space is not a digit.
    if (name.size() < 7 || name.size() > 12 || !bind_files_equal_nocase(name.substr(0, 6), "player")) return 0;
    int number = 0;
    for (const char c : name.substr(6)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return valid_player(number) ? number : 0;
}

// Applies one line; what is wrong with it, or "" (`player` -1: inside a
// section that is not a player's, already said).
std::string keybinds_apply_line(std::string_view line, int *player) {
    line = bind_files_trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') return {};
    if (line[0] == '[') {
        *player = header_player(line);
        if (*player) return {};
        *player = -1;
        return fmt::format("section {} is not [player1] to [player5]; its lines are ignored", line);
    }
    const size_t equals = line.find('=');
    if (*player < 0) return {};
    if (equals == std::string_view::npos) return fmt::format("\"{}\" is not a control = key line; ignored", line);
    const std::string_view name = bind_files_trim(line.substr(0, equals));
    if (*player == 0) return fmt::format("{} comes before any [playerN] section; ignored", name);
    const int control = control_index(bind_files_lower(name));
    if (control < 0) return fmt::format("\"{}\" is not a pad control; ignored", name);
    const std::string_view value = bind_files_trim(line.substr(equals + 1));
    // Without a comma the position is npos, and substr(0, npos) then takes the whole value as the
    // primary. Only the first comma splits, so any later one becomes part of the alternate's name.
    const size_t comma = value.find(',');
    const std::string_view primary = bind_files_trim(value.substr(0, comma));
    const std::string_view alternate =
        comma == std::string_view::npos ? std::string_view() : bind_files_trim(value.substr(comma + 1));
    std::string unknown;
    // Both slots are assigned on each valid control line, so a line with one key clears an
    // alternate held from before. An unknown name leaves 0 in its own slot and does not disturb
    // the other; only the first unknown one is reported.
    for (const auto &[text, code] : {std::pair{primary, &s_binds[*player - 1][control]},
                                     std::pair{alternate, &s_alt_binds[*player - 1][control]}}) {
        if (!code_from_name(text, code) && unknown.empty()) unknown = std::string(text);
    }
    if (unknown.empty()) return {};
    return fmt::format("\"{}\" is not a key name; {} of player {} is unbound there", unknown, s_buttons[control].name,
                       *player);
}

void load_defaults() {
    for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
        set_default_primaries(p);
        std::memset(s_alt_binds[p], 0, sizeof s_alt_binds[p]);
    }
}

// Whether the code's input is held, honouring (and ending) its suppression.
bool held_code(const bool *keys, int index, u32 code, SDL_MouseButtonFlags mouse) {
    bool down = false;
    // Code 0 fits neither range and returns before s_suppressed is indexed. For a mouse code the
    // offset is the bit in SDL's button mask: Mouse3 shifts by 2 and tests the right button.
    if (code >= 1 && code < 512)
        down = keys[code];
    else if (code >= PSX_KEYBINDS_MOUSE1 && code < PSX_KEYBINDS_CODES)
        down = (mouse >> (code - PSX_KEYBINDS_MOUSE1)) & 1u;
    else
        return false;
    bool &suppressed = s_suppressed[index][code];
    // The read that finds the input up lifts the suppression but still answers false, so only a
    // press after that counts. This makes reading a bind a change of state, and a code that is
    // never read stays suppressed.
    if (suppressed) {
        if (!down) suppressed = false;
        return false;
    }
    return down;
}

// The mouse buttons are read once per question, only when a mouse bind needs them.
struct MouseState {
    bool read = false;
    SDL_MouseButtonFlags flags = 0;
    SDL_MouseButtonFlags get() {
        if (!read) {
            flags = SDL_GetMouseState(nullptr, nullptr);
            read = true;
        }
        return flags;
    }
};

bool is_mouse(u32 code) { return code >= PSX_KEYBINDS_MOUSE1 && code < PSX_KEYBINDS_CODES; }

bool held(const bool *keys, int index, int control, MouseState &mouse) {
    const bool session = s_session_active[index];
    const u32 primary = session ? s_session_binds[index][control] : s_binds[index][control];
    // A session bind has one code per control, so the file's alternate is switched off along with
    // its primary.
    const u32 alternate = session ? 0 : s_alt_binds[index][control];
    // Both codes are read before they are combined. Writing the two calls directly around || would
    // skip the second while the first is held, and its suppression would not end on release.
    const bool first = held_code(keys, index, primary, is_mouse(primary) ? mouse.get() : 0);
    const bool second = held_code(keys, index, alternate, is_mouse(alternate) ? mouse.get() : 0);
    return first || second;
}

}  // namespace

void psx_keybinds_init(const char *settings_path) {
    s_ini_path = derive_ini_path(settings_path);
    psx::kept_file_claim("key binds", s_ini_path);
    s_load_problems.clear();
    s_new_problems.clear();
    s_new_problem_lines.clear();
    s_keybinds_said.begin(s_ini_path);
    std::string reason;
    std::string text;
    const int state = bind_files_read(s_ini_path, &text, &reason);
    s_load_state = state;
    // The tables are not reset here, so the new file receives the binds now in memory, which on a
    // first start are the compiled defaults.
    if (state == 0) {
        std::string error;
        // A file that cannot be made is said once, not at every read that finds it missing.
        if (!write_ini(&error) && s_keybinds_said.is_new("not written " + error)) say_not_written(error);
        return;
    }
    if (state < 0) {
        // Never replaced: the user's file may only be unreadable for now.
        s_load_problems = fmt::format("{}: keyboard binds not read ({}); using the defaults\n", s_ini_path, reason);
        if (s_keybinds_said.is_new("not read " + reason)) s_new_problems = s_new_problem_lines = s_load_problems;
        load_defaults();
        return;
    }
    // Lines are applied over the tables as they stand, so a control the file does not mention
    // keeps the bind it had before the load.
    std::istringstream in(text);
    int player = 0;
    int line_number = 0;
    BindFilesProblems problems(s_ini_path), news(s_ini_path);
    // problems collects everything wrong in this load, while news takes only what s_keybinds_said
    // reports as new, so a repeated load need not announce the same fault again.
    const auto problem = [&](const std::string &what) {
        problems.add(line_number, what);
        if (s_keybinds_said.is_new(what)) news.add(line_number, what);
    };
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        if (line.size() > KEYBINDS_LONGEST_LINE) {
            problem(fmt::format(" is longer than {} characters; ignored", KEYBINDS_LONGEST_LINE));
            continue;
        }
        const std::string wrong = keybinds_apply_line(line, &player);
        if (!wrong.empty()) problem(": " + wrong);
    }
    s_load_problems = problems.text();
    s_new_problems = news.text();
    s_new_problem_lines = news.all();
    // A player left with no primary bind at all gets the default primaries back. A single bound
    // control is enough to keep the others unbound, and alternates neither count here nor get
    // changed.
    for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
        bool any = false;
        for (int c = 0; c < PSX_KEYBINDS_BUTTONS; ++c) any = any || s_binds[p][c] != 0;
        if (!any) set_default_primaries(p);
    }
    fmt::print("[Keybinds] Loaded {}\n", s_ini_path);
}

void psx_keybinds_save() {
    std::string error;
    if (!write_ini(&error)) say_not_written(error);
}

const char *psx_keybinds_load_problems() { return s_load_problems.c_str(); }

const char *psx_keybinds_new_problems() { return s_new_problems.c_str(); }

const char *psx_keybinds_new_problem_lines() { return s_new_problem_lines.c_str(); }

int psx_keybinds_load_state() { return s_load_state; }

// Points at the live table, row 0 being player 1, so later changes show through it. Session binds
// and alternates are not included.
const u32 (*psx_keybinds_get())[PSX_KEYBINDS_BUTTONS] { return s_binds; }

u32 psx_keybinds_get_button(int player, int control) {
    if (!valid_player(player) || !valid_control(control)) return 0;
    return s_binds[player - 1][control];
}

void psx_keybinds_set_button(int player, int control, u32 code) {
    if (!valid_player(player) || !valid_control(control)) return;
    u32 *primary = s_binds[player - 1];
    u32 *alternate = s_alt_binds[player - 1];
    // The setters keep a code on one control per player, so it is taken from the other controls
    // and from both alternates and primaries, including this control's own alternate. Giving Cross
    // code 82 on the default map unbinds Up and L-Stick Up, which both use 82. Code 0 skips this,
    // as many controls may be unbound together.
    if (code != 0) {
        for (int c = 0; c < PSX_KEYBINDS_BUTTONS; ++c) {
            if (c != control && primary[c] == code) primary[c] = 0;
            if (alternate[c] == code) alternate[c] = 0;
        }
    }
    primary[control] = code;
}

u32 psx_keybinds_get_button_alt(int player, int control) {
    if (!valid_control(control)) return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][control];
}

void psx_keybinds_set_button_alt(int player, int control, u32 code) {
    if (!valid_player(player) || !valid_control(control)) return;
    u32 *primary = s_binds[player - 1];
    u32 *alternate = s_alt_binds[player - 1];
    // Works like the primary setter with the tables swapped. This control's own primary is cleared
    // too when it holds the same code, so the key moves to the alternate slot instead of filling
    // both.
    if (code != 0) {
        for (int c = 0; c < PSX_KEYBINDS_BUTTONS; ++c) {
            if (primary[c] == code) primary[c] = 0;
            if (c != control && alternate[c] == code) alternate[c] = 0;
        }
    }
    alternate[control] = code;
}

// Restores the file binds in memory only; session binds and suppressions stay as they are.
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    set_default_primaries(player - 1);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[player - 1]);
}

int psx_keybinds_button_count() { return PSX_KEYBINDS_BUTTONS; }

const char *psx_keybinds_button_name(int control) { return valid_control(control) ? s_buttons[control].name : "?"; }

const char *psx_keybinds_button_label(int control) { return valid_control(control) ? s_buttons[control].label : "?"; }

// The word is active low: it starts with all bits set and each held control clears its own. Up
// (0x0010) and Cross (0x4000) together give 0xBFEF. Bad arguments give -1, which no real word from
// 0 to 0xFFFF can equal.
int psx_keybinds_pad_word(const bool *keys, int player) {
    if (!keys || !valid_player(player)) return -1;
    MouseState mouse;
    int word = 0xFFFF;
    for (int c = 0; c < BTN_PAD_COUNT; ++c)
        if (held(keys, player - 1, c, mouse)) word &= ~int(s_buttons[c].pad_bit);
    return word;
}

// An axis with no held direction is not written, so the caller must put the resting values in
// first.
void psx_keybinds_sticks(const bool *keys, int player, u8 *left_x, u8 *left_y, u8 *right_x, u8 *right_y) {
    if (!keys || !left_x || !left_y || !right_x || !right_y || !valid_player(player)) return;
    MouseState mouse;
    const int index = player - 1;
    // The right and down directions are applied last, so they win over left and up.
    const struct {
        int control;
        u8 *axis;
        u8 value;
    } directions[] = {
        {BTN_LS_LEFT, left_x, 0},  {BTN_LS_RIGHT, left_x, 255},  {BTN_LS_UP, left_y, 0},  {BTN_LS_DOWN, left_y, 255},
        {BTN_RS_LEFT, right_x, 0}, {BTN_RS_RIGHT, right_x, 255}, {BTN_RS_UP, right_y, 0}, {BTN_RS_DOWN, right_y, 255},
    };
    for (const auto &d : directions)
        if (held(keys, index, d.control, mouse)) *d.axis = d.value;
}

int psx_keybinds_dpad_active(const bool *keys, int player) {
    if (!keys || !valid_player(player)) return 0;
    MouseState mouse;
    bool any = false;
    // held() stands to the left of || so that it runs for all four directions; the other way
    // round, one held direction would stop the rest from being read and their suppressions from
    // ending.
    for (int c = BTN_UP; c <= BTN_RIGHT; ++c) any = held(keys, player - 1, c, mouse) || any;
    return any ? 1 : 0;
}

// Hides a code that may be down right now, such as one just pressed for another purpose. It lasts
// until a read finds the input up or psx_keybinds_release_control clears it.
void psx_keybinds_suppress_control(int player, u32 code) {
    if (valid_player(player) && code >= 1 && code < PSX_KEYBINDS_CODES) s_suppressed[player - 1][code] = true;
}

void psx_keybinds_release_control(int player, u32 code) {
    if (valid_player(player) && code >= 1 && code < PSX_KEYBINDS_CODES) s_suppressed[player - 1][code] = false;
}

int psx_keybinds_control_suppressed(int player, u32 code) {
    if (!valid_player(player) || code < 1 || code >= PSX_KEYBINDS_CODES) return 0;
    return s_suppressed[player - 1][code] ? 1 : 0;
}

// Both arrays must hold 512 entries and must not overlap. A null source gives a keyboard with
// nothing pressed.
void psx_keybinds_host_keys(const bool *source, bool *destination) {
    if (!destination) return;
    if (!source) {
        std::memset(destination, 0, 512 * sizeof(bool));
        return;
    }
    std::memcpy(destination, source, 512 * sizeof(bool));
    // Only player 1's suppressions are applied. They are looked at here without being lifted; that
    // happens when the pad reads find the input up.
    for (u32 code = 1; code < 512; ++code)
        if (s_suppressed[0][code]) destination[code] = false;
}

// Needs PSX_KEYBINDS_BUTTONS codes in control order. They are copied, so the caller's array can go
// away afterwards.
int psx_keybinds_set_session_player(int player, const u32 *codes) {
    if (!valid_player(player) || !codes) return 0;
    std::memcpy(s_session_binds[player - 1], codes, sizeof s_session_binds[player - 1]);
    s_session_active[player - 1] = true;
    return 1;
}

// Dropping the flags is enough: the old codes remain but are not read, and the next
// psx_keybinds_set_session_player overwrites them.
void psx_keybinds_clear_session_players() {
    for (bool &active : s_session_active) active = false;
}
