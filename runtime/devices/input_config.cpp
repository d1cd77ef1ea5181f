/*
 * Builds the pad maps from input.ini on top of built-in defaults. load_input_config resets the
 * default map, the per-device maps and the dead zone, and read_file then runs apply_line on each
 * line, with a Reader carrying the current section and the map it writes to. parse_source_list
 * turns comma-separated names into sources for the built-in table and for the file alike. The
 * three globals are rewritten in place without a lock, so nothing may read them on another thread
 * during a load. When the maps are done, the key binds are started from the same folder.
 */
#include "input_config.h"

#include <SDL3/SDL_gamepad.h>
#include <fmt/core.h>

#include <cstdlib>
#include <sstream>

#include "atomic_file.h"
#include "bind_files.h"
#include "bounded_file.h"
#include "kept_files.h"
#include "psx_keybinds.h"

PsxControllerMap controller_map;
std::unordered_map<std::string, PsxControllerMap> controller_maps_by_guid;
s32 controller_deadzone = 3277;

namespace {

// psx_bits and digital_bits are kept apart: up and ls_up stand for the same bit, 0x0010, but in
// different fields, and the rs_ rows have neither.
struct MapEntry {
    const char *name;
    u16 psx_bits;
    u16 digital_bits;
    const char *default_source;
};

// The row number is the index into a PsxControllerMap, so reset_to_defaults, entry_index and
// apply_line all depend on this order.
constexpr MapEntry k_entries[PSX_BUTTON_MAP_COUNT] = {
    {"up", 0x0010, 0, "dpup"},          {"down", 0x0040, 0, "dpdown"},     {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},    {"cross", 0x4000, 0, "a"},         {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},         {"triangle", 0x1000, 0, "y"},      {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"}, {"l2", 0x0100, 0, "lefttrigger"},  {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},     {"r3", 0x0004, 0, "rightstick"},   {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},      {"ls_up", 0, 0x0010, "lefty-"},    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},   {"ls_right", 0, 0x0020, "leftx+"}, {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},       {"rs_left", 0, 0, "rightx-"},      {"rs_right", 0, 0, "rightx+"},
};

constexpr s32 DEFAULT_DEADZONE = 3277;

// The dead zone is written out here as text, apart from DEFAULT_DEADZONE; the two have to change
// together, or a newly created file changes the setting at the next load.
const char *const k_default_head =
    "; VexilCast input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n";

std::string default_text() {
    std::string text = k_default_head;
    // The mapping lines come from k_entries, so a fresh file read back gives the same map as
    // having no file.
    for (const MapEntry &entry : k_entries) text += fmt::format("{} = {}\n", entry.name, entry.default_source);
    return text;
}

// Kind 0: a trigger axis, positive unless signed "-"; kind -1: a stick axis that needs a sign.
struct NamedSource {
    const char *name;
    s32 kind;
    s32 code;
};

// Searched before SDL's own names, so the aliases here win; button and axis codes are SDL's
// gamepad numbers and are stored unchanged.
constexpr NamedSource k_source_names[] = {
    {"a", PSX_SOURCE_BUTTON, 0},
    {"b", PSX_SOURCE_BUTTON, 1},
    {"x", PSX_SOURCE_BUTTON, 2},
    {"y", PSX_SOURCE_BUTTON, 3},
    {"back", PSX_SOURCE_BUTTON, 4},
    {"view", PSX_SOURCE_BUTTON, 4},
    {"select", PSX_SOURCE_BUTTON, 4},
    {"guide", PSX_SOURCE_BUTTON, 5},
    {"start", PSX_SOURCE_BUTTON, 6},
    {"menu", PSX_SOURCE_BUTTON, 6},
    {"leftstick", PSX_SOURCE_BUTTON, 7},
    {"rightstick", PSX_SOURCE_BUTTON, 8},
    {"leftshoulder", PSX_SOURCE_BUTTON, 9},
    {"lb", PSX_SOURCE_BUTTON, 9},
    {"l1", PSX_SOURCE_BUTTON, 9},
    {"rightshoulder", PSX_SOURCE_BUTTON, 10},
    {"rb", PSX_SOURCE_BUTTON, 10},
    {"r1", PSX_SOURCE_BUTTON, 10},
    {"dpup", PSX_SOURCE_BUTTON, 11},
    {"dpadup", PSX_SOURCE_BUTTON, 11},
    {"dpdown", PSX_SOURCE_BUTTON, 12},
    {"dpaddown", PSX_SOURCE_BUTTON, 12},
    {"dpleft", PSX_SOURCE_BUTTON, 13},
    {"dpadleft", PSX_SOURCE_BUTTON, 13},
    {"dpright", PSX_SOURCE_BUTTON, 14},
    {"dpadright", PSX_SOURCE_BUTTON, 14},
    {"lefttrigger", 0, 4},
    {"lt", 0, 4},
    {"l2", 0, 4},
    {"righttrigger", 0, 5},
    {"rt", 0, 5},
    {"r2", 0, 5},
    {"leftx", -1, 0},
    {"lefty", -1, 1},
    {"rightx", -1, 2},
    {"righty", -1, 3},
    {"lsright", PSX_SOURCE_AXIS_POSITIVE, 0},
    {"lsleft", PSX_SOURCE_AXIS_NEGATIVE, 0},
    {"lsdown", PSX_SOURCE_AXIS_POSITIVE, 1},
    {"lsup", PSX_SOURCE_AXIS_NEGATIVE, 1},
    {"rsright", PSX_SOURCE_AXIS_POSITIVE, 2},
    {"rsleft", PSX_SOURCE_AXIS_NEGATIVE, 2},
    {"rsdown", PSX_SOURCE_AXIS_POSITIVE, 3},
    {"rsup", PSX_SOURCE_AXIS_NEGATIVE, 3},
};

// A trailing + or - is a direction only after one of these characters, so "leftx-" is split, while
// "leftx--" is left whole and then reported as unknown.
bool sign_follows(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void reset_to_defaults(PsxControllerMap &map) {
    for (int i = 0; i < PSX_BUTTON_MAP_COUNT; ++i) {
        map[i].psx_bits = k_entries[i].psx_bits;
        map[i].name = k_entries[i].name;
        map[i].digital_bits = k_entries[i].digital_bits;
        map[i].sources = parse_source_list(k_entries[i].default_source);
    }
}

// Compares exactly: apply_line lower-cases the key first, while a caller of apply_sources_to_map
// has to pass the name in lower case.
int entry_index(std::string_view name) {
    for (int i = 0; i < PSX_BUTTON_MAP_COUNT; ++i)
        if (name == k_entries[i].name) return i;
    return -1;
}

// "1/true/yes/on" 1, "0/false/no/off" 0, anything else -1.
int parse_enabled(std::string_view value) {
    for (const char *word : {"1", "true", "yes", "on"})
        if (bind_files_equal_nocase(value, word)) return 1;
    for (const char *word : {"0", "false", "no", "off"})
        if (bind_files_equal_nocase(value, word)) return 0;
    return -1;
}

s32 parse_deadzone(std::string_view value) {
    const std::string text(value);
    const long long number = std::strtoll(text.c_str(), nullptr, 10);  // a non-number reads as 0
    // Clamped to the range of a positive axis value: 40000 becomes 32767 and -5 becomes 0; a
    // number too long for long long saturates in strtoll and is clamped too.
    return s32(number < 0 ? 0 : number > 32767 ? 32767 : number);
}

// Where the current section's mapping keys go; none for other sections.
struct Reader {
    enum Section { BEFORE_ANY, CONTROLLER, MAPPING, DEVICE, GAMEPADS, UNKNOWN } section = BEFORE_ANY;
    PsxControllerMap *target = nullptr;
    bool enabled = true;
};

void open_section(Reader &reader, std::string_view name) {
    // Cleared first, so that target is set only for the mapping and device sections, the two whose
    // keys reach the write in apply_line.
    reader.target = nullptr;
    reader.section = Reader::UNKNOWN;
    if (name == "controller") {
        reader.section = Reader::CONTROLLER;
    } else if (name == "gamepads") {
        reader.section = Reader::GAMEPADS;
    } else if (name == "mapping") {
        reader.section = Reader::MAPPING;
        reader.target = &controller_map;
    } else if (name.substr(0, 8) == "mapping." && name.size() > 8) {
        // The name arrives lower-cased, so the keys of controller_maps_by_guid are lower case and
        // a lookup has to use that form.
        const std::string guid(name.substr(8));
        auto found = controller_maps_by_guid.find(guid);
        // A device's map starts from the default map as it stands at this line.
        if (found == controller_maps_by_guid.end()) found = controller_maps_by_guid.emplace(guid, controller_map).first;
        reader.section = Reader::DEVICE;
        // Elements of an unordered_map stay where they are when later inserts rehash it, so this
        // pointer remains good for the rest of the section.
        reader.target = &found->second;
    }
}

// A text from the file as a problem quotes it: a line of any length is read,
// but only its start is worth a line on standard error.
std::string input_quote(std::string_view text) {
    constexpr size_t LONGEST_QUOTE = 80;
    if (text.size() <= LONGEST_QUOTE) return std::string(text);
    return std::string(text.substr(0, LONGEST_QUOTE)) + "\u2026";
}

// Applies one line; what is wrong with it, or "" (lines of a section that
// was said to be wrong are not said again).
std::string apply_line(Reader &reader, std::string_view line) {
    // Comments are cut before anything else, anywhere in the line; without one, find_first_of
    // gives npos and substr keeps the whole line.
    const size_t comment = line.find_first_of(";#");
    line = bind_files_trim(line.substr(0, comment));
    if (line.empty()) return {};
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        open_section(reader, bind_files_lower(bind_files_trim(line.substr(1, line.size() - 2))));
        if (reader.section != Reader::UNKNOWN) return {};
        return fmt::format(
            "section {} is not [controller], [mapping], [mapping.<device>] or [gamepads]; its lines "
            "are ignored",
            input_quote(line));
    }
    if (reader.section == Reader::UNKNOWN) return {};
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return fmt::format("\"{}\" is not a key = value line; ignored", input_quote(line));
    const std::string key = bind_files_lower(bind_files_trim(line.substr(0, equals)));
    const std::string_view value = bind_files_trim(line.substr(equals + 1));
    switch (reader.section) {
        case Reader::BEFORE_ANY: return fmt::format("{} comes before any section; ignored", input_quote(key));
        case Reader::GAMEPADS: return {};
        case Reader::CONTROLLER:
            if (key == "enabled") {
                const int enabled = parse_enabled(value);
                if (enabled < 0)
                    return fmt::format("\"{}\" is not true or false; enabled stays as it was", input_quote(value));
                reader.enabled = enabled == 1;
            } else if (key == "deadzone") {
                // The value is stored before it is checked, so text such as "abc" sets 0 and is
                // also reported; "12x" passes as 12, as only the first character after a sign is
                // looked at.
                controller_deadzone = parse_deadzone(value);
                const bool sign = !value.empty() && (value[0] == '-' || value[0] == '+');
                const std::string_view digits = value.substr(sign ? 1 : 0);
                if (digits.empty() || digits[0] < '0' || digits[0] > '9')
                    return fmt::format("\"{}\" is not a number; the dead zone is 0", input_quote(value));
            } else if (key != "device") {
                return fmt::format("\"{}\" is not a [controller] setting; ignored", input_quote(key));
            }
            return {};
        // Only the mapping and device sections come through here, and both have a target.
        default: break;
    }
    const int index = entry_index(key);
    if (index < 0) {
        // The launcher keeps a device's own settings beside its map.
        if (reader.section == Reader::DEVICE && (key == "deadzone" || key == "name_custom" || key == "name")) return {};
        return fmt::format("\"{}\" is not a pad control; ignored", input_quote(key));
    }
    // The new list replaces the old even when nothing in it is valid. "a,foo,bar" leaves one
    // source and reports "foo", the first piece not recognised.
    std::string unknown;
    (*reader.target)[index].sources = parse_source_list(value, &unknown);
    if (unknown.empty()) return {};
    return fmt::format("\"{}\" is not a gamepad button or a signed axis; {} is not pressed by it", input_quote(unknown),
                       key);
}

void clear_sources(PsxControllerMap &map) {
    for (PsxButtonMap &entry : map) entry.sources.clear();
}

BindFilesSaid s_input_said;

// What is wrong with the file is said on standard error once: a later read
// (the session after the launcher, a reload) says only what is new.
void read_file(const std::filesystem::path &path) {
    const std::string shown = path.string();
    s_input_said.begin(shown);
    std::string reason;
    std::string text;
    const int state = bind_files_read(path, &text, &reason);
    if (state == 0) {
        // Created only when missing: an existing file is the user's and is never replaced here.
        std::string error;
        if (!psx::atomic_write_file(path, default_text(), &error) && s_input_said.is_new("not created " + error))
            fmt::print(stderr, "vexilcast: {}: controller map not created ({})\n", shown, error);
        // Nothing is parsed, because load_input_config has already put in place the defaults that
        // the new file spells out.
        return;
    }
    if (state < 0) {
        if (s_input_said.is_new("not read " + reason))
            fmt::print(stderr, "vexilcast: {}: controller map not read ({}); using the defaults\n", shown, reason);
        return;
    }
    Reader reader;
    BindFilesProblems news(shown);
    std::istringstream in(text);
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const std::string wrong = apply_line(reader, line);
        // Only the message goes to is_new, without the line number, so a known problem that has
        // moved to another line stays quiet.
        if (!wrong.empty() && s_input_said.is_new(wrong)) news.add(line_number, ": " + wrong);
    }
    for (const std::string &line : psx::split_text_lines(news.text())) fmt::print(stderr, "vexilcast: {}\n", line);
    // Applied after the last line, since map sections may follow "enabled = false" and would fill
    // the sources again; the last valid enabled line decides.
    if (!reader.enabled) {
        clear_sources(controller_map);
        for (auto &[guid, map] : controller_maps_by_guid) clear_sources(map);
    }
}

}  // namespace

