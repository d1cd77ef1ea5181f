/*
 * Turns the KeyMap section of an ini file into up to four bindings per action and answers queries
 * against them. load_host_keymap picks the file and host_keymap_load does the work: it empties the
 * shared s_actions table, lets read_keymap fill it line by line through apply_entry and add_item,
 * then lets apply_defaults supply the actions still unset. The match, held-key, label and scancode
 * functions only read that table, which has no lock, so a reload must not run beside them on
 * another thread.
 */
#include "host_keymap.h"

#include <SDL3/SDL_keyboard.h>
#include <fmt/core.h>

#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "bind_files.h"
#include "bounded_file.h"
#include "kept_files.h"

namespace {

constexpr int LONGEST_LINE = 511;
// Far above any key map a person keeps; a wrong file is refused unread.
constexpr std::size_t KEYMAP_MAX_BYTES = std::size_t(1) << 20;
constexpr size_t LONGEST_VALUE = 255;
constexpr std::string_view BLANKS = " \t\r\n";

// Indexed by HostKeyActionId, as are k_defaults and s_actions; a new action needs its row at the
// same place in both tables, or names and keys shift against each other.
const char *const k_action_names[HOST_KEY_ACTION_COUNT] = {
    "Fullscreen", "Turbo",       "VolumeUp",    "VolumeDown",   "DisplayPerf", "Rewind",    "SaveStateMenu",
    "Scanlines",  "TurboToggle", "CaptureMark", "OpenLauncher", "QuickSave",   "QuickLoad", "AnalogMode",
};

struct DefaultBindings {
    int count;
    HostKeyBinding bindings[2];
};

const DefaultBindings k_defaults[HOST_KEY_ACTION_COUNT] = {
    {2, {{13, 40, HOST_KEY_MOD_ALT}, {0x66, 9, HOST_KEY_MOD_CTRL}}},
    {1, {{9, 43, 0}}},
    {1, {{0x40000057, 87, 0}}},
    {1, {{0x40000056, 86, 0}}},
    {1, {{0x66, 9, 0}}},
    {1, {{0x40000041, 65, 0}}},
    {1, {{0x40000040, 64, 0}}},
    {1, {{0x4000003F, 63, 0}}},
    {1, {{0x40000042, 66, 0}}},
    {1, {{0x6D, 16, HOST_KEY_MOD_CTRL}}},
    {2, {{0x6C, 15, HOST_KEY_MOD_CTRL}, {0x40000043, 67, 0}}},
    {1, {{0x4000003E, 62, 0}}},
    {1, {{0x4000003E, 62, HOST_KEY_MOD_SHIFT}}},
    {1, {{0x4000003C, 60, 0}}},
};

HostKeyAction s_actions[HOST_KEY_ACTION_COUNT];
// What is wrong with the file is said once: a later read (the session after
// the launcher, a reload) says only what is new.
BindFilesSaid s_keymap_said;

bool valid_action(int action) { return action >= 0 && action < HOST_KEY_ACTION_COUNT; }

// Shift, Ctrl and Alt as yes/no groups: left and right count alike, other bits not at all.
int reduce_mods(s32 mods) {
    return ((mods & HOST_KEY_MOD_SHIFT) ? 1 : 0) | ((mods & HOST_KEY_MOD_CTRL) ? 2 : 0) |
           ((mods & HOST_KEY_MOD_ALT) ? 4 : 0);
}

// Both sides are reduced and compared whole, so a Ctrl binding stored as 0x00C0 matches an event
// with only 0x0040, but not one that also holds Shift: 2 against 3.
bool mods_match(s32 a, s32 b) { return reduce_mods(a) == reduce_mods(b); }

bool starts_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && bind_files_equal_nocase(text.substr(0, prefix.size()), prefix);
}

void add_item(HostKeyAction &action, std::string_view item) {
    item = bind_files_trim(item, BLANKS);
    if (item.empty() || bind_files_equal_nocase(item, "(unbound)") || bind_files_equal_nocase(item, "none")) return;
    s32 mods = 0;
    // Prefixes may come in any order, so the passes repeat until one strips nothing:
    // "Alt+Shift+F5" loses "alt+" in the first pass and "shift+" in the second, because shift is
    // tried before alt.
    for (bool stripped = true; stripped;) {
        stripped = false;
        const struct {
            std::string_view prefix;
            s32 bits;
        } prefixes[] = {{"shift+", HOST_KEY_MOD_SHIFT}, {"ctrl+", HOST_KEY_MOD_CTRL}, {"alt+", HOST_KEY_MOD_ALT}};
        for (const auto &p : prefixes) {
            if (!starts_nocase(item, p.prefix)) continue;
            mods |= p.bits;
            item.remove_prefix(p.prefix.size());
            stripped = true;
        }
    }
    const std::string name(bind_files_trim(item, BLANKS));
    const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
    if (key == SDLK_UNKNOWN) {
        if (s_keymap_said.is_new("unknown key " + name)) fmt::print(stderr, "host_keymap: unknown key '{}'\n", name);
        return;
    }
    // Bindings past the fourth are dropped, which keeps the write inside the array.
    if (action.count >= 4) return;
    action.bindings[action.count++] = {s32(key), s32(SDL_GetScancodeFromName(name.c_str())), mods};
}

