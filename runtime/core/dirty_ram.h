// Code-text and dirty-RAM tracking: whether compiled code for a RAM address may still run.
#pragma once

#include "psx_types.h"

void dirty_ram_reset_for_boot();
void psx_kernel_bless_reset_for_boot();
// Store-side bookkeeping, run for every RAM store before its bytes are written.
void dirty_ram_note_store(u32 offset, u32 width, u32 value);
// Forgets every kernel-body verdict touched by [start, start + len).
void psx_kernel_bless_note_range(u32 start, u32 len);
// RAM that DMA, CD delivery, data shards or mods filled may hold code.
void dirty_ram_mark_executable_range(u32 start, u32 len);
void overlay_watch_invalidate_after_ram_restore();

// Dispatcher queries.
int dirty_ram_is_dirty(u32 address);
int dirty_ram_text_native_ok(u32 address);
int dirty_ram_text_native_ok_ranges(const u32 *ranges, u32 count);
int psx_kernel_bless_dispatchable(u32 address);

// Game start: code the BIOS loaded before it no longer counts as modified.
void dirty_ram_clear_image_baseline();
// 1 once the game's code image is registered for exact comparison.
int dirty_ram_text_image_registered();

// Guest RAM from this physical address up counts as overlay space (dirty by default).
extern u32 g_overlay_region_floor;
