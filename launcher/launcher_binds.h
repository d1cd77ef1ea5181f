// The binding model between the launcher's views and the binding stores of
// the consoles: edits go to the active console's store (or to the KeyMap
// section of config.ini for host hotkeys) and the model's label tables
// follow. Players are 1-8, buttons from 0; edits that do not fit the console,
// the player or the button are ignored. Launcher UI thread only.
#pragma once

#include <cstddef>

struct LauncherModel;

extern const char *const kHotkeyKey[20];
extern const char *const kHotkeyDef[20];
extern const int kKbIndexSnes[12];
extern const int kGbaKbIndex[10];

// Remembers the paths of config.ini and of the console's bind file (null or
// empty: the default names), loads the stores and fills every label.
void launcher_binds_load(LauncherModel *model, const char *config_path, const char *binds_path);
void launcher_binds_refresh(LauncherModel *model);
// The config.ini given to launcher_binds_load, or "config.ini".
const char *launcher_binds_config_path();
void launcher_binds_set_button(LauncherModel *model, int player, int button, int code);
// Slot 0 the primary key, 1 the alternate (PS1 and Game Boy).
void launcher_binds_set_button_slot(LauncherModel *model, int player, int button, int slot, int code);
void launcher_binds_set_field(LauncherModel *model, int player, int field, int slot, int kind, int code);
// Kind 1 an SDL gamepad button, 2 an axis (sign < 0 its negative side), 0 clears.
void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind, int code, int sign);
void launcher_binds_reset_player(LauncherModel *model, int player);
// Key: an SDL keycode, 0 clears; modifiers: SDL modifier bits.
void launcher_binds_set_hotkey(LauncherModel *model, int index, int key, int modifiers);
// The host shortcuts whose keys are KeyMap hotkeys take their default keys
// (the model's shortcut key defaults, SDL scancodes) there.
void launcher_binds_reset_shortcut_keys(LauncherModel *model);
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherModel *model, int index, int code);
void launcher_binds_reset_camera(LauncherModel *model);
void launcher_binds_refresh_camera(LauncherModel *model);
void launcher_binds_save_n64_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_n64_gamepad(LauncherModel *model, int player);
// SNES pad profiles in config.ini, players 1-2 with a pad id; a profile
// exists when its Controls or Name is non-empty.
void launcher_binds_save_snes_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_snes_gamepad(LauncherModel *model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel *model, int player);
int launcher_binds_snes_profile_exists(LauncherModel *model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel *model, int player);
// Gives gamepad players whose pad has no name the stored or a made-up one.
void launcher_binds_hydrate_psx_pad_names(LauncherModel *model);
// PS1 pad profiles in input.ini: a player index 0-7 takes its pad's name and
// dead zone (10 for a pad the store does not know).
void launcher_binds_apply_psx_pad_profile(LauncherModel *model, int player);
// Players 1-8: the pad player's name and dead zone into its profile; a
// user-chosen name; the profile gone and its players on the keyboard.
void launcher_binds_save_psx_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_psx_gamepad(LauncherModel *model, int player);
// The remembered PS1 pads, in slot order.
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int n, char *id, std::size_t id_size, char *name, std::size_t name_size);
int launcher_binds_psx_name_is_custom(const char *id);
// The label of a keyboard store's key code.
void launcher_binds_key_label(int code, char *dst, int dst_size);
