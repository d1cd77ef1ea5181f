// Stand-in until code tracking lands: nothing is tracked, so nothing is invalidated.
#include "dirty_ram.h"

void dirty_ram_reset_for_boot() {}

void psx_kernel_bless_reset_for_boot() {}

void dirty_ram_note_store(u32, u32, u32) {}

void psx_kernel_bless_note_range(u32, u32) {}

void dirty_ram_mark_executable_range(u32, u32) {}

void overlay_watch_invalidate_after_ram_restore() {}

int dirty_ram_is_dirty(u32) { return 0; }

// Nothing is tracked, so no compiled body is ever found stale.
int dirty_ram_text_native_ok(u32) { return 1; }

int dirty_ram_text_native_ok_ranges(const u32 *, u32) { return 1; }

int psx_kernel_bless_dispatchable(u32) { return 1; }

void dirty_ram_clear_image_baseline() {}

int dirty_ram_text_image_registered() { return 0; }

u32 g_overlay_region_floor = 0;
