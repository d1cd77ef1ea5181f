/*
 * Keeps one table of keyboard codes for eight actions with two slots each and stores it as
 * "keyboard.<action>.<slot>" lines in a text file. Each getter and setter first makes sure the
 * table belongs to the given path, and loads it if not. Loading starts from the defaults, lays the
 * file's lines over them and then clears duplicates, so a key sits in one slot at most. Setters
 * change the table first and then write all entries back, leaving the file's unrelated lines in
 * place. The table is shared static state without a lock.
 */
#include "gb_binds.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "bind_file_io.h"
#include "launcher_text_util.h"

namespace {

using launcher_util::blank;

constexpr int kActions = 8, kGbSlots = 2, kKeyLimit = 512;

// The position in this list is the action number callers pass, and the word is part of the stored
// name, so a reorder changes both.
const char *const kGbActionName[kActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kGbDefaults[kActions][kGbSlots] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                             {29, 13}, {27, 14}, {40, 0}, {42, 229}};

// A code of 0 means unbound.
int s_gb_binds[kActions][kGbSlots];
bool s_gb_binds_init = false;
std::string s_gb_path;

// Action 4, slot 1 gives "keyboard.a.1".
std::string slot_name(int action, int slot) { return fmt::format("keyboard.{}.{}", kGbActionName[action], slot); }

void gb_set_defaults() {
    for (int a = 0; a < kActions; ++a)
        for (int s = 0; s < kGbSlots; ++s) s_gb_binds[a][s] = kGbDefaults[a][s];
}

using launcher_util::decimal;

// Lays the file's entries over the table. Slots without a usable line keep what they had, so the
// defaults must be set beforehand.
void gb_read_text(std::string_view bytes) {
    for (std::string_view line : bind_file_lines(bytes, std::string_view::npos)) {
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = line.substr(0, equals);
        while (!name.empty() && bind_file_space(name.back())) name.remove_suffix(1);
        const std::string_view value = bind_file_trim(line.substr(equals + 1));
        for (int a = 0; a < kActions; ++a)
            for (int s = 0; s < kGbSlots; ++s) {
                if (name != slot_name(a, s)) continue;
                int code = 0;
                // "none" unbinds and "key:82" stores 82, while "key:512" or any other text leaves
                // the slot as it was.
                if (value == "none") s_gb_binds[a][s] = 0;
                else if (value.substr(0, 4) == "key:" && decimal(value.substr(4), &code) && code < kKeyLimit)
                    s_gb_binds[a][s] = code;
            }
    }
}

// One slot per key; a slot the user changed from its default keeps it.
void resolve_duplicates() {
    // The table is walked as one flat row: n = 9 is action 4, slot 1.
    for (int n = 0; n < kActions * kGbSlots; ++n) {
        const int key = s_gb_binds[n / 2][n % 2];
        if (!key) continue;
        int kept = -1, first = -1;
        for (int m = 0; m < kActions * kGbSlots; ++m) {
            if (s_gb_binds[m / 2][m % 2] != key) continue;
            if (first < 0) first = m;
            // The first holder whose default is a different key wins. If the file puts 82 on a.0
            // while up.0 still has its default 82, a.0 keeps it and up.0 becomes 0.
            if (kept < 0 && kGbDefaults[m / 2][m % 2] != key) kept = m;
        }
        if (kept < 0) kept = first;
        for (int m = 0; m < kActions * kGbSlots; ++m)
            if (m != kept && s_gb_binds[m / 2][m % 2] == key) s_gb_binds[m / 2][m % 2] = 0;
    }
}

bool given(const char *path) { return path && *path; }

void gb_write_file(const char *path) {
    if (!given(path)) return;
    std::string bytes;
    // When the old text can't be had, nothing is written; the new binds then last only in memory.
    if (!bind_file_read_for_rewrite("rui", path, &bytes)) return;
    std::vector<std::string> lines;
    for (std::string_view line : bind_file_lines(bytes, std::string_view::npos)) {
        // Lines are joined with "\n" below, so a file with CRLF endings comes out with plain LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
    }
    for (int a = 0; a < kActions; ++a)
        for (int s = 0; s < kGbSlots; ++s) {
            const std::string name = slot_name(a, s);
            const std::string entry =
                s_gb_binds[a][s] ? fmt::format("{}=key:{}", name, s_gb_binds[a][s]) : name + "=none";
            bool replaced = false;
            for (std::string &line : lines) {
                std::string_view rest(line);
                while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
                if (rest.substr(0, name.size()) != name) continue;
                rest.remove_prefix(name.size());
                while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
                // The "=" check makes the name match whole: "keyboard.a.01=" is not taken for
                // "keyboard.a.0".
                if (rest.empty() || rest[0] != '=') continue;
                line = entry;
                replaced = true;
                break;
            }
            if (!replaced) lines.push_back(entry);
        }
    std::string out;
    for (const std::string &line : lines) out += line + "\n";
    std::string error;
    if (!psx::atomic_write_file(path, out, &error)) fmt::print(stderr, "[rui] {}: not written ({})\n", path, error);
}

// A null or empty path accepts whatever table is loaded, while a different path replaces it.
void gb_ensure_loaded(const char *path) {
    if (!s_gb_binds_init || (given(path) && s_gb_path != path)) rui_gb_binds_init(path);
}

}  // namespace

void rui_gb_binds_init(const char *path) {
    gb_set_defaults();
    s_gb_path = given(path) ? path : "";
    if (given(path)) {
        std::string bytes, reason;
        const int state = bind_file_read(path, &bytes, &reason);
        if (state < 0)
            fmt::print(stderr, "[rui] {}: cannot be read ({}); using the defaults and keeping the file\n", path,
                       reason);
        // A state of 0 or below leaves the defaults in place.
        if (state > 0) gb_read_text(bytes);
    }
    // Must follow the read, since a key from the file may also be another slot's default.
    resolve_duplicates();
    s_gb_binds_init = true;
}

// An index out of range gives 0, the same answer as an unbound slot.
int rui_gb_binds_get_slot(const char *path, int action, int slot) {
    if (action < 0 || action >= kActions || slot < 0 || slot >= kGbSlots) return 0;
    gb_ensure_loaded(path);
    return s_gb_binds[action][slot];
}

int rui_gb_binds_get(const char *path, int action) { return rui_gb_binds_get_slot(path, action, 0); }

void rui_gb_binds_set_slot(const char *path, int action, int slot, int key) {
    if (action < 0 || action >= kActions || slot < 0 || slot >= kGbSlots || key < 0 || key >= kKeyLimit) return;
    gb_ensure_loaded(path);
    // Key 0 skips the sweep, as any number of slots may be unbound.
    if (key)
        for (int a = 0; a < kActions; ++a)
            for (int s = 0; s < kGbSlots; ++s)
                if ((a != action || s != slot) && s_gb_binds[a][s] == key) s_gb_binds[a][s] = 0;
    s_gb_binds[action][slot] = key;
    gb_write_file(path);
}

void rui_gb_binds_set(const char *path, int action, int key) { rui_gb_binds_set_slot(path, action, 0, key); }

void rui_gb_binds_reset(const char *path) {
    // Loading first records the path; otherwise the next getter would load again over these
    // defaults.
    gb_ensure_loaded(path);
    gb_set_defaults();
    gb_write_file(path);
}
