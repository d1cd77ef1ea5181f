/*
 * Keeps the SNES button layouts of two players and a profile for each pad in config.ini. The
 * active layout is one line of twelve comma-separated tokens per player under GamepadMap; a pad's
 * profile, under a Controller section named by its id, holds a copy with deadzone and name. Saving
 * copies the active line into the profile, and applying copies it back and refreshes the model.
 * Functions that handle token arrays count players from 0, while the launcher_binds functions and
 * their checks count from 1.
 */
#include "snes_gamepad.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bind_file_io.h"
#include "launcher_binds.h"
#include "launcher_ini.h"
#include "launcher_input.h"
#include "launcher_model.h"
#include "psx_pad_binds.h"

// In the order of the config line; a reader falls back to the entry at the same position when the
// line gives none.
const char *const kSnesGamepadDefaultControls[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                      "Back",   "Start",    "B",        "A",
                                                      "Y",      "X",        "Lb",       "Rb"};
// Maps a row of the settings page to its place in the config line. Row 10 goes to place 5, whose
// default is "Start", and row 4 to place 6, "B".
const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

constexpr std::size_t kTokenBytes = 48;
constexpr std::size_t kLineBytes = 768;
constexpr std::size_t kSnesLabelBytes = 32;
constexpr int kDefaultDeadzone = 10;

// Indexed by the code of a captured button, so the order is fixed: code 9 writes "Lb".
const char *const kButtonTokens[15] = {"A",  "B",  "X",      "Y",        "Back",     "Guide",    "Start",    "L3",
                                       "R3", "Lb", "Rb",     "DpadUp",   "DpadDown", "DpadLeft", "DpadRight"};

bool snes_same_text(std::string_view a, std::string_view b) { return bind_file_lower(a) == bind_file_lower(b); }

std::string_view snes_trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Calls `on_entry(key, value)` for each key line of `section` in config.ini;
// stops when it returns true. `comment_chars` start a comment line.
template <class OnEntry>
void each_entry(std::string_view section, std::string_view comment_chars, OnEntry on_entry) {
    // The file is read afresh on each call, so a value written just before is seen. A failed or
    // empty read gives no entries, which callers treat like a missing key.
    std::string bytes, reason;
    if (bind_file_read(launcher_binds_config_path(), &bytes, &reason) <= 0) return;
    bool inside = false;
    for (std::string_view line : bind_file_lines(bytes, std::string_view::npos)) {
        line = snes_trim_blanks(line);
        if (line.empty() || comment_chars.find(line[0]) != std::string_view::npos) continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // For "[GamepadMap]" the bracket closes at 11 and ten characters are compared,
            // ignoring case. A header without its closing bracket is taken to the end of the line.
            inside = snes_same_text(line.substr(1, close == std::string_view::npos ? close : close - 1), section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inside || equals == std::string_view::npos) continue;
        if (on_entry(snes_trim_blanks(line.substr(0, equals)), line.substr(equals + 1))) return;
    }
}

std::string profile_section(const char *id) { return std::string("Controller.") + id; }

// The trimmed value of `key` in the pad's profile; empty counts as absent.
std::string snes_profile_get(const char *id, std::string_view key) {
    std::string found;
    each_entry(profile_section(id), "#;", [&](std::string_view name, std::string_view value) {
        if (!snes_same_text(name, key)) return false;
        found = std::string(bind_file_trim(value));
        return true;
    });
    return found;
}

const char *layout_key(int player) { return player == 0 ? "Controls" : "ControlsP2"; }

std::string joined(char tokens[12][kTokenBytes]) {
    std::string line;
    for (int i = 0; i < 12; ++i) {
        if (i) line += ", ";
        line += tokens[i];
    }
    // Twelve full tokens of 47 characters with their separators come to 586, well below this cap.
    if (line.size() > kLineBytes - 1) line.resize(kLineBytes - 1);
    return line;
}

void snes_gamepad_write_config_order(int player, char tokens[12][kTokenBytes]) {
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", layout_key(player), joined(tokens).c_str());
}

// The token a captured input writes, or null when it writes none.
const char *capture_token(int kind, int code, int sign) {
    // Kind 1 looks the code up in the button table. Kind 2 gives a token only for codes 4 and 5
    // with a sign that is not negative. Anything else returns null, which makes the caller leave
    // the layout unchanged.
    if (kind == 1) return code >= 0 && code < 15 ? kButtonTokens[code] : nullptr;
    if (kind == 2 && sign >= 0) return code == 4 ? "L2" : code == 5 ? "R2" : nullptr;
    return nullptr;
}

// Also checks that the player is 1 or 2, which the helpers below rely on when they index the
// settings with player - 1.
bool snes_model(const LauncherModel *model, int player) {
    return model && model->system && model->system->platform_key &&
           std::strcmp(model->system->platform_key, "snes") == 0 && player >= 1 && player <= 2;
}

const char *snes_pad_id(const LauncherModel *model, int player) { return model->settings.pad_device[player - 1]; }

