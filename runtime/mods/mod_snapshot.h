// Mod packages' part of a savestate: one blob ("MSNP") holding every taking
// part package's state, the readiness gate before a snapshot and the layout
// identity that a state must match to load.
#pragma once

#include <cstddef>

#include "psx_types.h"

// 1 when every active package allows a snapshot now.
int psx_mod_snapshot_ready();
// 1 on success: a malloc'd blob the caller frees, or null and 0 when no
// package takes part; 0 on failure.
int psx_mod_snapshot_capture(u8 **blob, size_t *size);
int psx_mod_snapshot_validate(const u8 *blob, size_t size);
void psx_mod_snapshot_read(const u8 *blob, size_t size);
// After a whole-machine load, with the restored container bytes.
void psx_mod_snapshot_notify_loaded(const u8 *container, size_t size);
// 0 when no package takes part.
u32 psx_mod_snapshot_layout_cookie();
int psx_mod_snapshot_layout_cookie_matches(u32 cookie);
