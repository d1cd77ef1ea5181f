// Screen colour tables: every 15-bit PS1 colour as a chosen kind of
// television shows it on a modern display (phosphor primaries, gamma, peak
// and black lift, through CIE XYZ into sRGB or Display P3). Plain C++, no GL.
#pragma once

#include <cstddef>

#include "psx_types.h"

enum ScreenKind : int {
    SCREEN_RAW = 0,
    SCREEN_CRT = 1,
    SCREEN_COMPOSITE = 2,
    SCREEN_TRINITRON = 3,
};

struct ScreenProfile {
    int kind;         // a ScreenKind
    double strength;  // negative: the kind's default
    int display_p3;   // 1: Display P3 output primaries, else sRGB
};

inline constexpr int COLOR_LUT_ENTRIES = 32768;
inline constexpr size_t COLOR_LUT_BYTES = size_t(COLOR_LUT_ENTRIES) * 3 + 1;

// 32,768 RGB triples, entry i for the 15-bit colour i, then the passthrough flag.
struct ColorLut {
    u8 rgb[COLOR_LUT_ENTRIES][3];
    u8 passthrough;
};
static_assert(sizeof(ColorLut) == COLOR_LUT_BYTES);

// "raw", "crt", "composite" or "trinitron" (exact); false leaves *kind_out alone.
bool screen_kind_from_name(const char *name, ScreenKind *kind_out);
// Null only when the allocation fails; no profile or kind 0 is the plain expansion.
ColorLut *color_lut_create(const ScreenProfile *profile);
void color_lut_destroy(ColorLut *table);
int color_lut_is_passthrough(const ColorLut *table);
void color_lut_map555(const ColorLut *table, u16 colour, u8 *r_out, u8 *g_out, u8 *b_out);

// Fills the GPU core's colour-model entries, so that its display read-out
// builds its table here.
struct GpuServices;
void color_lut_attach(GpuServices *services);

using ColorMatrix = double[3][3];
// Chromaticities (x, y) of red, green, blue and white to the RGB-to-XYZ matrix.
void rgb_to_xyz(const double primaries[4][2], ColorMatrix out);
void mat_inverse(const ColorMatrix m, ColorMatrix out);
