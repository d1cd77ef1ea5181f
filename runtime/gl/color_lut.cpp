/*
 * Builds a table that turns each 15-bit colour into 8-bit RGB. For a modelled screen a colour is
 * made linear with the screen's gamma and peak, taken through XYZ to the output primaries, lifted
 * off black and encoded; any other kind gets plain bit expansion. The table is built once, and
 * lookups then only index it. The attach function hands the same functions to the GPU core as
 * callbacks.
 */
#include "color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu_services.h"

namespace {

// Rows are red, green, blue and white, the order rgb_to_xyz expects.
constexpr double kSrgb[4][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}};
constexpr double kDisplayP3[4][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.3127, 0.329}};

struct KindParams {
    double primaries[4][2];
    double gamma_base;
    double gamma_span;  // scaled by the strength
    double default_strength;
    double peak;
    double lift;
};

// Indexed by kind. The first entry stays empty because kind 0 is sent to the plain expansion
// before this table is read.
constexpr KindParams kKinds[4] = {
    {},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, {0.3127, 0.329}}, 2.4, 0.4, 0.0, 0.92, 0.004},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, {0.3127, 0.329}}, 2.4, 0.4, 0.25, 0.9, 0.012},
    {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, {0.3127, 0.329}}, 2.35, 0.0, 0.0, 0.95, 0.002},
};

// The output must not be one of the inputs, which are still read while it is written.
void mat_mul(const ColorMatrix a, const ColorMatrix b, ColorMatrix out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Applies the sRGB curve, for Display P3 output as well, since both share it. Adding 0.5 rounds to
// the nearest byte.
u8 encode_byte(double linear) {
    double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    if (v < 0) return 0;
    return u8(int(std::min(1.0, v) * 255.0 + 0.5));
}

void fill_passthrough(ColorLut *t) {
    for (int i = 0; i < COLOR_LUT_ENTRIES; ++i)
        for (int c = 0; c < 3; ++c) {
            const u32 v = (u32(i) >> (5 * c)) & 31u;
            // Repeating the top bits reaches the full range: 31 becomes 255 and 16 becomes 132.
            t->rgb[i][c] = u8((v << 3) | (v >> 2));
        }
    t->passthrough = 1;
}

}  // namespace

bool screen_kind_from_name(const char *name, ScreenKind *kind_out) {
    if (!name || !kind_out) return false;
    static constexpr const char *names[4] = {"raw", "crt", "composite", "trinitron"};
    for (int k = 0; k < 4; ++k)
        if (std::strcmp(name, names[k]) == 0) {
            *kind_out = ScreenKind(k);
            return true;
        }
    return false;
}

// Cofactors divided by the determinant. The matrix must be invertible, as a zero determinant isn't
// caught, and `out` must be a different array from `m`.
void mat_inverse(const ColorMatrix m, ColorMatrix out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    out[0][0] = c00 / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = c01 / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = c02 / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

void rgb_to_xyz(const double primaries[4][2], ColorMatrix out) {
    ColorMatrix cols;
    for (int p = 0; p < 3; ++p) {
        const double x = primaries[p][0], y = primaries[p][1];
        cols[0][p] = x / y;
        cols[1][p] = 1.0;
        cols[2][p] = (1.0 - x - y) / y;
    }
    const double xw = primaries[3][0], yw = primaries[3][1];
    const double white[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
    ColorMatrix inv;
    mat_inverse(cols, inv);
    double scale[3];
    // Solves for the weight of each primary so that RGB (1, 1, 1) lands exactly on the white point
    // with Y = 1.
    for (int i = 0; i < 3; ++i) scale[i] = inv[i][0] * white[0] + inv[i][1] * white[1] + inv[i][2] * white[2];
    for (int i = 0; i < 3; ++i)
        for (int p = 0; p < 3; ++p) out[i][p] = cols[i][p] * scale[p];
}

ColorLut *color_lut_create(const ScreenProfile *profile) {
    // Zeroed memory leaves the passthrough flag at 0 for modelled screens. It comes from calloc,
    // so it must be released through color_lut_destroy, which uses free.
    auto *t = static_cast<ColorLut *>(std::calloc(1, sizeof(ColorLut)));
    if (!t) return nullptr;
    if (!profile || profile->kind < 1 || profile->kind > 3) {
        fill_passthrough(t);
        return t;
    }
    const KindParams &k = kKinds[profile->kind];
    // Kind 2 with a negative strength takes 0.25, so its gamma is 2.4 + 0.4 * 0.25 = 2.5. Values
    // above 1 are cut to 1.
    double strength = profile->strength < 0 ? k.default_strength : profile->strength;
    strength = std::min(strength, 1.0);
    const double gamma = k.gamma_base + k.gamma_span * strength;

    ColorMatrix phosphor, output, output_inv, m;
    rgb_to_xyz(k.primaries, phosphor);
    rgb_to_xyz(profile->display_p3 == 1 ? kDisplayP3 : kSrgb, output);
    mat_inverse(output, output_inv);
    // Applied right to left: screen RGB to XYZ first, then XYZ to output RGB.
    mat_mul(output_inv, phosphor, m);

    double linear[32];
    for (int v = 0; v < 32; ++v) linear[v] = std::min(1.0, std::pow(v / 31.0, gamma) * k.peak);
    for (int i = 0; i < COLOR_LUT_ENTRIES; ++i) {
        const double in[3] = {linear[i & 31], linear[(i >> 5) & 31], linear[(i >> 10) & 31]};
        for (int c = 0; c < 3; ++c) {
            double v = m[c][0] * in[0] + m[c][1] * in[1] + m[c][2] * in[2];
            // Clamping comes first, as colours outside the output gamut can fall below 0 or above
            // 1. The lift then maps 0 to k.lift and keeps 1 at 1.
            v = std::clamp(v, 0.0, 1.0) * (1.0 - k.lift) + k.lift;
            t->rgb[i][c] = encode_byte(v);
        }
    }
    return t;
}

void color_lut_destroy(ColorLut *table) { std::free(table); }

int color_lut_is_passthrough(const ColorLut *table) { return table ? table->passthrough : 0; }

void color_lut_map555(const ColorLut *table, u16 colour, u8 *r_out, u8 *g_out, u8 *b_out) {
    // Bit 15 is masked off, so it can't index past the table. The table must not be null here,
    // unlike in the passthrough query.
    const u8 *e = table->rgb[colour & 0x7FFFu];
    *r_out = e[0];
    *g_out = e[1];
    *b_out = e[2];
}

void color_lut_attach(GpuServices *services) {
    services->screen_kind_from_name = [](const char *name, int *out) {
        ScreenKind kind{};
        // The caller's value is written only once the name is known to match.
        if (!out || !screen_kind_from_name(name, &kind)) return 0;
        *out = kind;
        return 1;
    };
    services->color_lut_create = [](int kind, float strength, int display_p3) {
        const ScreenProfile profile{kind, double(strength), display_p3};
        return color_lut_create(&profile);
    };
    services->color_lut_is_passthrough = color_lut_is_passthrough;
    services->color_lut_map555 = color_lut_map555;
    services->color_lut_destroy = color_lut_destroy;
}
