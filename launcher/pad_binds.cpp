/*
 * Stores gamepad mappings, one store for each spec, as text sources such as SDL's button names. A
 * store has a base mapping from "[mapping]" and up to RUI_PAD_MAX_MAPS profiles, each for one pad
 * id. The public functions that work on a store get it from loaded_store, which reads the file
 * when the path is new or a reload was asked for. Those that change a profile then rebuild the
 * file's text and replace it, carrying over the sections that belong to others. A store that
 * cannot be had makes them do nothing or return a fallback.
 */
#include "pad_binds.h"

#include <SDL3/SDL_gamepad.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "bind_file_io.h"
#include "plat_path.h"

namespace {

constexpr std::size_t kPadLongestLine = 255;
// Limits in bytes without the terminator; the arrays below add one for it.
constexpr std::size_t kIdBytes = 39, kNameBytes = 63, kSourceBytes = 47, kKeyBytes = 31, kSectionBytes = 95;

// A source is what the launcher shows and binds; `list` keeps the whole
// comma-separated list the file gave (the runtime presses on any of them) for
// as long as the source is unchanged, so a rewrite loses none of it.
struct RuiPadValue {
    // Empty means unbound.
    char source[kSourceBytes + 1];
    // Filled only when it says more than `source`; with a single source it stays empty.
    char list[kPadLongestLine + 1];
};

// Plain data, cleared with memset when a slot is taken. A slot is free while `used` is 0, whatever
// its other fields still hold.
struct RuiPadMap {
    char id[kIdBytes + 1];
    char name[kNameBytes + 1];
    // Nonzero once the user chose the name; rui_pad_binds_remember then leaves a name that is
    // present alone.
    uint32_t name_custom;
    // A percentage, clamped to 0 to 100 where it is read from the file and where it is written.
    int32_t deadzone;
    RuiPadValue values[RUI_PAD_MAX_KEYS];
    uint32_t used;
};

struct RuiPadStore {
    const RuiPadSpec *spec;
    // New profiles copy these values, so a later change of the base does not reach a profile that
    // already exists.
    RuiPadValue base[RUI_PAD_MAX_KEYS];
    RuiPadMap maps[RUI_PAD_MAX_MAPS];
    // Zero makes the next loaded_store read the file again, even for the same path.
    uint32_t initialised;
    char path[PLAT_PATH_MAX_BYTES + 1];
};

RuiPadStore s_stores[RUI_PAD_MAX_STORES];

// The capacity must be at least 1, as capacity - 1 would wrap at 0; out_text checks this for
// buffers that come from callers.
void pad_copy_text(char *dst, std::size_t capacity, std::string_view text) {
    const std::size_t kept = std::min(text.size(), capacity - 1);
    std::memcpy(dst, text.data(), kept);
    dst[kept] = '\0';
}

void out_text(char *dst, std::size_t dst_size, std::string_view text) {
    if (dst && dst_size > 0) pad_copy_text(dst, dst_size, text);
}

// Clamped so that a spec with a larger count cannot lead the loops past the fixed arrays.
int key_count(const RuiPadSpec *spec) { return std::clamp(spec->count, 0, RUI_PAD_MAX_KEYS); }

const char *default_source(const RuiPadSpec *spec, int index) {
    const char *source = spec->defaults ? spec->defaults[index] : nullptr;
    return source ? source : "";
}

// Clears the list as well, since write_values prefers it and would otherwise write the old sources
// after a new binding. Code that wants a list sets it after this call.
void set_source(RuiPadValue &value, std::string_view source) {
    pad_copy_text(value.source, sizeof value.source, source);
    value.list[0] = '\0';
}

// "Gamepad" is treated as no name, because it does not tell one pad from another.
bool pad_no_name(const char *name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

// Takes a long long so that a huge number from the file is clamped before it is narrowed:
// 5000000000 becomes 100.
int clamp_percent(long long value) { return int(std::clamp<long long>(value, 0, 100)); }

// Specs are told apart by address, so a spec has to outlive its store. Slots are not given back,
// and RUI_PAD_MAX_STORES limits how many specs can be used in one run.
RuiPadStore *store_for(const RuiPadSpec *spec) {
    if (!spec) return nullptr;
    for (RuiPadStore &store : s_stores)
        if (store.spec == spec) return &store;
    for (RuiPadStore &store : s_stores)
        if (!store.spec) {
            // Works because the store holds only plain data; a member such as std::string would be
            // corrupted here.
            std::memset(&store, 0, sizeof store);
            store.spec = spec;
            return &store;
        }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \u2014 raise RUI_PAD_MAX_STORES\n",
                 static_cast<const void *>(spec));
    return nullptr;
}

RuiPadMap *find_map(RuiPadStore &store, std::string_view id) {
    if (id.empty()) return nullptr;
    // Ids are compared exactly, case included. Those read from the file have been lower-cased, so
    // callers should pass theirs in that form.
    for (RuiPadMap &map : store.maps)
        if (map.used && id == map.id) return &map;
    return nullptr;
}

// The profile of a pad, made from the defaults and the base mapping when new;
// null when all sixteen are taken.
RuiPadMap *find_or_create(RuiPadStore &store, std::string_view id) {
    if (id.empty()) return nullptr;
    // Cut before the search: a longer id would not equal its stored, shortened copy, and each call
    // would take another slot.
    id = id.substr(0, kIdBytes);
    if (RuiPadMap *found = find_map(store, id)) return found;
    for (RuiPadMap &map : store.maps) {
        if (map.used) continue;
        // Wipes what a deleted profile left in the slot, its name above all.
        std::memset(&map, 0, sizeof map);
        map.used = 1;
        map.deadzone = int32_t(store.spec->default_deadzone);
        pad_copy_text(map.id, sizeof map.id, id);
        // An input with a base source copies it with its whole list. The second loop gives the
        // spec's default to inputs whose base is empty.
        for (int i = 0; i < key_count(store.spec); ++i)
            map.values[i] = store.base[i].source[0] ? store.base[i] : RuiPadValue{};
        for (int i = 0; i < key_count(store.spec); ++i)
            if (!store.base[i].source[0]) set_source(map.values[i], default_source(store.spec, i));
        return &map;
    }
    return nullptr;
}

// A d-pad entry bound to another direction's default, while that direction
// still holds it, goes back to its own default.
bool heal_cardinals(const RuiPadSpec *spec, RuiPadValue *values) {
    // The d-pad entries are a run of neighbouring indexes in the spec, cut to the keys that exist.
    const int begin = std::max(spec->first_cardinal, 0);
    const int end = std::min(begin + spec->cardinal_count, key_count(spec));
    bool changed = false;
    for (int i = begin; i < end; ++i) {
        const char *source = values[i].source;
        if (!*source || std::strcmp(source, default_source(spec, i)) == 0) continue;
        for (int j = begin; j < end; ++j) {
            if (j == i || std::strcmp(default_source(spec, j), source) != 0) continue;
            // With defaults dpup and dpdown, up holding "dpdown" is reset only while down holds
            // "dpdown" too. A full swap, with down holding "dpup", fails this test in both
            // directions and is kept.
            if (std::strcmp(values[j].source, default_source(spec, j)) != 0) continue;
            set_source(values[i], default_source(spec, i));
            changed = true;
            break;
        }
    }
    return changed;
}

// Names in the spec must be lower case and no longer than kKeyBytes to be found. Returns -1 for a
// key the spec does not have.
int key_index(const RuiPadSpec *spec, std::string_view key) {
    const std::string lowered = bind_file_lower(key.substr(0, kKeyBytes));
    for (int i = 0; i < key_count(spec); ++i)
        if (lowered == spec->key_names[i]) return i;
    return -1;
}

// The value's sources, lower-cased, with "none", "disabled" and empty items
// dropped; the first is what the launcher binds and shows.
void read_value(RuiPadValue &value, std::string_view text) {
    std::string list;
    std::string first;
    std::size_t start = 0;
    // The test allows start to equal the size, so an empty text or a trailing comma gives one last
    // empty item; start then passes the size and the loop ends.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string item = bind_file_lower(bind_file_trim(text.substr(start, comma - start)));
        start = comma + 1;
        if (item.empty() || item == "none" || item == "disabled") continue;
        if (first.empty()) first = item.substr(0, kSourceBytes);
        if (!list.empty()) list += ", ";
        // "A, none, B" ends as source "a" and list "a, b".
        list += item;
    }
    set_source(value, first);
    // Must follow set_source, which empties the list. A first item too long for `source` also
    // differs here, so its longer form is kept in the list.
    if (list != first) pad_copy_text(value.list, sizeof value.list, list);
}

