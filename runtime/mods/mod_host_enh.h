// What mods ask of the host's enhancements: the internal-resolution request
// of the active plug-ins, read at session start and by the live re-apply.
#pragma once

#include "psx_types.h"

struct PsxHostEnhResolution {
    s32 active;         // 0: no mod asks anything of the resolution
    s32 preset;         // 0 none; -2 selects dynamic resolution
    s32 dynamic_mode;   // 0 keep, 2 on, anything else off
    s32 dynamic_floor;  // 0 none
    s32 ss_milli;       // 0 or less none
};
struct PsxHostEnhRequests {
    PsxHostEnhResolution resolution;
};

void psx_host_enh_requests(PsxHostEnhRequests *out);
// The mod's own internal-resolution request; 0 none.
int psx_mod_internal_resolution_request();
