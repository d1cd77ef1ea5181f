// The host settings mods choose: each setter's answer, its line on the right
// stream and the global it leaves; the session start that returns them to
// their start values; the frame hooks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_mod_setters.h"
#include "host_output.h"
#include "host_services.h"
#include "host_state.h"
#include "mod_host_services.h"
#include "session_control.h"

namespace host_mod_setters_test {

// One row of the table test. The call runs with both streams captured, and each stream is compared
// whole, so a setter that prints nothing needs "" in both fields. A null `after` means the row
// checks only the answer and the text.
struct SetterCase {
    const char *name;
    std::function<int()> call;
    int result;
    const char *out;  // the whole of standard output
    const char *err;
    std::function<void()> after;  // expectations on the globals
};

// Runs before each row, so that a row sees its own effect and not the last one's: "vblank 1000"
// leaves vsync at 0, and "vblank 60" can show that it keeps vsync only if it starts from 1 again.
// The aspect, disc, load, bezel and rumble globals are not touched here and carry over from row to
// row.
void reset_presentation() {
    g_video_vsync = 1;
    g_video_renderer = 0;
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
    g_guest_frame_period_ms = g_frame_period_ms = 16.683350016683352;
    g_mod_native_vblank_rate = 0;
}

// A global because the hooks that append to it are lambdas without captures. The hook test
// compares the whole list, so anything else that appended here would change its result.
std::vector<std::string> g_hook_calls;

// The host settings these tests change, put back for the tests after them.
class HostModSetters : public testing::Test {
protected:
    // The snapshot is taken before the test body runs. TearDown also runs after a failed ASSERT,
    // so a test that stops halfway still gives the settings back.
    void SetUp() override { saved_ = Saved::take(); }
    void TearDown() override { saved_.put_back(); }

private:
    // take() fills this struct by position, so the order of the fields here must match the order
    // of the globals there. Two neighbouring ints swapped in one place would still compile and
    // would restore the wrong globals. A new setting needs a field, an entry in take() and a line
    // in put_back().
    struct Saved {
        int vsync, renderer, aspect_num, aspect_den, scanlines, interpolation, interpolation_fps, blend, source,
            vblank_rate, chosen, divisor, instant, multiplier, release, shortcuts;
        double scanline_strength, guest_period, period;
        HostModOwnedBaseline baseline;
        std::string bezel;
        HostModRumble rumble[2];
        // Both service tables are kept as whole copies, because the tests replace single entries
        // or call host_attach_mod_setters(). Assigning the copy back through the returned
        // reference undoes all of that at once.
        HostServices services;
        ModHostServices mod_services;
        static Saved take() {
            return {g_video_vsync, g_video_renderer, g_video_aspect_num, g_video_aspect_den, g_video_scanlines,
                    g_frame_interpolation, g_frame_interpolation_fps, g_frame_interpolation_blend,
                    g_frame_interpolation_source, g_mod_native_vblank_rate, g_mod_presentation_chosen,
                    g_mod_disc_speed_divisor, g_mod_disc_instant_rate, g_mod_load_wall_multiplier,
                    g_mod_load_release_frames, g_direct_shortcut_allowed, g_video_scanline_strength,
                    g_guest_frame_period_ms, g_frame_period_ms, g_mod_owned_baseline, g_bezel_path,
                    {g_mod_rumble[0], g_mod_rumble[1]}, host_services(), mod_host_services()};
        }
        void put_back() const {
            g_video_vsync = vsync;
            g_video_renderer = renderer;
            g_video_aspect_num = aspect_num;
            g_video_aspect_den = aspect_den;
            g_video_scanlines = scanlines;
            g_frame_interpolation = interpolation;
            g_frame_interpolation_fps = interpolation_fps;
            g_frame_interpolation_blend = blend;
            g_frame_interpolation_source = source;
            g_mod_native_vblank_rate = vblank_rate;
            g_mod_presentation_chosen = chosen;
            g_mod_disc_speed_divisor = divisor;
            g_mod_disc_instant_rate = instant;
            g_mod_load_wall_multiplier = multiplier;
            g_mod_load_release_frames = release;
            g_direct_shortcut_allowed = shortcuts;
            g_video_scanline_strength = scanline_strength;
            g_guest_frame_period_ms = guest_period;
            g_frame_period_ms = period;
            g_mod_owned_baseline = baseline;
            g_bezel_path = bezel;
            g_mod_rumble[0] = rumble[0];
            g_mod_rumble[1] = rumble[1];
            host_services() = services;
            mod_host_services() = mod_services;
        }
    };
    Saved saved_{};
};

}  // namespace host_mod_setters_test