// The sections this store writes itself; pad_file_text leaves their old lines out. Expects a name
// already in lower case.
bool owned_section(std::string_view name) {
    return name == "mapping" || name == "gamepads" || name.substr(0, 8) == "mapping.";
}

// The line must start with '['. Without a closing bracket, the rest of the line counts as the
// name, up to kSectionBytes.
std::string_view section_name(std::string_view line) {
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    return line.substr(0, std::min(close, kSectionBytes));
}

// Lays the file over the values already in the store, so loaded_store puts the defaults there
// first.
void pad_read_text(RuiPadStore &store, std::string_view bytes) {
    enum { kNone, kMapping, kGamepads, kProfile } section = kNone;
    RuiPadMap *profile = nullptr;
    for (std::string_view line : bind_file_lines(bytes, kPadLongestLine)) {
        line = bind_file_trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::string name = bind_file_lower(section_name(line));
            section = kNone;
            if (name == "mapping") {
                section = kMapping;
            } else if (name == "gamepads") {
                section = kGamepads;
            } else if (name.size() > 8 && name.compare(0, 8, "mapping.") == 0) {
                // Null when no profile slot is free; the section is then skipped up to the next
                // header.
                profile = find_or_create(store, std::string_view(name).substr(8));
                section = profile ? kProfile : kNone;
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || section == kNone) continue;
        const std::string_view key = bind_file_trim(line.substr(0, equals));
        const std::string_view value = bind_file_trim(line.substr(equals + 1));
        // Here the key is a pad id and the value its name, so a pad listed only in this section
        // still gets a profile.
        if (section == kGamepads) {
            if (RuiPadMap *pad = find_or_create(store, bind_file_lower(key.substr(0, kIdBytes))))
                pad_copy_text(pad->name, sizeof pad->name, value);
            continue;
        }
        if (section == kProfile) {
            const std::string lowered = bind_file_lower(key);
            if (lowered == "deadzone") {
                // Text that is not a number reads as 0. The copy gives strtoll the terminator that
                // a string_view lacks.
                profile->deadzone = clamp_percent(std::strtoll(std::string(value).c_str(), nullptr, 10));
                continue;
            }
            if (lowered == "name_custom") {
                profile->name_custom = std::strtoll(std::string(value).c_str(), nullptr, 10) != 0;
                continue;
            }
            if (lowered == "name") {
                // Fills only an empty name, so a name from "[gamepads]" wins whichever section
                // comes first.
                if (!profile->name[0]) pad_copy_text(profile->name, sizeof profile->name, value);
                continue;
            }
        }
        const int index = key_index(store.spec, key);
        // Unknown keys are dropped, and as they stand in an owned section, the next rewrite does
        // not carry them over.
        if (index < 0) continue;
        read_value(section == kMapping ? store.base[index] : profile->values[index], value);
    }
}

