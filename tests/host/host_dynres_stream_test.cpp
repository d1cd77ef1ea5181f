// The host's dynamic-resolution tick over the real level controllers: a
// scripted stream of host frames moves the renderer's level, and the status
// members report the controller in force.
#include <gtest/gtest.h>

#include <string>

#include "dynres_world.h"
#include "host_dynres.h"

namespace {

class HostDynresStream : public ::testing::Test {
protected:
    void SetUp() override {
        dynres_world_reset();
        testing::internal::CaptureStdout();
        dynres_setup();
        testing::internal::GetCapturedStdout();
        dynres_tick();  // the baseline
    }
    void TearDown() override { dynres_shutdown(); }

    // One host frame of `frame_us` with `work_us` of it busy (the rest a pacer
    // wait); with the render thread on, `frames` finished at `cost_us` each.
    static void frame(u64 frame_us, u64 work_us, u64 frames = 0, u64 cost_us = 0) {
        DynresWorld &w = g_dynres_world;
        w.now += frame_us;
        w.pacer += frame_us - work_us;
        w.rt_costs.frames += frames;
        w.rt_costs.cost_ns += frames * cost_us * 1000;
        dynres_tick();
    }
    static std::string status() {
        char text[2048];
        const int length = psx_dynres_status_json(text, sizeof text);
        EXPECT_LT(length, int(sizeof text));
        return text;
    }
    static void expect_keys(const std::string &text, std::initializer_list<const char *> keys) {
        for (const char *key : keys)
            EXPECT_NE(text.find(std::string("\"") + key + "\":"), std::string::npos) << key << " in " << text;
    }
};

TEST_F(HostDynresStream, MainThreadStepsDownOnLateBusyFrames) {
    // 20 ms frames, all of it busy, against a 16.7 ms period: load 1.2, every
    // frame late. Half a second of periods closes a window.
    for (int i = 0; i < 29; ++i) frame(20'000, 20'000);
    EXPECT_EQ(g_dynres_world.current, 4);
    frame(20'000, 20'000);
    EXPECT_EQ(g_dynres_world.current, 2) << "0.885 predicted at 3 is over 0.8, 0.66 at 2 is not";
    EXPECT_EQ(g_dynres.ctrl.level, 2);

    const std::string text = status();
    expect_keys(
        text, {"floor", "forced", "load", "late", "vblank_hz", "scaled_share", "hold_s", "down_blocked_s", "up_blocked",
               "step_cost_ms", "last_reason", "downs", "ups", "undos", "relapses", "windows", "held_windows"});
    EXPECT_NE(text.find("\"level\":2,\"internal_lines\":480,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"load\":1.200,\"late\":30,\"vblank_hz\":50.00,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"last_reason\":\"busy with late frames\",\"downs\":1,"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"mode\""), std::string::npos) << "the main-thread form names no mode";
    // The step's measured cost (3 ms) moved the estimate from 4 ms by 0.3 of the difference.
    EXPECT_NE(text.find("\"step_cost_ms\":3.700,"), std::string::npos) << text;
}

TEST_F(HostDynresStream, RenderThreadStepsDownOnRenderCost) {
    g_dynres_world.rt = 1;
    frame(16'667, 2'000);  // the switch holds the controller for a second
    EXPECT_STREQ(g_dynres.reason, "render thread started");
    // One frame of 18.3 ms per 16.7 ms period is over the interval: the
    // first window after the hold steps down.
    int frames = 0;
    for (; frames < 200 && g_dynres_world.current == 4; ++frames) frame(16'667, 2'000, 1, 18'300);
    EXPECT_EQ(g_dynres_world.current, 3);
    EXPECT_LE(frames, 60 + 15) << "a second's hold, then one window";
    EXPECT_STREQ(g_dynres.rt_ctrl.reason, "render cost over the interval");
    ASSERT_FALSE(g_dynres_world.fg_holds.empty());
    EXPECT_EQ(g_dynres_world.fg_holds.front(), std::make_pair(0, 0.25));

    const std::string text = status();
    expect_keys(text, {"floor",        "forced",         "load",
                       "bp_share",     "guest_hz",       "guest_bound",
                       "over",         "budget",         "scaled_share",
                       "hold_s",       "down_blocked_s", "up_blocked",
                       "last_reason",  "descent_armed",  "downs",
                       "ups",          "undos",          "relapses",
                       "windows",      "held_windows",   "guest_bound_windows",
                       "thin_windows", "fast_downs"});
    EXPECT_EQ(text.rfind("\"mode\":\"render_thread\",\"enabled\":1,", 0), 0u) << text;
    EXPECT_NE(text.find("\"budget\":0.850,\"bp_share\":0.000,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"last_reason\":\"render cost over the interval\",\"downs\":1,"), std::string::npos) << text;
}

TEST_F(HostDynresStream, HostWaitsOnTheRenderThreadAreBackPressure) {
    g_dynres_world.rt = 1;
    frame(16'667, 2'000);
    // A light render load, but the host waits 1.5 ms a frame on the render thread.
    for (int i = 0; i < 200 && g_dynres_world.current == 4; ++i) {
        g_dynres_world.rt_wait_ns += 1'500'000;
        frame(16'667, 2'000, 1, 8'000);
    }
    EXPECT_EQ(g_dynres_world.current, 3);
    EXPECT_STREQ(g_dynres.rt_ctrl.reason, "queue full (render thread behind)");
    EXPECT_NEAR(g_dynres.rt_ctrl.bp_share, 0.09, 0.001);
}

TEST_F(HostDynresStream, StatusOfADisabledSession) {
    dynres_shutdown();
    const std::string text = status();
    EXPECT_EQ(text.rfind("\"enabled\":0,", 0), 0u) << text;
    EXPECT_NE(text.find("\"floor\":0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"up_blocked\":{}"), std::string::npos) << text;
    // The length counts the whole text even when the buffer cuts it.
    char small[16];
    EXPECT_EQ(psx_dynres_status_json(small, sizeof small), int(text.size()));
    EXPECT_EQ(std::string(small), text.substr(0, 15));
}

}  // namespace
