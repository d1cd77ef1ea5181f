// Dynamic resolution and live resolution changes over a scripted renderer,
// clock and host frame, with recording level controllers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config_apply.h"
#include "dynres_ctrl_fake.h"
#include "dynres_world.h"
#include "host_dynres.h"
#include "host_resolution.h"
#include "host_state.h"
#include "host_enhancements.h"
#include "test_temp_dir.h"

// The mods' resolution requests, posted as the built-in mod posts them.
struct ScriptedResolution {
    // A zero field leaves that part of the request open, as the session test's rows show: code 0
    // keeps the title's preset, minimum 0 its floor, supersample 0 its supersampling. For dynamic,
    // 1 forces off and 2 forces on. The order differs from the options call, which takes minimum,
    // supersample, dynamic.
    int requested, code, dynamic, minimum, supersample;
};
void script_resolution(const ScriptedResolution &r) {
    // The reset comes first, so a request from an earlier row cannot leak into this one, and
    // requested = 0 leaves no request at all.
    psx_host_enh_reset();
    if (!r.requested) return;
    psx_host_enh_request_resolution(r.code);
    psx_host_enh_request_resolution_options(r.minimum, r.supersample, r.dynamic);
}

namespace {

// A namespace-scope name, because the row tables hold plain function pointers: only lambdas
// without captures convert to those, so the causes must reach the world without capturing it.
DynresWorld &w = g_dynres_world;

// Table tests call SetUp and TearDown by hand for each row, on top of the calls GoogleTest makes
// itself. Both therefore have to stand being run twice in a row, and state that a row changes must
// be put back in SetUp.
class HostDynres : public ::testing::Test {
protected:
    void SetUp() override {
        dynres_world_reset();
        g_dynres_script = DynresScript{};
        g_video_scale = 1;
        g_title_scale = 1;
        g_video_scale_applies = 1;
        g_video_ss_disable_at_lines = 0;
        g_video_ss_milli = 1000;
        psx_host_enh_reset();
        psx_mod_internal_resolution_reset();
    }
    void TearDown() override { dynres_shutdown(); }