int key_width(const RuiPadSpec *spec) {
    if (spec->key_width > 0) return spec->key_width;
    // 11 is the length of "name_custom", the longest key written beside the spec's own, so the
    // equals signs line up.
    std::size_t longest = 11;
    for (int i = 0; i < key_count(spec); ++i) longest = std::max(longest, std::strlen(spec->key_names[i]));
    return int(longest);
}

void write_values(std::string &out, const RuiPadSpec *spec, const RuiPadValue *values, int width) {
    for (int i = 0; i < key_count(spec); ++i) {
        const RuiPadValue &value = values[i];
        // An unbound input is written as "none" rather than left out: on the next load a missing
        // line would keep the default, while "none" clears it.
        const char *text = value.list[0] ? value.list : value.source[0] ? value.source : "none";
        out += fmt::format("{:<{}} = {}\n", spec->key_names[i], width, text);
    }
}

// Keeps the old lines outside the owned sections, in their order and with their indentation but
// without blank lines, and then adds the owned sections built from the store. Comments inside an
// owned section are lost.
std::string pad_file_text(const RuiPadStore &store, std::string_view old_bytes) {
    std::string out;
    bool owned = false;
    for (std::string_view line : bind_file_lines(old_bytes, std::string_view::npos)) {
        const std::string_view trimmed = bind_file_trim(line);
        if (trimmed.empty()) continue;
        // Stays in force until the next header, so lines before the first header count as not
        // owned and are kept.
        if (trimmed[0] == '[') owned = owned_section(bind_file_lower(section_name(trimmed)));
        if (owned) continue;
        out += line;
        out += '\n';
    }
    // The seed is used only when nothing was kept, so it does not pile up with each rewrite.
    if (out.empty()) out = store.spec->seed ? store.spec->seed : "";
    const int width = key_width(store.spec);
    bool named = false;
    // Looked up beforehand so that no empty "[gamepads]" section is written.
    for (const RuiPadMap &map : store.maps) named = named || (map.used && map.name[0]);
    if (named) {
        out += "[gamepads]\n";
        for (const RuiPadMap &map : store.maps)
            if (map.used && map.name[0]) out += fmt::format("{} = {}\n", map.id, map.name);
        out += "\n";
    }
    out += "[mapping]\n";
    write_values(out, store.spec, store.base, width);
    out += "\n";
    for (const RuiPadMap &map : store.maps) {
        if (!map.used) continue;
        out += fmt::format("[mapping.{}]\n", map.id);
        out += fmt::format("{:<{}} = {}\n", "deadzone", width, clamp_percent(map.deadzone));
        out += fmt::format("{:<{}} = {}\n", "name_custom", width, map.name_custom ? 1 : 0);
        write_values(out, store.spec, map.values, width);
        out += "\n";
    }
    return out;
}

