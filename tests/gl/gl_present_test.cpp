// Where presents place the picture and the on-screen images; no context needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_internal.h"

namespace {

// Compares field by field, so a test can check a whole rectangle in one expectation.
bool same(GlRect a, GlRect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

TEST(GlPresentPlacement, PictureRectangleLetterboxesAndPillarboxes) {
    // Window size, the forced 4:3 switch, the display aspect and the expected rectangle. For 641 x
    // 481 the height is 641 * 3 / 4 = 480 after truncation, and half of the one spare line is 0,
    // so the picture starts at y 0.
    struct Case {
        int w, h, force43, num, den;
        GlRect want;
    } cases[] = {
        {640, 600, 0, 4, 3, {0, (600 - 480) >> 1, 640, 480}},  // taller: bars above and below
        {641, 481, 0, 4, 3, {0, 0, 641, 480}},                  // odd remainder goes below
        {1000, 480, 0, 4, 3, {(1000 - 640) / 2, 0, 640, 480}},  // wider: bars left and right
        {1280, 960, 0, 4, 3, {0, 0, 1280, 960}},
        {1280, 720, 0, 16, 9, {0, 0, 1280, 720}},
        {1280, 720, 1, 16, 9, {160, 0, 960, 720}},  // forced 4:3 ignores the aspect
        {1280, 960, 0, 0, 3, {0, 0, 1280, 960}},    // a bad aspect stands for 4:3
    };
    // The forced case works from the height: 720 * 4 / 3 = 960 wide, with (1280 - 960) / 2 = 160
    // on either side.
    for (const Case &c : cases)
        EXPECT_TRUE(same(gl_picture_rect(c.w, c.h, c.force43, c.num, c.den), c.want)) << c.w << "x" << c.h;
}

TEST(GlPresentPlacement, AreaFilterOnlyWhenTheScaledSourceShrinksPastAQuarter) {
    // The ratio is scale times source size over target size, here 4 * 320 / 640.
    EXPECT_TRUE(gl_present_downscales(4, 320, 240, 640, 480));    // ratio 2.0
    EXPECT_FALSE(gl_present_downscales(4, 320, 240, 1280, 960));  // ratio 1.0
    // The ratio would be 3.2 across, yet an unscaled source does not take the area filter.
    EXPECT_FALSE(gl_present_downscales(1, 320, 240, 100, 100));   // scale 1 never
    // Across it is 2 * 320 / 1280 = 0.5, but down it is 2 * 240 / 300 = 1.6.
    EXPECT_TRUE(gl_present_downscales(2, 320, 240, 1280, 300));   // one axis is enough
    // An empty target answers no, although a ratio cannot be formed for it.
    EXPECT_FALSE(gl_present_downscales(4, 320, 240, 0, 480));
}

TEST(GlPresentPlacement, CpuFrameShrinksShortFramesAndCropsToTheVisibleWidth) {
    // Receives the texture coordinate of the right edge, which is the share of the frame's width
    // that is shown.
    float right = 0;
    const GlRect full{0, 0, 1280, 960};
    // 176 lines of 240 take 960 * 176 / 240 = 704 window lines, centred with (960 - 704) / 2 = 128
    // above.
    EXPECT_TRUE(same(gl_cpu_frame_rect(full, 320, 176, 0, &right), {0, 128, 1280, 704}));
    EXPECT_FLOAT_EQ(right, 1.0f);
    // From 192 lines up the frame fills the picture's full height, and 480 lines are not treated
    // as twice as tall.
    for (int lines : {192, 240, 480})
        EXPECT_TRUE(same(gl_cpu_frame_rect(full, 320, lines, 0, &right), full)) << lines;
    // Showing 256 of 320 columns narrows the rectangle to 1280 * 256 / 320 = 1024. It stays at the
    // left edge and is not centred.
    EXPECT_TRUE(same(gl_cpu_frame_rect(full, 320, 240, 256, &right), {0, 0, 1024, 960}));
    EXPECT_FLOAT_EQ(right, 256.0f / 320.0f);
    EXPECT_TRUE(same(gl_cpu_frame_rect(full, 320, 240, 320, &right), full));  // not below the width: no crop
}

TEST(GlPresentPlacement, HeldWindowCopyKeepsItsAspect) {
    EXPECT_TRUE(same(gl_hold_copy_rect(640, 480, 1280, 960), {0, 0, 1280, 960}));
    // The full height gives 960 * 640 / 480 = 1280 columns, which leaves 160 on each side.
    EXPECT_TRUE(same(gl_hold_copy_rect(640, 480, 1600, 960), {160, 0, 1280, 960}));  // narrower copy
    // Here the width is the limit: 480 lines fit, with (960 - 480) / 2 = 240 above and below.
    EXPECT_TRUE(same(gl_hold_copy_rect(1280, 480, 1280, 960), {0, 240, 1280, 480}));  // wider copy
}

TEST(GlPresentSwapTiming, GapsFillOneMillisecondBucketsUpTo63) {
    ::setenv("PSX_PRESENT_TIMING", "1", 1);
    // The switch takes effect on a reload, so each change of the variable is followed by one.
    gl_swap_timing_reload();
    // The buckets are shared by the whole process and are not emptied here, so the checks compare
    // with these starting values.
    const u64 before63 = gl_swap_gap_bucket(63), before5 = gl_swap_gap_bucket(5);
    // The arguments are a time and its ticks per second, so at 1000 one tick is a millisecond. A
    // gap needs two notes; this one gives the starting time.
    gl_swap_timing_note(1000, 1000);
    gl_swap_timing_note(1070, 1000);  // 70 ms
    gl_swap_timing_note(1075, 1000);  // 5 ms
    // A gap of 70 ms is beyond the last bucket and is counted in bucket 63.
    EXPECT_EQ(gl_swap_gap_bucket(63), before63 + 1);
    EXPECT_EQ(gl_swap_gap_bucket(5), before5 + 1);

    char json[1024];
    const int last = gl_renderer_swap_timing_json(json, sizeof json);
    EXPECT_EQ(last, 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text is a fragment of members without enclosing braces.
    EXPECT_EQ(std::string(json).rfind("\"measured\":1,\"gap_ms\":[", 0), 0u) << json;
    EXPECT_EQ(std::string(json).back(), ']');
    // The prefix takes 23 characters, which leaves room for six more and the terminator, so the
    // list of buckets has to be cut short.
    char small[30];
    EXPECT_GT(gl_renderer_swap_timing_json(small, sizeof small), 0);  // stops when full, still terminated
    EXPECT_LT(std::strlen(small), sizeof small);

    ::setenv("PSX_PRESENT_TIMING", "0", 1);
    gl_swap_timing_reload();
    gl_swap_timing_note(2000, 1000);
    gl_swap_timing_note(2100, 1000);
    // The 100 ms gap would have gone into bucket 63 if timing were still on.
    EXPECT_EQ(gl_swap_gap_bucket(63), before63 + 1);
    ::unsetenv("PSX_PRESENT_TIMING");
}

TEST(GlPresentNoContext, EveryPresentIsANoOpAndTheGetterSaysSo) {
    // Needs a process in which no context is current in the renderer. The answer -2 is distinct
    // from the intervals -1, 0 and 1.
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
    // The blank, VRAM and CPU presents return nothing, so an unchanged swap count is what shows
    // that they did no work.
    const u64 swaps = gl_renderer_swap_count();
    gl_renderer_present_blank();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const u32 frame[4] = {};
    gl_renderer_present(frame, 2, 2, 0, 0, 0, GlMoviePosition{});
    EXPECT_EQ(gl_renderer_swap_count(), swaps);
}

}  // namespace
