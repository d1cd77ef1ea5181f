/*
 * Ties the shared pad store to the SNES layout: the functions that take a path pass their
 * arguments on unchanged, with kSnesPadSpec put in front. The key names, the defaults and the
 * panel map are three tables in one index order, so the index that
 * rui_snes_pad_binds_index_from_ui returns is the one the label and set calls expect. The two
 * conversions at the end are plain table lookups and touch no file.
 */
#include "snes_pad_binds.h"

#include <cstring>
#include <string>

// The position is the store index, up 0 to r 11. kSnesPadDefaults and kUiToStore are written
// against this order, so a move here must be made in both.
const char *const kSnesPadKeyName[12] = {"up", "down", "left", "right", "select", "start",
                                         "a",  "b",    "x",    "y",     "l",      "r"};

// Face buttons pair by place on the pad, not by letter: SNES a (index 6) takes SDL "b", the
// right-hand button, and SNES b takes SDL "a".
const char *const kSnesPadDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                          "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};

const char *const kSnesSeed =
    "; VexilCast SNES input mapping (controller port 1 and 2).\n"
    "; A SNES button is active when any listed source is pressed.\n"
    "; Per-device overrides live in [mapping.<guid>], keyed by SDL joystick GUID,\n"
    "; so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

const RuiPadSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0, 0};

namespace {

// The store keeps select and start before the face buttons, the panel keeps them last: row 4 (A)
// gives 6, row 10 (Start) gives 5 and row 11 (Select) gives 4.
const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// Tokens must be lower case, since the lookup lowers only its input. The 19 must equal the number
// of rows: a larger count would leave null tokens for the lookup to compare with.
const struct {
    const char *token;
    const char *sdl_name;
} kLegacyToken[19] = {
    {"dpadup", "dpup"},
    {"dpaddown", "dpdown"},
    {"dpadleft", "dpleft"},
    {"dpadright", "dpright"},
    {"a", "a"},
    {"b", "b"},
    {"x", "x"},
    {"y", "y"},
    {"back", "back"},
    {"start", "start"},
    {"guide", "guide"},
    {"l1", "leftshoulder"},
    {"lb", "leftshoulder"},
    {"r1", "rightshoulder"},
    {"rb", "rightshoulder"},
    {"l2", "lefttrigger"},
    {"r2", "righttrigger"},
    {"l3", "leftstick"},
    {"r3", "rightstick"},
};

}  // namespace

void rui_snes_pad_binds_init(const char *path) { rui_pad_binds_init(&kSnesPadSpec, path); }
void rui_snes_pad_binds_label(const char *path, const char *id, int index, char *dst, std::size_t dst_size) {
    rui_pad_binds_label(&kSnesPadSpec, path, id, index, dst, dst_size);
}
void rui_snes_pad_binds_set(const char *path, const char *id, int index, int kind, int code, int sign) {
    rui_pad_binds_set(&kSnesPadSpec, path, id, index, kind, code, sign);
}
void rui_snes_pad_binds_reset(const char *path, const char *id) { rui_pad_binds_reset(&kSnesPadSpec, path, id); }
void rui_snes_pad_binds_remember(const char *path, const char *id, const char *name, int deadzone) {
    rui_pad_binds_remember(&kSnesPadSpec, path, id, name, deadzone);
}
void rui_snes_pad_binds_save_profile(const char *path, const char *id, const char *name, int name_custom,
                                     int deadzone) {
    rui_pad_binds_save_profile(&kSnesPadSpec, path, id, name, name_custom, deadzone);
}
void rui_snes_pad_binds_rename(const char *path, const char *id, const char *name) {
    rui_pad_binds_rename(&kSnesPadSpec, path, id, name);
}
void rui_snes_pad_binds_delete(const char *path, const char *id) { rui_pad_binds_delete(&kSnesPadSpec, path, id); }
int rui_snes_pad_binds_known_count(const char *path) { return rui_pad_binds_known_count(&kSnesPadSpec, path); }
int rui_snes_pad_binds_known_at(const char *path, int n, char *id_dst, std::size_t id_size, char *name_dst,
                                std::size_t name_size) {
    return rui_pad_binds_known_at(&kSnesPadSpec, path, n, id_dst, id_size, name_dst, name_size);
}
void rui_snes_pad_binds_name(const char *path, const char *id, char *dst, std::size_t dst_size) {
    rui_pad_binds_name(&kSnesPadSpec, path, id, dst, dst_size);
}
int rui_snes_pad_binds_name_is_custom(const char *path, const char *id) {
    return rui_pad_binds_name_is_custom(&kSnesPadSpec, path, id);
}
int rui_snes_pad_binds_deadzone(const char *path, const char *id) {
    return rui_pad_binds_deadzone(&kSnesPadSpec, path, id);
}

// The unsigned cast turns a negative row into a huge number, so one test rejects both ends.
int rui_snes_pad_binds_index_from_ui(int ui_index) { return unsigned(ui_index) > 11u ? -1 : kUiToStore[ui_index]; }

// The result points at a string literal and needs no freeing. SDL's own longer names, such as
// "leftshoulder", are not tokens here and give null.
const char *rui_snes_pad_binds_legacy_token(const char *token) {
    const std::size_t length = token ? std::strlen(token) : 0;
    // Null counts as length 0 and leaves here, before the string is built from it. The longest
    // token has 9 characters, so the upper limit loses no match.
    if (length < 1 || length > 23) return nullptr;
    std::string lowered(token);
    // Only ASCII letters change, whatever the locale: "LB" becomes "lb" and yields "leftshoulder".
    for (char &c : lowered)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const auto &entry : kLegacyToken)
        if (lowered == entry.token) return entry.sdl_name;
    return nullptr;
}