// `say`: false for the load's creating of a missing file the host has said it could not make.
void write_store(const RuiPadStore &store, bool say = true) {
    // Without the old text its other sections (the runtime's) would be lost.
    std::string old_bytes;
    if (!bind_file_read_for_rewrite("pad_binds", store.path, &old_bytes)) return;
    std::string error;
    // `say` silences only the message; the write is tried either way.
    if (!psx::atomic_write_file(store.path, pad_file_text(store, old_bytes), &error) && say)
        fmt::print(stderr, "[pad_binds] {}: not written ({})\n", store.path, error);
}

bool has_probe_line(const RuiPadSpec *spec, std::string_view bytes) {
    for (std::string_view line : bind_file_lines(bytes, kPadLongestLine)) {
        while (!line.empty() && bind_file_space(line.front())) line.remove_prefix(1);
        // The probe list ends at a null or empty entry, and a probe matches as a prefix of the
        // line. spec->legacy_probes itself must not be null, which loaded_store checks before
        // calling.
        for (const char *const *probe = spec->legacy_probes; *probe && **probe; ++probe)
            if (line.substr(0, std::strlen(*probe)) == *probe) return true;
    }
    return false;
}

// Returns the spec's store with the file at `path` read into it, or null. While the path stays the
// same it answers from memory, so outside edits to the file are not seen until rui_pad_binds_init.
RuiPadStore *loaded_store(const RuiPadSpec *spec, const char *path) {
    RuiPadStore *store = store_for(spec);
    if (!store) return nullptr;
    if (store->initialised && path && store->path[0] && std::strcmp(store->path, path) == 0) return store;
    // A store whose file cannot be named whole is not kept at all: cut, the
    // path would name another file.
    if (!plat_path_copy(store->path, path ? path : "input.ini")) {
        static std::string s_refused;
        // The last refused path is remembered so that repeated calls with it print one message.
        if (s_refused != path)
            fmt::print(stderr, "[pad_binds] {}: not used: {}\n", path, plat_path_problem(path, sizeof store->path));
        s_refused = path;
        // Without this, a store loaded earlier would still count as valid.
        store->initialised = 0;
        return nullptr;
    }
    // Runs over the full array, so entries beyond the spec's keys are emptied too.
    for (int i = 0; i < RUI_PAD_MAX_KEYS; ++i)
        set_source(store->base[i], i < key_count(spec) ? default_source(spec, i) : "");
    for (RuiPadMap &map : store->maps) map.used = 0;
    std::string bytes, reason;
    const int state = bind_file_read(store->path, &bytes, &reason);
    if (state > 0) pad_read_text(*store, bytes);
    if (state < 0 && !spec->host_reads_first)
        fmt::print(stderr, "[pad_binds] {}: cannot be read ({}); using the defaults and keeping the file\n",
                   store->path, reason);
    // Healing compares the directions with each other, so it waits until the whole file has been
    // read.
    bool repaired = heal_cardinals(spec, store->base);
    // In the line below, the call stands left of the ||, so each profile is healed even when an
    // earlier one already set the flag.
    for (RuiPadMap &map : store->maps)
        if (map.used) repaired = heal_cardinals(spec, map.values) || repaired;
    // Set after a failed read as well: the defaults then serve, and the file is not read again on
    // each call.
    store->initialised = 1;
    // Writes when the file is missing, when a d-pad entry was repaired, or when the spec has
    // probes and no line matches one. A file that could not be read (state below 0) is not written
    // here.
    if (state == 0 || (state > 0 && repaired) || (state > 0 && spec->legacy_probes && !has_probe_line(spec, bytes)))
        write_store(*store, state != 0 || !spec->host_reads_first);
    return store;
}

