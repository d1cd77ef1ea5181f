// Primitives drawn again on the high-resolution surface and the widescreen
// surface: scaled drawing against the 1x picture block by block, precise
// rounding, the backdrop stretch and its one question per primitive, lines
// as blocks, and far coordinates that must cost nothing and stay on the surfaces.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "gpu_test_util.h"
#include "sw_raster.h"
#include "sw_state.h"
#include "sw_surfaces.h"

namespace sw_surfaces_test {

int s_queries = 0;
int s_backdrop = 0;

u32 xy(int x, int y) { return u32(y & 0xFFFF) << 16 | u32(x & 0xFFFF); }
s32 fix16(double v) { return s32(v * 65536.0); }

class SwSurfacesTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        std::memset(vram, 0, sizeof(u16) * 1024 * 512);
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        s_queries = 0;
        s_backdrop = 0;
        services_ = GpuServices{};
        services_.psx_ws_prim_in_backdrop = [] {
            ++s_queries;
            return s_backdrop;
        };
        gpu_set_services(&services_);
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE5000000});
    }
    void TearDown() override {
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        GpuTest::TearDown();
    }
    static u16 hr_at(int x, int y) { return g_hr[size_t(y) * size_t(g_hr_w) + size_t(x)]; }
    static int wide_stride() { return g_wide_w * g_scale; }
    static u16 wide_at(int x, int y) { return g_wide_cur[size_t(y) * size_t(wide_stride()) + size_t(x)]; }
    // First and last drawn column of a widescreen row, (-1, -1) when none.
    static std::pair<int, int> wide_span(int y) {
        int first = -1, last = -1;
        for (int x = 0; x < wide_stride(); ++x)
            if (wide_at(x, y)) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
    // The surface of framebuffer 320: 424 wide with 52-column margins.
    static void wide_424(int scale) {
        sw_renderer_set_scale(scale);
        sw_wide_configure(424, 52);
        ASSERT_EQ(sw_wide_set_target(320), 1);
    }
    // A 15-bit texture at VRAM x 512 whose texel u holds u + 1.
    static void texture_ramp() {
        for (int v = 0; v < 256; ++v)
            for (int u = 0; u < 256; ++u) sw_vram_write(512 + u, v, u16(u + 1));
    }
    static constexpr u16 PAGE_512_15BIT = 8 | 2 << 7;
    GpuServices services_{};
};

// Primitives whose pixels are whole VRAM pixels at any scale, sent through the
// GPU core: tiles, a semi-transparent tile, sprites, a mirrored-free 16 x 16
// sprite, flat lines and a shaded line, flat and semi-transparent quads split
// into two triangles, and mask-bit set and check.
void draw_block_fixture() {
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) sw_vram_write(512 + u, v, u16((u * 5 + v * 3) & 0x7FFF) | u16((u & 1) << 15) | 1);
    gp0({0xE1000000 | 8 | 2 << 7 | 1 << 5});                 // 15-bit page at 512, blend mode 1
    gp0({0x6000C040, xy(10, 10), 20u << 16 | 30});           // tile
    gp0({0x62102030, xy(20, 15), 8u << 16 | 16});            // semi-transparent tile
    gp0({0x64806040, xy(50, 40), 5u << 8 | 3, 24u << 16 | 40});  // modulated sprite
    gp0({0x7D808080, xy(100, 60), 0});                       // raw 16 x 16 sprite
    gp0({0x6680A0C0, xy(45, 45), 0, 10u << 16 | 10});        // semi-transparent sprite over it
    gp0({0x40FFFFFF, xy(5, 100), xy(60, 130)});               // flat line
    gp0({0x5000001F, xy(70, 140), 0x0000FF00, xy(10, 120)});  // shaded line
    gp0({0x28406080, xy(130, 10), xy(170, 10), xy(130, 50), xy(170, 50)});  // flat quad
    gp0({0x2A802010, xy(150, 30), xy(190, 30), xy(150, 70), xy(190, 70)});  // semi-transparent quad
    gp0({0xE6000001});                                       // set the mask bit
    gp0({0x60FF0000, xy(0, 150), 10u << 16 | 40});
    gp0({0xE6000002});                                       // check it
    gp0({0x600000FF, xy(20, 155), 10u << 16 | 40});
    gp0({0xE6000000});
}

