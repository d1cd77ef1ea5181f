// The SNES players' gamepad layouts, kept as source tokens in config.ini.
#pragma once

#include <cstddef>

struct LauncherModel;

// Player index 0-1, panel row 0-11; kind 1 button, 2 axis, 0 clears.
void snes_gamepad_set_button(LauncherModel *model, int player, int row, int kind, int code, int sign);
void snes_gamepad_reset_player(int player);
// The player's 12 tokens in store order.
void snes_gamepad_read_config_order(int player, char tokens[12][48]);
void snes_gamepad_label(const char *token, char *dst, std::size_t size);