// Turns an SDL input into the text form kept in the file: kind 1 is a button, kind 2 an axis with
// its direction, so the left stick's x axis with sign -1 becomes "leftx-". Other kinds give an
// empty text, which unbinds.
std::string source_of(int kind, int code, int sign) {
    if (kind == 1) {
        const char *name = SDL_GetGamepadStringForButton(SDL_GamepadButton(code));
        return name ? name : "";
    }
    if (kind == 2) {
        const char *name = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(code));
        char text[32];
        std::snprintf(text, sizeof text, "%s%c", name ? name : "axis", sign < 0 ? '-' : '+');
        return text;
    }
    return "";
}

}  // namespace

void rui_pad_binds_init(const RuiPadSpec *spec, const char *path) {
    // Makes loaded_store read the file again, even if the path is the one already loaded.
    if (RuiPadStore *store = store_for(spec)) store->initialised = 0;
    loaded_store(spec, path);
}

void rui_pad_binds_set(const RuiPadSpec *spec, const char *path, const char *id, int index, int kind, int code,
                       int sign) {
    RuiPadStore *store = loaded_store(spec, path);
    if (!store || !id || index < 0 || index >= key_count(spec)) return;
    // The first change for an unknown pad creates its profile, so its other inputs are written
    // along with this one.
    RuiPadMap *map = find_or_create(*store, id);
    if (!map) return;
    set_source(map->values[index], source_of(kind, code, sign));
    write_store(*store);
}

void rui_pad_binds_reset(const RuiPadSpec *spec, const char *path, const char *id) {
    RuiPadStore *store = loaded_store(spec, path);
    RuiPadMap *map = store && id ? find_or_create(*store, id) : nullptr;
    if (!map) return;
    // Goes back to the spec's defaults, not to "[mapping]"; the pad's name and deadzone stay.
    for (int i = 0; i < key_count(spec); ++i) set_source(map->values[i], default_source(spec, i));
    write_store(*store);
}

void rui_pad_binds_remember(const RuiPadSpec *spec, const char *path, const char *id, const char *name, int deadzone) {
    RuiPadStore *store = loaded_store(spec, path);
    RuiPadMap *map = store && id ? find_or_create(*store, id) : nullptr;
    if (!map) return;
    // The reported name fills an empty one or replaces an earlier reported one, but not a name the
    // user chose.
    if (!pad_no_name(name) && (!map->name_custom || !map->name[0])) pad_copy_text(map->name, sizeof map->name, name);
    // A negative deadzone means "leave it", unlike in rui_pad_binds_save_profile, where it brings
    // back the default.
    if (deadzone >= 0) map->deadzone = std::min(deadzone, 100);
    write_store(*store);
}

void rui_pad_binds_save_profile(const RuiPadSpec *spec, const char *path, const char *id, const char *name,
                                int name_custom, int deadzone) {
    RuiPadStore *store = loaded_store(spec, path);
    RuiPadMap *map = store && id ? find_or_create(*store, id) : nullptr;
    if (!map) return;
    // An empty name keeps the present one, while the custom flag is still taken from the caller.
    if (name && *name) pad_copy_text(map->name, sizeof map->name, name);
    map->name_custom = name_custom != 0;
    map->deadzone = deadzone < 0 ? int32_t(spec->default_deadzone) : clamp_percent(deadzone);
    write_store(*store);
}

void rui_pad_binds_rename(const RuiPadSpec *spec, const char *path, const char *id, const char *name) {
    // Tested before the store is touched, so an empty rename neither loads the file nor creates a
    // profile.
    if (!id || !*id || !name || !*name) return;
    RuiPadStore *store = loaded_store(spec, path);
    RuiPadMap *map = store ? find_or_create(*store, id) : nullptr;
    if (!map) return;
    pad_copy_text(map->name, sizeof map->name, name);
    map->name_custom = 1;
    write_store(*store);
}

void rui_pad_binds_delete(const RuiPadSpec *spec, const char *path, const char *id) {
    RuiPadStore *store = loaded_store(spec, path);
    // Uses find_map, so deleting an unknown pad does not create it first and writes nothing.
    RuiPadMap *map = store && id ? find_map(*store, id) : nullptr;
    if (!map) return;
    // Freeing the slot is enough: the rewrite drops the old owned sections and lists only the used
    // profiles.
    map->used = 0;
    write_store(*store);
}

