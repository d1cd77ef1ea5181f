// The savestate menu as a 640 x 480 ARGB image: three of the twelve regular
// slots with their thumbnails and dates, the controller legend and the key
// help; for an output smaller than that, a compact menu of the output's own
// size in letters of the font's own size. The host's menu loop moves the
// selection and files the requests; the image is redrawn only after
// something changed. Main thread only.
#pragma once

#include "psx_types.h"

inline constexpr int SAVESTATE_MENU_W = 640;
inline constexpr int SAVESTATE_MENU_H = 480;

int psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_set_unavailable(const char *text);
void psx_savestate_menu_get_state(int *open, int *slot, int *unavailable);
void psx_savestate_menu_note_slots_changed();
// The output the image is drawn for: 640 x 480 or more (or 0 x 0) draws the
// full menu, a smaller one the compact menu at its size (at most 2048 on a side).
void psx_savestate_menu_fit(int width, int height);
int psx_savestate_menu_needs_present();
// Closed: null, 0, 0 and 0. Open: the image (owned here, valid until the
// next call), its size, and 1.
int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height);
// Redraws since start (for callers checking that nothing is drawn twice).
u32 psx_savestate_menu_redraw_count();
