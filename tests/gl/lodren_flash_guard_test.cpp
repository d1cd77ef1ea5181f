// Limiting how fast the mean colour of presented frames may change.
#include <gtest/gtest.h>

#include <vector>

#include "lodren_flash_guard.h"

namespace {

// Feeds uniform or patterned frames to the guard and checks the pixels it writes back in place,
// its return value and its counters. When the mean moves further than the limit, a frame goes only
// part of the way from the previous output, by a factor of limit * 256 / difference in 256ths.
// From black to white at the default limit of 12 that is 3072 / 255 = 12, and (255 * 12) >> 8 =
// 11, which explains the recurring 0x0B. State carries over from one frame to the next, so the
// order of calls in a test matters and each case starts with a new guard.
struct Guard {
    FlashGuardState *state = lodren_flash_guard_create();
    ~Guard() { lodren_flash_guard_destroy(state); }
    // Applies a uniform frame of `width` x 4; returns its first pixel after.
    uint32_t apply(uint32_t value, int *limited = nullptr, int width = 8) {
        std::vector<uint32_t> f(std::size_t(width) * 4, value);
        const int r = lodren_flash_guard_apply(state, f.data(), width, 4, width * 4);
        if (limited) *limited = r;
        // A uniform frame has to stay uniform, which lets the first pixel stand for the whole
        // result.
        for (uint32_t p : f) EXPECT_EQ(p, f[0]);
        return f[0];
    }
    FlashGuardStats stats() const {
        FlashGuardStats s;
        lodren_flash_guard_get_stats(state, &s);
        return s;
    }
};

constexpr uint32_t BLACK = 0xFF000000u;
constexpr uint32_t WHITE = 0xFFFFFFFFu;

TEST(FlashGuard, LimitZeroCountsNothing) {
    Guard g;
    EXPECT_EQ(lodren_flash_guard_get_limit(g.state), 12);
    // Limits are clamped to 0 to 255. At 0 the guard passes frames through and does not even count
    // them, so the frame counter stays at 0.
    lodren_flash_guard_set_limit(g.state, -5);
    EXPECT_EQ(lodren_flash_guard_get_limit(g.state), 0);
    int limited = 9;
    EXPECT_EQ(g.apply(BLACK, &limited), BLACK);
    EXPECT_EQ(g.apply(WHITE, &limited), WHITE);
    EXPECT_EQ(limited, 0);
    EXPECT_EQ(g.stats().frames, 0u);
    lodren_flash_guard_set_limit(g.state, 300);
    EXPECT_EQ(lodren_flash_guard_get_limit(g.state), 255);
    EXPECT_EQ(lodren_flash_guard_get_limit(nullptr), 0);
}

TEST(FlashGuard, SpreadsOneLargeChangeOverThreeFrames) {
    // Widths 8 and 7: the four-pixel steps and the pixels after them agree.
    for (int width : {8, 7}) {
        SCOPED_TRACE(width);
        Guard g;
        int limited = 0;
        EXPECT_EQ(g.apply(BLACK, &limited, width), BLACK);
        // The second step starts from the output 11, not from the black input: (244 * 12) >> 8 is
        // 11 again, giving 22 or 0x16. After two limited frames in a row the third is let through
        // whole.
        EXPECT_EQ(g.apply(WHITE, &limited, width), 0xFF0B0B0Bu);
        EXPECT_EQ(limited, 1);
        EXPECT_EQ(g.apply(WHITE, &limited, width), 0xFF161616u);
        EXPECT_EQ(limited, 1);
        EXPECT_EQ(g.apply(WHITE, &limited, width), WHITE);
        EXPECT_EQ(limited, 0);
        const FlashGuardStats s = g.stats();
        EXPECT_EQ(s.frames, 4u);
        EXPECT_EQ(s.limited, 2u);
        EXPECT_EQ(s.flashes, 0u);
        EXPECT_EQ(s.max_step, 255);
        EXPECT_EQ(s.active, 0);
    }
}

TEST(FlashGuard, LimitedPixelsMoveTheirShareOfTheWay) {
    // The measured pixels (even rows, every fourth column) fix the means at
    // 0 and then 255, so the factor is 12; the others are arbitrary bytes.
    const int w = 11, h = 5;
    std::vector<uint32_t> a(w * h), b(w * h);
    uint32_t x = 12345;
    // Only the sampled pixels decide the factor, yet it applies to all of them. Giving the rest
    // unrelated bytes shows that each channel is moved separately.
    for (int i = 0; i < w * h; ++i) {
        const bool measured = (i / w) % 2 == 0 && (i % w) % 4 == 0;
        a[i] = measured ? 0x7F000000u : (x = x * 1664525u + 1013904223u);
        b[i] = measured ? 0x00FFFFFFu : (x = x * 1664525u + 1013904223u);
    }
    // The guard overwrites the frame it is given, so the input is kept for working out the
    // expected bytes.
    const std::vector<uint32_t> b_in = b;
    Guard g;
    lodren_flash_guard_apply(g.state, a.data(), w, h, w * 4);
    ASSERT_EQ(lodren_flash_guard_apply(g.state, b.data(), w, h, w * 4), 1);
    for (int i = 0; i < w * h; ++i) {
        uint32_t want = b_in[i] & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int old_byte = int(a[i] >> shift & 0xFF), new_byte = int(b_in[i] >> shift & 0xFF);
            // The shift rounds towards minus infinity. A byte falling from 200 to 100 moves by
            // -1200 >> 8 = -5 and becomes 195. Alpha is taken from the new frame unblended.
            want |= uint32_t(old_byte + (((new_byte - old_byte) * 12) >> 8)) << shift;
        }
        EXPECT_EQ(b[i], want) << i;
    }
}

