// The host's live video settings: what changes live, what needs a relaunch,
// the write-back to settings.toml, the menu host's path to them, and the
// host look at session start.
#include "host_video.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config_apply.h"
#include "config_loader.h"
#include "host_events.h"
#include "host_output.h"
#include "host_services.h"
#include "host_state.h"
#include "host_window.h"
#include "menu_host.h"
#include "session_control.h"

namespace fs = std::filesystem;

namespace host_video_test {
namespace {

// Checks the host's video settings, the look taken at session start and the small rules for
// window, context and refresh rate. The fixture puts the video globals in a known state and takes
// a snapshot of it. Tests change a copy, hand it to psx_video_apply_live and compare the returned
// restart bits, the globals and, where a path is set, the settings file. Most of the state is
// global, so values changed outside the fixture's reset are put back by the test itself.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the file is complete when the next
// call reads it.
void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

class HostVideo : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vx_host_video_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        g_overlay_settings_path.clear();
        // Marks the boot snapshot as not taken, so the psx_video_current call at the end records
        // this test's values. That call has to come after the globals are set.
        g_video_boot_valid = 0;
        s_window_fullscreen = 0;
        sdl_window = nullptr;
        g_gl_active = 0;
        g_video_renderer = 1;
        g_video_internal_res = -102;
        g_video_dynres = 0;
        g_video_scale = 2;
        g_video_ss_milli = 1000;
        g_video_vsync = 1;
        g_render_thread = g_present_thread = g_frame_generation = 0;
        g_mod_owned_baseline.valid = 0;
        psx_video_current(&current_);
    }
    void TearDown() override {
        g_overlay_settings_path.clear();
        // Removes services a test installed, such as the scanline callback, before another test
        // can reach them.
        host_services() = HostServices{};
        fs::remove_all(dir_);
    }
    fs::path dir_;
    PsxHostVideoSettings current_{};
};

TEST_F(HostVideo, RestartBitsSayWhatNeedsARelaunch) {
    // The result is a bit set: 1 for the renderer, 2 for the internal resolution and 4 for either
    // thread. Several changes combine, so renderer and render thread together give 5.
    const struct {
        const char *what;
        void (*change)(PsxHostVideoSettings &);
        int bits;
    } cases[] = {
        {"vsync alone", [](PsxHostVideoSettings &v) { v.vsync = 0; }, 0},
        {"renderer", [](PsxHostVideoSettings &v) { v.renderer = 0; }, 1},
        {"render thread", [](PsxHostVideoSettings &v) { v.render_thread = 1; }, 4},
        {"present thread", [](PsxHostVideoSettings &v) { v.present_thread = 1; }, 4},
        {"resolution the renderer cannot take live", [](PsxHostVideoSettings &v) { v.internal_resolution = -104; }, 2},
        {"window mode without a window", [](PsxHostVideoSettings &v) { v.window_mode = 1; }, 0},
        {"frame generation without OpenGL", [](PsxHostVideoSettings &v) { v.frame_generation = 1; }, 0},
    };
    for (const auto &c : cases) {
        // Each row starts from the unchanged settings, so its bits come from one field alone.
        PsxHostVideoSettings wanted = current_;
        c.change(wanted);
        EXPECT_EQ(psx_video_apply_live(&wanted), c.bits) << c.what;
        // The first row really turns vsync off. Restoring it keeps the rows independent.
        g_video_vsync = 1;
    }
    EXPECT_EQ(psx_video_apply_live(nullptr), 0);
    EXPECT_EQ(s_window_fullscreen, 0) << "a failed window switch leaves the mode";
    EXPECT_EQ(g_frame_generation, 0);
}

TEST_F(HostVideo, VsyncAppliesAtOnceAndFollowsAModOwnedBaseline) {
    PsxHostVideoSettings wanted = current_;
    wanted.vsync = -1;
    EXPECT_EQ(psx_video_apply_live(&wanted), 0);
    EXPECT_EQ(g_video_vsync, -1);

    // While a mod owns the settings, the baseline holds the player's own value. The live vsync is
    // -1 here, yet 1 is reported, and applying 2 must change both places.
    g_mod_owned_baseline.valid = 1;
    g_mod_owned_baseline.vsync = 1;
    psx_video_current(&wanted);
    EXPECT_EQ(wanted.vsync, 1) << "the baseline's vsync is reported";
    wanted.vsync = 2;
    EXPECT_EQ(psx_video_apply_live(&wanted), 0);
    EXPECT_EQ(g_video_vsync, 2);
    EXPECT_EQ(g_mod_owned_baseline.vsync, 2);

    wanted.vsync = 7;
    psx_video_apply_live(&wanted);
    EXPECT_EQ(g_video_vsync, 2) << "a vsync outside -1..2 is ignored";
}

TEST_F(HostVideo, BootSnapshotKeepsTheSessionsScale) {
    // Changed after SetUp took the snapshot with scale 2, so 2 is still reported and the 6 is not.
    g_video_scale = 6;
    PsxHostVideoSettings now{};
    psx_video_current(&now);
    EXPECT_EQ(now.scale, 2);
    EXPECT_EQ(g_video_boot.renderer, 1);
    // With dynamic resolution on, -2 is reported in place of the -102 that is still stored.
    g_video_dynres = 1;
    psx_video_current(&now);
    EXPECT_EQ(now.internal_resolution, -2);
}

