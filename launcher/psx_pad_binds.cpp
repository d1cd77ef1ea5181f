/*
 * Binds the shared pad store to one console: two name tables and a seed text feed kPsxPadSpec, and
 * the functions below pass that description on with their arguments unchanged. No state is kept
 * here; the store finds its data through the description and the path, so a caller has to use the
 * same path for a pad throughout. The button index means the same thing in both tables and in the
 * calls.
 */
#include "psx_pad_binds.h"

// The position is the button number that callers pass as index, and the text is the key looked up
// in the file, so reordering or respelling an entry changes what existing files mean. The first
// four are the d-pad, which the description gives as first cardinal 0 and count 4.
const char *const kPsxPadKeyName[24] = {
    "up",    "down",    "left",    "right",    "triangle", "circle",  "cross",   "square",
    "l1",    "l2",      "r1",      "r2",       "l3",       "r3",      "start",   "select",
    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up",    "rs_down", "rs_left", "rs_right",
};

// Runs parallel to the key names: index 4 pairs "triangle" with "y", and index 16 pairs "ls_up"
// with "lefty-", the negative half of that axis.
const char *const kPsxPadDefaults[24] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+",
};

// Ends in a blank line, which keeps the mapping written after it apart from the [controller]
// section.
const char *const kPsxSeed =
    "; VexilCast input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

namespace {

// A file with none of these line starts predates the stick keys.
const char *const kPsxLegacyProbe[] = {"ls_", "rs_", ""};

}  // namespace

// The game's own reader reads input.ini before the launcher does.
const RuiPadSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxLegacyProbe, 0, 1};

void rui_psx_pad_binds_init(const char *path) { rui_pad_binds_init(&kPsxPadSpec, path); }
void rui_psx_pad_binds_label(const char *path, const char *id, int index, char *dst, std::size_t dst_size) {
    rui_pad_binds_label(&kPsxPadSpec, path, id, index, dst, dst_size);
}
void rui_psx_pad_binds_set(const char *path, const char *id, int index, int kind, int code, int sign) {
    rui_pad_binds_set(&kPsxPadSpec, path, id, index, kind, code, sign);
}
void rui_psx_pad_binds_reset(const char *path, const char *id) { rui_pad_binds_reset(&kPsxPadSpec, path, id); }
void rui_psx_pad_binds_remember(const char *path, const char *id, const char *name, int deadzone) {
    rui_pad_binds_remember(&kPsxPadSpec, path, id, name, deadzone);
}
void rui_psx_pad_binds_save_profile(const char *path, const char *id, const char *name, int name_custom, int deadzone) {
    rui_pad_binds_save_profile(&kPsxPadSpec, path, id, name, name_custom, deadzone);
}
void rui_psx_pad_binds_rename(const char *path, const char *id, const char *name) {
    rui_pad_binds_rename(&kPsxPadSpec, path, id, name);
}
void rui_psx_pad_binds_delete(const char *path, const char *id) { rui_pad_binds_delete(&kPsxPadSpec, path, id); }
int rui_psx_pad_binds_known_count(const char *path) { return rui_pad_binds_known_count(&kPsxPadSpec, path); }
int rui_psx_pad_binds_known_at(const char *path, int n, char *id_dst, std::size_t id_size, char *name_dst,
                               std::size_t name_size) {
    return rui_pad_binds_known_at(&kPsxPadSpec, path, n, id_dst, id_size, name_dst, name_size);
}
void rui_psx_pad_binds_name(const char *path, const char *id, char *dst, std::size_t dst_size) {
    rui_pad_binds_name(&kPsxPadSpec, path, id, dst, dst_size);
}
int rui_psx_pad_binds_name_is_custom(const char *path, const char *id) {
    return rui_pad_binds_name_is_custom(&kPsxPadSpec, path, id);
}
int rui_psx_pad_binds_deadzone(const char *path, const char *id) {
    return rui_pad_binds_deadzone(&kPsxPadSpec, path, id);
}
