// The game's fallback disc menu for multi-disc games: pick a disc number,
// insert it and resume. Built per session after the roster is set.
#pragma once

#include "psx_types.h"

struct LodrenRuntimeUi;

inline constexpr int PSX_RUNTIME_MENU_WIDTH = 640;
inline constexpr int PSX_RUNTIME_MENU_HEIGHT = 480;
inline constexpr u32 PSX_RUNTIME_MENU_BACKGROUND = 0xFF10151Cu;

void psx_runtime_menu_init();
int psx_runtime_menu_open();  // 1 when it opened
void psx_runtime_menu_close();
int psx_runtime_menu_is_open();
// Kinds 0-6: menu key, back, up, down, left, right, accept; others are ignored.
void psx_runtime_menu_input(int kind, int flag);
int psx_runtime_menu_selected_disc();
int psx_runtime_menu_select_disc(int disc);  // 1 when accepted
int psx_runtime_menu_insert();               // 1 when the disc changed and the menu closed
LodrenRuntimeUi *psx_runtime_menu_model();
void psx_runtime_menu_set_fallback_enabled(int on);
// The output the picture is drawn for: 640 x 480 or more (or 0 x 0) draws it
// 640 x 480, a smaller one at the output's own size (at most 2048 on a side),
// so that its letters keep every row.
void psx_runtime_menu_fit(int width, int height);
// 1 with the picture while open; the pointer lasts until the next call.
int psx_runtime_menu_overlay_image(const u32 **pixels, int *width, int *height);
// The disc menu's picture when open, else the savestate menu's.
int psx_host_menu_overlay_image(const u32 **pixels, int *width, int *height);
