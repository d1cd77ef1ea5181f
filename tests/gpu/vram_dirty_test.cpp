/*
 * Checks the record of which of the 512 VRAM rows have changed, kept as one bit per row in 64-bit
 * words. The tests mark rows and compare the count and the mask, with tracking both on and off.
 * Tracking is process-wide state, so the fixture switches it off after each test. The environment
 * switch is read once per process and is therefore tested in child processes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "vram_dirty.h"

namespace {

class VramDirtyTest : public ::testing::Test {
protected:
    void TearDown() override { gpu_vram_dirty_set_tracking(0); }
};

TEST_F(VramDirtyTest, OffMeansEveryRowIsDirty) {
    gpu_vram_dirty_set_tracking(0);
    // Clearing has no effect while tracking is off.
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
}

TEST_F(VramDirtyTest, MarksWrapAndLargeMarksSetEverything) {
    gpu_vram_dirty_set_tracking(1);
    // Tracking starts with every row dirty.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);

    // Rows 510, 511, 0 and 1 are marked. The last two of these set bits 0 and 1 of word 0, the
    // first two set bits 62 and 63 of word 7.
    gpu_vram_dirty_mark_rect(0, 510, 1, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    const u64 *mask = gpu_vram_dirty_mask();
    EXPECT_EQ(mask[0], 0x3u);
    EXPECT_EQ(mask[7], 0xC000000000000000u);

    // A zero width or negative height marks nothing.
    gpu_vram_dirty_mark_rect(0, 0, 0, 100);
    gpu_vram_dirty_mark_rect(0, 100, 5, -1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);

    gpu_vram_dirty_mark_rows(1000, 2);  // rows 488 and 489
    EXPECT_EQ(gpu_vram_dirty_row_count(), 6);

    gpu_vram_dirty_mark_rows(5, 600);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(0, 3, 1, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

TEST(VramDirtyVerify, ReadOnceFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *value;
        int expected;
    };
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"yes", 1}, {"1", 1}};
    for (const Case &c : cases) {
        // Each case needs a fresh process, since the first answer is kept. The child then sets the
        // variable to the opposite meaning and exits with 0 only if the answer stays the same.
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
                else
                    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
                const int first = gpu_vram_dirty_verify_enabled();
                setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.expected ? "0" : "1", 1);
                std::exit(first == c.expected && gpu_vram_dirty_verify_enabled() == first ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
