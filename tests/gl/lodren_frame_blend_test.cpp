// Averaging each frame with the previous one, in place, on 32-bit pixels.
#include <gtest/gtest.h>

#include <vector>

#include "lodren_frame_blend.h"

namespace {

// Owns one blend state for the length of a test: the destructor also runs when a failed ASSERT
// leaves the test early.
struct Blend {
    FrameBlendState *state = lodren_frame_blend_create();
    ~Blend() { lodren_frame_blend_destroy(state); }
};

// Rows are tightly packed, so callers pass width * 4 as the stride in bytes.
std::vector<uint32_t> frame(int width, int height, uint32_t value) {
    return std::vector<uint32_t>(std::size_t(width) * height, value);
}

TEST(FrameBlend, ByteMeanRoundsDown) {
    // Widths 4 and 7 cover the four-pixel steps and the pixels after them.
    for (int width : {4, 7}) {
        SCOPED_TRACE(width);
        Blend b;
        // Byte by byte from the top: (FF + 00) / 2, (00 + FF) / 2 and (FF + 00) / 2 are 127 = 7F,
        // and (01 + 02) / 2 is 1 after rounding down. A carry between neighbouring bytes would
        // change the result.
        auto first = frame(width, 2, 0xFF00FF01u);
        auto second = frame(width, 2, 0x00FF0002u);
        EXPECT_EQ(lodren_frame_blend_apply(b.state, first.data(), width, 2, width * 4), 0);
        EXPECT_EQ(first[0], 0xFF00FF01u);
        EXPECT_EQ(lodren_frame_blend_apply(b.state, second.data(), width, 2, width * 4), 1);
        for (uint32_t p : second) EXPECT_EQ(p, 0x7F7F7F01u);
    }
}

TEST(FrameBlend, HoldsTheUnblendedFrame) {
    Blend b;
    const int w = 5, h = 3;
    std::vector<uint32_t> a(w * h), bb(w * h), c(w * h);
    for (int i = 0; i < w * h; ++i) {
        a[i] = 0x10203040u + uint32_t(i);
        bb[i] = 0x50607080u + uint32_t(i) * 3;
        c[i] = 0x00000000u;
    }
    // The blend overwrites bb, so its input is kept here for both expectations below.
    const std::vector<uint32_t> b_in = bb;
    lodren_frame_blend_apply(b.state, a.data(), w, h, w * 4);
    ASSERT_EQ(lodren_frame_blend_apply(b.state, bb.data(), w, h, w * 4), 1);
    for (int i = 0; i < w * h; ++i) {
        const uint32_t x = a[i], y = b_in[i];
        // Shared bits plus half the differing bits; the mask drops the bit that each byte's shift
        // pushes into the byte below. For the low byte at i = 1: 0x41 and 0x83 share 0x01 and
        // differ by 0xC2, giving 0x01 + 0x61 = 0x62, the mean of 65 and 131.
        EXPECT_EQ(bb[i], (x & y) + (((x ^ y) >> 1) & 0x7F7F7F7Fu)) << i;
    }
    // The next blend uses B as it came in, not the averaged output.
    ASSERT_EQ(lodren_frame_blend_apply(b.state, c.data(), w, h, w * 4), 1);
    // Zeros blended with B give half of B. At i = 0 that is 0x28303840; had the averaged output
    // been held, it would be 0x18202830.
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(c[i], (b_in[i] >> 1) & 0x7F7F7F7Fu) << i;
}

TEST(FrameBlend, StrideGapsAreLeftAlone) {
    Blend b;
    const int w = 6, h = 2, stride_pixels = 9;
    std::vector<uint32_t> a(stride_pixels * h, 0x02020202u), c(stride_pixels * h, 0x04040404u);
    // Three marker pixels follow the six visible ones in each row; a blend running over the whole
    // stride would alter them.
    for (int y = 0; y < h; ++y)
        for (int x = w; x < stride_pixels; ++x) c[y * stride_pixels + x] = 0xABCDEF01u;
    lodren_frame_blend_apply(b.state, a.data(), w, h, stride_pixels * 4);
    ASSERT_EQ(lodren_frame_blend_apply(b.state, c.data(), w, h, stride_pixels * 4), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride_pixels; ++x)
            EXPECT_EQ(c[y * stride_pixels + x], x < w ? 0x03030303u : 0xABCDEF01u) << x << "," << y;
}

TEST(FrameBlend, StartsUnblendedAfterStartResizeAndReset) {
    Blend b;
    // A uniform colour averages to itself, so small and big can be passed repeatedly and only the
    // return value tells whether a blend ran.
    auto small = frame(4, 4, 0x80808080u);
    auto big = frame(8, 4, 0x80808080u);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, small.data(), 4, 4, 16), 0);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, small.data(), 4, 4, 16), 1);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, big.data(), 8, 4, 32), 0);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, big.data(), 8, 4, 32), 1);
    lodren_frame_blend_reset(b.state);
    // Had the held 0x80 bytes survived the reset, white would come back as 0xBF.
    auto white = frame(8, 4, 0xFFFFFFFFu);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, white.data(), 8, 4, 32), 0);
    EXPECT_EQ(white[0], 0xFFFFFFFFu);
    // Back to the smaller size: the buffer is big enough, still a new start.
    EXPECT_EQ(lodren_frame_blend_apply(b.state, small.data(), 4, 4, 16), 0);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, small.data(), 4, 4, 16), 1);
}