using namespace host_mod_setters_test;

// The rows run in order on shared globals, and some rely on the row before. "disc 0/257" expects
// the divisor still at -1, so it must come before the rows that store one. Several limits are
// tested from both sides, such as 1000 accepted and 1001 rejected.
TEST_F(HostModSetters, AnswerLogAndStore) {
    const SetterCase cases[] = {
        {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
         "vexilcast: mod rejected invalid native VBlank rate 59 FPS\n", [] { EXPECT_EQ(g_mod_native_vblank_rate, 0); }},
        {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
         "vexilcast: mod rejected invalid native VBlank rate 1001 FPS\n", [] { EXPECT_EQ(g_video_vsync, 1); }},
        {"vblank 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
         "vexilcast: mod selected uncapped native guest VBlank pacing\n", "", [] {
             // A rate of 0 is a valid request, although 59 is rejected as too low. It is stored as
             // a period of 0.0 ms in both globals.
             EXPECT_EQ(g_frame_period_ms, 0.0);
             EXPECT_EQ(g_guest_frame_period_ms, 0.0);
             EXPECT_EQ(g_video_vsync, 0);
             // This global ends up as a flag and not as the rate: it is 1 here for a request of 0,
             // and 1 again for 120 in the session test.
             EXPECT_EQ(g_mod_native_vblank_rate, 1);
         }},
        {"vblank 1000", [] { return psx_mod_set_native_vblank_rate(1000); }, 1,
         "vexilcast: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n", "",
         [] { EXPECT_EQ(g_video_vsync, 0); }},
        {"vblank 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "vexilcast: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", "", [] {
             EXPECT_EQ(g_video_vsync, 1) << "60 keeps vsync";
             // 1000 / 60 is 16.6667 ms, very near the 16.68335 ms that reset_presentation()
             // stores, so only an exact comparison shows that the period was replaced.
             EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 60.0);
         }},
        {"interpolation 0", [] { return psx_mod_set_frame_interpolation(0); }, 1,
         "vexilcast: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
         "motion vectors)\n",
         "", [] {
             // An accepted call moves the renderer from 0 to 1 and vsync from 1 to 0 along with
             // its own setting. The rejected 59 in the next row must leave the renderer at 0, so
             // the check comes before any store.
             EXPECT_EQ(g_video_renderer, 1) << "OpenGL";
             EXPECT_EQ(g_video_vsync, 0);
             EXPECT_EQ(g_frame_interpolation, 1);
         }},
        {"interpolation 59", [] { return psx_mod_set_frame_interpolation(59); }, 0, "",
         "vexilcast: mod rejected invalid interpolated frame rate 59 FPS\n", [] { EXPECT_EQ(g_video_renderer, 0); }},
        {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0, "",
         "vexilcast: mod rejected invalid frame-interpolation blend 3\n", nullptr},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
         "vexilcast: frame-interpolation blend = hold (render passes supply in-between frames)\n", "",
         [] { EXPECT_EQ(g_frame_interpolation_blend, 2); }},
        {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
         "vexilcast: frame-interpolation source = guest frame flips\n", "", nullptr},
        {"aspect 4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "vexilcast: mod selected fixed display aspect 4:3\n", "", [] {
             // 4:3 is accepted while the narrower 5:4 (1.25) and the very wide 100:9 (about 11.1)
             // are refused in the rows below.
             EXPECT_EQ(g_video_aspect_num, 4);
             EXPECT_EQ(g_video_aspect_den, 3);
         }},
        {"aspect 5:4", [] { return psx_mod_set_fixed_display_aspect(5, 4); }, 0, "",
         "vexilcast: mod rejected invalid display aspect 5:4\n", nullptr},
        {"aspect 100:9", [] { return psx_mod_set_fixed_display_aspect(100, 9); }, 0, "",
         "vexilcast: mod rejected invalid display aspect 100:9\n", nullptr},
        {"disc 0/0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "vexilcast: mod rejected disc speed (divisor 0, instant budget 0)\n", nullptr},
        {"disc 0/257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "vexilcast: mod rejected disc speed (divisor 0, instant budget 257)\n",
         [] { EXPECT_EQ(g_mod_disc_speed_divisor, -1); }},
        {"disc 0/256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", "", [] {
             // With divisor 0 the second argument counts: 256 is stored, while 0 and 257 are
             // refused.
             EXPECT_EQ(g_mod_disc_speed_divisor, 0);
             EXPECT_EQ(g_mod_disc_instant_rate, 256);
         }},
        {"disc 1024", [] { return psx_mod_set_disc_speed(1024, 7); }, 1, "", "", [] {
             // With a nonzero divisor the second argument is ignored: 7 is passed, yet the instant
             // rate goes from the 256 of the row before to -1.
             EXPECT_EQ(g_mod_disc_speed_divisor, 1024);
             EXPECT_EQ(g_mod_disc_instant_rate, -1);
         }},
        {"load 0/60", [] { return psx_mod_set_load_acceleration(0, 60); }, 1, "", "", [] {
             // The next row checks that a rejected 1025 leaves this 0 in place, so the two rows
             // must keep their order.
             EXPECT_EQ(g_mod_load_wall_multiplier, 0);
             EXPECT_EQ(g_mod_load_release_frames, 60);
         }},
        {"load 1025", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
         "vexilcast: mod rejected load acceleration (multiplier 1025, release frames 0)\n",
         [] { EXPECT_EQ(g_mod_load_wall_multiplier, 0); }},
        {"rumble player 2", [] { return psx_mod_set_host_rumble(2, 1, 10); }, 0, "", "", nullptr},
        {"rumble 300", [] { return psx_mod_set_host_rumble(1, 1, 300); }, 1, "", "", [] {
             // A strength above the byte range is clamped and still accepted, so 300 becomes 255.
             // A player index of 2 is refused without a message, as the row above shows.
             EXPECT_EQ(g_mod_rumble[1].large, 255);
             EXPECT_EQ(g_mod_rumble[1].small_on, 1);
             EXPECT_EQ(g_mod_rumble[1].valid, 1);
         }},
        {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
         "vexilcast: mod rejected empty bezel artwork path\n", nullptr},
        {"bezel", [] { return psx_mod_set_bezel_artwork("frame.png"); }, 1,
         "vexilcast: mod selected bezel artwork frame.png\n", "", [] {
             EXPECT_EQ(g_bezel_path, "frame.png");
             // Choosing artwork also switches the renderer from 0 to 1, as frame interpolation
             // does.
             EXPECT_EQ(g_video_renderer, 1);
         }},
        {"scanlines 1.5", [] { return psx_video_set_scanlines(1, 1.5f); }, 0, "", "", [] {
             // Starts at 0 so that the 0.25 checked below can only have come from the getter. The
             // setter answered 0, yet the getter answers 1 although g_video_scanlines was 0 before
             // the loop; the strength alone stayed as it was.
             float strength = 0;
             EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
             EXPECT_FLOAT_EQ(strength, 0.25f) << "the old strength";
         }},
        {"shortcut 4", [] { return psx_mod_allow_direct_shortcut(4); }, 0, "", "",
         [] { EXPECT_EQ(g_direct_shortcut_allowed, 0); }},
        {"shortcut 3", [] { return psx_mod_allow_direct_shortcut(3); }, 1, "", "",
         [] { EXPECT_EQ(g_direct_shortcut_allowed, 8); }},
    };
    // -1 is also what the session test finds when no mod has chosen anything. A rejected call that
    // still reads -1 has therefore stored nothing.
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_video_scanlines = 0;
    g_video_scanline_strength = 0.25;
    g_gl_active = 0;
    // Starts with no bit set. Shortcut 3 sets bit 3, 1 << 3 = 8, while shortcut 4 is refused and
    // leaves 0.
    g_direct_shortcut_allowed = 0;
    for (const SetterCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset_presentation();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The answer is kept and checked only after both captures have ended, because gtest
        // reports failures on standard output and the report would land in the captured text.
        const int result = c.call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(result, c.result);
        if (c.after) c.after();
    }
}