bool has_pad(const LauncherModel *model, int player) {
    return snes_model(model, player) && snes_pad_id(model, player)[0];
}

bool snes_gamepad_player(const LauncherModel *model, int i) { return model->settings.input_source[i] == 2; }

void snes_set_pad_name(LauncherModel *model, int i, std::string_view name) {
    std::snprintf(model->player_pad_name[i], sizeof model->player_pad_name[i], "%.*s", int(name.size()), name.data());
}

// Step 1 and 2 of the per-frame assignment for player index i.
void assign_first_free_pad(LauncherModel *model, int i, const LauncherPadInfo *pads, int count) {
    // Leaves a player alone who is not set to a gamepad or already has a pad, so a stored choice
    // is never replaced here.
    if (count <= 0 || !snes_gamepad_player(model, i) || model->settings.pad_device[i][0]) return;
    const int other = 1 - i;
    for (int k = 0; k < count; ++k) {
        if (!pads[k].guid[0]) continue;
        // Pads are told apart by guid. The other player's stored pad counts as taken only while
        // that player is set to a gamepad.
        if (snes_gamepad_player(model, other) && std::strcmp(pads[k].guid, model->settings.pad_device[other]) == 0)
            continue;
        launcher_model_set_source(model, i, 2, int(pads[k].instance_id), pads[k].name, pads[k].guid);
        // Must follow launcher_model_set_source, because the profile is looked up by the pad id
        // stored in the settings.
        launcher_binds_apply_snes_pad_profile(model, i + 1);
        return;
    }
}

}  // namespace

// Fills in the defaults first and lets the file overwrite them from the left, so the twelve tokens
// are valid even without a file or key. A line with only two entries changes the first two and
// keeps ten defaults.
void snes_gamepad_read_config_order(int player, char tokens[12][kTokenBytes]) {
    for (int i = 0; i < 12; ++i) std::snprintf(tokens[i], kTokenBytes, "%s", kSnesGamepadDefaultControls[i]);
    if (player < 0 || player > 1) return;
    each_entry("GamepadMap", "#", [&](std::string_view key, std::string_view value) {
        if (!snes_same_text(key, layout_key(player))) return false;
        value = value.substr(0, value.find('#'));
        // A key with nothing after it, or only a comment, keeps the defaults and does not clear
        // the layout.
        if (snes_trim_blanks(value).empty()) return true;
        std::size_t start = 0;
        // An empty entry between commas clears that control. The test admits start equal to the
        // size, so "A," gives "A" and an empty second token; after the last entry start lies past
        // the end and the loop stops.
        for (int i = 0; i < 12 && start <= value.size(); ++i) {
            std::size_t comma = value.find(',', start);
            if (comma == std::string_view::npos) comma = value.size();
            // Cut to 47 characters so that the terminator fits in the token's buffer.
            const std::string_view entry =
                snes_trim_blanks(value.substr(start, comma - start)).substr(0, kTokenBytes - 1);
            std::memcpy(tokens[i], entry.data(), entry.size());
            tokens[i][entry.size()] = '\0';
            start = comma + 1;
        }
        return true;
    });
}

