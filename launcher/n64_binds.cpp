/*
 * Stores two bindings for each of 18 inputs on a keyboard and a gamepad, in one table backed by a
 * text file. A load sets the defaults and lays the file's lines over them; a set or a reset
 * changes the table and then rewrites the whole file. The table belongs to one path at a time, so
 * a call with another path loads that file first. A file that could not be read is left alone, and
 * changes then stay in memory.
 */
#include "n64_binds.h"

#include <SDL3/SDL_keyboard.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "bind_file_io.h"

namespace {

// The kind indexes kKindPrefix and decides what the value means: an SDL scancode for kind 1, a
// button or axis number for the others. Kind 0 is unbound and carries -1.
struct Slot {
    int kind, value;
};

constexpr int kDevices = 2, kInputs = 18, kN64Slots = 2;
constexpr std::size_t kN64LongestLine = 255;

// The position is the input number callers pass in, and both default tables use the same order.
// These words are also the keys in the file, so changing one orphans saved lines.
const char *const kN64InputKey[kInputs] = {"A",         "B",          "Z",      "START",   "DPAD_UP",  "DPAD_DOWN",
                                           "DPAD_LEFT", "DPAD_RIGHT", "L",      "R",       "C_UP",     "C_DOWN",
                                           "C_LEFT",    "C_RIGHT",    "STICK_UP", "STICK_DOWN", "STICK_LEFT",
                                           "STICK_RIGHT"};
const char *const kDeviceName[kDevices] = {"kb", "pad"};
// The field forms by kind; kind 0 is "none".
const char *const kKindPrefix[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr Slot kUnbound{0, -1};
const Slot kN64DefaultsKb[kInputs][kN64Slots] = {
    {{1, 27}, kUnbound}, {{1, 29}, kUnbound}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}},  {{1, 82}, kUnbound},
    {{1, 81}, kUnbound}, {{1, 80}, kUnbound}, {{1, 79}, kUnbound}, {{1, 20}, kUnbound}, {{1, 8}, kUnbound},
    {{1, 12}, kUnbound}, {{1, 14}, kUnbound}, {{1, 13}, kUnbound}, {{1, 15}, kUnbound}, {{1, 26}, kUnbound},
    {{1, 22}, kUnbound}, {{1, 4}, kUnbound},  {{1, 7}, kUnbound},
};
// Row 10 is C_UP: {4, 3} is written as "pad.C_UP.0=axis-:3" and labelled "R-Stick Up".
const Slot kN64DefaultsPad[kInputs][kN64Slots] = {
    {{2, 0}, kUnbound},  {{2, 1}, kUnbound},  {{3, 4}, {3, 5}},    {{2, 6}, kUnbound}, {{2, 11}, kUnbound},
    {{2, 12}, kUnbound}, {{2, 13}, kUnbound}, {{2, 14}, kUnbound}, {{2, 9}, kUnbound}, {{2, 10}, kUnbound},
    {{4, 3}, kUnbound},  {{3, 3}, kUnbound},  {{4, 2}, kUnbound},  {{3, 2}, kUnbound}, {{4, 1}, kUnbound},
    {{3, 1}, kUnbound},  {{4, 0}, kUnbound},  {{3, 0}, kUnbound},
};

Slot s_n64_binds[kDevices][kInputs][kN64Slots];
bool s_n64_loaded = false;
std::string s_n64_path;
// Set when the file was there but could not be read: it is never replaced.
bool s_n64_file_kept = false;

const char *n64_path_or_default(const char *path) { return path && *path ? path : "input.cfg"; }

void set_device_defaults(int device) {
    for (int i = 0; i < kInputs; ++i)
        for (int s = 0; s < kN64Slots; ++s)
            s_n64_binds[device][i][s] = (device ? kN64DefaultsPad : kN64DefaultsKb)[i][s];
}