void apply_entry(int index, std::string_view value) {
    HostKeyAction &action = s_actions[index];
    // Starting from zero makes a later line for the same action replace the earlier one instead of
    // adding to it.
    action.count = 0;
    value = value.substr(0, LONGEST_VALUE);
    size_t start = 0;
    // The <= lets an empty value run once. For "F5,F6" the pieces start at 0 and 3, and start = 6,
    // one past the size, ends the loop.
    while (start <= value.size()) {
        const size_t comma = value.find(',', start);
        const size_t end = comma == std::string_view::npos ? value.size() : comma;
        add_item(action, value.substr(start, end - start));
        start = end + 1;
    }
    // An entry that yields no binding, whether it says none or names only unknown keys, is marked
    // so that apply_defaults leaves it alone.
    action.cleared = action.count == 0 ? 1 : 0;
}

void read_keymap(const char *path) {
    std::string bytes, reason;
    const psx::FileRead read = psx::read_bounded_file(path, KEYMAP_MAX_BYTES, bytes, &reason);
    s_keymap_said.begin(path);
    if (read == psx::FileRead::refused && s_keymap_said.is_new("not read " + reason))
        fmt::print(stderr, "vexilcast: {}: not read ({})\n", path, reason);
    if (read != psx::FileRead::ok) return;
    std::istringstream in(bytes);
    bool in_section = false;
    int line_number = 0;
    for (std::string text; std::getline(in, text);) {
        ++line_number;
        if (text.size() > LONGEST_LINE) {
            if (s_keymap_said.is_new("long line"))
                fmt::print(stderr, "vexilcast: {}: line {} is longer than {} characters; ignored\n", path,
                           line_number, LONGEST_LINE);
            continue;
        }
        std::string_view line(text);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Any bracket line switches the section on or off, so keys after another header, or
            // after one without a closing bracket, are skipped.
            in_section =
                close != std::string_view::npos && bind_files_equal_nocase(line.substr(1, close - 1), "KeyMap");
            continue;
        }
        if (!in_section) continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = bind_files_trim(line.substr(0, equals), BLANKS);
        for (int i = 0; i < HOST_KEY_ACTION_COUNT; ++i) {
            if (bind_files_equal_nocase(name, k_action_names[i])) {
                apply_entry(i, bind_files_trim(line.substr(equals + 1), BLANKS));
                break;
            }
        }
    }
}

void apply_defaults() {
    for (int i = 0; i < HOST_KEY_ACTION_COUNT; ++i) {
        HostKeyAction &action = s_actions[i];
        // cleared tells an action the file emptied from one it never mentioned; both have a count
        // of 0, and only the second gets its defaults.
        if (action.count != 0 || action.cleared) continue;
        action.count = k_defaults[i].count;
        for (int b = 0; b < action.count; ++b) action.bindings[b] = k_defaults[i].bindings[b];
    }
}

// The word shown for a one-character key name, or null to show the character.
const char *punctuation_word(char c) {
    switch (c) {
        case '"':
        case '\'': return "APOS";
        case '+': return "PLUS";
        case ',':
        case '<': return "COMMA";
        case '-':
        case '_': return "MINUS";
        case '.':
        case '>': return "DOT";
        case '/':
        case '?': return "SLASH";
        case ':':
        case ';': return "SEMI";
        case '=': return "EQUAL";
        case '[':
        case '{': return "LBRK";
        case '\\':
        case '|': return "BSLH";
        case ']':
        case '}': return "RBRK";
        case '`':
        case '~': return "GRAVE";
        default: return nullptr;
    }
}