    // Sets dynamic resolution up quietly; returns what it printed.
    static std::string setup() {
        // GoogleTest allows one stdout capture at a time, so this helper must not be called while
        // a test is capturing for itself.
        testing::internal::CaptureStdout();
        dynres_setup();
        return testing::internal::GetCapturedStdout();
    }
    static void tick(u64 advance_us = 16'667) {
        // The clock moves before the tick, so the tick sees an interval of advance_us. The default
        // is one frame at 60 Hz.
        w.now += advance_us;
        dynres_tick();
    }
};

TEST_F(HostDynres, SetupReportsTheRangeOrWhyItIsOff) {
    // One scale step is 240 lines, so 1x..4x reads as 240..960.
    EXPECT_EQ(setup(), "vexilcast: dynamic resolution on: 1x..4x (240..960 lines)\n");
    EXPECT_EQ(g_dynres.enabled, 1);

    // Auto as floor with Auto in force follows the display: 1080 lines need 5x.
    g_video_internal_res = -2;
    g_video_dynres_min = -2;
    // 1080 / 240 = 4.5, rounded up to 5x, then cut to the ceiling of 4x. Floor and ceiling meet,
    // no level is left to choose, and the feature stays disabled although a range is printed.
    EXPECT_EQ(setup(), "vexilcast: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n");
    EXPECT_EQ(g_dynres.enabled, 0);
    g_video_dynres_min = 480;
    EXPECT_EQ(setup(), "vexilcast: dynamic resolution on: 2x..4x (480..960 lines)\n");

    // A ceiling of 1 leaves no range at all. Forcing a level is then refused with -1 rather than
    // clamped.
    w.ceiling = 1;
    EXPECT_EQ(setup(),
              "vexilcast: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, "
              "or dual raster)\n");
    EXPECT_EQ(g_dynres.enabled, 0);
    EXPECT_EQ(psx_dynres_force(2), -1);
}

TEST_F(HostDynres, FirstTickOnlyStoresTheBaseline) {
    setup();
    // The counters start well above zero on purpose: they are running totals, and a first tick
    // that measured from zero would report a bogus sample.
    w.pacer = 5000;
    w.ledger.swap_ticks = 7000;
    tick();
    EXPECT_EQ(g_dynres_script.samples, 0);
    EXPECT_EQ(g_dynres_script.count('m', "hold"), 0);

    // The second tick measures only what happened since the first.
    w.pacer += 4000;
    w.ledger.swap_ticks += 1000;
    w.ledger.render_pass_ticks += 2000;
    w.ledger.presents += 3;
    w.ledger.present_ticks += 1500;  // two thirds of it count as extra presents
    tick(16'000);
    ASSERT_EQ(g_dynres_script.samples, 1);
    const DynresSample &s = g_dynres_script.last_main;
    EXPECT_NEAR(s.interval_s, 0.016, 1e-9);
    EXPECT_NEAR(s.period_s, 1.0 / 60.0, 1e-9);
    // Busy time is the interval less the waits and the work that does not belong to the frame: 16
    // ms - 4 pacer - 1 swap - 2 render pass - 1 extra presents = 8 ms. With three presents one is
    // the frame's own, so two thirds of 1.5 ms is taken off.
    EXPECT_NEAR(s.busy_s, 0.016 - 0.004 - 0.001 - 0.002 - 0.001, 1e-9);
    EXPECT_EQ(s.skip, 0);

    // A late frame without a render pass spent its swap waiting for the display.
    w.ledger.swap_ticks += 10'000;
    tick(30'000);
    // Here the 10 ms of swap are not taken off as the 1 ms was above: busy is the whole 30 ms, not
    // 20.
    EXPECT_NEAR(g_dynres_script.last_main.busy_s, 0.030, 1e-9);
}

TEST_F(HostDynres, HoldsTheLevelAroundDisturbances) {
    struct Row {
        // Serves as row label, as the expected g_dynres.reason, and as the key by which the loop
        // picks out the game entry rows.
        const char *reason;
        int rt;  // render-thread mode
        void (*cause)();
        double seconds;  // 0: no hold asked
        // idle is the skip flag expected in the sample; descent is how many "descent" calls the
        // render thread's controller should get. With the render thread on, the 5 s and 2 s holds
        // shrink to 0.5 s, while the resize keeps its 1 s.
        int idle, descent;
    } rows[] = {
        {"boot", 0, [] { w.started = 0; }, 0, 1, 0},
        {"game entry", 0, [] { w.started = 1; }, 5.0, 0, 0},
        {"fast-forward", 0, [] { w.ff = 1; }, 1.0, 1, 0},
        {"FMV or no display", 0, [] { w.movie = 1; }, 1.0, 1, 0},
        {"overlay compile", 0, [] { w.compile = 1; }, 1.0, 1, 0},
        {"window resize", 0, [] { w.win_w = 1600; }, 1.0, 0, 0},
        {"savestate load", 0, [] { dynres_hold_pending(2.0); }, 2.0, 0, 0},
        {"savestate load", 1, [] { dynres_hold_pending(2.0); }, 0.5, 0, 1},
        {"game entry", 1, [] { w.started = 1; }, 0.5, 0, 1},
        {"window resize", 1, [] { w.win_h = 900; }, 1.0, 0, 1},
    };
    for (const Row &r : rows) {
        SetUp();
        // Game entry is the change of started from 0 to 1, so these rows must begin at 0. The
        // others begin at 1, which also lets the boot row fall back to 0.
        const bool entry = std::string(r.reason) == "game entry";
        w.started = entry ? 0 : 1;
        setup();
        tick();
        w.rt = r.rt;
        tick();  // settles the mode and the window size
        // Switching the render thread on makes a hold of its own, so the calls are cleared after
        // that tick; otherwise last() could find that hold instead of the one the cause asked for.
        g_dynres_script.calls.clear();
        r.cause();
        tick();
        // The recorder tags calls by controller: 'm' for the main one, 'r' for the render
        // thread's. A hold sent to the wrong controller fails the row.
        const char ctrl = r.rt ? 'r' : 'm';
        const std::string what = std::string(r.reason) + (r.rt ? " (render thread)" : "");
        EXPECT_STREQ(g_dynres.reason, r.reason) << what;
        const DynresCall *hold = g_dynres_script.last(ctrl, "hold");
        if (r.seconds > 0) {
            ASSERT_NE(hold, nullptr) << what;
            EXPECT_DOUBLE_EQ(hold->a, r.seconds) << what;
        } else {
            EXPECT_EQ(hold, nullptr) << what;
        }
        EXPECT_EQ(r.rt ? g_dynres_script.last_rt.skip : g_dynres_script.last_main.skip, r.idle) << what;
        EXPECT_EQ(g_dynres_script.count('r', "descent"), r.descent) << what;
        TearDown();
    }
}

TEST_F(HostDynres, RenderThreadStartReinitialisesItsControllerAtTheCurrentLevel) {
    setup();
    // Forced before the switch, so the new controller has both a level and a force to take over.
    // Level 3 differs from the ceiling of 4, which shows that the start does not go back to the
    // top.
    ASSERT_EQ(psx_dynres_force(3), 3);
    EXPECT_EQ(w.current, 3);
    tick();
    w.rt = 1;
    g_dynres_script.calls.clear();
    tick();
    const DynresCall *init = g_dynres_script.last('r', "init");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(g_dynres.rt_ctrl.level, 3);
    EXPECT_EQ(g_dynres.rt_ctrl.forced, 3) << "the force survives the switch";
    EXPECT_STREQ(g_dynres.reason, "render thread started");
    ASSERT_NE(g_dynres_script.last('r', "hold"), nullptr);
    EXPECT_DOUBLE_EQ(g_dynres_script.last('r', "hold")->a, 1.0);

    // A step down suspends frame generation briefly.
    g_dynres_script.decide = true;
    g_dynres_script.level = 2;
    tick();
    EXPECT_EQ(w.current, 2);
    ASSERT_EQ(w.fg_holds.size(), 1u);
    EXPECT_EQ(w.fg_holds[0].first, 0);
    EXPECT_DOUBLE_EQ(w.fg_holds[0].second, 0.25);
}

TEST_F(HostDynres, ForcingStepsTheRendererAndReleases) {
    setup();
    // Zeroed after set-up, so that the count covers the forced steps alone.
    w.steps = 0;
    EXPECT_EQ(psx_dynres_force(9), 4) << "clamped to the ceiling";
    EXPECT_EQ(w.steps, 0) << "already at that level";
    EXPECT_EQ(psx_dynres_force(2), 2);
    EXPECT_EQ(w.current, 2);
    EXPECT_EQ(w.steps, 1);
    ASSERT_NE(g_dynres_script.last('m', "step cost"), nullptr);
    // The scripted renderer takes 3 ms for a step, and that measured cost is passed on to the
    // controller.
    EXPECT_NEAR(g_dynres_script.last('m', "step cost")->a, 0.003, 1e-9);
    // Zero means release, not level 0: the call returns the level that stays in force, 2, and does
    // not jump back to the ceiling.
    EXPECT_EQ(psx_dynres_force(0), 2) << "released at the level in force";
    EXPECT_EQ(g_dynres.force_level, 0);
}

TEST_F(HostDynres, TraceWritesDecisionsAndSteps) {
    const std::filesystem::path path = vx_test_fresh_dir("vx_host_dynres_", "trace") / "dynres_trace.csv";
    ::setenv("PSX_DYNRES_TRACE", path.c_str(), 1);
    setup();
    // The first tick stores the baseline and writes no row. The decision falls on the second, at 2
    // x 16.667 = 33.3 ms. Its step adds 3 ms to the clock, so the 20 ms tick ends at 56.3 ms with
    // an interval of 23 ms.
    tick();
    g_dynres_script.decide = true;
    g_dynres_script.level = 2;
    g_dynres_script.load = 0.75;
    g_dynres_script.late = 3;
    g_dynres_script.vblank_hz = 59.94;
    g_dynres_script.decision = "down";
    tick();
    EXPECT_EQ(w.current, 2);
    tick(20'000);
    tick();  // nothing to write: no decision, no step
    // Ends the trace before the file is read back, so the comparison does not depend on when rows
    // are flushed.
    dynres_shutdown();

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The decision comes at 16.667 ms after set-up; the step's cost (3 ms) is
    // inside the next interval of 20 ms.
    EXPECT_EQ(text.str(),
              "t_s,level,load,late,vblank_hz,decision\n"
              "0.033,2,0.750,3,59.94,down\n"
              "0.056,2,,,,step 4->2 3.00 ms interval 23.00 ms\n");
    std::filesystem::remove(path);
}

TEST_F(HostDynres, LiveChangeAppliesOrAsksForARelaunch) {
    struct Row {
        const char *what;
        // capable and refuse steer the scripted renderer. Either a renderer that is not capable or
        // one that refuses must lead to result 0, the relaunch message and an unchanged scale of
        // 2.
        int preset, dynamic, capable, refuse;
        int result, scale;
        const char *line;
    } rows[] = {
        {"3x live", -103, 0, 1, 0, 1, 3, "vexilcast: internal scale 3x (live)\n"},
        {"1080p live", 1080, 0, 1, 0, 1, 5, "vexilcast: internal scale 5x (live)\n"},
        {"renderer refuses", -103, 0, 1, 1, 0, 2,
         "vexilcast: internal resolution change needs a relaunch (live change unavailable)\n"},
        {"not live-capable", -103, 0, 0, 0, 0, 2,
         "vexilcast: internal resolution change needs a relaunch (live change unavailable)\n"},
    };
    for (const Row &r : rows) {
        SetUp();
        g_video_dynres = 0;
        g_video_scale = 2;
        w.ceiling = 0;  // the renderer's dynamic resolution is off
        w.live_capable = r.capable;
        w.refuse_live = r.refuse;
        {
            // The inner block drops the lock before the calls below. std::mutex is not recursive,
            // so holding it across a call that locks it again would hang the test.
            std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
            g_video_res_applied_preset = -102;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_host_apply_live_resolution(r.preset, r.dynamic, 0), r.result) << r.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line) << r.what;
        EXPECT_EQ(g_video_scale, r.scale) << r.what;
        int preset = 0, ss = 0, capable = 0, failed = 0;
        psx_video_resolution_applied(&preset, &ss, &capable, &failed);
        // The applied record follows what is really on screen: after a refusal it still names
        // -102, the 2x preset stored above, and the failed flag is raised.
        EXPECT_EQ(preset, r.result ? r.preset : -102) << r.what;
        EXPECT_EQ(capable, r.capable) << r.what;
        EXPECT_EQ(failed, r.result ? 0 : 1) << r.what;
        EXPECT_EQ(g_dynres.enabled, 0) << r.what;
        TearDown();
    }
}

TEST_F(HostDynres, LiveChangeToAutoStartsDynamicResolution) {
    g_video_dynres = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_host_apply_live_resolution(-2, 1, 1500), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // Match display on 1080 lines supersampled 1.5 is 7x.
    EXPECT_NE(out.find("vexilcast: internal scale 7x (live)\n"), std::string::npos) << out;
    // The live scale of 7x (1080 x 1.5 / 240 = 6.75, rounded up) does not widen the dynamic range,
    // which still ends at the world's ceiling of 4x.
    EXPECT_NE(out.find("vexilcast: dynamic resolution on: 1x..4x"), std::string::npos) << out;
    EXPECT_EQ(g_dynres.enabled, 1);
    EXPECT_EQ(g_video_ss_milli, 1500);
    int preset = 0, ss = 0;
    psx_video_resolution_applied(&preset, &ss, nullptr, nullptr);
    EXPECT_EQ(preset, -2);
    EXPECT_EQ(ss, 1500);
}

TEST_F(HostDynres, SessionTakesTheModRequestOrTheTitleDefaults) {
    g_title_scale = 2;
    // In the order preset, dynamic, floor in lines, supersampling in thousandths, as the checks
    // below read them back.
    g_title_resolution = {-104, 1, 480, 1500};
    testing::internal::CaptureStdout();
    session_internal_resolution();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_video_scale, 2);
    EXPECT_EQ(g_video_internal_res, -104) << "the user's preset from the settings";
    EXPECT_EQ(g_video_dynres, 1);
    EXPECT_EQ(g_video_ss_milli, 1500);
    // Supersampling taken from the title's settings does not count as chosen. That flag goes to 1
    // only in the row whose mod request carries a supersampling value.
    EXPECT_EQ(g_video_mod_supersample_chosen, 0);
    EXPECT_EQ(g_video_dynres_min, 480);
    apply_internal_resolution(1080);
    EXPECT_EQ(g_video_scale, 4) << "4x, not enlarged by the settings' supersampling";

    struct Row {
        const char *what;
        ScriptedResolution request;
        const char *line;
        int preset, dynamic, ss, chosen, floor;
    } rows[] = {
        {"Auto, supersampled", {1, -2, 0, 0, 2000}, "vexilcast: host enhancements: Internal Resolution Auto\n", -2, 1,
         2000, 1, 480},
        {"the title's preset, dynamic forced on", {1, 0, 2, 720, 0}, "", -104, 1, 1500, 0, 720},
        {"8x, dynamic forced off", {1, -108, 1, 0, 0}, "vexilcast: host enhancements: Internal Resolution 8x\n", -108,
         0, 1500, 0, 480},
        {"a preset outside the table", {1, 999, 0, 0, 0}, "vexilcast: host enhancements: Internal Resolution ?\n", 999,
         0, 1500, 0, 480},
    };
    for (const Row &r : rows) {
        // Each row posts a fresh request, and the session then starts again from the title's
        // values: the second row gets 1500 although the first left 2000 in force.
        script_resolution(r.request);
        testing::internal::CaptureStdout();
        session_internal_resolution();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line) << r.what;
        EXPECT_EQ(g_video_internal_res, r.preset) << r.what;
        EXPECT_EQ(g_video_dynres, r.dynamic) << r.what;
        EXPECT_EQ(g_video_ss_milli, r.ss) << r.what;
        EXPECT_EQ(g_video_mod_supersample_chosen, r.chosen) << r.what;
        EXPECT_EQ(g_video_dynres_min, r.floor) << r.what;
    }
    g_video_mod_supersample_chosen = 0;
}

TEST_F(HostDynres, PresetInForce) {
    struct Row {
        int env, mod, setting, in_force;
    } rows[] = {{0, 0, -104, -104}, {0, 1080, -104, 1080}, {-102, 1080, -104, -102}, {0, 0, -2, -1}, {-2, 0, 1, -1}};
    for (const Row &r : rows) {
        g_video_internal_res_env = r.env;
        ASSERT_EQ(psx_mod_set_internal_resolution(u32(r.mod)), 1);
        g_video_internal_res = r.setting;
        EXPECT_EQ(effective_internal_resolution(), r.in_force) << r.env << " " << r.mod << " " << r.setting;
    }
    g_video_internal_res_env = 0;
}

}  // namespace
