// The keyboard binds of SNES-style pads (and of any console without a store
// of its own): two players of 16 buttons, one key each, in keybinds.ini.
// Set and reset change memory only; the binding model saves after each.
// Players: 2 is player 2, anything else player 1. Rows 0-15.
#pragma once

#include <cstdint>

inline constexpr int LODRENUI_KEYBINDS_BUTTONS = 16;

// The file is keybinds.ini in the folder of `path` (none: the working
// folder); a missing one is written from the current binds.
void lodrenui_keybinds_init(const char *path);
const int (*lodrenui_keybinds_get())[LODRENUI_KEYBINDS_BUTTONS];
int lodrenui_keybinds_button_count();
const char *lodrenui_keybinds_button_name(int row);
int lodrenui_keybinds_get_button(int player, int row);
void lodrenui_keybinds_set_button(int player, int row, int code);
void lodrenui_keybinds_reset_player(int player);
void lodrenui_keybinds_save();
// The SNES pad word of the held keys (`key_state`: one byte per SDL scancode,
// 512 of them, non-zero when held), active high, bit 11 B down to bit 0 R.
int lodrenui_keybinds_read_player(const uint8_t *key_state, int player);