TEST_F(SwSurfacesTest, ScaledDrawingRepeatsTheVramPictureBlockByBlock) {
    draw_block_fixture();
    const std::vector<u16> native(vram, vram + 1024 * 512);
    for (int s : {2, 3}) {
        SCOPED_TRACE(s);
        gpu_test_reset();
        std::memset(vram, 0, sizeof(u16) * 1024 * 512);
        gpu_set_services(&services_);
        ASSERT_EQ(sw_renderer_set_scale(s), s);
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE5000000});
        draw_block_fixture();
        int wrong = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) {
                const u16 want = native[size_t(y) * 1024 + size_t(x)];
                if (vram_at(x, y) != want && ++wrong <= 5) ADD_FAILURE() << "VRAM " << x << "," << y;
                for (int m = 0; m < s; ++m)
                    for (int n = 0; n < s; ++n)
                        if (hr_at(x * s + n, y * s + m) != want && ++wrong <= 5)
                            ADD_FAILURE() << "block " << x << "," << y << " pixel " << n << "," << m << ": "
                                          << hr_at(x * s + n, y * s + m) << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(SwSurfacesTest, ScaledTriangleUsesTheFinerGrid) {
    sw_renderer_set_scale(2);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(hr_at(x, y), y < 8 && x < 8 - y ? 0x7FFF : 0) << x << "," << y;
}

// Each triangle kind reaches both extra surfaces where the flat one does.
TEST_F(SwSurfacesTest, EveryTriangleKindReachesBothSurfaces) {
    texture_ramp();
    const auto coverage = [] {
        std::vector<bool> out;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) out.push_back(hr_at(640 + x, y) != 0);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) out.push_back(wide_at(104 + x, y) != 0);
        return out;
    };
    const auto draw = [](int kind) {
        switch (kind) {
            case 0: sw_draw_flat_triangle(320, 0, 340, 2, 322, 18, 0x1234); break;
            case 1: sw_draw_gouraud_triangle(320, 0, 0x001F, 340, 2, 0x03E0, 322, 18, 0x7C00); break;
            case 2:
                sw_draw_textured_triangle(320, 0, 0, 0, 340, 2, 20, 2, 322, 18, 2, 18, 0, 0, PAGE_512_15BIT);
                break;
            default:
                sw_draw_shaded_textured_triangle(320, 0, 0, 0, 0x808080, 340, 2, 20, 2, 0x808080, 322, 18, 2, 18,
                                                 0x808080, 0, 0, PAGE_512_15BIT, 0);
        }
    };
    std::vector<bool> flat;
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        wide_424(2);
        draw(kind);
        if (kind == 0) {
            flat = coverage();
            EXPECT_NE(std::count(flat.begin(), flat.end(), true), 0);
        } else {
            EXPECT_EQ(coverage(), flat);
        }
    }
}

TEST_F(SwSurfacesTest, PreciseVerticesRoundHalvesAwayFromZero) {
    // Framebuffer 0 with a 10-column margin: wide x = s * 10 + round(s * p).
    struct Case {
        int scale;
        double precise_x;
        int wide_first, hr_first;
    };
    const Case cases[] = {
        {1, 1.5, 12, -1}, {2, 1.5, 23, 3}, {1, -1.5, 8, -1}, {2, -1.5, 17, 0}, {3, 1.25, 34, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.precise_x);
        sw_renderer_set_scale(c.scale);
        sw_wide_configure(340, 10);
        ASSERT_EQ(sw_wide_set_target(0), 1);
        sw_set_precise_triangle(1, fix16(c.precise_x), 0, fix16(30), 0, fix16(c.precise_x), fix16(30));
        sw_draw_flat_triangle(1, 0, 30, 0, 1, 30, 0x7FFF);
        EXPECT_EQ(g_precise_valid, 0) << "one triangle only";
        EXPECT_EQ(wide_span(0).first, c.wide_first);
        if (c.hr_first >= 0) {
            int first = 0;
            while (hr_at(first, 0) == 0) ++first;
            EXPECT_EQ(first, c.hr_first);
        }
        int vram_first = 0;
        while (vram_at(vram_first, 0) == 0) ++vram_first;
        EXPECT_EQ(vram_first, 1) << "VRAM keeps the integer vertices";
        std::memset(vram, 0, sizeof(u16) * 1024 * 512);
        sw_renderer_set_scale(1);
    }
}

