// The present-side step of frame generation with a scripted frame
// generation: buffer tracking, flips, the pair checks and the plan's life.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame_gen_fake.h"
#include "gl_internal.h"

namespace {

// Counts the presents that reach the VRAM path, through the hook SetUp installs. Tests compare it
// with a value noted earlier.
int g_presented = 0;

class GlFrameGenPresent : public testing::Test {
protected:
    void SetUp() override {
        // The scripted generation, the service table and the s_fg_ state are globals, so each test
        // first puts back the parts it relies on. With both list indices at -1 there is no pair,
        // and a flip can get a plan only after a test calls lists().
        g_fg_script = FgScript{};
        g_presented = 0;
        GlServices services{};
        // Every present that reaches the VRAM present path passes here first.
        services.gpu_fmv_hd_reset_tracking = [] { ++g_presented; };
        gl_set_services(&services);
        fg_present_reset();
        for (FgListInfo &l : s_fg_l) l = FgListInfo{};
        s_fg_older = s_fg_newer = -1;
        s_fg_on = 1;
        s_fg_guest_hz = 60;
        s_fg_refresh_hz = 120;
        s_fg_pending = 0;
        s_rth_prev_skipped = 0;
    }
    void TearDown() override {
        s_fg_on = 0;
        gl_set_services(nullptr);
    }
    // Calls the step directly with a hand-built command head, so its effects can be checked as
    // soon as it returns. The six words are origin, size and two zeros.
    static void present(int x, int y, int late = 0, int w = 320, int h = 240) {
        RthPresentHead head{};
        const u32 args[6] = {u32(x), u32(y), u32(w), u32(h), 0, 0};
        std::memcpy(head.args, args, sizeof args);
        head.arg_count = 6;
        fg_present_step(RT_PRESENT_VRAM, &head, late);
    }
    // Installs a ready pair: the older list at y 0 and the newer at y 256. It matches a flip from
    // (0, 0) to (0, 256), so a test can upset one property and see which check refuses the plan.
    static void lists(int wide_w_older, int wide_w_newer) {
        s_fg_older = 0;
        s_fg_newer = 1;
        s_fg_l[0] = FgListInfo{1, 0, 0, 0, 320, 240, wide_w_older, 0, 1, 0, 0};
        s_fg_l[1] = FgListInfo{1, 0, 0, 256, 320, 240, wide_w_newer, 0, 1, 0, 0};
    }
};

TEST_F(GlFrameGenPresent, TheSameBufferWithoutAPlanIsPresentedAsWithoutGeneration) {
    present(0, 0);
    const int shown = g_presented;
    const u64 stale = s_rth_presents_stale.load();
    present(0, 0);
    EXPECT_EQ(g_presented, shown + 1);
    EXPECT_EQ(s_fg_dups, 1u);
    present(0, 0, 1);
    EXPECT_EQ(g_presented, shown + 1) << "late: skipped";
    EXPECT_EQ(s_rth_presents_stale.load(), stale + 1);
    EXPECT_EQ(s_rth_prev_skipped, 1);
}

TEST_F(GlFrameGenPresent, VblanksPerRealFrameCountThePresentsUpToFour) {
    // The first present counts too: one repeat makes 2 vertical blanks, two make 3, and six would
    // make 7 but stop at 4.
    const struct {
        int repeats, vblanks;
    } cases[] = {{1, 2}, {2, 3}, {6, 4}};
    for (const auto &c : cases) {
        fg_present_reset();
        present(0, 0);
        for (int i = 0; i < c.repeats; ++i) present(0, 0);
        present(0, 256);
        EXPECT_EQ(s_fg_flip_vb, c.vblanks) << c.repeats;
    }
}

TEST_F(GlFrameGenPresent, AGuestRateOfZeroUsesNtscTiming) {
    s_fg_guest_hz = 0;
    present(0, 0);
    EXPECT_NEAR(g_fg_script.last_period, 1 / 59.94, 1e-9);
    s_fg_guest_hz = 50;
    // Two presents of this buffer come before the next flip, so the period becomes 2 / 50 = 0.04
    // s.
    present(0, 256);
    present(0, 256);
    present(0, 0);
    EXPECT_NEAR(g_fg_script.last_period, 2 / 50.0, 1e-9);
}

TEST_F(GlFrameGenPresent, AFifthBufferDropsTheOldest) {
    for (int i = 0; i < 4; ++i) present(0, i * 100);
    // Index 2 refers to the table before the drop. Entries then move down one place (y 100 goes
    // from 1 to 0), so the old index would name another buffer and must become -1.
    s_fg_cur_buf = 2;
    present(512, 0);
    ASSERT_EQ(s_fg_nbuf, 4);
    EXPECT_EQ(s_fg_buf[0].y, 100);
    EXPECT_EQ(s_fg_buf[3].x, 512);
    EXPECT_EQ(s_fg_cur_buf, -1);
    // A known origin with a new size replaces its entry.
    present(512, 0, 0, 256, 240);
    EXPECT_EQ(s_fg_nbuf, 4);
    EXPECT_EQ(s_fg_buf[3].w, 256);
}

TEST_F(GlFrameGenPresent, AChangedWidescreenWidthPresentsTheRealFrame) {
    present(0, 0);
    lists(400, 420);
    // The script offers a plan, so only the width check, 400 against 420, can refuse it.
    g_fg_script.plan = 2;
    const int shown = g_presented;
    present(0, 256);
    EXPECT_STREQ(s_fg_noplan_why, "wide width changed");
    EXPECT_EQ(g_presented, shown + 1);
    EXPECT_EQ(s_fg_pending, 0);
}

TEST_F(GlFrameGenPresent, APlanAbsorbsRepeatsAndEndsAtTheNextFlip) {
    present(0, 0);
    lists(0, 0);
    g_fg_script.plan = 3;
    present(0, 256);
    ASSERT_EQ(s_fg_pending, 1) << s_fg_noplan_why;
    EXPECT_EQ(s_fg_n, 3);
    const int shown = g_presented;
    present(0, 256);
    EXPECT_EQ(g_presented, shown) << "absorbed by the plan";
    const u64 flushed = s_fg_flushed;
    // A flip while the plan is pending flushes it: the pending flag and the kept real frame are
    // both cleared.
    present(0, 0);
    EXPECT_EQ(s_fg_flushed, flushed + 1);
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_real_kept, 0);
    // A fit that fails rejects the plan and shows the real frame.
    g_fg_script.fit_valid = 0;
    // The pair is installed again, so this flip gets as far as the fit.
    lists(0, 0);
    present(0, 256);
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_STREQ(s_fg_reject_why, "no motion");
}