TEST_F(HostVideo, RendererChangeIsWrittenBackAndTheSessionKeepsItsRenderer) {
    g_overlay_settings_path = dir_ / "settings.toml";
    // The file holds a key and a table the settings loader has no use for. They must survive the
    // rewrite, as must the window width of 960.
    write_file(g_overlay_settings_path,
               "[video]\nrenderer = \"opengl\"\nwindow_width = 960\nmystery = \"kept\"\n\n[extra]\nnote = 3\n");
    PsxHostVideoSettings wanted = current_;
    wanted.renderer = 0;
    wanted.vsync = 0;
    wanted.render_thread = 1;
    EXPECT_EQ(psx_video_apply_live(&wanted), 1 | 4);
    // The new renderer goes to the file only. The running session keeps the old one until the
    // relaunch that bit 1 asks for.
    EXPECT_EQ(g_video_renderer, 1);

    const VexilCastV4::UserSettings back = VexilCastV4::load_user_settings(g_overlay_settings_path);
    EXPECT_FALSE(back.parse_failed);
    EXPECT_TRUE(back.has_renderer);
    EXPECT_EQ(back.renderer, 0);
    EXPECT_EQ(back.vsync, 0);
    EXPECT_TRUE(back.render_thread);
    EXPECT_FALSE(back.present_thread);
    EXPECT_TRUE(back.has_fullscreen);
    EXPECT_EQ(back.fullscreen, 0u);
    EXPECT_EQ(back.window_width, 960u);
    const std::string text = read_file(g_overlay_settings_path);
    EXPECT_NE(text.find("\"software\""), std::string::npos) << text;
    EXPECT_NE(text.find("mystery"), std::string::npos) << text;
    EXPECT_NE(text.find("note"), std::string::npos) << text;
}

TEST_F(HostVideo, ABrokenSettingsFileIsSetAside) {
    g_overlay_settings_path = dir_ / "settings.toml";
    const std::string broken = "[video]\nrenderer = [unclosed\n";
    write_file(g_overlay_settings_path, broken);
    PsxHostVideoSettings wanted = current_;
    wanted.renderer = 2;
    EXPECT_EQ(psx_video_apply_live(&wanted), 1);
    // The unreadable text is kept byte for byte under the .bad name, and the settings are then
    // written to a file that parses.
    EXPECT_EQ(read_file(dir_ / "settings.toml.bad"), broken);
    const VexilCastV4::UserSettings back = VexilCastV4::load_user_settings(g_overlay_settings_path);
    EXPECT_FALSE(back.parse_failed);
    EXPECT_EQ(back.renderer, 2);
}

// The smallest provider this test needs: two callbacks that only return 1, the rest null.
const PsxMenuProvider kMenu = {
    2,       "video",
    nullptr, [](void *, SDL_Window *, void *, const PsxMenuHost *) { return 1; },
    nullptr, [](void *) { return 1; },
    nullptr, nullptr,
    nullptr,
};

TEST_F(HostVideo, TheMenuHostAppliesPostedVideoSettings) {
    host_attach_video();
    g_headless = 1;
    mh_session_reset();
    ASSERT_EQ(menu_host_attach(&kMenu, nullptr, nullptr, "Game", nullptr), 1);
    PsxHostVideoSettings wanted{};
    g_menu_host.video_get(&wanted);
    wanted.vsync = 0;
    EXPECT_EQ(g_menu_host.video_apply(&wanted), 0);
    // The vsync is looked at only after this call, the host's side of the exchange with the menu.
    host_pause_service();
    EXPECT_EQ(g_video_vsync, 0);
    menu_host_detach();
    g_headless = 0;
}

TEST_F(HostVideo, SessionLookTakesTheTitlesLookWithoutModRequests) {
    // In order: screen, scanlines, strength in percent, antialiasing, texture filter, video
    // filter, audio quality and dithering. The 30 becomes 0.3.
    g_title_look = {2, 1, 30, 0, 1, 2, 1, 0};
    // Rewind is on with an odd depth beforehand, to show that the session start overwrites both.
    g_rewind_enabled = 1;
    g_rewind_depth = 9;
    unsetenv("PSX_DITHERING");
    session_host_look();
    EXPECT_EQ(g_video_screen, 2);
    EXPECT_EQ(g_video_scanlines, 1);
    EXPECT_DOUBLE_EQ(g_video_scanline_strength, 0.3);
    EXPECT_EQ(g_video_aa, 0);
    EXPECT_EQ(g_video_texfilter, 1);
    EXPECT_EQ(g_video_fmv_filter, 2);
    EXPECT_EQ(g_audio_spu_hq, 1);
    EXPECT_EQ(g_video_dithering, 0);
    EXPECT_EQ(g_rewind_enabled, 0) << "without a rewind request rewind is off";
    EXPECT_EQ(g_rewind_depth, 50);
    EXPECT_EQ(g_rewind_interval, 15);
    setenv("PSX_DITHERING", "1", 1);
    session_host_look();
    EXPECT_EQ(g_video_dithering, 1) << "the variable wins";
    unsetenv("PSX_DITHERING");

    // Live, the scanlines reach the renderer; a strength outside 0..1 keeps the old one.
    static int scanlines_on = -1;
    static float strength = -1;
    host_services().gl_renderer_set_scanlines = [](int on, float s) { scanlines_on = on, strength = s; };
    // 250 percent would be 2.5, so the earlier 0.3 is what the renderer must receive.
    g_title_look.scanline_strength = 250;
    host_look_apply_live();
    EXPECT_EQ(scanlines_on, 1);
    EXPECT_FLOAT_EQ(strength, 0.3f);
    // Replaces the look so that the out-of-range strength does not stay for later tests.
    g_title_look = {0, 0, 50, 1, 0, 0, 0, 1};
    session_host_look();
}

