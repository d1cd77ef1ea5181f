// Disc changes during play: the tray cycle every disc change passes through,
// and the game's disc menu.
#pragma once

// Origins of a tray cycle.
inline constexpr int PSX_DISC_TRAY_ORIGIN_MENU = 1;
inline constexpr int PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT = 2;

// 0 when the cycle ran; requested 0 re-inserts the current disc.
int psx_disc_tray_cycle(int requested, int origin);
// 1 when the game's disc menu opened, else 0.
int psx_runtime_menu_open();