// A whole decimal number, or false.
bool n64_whole_number(std::string_view text, int *out) {
    // Ten characters at most, sign included, keep the sum well inside long long. An empty text, a
    // lone "-" or a leading "+" is refused.
    if (text.empty() || text.size() > 10) return false;
    std::size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size()) return false;
    long long number = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        number = number * 10 + (text[at] - '0');
    }
    *out = int(text[0] == '-' ? -number : number);
    return true;
}

// Turns "axis+:4" into {3, 4}. The word before the colon must match a prefix in full, and on
// failure *out is left untouched.
bool parse_field(std::string_view field, Slot *out) {
    if (field == "none") {
        *out = kUnbound;
        return true;
    }
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    int number = 0;
    if (!n64_whole_number(field.substr(colon + 1), &number)) return false;
    // Starts at 1 because "none" takes no number and was handled above; "none:3" is refused.
    for (int kind = 1; kind < 8; ++kind)
        if (field.substr(0, colon) == kKindPrefix[kind]) {
            *out = {kind, number};
            return true;
        }
    return false;
}

// Lines that do not parse are skipped one by one, so the slot keeps its default or what an earlier
// line gave it.
void n64_read_text(std::string_view bytes) {
    for (std::string_view line : bind_file_lines(bytes, kN64LongestLine)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, equals);
        // The first and last dots split the name: "kb.Z.1" is device "kb", input "Z", slot 1. A
        // name with a single dot has no slot and is skipped.
        const std::size_t first = name.find('.'), last = name.rfind('.');
        if (first == std::string_view::npos || first == last) continue;
        int device = -1, input = -1, slot = -1;
        for (int d = 0; d < kDevices; ++d)
            if (name.substr(0, first) == kDeviceName[d]) device = d;
        for (int i = 0; i < kInputs; ++i)
            if (name.substr(first + 1, last - first - 1) == kN64InputKey[i]) input = i;
        if (device < 0 || input < 0 || !n64_whole_number(name.substr(last + 1), &slot) || slot < 0 || slot > 1)
            continue;
        Slot parsed{};
        if (!parse_field(line.substr(equals + 1), &parsed)) continue;
        // A slot-0 line also clears slot 1, so a default second binding does not linger:
        // "kb.Z.0=key:4" alone leaves Z with one binding instead of pairing it with the default in
        // slot 1.
        s_n64_binds[device][input][slot] = parsed;
        // A slot-1 line counts only after its slot-0 line.
        if (slot == 0) s_n64_binds[device][input][1] = kUnbound;
    }
}

void n64_load(const char *path) {
    path = n64_path_or_default(path);
    // Defaults go in before the file is read, so a missing, unreadable or partial file still
    // leaves every slot with a value.
    set_device_defaults(0);
    set_device_defaults(1);
    // Set before the read, so a failing file is tried and reported once, not at each
    // n64_ensure_loaded.
    s_n64_loaded = true;
    s_n64_path = path;
    s_n64_file_kept = false;
    std::string bytes, reason;
    const int state = bind_file_read(path, &bytes, &reason);
    if (state < 0) {
        s_n64_file_kept = true;
        fmt::print(stderr, "[rui] {}: cannot be read ({}); using the defaults and keeping the file\n", path, reason);
        return;
    }
    if (state > 0) n64_read_text(bytes);
}

void n64_ensure_loaded(const char *path) {
    // Compares the resolved names, so null, "" and "input.cfg" share one table. Any other change
    // of path replaces the table with that file's.
    if (!s_n64_loaded || s_n64_path != n64_path_or_default(path)) n64_load(path);
}