// What one session's plug-ins chose is gone when the next session starts
// without them: the program-start values come back before activation.
TEST_F(HostModSetters, TheNextSessionStartsFromTheUsersSettings) {
    reset_presentation();
    // The plug-ins below choose 16:9, so finding 4:3 again after the second start shows that the
    // aspect was restored.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    HostServices &services = host_services();
    // begin_game_session() calls this while it starts the session. The return to the start values
    // has to happen before it, since a later one would wipe what the plug-ins had just chosen.
    services.mod_runtime_activate_plugins = [](std::string *) {
        psx_mod_set_native_vblank_rate(120);
        psx_mod_set_frame_interpolation(120);
        psx_mod_set_disc_speed(0, 64);
        psx_mod_set_load_acceleration(4, 2);
        psx_mod_set_bezel_artwork("frame.png");
        psx_mod_set_frame_interpolation_blend(1);
        psx_mod_allow_direct_shortcut(0);
        psx_mod_set_host_rumble(0, 1, 9);
        psx_mod_set_fixed_display_aspect(16, 9);
        return true;
    };
    HostSessionBegin begin;
    // The setters print a line for many of these choices. The capture keeps them out of the test
    // log, and the text is dropped after the second start.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(begin_game_session(false, begin));
    // Shows that the choices took hold. Without these checks the later ones could pass although
    // nothing had been changed.
    EXPECT_EQ(g_mod_native_vblank_rate, 1);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(g_turbo_loads_enabled, 1);

    // With no activation function the session must still start, and nothing chooses the mod
    // settings again.
    services.mod_runtime_activate_plugins = nullptr;
    ASSERT_TRUE(begin_game_session(false, begin));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 16.683350016683352);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 16.683350016683352);
    EXPECT_EQ(g_frame_interpolation, 0);
    EXPECT_EQ(g_frame_interpolation_fps, 0);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(g_video_aspect_den, 3);
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_EQ(g_mod_disc_instant_rate, -1);
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_bezel_path, "");
    EXPECT_EQ(g_frame_interpolation_blend, 0);
    EXPECT_EQ(g_direct_shortcut_allowed, 0);
    EXPECT_EQ(g_mod_rumble[0].valid, 0);
    // The baseline must still hold the 1 from before the first session. Had the second start
    // recorded the 0 the plug-ins left in g_video_vsync, their choice would have become the value
    // to return to.
    EXPECT_EQ(g_mod_owned_baseline.vsync, 1);
}

TEST_F(HostModSetters, FrameHooksRunOncePerFrameInRegistrationOrder) {
    // The checks on both service tables below follow this call, and TearDown puts the former
    // tables back.
    host_attach_mod_setters();
    mod_register_frame_hook([] { g_hook_calls.push_back("first"); });
    // A null hook is dropped: it is registered between the other two, and the list shows neither a
    // gap nor a change of order.
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook([] { g_hook_calls.push_back("second"); });
    // An ASSERT, because the next lines call through this pointer.
    ASSERT_EQ(host_services().mod_frame_hooks, host_run_mod_frame_hooks);
    // Two calls make two frames, so two hooks leave four entries, with the order repeated.
    host_services().mod_frame_hooks();
    host_services().mod_frame_hooks();
    EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"first", "second", "first", "second"}));
    EXPECT_EQ(mod_host_services().psx_mod_set_disc_speed, psx_mod_set_disc_speed);
}
