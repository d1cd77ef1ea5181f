// The host-enhancement requests mods make for a session (look, audio,
// rewind, resolution, post effects) and the host's live appliers for them.
// Every value -1 keeps the title's own choice.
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
    // CRT: screen model; scanlines 0 off, else on at the strength in percent.
    s32 crt_active, crt_screen, crt_scanlines, crt_scanline_percent;
    // Image: anti-aliasing, texture filter, movie filter, dithering.
    s32 image_active, image_aa, image_texfilter, image_fmv_filter, image_dithering;
    s32 enhanced_audio;
    s32 rewind_active, rewind_depth, rewind_interval;
    PsxHostEnhResolution resolution;
    // Post: anti-aliasing; bloom 0 off, else on at the strength in percent;
    // shader 0 none, else the named shader.
    s32 post_active, post_aa, post_bloom, post_bloom_percent, post_shader_mode;
    char post_shader[260];
};

void psx_host_enh_requests(PsxHostEnhRequests *out);
// The mod's own internal-resolution request; 0 none.
int psx_mod_internal_resolution_request();
// Called when a mod changes its requests during play.
void psx_host_enh_set_live_applier(void (*applier)());
void psx_host_enh_set_resolution_applier(int (*applier)());
