// The software rasteriser's picture read-outs into buffers narrower, wider,
// shorter and taller than the picture: each writes the overlap and nothing
// outside the buffer (run under the sanitizers too).
#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "gpu/guarded_picture.h"
#include "gpu_test_util.h"
#include "sw_state.h"

namespace sw_readout_test {

// Starts and ends each test with the wide surface configured to zero size. The tests below give it
// a size of their own, which must not carry over into the next test.
class SwReadOut : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        sw_wide_configure(0, 0);
    }
    void TearDown() override {
        sw_wide_configure(0, 0);
        GpuTest::TearDown();
    }
};

// One read-out to try. The picture size is the whole output in buffer pixels at that scale, so 320
// x 240 at scale 3 is listed as 960 x 720.
struct ReadOut {
    const char *name;
    int scale;
    int picture_w, picture_h;
    std::function<int(const GpuPixelBuffer *)> read;
};

TEST_F(SwReadOut, EveryReadOutStaysInsideItsBuffer) {
    // The 320 x 240 display taken at 1000, 500 runs past VRAM's right and bottom edges (1320 >
    // 1024, 740 > 512). The last entry asks for rows 480 to 579 of 512, and its picture still
    // counts as 100 rows tall.
    const ReadOut readouts[] = {
        {"display", 1, 320, 240, [](const GpuPixelBuffer *out) { return sw_render_display(out, 1000, 500, 320, 240); }},
        {"display at scale 2", 2, 640, 480,
         [](const GpuPixelBuffer *out) { return sw_render_display_hires(out, 1000, 500, 320, 240); }},
        {"display at scale 3", 3, 960, 720,
         [](const GpuPixelBuffer *out) { return sw_render_display_hires(out, 0, 0, 320, 240); }},
        {"wide rows at scale 2", 2, 2 * 426, 2 * 240,
         [](const GpuPixelBuffer *out) { return sw_render_wide_display(out, 0, 0, 240, nullptr, nullptr); }},
        {"wide rows past the bottom", 1, 426, 100,
         [](const GpuPixelBuffer *out) { return sw_render_wide_display(out, 0, 480, 100, nullptr, nullptr); }},
    };
    for (const ReadOut &r : readouts) {
        sw_renderer_set_scale(r.scale);
        // The width is 320 plus a 53-column margin on both sides. The target is chosen and cleared
        // after this, once the surface has its size.
        sw_wide_configure(426, 53);
        ASSERT_EQ(sw_wide_set_target(0), 1);
        sw_wide_clear(0, 0, 512, 0x7FFF);
        expect_read_out_inside(r.name, r.picture_w, r.picture_h, r.read);
        // A buffer the read-out cannot use is not written at all.
        GuardedPicture guarded(8, 8);
        // Eight 32-bit pixels need 32 bytes a row, so a pitch of 28 is too short, and 42 is not a
        // whole number of pixels. The other three have a usable pitch of 44 but a zero width, a
        // negative height or no memory.
        for (const GpuPixelBuffer bad :
             {GpuPixelBuffer{guarded.words.data(), 8, 8, 28}, GpuPixelBuffer{guarded.words.data(), 8, 8, 42},
              GpuPixelBuffer{guarded.words.data(), 0, 8, 44}, GpuPixelBuffer{guarded.words.data(), 8, -1, 44},
              GpuPixelBuffer{nullptr, 8, 8, 44}}) {
            SCOPED_TRACE(std::string(r.name) + ", unusable buffer");
            EXPECT_EQ(r.read(&bad), 0);
            EXPECT_EQ(guarded.written(), 0);
            EXPECT_EQ(guarded.guards_changed(), 0);
        }
    }
}

// The wide read-out says the picture's size whether or not a buffer is given;
// far rows and sizes cost nothing and write nothing outside.
TEST_F(SwReadOut, TheWideReadOutSaysItsSizeAndTakesAnyRows) {
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    ASSERT_EQ(sw_wide_set_target(0), 1);
    struct Case {
        int y, h;
        int width, height;  // said
    };
    // The size said is 400 x 2 columns by h x 2 rows, wherever the rows start. INT_MAX / 2 rows
    // give INT_MAX - 1, the tallest even height an int can hold, and no rows or negative rows give
    // 0 x 0.
    const Case cases[] = {{0, 240, 800, 480},
                          {500, 40, 800, 80},
                          {INT_MIN, 8, 800, 16},
                          {INT_MAX, 1, 800, 2},
                          {0, INT_MAX / 2, 800, INT_MAX - 1},
                          {0, 0, 0, 0},
                          {0, -5, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.y << " + " << c.h);
        int w = 0, h = 0;
        EXPECT_EQ(sw_render_wide_display(nullptr, 0, c.y, c.h, &w, &h), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        GuardedPicture guarded(64, 4);
        const GpuPixelBuffer out = guarded.buffer();
        // The count is the overlap with the 64 x 4 buffer, even for rows far off the surface: one
        // row at scale 2 is 2 high and gives 64 * 2 = 128.
        EXPECT_EQ(sw_render_wide_display(&out, 0, c.y, c.h, &w, &h), 64 * std::min(4, c.height));
        EXPECT_EQ(guarded.guards_changed(), 0);
    }
}

}  // namespace sw_readout_test
