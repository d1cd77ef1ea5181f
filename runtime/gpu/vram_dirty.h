// Which VRAM rows changed since the consumer last cleared the map. While
// tracking is off every row counts as changed.
#pragma once

#include "psx_types.h"

// Writers test this inline before marking.
extern s32 g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(u32 row);
void gpu_vram_dirty_mark_rows(u32 first, u32 count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
// Eight 64-bit words, row r at bit (r & 63) of word (r >> 6).
const u64 *gpu_vram_dirty_mask();
int gpu_vram_dirty_verify_enabled();