TEST_F(SwSurfacesTest, LinePointsAreBlocksOnTheExtraSurfaces) {
    wide_424(3);
    sw_draw_line(320, 0, 323, 1, 0x7FFF);
    const std::vector<std::pair<int, int>> points = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    for (auto [px, py] : points)
        for (int m = 0; m < 3; ++m)
            for (int n = 0; n < 3; ++n) {
                EXPECT_EQ(hr_at((320 + px) * 3 + n, py * 3 + m), 0x7FFF) << px << "," << py;
                EXPECT_EQ(wide_at((52 + px) * 3 + n, py * 3 + m), 0x7FFF) << px << "," << py;
            }
    EXPECT_EQ(hr_at(321 * 3 + 2, 2), 0x7FFF);
    EXPECT_EQ(hr_at(322 * 3, 2), 0);
    EXPECT_EQ(wide_span(0), std::make_pair(156, 161));
    EXPECT_EQ(wide_span(3), std::make_pair(162, 167));
    EXPECT_EQ(wide_span(6), std::make_pair(-1, -1));
    // The pads and the drawing area's rows bound the blocks too.
    sw_wide_set_view(1, 0, 52, 0);
    sw_set_draw_area(0, 0, 1023, 10);
    sw_draw_line(319, 9, 319, 13, 0x0011);
    sw_draw_line(320, 9, 320, 13, 0x0011);
    EXPECT_EQ(wide_at(155, 27), 0);  // in the left pad
    EXPECT_EQ(wide_at(156, 27), 0x0011);
    EXPECT_EQ(wide_at(158, 32), 0x0011);
    EXPECT_EQ(wide_at(156, 33), 0);  // below the drawing area
    EXPECT_EQ(hr_at(957, 32), 0x0011);
    EXPECT_EQ(hr_at(957, 33), 0);
}

// ---- the widescreen surface and the backdrop stretch ----

TEST_F(SwSurfacesTest, BackdropSpriteStretchesOverTheWholeSurface) {
    texture_ramp();
    for (int s : {1, 2}) {
        for (int backdrop : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "scale " << s << " backdrop " << backdrop);
            wide_424(s);
            s_backdrop = backdrop;
            s_queries = 0;
            sw_draw_textured_rect(320, 4, 320, 2, 0, 0, 0, 0, PAGE_512_15BIT);
            EXPECT_EQ(s_queries, 1);
            const int y = 4 * s;
            if (backdrop) {
                EXPECT_EQ(wide_span(y), std::make_pair(0, s * 424 - 1));
                EXPECT_EQ(wide_at(0, y), 1);                // texel 0
                EXPECT_EQ(wide_at(s * 424 - 1, y), 64);     // texel 319 wrapped to 63
            } else {
                EXPECT_EQ(wide_span(y), std::make_pair(s * 52, s * 372 - 1));
                EXPECT_EQ(wide_at(s * 52, y), 1);
                EXPECT_EQ(wide_at(s * 52 + s * 256, y), 1);  // the sprite wraps at 256 texels
            }
            EXPECT_EQ(wide_span(y + 2 * s), std::make_pair(-1, -1));
        }
    }
}

