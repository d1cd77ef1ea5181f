// The host-enhancement requests the built-in mods post for a session (look,
// audio, rewind, internal resolution, post effects), the host's live
// appliers for them, the title mod's own internal-resolution request and the
// parsers of the built-in packages' option values. A value of -1 keeps the
// host's own setting.
#pragma once

#include "psx_types.h"

inline constexpr int kPsxHostEnhShaderPathBytes = 4096;

struct PsxHostEnhRequests {
    s32 screen_requested;
    s32 screen_kind;               // -1, 0 raw, 1 crt, 2 composite, 3 trinitron
    s32 screen_scanlines;          // -1, 0 off, 1 on
    s32 screen_scanline_strength;  // 1..100 percent
    s32 image_requested;
    s32 image_smoothing;       // -1, 0 sharp, 1 smooth
    s32 image_texture_filter;  // -1, 0 nearest, 1 bilinear, 3 xbr
    s32 image_fmv_filter;      // -1, 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    s32 image_dithering;       // -1, 0 off, 1 native, 2 fine
    s32 audio_requested;
    s32 rewind_requested;
    s32 rewind_depth;     // 50, 100, 150 or 200
    s32 rewind_interval;  // 1, 4, 8, 12 or 15
    s32 resolution_requested;
    s32 resolution;              // an internal-resolution code
    s32 resolution_minimum;      // 0 none, a code, or 2..8640 lines
    s32 resolution_supersample;  // 0 none, else 1000..4000 thousandths
    s32 resolution_dynamic;      // 0 not given, 1 off, 2 on
    s32 post_requested;
    s32 post_antialiasing;    // -1, 0 off, 1 fxaa, 2 fxaa_hq
    s32 post_bloom;           // -1, 0 off, 1 on
    s32 post_bloom_strength;  // 1..200 percent
    s32 post_shader;          // -1, 0 off, 1 on
    char post_shader_path[kPsxHostEnhShaderPathBytes];
};
static_assert(sizeof(PsxHostEnhRequests) == 23 * 4 + kPsxHostEnhShaderPathBytes);

void psx_host_enh_request_crt(s32 screen_kind, s32 scanlines, s32 scanline_strength);
void psx_host_enh_request_image(s32 smoothing, s32 texture_filter, s32 fmv_filter);
// Values outside 0..2 are stored as -1; the image group's flag stays as it is.
void psx_host_enh_request_image_dithering(s32 dithering);
void psx_host_enh_request_audio();
void psx_host_enh_request_rewind(s32 depth, s32 interval);
void psx_host_enh_request_resolution(s32 code);
// The resolution group's flag stays as it is.
void psx_host_enh_request_resolution_options(s32 minimum, s32 supersample, s32 dynamic);
// The path is copied whole; null is empty, and one that does not fit is
// empty too, said with its reason.
void psx_host_enh_request_post(s32 antialiasing, s32 bloom, s32 bloom_strength, s32 shader, const char *shader_path);

// Host side: cleared at every session start, read after activation.
void psx_host_enh_reset();
void psx_host_enh_requests(PsxHostEnhRequests *out);
void psx_host_enh_set_live_applier(void (*applier)());
void psx_host_enh_set_resolution_applier(int (*applier)());
// 1 when the live applier ran; 0 without one.
int psx_host_enh_apply_live();
// 1 when the resolution applier is installed and applied the request.
int psx_host_enh_apply_resolution_live();

// The title mod's internal-resolution request: 0 none, else 120..8192 lines.
int psx_mod_set_internal_resolution(u32 lines);
int psx_mod_internal_resolution_request();
void psx_mod_internal_resolution_reset();

// Option values of the built-in packages (null allowed).
s32 psx_host_enh_parse_screen_kind(const char *text);
s32 psx_host_enh_parse_tristate(const char *text);
s32 psx_host_enh_parse_strength(const char *text);
s32 psx_host_enh_parse_smoothing(const char *text);
s32 psx_host_enh_parse_dithering(const char *text);
s32 psx_host_enh_parse_texture_filter(const char *text);
s32 psx_host_enh_parse_fmv_filter(const char *text);
s32 psx_host_enh_parse_post_aa(const char *text);
s32 psx_host_enh_parse_rewind_depth(const char *text);
s32 psx_host_enh_parse_rewind_interval(const char *text);
s32 psx_host_enh_parse_internal_resolution(const char *text);
s32 psx_host_enh_parse_resolution_min(const char *text);
s32 psx_host_enh_parse_supersample(const char *text);
// A base-10 number that uses the whole text; false for anything else.
bool psx_host_enh_whole_number(const char *text, long long *value);
