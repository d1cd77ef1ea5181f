// The keyboard (and mouse buttons) as the pad of up to five players: one
// primary and one alternate host input per pad control, kept in keybinds.ini,
// and the per-frame questions of the host input layer. Bind codes: 0 unbound,
// 1-511 SDL scancodes, 513-517 mouse buttons 1-5. Players are 1-5; `keys` is
// SDL's keyboard state (512 entries, true = held).
#pragma once

#include "psx_types.h"

inline constexpr int PSX_KEYBINDS_PLAYERS = 5;
inline constexpr int PSX_KEYBINDS_BUTTONS = 24;
inline constexpr u32 PSX_KEYBINDS_MOUSE1 = 513;
inline constexpr u32 PSX_KEYBINDS_CODES = 518;  // one past the last mouse button

// Loads keybinds.ini from the folder of `settings_path` (the user settings file;
// a folder or a bare name works too); a missing file is written from the current binds.
// Each line the file gets wrong is kept for the caller to say, once.
void psx_keybinds_init(const char *settings_path);
// What the last load found wrong with the file, one line each ("" when
// nothing); the reader itself prints none of it.
const char *psx_keybinds_load_problems();
// Those of them the load before (of the same file) did not find, in the same
// form: the ones to say. One run reads the file before the launcher, at
// session start and at each reload, and what was said is not said again; a
// file that cannot be made is said on standard error by the reader, once.
const char *psx_keybinds_new_problems();
// The same problems, every line of them named: what standard error says.
// The two forms above name the first eight lines and count the rest.
const char *psx_keybinds_new_problem_lines();
// How the last load found the file: 1 read, 0 missing, -1 there but not read.
int psx_keybinds_load_state();
// Writes the file from the current binds ("keybinds.ini" here when no path is derived yet).
void psx_keybinds_save();

// The primary binds, [player - 1][control].
const u32 (*psx_keybinds_get())[PSX_KEYBINDS_BUTTONS];
u32 psx_keybinds_get_button(int player, int control);
void psx_keybinds_set_button(int player, int control, u32 code);
u32 psx_keybinds_get_button_alt(int player, int control);
void psx_keybinds_set_button_alt(int player, int control, u32 code);
void psx_keybinds_reset_player(int player);
int psx_keybinds_button_count();
const char *psx_keybinds_button_name(int control);
const char *psx_keybinds_button_label(int control);

// The pad button word (0 = pressed) of the held controls; -1 for a bad player or null keys.
int psx_keybinds_pad_word(const bool *keys, int player);
// Pushes the stick bytes of held stick directions to their ends; the others stay as given.
void psx_keybinds_sticks(const bool *keys, int player, u8 *left_x, u8 *left_y, u8 *right_x, u8 *right_y);
int psx_keybinds_dpad_active(const bool *keys, int player);

// A suppressed code reads as not held until it is seen released.
void psx_keybinds_suppress_control(int player, u32 code);
void psx_keybinds_release_control(int player, u32 code);
int psx_keybinds_control_suppressed(int player, u32 code);
// The key state with player 1's suppressed keys cleared, for the host's own keyboard handling.
void psx_keybinds_host_keys(const bool *source, bool *destination);

// Temporary binds that replace a player's primaries (and silence its alternates) while set.
int psx_keybinds_set_session_player(int player, const u32 *codes);
void psx_keybinds_clear_session_players();