TEST_F(SwSurfacesTest, BackdropStretchOfRectanglesAndTriangles) {
    struct Case {
        const char *name;
        int backdrop, pct;
        void (*draw)();
        int first, last;  // drawn columns of row 0 at scale 2
    };
    const Case cases[] = {
        {"covering flat rectangle", 0, 0, [] { sw_draw_flat_rect(315, 0, 330, 1, 0x0101); }, 6, 839},
        {"covering and backdrop", 1, 0, [] { sw_draw_flat_rect(315, 0, 330, 1, 0x0101); }, 6, 839},
        {"half-width backdrop tile", 1, 0, [] { sw_draw_flat_rect(320, 0, 160, 1, 0x0101); }, 6, 423},
        {"half-width tile", 0, 0, [] { sw_draw_flat_rect(320, 0, 160, 1, 0x0101); }, 104, 423},
        {"tile at 400 %", 1, 400, [] { sw_draw_flat_rect(470, 0, 20, 1, 0x0101); }, 344, 503},
        {"stretched rectangle", 1, 0,
         [] { sw_draw_textured_rect_scaled(320, 0, 160, 1, 0, 0, 16, 1, 0, 0, 8 | 2 << 7); }, 6, 423},
        {"triangle", 1, 0, [] { sw_draw_flat_triangle(330, 0, 400, 0, 330, 40, 0x0101); }, 26, 211},
        {"precise triangle", 1, 0,
         [] {
             sw_set_precise_triangle(1, fix16(330), 0, fix16(400), 0, fix16(330), fix16(40));
             sw_draw_flat_triangle(330, 0, 400, 0, 330, 40, 0x0101);
         },
         124, 263},
    };
    texture_ramp();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wide_424(2);
        sw_wide_set_view(1, 0, 3, 4);
        s_backdrop = c.backdrop;
        g_ws_bd_stretch_pct = c.pct;
        s_queries = 0;
        c.draw();
        EXPECT_LE(s_queries, 1);
        EXPECT_EQ(wide_span(0), std::make_pair(c.first, c.last));
        sw_wide_set_view(0, 0, 0, 0);
    }
}

TEST_F(SwSurfacesTest, TheBackdropQuestionNeedsTheSwitchAndAWidth) {
    wide_424(1);
    s_backdrop = 1;
    g_ws_bd_stretch_on = 0;
    sw_draw_flat_rect(320, 0, 160, 1, 0x0101);
    EXPECT_EQ(s_queries, 0);
    EXPECT_EQ(wide_span(0), std::make_pair(52, 211));
    g_ws_bd_stretch_on = 1;
    sw_draw_line(320, 1, 330, 1, 0x0101);  // lines are never stretched
    EXPECT_EQ(s_queries, 0);
    sw_wide_configure(0, 0);
    sw_draw_flat_rect(320, 0, 160, 1, 0x0101);
    EXPECT_EQ(s_queries, 0);
    // With no surface at all every operation reaches VRAM only.
    EXPECT_EQ(sw_surfaces_active(), 0);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    EXPECT_EQ(vram_at(0, 0), 0x7FFF);
}

// ---- far coordinates ----

