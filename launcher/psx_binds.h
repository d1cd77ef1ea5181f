// The launcher's copy of the PS1 keyboard binds: a primary and an optional
// alternate key (or mouse button) for each of the 24 pad inputs of five
// players, mirrored write-through in keybinds.ini, which the game runtime
// reads at start. Key codes: 0 unbound, 1-511 SDL scancodes, 513-517 mouse
// buttons 1-5. Players are 0-4, buttons 0-23, slot 1 the alternate.
#pragma once

inline constexpr int RUI_PSX_BINDS_PLAYERS = 5;
inline constexpr int RUI_PSX_BINDS_BUTTONS = 24;
inline constexpr int RUI_PSX_BINDS_MOUSE1 = 513;

extern const char *const kPsxKbKeyName[RUI_PSX_BINDS_BUTTONS];
extern const int kPsxDefaults[RUI_PSX_BINDS_BUTTONS];
extern const char *const kMouseNames[5];

// Rereads the file (null: "keybinds.ini"); a missing one is created with the
// defaults. An existing file that cannot be read, or that binds nothing, is
// left as it is and the defaults are used. Reading says nothing: the host
// reads the same file with the game's reader before the launcher opens and
// says once what is wrong with it.
void rui_psx_binds_init(const char *path);
int rui_psx_binds_get(const char *path, int player, int button);
int rui_psx_binds_get_slot(const char *path, int player, int button, int slot);
// The edits write the whole file; one that cannot be written is undone (the
// store keeps what the file holds) and false, with the reason in
// rui_psx_binds_last_error. An edit out of range changes nothing: true.
bool rui_psx_binds_set(const char *path, int player, int button, int code);
bool rui_psx_binds_set_slot(const char *path, int player, int button, int slot, int code);
bool rui_psx_binds_reset(const char *path, int player);
bool rui_psx_binds_save(const char *path);
// Why the last write failed, to be said after the path; empty after a success.
const char *rui_psx_binds_last_error();

// A key name as the file holds it (SDL's name, then the aliases); 0 unbound.
int rui_psx_binds_resolve(const char *name);