std::vector<PsxInputSource> parse_source_list(std::string_view text, std::string *unknown) {
    std::vector<PsxInputSource> sources;
    const auto skipped = [&](const std::string &piece) {
        if (unknown && unknown->empty()) *unknown = piece;
    };
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string item = bind_files_lower(bind_files_trim(text.substr(start, end - start)));
        const std::string piece = item;
        start = end + 1;
        if (item.empty() || item == "none" || item == "disabled") continue;
        int direction = 0;  // +1, -1, or none
        // The size test guards the look at the character before the sign, so a lone "+" is treated
        // as a plain name.
        if (item.size() > 1 && (item.back() == '+' || item.back() == '-') && sign_follows(item[item.size() - 2])) {
            direction = item.back() == '+' ? 1 : -1;
            item.pop_back();
        }
        // No sign counts as positive, which suits triggers; the bare stick names in the table
        // never get that far, as kind -1 without a direction is skipped.
        const s32 signed_axis = direction < 0 ? PSX_SOURCE_AXIS_NEGATIVE : PSX_SOURCE_AXIS_POSITIVE;
        bool named = false;
        for (const NamedSource &source : k_source_names) {
            if (item != source.name) continue;
            named = true;
            if (source.kind > 0) {
                // A sign is ignored for these: "a+" is button a, and "lsup+" is still the negative
                // half of axis 1.
                sources.push_back({source.kind, source.code});
            } else if (source.kind == 0 || direction != 0) {
                sources.push_back({signed_axis, source.code});
            } else {
                skipped(piece);
            }
            break;
        }
        if (named) continue;
        // SDL's own names come last and cover controls the table lacks, such as "paddle1".
        const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(item.c_str());
        if (button != SDL_GAMEPAD_BUTTON_INVALID) {
            sources.push_back({PSX_SOURCE_BUTTON, s32(button)});
            continue;
        }
        const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(item.c_str());
        if (axis != SDL_GAMEPAD_AXIS_INVALID) {
            sources.push_back({signed_axis, s32(axis)});
        } else {
            skipped(piece);
        }
    }
    return sources;
}

void apply_sources_to_map(const char *name, const char *text) {
    if (!name) return;
    const int index = entry_index(name);
    // Changes the default map only; device maps copied from it earlier keep their sources. Null
    // text parses as empty and unbinds the control.
    if (index >= 0) controller_map[index].sources = parse_source_list(text ? text : "");
}

void load_input_config(const char *argv0) {
    // The defaults go in first because the file replaces just the controls it names; clearing the
    // device maps drops those of an earlier load.
    reset_to_defaults(controller_map);
    controller_maps_by_guid.clear();
    controller_deadzone = DEFAULT_DEADZONE;
    const std::filesystem::path folder = bind_files_exe_dir(argv0);
    psx::kept_file_claim("pad binds", folder / "input.ini");
    read_file(folder / "input.ini");
    // The key binds live beside the settings file, in the executable's folder
    // however it was started (by name through PATH, through a link).
    psx_keybinds_init((folder / "settings.toml").string().c_str());
}