// The newer variable decides when it has text, so "0" beats an older "1". An empty one counts as
// unset and lets the older name decide, which is then reported as deprecated.
TEST(HostWindowRules, OpenGlContextVersion) {
    const struct {
        const char *enable, *legacy;
        int major, minor;
        const char *variable;
        bool deprecated;
    } cases[] = {
        {nullptr, nullptr, 3, 3, nullptr, false}, {"1", nullptr, 4, 6, "PSX_OPENXR_ENABLE", false},
        {"0", "1", 3, 3, nullptr, false},         {nullptr, "yes", 4, 6, "PSX_OPENXR", true},
        {nullptr, "0", 3, 3, nullptr, false},     {"", "1", 4, 6, "PSX_OPENXR", true},
    };
    for (const auto &c : cases) {
        const HostGlContextRequest r = host_gl_context_request(c.enable, c.legacy);
        EXPECT_EQ(r.major, c.major) << (c.enable ? c.enable : "-") << (c.legacy ? c.legacy : "-");
        EXPECT_EQ(r.minor, c.minor);
        EXPECT_STREQ(r.variable, c.variable);
        EXPECT_EQ(r.deprecated_name, c.deprecated);
    }
}

// An OpenXR build starts SDL on X11 with GLX, which the headset session
// binds to; without one the hints stay as they were.
TEST(HostWindowRules, OpenXrBuildAsksForX11AndGlx) {
    const struct {
        const char *enable;
        const char *driver, *force_egl;
    } cases[] = {{"0", nullptr, nullptr}, {"1", "x11", "0"}};
    // SDL_ResetHint falls back to the environment variable of the same name, so with either one
    // set the null expected for "0" could not appear.
    if (std::getenv("SDL_VIDEO_DRIVER") || std::getenv("SDL_VIDEO_FORCE_EGL")) GTEST_SKIP() << "set by the environment";
    for (const auto &c : cases) {
        SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
        SDL_ResetHint(SDL_HINT_VIDEO_FORCE_EGL);
        setenv("PSX_OPENXR_ENABLE", c.enable, 1);
        host_openxr_video_hints();
        EXPECT_STREQ(SDL_GetHint(SDL_HINT_VIDEO_DRIVER), c.driver) << c.enable;
        EXPECT_STREQ(SDL_GetHint(SDL_HINT_VIDEO_FORCE_EGL), c.force_egl) << c.enable;
    }
    unsetenv("PSX_OPENXR_ENABLE");
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    SDL_ResetHint(SDL_HINT_VIDEO_FORCE_EGL);
}

TEST(HostWindowRules, ExclusiveRefreshRequest) {
    // The size must match exactly, the rate only nearly: 59.94 for 60 is off by 0.06 and accepted,
    // 59.8 is off by 0.2 and refused.
    const struct {
        int w, h;
        float hz;
        double requested;
        bool used;
    } cases[] = {
        {1920, 1080, 143.98f, 144.0, true}, {1920, 1080, 120.0f, 144.0, false}, {1280, 720, 144.0f, 144.0, false},
        {1920, 1080, 59.94f, 60.0, true},   {1920, 1080, 59.8f, 60.0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host_exclusive_refresh_matches(1920, 1080, c.w, c.h, c.hz, c.requested), c.used) << c.hz;
    // Text that is no number and rates such as 29 or 1001 give 0.0, the same answer as an unset
    // variable. Fractions are kept.
    const struct {
        const char *text;
        double hz;
    } env[] = {{"144", 144.0}, {"29", 0.0}, {"1001", 0.0}, {"abc", 0.0}, {"75.5", 75.5}};
    for (const auto &e : env) {
        setenv("PSX_EXCLUSIVE_REFRESH_HZ", e.text, 1);
        EXPECT_DOUBLE_EQ(host_exclusive_refresh_request(), e.hz) << e.text;
    }
    unsetenv("PSX_EXCLUSIVE_REFRESH_HZ");
    EXPECT_DOUBLE_EQ(host_exclusive_refresh_request(), 0.0);
}

}  // namespace
}  // namespace host_video_test
