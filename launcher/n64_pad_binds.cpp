/*
 * Ties the shared rui_pad_binds functions to the N64 pad layout: each function here passes its
 * arguments on together with kN64PadSpec, which holds the key names, default sources and seed
 * text. Nothing is stored in this layer, and every call but the path helper names the file it
 * works on.
 */
#include "n64_pad_binds.h"

// The position is the input index callers pass, in the same order as kN64InputKey in
// n64_binds.cpp: 10 is C up in both. Reordering one list alone would make an index mean different
// inputs.
const char *const kN64PadKeyName[18] = {
    "a", "b",    "z",      "start",  "dpad_up", "dpad_down", "dpad_left",  "dpad_right", "l",
    "r", "c_up", "c_down", "c_left", "c_right", "stick_up",  "stick_down", "stick_left", "stick_right",
};

// Paired with kN64PadKeyName by position: index 2 gives "z" the source "lefttrigger+", and index
// 10 gives "c_up" the source "righty-". Both arrays must change together.
const char *const kN64PadDefaults[18] = {
    "a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
    "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
    "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+",
};

const char *const kN64Seed =
    "; VexilCast N64 input mapping.\n"
    "; An N64 input is active when any listed source is pressed.\n"
    "; Per-device overrides live in [mapping.<guid>], keyed by SDL joystick GUID,\n"
    "; so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are not kept here but in the N64 runner's own input.cfg.\n"
    "\n";

// The 18 is the length of both arrays above and must follow them if an input is added.
const RuiPadSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0, kN64Seed, nullptr, 4, 0};

void rui_n64_pad_binds_init(const char *path) { rui_pad_binds_init(&kN64PadSpec, path); }
// The text comes from the shared label function, which writes it to dst; index counts as in
// kN64PadKeyName.
void rui_n64_pad_binds_source(const char *path, const char *id, int index, char *dst, std::size_t dst_size) {
    rui_pad_binds_label(&kN64PadSpec, path, id, index, dst, dst_size);
}
void rui_n64_pad_binds_set(const char *path, const char *id, int index, int kind, int code, int sign) {
    rui_pad_binds_set(&kN64PadSpec, path, id, index, kind, code, sign);
}
void rui_n64_pad_binds_reset(const char *path, const char *id) { rui_pad_binds_reset(&kN64PadSpec, path, id); }
void rui_n64_pad_binds_remember(const char *path, const char *id, const char *name, int deadzone) {
    rui_pad_binds_remember(&kN64PadSpec, path, id, name, deadzone);
}
// Differs from the remember call in also passing name_custom, the flag that goes with the name.
void rui_n64_pad_binds_save_profile(const char *path, const char *id, const char *name, int name_custom, int deadzone) {
    rui_pad_binds_save_profile(&kN64PadSpec, path, id, name, name_custom, deadzone);
}
void rui_n64_pad_binds_rename(const char *path, const char *id, const char *name) {
    rui_pad_binds_rename(&kN64PadSpec, path, id, name);
}
void rui_n64_pad_binds_delete(const char *path, const char *id) { rui_pad_binds_delete(&kN64PadSpec, path, id); }
int rui_n64_pad_binds_known_count(const char *path) { return rui_pad_binds_known_count(&kN64PadSpec, path); }
int rui_n64_pad_binds_known_at(const char *path, int n, char *id_dst, std::size_t id_size, char *name_dst,
                               std::size_t name_size) {
    return rui_pad_binds_known_at(&kN64PadSpec, path, n, id_dst, id_size, name_dst, name_size);
}
void rui_n64_pad_binds_name(const char *path, const char *id, char *dst, std::size_t dst_size) {
    rui_pad_binds_name(&kN64PadSpec, path, id, dst, dst_size);
}
int rui_n64_pad_binds_name_is_custom(const char *path, const char *id) {
    return rui_pad_binds_name_is_custom(&kN64PadSpec, path, id);
}
int rui_n64_pad_binds_deadzone(const char *path, const char *id) {
    return rui_pad_binds_deadzone(&kN64PadSpec, path, id);
}

// Uses "input.ini", not the "input.cfg" that n64_binds.cpp falls back to, so pad mappings and that
// store have different file names.
void rui_n64_pad_binds_path(const char *base, char *dst, std::size_t dst_size) {
    rui_pad_binds_sibling_path(base, "input.ini", dst, dst_size);
}
