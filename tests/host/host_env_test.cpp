/*
 * Checks how text from environment variables turns into host settings, from single strings up to
 * whole start-up stages. The rule and parser tests pass literals straight in and look at both the
 * return value and the output variable. The stage tests set real variables, run a stage, and read
 * the result from the host's globals or from the struct the stage fills. Order matters there,
 * since a variable is read once per process: the environment has to be set before the first stage
 * that reads it.
 */
#include "host_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dirty_ram.h"
#include "host_state.h"
#include "fresh_process.h"

namespace {

// One text gives different answers under the two flag rules. The switch takes "yes", "2" and " 1"
// as on and "", "0" and "00" as off; the digit-one rule looks for a leading '1', so "10" is on but
// " 1" is off. Both return -1 for an unset variable.
TEST(HostEnvRules, SwitchDigitOneAndNumber) {
    struct Case {
        const char *value;
        int switch_rule;
        int digit_one;
    };
    const Case cases[] = {
        {nullptr, -1, -1}, {"", 0, 0},     {"0", 0, 0},  {"00", 0, 0}, {"1", 1, 1},
        {"yes", 1, 0},     {"true", 1, 0}, {"10", 1, 1}, {"2", 1, 0},  {" 1", 1, 0},
    };
    for (const Case &c : cases) {
        // A std::string must not be built from a null pointer, so the unset case gets a printable
        // name.
        const std::string name = c.value ? c.value : "(unset)";
        EXPECT_EQ(host_env_switch(c.value), c.switch_rule) << name;
        EXPECT_EQ(host_env_digit_one(c.value), c.digit_one) << name;
    }
    int value = 99;
    // Return value and number are separate: unset returns 0 and leaves the variable alone, while
    // "junk" returns 1 and stores 0, as atoi would.
    EXPECT_EQ(host_env_number(nullptr, &value), 0);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(host_env_number("12abc", &value), 1);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(host_env_number("junk", &value), 1);
    EXPECT_EQ(value, 0);
}

TEST(HostEnvParsers, Supersample) {
    struct Case {
        const char *text;
        int ok;
        int milli;
    };
    // Accepted are 1 to 4 with digits on both sides of any point and at most one x or X after
    // them. The result is in thousandths and cut, not rounded: "1.2345" gives 1234.
    const Case cases[] = {
        {"2", 1, 2000},    {"2.5", 1, 2500}, {"2.50x", 1, 2500}, {"4.0", 1, 4000}, {"1", 1, 1000},
        {"1.2345", 1, 1234}, {"3X", 1, 3000},  {"0.5", 0, 0},      {"4.5", 0, 0},    {"2.5y", 0, 0},
        {"x", 0, 0},       {"", 0, 0},       {".5", 0, 0},       {"2.", 0, 0},     {"101", 0, 0},
        {"4.001", 0, 0},   {"-2", 0, 0},     {"2xx", 0, 0},
    };
    for (const Case &c : cases) {
        // A value no parse can yield, so the check below proves that refused text leaves the
        // output untouched.
        int milli = -7;
        EXPECT_EQ(host_env_parse_supersample(c.text, &milli), c.ok) << c.text;
        EXPECT_EQ(milli, c.ok ? c.milli : -7) << c.text;
    }
}

TEST(HostEnvParsers, FovScale) {
    struct Case {
        const char *text;
        int ok;
        double value;
    };
    // The range is above 0 up to and including 8, and trailing blanks are allowed. "nan" needs its
    // own case because every ordered comparison with it is false, so a plain range check can let
    // it through; "1e400" overflows a double.
    const Case cases[] = {
        {"1.5", 1, 1.5}, {"8", 1, 8.0},  {"0.25  ", 1, 0.25}, {"0", 0, 0}, {"8.01", 0, 0}, {"-1", 0, 0},
        {"2x", 0, 0},    {"", 0, 0},     {"nan", 0, 0},       {"inf", 0, 0}, {"1e400", 0, 0},
    };
    for (const Case &c : cases) {
        double value = -1.0;
        EXPECT_EQ(host_env_parse_fov_scale(c.text, &value), c.ok) << c.text;
        if (c.ok) EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        else EXPECT_DOUBLE_EQ(value, -1.0) << c.text;
    }
}

TEST(HostEnvParsers, ModesFloorsSlotsAndLists) {
    int mode = -1;
    EXPECT_EQ(host_env_parse_aa_mode("fxaa_hq", &mode), 1);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(host_env_parse_aa_mode("off", &mode), 1);
    EXPECT_EQ(mode, 0);
    // Names are matched with their case, so the upper-case form is refused.
    EXPECT_EQ(host_env_parse_aa_mode("FXAA", &mode), 0);

    int method = -1;
    EXPECT_EQ(host_env_parse_frame_gen_method("reprojection", &method), 1);
    EXPECT_EQ(method, 1);
    EXPECT_EQ(host_env_parse_frame_gen_method("redraw", &method), 1);
    EXPECT_EQ(method, 0);
    EXPECT_EQ(host_env_parse_frame_gen_method("warp", &method), 0);
    // Empty text is told apart from an unknown name: -1 here against 0 for "warp".
    EXPECT_EQ(host_env_parse_frame_gen_method("", &method), -1);

    // The floor keeps the low 29 bits, which strips the segment part of an address: 0xA0123456
    // becomes 0x00123456. Hexadecimal and decimal are both read, so "65536" is 0x10000.
    u32 floor = 7;
    EXPECT_EQ(host_env_parse_region_floor("0x8000", &floor), 0);  // bits 16..28 all clear
    EXPECT_EQ(host_env_parse_region_floor("0x80010000", &floor), 1);
    EXPECT_EQ(floor, 0x00010000u);
    EXPECT_EQ(host_env_parse_region_floor("0xA0123456", &floor), 1);
    EXPECT_EQ(floor, 0x00123456u);
    EXPECT_EQ(host_env_parse_region_floor("65536", &floor), 1);
    EXPECT_EQ(floor, 0x10000u);
    EXPECT_EQ(host_env_parse_region_floor("", &floor), 0);

    int slot = -1;
    EXPECT_EQ(host_env_parse_load_slot("11", &slot), 1);
    EXPECT_EQ(slot, 11);
    EXPECT_EQ(host_env_parse_load_slot("0", &slot), 1);
    EXPECT_EQ(slot, 0);
    // Slots run from 0 to 11. The whole text must be the number: a leading blank or a trailing
    // letter is refused.
    for (const char *bad : {"12", "-1", "3a", "", " 3", "x"}) EXPECT_EQ(host_env_parse_load_slot(bad, &slot), 0) << bad;

    u32 list[6] = {};
    // Empty items are skipped and do not use up a place. The text holds seven values for six
    // places, so the last one, 4, is dropped and list[5] is 3.
    EXPECT_EQ(host_env_parse_address_list("0x10,,16,0x20,1,2,3,4", list, 6), 6);
    EXPECT_EQ(list[0], 0x10u);
    EXPECT_EQ(list[1], 16u);
    EXPECT_EQ(list[2], 0x20u);
    EXPECT_EQ(list[5], 3u);
    EXPECT_EQ(host_env_parse_address_list(",,", list, 6), 0);
}

// Each variable is read once per process: the body runs in a fresh process
// of its own, so it sets the environment before the first read of each name
// whatever ran earlier in this one.
void settings_overrides_follow_their_rules() {
    ::setenv("PSX_LOW_LATENCY_INPUT", "0", 1);
    ::setenv("PSX_VSYNC", "-1", 1);
    ::setenv("PSX_SMOOTH_60FPS", "5", 1);
    ::setenv("PSX_FRAME_INTERPOLATION", "yes", 1);  // atoi 0: off
    ::setenv("PSX_FRAME_INTERPOLATION_FPS", "60", 1);
    ::setenv("PSX_GTE_FOV_SCALE", "2.5", 1);
    // Both start at values the stage could change, so the checks show one being switched off and
    // the other being kept.
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = 120;
    host_env_apply_settings();
    EXPECT_EQ(g_low_latency_input, 0);
    EXPECT_EQ(g_video_vsync, -1);
    // Any nonzero number is stored as 1, so "5" does not reach the global as 5.
    EXPECT_EQ(g_smooth_60fps, 1);
    EXPECT_EQ(g_frame_interpolation, 0);
    EXPECT_EQ(g_frame_interpolation_fps, 120);  // 60 is neither 0 nor 90 and above
    EXPECT_DOUBLE_EQ(g_fov_scale, 2.5);

    // Cached: a later change of the environment is not seen.
    ::setenv("PSX_VSYNC", "2", 1);
    host_env_apply_settings();
    EXPECT_EQ(g_video_vsync, -1);
}

TEST(HostEnvStages, SettingsOverridesFollowTheirRules) {
    run_in_fresh_process(settings_overrides_follow_their_rules);
}

TEST(HostEnvStages, SessionOverridesFollowTheirRules) {
    ::setenv("PSX_PRESENT_THREAD_SLOTS", "0", 1);
    ::setenv("PSX_RENDER_THREAD_FRAMES", "-1", 1);
    ::setenv("PSX_RENDER_THREAD", "yes", 1);
    ::setenv("PSX_PRESENT_THREAD", "0", 1);
    ::setenv("PSX_SUPERSAMPLE", "2.50x", 1);
    ::setenv("PSX_INTERNAL_RESOLUTION", "bogus", 1);
    ::setenv("PSX_AA_MODE", "fxaa", 1);
    ::setenv("PSX_DYNRES", "0", 1);
    ::setenv("PSX_SCANLINE_STRENGTH", "1.5", 1);
    ::setenv("PSX_FRAME_GEN_METHOD", "reprojection", 1);
    ::setenv("PSX_GL_TEXWIN_BATCH", "1", 1);
    // Starts on, so that the "0" in the environment has something to switch off.
    g_present_thread = 1;
    testing::internal::CaptureStderr();
    host_env_apply_resolution();
    EXPECT_EQ(host_env_apply_session(), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    // Counts below one are not used: "0" slots ends as 3, and "-1" frames as 2.
    EXPECT_EQ(g_present_thread_slots, 3);
    EXPECT_EQ(g_render_thread_frames, 2);
    EXPECT_EQ(g_render_thread, 1);
    EXPECT_EQ(g_present_thread, 0);
    EXPECT_EQ(g_video_ss_milli, 2500);
    // Text that is not understood leaves 0, which means no override, and is reported on stderr.
    EXPECT_EQ(g_video_internal_res_env, 0);
    EXPECT_EQ(g_video_post_aa_env, 1);
    EXPECT_EQ(g_video_dynres_env, 0);
    // 1.5 is not clamped to 1; the strength ends at 0.5.
    EXPECT_DOUBLE_EQ(g_video_scanline_strength, 0.5);
    EXPECT_EQ(g_frame_generation_method, 1);
    EXPECT_NE(log.find("vexilcast: PSX_INTERNAL_RESOLUTION=bogus not understood (native, 720p, 1080p, 1440p, 4k, "
                       "5k, 8k, display, or lines)\n"),
              std::string::npos)
        << log;
}

TEST(HostEnvStages, GameConfigAndBootOverrides) {
    ::setenv("PSX_IDLE_SKIP", "yes", 1);  // digit-one rule: off
    ::setenv("PSX_IDLE_SKIP_EXT", "1", 1);
    ::setenv("PSX_GUEST_CYCLE_SCALE", "0", 1);
    ::setenv("PSX_GL_FORCE_CPU_PRESENT", "1", 1);
    ::setenv("PSX_OVERLAY_REGION_FLOOR", "0x80100000", 1);
    HostEnvGameOverrides game;
    host_env_apply_game_config(&game);
    EXPECT_EQ(game.idle_skip, 0);
    EXPECT_EQ(game.idle_skip_store_counters, 1);
    // -1 marks a value the environment did not give, so the scale of 0 leaves both scale fields as
    // if unset.
    EXPECT_EQ(game.guest_cycle_scale_batch, -1);
    EXPECT_EQ(game.guest_cycle_scale, -1);  // below 1 is not used
    // The variable and the global have opposite senses: forcing the CPU path clears the flag.
    EXPECT_EQ(g_gl_fbo_present, 0);
    EXPECT_EQ(game.overlay_region_floor, 0x00100000u);

    ::setenv("PSX_LOAD_SLOT", "7", 1);
    ::setenv("PSX_PARITY_TRACE", "1", 1);
    ::setenv("PSX_PARITY_WATCH", "0x80001000,,0x80002000", 1);
    HostEnvBoot boot;
    // The second argument says whether savestates are configured. The slot is dropped without
    // them, yet the same variable gives 7 on the next read, so the first answer is not sticky.
    host_env_read_boot(&boot, 0);
    EXPECT_EQ(boot.load_slot, -1);  // savestates not configured
    host_env_read_boot(&boot, 1);
    EXPECT_EQ(boot.load_slot, 7);
    EXPECT_EQ(boot.parity_trace, 1);
    // No device trace variable is set here: the parity trace brings it along. The two addresses
    // below likewise hold without a variable of their own in this test.
    EXPECT_EQ(boot.device_trace, 1);
    EXPECT_EQ(boot.parity_tcb, 0xA000E35Cu);
    EXPECT_EQ(boot.parity_trigger, 0x800CD3F8u);
    ASSERT_EQ(boot.parity_watch_count, 2);
    // The empty item between the commas is skipped. Unlike the region floor, watch addresses keep
    // their upper bits.
    EXPECT_EQ(boot.parity_watch[1], 0x80002000u);
}

}  // namespace
