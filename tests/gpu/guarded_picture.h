// A read-out's destination for tests: a picture buffer whose every row is
// followed by guard pixels and whose last row by guard rows, so a read-out that
// writes outside the buffer's width, height or pitch changes a guard (and,
// with no guards, runs off the allocation, which ASan reports).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "gpu_render.h"

struct GuardedPicture {
    static constexpr u32 GUARD = 0xA5C3E1F7u, UNWRITTEN = 0x01020304u;
    int width, height, pad, below;
    std::vector<u32> words;

    GuardedPicture(int w, int h, int pad_pixels = 3, int rows_below = 2)
        : width(w),
          height(h),
          pad(pad_pixels),
          below(rows_below),
          words(std::size_t(w + pad_pixels) * std::size_t(h + rows_below), GUARD) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = UNWRITTEN;
    }
    u32 &at(int x, int y) { return words[std::size_t(y) * std::size_t(width + pad) + std::size_t(x)]; }
    GpuPixelBuffer buffer() { return {words.data(), width, height, (width + pad) * 4}; }
    // Guards overwritten; 0 when the read-out stayed inside.
    int guards_changed() {
        int changed = 0;
        for (int y = 0; y < height + below; ++y)
            for (int x = 0; x < width + pad; ++x)
                if ((y >= height || x >= width) && at(x, y) != GUARD) ++changed;
        return changed;
    }
    // Pixels of the buffer the read-out wrote, counted as the rectangle from
    // the top left that no longer holds the fill.
    int written() {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += at(x, y) != UNWRITTEN;
        return n;
    }
};

// Buffer shapes against a picture of w x h, as a table the read-out tests
// walk; pixels written is the overlap of the two.
struct PictureShape {
    const char *name;
    int dw, dh;   // added to the picture's width and height
    bool single;  // one pixel whatever the picture
    int buffer_w(int w) const { return single ? 1 : w + dw; }
    int buffer_h(int h) const { return single ? 1 : h + dh; }
};
inline constexpr PictureShape PICTURE_SHAPES[] = {
    {"exact", 0, 0, false},    {"narrower", -7, 0, false}, {"wider", 9, 0, false},
    {"shorter", 0, -5, false}, {"taller", 0, 6, false},    {"narrower and shorter", -31, -17, false},
    {"one pixel", 0, 0, true},
};

// A read-out of a w x h picture into a buffer of each shape: it writes the
// overlap, says so, and changes no guard; the same into an allocation of
// exactly the buffer, for ASan.
inline void expect_read_out_inside(const std::string &name, int picture_w, int picture_h,
                                   const std::function<int(const GpuPixelBuffer *)> &read) {
    for (const PictureShape &shape : PICTURE_SHAPES) {
        SCOPED_TRACE(name + ", buffer " + shape.name);
        const int bw = shape.buffer_w(picture_w), bh = shape.buffer_h(picture_h);
        const int overlap = std::min(bw, picture_w) * std::min(bh, picture_h);
        GuardedPicture guarded(bw, bh);
        const GpuPixelBuffer out = guarded.buffer();
        EXPECT_EQ(read(&out), overlap);
        EXPECT_EQ(guarded.written(), overlap);
        EXPECT_EQ(guarded.guards_changed(), 0);
        std::vector<u32> exact(std::size_t(bw) * std::size_t(bh));
        const GpuPixelBuffer tight{exact.data(), bw, bh, bw * 4};
        EXPECT_EQ(read(&tight), overlap);
    }
}