// Tokens are matched without regard to case, so "lb" shows as "L1". A null or empty token reads
// "(unbound)", and one without a table entry, such as "B", is shown as written, up to 31
// characters.
void snes_gamepad_label(const char *token, char *dst, std::size_t size) {
    if (!dst || !size) return;
    const std::string_view t = token ? token : "";
    const char *label = nullptr;
    static const struct {
        const char *token, *label;
    } kLabels[] = {
        {"L1", "L1"},       {"Lb", "L1"},         {"R1", "R1"},           {"Rb", "R1"},
        {"L2", "L2"},       {"R2", "R2"},         {"L3", "L3"},           {"R3", "R3"},
        {"Back", "Back"},   {"Guide", "Guide"},   {"Start", "Start"},     {"DpadUp", "D-Pad Up"},
        {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
    };
    if (t.empty()) label = "(unbound)";
    for (const auto &entry : kLabels)
        if (!label && snes_same_text(t, entry.token)) label = entry.label;
    if (label) {
        std::snprintf(dst, size, "%s", label);
        return;
    }
    const int kept = int(std::min(t.size(), kSnesLabelBytes - 1));
    std::snprintf(dst, size, "%.*s", kept, t.data());
}

void snes_gamepad_set_button(LauncherModel *model, int player, int row, int kind, int code, int sign) {
    if (!model || player < 0 || player > 1 || row < 0 || row >= 12) return;
    // An empty token clears the binding, while null means the input cannot be bound and nothing is
    // written.
    const char *token = kind == 0 ? "" : capture_token(kind, code, sign);
    if (!token) return;
    char tokens[12][kTokenBytes];
    // The layout is stored as one line, so the other eleven tokens must be read back before it is
    // rewritten. The token goes to the mapped place, but the label is stored under the row itself.
    snes_gamepad_read_config_order(player, tokens);
    std::snprintf(tokens[kSnesUiToGamepadConfig[row]], kTokenBytes, "%s", token);
    snes_gamepad_write_config_order(player, tokens);
    snes_gamepad_label(token, model->pad_label[player][row], sizeof model->pad_label[player][row]);
}

// Writes the defaults to the config only; no model is passed, so labels already shown are not
// touched here.
void snes_gamepad_reset_player(int player) {
    if (player < 0 || player > 1) return;
    char tokens[12][kTokenBytes];
    for (int i = 0; i < 12; ++i) std::snprintf(tokens[i], kTokenBytes, "%s", kSnesGamepadDefaultControls[i]);
    snes_gamepad_write_config_order(player, tokens);
}

// Copies the player's line from GamepadMap, or the defaults where it has none, into the profile of
// the pad in use. An empty name is not written, so a name saved earlier stays.
void launcher_binds_save_snes_gamepad(LauncherModel *model, int player) {
    if (!has_pad(model, player)) return;
    const int i = player - 1;
    const std::string section = profile_section(snes_pad_id(model, player));
    char tokens[12][kTokenBytes];
    snes_gamepad_read_config_order(i, tokens);
    const char *path = launcher_binds_config_path();
    launcher_ini_kv_write(path, section.c_str(), "Controls", joined(tokens).c_str());
    const std::string deadzone = std::to_string(std::clamp(model->settings.deadzone_pct[i], 0, 100));
    launcher_ini_kv_write(path, section.c_str(), "Deadzone", deadzone.c_str());
    if (model->player_pad_name[i][0]) launcher_ini_kv_write(path, section.c_str(), "Name", model->player_pad_name[i]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel *model, int player, const char *name) {
    if (!has_pad(model, player) || !name || !*name) return;
    const std::string section = profile_section(snes_pad_id(model, player));
    const char *path = launcher_binds_config_path();
    launcher_ini_kv_write(path, section.c_str(), "Name", name);
    launcher_ini_kv_write(path, section.c_str(), "NameCustom", "1");
    snes_set_pad_name(model, player - 1, name);
}

// Blanks the values and leaves the section in place. Empty reads as absent, so the pad then counts
// as having no profile.
void launcher_binds_delete_snes_gamepad(LauncherModel *model, int player) {
    if (!has_pad(model, player)) return;
    const std::string section = profile_section(snes_pad_id(model, player));
    const char *path = launcher_binds_config_path();
    for (const char *key : {"Controls", "Name", "Deadzone"}) launcher_ini_kv_write(path, section.c_str(), key, "");
    launcher_ini_kv_write(path, section.c_str(), "NameCustom", "0");
}

// Each part falls back on its own: without Controls the active layout stays, without Deadzone it
// becomes 10, and without Name the present name is kept. The refresh comes last so that it follows
// the write to GamepadMap.
void launcher_binds_apply_snes_pad_profile(LauncherModel *model, int player) {
    if (!has_pad(model, player)) return;
    const int i = player - 1;
    const char *id = snes_pad_id(model, player);
    std::string controls = snes_profile_get(id, "Controls");
    if (!controls.empty()) {
        if (controls.size() > kLineBytes - 1) controls.resize(kLineBytes - 1);
        launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", layout_key(i), controls.c_str());
    }
    const std::string deadzone = snes_profile_get(id, "Deadzone");
    // Text that is not a number reads as 0, and a value of 150 is held at 100.
    model->settings.deadzone_pct[i] =
        deadzone.empty() ? kDefaultDeadzone : std::clamp(std::atoi(deadzone.c_str()), 0, 100);
    const std::string name = snes_profile_get(id, "Name");
    if (!name.empty()) snes_set_pad_name(model, i, name);
    launcher_binds_refresh(model);
}

int launcher_binds_snes_profile_exists(LauncherModel *model, int player) {
    if (!has_pad(model, player)) return 0;
    const char *id = snes_pad_id(model, player);
    // Either a layout or a name makes a profile; a deadzone alone does not.
    return !snes_profile_get(id, "Controls").empty() || !snes_profile_get(id, "Name").empty() ? 1 : 0;
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const LauncherPadInfo *pads, int count) {
    if (!snes_model(model, 1)) return;
    count = pads ? std::clamp(count, 0, 8) : 0;
    // Player 0 goes first, and the second call sees the pad just given away: with two different
    // pads free, each player gets one.
    assign_first_free_pad(model, 0, pads, count);
    assign_first_free_pad(model, 1, pads, count);
    for (int i = 0; i < 2; ++i) {
        if (!snes_gamepad_player(model, i) || !model->settings.pad_device[i][0]) continue;
        const char *id = model->settings.pad_device[i];
        // A name saved in the profile wins over the one the device reports. It is read even when
        // the pad is not in the list, so a disconnected pad still shows its saved name.
        const std::string name = snes_profile_get(id, "Name");
        if (!name.empty()) {
            snes_set_pad_name(model, i, name);
            continue;
        }
        for (int k = 0; k < count; ++k)
            if (std::strcmp(pads[k].guid, id) == 0) {
                snes_set_pad_name(model, i, pads[k].name);
                model->player_pad_instance[i] = int(pads[k].instance_id);
                break;
            }
    }
}
