// Screen colour tables against a computation of their own: the matrices by
// Gauss-Jordan elimination rather than cofactors, every entry of kinds 1 to 3,
// the pinned colours, the plain expansion, names, and the demo's display
// read-out going through the table the GPU core builds for PSX_SCREEN.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "color_lut.h"
#include "cpu_state.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sw_renderer.h"

#ifdef VX_DEMO_OUT
#include "demo_session.h"
#endif

namespace {

using Mat = double[3][3];

// Gauss-Jordan on the 3 x 6 block [m | identity]: row steps that turn the left half into the
// identity leave the inverse in the right half. It needs an invertible m, since each pivot is
// divided by. m is copied before out is written, so both may be the same matrix.
void invert(const Mat m, Mat out) {
    double a[3][6];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 6; ++j) a[i][j] = j < 3 ? m[i][j] : (j - 3 == i ? 1.0 : 0.0);
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        // The row with the largest magnitude in column c becomes the pivot, which avoids dividing
        // by a zero or tiny diagonal entry.
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        for (int j = 0; j < 6; ++j) std::swap(a[c][j], a[pivot][j]);
        // Copied first, because the loop overwrites a[c][c] itself when j reaches c; f below is a
        // copy for the same reason.
        const double d = a[c][c];
        for (int j = 0; j < 6; ++j) a[c][j] /= d;
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 6; ++j) a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][j + 3];
}

// Columns X/Y, 1, Z/Y of each primary, scaled so that RGB 1,1,1 is the white.
void to_xyz(const double p[3][2], Mat out) {
    // Chromaticity x, y of the white. Both primary sets are scaled to it, so equal R, G and B stay
    // equal on the way through XYZ.
    const double w[2] = {0.3127, 0.329};
    Mat cols, inv;
    for (int k = 0; k < 3; ++k) {
        cols[0][k] = p[k][0] / p[k][1];
        cols[1][k] = 1.0;
        cols[2][k] = (1 - p[k][0] - p[k][1]) / p[k][1];
    }
    invert(cols, inv);
    const double white[3] = {w[0] / w[1], 1.0, (1 - w[0] - w[1]) / w[1]};
    for (int k = 0; k < 3; ++k) {
        // s is the amount of primary k in the white: inv * white solves cols * s = white, so the
        // scaled columns add up to the white.
        const double s = inv[k][0] * white[0] + inv[k][1] * white[1] + inv[k][2] * white[2];
        for (int i = 0; i < 3; ++i) out[i][k] = cols[i][k] * s;
    }
}

// Parameters of one simulated screen: phosphor rows are red, green, blue as x, y; peak scales
// linear light and lift raises black while leaving 1.0 at 1.0.
struct Expected {
    double phosphor[3][2];
    double gamma, peak, lift;
};

// Works out one table entry from a 15-bit colour with red in the low five bits. Kind 1 with
// 0x7FFF: linear 0.92 in each channel, 0.92032 after the lift, about 0.964 once sRGB encoded, so
// 246.
void expected_entry(const Expected &e, int colour, u8 out[3]) {
    const double srgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    Mat a, b, binv;
    to_xyz(e.phosphor, a);
    to_xyz(srgb, b);
    invert(b, binv);
    double lin[3];
    for (int c = 0; c < 3; ++c) lin[c] = std::min(1.0, std::pow(((colour >> (5 * c)) & 31) / 31.0, e.gamma) * e.peak);
    for (int i = 0; i < 3; ++i) {
        double xyz[3];
        for (int r = 0; r < 3; ++r) xyz[r] = a[r][0] * lin[0] + a[r][1] * lin[1] + a[r][2] * lin[2];
        double v = binv[i][0] * xyz[0] + binv[i][1] * xyz[1] + binv[i][2] * xyz[2];
        // Colours outside the sRGB gamut are clamped before the lift, so no channel falls below
        // the black level. Black with lift 0.002 takes the linear branch: 0.002 * 12.92 * 255 =
        // 6.59, rounded to 7.
        v = std::min(1.0, std::max(0.0, v)) * (1 - e.lift) + e.lift;
        v = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        out[i] = v < 0 ? 0 : u8(int(std::min(1.0, v) * 255 + 0.5));
    }
}

using Table = std::unique_ptr<ColorLut, void (*)(ColorLut *)>;
// The returned handle owns the table and destroys it. A negative strength selects the kind's
// default.
Table make(int kind, double strength = -1.0) {
    const ScreenProfile p{kind, strength, 0};
    return Table(color_lut_create(&p), color_lut_destroy);
}

