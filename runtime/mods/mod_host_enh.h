// The host-enhancement requests mods make for a session (look, audio,
// rewind, resolution, post effects) and the host's live appliers for them.
// Every value -1 keeps the title's own choice.
#pragma once

#include "psx_types.h"

struct PsxHostEnhRequests {
    // CRT: screen model; scanlines 0 off, else on at the strength in percent.
    s32 crt_active, crt_screen, crt_scanlines, crt_scanline_percent;
    // Image: anti-aliasing, texture filter, movie filter, dithering.
    s32 image_active, image_aa, image_texfilter, image_fmv_filter, image_dithering;
    s32 enhanced_audio;
    s32 rewind_active, rewind_depth, rewind_interval;
    // Resolution: preset, dynamic mode (2 on), floor, supersampling in thousandths.
    s32 res_active, res_preset, res_dynamic_mode, res_floor, res_ss_milli;
    // Post: anti-aliasing; bloom 0 off, else on at the strength in percent;
    // shader 0 none, else the named shader.
    s32 post_active, post_aa, post_bloom, post_bloom_percent, post_shader_mode;
    char post_shader[260];
};

void psx_host_enh_requests(PsxHostEnhRequests *out);
// Called when a mod changes its requests during play.
void psx_host_enh_set_live_applier(void (*applier)());
void psx_host_enh_set_resolution_applier(int (*applier)());