TEST(FlashGuard, ReversalOpensAFlashWindow) {
    Guard g;
    int limited = 0;
    g.apply(BLACK);
    g.apply(WHITE);  // a step up, output 11
    // The output falls from 11 to 0, which is within the limit, so the frame passes unlimited and
    // still counts as a flash.
    g.apply(BLACK, &limited);  // back down: a flash
    EXPECT_EQ(limited, 0);  // the output only steps by 11
    FlashGuardStats s = g.stats();
    EXPECT_EQ(s.flashes, 1u);
    EXPECT_EQ(s.active, 1);
    // Inside the window every large output step is limited, past two in a row.
    EXPECT_EQ(g.apply(WHITE, &limited), 0xFF0B0B0Bu);
    EXPECT_EQ(g.apply(WHITE), 0xFF161616u);
    // This third frame in a row would pass whole outside the window. Here it moves from 22 by (233
    // * 13) >> 8 = 11 to 33, or 0x21.
    EXPECT_EQ(g.apply(WHITE, &limited), 0xFF212121u);  // factor 12 * 256 / 233 = 13
    EXPECT_EQ(limited, 1);
    s = g.stats();
    EXPECT_EQ(s.flashes, 1u);  // reversals inside the window count no new flash
    // Enough frames go by for the window to run out, after which white passes unchanged and the
    // guard is no longer active.
    for (int i = 0; i < 60; ++i) g.apply(WHITE);
    EXPECT_EQ(g.apply(WHITE), WHITE);
    EXPECT_EQ(g.stats().active, 0);
}

TEST(FlashGuard, SmallChangesPassAndAlphaComesFromTheNewFrame) {
    Guard g;
    int limited = 1;
    uint32_t v = 0x00404040u;
    g.apply(v);
    for (int i = 0; i < 8; ++i) {
        // Each step is 11 and so stays within the limit of 12, although the eight together move
        // the mean by 88.
        v += 0x000B0B0Bu;
        EXPECT_EQ(g.apply(v, &limited), v);
        EXPECT_EQ(limited, 0);
    }
    EXPECT_EQ(g.stats().limited, 0u);

    Guard h;
    h.apply(0x11000000u);
    EXPECT_EQ(h.apply(0x22FFFFFFu, &limited), 0x220B0B0Bu);
    EXPECT_EQ(limited, 1);
}

// Rounding down makes a darkening step one larger than the matching brightening step, 12 against
// 11.
TEST(FlashGuard, DarkeningIsLimitedTowardsTheNewFrame) {
    Guard g;
    g.apply(WHITE);
    EXPECT_EQ(g.apply(BLACK), 0xFFF3F3F3u);  // 255 + ((-255 * 12) >> 8) = 255 - 12
}

TEST(FlashGuard, ResizeAndResetStartAgain) {
    Guard g;
    int limited = 1;
    g.apply(BLACK);
    // A frame of another width has nothing to be compared with, so it passes whole and becomes the
    // new reference.
    EXPECT_EQ(g.apply(WHITE, &limited, 12), WHITE);
    EXPECT_EQ(limited, 0);
    lodren_flash_guard_reset(g.state);
    EXPECT_EQ(g.apply(BLACK, &limited, 12), BLACK);
    EXPECT_EQ(limited, 0);
    // The count includes the frames before the reset: a reset drops the reference frame but keeps
    // the counters.
    EXPECT_EQ(g.stats().frames, 3u);

    std::vector<uint32_t> f(16, WHITE);
    // A row of four pixels needs 16 bytes, so a stride of 12 is refused. The frame is neither
    // limited nor counted.
    EXPECT_EQ(lodren_flash_guard_apply(g.state, f.data(), 4, 4, 12), 0);
    EXPECT_EQ(lodren_flash_guard_apply(nullptr, f.data(), 4, 4, 16), 0);
    EXPECT_EQ(g.stats().frames, 3u);
    // The fields start at 1 so that the zeros found afterwards must have been written by the call
    // with a null state.
    FlashGuardStats s{1, 1, 1, 1, 1};
    lodren_flash_guard_get_stats(nullptr, &s);
    EXPECT_EQ(s.frames + s.limited + s.flashes + uint64_t(s.max_step) + uint64_t(s.active), 0u);
    lodren_flash_guard_get_stats(g.state, nullptr);
    lodren_flash_guard_destroy(nullptr);
}

}  // namespace