TEST(ColorLut, EveryEntryOfEachKindMatchesTheFormulas) {
    const Expected kinds[] = {
        {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.4, 0.92, 0.004},
        {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.5, 0.9, 0.012},  // default strength 0.25
        {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}}, 2.35, 0.95, 0.002},
    };
    for (int kind = 1; kind <= 3; ++kind) {
        const Table t = make(kind);
        ASSERT_TRUE(t);
        EXPECT_EQ(color_lut_is_passthrough(t.get()), 0);
        // Mismatches are counted and only the first is reported, so a wrong formula gives one
        // failure per kind instead of thousands.
        int wrong = 0, first = -1;
        for (int i = 0; i < COLOR_LUT_ENTRIES; ++i) {
            u8 want[3];
            expected_entry(kinds[kind - 1], i, want);
            u8 r, g, b;
            color_lut_map555(t.get(), u16(i), &r, &g, &b);
            if (r != want[0] || g != want[1] || b != want[2]) {
                if (first < 0) first = i;
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "kind " << kind << " first wrong entry 0x" << std::hex << first;
    }
    // A strength above 1 counts as 1: gamma 2.8 on the composite set.
    const Table strong = make(2, 7.0);
    const Expected capped{{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.8, 0.9, 0.012};
    // 0x4210 is level 16 in all three channels. A middle level is needed because gamma leaves 0
    // and 31 unchanged.
    u8 want[3], r, g, b;
    expected_entry(capped, 0x4210, want);
    color_lut_map555(strong.get(), 0x4210, &r, &g, &b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{want[0], want[1], want[2]}));
}

// Literal bytes that don't depend on expected_entry. Kind 0 is covered here: level 16 expands to
// 16 << 3 | 16 >> 2 = 132.
TEST(ColorLut, PinnedColours) {
    struct Case {
        int kind;
        u16 colour;
        u8 r, g, b;
    } cases[] = {
        {1, 0x7FFF, 246, 246, 246}, {1, 0x0000, 13, 13, 13},    {2, 0x0000, 29, 29, 29},
        {3, 0x7FFF, 249, 249, 249}, {3, 0x0000, 7, 7, 7},       {1, 0x001F, 239, 39, 13},
        {0, 0x7FFF, 255, 255, 255}, {0, 16 | 16 << 5 | 16 << 10, 132, 132, 132},
        {1, 0x8000, 13, 13, 13},  // bit 15 is ignored
    };
    for (const Case &c : cases) {
        const Table t = make(c.kind);
        u8 r, g, b;
        color_lut_map555(t.get(), c.colour, &r, &g, &b);
        EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{c.r, c.g, c.b}))
            << "kind " << c.kind << " colour 0x" << std::hex << c.colour;
    }
    // A null profile yields a passthrough table, whereas a null table is reported as not
    // passthrough.
    const Table raw = make(0);
    EXPECT_EQ(color_lut_is_passthrough(raw.get()), 1);
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    const Table none(color_lut_create(nullptr), color_lut_destroy);
    EXPECT_EQ(color_lut_is_passthrough(none.get()), 1);
    // 32768 colours * 3 bytes + 1 = 98305, so added padding or a wider field fails here.
    EXPECT_EQ(sizeof(ColorLut), 98305u);
}

TEST(ColorLut, KindNames) {
    struct Case {
        const char *name;
        bool ok;
        int kind;
    } cases[] = {{"raw", true, 0},   {"crt", true, 1},   {"composite", true, 2}, {"trinitron", true, 3},
                 {"CRT", false, 9},  {"crt ", false, 9}, {"", false, 9},         {nullptr, false, 9}};
    for (const Case &c : cases) {
        // Preset to 9, which no name maps to, so a rejected name must leave the output untouched.
        // Matching is exact in case and spacing.
        ScreenKind kind = ScreenKind(9);
        EXPECT_EQ(screen_kind_from_name(c.name, &kind), c.ok) << (c.name ? c.name : "(null)");
        EXPECT_EQ(int(kind), c.kind);
    }
}

#ifdef VX_DEMO_OUT
// At namespace scope because the vblank callback is a lambda without captures.
int g_frames = 0;
#endif

// The demo's picture read out by the GPU core through the registered table.
TEST(ColorLut, DemoReadOutGoesThroughTheCrtTable) {
#ifndef VX_DEMO_OUT
    GTEST_SKIP() << "guest toolchain not available";
#else
    // The variable asks for kind 1 while the setter below asks for 3; comparing with make(1) at
    // the end shows which one won.
    setenv("PSX_SCREEN", "crt", 1);
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    gpu_set_services(nullptr);
    color_lut_attach(&g_gpu_services);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    gpu_set_screen_kind(3);  // the variable names the kind in force
    CPUState ctx;
    ASSERT_TRUE(demo_session_prepare(&ctx, VX_DEMO_OUT "/demo.rom", VX_DEMO_OUT "/vexilcast_demo.cue"));
    g_frames = 0;
    // The 90th vblank requests the return to the lobby, which ends psx_session_run and leaves that
    // picture in VRAM for the checks.
    gpu_set_vblank_callback([] {
        if (++g_frames == 90) psx_request_return_to_lobby();
    });
    psx_session_run(&ctx);
    gpu_set_vblank_callback(nullptr);

    const Table crt = make(1);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // An empty display would let the loop pass without comparing a pixel, and the loop reads each
    // VRAM halfword as one 15-bit pixel, so 24-bit mode is ruled out.
    ASSERT_GT(info.width, 0);
    ASSERT_GT(info.height, 0);
    ASSERT_EQ(info.depth24, 0);
    const u16 *vram = gpu_get_vram();
    int differ_from_plain = 0;
    for (int y = 0; y < info.height; y += 3)
        for (int x = 0; x < info.width; x += 3) {
            // Coordinates wrap within the 1024 x 512 VRAM: row 500 + 20 is read from row 8.
            const u16 p = vram[((info.y + y) & 511) * 1024 + ((info.x + x) & 1023)];
            u8 r, g, b;
            color_lut_map555(crt.get(), p, &r, &g, &b);
            const u32 argb = gpu_display_pixel_argb(&info, x, y);
            ASSERT_EQ(argb & 0xFFFFFFu, u32(r) << 16 | u32(g) << 8 | b) << x << "," << y;
            // Red as plain expansion would give it. At least one sample must differ, or the match
            // above could not tell the table from no table; even black differs, 13 against 0.
            const u32 plain = u32((p & 31) << 3 | (p & 31) >> 2);
            differ_from_plain += ((argb >> 16) & 0xFF) != plain;
        }
    EXPECT_GT(differ_from_plain, 0);
    // The variable, services, screen kind and lobby request outlive this test, so they are reset
    // for those that follow in the same process.
    unsetenv("PSX_SCREEN");
    gpu_set_services(nullptr);
    gpu_set_screen_kind(0);
    psx_clear_return_to_lobby();
#endif
}

}  // namespace