// The line walk starts where the line enters the drawing area; the points it
// draws must be the ones the whole walk would draw, colours included.
TEST_F(SwSurfacesTest, ClippedLinesMatchTheWholeWalk) {
    sw_set_draw_area(100, 100, 139, 129);
    std::vector<u16> want(size_t(1024) * 512, 0);
    u32 seed = 12345;
    const auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % u32(range)) - range / 2;
    };
    for (int i = 0; i < 300; ++i) {
        const int x0 = 120 + next(i < 150 ? 200 : 6000), y0 = 115 + next(i < 150 ? 200 : 6000);
        const int x1 = 120 + next(i < 150 ? 200 : 6000), y1 = 115 + next(i < 150 ? 200 : 6000);
        const u16 c0 = u16(next(0x8000) & 0x7FFF), c1 = u16(next(0x8000) & 0x7FFF);
        sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
        // The whole walk, point by point.
        const long long dx = std::llabs((long long)x1 - x0), dy = std::llabs((long long)y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        const long long n = std::max({dx, dy, 1LL});
        long long err = dx - dy;
        int x = x0, y = y0;
        for (long long k = 0;; ++k) {
            if (x >= 100 && x <= 139 && y >= 100 && y <= 129) {
                u16 c = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const int a = (c0 >> (5 * ch)) & 31, b = (c1 >> (5 * ch)) & 31;
                    c |= u16((a + (k * (b - a)) / n) << (5 * ch));
                }
                want[size_t(y) * 1024 + size_t(x)] = c;
            }
            if (x == x1 && y == y1) break;
            const long long e2 = 2 * err;
            if (e2 >= -dy) {
                err -= dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
        ASSERT_EQ(std::memcmp(vram, want.data(), want.size() * sizeof(u16)), 0) << "line " << i;
    }
}

// Coordinates near +-2^30, far precise values and a 400 % stretch finish at
// once and write nothing outside the surfaces (the sanitizer build checks the
// writes); what does land is where it belongs.
TEST_F(SwSurfacesTest, FarCoordinatesFinishAndStayOnTheSurfaces) {
    texture_ramp();
    wide_424(2);
    s_backdrop = 1;
    g_ws_bd_stretch_pct = 400;
    // Small windows on every surface keep the test quick and show where pixels land.
    sw_set_draw_area(300, 100, 340, 120);
    sw_wide_set_view(1, 0, 200, 200);
    const int big = 1 << 30;
    const int far_values[] = {big, -big, big - 1, -big + 1, INT32_MAX, INT32_MIN};
    for (int a : far_values)
        for (int b : {0, 100, a}) {
            sw_draw_flat_triangle(a, 0, b, 100, 0, a, 0x0101);
            sw_draw_gouraud_triangle(a, b, 0x001F, 0, a, 0x03E0, b, 0, 0x7C00);
            sw_draw_textured_triangle(a, 0, 0, 0, b, b, 255, 255, 0, a, 0, 255, 0, 0, PAGE_512_15BIT);
            sw_draw_shaded_textured_triangle(a, 0, 0, 0, 0x808080, 0, b, 255, 0, 0x808080, b, a, 0, 255, 0x808080, 0,
                                             0, PAGE_512_15BIT, 0);
            sw_draw_flat_rect(a, b, big, big, 0x0202);
            sw_draw_textured_rect(a, b, big, 300, 0, 0, 0, 0, PAGE_512_15BIT);
            sw_draw_textured_rect_scaled(a, b, big, big, 0, 0, 255, 255, 0, 0, PAGE_512_15BIT);
            sw_draw_textured_rect_scaled(b, a, 300, big, 255, 0, 0, 255, 0, 0, PAGE_512_15BIT);
            sw_draw_line(a, b, b, a, 0x0303);
            sw_draw_shaded_line(b, a, 0x001F, a, b, 0x7C00);
            sw_set_precise_triangle(1, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, INT32_MIN);
            sw_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x0404);
        }
    const auto outside = [](int x, int y, int s, int x0, int x1, int y0, int y1) {
        const bool texture = x >= 512 * s && x < 768 * s && y < 256 * s;
        return !texture && (x < x0 || x > x1 || y < y0 || y > y1);
    };
    int strays = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) strays += vram_at(x, y) && outside(x, y, 1, 300, 340, 100, 120);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 2048; ++x) strays += hr_at(x, y) && outside(x, y, 2, 600, 681, 200, 241);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 848; ++x) strays += wide_at(x, y) && outside(x, y, 2, 400, 447, 200, 241);
    EXPECT_EQ(strays, 0);
    EXPECT_NE(wide_at(400, 200), 0);
    sw_set_draw_area(0, 0, 1023, 511);
    sw_wide_set_view(0, 0, 0, 0);
    sw_fill_rect(0, 0, 1024, 512, 0);
    sw_wide_clear(320, 0, 512, 0);
    // A line across all of VRAM's width from far left to far right draws every
    // column, on VRAM and as blocks on the extra surfaces.
    sw_draw_line(-big, 300, big, 300, 0x7FFF);
    for (int x : {0, 511, 1023}) EXPECT_EQ(vram_at(x, 300), 0x7FFF) << x;
    for (int x : {0, 1023, 2047}) EXPECT_EQ(hr_at(x, 601), 0x7FFF) << x;
    EXPECT_EQ(wide_span(600), std::make_pair(0, 847));
    // A tile from far left over far right covers the drawing area and nothing else.
    sw_set_draw_area(10, 400, 20, 401);
    s_backdrop = 0;
    sw_draw_flat_rect(-big, 400, INT32_MAX, 2, 0x1111);
    EXPECT_EQ(vram_at(9, 400), 0);
    EXPECT_EQ(vram_at(10, 400), 0x1111);
    EXPECT_EQ(vram_at(20, 401), 0x1111);
    EXPECT_EQ(vram_at(21, 401), 0);
    EXPECT_EQ(hr_at(41, 803), 0x1111);
    EXPECT_EQ(hr_at(42, 803), 0);
    EXPECT_EQ(wide_span(800), std::make_pair(0, 847));  // covering: the whole surface
}

}  // namespace sw_surfaces_test