std::string n64_file_text() {
    std::string text =
        "# N64 runner input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    for (int d = 0; d < kDevices; ++d)
        for (int i = 0; i < kInputs; ++i)
            for (int s = 0; s < kN64Slots; ++s) {
                // Slot 0 is written before slot 1, the order n64_read_text needs, since it clears
                // slot 1 at each slot-0 line. The file always gets 2 * 18 * 2 = 72 binding lines.
                const Slot &slot = s_n64_binds[d][i][s];
                // An unbound slot is written too: the defaults under it would
                // otherwise come back at the next n64_load.
                const std::string field = slot.kind >= 1 && slot.kind <= 7
                                              ? fmt::format("{}:{}", kKindPrefix[slot.kind], slot.value)
                                              : std::string("none");
                text += fmt::format("{}.{}.{}={}\n", kDeviceName[d], kN64InputKey[i], s, field);
            }
    return text;
}

void n64_write_file(const char *path) {
    path = n64_path_or_default(path);
    if (s_n64_file_kept) {
        fmt::print(stderr, "[rui] {}: not written; it could not be read when loaded\n", path);
        return;
    }
    std::string error;
    if (!psx::atomic_write_file(path, n64_file_text(), &error))
        fmt::print(stderr, "[rui] {}: not written ({})\n", path, error);
}

bool n64_in_range(int device, int input, int slot) {
    return device >= 0 && device < kDevices && input >= 0 && input < kInputs && slot >= 0 && slot < kN64Slots;
}

}  // namespace

// Loads even when this path is already in the table, so it picks up edits made to the file
// meanwhile.
void rui_n64_binds_init(const char *path) { n64_load(path); }

void rui_n64_binds_get(const char *path, int device, int input, int slot, int *kind_out, int *value_out) {
    Slot found = kUnbound;
    // Numbers out of range answer as unbound, without loading a file.
    if (n64_in_range(device, input, slot)) {
        n64_ensure_loaded(path);
        found = s_n64_binds[device][input][slot];
    }
    if (kind_out) *kind_out = found.kind;
    if (value_out) *value_out = found.value;
}

void rui_n64_binds_set(const char *path, int device, int input, int slot, int kind, int value) {
    if (!n64_in_range(device, input, slot)) return;
    // Must come before the change: a load resets the table and would wipe it out, and the write
    // below saves the whole table under this path.
    n64_ensure_loaded(path);
    // A kind outside 1 to 7 unbinds the slot, and its value is dropped.
    s_n64_binds[device][input][slot] = kind >= 1 && kind <= 7 ? Slot{kind, value} : kUnbound;
    n64_write_file(path);
}

void rui_n64_binds_reset_device(const char *path, int device) {
    if (device < 0 || device >= kDevices) return;
    // Needed although this device is overwritten next: the other device's bindings go into the
    // same file and must be the ones saved there.
    n64_ensure_loaded(path);
    set_device_defaults(device);
    n64_write_file(path);
}

void rui_n64_binds_label(int kind, int value, char *buf, std::size_t size) {
    if (!buf || !size) return;
    static const char *const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                             "Start", "L3", "R3",    "LB",         "RB",         "D-Pad Up",
                                             "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char *const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT",
                                             "RT"};
    // Entries 4 and 5 read the same as in kAxisPlus, so a trigger shows one name for either
    // direction.
    static const char *const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    std::string text;
    switch (kind) {
        case 1: {
            const char *name =
                value > 0 && value < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(value)) : nullptr;
            // Scancodes that are out of range or that SDL has no name for still get a distinct
            // text, such as "Key 0" for value 0.
            text = name && *name ? name : fmt::format("Key {}", value);
            break;
        }
        case 2: text = value >= 0 && value < 15 ? kButtons[value] : "Button"; break;
        case 3: text = value >= 0 && value < 6 ? kAxisPlus[value] : "Axis+"; break;
        case 4: text = value >= 0 && value < 6 ? kAxisMinus[value] : "Axis-"; break;
        case 5: text = fmt::format("Btn {}", value); break;
        case 6: text = fmt::format("Axis {}+", value); break;
        case 7: text = fmt::format("Axis {}-", value); break;
        default: text = "\u2014"; break;
    }
    // Cuts a long label to size - 1 bytes and terminates it.
    std::snprintf(buf, size, "%s", text.c_str());
}