void rui_pad_binds_label(const RuiPadSpec *spec, const char *path, const char *id, int index, char *dst,
                         std::size_t dst_size) {
    RuiPadStore *store = loaded_store(spec, path);
    if (!store || index < 0 || index >= key_count(spec)) return out_text(dst, dst_size, "(unbound)");
    const RuiPadMap *map = id ? find_map(*store, id) : nullptr;
    // The first source found is shown: the profile's, then the base's, then the spec's default. An
    // input left empty in the profile therefore shows the base source.
    if (map && map->values[index].source[0]) return out_text(dst, dst_size, map->values[index].source);
    if (store->base[index].source[0]) return out_text(dst, dst_size, store->base[index].source);
    const char *fallback = default_source(spec, index);
    out_text(dst, dst_size, *fallback ? fallback : "(unbound)");
}

int rui_pad_binds_known_count(const RuiPadSpec *spec, const char *path) {
    const RuiPadStore *store = loaded_store(spec, path);
    if (!store) return 0;
    int count = 0;
    for (const RuiPadMap &map : store->maps) count += map.used ? 1 : 0;
    return count;
}

int rui_pad_binds_known_at(const RuiPadSpec *spec, const char *path, int n, char *id_dst, std::size_t id_size,
                           char *name_dst, std::size_t name_size) {
    const RuiPadStore *store = loaded_store(spec, path);
    if (!store || n < 0) return 0;
    for (const RuiPadMap &map : store->maps) {
        // Only used slots count n down, as the || skips the decrement for free ones. With slots 0
        // and 2 used, n = 1 passes slot 0, ignores slot 1 and stops at slot 2.
        if (!map.used || n-- > 0) continue;
        out_text(id_dst, id_size, map.id);
        const std::size_t id_length = std::strlen(map.id);
        if (!pad_no_name(map.name))
            out_text(name_dst, name_size, map.name);
        else if (id_length >= 8)
            out_text(name_dst, name_size, std::string("Controller \u2026") + (map.id + id_length - 8));
        else
            out_text(name_dst, name_size, "Controller");
        return 1;
    }
    // Past the last profile; the buffers have not been touched.
    return 0;
}

void rui_pad_binds_name(const RuiPadSpec *spec, const char *path, const char *id, char *dst, std::size_t dst_size) {
    RuiPadStore *store = loaded_store(spec, path);
    const RuiPadMap *map = store && id ? find_map(*store, id) : nullptr;
    // An unknown or unnamed pad gives an empty text, without the substitute names of
    // rui_pad_binds_known_at.
    out_text(dst, dst_size, map ? map->name : "");
}

int rui_pad_binds_name_is_custom(const RuiPadSpec *spec, const char *path, const char *id) {
    RuiPadStore *store = loaded_store(spec, path);
    const RuiPadMap *map = store && id ? find_map(*store, id) : nullptr;
    return map && map->name_custom ? 1 : 0;
}

int rui_pad_binds_deadzone(const RuiPadSpec *spec, const char *path, const char *id) {
    RuiPadStore *store = loaded_store(spec, path);
    if (!store) return spec ? int(spec->default_deadzone) : 0;
    const RuiPadMap *map = id ? find_map(*store, id) : nullptr;
    // A pad without a profile gets the spec's default deadzone, and asking does not create a
    // profile.
    return map ? clamp_percent(map->deadzone) : int(spec->default_deadzone);
}

void rui_pad_binds_sibling_path(const char *base, const char *file_name, char *dst, std::size_t dst_size) {
    if (!file_name || !*file_name || !dst || dst_size == 0) return;
    std::string_view folder;
    if (base) {
        const std::string_view text(base);
        // Both separators are accepted, and the cut keeps the last one: "a/b/input.cfg" gives the
        // folder "a/b/". A base without a separator leaves the folder empty, so the result is the
        // file name alone.
        const std::size_t cut = text.find_last_of("/\\");
        if (cut != std::string_view::npos) folder = text.substr(0, cut + 1);
    }
    const std::string sibling = std::string(folder) + file_name;
    // A path that does not fit is refused with a message, since a shortened one would name a
    // different file.
    if (!plat_path_copy(dst, dst_size, sibling))
        fmt::print(stderr, "[pad_binds] {}: not used: {}\n", sibling, plat_path_problem(sibling, dst_size));
}
