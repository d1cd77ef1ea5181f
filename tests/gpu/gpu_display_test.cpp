/*
 * Checks how GP1 display commands and raw VRAM contents turn into a picture: the reported
 * geometry, the 24-bit row and staging paths, and the single-pixel readers. Tests first write
 * command words, VRAM or the s_d24_ variables and then ask for a result, because all of these are
 * global state shared with the tested code. In 24-bit mode a pixel takes three bytes and a
 * halfword two, so the limits there come from x * 2 and a division by 3. The colour model test
 * replaces the lookup-table services with fakes that count creations and frees.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_test_util.h"

namespace {

using DisplayTest = GpuTest;

struct DisplayCase {
    const char *name;
    std::vector<u32> gp1;
    GpuDisplayInfo expected;
};

// The vertical range is start | end << 10. For 40..240 the height is 200 and the centre 140,
// against 136 for the NTSC window 16..256, hence screen_offset_y 4. In 24-bit mode frame_height
// stays 240 and the gap goes to top_pad, 40 - 16 = 24; interlacing doubles all of these. PAL
// 20..308 interlaced would be 576 lines and is capped at 512. Horizontally, 0x260..0xC60 spans
// 2560 cycles, / 8 = 320 pixels.
TEST_F(DisplayTest, DescriptionFollowsTheDisplayCommands) {
    // fields: x y width height frame_height top_pad top_skip screen_offset_y depth24 disabled
    const DisplayCase cases[] = {
        {"reset registers", {}, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"start and enable", {0x05000000 | 64 | 100 << 10, 0x03000000}, {64, 100, 256, 240, 240, 0, 0, 0, 0, 0}},
        {"320 wide", {0x08000001, 0x06000000 | 0x260 | 0xC60 << 12}, {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}},
        {"reversed range 640", {0x08000003, 0x06000000 | 0xC00 | 0x200 << 12}, {0, 0, 640, 240, 240, 0, 0, 0, 0, 1}},
        {"reversed range 368", {0x08000040, 0x06000000 | 0xC00 | 0xC00 << 12}, {0, 0, 368, 240, 240, 0, 0, 0, 0, 1}},
        {"one cycle", {0x06000000 | 0x200 | 0x201 << 12}, {0, 0, 4, 240, 240, 0, 0, 0, 0, 1}},
        {"NTSC 24-bit 0..300", {0x08000010, 0x07000000 | 0 | 300 << 10}, {0, 0, 256, 240, 240, 0, 16, 0, 1, 1}},
        {"NTSC 15-bit 0..300", {0x07000000 | 0 | 300 << 10}, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"PAL 20..308", {0x08000008, 0x07000000 | 20 | 308 << 10}, {0, 0, 256, 288, 288, 0, 0, 1, 0, 1}},
        {"PAL interlaced 20..308", {0x0800000C, 0x07000000 | 20 | 308 << 10}, {0, 0, 256, 512, 512, 0, 0, 2, 0, 1}},
        {"NTSC interlaced 16..256", {0x08000004, 0x07000000 | 16 | 256 << 10}, {0, 0, 256, 480, 480, 0, 0, 0, 0, 1}},
        {"NTSC empty range", {0x07000000 | 100 | 100 << 10}, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"PAL empty range", {0x08000008, 0x07000000 | 100 | 100 << 10}, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"interlaced empty range", {0x08000004, 0x07000000 | 5 | 1 << 10}, {0, 0, 256, 480, 480, 0, 0, 0, 0, 1}},
        {"offset centre", {0x07000000 | 40 | 240 << 10}, {0, 0, 256, 200, 200, 0, 0, 4, 0, 1}},
        {"24-bit low range", {0x08000010, 0x07000000 | 40 | 240 << 10}, {0, 0, 256, 200, 240, 24, 0, 4, 1, 1}},
        {"24-bit interlaced", {0x08000034, 0x07000000 | 40 | 240 << 10}, {0, 0, 256, 400, 480, 48, 0, 8, 1, 1}},
        {"nothing visible", {0x07000000 | 300 | 400 << 10}, {0, 0, 256, 0, 0, 0, 0, 0, 0, 1}},
        {"nothing visible 24-bit", {0x08000010, 0x07000000 | 300 | 400 << 10}, {0, 0, 256, 0, 240, 0, 0, 0, 1, 1}},
        {"nothing visible 24-bit interlaced",
         {0x08000034, 0x07000000 | 300 | 400 << 10},
         {0, 0, 256, 0, 480, 0, 0, 0, 1, 1}},
    };
    for (const DisplayCase &c : cases) {
        // GP1 0x00 resets the registers, so settings of the previous row cannot leak into this
        // one.
        gpu_write_gp1(0x00000000);
        for (u32 word : c.gp1) gpu_write_gp1(word);
        GpuDisplayInfo info;
        // A field that is not filled in keeps 0x5A5A5A5A and fails, where a zeroed struct could
        // hide it.
        std::memset(&info, 0x5A, sizeof info);
        gpu_get_display_info(&info);
        const GpuDisplayInfo &e = c.expected;
        const s32 got[10] = {info.x,       info.y,        info.width,           info.height,  info.frame_height,
                             info.top_pad, info.top_skip, info.screen_offset_y, info.depth24, info.disabled};
        const s32 want[10] = {e.x,       e.y,        e.width,           e.height,  e.frame_height,
                              e.top_pad, e.top_skip, e.screen_offset_y, e.depth24, e.disabled};
        EXPECT_EQ(std::vector<s32>(got, got + 10), std::vector<s32>(want, want + 10)) << c.name;
    }
}

// Writes bytes into VRAM row 0 as a 24-bit picture sees them.
void put_bytes(int row, int byte_offset, const std::vector<u8> &bytes) {
    // A row is 1024 halfwords or 2048 bytes, so the row is scaled before the cast and byte_offset
    // applied after it.
    u8 *base = reinterpret_cast<u8 *>(vram + size_t(row) * 1024);
    std::memcpy(base + byte_offset, bytes.data(), bytes.size());
}

// Column 1000 is byte 2000, which leaves 48 bytes of the row: 16 of the 20 pixels.
TEST_F(DisplayTest, TwentyFourBitRowsStopAtTheRowEnd) {
    put_bytes(3, 2000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    GpuDisplayInfo info{};
    info.x = 1000;
    info.y = 3;
    std::vector<u32> out(20, 0);
    gpu_depth24_present_row(&info, 0, out.data(), 20);
    EXPECT_EQ(out[0], 0xFF112233u);
    EXPECT_EQ(out[1], 0xFF445566u);
    // (2045 - 2000) / 3 + 1 = 16 pixels fit; the rest is black.
    for (int k = 16; k < 20; ++k) EXPECT_EQ(out[k], 0xFF000000u) << k;
    // Column 1023 starts at byte 2046; the two bytes left are no whole pixel, so all 20 are black.
    info.x = 0x3FF;
    gpu_depth24_present_row(&info, 0, out.data(), 20);
    for (u32 p : out) EXPECT_EQ(p, 0xFF000000u);
}

TEST_F(DisplayTest, StagingPlacesThePictureAndBlanksTheMargin) {
    gpu_write_gp1(0x08000010);
    gpu_write_gp1(0x07000000 | 40 | 240 << 10);  // top_pad 24, height 200
    std::vector<u8> six_pixels;
    for (int i = 0; i < 6; ++i) six_pixels.insert(six_pixels.end(), {0x10, 0x20, 0x30});
    for (int r = 0; r < 200; ++r) put_bytes(r, 0, six_pixels);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int width = 10;
    // The odd fill value proves that staging writes the black border itself instead of relying on
    // a cleared frame.
    std::vector<u32> frame(size_t(width) * info.frame_height, 0x12345678);
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, frame.data(), width, 0), 200);
    EXPECT_EQ(frame[0], 0xFF000000u);
    EXPECT_EQ(frame[24 * width], 0xFF102030u);
    EXPECT_EQ(frame[(24 + 199) * width + 5], 0xFF102030u);
    EXPECT_EQ(frame[(24 + 199) * width + 6], 0xFF000000u);
    EXPECT_EQ(frame[(24 + 200) * width], 0xFF000000u);

    // The trailing margin blanks columns 7..9; uploads that covered only six
    // halfwords (four pixels) move the blank to column 4.
    s_d24_upload_x1 = 0;
    gpu_depth24_stage_scanout(&info, frame.data(), width, 3);
    EXPECT_EQ(frame[24 * width + 5], 0xFF102030u);
    s_d24_upload_x1 = 6;
    gpu_depth24_stage_scanout(&info, frame.data(), width, 3);
    EXPECT_EQ(frame[24 * width + 3], 0xFF102030u);
    EXPECT_EQ(frame[24 * width + 4], 0xFF000000u);
    s_d24_upload_x1 = 0;

    std::vector<u32> untouched(4, 7);
    EXPECT_EQ(gpu_depth24_stage_scanout(nullptr, untouched.data(), 2, 0), 0);
    GpuDisplayInfo empty{};
    EXPECT_EQ(gpu_depth24_stage_scanout(&empty, untouched.data(), 2, 0), 0);
    EXPECT_EQ(untouched, std::vector<u32>(4, 7));
}

// s_d24_upload_x1 is an extent in halfwords. A range with a new height (184 lines after 240)
// clears it and sets the present hold to 3; repeating the same height keeps it.
TEST_F(DisplayTest, RangeChangesRestartTheSpanAndHoldPresents) {
    gpu_write_gp1(0x08000010);
    gpu_write_gp1(0x07000000 | 16 | 256 << 10);
    s_d24_upload_x1 = 500;
    gpu_write_gp1(0x07000000 | 16 | 256 << 10);
    EXPECT_EQ(s_d24_upload_x1, 500) << "same height";
    gpu_write_gp1(0x07000000 | 16 | 200 << 10);
    EXPECT_EQ(s_d24_upload_x1, 0);
    EXPECT_EQ(s_d24_present_hold, 3);
    s_d24_present_hold = 0;
    s_d24_upload_x1 = 500;
    gpu_write_gp1(0x07000000 | 50 | 50 << 10);
    EXPECT_EQ(s_d24_upload_x1, 0);
    EXPECT_EQ(s_d24_prev_disp_h, 184) << "an empty range keeps the last height";
    s_d24_upload_x1 = 500;
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(s_d24_upload_x1, 0) << "a depth change restarts the span";
    s_d24_upload_x1 = 300;
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(s_d24_upload_x1, 0);
    // A pending hold makes the tick report 1; loading a state cancels it.
    s_d24_present_hold = 2;
    s_d24_present_skip = 1;
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(s_d24_present_hold, 0);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

TEST_F(DisplayTest, RgbLimit) {
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 100) << "15-bit display";
    gpu_write_gp1(0x08000010);
    // 30 halfwords are 60 bytes, or 20 pixels from column 0. From column 29 two bytes remain, and
    // column 40 lies beyond the extent, so both give 0.
    s_d24_upload_x1 = 30;
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 20);
    EXPECT_EQ(gpu_depth24_rgb_limit(1024, 5), 5);
    EXPECT_EQ(gpu_depth24_rgb_limit(29, 100), 0) << "one halfword is not a pixel";
    EXPECT_EQ(gpu_depth24_rgb_limit(40, 100), 0);
    EXPECT_EQ(gpu_depth24_rgb_limit(40, 0), 0);
}

TEST_F(DisplayTest, PixelReaders) {
    // A five-bit 31 must become 255, which a plain shift by 3 (248) would miss, and 1 becomes 8.
    vram[2 * 1024 + 5] = 0x7FFF;
    vram[2 * 1024 + 6] = 0x0421;
    GpuDisplayInfo info{};
    // The extra 1024 checks that columns wrap back to 5; the y of 512 further down does the same
    // for rows.
    info.x = 5 + 1024;
    info.y = 2;
    u8 r, g, b;
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 255, 255}));
    gpu_display_pixel_rgb(&info, 1, 0, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{8, 8, 8}));
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 512), 0xFF080808u);

    std::vector<u16> copy(1024 * 512, 0);
    copy[2 * 1024 + 5] = 0x001F;
    gpu_display_pixel_rgb_in(copy.data(), &info, 0, 0, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 0, 0}));

    info.depth24 = 1;
    info.x = 1000;
    put_bytes(2, 2000, {1, 2, 3});
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{1, 2, 3}));
    // Pixel 15 uses bytes 2045 to 2047, the last three of the row; pixel 16 would start at 2048.
    EXPECT_EQ(gpu_display_pixel_argb(&info, 15, 0) >> 24, 0xFFu);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 16, 0), 0xFF000000u) << "past the row end";
}

struct FakeLut {
    int kind;
};
std::vector<int> s_created;
int s_destroyed = 0;

void use_fake_luts() {
    GpuServices s{};
    s.screen_kind_from_name = [](const char *name, int *out) {
        const char *names[] = {"raw", "crt", "composite", "trinitron"};
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(name, names[i]) == 0) {
                *out = i;
                return 1;
            }
        return 0;
    };
    s.color_lut_create = [](int kind, float, int) {
        s_created.push_back(kind);
        return reinterpret_cast<ColorLut *>(new FakeLut{kind});
    };
    s.color_lut_is_passthrough = [](const ColorLut *t) {
        return reinterpret_cast<const FakeLut *>(t)->kind == 2 ? 1 : 0;
    };
    // The colour answered is the kind number itself, so a pixel read tells which table was
    // applied.
    s.color_lut_map555 = [](const ColorLut *t, u16, u8 *r, u8 *g, u8 *b) {
        *r = *g = *b = u8(reinterpret_cast<const FakeLut *>(t)->kind);
    };
    s.color_lut_destroy = [](ColorLut *t) {
        ++s_destroyed;
        delete reinterpret_cast<FakeLut *>(t);
    };
    gpu_set_services(&s);
}

// A known PSX_SCREEN name wins over the kind argument (trinitron gives 3 although 1 was asked for)
// and an unknown name falls back to it. Kind 7, the name raw and the pass-through kind 2 use no
// table, so red 0x1F expands to 255.
TEST_F(DisplayTest, ScreenColourModel) {
    use_fake_luts();
    GpuDisplayInfo info{};
    u8 r, g, b;
    struct Case {
        int kind;
        const char *env;
        int expected_red;  // the fake table answers its kind, no table the plain expansion
    };
    vram[0] = 0x001F;
    const Case cases[] = {
        {1, nullptr, 1}, {7, nullptr, 255}, {1, "trinitron", 3}, {1, "bogus", 1}, {2, nullptr, 255}, {3, "raw", 255},
    };
    for (const Case &c : cases) {
        if (c.env)
            setenv("PSX_SCREEN", c.env, 1);
        else
            unsetenv("PSX_SCREEN");
        // Two neighbouring rows both ask for kind 1 with different environment values. Going
        // through kind 0, with a read in between, makes the next call a change of kind again.
        gpu_set_screen_kind(0);
        gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
        gpu_set_screen_kind(c.kind);
        gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
        EXPECT_EQ(r, c.expected_red) << c.kind << " " << (c.env ? c.env : "");
    }
    // The environment outlives the test, so the variable is removed. Selecting kind 0 and reading
    // once more retires the last table before creations and frees are compared.
    unsetenv("PSX_SCREEN");
    gpu_set_screen_kind(0);
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ(s_destroyed, int(s_created.size())) << "every table is freed";
    gpu_set_services(nullptr);
}

}  // namespace
