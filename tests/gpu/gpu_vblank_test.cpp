// The vertical-blank tick: frame state, interrupt 0 and the host callback.
#include <vector>

#include "cpu_state.h"
#include "gpu_test_util.h"
#include "memory.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

// Runs the vertical-blank tick by hand and checks what it leaves behind: bit 0 of the interrupt
// status, per-frame statistics and ages, and how often the host callback ran. The fixture installs
// services and a callback that just bump these counters, so a test learns about calls by reading
// them. With s_netplay set, the tick holds the present back until a flush, either called directly
// or reached through the core's interrupt check.
int s_callbacks = 0;
int s_mod_vblanks = 0;
int s_netplay = 0;

class VblankTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        s_callbacks = s_mod_vblanks = s_netplay = 0;
        GpuServices s{};
        s.mod_runtime_on_vblank = [] { ++s_mod_vblanks; };
        // Reads s_netplay at call time, so a test can turn netplay on after set-up has installed
        // the services.
        s.psx_netplay_active = [] { return s_netplay; };
        gpu_set_services(&s);
        gpu_set_vblank_callback([] { ++s_callbacks; });
        // A waiting present is global state; one left over here would add a callback to the next
        // flush.
        gpu_vblank_clear_deferred_present();
        g_i_stat = 0;
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        g_i_stat = 0;
        GpuTest::TearDown();
    }
};

TEST_F(VblankTest, EachTickRaisesInterruptZeroAndRunsTheCallbackOnce) {
    for (int i = 1; i <= 3; ++i) {
        // Cleared each round so that the bit found afterwards must come from this tick and not an
        // earlier one.
        g_i_stat = 0;
        gpu_vblank_tick();
        EXPECT_EQ(g_i_stat & 1u, 1u);
        EXPECT_EQ(s_callbacks, i);
        EXPECT_EQ(s_mod_vblanks, i);
    }
    gpu_set_vblank_callback(nullptr);
    g_i_stat = 0;
    gpu_vblank_tick();
    EXPECT_EQ(g_i_stat & 1u, 1u) << "the guest gets its interrupt without a callback";
    EXPECT_EQ(s_mod_vblanks, 4);
    EXPECT_EQ(s_callbacks, 3);
}

TEST_F(VblankTest, TheCoreReachesTheTickThroughThePortTable) {
    PsxDevicePorts ports{};
    gpu_fill_ports(&ports);
    ASSERT_NE(ports.gpu_vblank_tick, nullptr);
    ports.gpu_vblank_tick();
    EXPECT_EQ(s_callbacks, 1);
}

TEST_F(VblankTest, LineFlagAndInterlaceField) {
    gpu_vblank_tick();
    EXPECT_EQ(lcf, 1);
    EXPECT_EQ(interlace_field, 0) << "progressive: the field stays as GP1 08 left it";
    // Bit 5 of the GP1 08 display mode turns interlace on; from then on the field must be the
    // opposite of lcf after each tick.
    gpu_write_gp1(0x08000020);  // interlaced
    for (int i = 0; i < 4; ++i) {
        gpu_vblank_tick();
        EXPECT_EQ(interlace_field, 1 - lcf);
    }
    EXPECT_EQ(gpu_read_gpustat() >> 31, u32(lcf));
}

TEST_F(VblankTest, TwentyFourBitHoldSkipsThreePresents) {
    s_d24_present_hold = 3;
    std::vector<int> skips;
    for (int i = 0; i < 4; ++i) {
        gpu_vblank_tick();
        skips.push_back(gpu_depth24_present_hold_tick());
    }
    EXPECT_EQ(skips, (std::vector<int>{1, 1, 1, 0}));
}

