/*
 * Small TOML texts are written to a scratch folder and loaded as user settings, and the checks
 * cover both the values and the has_ flags that tell a value taken from the file from a default.
 * The table-driven load tests go through run_cases, which hands each text to load_text and then
 * runs that case's own check on the record. A refused value costs only its own key, while a syntax
 * error, or a folder in the file's place, sets parse_failed. The last two tests call the pad mode
 * and aspect ratio parsers directly, without a file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config_loader.h"
#include "config_test_util.h"

using VexilCastV4::load_user_settings;
using VexilCastV4::UserSettings;

namespace {

// Each call has its own ScratchDir, so no case sees another's file. The record is returned by
// value and stays usable after the folder object is gone.
UserSettings load_text(const std::string &text) {
    ScratchDir dir;
    write_file(dir / "settings.toml", text);
    return load_user_settings(dir / "settings.toml");
}

TEST(UserSettingsLoad, MissingFileGivesDefaultsWithoutFlags) {
    ScratchDir dir;
    // Nothing was written to this path: a missing file is a normal first state and must not be
    // reported as a failed parse.
    const UserSettings s = load_user_settings(dir / "settings.toml");
    EXPECT_EQ(s, UserSettings{});
    EXPECT_FALSE(s.parse_failed);
    // Comparing with UserSettings{} would pass whatever the defaults were, so the literals from
    // here on pin them. A changed default has to be changed here too.
    EXPECT_EQ(s.renderer, 1);
    EXPECT_EQ(s.window_width, 1280u);
    EXPECT_EQ(s.vsync, 1);
    EXPECT_TRUE(s.low_latency_input);
    EXPECT_EQ(s.port_device[0], "keyboard");
    for (int port = 1; port < 5; ++port) EXPECT_EQ(s.port_device[port], "none");
    for (int port = 0; port < 5; ++port) {
        EXPECT_EQ(s.port_mode[port], 1);
        EXPECT_EQ(s.port_deadzone[port], 3277u);
        EXPECT_FALSE(s.has_port_device[port] || s.has_port_mode[port] || s.has_port_deadzone[port]);
    }
    EXPECT_TRUE(s.enable1 && s.enable2 && s.multitap && s.multitap_analog);
    EXPECT_EQ(s.language, "en");
    EXPECT_EQ(s.kelvo_mode, "stock");
    // An empty path counts as no file at all and gives the same defaults.
    EXPECT_EQ(load_user_settings(""), UserSettings{});
}

TEST(UserSettingsLoad, SyntaxErrorAnywhereIgnoresTheWholeFile) {
    // Defaults plus the one flag: nothing read before the error may survive.
    UserSettings expected;
    expected.parse_failed = true;
    // The renderer and width are valid and stand above the unclosed [hotkeys header, so a loader
    // that stored keys as it went would fail here.
    EXPECT_EQ(load_text("[video]\nrenderer = \"vulkan\"\nwindow_width = 1920\n[hotkeys\nrewind_pad = 5\n"), expected);
    // TOML forbids defining a key twice, so this is a syntax error and neither renderer wins.
    EXPECT_EQ(load_text("[video]\nrenderer = \"vulkan\"\nrenderer = \"opengl\"\n"), expected);

    ScratchDir dir;
    // The path exists but is a folder. Unlike a missing file, this must be flagged.
    std::filesystem::create_directories(dir / "settings.toml");
    EXPECT_TRUE(load_user_settings(dir / "settings.toml").parse_failed);
}

// Each case: one file, and what the record must hold afterwards.
struct LoadCase {
    const char *text;
    // The checks are generic lambdas; called through this signature, their `auto &s` becomes a
    // const reference, so a check cannot alter the record.
    std::function<void(const UserSettings &)> check;
};

void run_cases(const std::vector<LoadCase> &cases) {
    for (const LoadCase &c : cases) {
        // Puts the TOML text into the message of any failure below, including one inside the
        // check, which otherwise would not show which case it came from.
        SCOPED_TRACE(c.text);
        const UserSettings s = load_text(c.text);
        // Holds for every case, so a text given here must be valid TOML even when its value is
        // refused.
        EXPECT_FALSE(s.parse_failed);
        c.check(s);
    }
}

// The width range includes both ends: 640 and 7680 load, 639 and 7681 leave the flag clear and the
// default in place. Bad values are not treated alike: fullscreen = 7 sets the flag and stores 0,
// while fullscreen = "yes" is ignored. Renderer and vsync names are case-sensitive.
TEST(UserSettingsLoad, VideoKeysKeepOnlyValidValues) {
    run_cases({
        {"[video]\nwindow_width = 639", [](auto &s) { EXPECT_FALSE(s.has_window_width); EXPECT_EQ(s.window_width, 1280u); }},
        {"[video]\nwindow_width = 7681", [](auto &s) { EXPECT_FALSE(s.has_window_width); }},
        {"[video]\nwindow_width = 640", [](auto &s) { EXPECT_TRUE(s.has_window_width); EXPECT_EQ(s.window_width, 640u); }},
        {"[video]\nwindow_width = 7680", [](auto &s) { EXPECT_EQ(s.window_width, 7680u); }},
        {"[video]\nwindow_width = \"1920\"", [](auto &s) { EXPECT_FALSE(s.has_window_width); }},
        {"[video]\nrenderer = \"software\"", [](auto &s) { EXPECT_TRUE(s.has_renderer); EXPECT_EQ(s.renderer, 0); }},
        {"[video]\nrenderer = \"Vulkan\"", [](auto &s) { EXPECT_FALSE(s.has_renderer); EXPECT_EQ(s.renderer, 1); }},
        {"[video]\nfullscreen = true", [](auto &s) { EXPECT_TRUE(s.has_fullscreen); EXPECT_EQ(s.fullscreen, 1u); }},
        {"[video]\nfullscreen = 7", [](auto &s) { EXPECT_TRUE(s.has_fullscreen); EXPECT_EQ(s.fullscreen, 0u); }},
        {"[video]\nfullscreen = 2", [](auto &s) { EXPECT_EQ(s.fullscreen, 2u); }},
        {"[video]\nfullscreen = \"yes\"", [](auto &s) { EXPECT_FALSE(s.has_fullscreen); }},
        {"[video]\nvsync = \"immediate\"", [](auto &s) { EXPECT_TRUE(s.has_vsync); EXPECT_EQ(s.vsync, 0); }},
        {"[video]\nvsync = \"vrr\"", [](auto &s) { EXPECT_EQ(s.vsync, 2); }},
        {"[video]\nvsync = \"adaptive\"", [](auto &s) { EXPECT_EQ(s.vsync, -1); }},
        {"[video]\nvsync = \"On\"", [](auto &s) { EXPECT_FALSE(s.has_vsync); EXPECT_EQ(s.vsync, 1); }},
        {"[video]\nvsync = false", [](auto &s) { EXPECT_FALSE(s.has_vsync); }},
        {"[video]\nframe_interpolation_fps = 60", [](auto &s) { EXPECT_FALSE(s.has_frame_interpolation_fps); }},
        {"[video]\nframe_interpolation_fps = -5", [](auto &s) { EXPECT_FALSE(s.has_frame_interpolation_fps); }},
        {"[video]\nframe_interpolation_fps = 0", [](auto &s) { EXPECT_TRUE(s.has_frame_interpolation_fps); }},
        {"[video]\nframe_interpolation_fps = 90", [](auto &s) { EXPECT_EQ(s.frame_interpolation_fps, 90); }},
        {"[video]\nfov_scale = 2", [](auto &s) { EXPECT_TRUE(s.has_fov_scale); EXPECT_EQ(s.fov_scale, 2.0); }},
        {"[video]\nfov_scale = 0.75", [](auto &s) { EXPECT_EQ(s.fov_scale, 0.75); }},
        {"[video]\nturbo_loads = true", [](auto &s) { EXPECT_TRUE(s.has_turbo_loads && s.turbo_loads); }},
        {"[video]\naspect_ratio = \"21:9\"", [](auto &s) {
             EXPECT_TRUE(s.has_aspect_ratio);
             EXPECT_EQ(s.aspect_ratio_w, 21u);
             EXPECT_EQ(s.aspect_ratio_h, 9u);
         }},
        {"[video]\naspect_ratio = \"5:4\"", [](auto &s) { EXPECT_FALSE(s.has_aspect_ratio); EXPECT_EQ(s.aspect_ratio_w, 4u); }},
        {"video = 5\n[hotkeys]\nrewind_pad = 7", [](auto &s) {
             // Here video is a number, not a table. That section is skipped, and the sections
             // after it must still load.
             EXPECT_FALSE(s.has_renderer);
             EXPECT_TRUE(s.has_rewind_pad);
         }},
    });
}

// Speeds are rounded to one decimal with the tie going up, so 2.25 becomes 2.3. The mode names
// differ in case handling: "Toggle" is refused, but the timing mode "Medium" is accepted and
// stored in lower case.
TEST(UserSettingsLoad, HotkeysAndTimingRanges) {
    run_cases({
        {"[hotkeys]\nfast_forward_speed = 2.25", [](auto &s) { EXPECT_DOUBLE_EQ(s.fast_forward_speed, 2.3); }},
        {"[hotkeys]\nfast_forward_speed = 3", [](auto &s) {
             // A TOML integer is accepted for this floating-point setting.
             EXPECT_TRUE(s.has_fast_forward_speed);
             EXPECT_EQ(s.fast_forward_speed, 3.0);
         }},
        {"[hotkeys]\nfast_forward_speed = 0.5", [](auto &s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
        {"[hotkeys]\nfast_forward_speed = 5.5", [](auto &s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
        {"[hotkeys]\nfast_forward_speed = nan", [](auto &s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
        {"[hotkeys]\nfast_forward_mode = \"toggle\"", [](auto &s) { EXPECT_TRUE(s.has_fast_forward_mode && s.fast_forward_toggle); }},
        {"[hotkeys]\nfast_forward_mode = \"Toggle\"", [](auto &s) { EXPECT_FALSE(s.has_fast_forward_mode); }},
        {"[hotkeys]\nrewind_pad = -1", [](auto &s) { EXPECT_FALSE(s.has_rewind_pad); EXPECT_EQ(s.rewind_pad, 1272u); }},
        {"[hotkeys]\nrewind_pad = 2098151", [](auto &s) { EXPECT_EQ(s.rewind_pad, 2098151u); }},
        {"[hotkeys]\nrewind_pad = 2098152", [](auto &s) { EXPECT_FALSE(s.has_rewind_pad); }},
        {"[kelvo_timing]\nmode = \"Medium\"", [](auto &s) { EXPECT_TRUE(s.has_kelvo_mode); EXPECT_EQ(s.kelvo_mode, "medium"); }},
        {"[kelvo_timing]\nmode = \"hard\"", [](auto &s) { EXPECT_FALSE(s.has_kelvo_mode); EXPECT_EQ(s.kelvo_mode, "stock"); }},
        {"[kelvo_timing]\nextra_early = 60\nextra_late = 61", [](auto &s) {
             // 60 is the last accepted value; 61 drops its own key and leaves its neighbour alone.
             EXPECT_EQ(s.kelvo_extra_early, 60u);
             EXPECT_FALSE(s.has_kelvo_extra_late);
         }},
        {"[disc]\nselected = 0", [](auto &s) { EXPECT_TRUE(s.has_disc_selected); EXPECT_EQ(s.disc_selected, 1); }},
        {"[disc]\nselected = 3\npath = \"games/x.cue\"", [](auto &s) {
             EXPECT_EQ(s.disc_selected, 3);
             // The relative path stays as written, not joined to the settings folder.
             EXPECT_EQ(s.disc_path, std::filesystem::path("games/x.cue"));
         }},
        {"[netplay]\nplayer_name = \"\"\n[bios]\npath = \"\"", [](auto &s) {
             // An empty string counts as not set for these keys.
             EXPECT_FALSE(s.has_player_name);
             EXPECT_FALSE(s.has_bios_path);
         }},
        {"[memcard]\nenable2 = false\ncard1 = \"c/one.mcd\"", [](auto &s) {
             EXPECT_TRUE(s.has_enable2);
             EXPECT_FALSE(s.enable2);
             EXPECT_EQ(s.card1, std::filesystem::path("c/one.mcd"));
         }},
    });
}

// Keys count ports from p1, the arrays from 0, so p2_mode lands in port_mode[1].
TEST(UserSettingsLoad, ControllerPortsModesAndDeadzones) {
    run_cases({
        {"[controller]\np2_analog = false\np2_mode = \"analog\"", [](auto &s) {
             // p2_mode wins over p2_analog; alone, p2_analog = false gives 2, as the next case
             // shows.
             EXPECT_TRUE(s.has_port_mode[1]);
             EXPECT_EQ(s.port_mode[1], 1);
         }},
        {"[controller]\np2_analog = false", [](auto &s) { EXPECT_EQ(s.port_mode[1], 2); }},
        {"[controller]\np3_mode = \"hybrid\"", [](auto &s) { EXPECT_EQ(s.port_mode[2], 1); }},
        {"[controller]\np3_mode = \"DIGITAL\"", [](auto &s) { EXPECT_EQ(s.port_mode[2], 2); }},
        {"[controller]\np3_mode = \"paddle\"", [](auto &s) {
             // An unknown mode name still sets the flag, with mode 1, whereas an unknown renderer
             // name leaves its flag clear.
             EXPECT_TRUE(s.has_port_mode[2]);
             EXPECT_EQ(s.port_mode[2], 1);
         }},
        {"[controller]\ndeadzone = 4000", [](auto &s) {
             // The shared deadzone fills all five ports and sets their flags too, as if each had
             // been given.
             EXPECT_TRUE(s.has_deadzone);
             for (int port = 0; port < 5; ++port) {
                 EXPECT_TRUE(s.has_port_deadzone[port]);
                 EXPECT_EQ(s.port_deadzone[port], 4000u);
             }
         }},
        {"[controller]\ndeadzone = 5000\np2_deadzone = 100", [](auto &s) {
             // A port's own key overrides the shared value for that port only.
             const u32 expected[5] = {5000, 100, 5000, 5000, 5000};
             for (int port = 0; port < 5; ++port) {
                 EXPECT_TRUE(s.has_port_deadzone[port]);
                 EXPECT_EQ(s.port_deadzone[port], expected[port]);
             }
         }},
        {"[controller]\ndeadzone = 32768\np5_deadzone = -1", [](auto &s) {
             EXPECT_FALSE(s.has_deadzone);
             EXPECT_FALSE(s.has_port_deadzone[4]);
         }},
        {"[controller]\np4_device = \"gamepad:1\"\np5_device = \"\"\nmultitap = false", [](auto &s) {
             EXPECT_EQ(s.port_device[3], "gamepad:1");
             EXPECT_FALSE(s.has_port_device[4]);
             EXPECT_TRUE(s.has_multitap);
             EXPECT_FALSE(s.multitap);
         }},
    });
}

TEST(UserSettingsLoad, UnknownKeysAreKeptInFileOrder) {
    // Only unknown keys are kept. window_width = 100, turbo_loads = 1 and p1_analog = "yes" are
    // known keys with refused values, so they must not appear in the list.
    const UserSettings s = load_text(
        "note = \"top\"\n[video]\nwindow_width = 100\nrenderer = \"opengl\"\nshader = \"crt\"\n"
        "turbo_loads = 1\n[mods.extra]\nlevel = 3\n[mods]\nlist = [1, 2]\n[controller]\np1_analog = \"yes\"\n");
    // Must be an ASSERT: the loop below indexes four entries and would read past a shorter list.
    ASSERT_EQ(s.kept_keys.size(), 4u);
    // A root key has an empty section. Values are kept as TOML text, quotes included, and the
    // table [mods.extra] becomes an inline table under mods, ahead of list because its header
    // comes first.
    const VexilCastV4::UserSettingsKey expected[] = {
        {"", "note", "\"top\""},
        {"video", "shader", "\"crt\""},
        {"mods", "extra", "{ level = 3 }"},
        {"mods", "list", "[1, 2]"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.kept_keys[i].section, expected[i].section) << i;
        EXPECT_EQ(s.kept_keys[i].key, expected[i].key) << i;
        EXPECT_EQ(s.kept_keys[i].value, expected[i].value) << i;
    }
}

TEST(PadMode, StrictAndLenientParsers) {
    EXPECT_EQ(VexilCastV4::pad_mode_from_string("Analog", 2), 1);
    EXPECT_EQ(VexilCastV4::pad_mode_from_string("DIGITAL", 1), 2);
    // The second argument is the fallback for an unknown name; 7 is no mode, which shows it comes
    // back unchanged.
    EXPECT_EQ(VexilCastV4::pad_mode_from_string("paddle", 7), 7);
    // The strict parser rejects hybrid in any letter case and quotes it in lower case; the lenient
    // one below reads it as analog, whatever the fallback.
    EXPECT_EQ(error_text([] { VexilCastV4::pad_mode_from_string("HyBrid", 1); }),
              "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
              "game.toml value. Use \"analog\" or \"digital\" here.");
    EXPECT_EQ(VexilCastV4::pad_mode_from_settings_string("hybrid", 2), 1);
    EXPECT_EQ(VexilCastV4::pad_mode_from_settings_string("Digital", 1), 2);
    EXPECT_EQ(VexilCastV4::pad_mode_from_settings_string("", 2), 2);
    EXPECT_STREQ(VexilCastV4::pad_mode_to_string(2), "digital");
    EXPECT_STREQ(VexilCastV4::pad_mode_to_string(1), "analog");
    // A number that is no mode prints as analog.
    EXPECT_STREQ(VexilCastV4::pad_mode_to_string(9), "analog");
}

// Both ends are accepted: 5:4 (1.25) falls below 4:3 and 33:9 (3.67) above 32:9. The ratio is not
// the only test, since 100:50 is 2.0 and still refused. A space or plus sign before a number
// passes; a space before the colon or text after the second number does not.
TEST(AspectRatio, AcceptsFourThirdsToThirtyTwoNinths) {
    const struct {
        const char *text;
        bool ok;
        s32 w, h;
    } cases[] = {{"16:9", true, 16, 9},  {"4:3", true, 4, 3},   {"32:9", true, 32, 9}, {"21:9", true, 21, 9},
                 {" 16:9", true, 16, 9}, {"16: 9", true, 16, 9}, {"+16:9", true, 16, 9}, {"5:4", false, 0, 0},
                 {"33:9", false, 0, 0},  {"100:50", false, 0, 0}, {":9", false, 0, 0},  {"16:", false, 0, 0},
                 {"169", false, 0, 0},   {"16:9x", false, 0, 0},  {"16 :9", false, 0, 0}, {"0:0", false, 0, 0},
                 {"-16:9", false, 0, 0}, {"16:9:1", false, 0, 0}, {"", false, 0, 0}};
    for (const auto &c : cases) {
        // A refused text must leave both outputs untouched, so they start at -1 and are expected
        // to stay there; the zeros in the refused rows are never compared.
        s32 w = -1, h = -1;
        EXPECT_EQ(VexilCastV4::parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.w : -1) << c.text;
        EXPECT_EQ(h, c.ok ? c.h : -1) << c.text;
    }
}

}  // namespace