TEST(FrameBlend, ApplyHoldingNeverPrimes) {
    Blend b;
    auto a = frame(4, 2, 0x00000000u);
    auto c = frame(4, 2, 0x20202020u);
    EXPECT_EQ(lodren_frame_blend_apply_holding(b.state, c.data(), 4, 2, 16), 0);
    EXPECT_EQ(lodren_frame_blend_apply_holding(b.state, c.data(), 4, 2, 16), 0);
    EXPECT_EQ(c[0], 0x20202020u);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, a.data(), 4, 2, 16), 0);
    // Blends against the held frame each time, leaving it held.
    for (int round = 0; round < 2; ++round) {
        // Made anew each round because the blend works in place. If the call had stored d, round
        // two would average 0x20 with 0x20 and not reach 0x10.
        auto d = frame(4, 2, 0x20202020u);
        EXPECT_EQ(lodren_frame_blend_apply_holding(b.state, d.data(), 4, 2, 16), 1);
        EXPECT_EQ(d[3], 0x10101010u);
    }
    auto wide = frame(6, 2, 0x20202020u);
    EXPECT_EQ(lodren_frame_blend_apply_holding(b.state, wide.data(), 6, 2, 24), 0);
    EXPECT_EQ(lodren_frame_blend_apply_holding(b.state, wide.data(), 6, 2, 24), 0);
    EXPECT_EQ(wide[0], 0x20202020u);
}

TEST(FrameBlend, RefusesBadArguments) {
    Blend b;
    auto a = frame(4, 2, 1);
    // One byte short of four 32-bit pixels. The next call still returns 0, so the refused frame
    // was not stored.
    EXPECT_EQ(lodren_frame_blend_apply(b.state, a.data(), 4, 2, 15), 0);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, a.data(), 4, 2, 16), 0);
    // A refused frame neither blends nor replaces the held frame.
    EXPECT_EQ(lodren_frame_blend_apply(b.state, a.data(), 4, 2, 15), 0);
    EXPECT_EQ(lodren_frame_blend_apply_holding(b.state, a.data(), 4, 2, 12), 0);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, a.data(), 0, 2, 16), 0);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, a.data(), 4, -1, 16), 0);
    EXPECT_EQ(lodren_frame_blend_apply(b.state, nullptr, 4, 2, 16), 0);
    EXPECT_EQ(lodren_frame_blend_apply(nullptr, a.data(), 4, 2, 16), 0);
    // Blends with the frame stored by the second call, which outlived each refusal in between.
    EXPECT_EQ(lodren_frame_blend_apply(b.state, a.data(), 4, 2, 16), 1);
    lodren_frame_blend_destroy(nullptr);
    lodren_frame_blend_reset(nullptr);
}

}  // namespace