TEST_F(GlFrameGenPresent, AFailedFitIsRejectedAtOnceUnlessForced) {
    const struct {
        int forced, pending;
        u64 rejected;
    } cases[] = {{0, 0, 1}, {1, 1, 0}};
    for (const auto &c : cases) {
        fg_present_reset();
        // Zeroed for each case, because the expected counts are absolute.
        s_fg_rejected = 0;
        s_fg_force = c.forced;
        g_fg_script.fit_valid = 0;
        g_fg_script.fit_message = "few inliers";
        g_fg_script.slots = 4;
        g_fg_script.plan = 3;
        present(0, 0);
        lists(0, 0);
        const int shown = g_presented;
        present(0, 256);
        EXPECT_EQ(s_fg_pending, c.pending) << c.forced;
        EXPECT_EQ(s_fg_rejected, c.rejected) << c.forced;
        if (!c.forced) {
            EXPECT_STREQ(s_fg_reject_why, "few inliers");
            EXPECT_EQ(g_presented, shown + 1) << "the real frame at once";
        } else {
            EXPECT_EQ(s_fg_n, 3) << "slots - 1";
        }
        s_fg_pending = 0;
    }
    // Neither SetUp nor TearDown touches this switch, so leaving it at 1 would force plans in
    // later tests.
    s_fg_force = 0;
}

TEST_F(GlFrameGenPresent, ADisplayHeightChangeNamesBothSizes) {
    present(0, 0);
    lists(0, 0);
    // Only the older list changes; the message must name it first, with its origin.
    s_fg_l[0].h = 224;
    g_fg_script.plan = 2;
    present(0, 256);
    EXPECT_STREQ(s_fg_noplan_why, "display size changed 320x224@0,0 -> 320x240@0,256");
    EXPECT_EQ(s_fg_pending, 0);
}

}  // namespace