bool regular_file(const std::filesystem::path &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool present_at(const std::filesystem::path &path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present; a lookup that
    // fails gives not_found or none, which both count as absent.
    const std::filesystem::file_type type = std::filesystem::symlink_status(path, ec).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

}  // namespace

void load_host_keymap(const char *argv0) {
    const std::filesystem::path beside = bind_files_exe_dir(argv0) / "config.ini";
    // Something else in the file's place (a folder, a pipe) is the file, refused by name.
    const bool present = present_at(beside);
    // The current folder is tried only when nothing at all stands beside the executable, and only
    // a regular file there counts.
    const bool here = !present && regular_file("config.ini");
    psx::kept_file_claim("host key map", here ? std::filesystem::path("config.ini") : beside);
    if (present) {
        host_keymap_load(beside.c_str());
    } else if (here) {
        host_keymap_load("config.ini");
    } else {
        host_keymap_load(nullptr);
    }
}

void host_keymap_load(const char *path) {
    for (HostKeyAction &action : s_actions) action = HostKeyAction{};
    if (path && *path) {
        read_keymap(path);
    } else {
        s_keymap_said.begin("");  // none: a file that comes back is said anew
    }
    apply_defaults();
}

int host_keymap_match_event(int action, s32 key, s32 scancode, s32 mods) {
    if (!valid_action(action)) return 0;
    const HostKeyAction &a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding &b = a.bindings[i];
        // Either code is enough, so a key is found by its keycode or by its position. The lower
        // bound keeps scancode 0, which host_keymap_match passes, from matching a binding whose
        // key name has no scancode.
        const bool same_key = key == b.key || (scancode >= 1 && scancode == b.scancode);
        if (same_key && mods_match(mods, b.mods)) return 1;
    }
    return 0;
}

int host_keymap_match(int action, s32 key, s32 mods) { return host_keymap_match_event(action, key, 0, mods); }

int host_keymap_down(int action, const bool *state, s32 mods) {
    if (!state || !valid_action(action)) return 0;
    const HostKeyAction &a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding &b = a.bindings[i];
        // The state array is indexed by scancode, so the binding's scancode is checked against its
        // 512 entries first, and a binding without one never counts as held.
        if (b.scancode >= 1 && b.scancode <= 511 && state[b.scancode] && mods_match(mods, b.mods)) return 1;
    }
    return 0;
}

const char *host_keymap_label(int action, char *buffer, std::size_t size) {
    if (!buffer || size == 0) return "";
    buffer[0] = '\0';
    if (!valid_action(action)) return buffer;
    const HostKeyAction &a = s_actions[action];
    std::string label;
    if (a.count == 0) {
        // Reached with a count of 0 and no cleared mark only before the first load, since the
        // defaults give every action a binding.
        if (!a.cleared) label = action == HOST_KEY_REWIND ? "F8" : action == HOST_KEY_SAVESTATE_MENU ? "F7" : "";
    } else {
        const HostKeyBinding &b = a.bindings[0];
        const int groups = reduce_mods(b.mods);
        if (groups & 2) label += "Ctrl+";
        if (groups & 4) label += "Alt+";
        if (groups & 1) label += "Shift+";
        const char *sdl_name = SDL_GetKeyName(SDL_Keycode(b.key));
        std::string name = sdl_name && *sdl_name ? sdl_name : "?";
        if (name.size() == 1)
            if (const char *word = punctuation_word(name[0])) name = word;
        // Letters are raised and what lies outside space to Z becomes a question mark, byte by
        // byte, so a two-byte UTF-8 character shows as two.
        for (const char c : name) {
            if (c >= 'a' && c <= 'z')
                label += char(c - 'a' + 'A');
            else if (c >= ' ' && c <= 'Z')
                label += c;
            else
                label += '?';
        }
    }
    // One byte stays for the terminator: with size 4, "Ctrl+M" is cut to "Ctr".
    const size_t kept = label.size() < size - 1 ? label.size() : size - 1;
    label.copy(buffer, kept);
    buffer[kept] = '\0';
    return buffer;
}

s32 host_keymap_plain_scancode(int action, int defaults) {
    if (!valid_action(action)) return 0;
    const int count = defaults ? k_defaults[action].count : s_actions[action].count;
    const HostKeyBinding *bindings = defaults ? k_defaults[action].bindings : s_actions[action].bindings;
    // For the built-in OpenLauncher keys this skips Ctrl with scancode 15 and returns 67;
    // Fullscreen has only modified keys and gives 0.
    for (int i = 0; i < count; ++i)
        if (reduce_mods(bindings[i].mods) == 0 && bindings[i].scancode >= 1 && bindings[i].scancode <= 511)
            return bindings[i].scancode;
    return 0;
}