TEST_F(VblankTest, DrawingOffsetStatisticsRollOver) {
    // E5 holds x in bits 0-10 and y in bits 11-21, both signed. Here x is 0 and y is 10, then -5
    // (0x7FB in 11 bits), so the minimum and maximum below follow y.
    gp0({0xE5000000 | 10u << 11, 0xE5000000 | (0x7FFu & u32(-5)) << 11});
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 2);
    EXPECT_EQ(g_doff_min_last, -5);
    EXPECT_EQ(g_doff_max_last, 10);
    EXPECT_EQ(g_doff_cnt_this, 0);
    // The running minimum and maximum restart at opposite extremes, so the next frame's first
    // offset replaces both.
    EXPECT_EQ(g_doff_min_this, 0x7FFFFFFF);
    EXPECT_EQ(g_doff_max_this, -2147483647);
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 2) << "a frame without E5 keeps the last values";
    EXPECT_EQ(g_doff_min_last, -5);
}

TEST_F(VblankTest, SplitScreenAges) {
    gpu_reset_state(0);
    EXPECT_EQ(split_recent_left_age, 255);
    split_trace_this = {1, 1, 320, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_right_age, 0);
    EXPECT_EQ(split_trace_last.display_w, 320);
    EXPECT_EQ(split_trace_this.display_w, 0) << "cleared for the next frame";
    // Only the left half, same size.
    split_trace_this = {1, 0, 320, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    // The right half was not seen this frame, so its age goes from 0 to 1 while the left stays at
    // 0.
    EXPECT_EQ(split_recent_right_age, 1);
    // No size recorded: both grow.
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 1);
    EXPECT_EQ(split_recent_right_age, 2);
    // A new size resets both before this frame's halves apply.
    split_trace_this = {0, 1, 512, 240};
    gpu_vblank_tick();
    // The left age was 1 and would be 2 by plain ageing; 255 shows that the width change from 320
    // to 512 reset it. The right half was seen this frame, so it drops from 255 to 0.
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 0);
    EXPECT_EQ(split_recent_display_w, 512);
    // Ages saturate.
    for (int i = 0; i < 300; ++i) gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 255);
    gpu_reset_state(0);
    EXPECT_EQ(split_recent_display_w, 0);
}

TEST_F(VblankTest, NetplayDefersThePresentToASafePoint) {
    s_netplay = 1;
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_EQ(s_callbacks, 0);
    EXPECT_EQ(g_i_stat & 1u, 1u);
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    gpu_vblank_flush_present();
    EXPECT_EQ(s_callbacks, 1) << "two ticks leave one pending present";
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_flush_present();
    EXPECT_EQ(s_callbacks, 1);
    // A cleared present is dropped.
    gpu_vblank_tick();
    gpu_vblank_clear_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_callbacks, 1);
    // Arming returns whether a present was already waiting: 0 for the first call, 1 for the
    // second.
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 1);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_flush_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 0) << "no callback: the pending present is dropped";
}

// The guest core's interrupt check runs the flush while a present waits; a
// state restore drops a waiting present through the core's hook.
TEST_F(VblankTest, TheGuestCoresInterruptCheckFlushesAWaitingPresent) {
    interrupts_init();
    CPUState ctx;
    psx_cpu_reset(&ctx);
    s_netplay = 1;
    // The flush hook is set only while a present waits: the tick below installs it, and the flush
    // removes it again.
    EXPECT_EQ(g_psx_hooks.gpu_vblank_flush_present, nullptr) << "nothing waits: the checks make no call";
    gpu_vblank_tick();
    EXPECT_EQ(s_callbacks, 0);
    psx_check_interrupts(&ctx);
    EXPECT_EQ(s_callbacks, 1);
    EXPECT_EQ(g_psx_hooks.gpu_vblank_flush_present, nullptr);
    psx_check_interrupts(&ctx);
    EXPECT_EQ(s_callbacks, 1);

    gpu_vblank_tick();
    // The clear hook is wired by hand for the restore and removed straight after, so it does not
    // stay in the global hook table for later tests.
    g_psx_hooks.gpu_vblank_clear_deferred_present = gpu_vblank_clear_deferred_present;
    interrupts_resync_after_restore();
    g_psx_hooks.gpu_vblank_clear_deferred_present = nullptr;
    psx_check_interrupts(&ctx);
    EXPECT_EQ(s_callbacks, 1) << "a restore drops the waiting present";
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

}  // namespace
