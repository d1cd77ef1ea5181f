// No mod runtime yet: no package takes part, so a snapshot is always allowed,
// carries no blob and only the empty layout matches.
#include "mod_snapshot.h"

int psx_mod_snapshot_ready() { return 1; }

int psx_mod_snapshot_capture(u8 **blob, size_t *size) {
    if (!blob || !size) return 0;
    *blob = nullptr;
    *size = 0;
    return 1;
}

int psx_mod_snapshot_validate(const u8 *, size_t) { return 0; }

void psx_mod_snapshot_read(const u8 *, size_t) {}

void psx_mod_snapshot_notify_loaded(const u8 *, size_t) {}

u32 psx_mod_snapshot_layout_cookie() { return 0; }

int psx_mod_snapshot_layout_cookie_matches(u32 cookie) { return cookie == 0; }
