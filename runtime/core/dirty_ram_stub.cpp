// Stand-in until code tracking lands: nothing is tracked, so nothing is invalidated.
#include "dirty_ram.h"

void dirty_ram_reset_for_boot() {}

void psx_kernel_bless_reset_for_boot() {}

void dirty_ram_note_store(u32, u32, u32) {}

void psx_kernel_bless_note_range(u32, u32) {}

void overlay_watch_invalidate_after_ram_restore() {}
