// The SNES players' gamepad layouts, kept as source tokens in the GamepadMap
// section of config.ini, and the per-pad profile sections beside it. Every
// write goes through launcher_ini_kv_write, so the rest of the file stays.
#pragma once

#include <cstddef>

struct LauncherModel;

extern const char *const kSnesGamepadDefaultControls[12];
// Panel row (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) to store index.
extern const int kSnesUiToGamepadConfig[12];

// Player index 0-1, panel row 0-11; kind 1 button, 2 axis, 0 clears.
void snes_gamepad_set_button(LauncherModel *model, int player, int row, int kind, int code, int sign);
void snes_gamepad_reset_player(int player);
// The player's 12 tokens in store order.
void snes_gamepad_read_config_order(int player, char tokens[12][48]);
void snes_gamepad_label(const char *token, char *dst, std::size_t size);
