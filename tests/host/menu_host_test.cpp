// The in-game menu's host side with a fake menu provider: callbacks post,
// the pause service applies on the main thread.
#include "menu_host.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_apply.h"
#include "disc_tray.h"
#include "gpu.h"
#include "host_devices.h"
#include "host_events.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_pause.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "input_guard.h"
#include "local_mouse.h"
#include "lodren_launcher.h"
#include "pad_sampling.h"
#include "psx_menu_provider.h"
#include "psx_ports.h"
#include "roster_test_util.h"
#include "session_control.h"

namespace {

// State shared by the fake provider and the fake services. Their callbacks are plain function
// pointers that cannot capture, so they record into this one global, which SetUp clears before
// each fixture test.
struct Fake {
    int attached = 0, open = 0, set_open_calls = 0, reopened = 0, draws = 0, events = 0;
    int netplay = 0;
    std::vector<PsxHostVideoSettings> applied;
    std::vector<std::string> mod_calls;
    int saves = 0;
    int live_host_only = 0, live_capable = 0;
    int beats = 0, pops_after = 0;
    int presents = 0;
} g;

// The entries are positional and must keep the order of the struct's fields. The user pointer is
// &g, which the attach callback checks to show that the host hands it through unchanged.
const PsxMenuProvider kProvider = {
    2,
    "fake",
    &g,
    [](void *user, SDL_Window *, void *, const PsxMenuHost *host) {
        EXPECT_EQ(user, &g);
        EXPECT_EQ(host->version, 2u);
        // Counts the call and returns 1 for success. Detach puts the count back to 0, so a value
        // of 2 would reveal a second attach without a detach.
        return ++g.attached, 1;
    },
    [](void *, const SDL_Event *) { return ++g.events, 1; },
    [](void *) { return g.open; },
    [](void *, int open) {
        ++g.set_open_calls;
        // Counts requests to open, not to close. Tests that set g.open themselves leave it alone,
        // so it shows when the host brought the menu up.
        g.reopened += open != 0;
        g.open = open;
    },
    [](void *, int, int) { ++g.draws; },
    [](void *) { g.attached = 0; },
};

// Also called in the middle of a test to put the fakes back after other code has filled the
// service table.
void install_fakes() {
    HostServices &s = host_services();
    s.netplay_active = [] { return g.netplay; };
    s.video_apply_live = [](const PsxHostVideoSettings *v) { return g.applied.push_back(*v), 0; };
    s.mod_option_live_host_only = [](const char *, const char *) { return g.live_host_only; };
    s.mod_option_live_capable = [](const char *, const char *) { return g.live_capable; };
    // The set, live and enable fakes append to the same list, which lets a test check the order
    // across different services.
    s.mod_feature_set_option = [](const char *p, const char *f, const char *o, const char *v) {
        return g.mod_calls.push_back(std::string("set ") + p + "/" + f + "/" + o + "=" + v), 1;
    };
    s.mod_set_option_live = [](const char *p, const char *f, const char *o, const char *v) {
        return g.mod_calls.push_back(std::string("live ") + p + "/" + f + "/" + o + "=" + v), 1;
    };
    s.mod_feature_enable = [](const char *p, const char *f, int on) {
        return g.mod_calls.push_back(std::string(on ? "enable " : "disable ") + p + "/" + f), 1;
    };
    s.mod_save_selection = [] { ++g.saves; };
}

class MenuHost : public ::testing::Test {
protected:
    // The globals are set before the session reset and the attach, so that both find known values.
    // RestartBits relies on them as the boot settings, for example render thread off and renderer
    // 1.
    void SetUp() override {
        g = {};
        install_fakes();
        g_headless = 1;
        s_window_fullscreen = 0;
        g_video_renderer = 1;
        g_video_internal_res = -102;
        g_video_dynres = 0;
        g_video_scale = 2;
        g_video_ss_milli = 1000;
        g_video_vsync = 1;
        g_render_thread = g_present_thread = g_frame_generation = 0;
        g_mod_owned_baseline.valid = 0;
        mh_session_reset();
        ASSERT_EQ(menu_host_attach(&kProvider, nullptr, nullptr, "Game", nullptr), 1);
    }
    // Pauses are global to the process, and RefusedPauseIsRetried leaves seven of them, so what
    // remains is popped here. The detach comes first, while the fake services are still in place.
    void TearDown() override {
        menu_host_detach();
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        host_services() = HostServices{};
        g_headless = 0;
    }
};

// Version 1 is refused both by the registry and by a direct attach, while null is accepted and
// clears the registration. The registry starts empty here although SetUp has attached kProvider,
// because attaching does not register.
TEST_F(MenuHost, ProviderRegistryRefusesOtherVersions) {
    PsxMenuProvider old = kProvider;
    old.version = 1;
    EXPECT_EQ(psx_menu_set_provider(&old), 0);
    EXPECT_EQ(psx_menu_provider(), nullptr);
    EXPECT_EQ(menu_host_attach(&old, nullptr, nullptr, "Game", nullptr), 0);
    EXPECT_EQ(psx_menu_set_provider(&kProvider), 1);
    EXPECT_EQ(psx_menu_provider(), &kProvider);
    EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
    EXPECT_EQ(psx_menu_provider(), nullptr);
}

TEST_F(MenuHost, AttachRoutesEventsAndDraws) {
    EXPECT_EQ(menu_host_attached(), &kProvider);
    SDL_Event event{};
    event.type = SDL_EVENT_KEY_DOWN;
    EXPECT_EQ(psx_host_input_sink_dispatch(&event), 1);
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(g.events, 1);
    EXPECT_EQ(g.draws, 1);
    // Compares the last six characters of the path: in "/x/assets", nine long, the comparison
    // starts at index 3.
    EXPECT_STREQ(g_menu_host.assets_dir + std::string(g_menu_host.assets_dir).size() - 6, "assets");
}

// set_paused merely records the wish. The pause is taken or given back in host_pause_service, and
// it takes both the wish and an open menu.
TEST_F(MenuHost, OneOverlayPauseWhileTheMenuIsOpenAndWanted) {
    EXPECT_EQ(g_menu_host.set_paused(1), 1);
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0) << "a closed menu takes no pause";
    g.open = 1;
    // Three passes must still give depth 1, as a push on each pass would stack pauses that closing
    // the menu could not undo with one pop.
    for (int i = 0; i < 3; ++i) host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    host_attach_devices();
    ASSERT_NE(pad_host_hooks().ui_capture_active, nullptr);
    EXPECT_EQ(pad_host_hooks().ui_capture_active(), 1) << "the pads see the menu holding the input";
    // Attaching the devices may have changed the service table, so the fakes are put back before
    // the steps that read g.
    install_fakes();
    g.open = 0;
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);

    g.netplay = 1;
    // A pass of the service lets the host take up the new netplay state before the next request is
    // judged. Other tests do the same after changing g.netplay.
    host_pause_service();
    // In netplay a request to pause is refused, but a request to resume is still accepted.
    EXPECT_EQ(g_menu_host.set_paused(1), 0);
    EXPECT_EQ(g_menu_host.set_paused(0), 1);
    EXPECT_EQ(g_menu_host.netplay_active(), 1);
}

TEST_F(MenuHost, RefusedPauseIsRetried) {
    // Eight pauses fill the stack, so the overlay's push fails and the depth stays 8. After one
    // pop the next service pass succeeds without a second set_paused call, and the detach then
    // brings 8 down to 7.
    for (int i = 0; i < 8; ++i) psx_host_pause_push("debug");
    g.open = 1;
    g_menu_host.set_paused(1);
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 8);
    psx_host_pause_pop();
    host_pause_service();
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    menu_host_detach();
    EXPECT_EQ(psx_host_pause_depth(), 7) << "detach gives the held pause back";
}

TEST_F(MenuHost, DiscInsertBoundsAndNetplay) {
    roster_mount({1, 2, 3}, 1);
    ASSERT_EQ(g_menu_host.disc_count(), 3);
    host_pause_service();
    // Discs are numbered from 1, so 0, 4 and -1 give -1 with three discs. A valid number gives 3
    // during netplay, but {4, 1} still gives -1 because the range is checked first. The last row
    // is the one accepted.
    const struct {
        int number, netplay, result;
    } cases[] = {{0, 0, -1}, {4, 0, -1}, {-1, 0, -1}, {2, 1, 3}, {4, 1, -1}, {3, 0, 0}};
    for (const auto &c : cases) {
        g.netplay = c.netplay;
        host_pause_service();
        EXPECT_EQ(g_menu_host.disc_insert(c.number), c.result) << c.number << " netplay " << c.netplay;
    }
    g.netplay = 0;
    // disc_insert just posts the request, and the mount happens in this pass. A successful insert
    // leaves the menu closed, as the count below shows.
    host_pause_service();
    EXPECT_EQ(g_menu_host.disc_mounted(), 3);
    EXPECT_EQ(g.reopened, 0);
}

// Stands in for the clock, so that the life of the message can be tested without waiting.
u32 g_ticks = 5000;

TEST_F(MenuHost, FailedInsertShowsMessageAndReopensMenu) {
    host_osd_set_tick_source([] { return g_ticks; });
    roster_mount({1, 0}, 1);  // disc 2 names no image
    // The number is in range, so the request is accepted with 0. The missing image is noticed when
    // the service applies it.
    ASSERT_EQ(g_menu_host.disc_insert(2), 0);
    host_pause_service();
    EXPECT_EQ(g.reopened, 1);
    EXPECT_NE(g_menu_host.disc_mounted(), 2);
    const u32 *px;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
    // The message has 47 characters at 16 pixels each, plus 8 for the border: 47 * 16 + 8 = 760.
    EXPECT_EQ(w, 16 * int(std::string("Disc unavailable. Check files and choose again.").size()) + 8);
    // The message appeared at tick 5000 and lasts 5000 ticks: it is still there at 9999 and gone
    // at 10000.
    g_ticks += 4999;
    EXPECT_EQ(host_osd_image(&px, &w, &h), 1);
    g_ticks += 1;
    EXPECT_EQ(host_osd_image(&px, &w, &h), 0);
    host_osd_set_tick_source(nullptr);
}

TEST_F(MenuHost, ModChangesApplyInOrder) {
    // A null mod or a null value is ignored and gives 0. Neither call shows up in the list
    // compared below.
    EXPECT_EQ(g_menu_host.mod_set(nullptr, "f", nullptr, "true"), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", "f", nullptr, nullptr), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", "a", nullptr, "true"), 0);
    // With a null option the value switches the feature itself, and it must be exactly "true":
    // "TRUE" disables.
    EXPECT_EQ(g_menu_host.mod_set("p", "b", nullptr, "TRUE"), 0);
    g.live_capable = 1;
    // The result 1 says that the change takes effect live. Such an option is both stored and
    // applied, hence two entries in the list for one call.
    EXPECT_EQ(g_menu_host.mod_set("p", "c", "speed", "3"), 1);
    host_pause_service();
    const std::vector<std::string> want = {"enable p/a", "disable p/b", "set p/c/speed=3", "live p/c/speed=3"};
    EXPECT_EQ(g.mod_calls, want);
    // Four queued changes are followed by a single save.
    EXPECT_EQ(g.saves, 1);
    host_pause_service();
    EXPECT_EQ(g.saves, 1) << "no save without changes";

    g.netplay = 1;
    host_pause_service();
    g.mod_calls.clear();
    // Both calls are refused in netplay and queue nothing, even though the option can be changed
    // live. Being limited to the host is what lets the third call through.
    EXPECT_EQ(g_menu_host.mod_set("p", "a", nullptr, "true"), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", "c", "speed", "4"), 0);
    g.live_host_only = 1;
    EXPECT_EQ(g_menu_host.mod_set("p", "c", "speed", "5"), 1);
    host_pause_service();
    EXPECT_EQ(g.mod_calls, (std::vector<std::string>{"set p/c/speed=5", "live p/c/speed=5"}));
}

TEST_F(MenuHost, RestartBits) {
    host_pause_service();
    PsxHostVideoSettings current{};
    g_menu_host.video_get(&current);
    EXPECT_EQ(current.renderer, 1);
    EXPECT_EQ(current.internal_resolution, -102);
    EXPECT_EQ(current.scale, 2);
    // Each row changes one field of a copy of the current settings, so the bits returned belong to
    // that field: 0x1 renderer, 0x2 internal resolution, 0x4 threads. The top bit appears for
    // vsync in netplay, while the window mode may change there without any bit.
    struct Case {
        const char *what;
        void (*change)(PsxHostVideoSettings &);
        int netplay;
        unsigned bits;
    } cases[] = {
        {"equal", [](PsxHostVideoSettings &) {}, 0, 0},
        {"renderer", [](PsxHostVideoSettings &v) { v.renderer = 0; }, 0, 0x1},
        {"threads", [](PsxHostVideoSettings &v) { v.render_thread = 1; }, 0, 0x4},
        {"internal resolution", [](PsxHostVideoSettings &v) { v.internal_resolution = -104; }, 0, 0x2},
        {"window mode in netplay", [](PsxHostVideoSettings &v) { v.window_mode = 1; }, 1, 0},
        {"vsync in netplay", [](PsxHostVideoSettings &v) { v.vsync = 0; }, 1, 0x80000000u},
    };
    for (const Case &c : cases) {
        g.netplay = c.netplay;
        // Besides refreshing the netplay state, this pass applies what the previous row posted.
        // The last row is applied after the loop, which makes six in all.
        host_pause_service();
        PsxHostVideoSettings wanted = current;
        c.change(wanted);
        EXPECT_EQ(unsigned(g_menu_host.video_apply(&wanted)), c.bits) << c.what;
    }
    g.netplay = 0;
    host_pause_service();
    EXPECT_EQ(g.applied.size(), 6u) << "each post is applied once";

    // A change made live since boot: going back to the boot value needs no restart.
    g_render_thread = 1;
    host_pause_service();
    PsxHostVideoSettings back = mh_current_snapshot();
    back.render_thread = 0;
    // The restart bits compare with the boot value, not the current one: boot 0, now 1, wanted 0
    // gives no bit.
    EXPECT_EQ(g_menu_host.video_apply(&back), 0);
    EXPECT_EQ(g_menu_host.video_apply(nullptr), 0);
    g_render_thread = 0;
}

TEST_F(MenuHost, LauncherSettingsMapToVideoSettings) {
    // The first three columns are inputs, the last two the expected results. Fullscreen keeps mode
    // 2 when that is already current and otherwise picks 1; without it the mode is 0. The vsync
    // fields 1, 2, 3 and 4 become 1, 0, -1 and 2, and the unknown 9 gives 1.
    struct Case {
        int current_mode, fullscreen, vsync_field;
        int window_mode, vsync;
    } cases[] = {
        {2, 1, 1, 2, 1}, {0, 1, 2, 1, 0}, {1, 0, 3, 0, -1}, {0, 0, 4, 0, 2}, {0, 0, 9, 0, 1},
    };
    for (const Case &c : cases) {
        s_window_fullscreen = c.current_mode;
        host_pause_service();
        g.applied.clear();
        LodrenLauncherCSettings ls{};
        ls.fullscreen = c.fullscreen;
        ls.vsync = c.vsync_field;
        ls.renderer = 1;
        EXPECT_EQ(g_menu_host.launcher_settings_apply(&ls), 0);
        host_pause_service();
        ASSERT_EQ(g.applied.size(), 1u);
        EXPECT_EQ(g.applied[0].window_mode, c.window_mode) << c.current_mode << " " << c.fullscreen;
        EXPECT_EQ(g.applied[0].vsync, c.vsync) << c.vsync_field;
    }
    EXPECT_EQ(g_menu_host.launcher_settings_apply(nullptr), 0);

    // The same vsync mapping read backwards: setting -1 shows up as field 3.
    const struct { int vsync, field; } back[] = {{1, 1}, {0, 2}, {-1, 3}, {2, 4}};
    for (const auto &b : back) {
        g_video_vsync = b.vsync;
        host_pause_service();
        LodrenLauncherCSettings ls{};
        // A marker in a field that the call does not own, to prove that it fills the struct
        // without clearing it.
        ls.bios_path[0] = 'x';
        g_menu_host.launcher_settings_get(&ls);
        EXPECT_EQ(ls.vsync, b.field) << b.vsync;
        EXPECT_EQ(ls.pad_mode[0], 1);
        EXPECT_EQ(ls.pad_mode[1], 1);
        EXPECT_EQ(ls.bios_path[0], 'x') << "other fields stay";
    }
}

TEST_F(MenuHost, GameInfoKeepsCallerFields) {
    LodrenLauncherCGameInfo info{};
    // The struct belongs to the caller: the call sets the title passed to the attach and leaves
    // the subtitle alone. A null struct is accepted.
    info.subtitle = "kept";
    g_menu_host.launcher_game_info(&info);
    g_menu_host.launcher_game_info(nullptr);
    EXPECT_STREQ(info.title, "Game");
    EXPECT_STREQ(info.subtitle, "kept");
    EXPECT_EQ(info.player_count, 2);
    EXPECT_EQ(info.uses_bios, 1);
    EXPECT_EQ(info.pad_mode_offered, 1);
    EXPECT_EQ(info.render_pipeline_offered, 1);
    EXPECT_STREQ(info.renderer_labels[0], "Software");
    EXPECT_EQ(info.disc_verify, nullptr);
}

TEST_F(MenuHost, ExitRequests) {
    const int codes[] = {0, 7, -1};
    for (const int code : codes) {
        // The block runs in a child process. The origin goes to stderr because that is the stream
        // the pattern is matched against, and the exit with 3 is reached only if the service
        // returns, which fails the check. Whatever code is requested, the process must leave with
        // 0.
        EXPECT_EXIT(
            {
                host_services().crash_trace_set_exit_origin = [](const char *origin) {
                    std::fprintf(stderr, "origin %s\n", origin);
                };
                g_menu_host.request_exit(code);
                host_pause_service();
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "origin menu_quit")
            << code;
    }
    // Netplay ends through its soft exit instead.
    static std::string reason;
    host_services().netplay_soft_exit = [](const char *r) { reason = r; };
    // From here on nothing may end the process, so these steps run directly in the test. Code 1
    // gives the reason for returning to the frontend, 0 the one for quitting.
    g.netplay = 1;
    host_pause_service();
    g_menu_host.request_exit(1);
    host_pause_service();
    EXPECT_EQ(reason, "menu_to_frontend");
    g_menu_host.request_exit(0);
    host_pause_service();
    EXPECT_EQ(reason, "menu_quit");
}

TEST_F(MenuHost, HeadlessLoopNeitherPollsNorPresents) {
    static int beats = 0;
    // A static variable keeps its value when the test is repeated in one process, so it is cleared
    // here.
    beats = 0;
    host_services().watchdog_beat = [] {
        // The tenth beat pops the one pause held, which ends the loop. Ten beats therefore mean
        // ten passes.
        if (++beats == 10) psx_host_pause_pop();
    };
    host_services().gl_renderer_present_blank = [] { ++g.presents; };
    // With OpenGL marked active a present from the loop would reach the counter, so zero presents
    // below comes from being headless.
    g_gl_active = 1;
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), true);
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    SDL_Event event{};
    event.type = SDL_EVENT_USER;
    // Left in the queue on purpose: if the loop polled, it would be gone afterwards.
    SDL_PushEvent(&event);
    // A mod's mouse policy outlives the pause: only the capture is released.
    static const VAVEreMousePolicy policy = {sizeof(VAVEreMousePolicy), 0, [](u32) { return 1; },
                                             [](const LocalMouseEvent *) {}, [](u64, LocalMouseSample *) {}};
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&policy), 1);
    ASSERT_EQ(psx_host_pause_push("debug"), 1);
    // Armed before the loop so that leaving has a deferred present to drop.
    gpu_vblank_arm_deferred_present();
    const u64 started = SDL_GetTicks();
    host_pause_loop();
    const u64 left = SDL_GetTicks(), took = left - started;
    EXPECT_EQ(gpu_vblank_present_pending(), 0) << "leaving drops the present the frozen frame deferred";
    EXPECT_EQ(g_psx_hooks.gpu_vblank_flush_present, nullptr);
    EXPECT_TRUE(psx_local_mouse_installed());
    psx_local_mouse_clear();
    g_gl_active = 0;
    EXPECT_EQ(beats, 10);
    EXPECT_EQ(g.presents, 0);
    EXPECT_EQ(g.events, 0);
    EXPECT_EQ(SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_EVENT_USER, SDL_EVENT_USER), 1)
        << "the queue was not polled";
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);

    // Leaving armed the input guard, from a moment within the loop's run.
    EXPECT_GE(g_savestate_input_guard_min_until, u32(started) + INPUT_GUARD_MIN_MS);
    EXPECT_LE(g_savestate_input_guard_min_until, u32(left) + INPUT_GUARD_MIN_MS);
    EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until,
              u32(INPUT_GUARD_MAX_MS - INPUT_GUARD_MIN_MS));

    // Against ten passes of the windowed loop's 8 ms sleeps in the same run:
    // a loaded machine lengthens both alike.
    const u64 windowed_started = SDL_GetTicks();
    for (int pass = 0; pass < 10; ++pass) psx_host_sleep_ms(8);
    const u64 windowed = SDL_GetTicks() - windowed_started;
    // The headless passes must take less than three quarters of the windowed time. Ten sleeps of 8
    // ms make about 80 ms, so the limit is about 60 ms, well above ten sleeps of 1 ms.
    EXPECT_LT(4 * took, 3 * windowed) << "ten passes of 1 ms sleeps took " << took << " ms, ten of 8 ms " << windowed;
    SDL_Quit();
}

TEST(InputGuard, ReleasedKeysEndItAfterTheMinimum) {
    static bool keys[SDL_SCANCODE_COUNT] = {};
    pad_key_state_set(keys);
    host_input_guard_arm();
    const u32 max = g_savestate_input_guard_max_until;
    // A held key keeps the guard active without moving its latest end. Changing from Return to
    // Space does not end it either, since it waits until no key is down. Ending clears both times
    // to 0.
    keys[SDL_SCANCODE_RETURN] = true;
    EXPECT_EQ(savestate_input_guard_active(), 1);
    EXPECT_EQ(g_savestate_input_guard_max_until, max);
    keys[SDL_SCANCODE_RETURN] = false;
    keys[SDL_SCANCODE_SPACE] = true;
    EXPECT_EQ(savestate_input_guard_active(), 1);
    keys[SDL_SCANCODE_SPACE] = false;
    EXPECT_EQ(savestate_input_guard_active(), 0);
    EXPECT_EQ(g_savestate_input_guard_min_until, 0u);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    // Takes the test's key array away again, so that later tests do not read it.
    pad_key_state_set(nullptr);
}

TEST_F(MenuHost, OverlaySetupAttachesOnlyAWindowedOpenGlRun) {
    // SetUp has already attached the provider, and the setup under test has to start from nothing.
    menu_host_detach();
    // A registered provider attaches when OpenGL is active and the run is not headless.
    // PSX_OVERLAY turns it off when the value starts with a zero, as "0ff" shows, and unset counts
    // as on.
    const struct {
        bool registered, gl, headless;
        const char *env;
        const PsxMenuProvider *attached;
        uint32_t builtin;
    } cases[] = {
        {true, true, false, nullptr, &kProvider, 0},
        {true, true, false, "1", &kProvider, 0},
        {true, true, false, "0", nullptr, 0},
        {true, true, false, "0ff", nullptr, 0},
        {true, false, false, nullptr, nullptr, 0},
        {true, true, true, nullptr, nullptr, 0},
        // The built-in menu, which wants a roster of two discs or more.
        {false, true, false, nullptr, lodren_ui_psx_menu_provider(), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.registered << c.gl << c.headless << (c.env ? c.env : "-"));
        ASSERT_EQ(psx_menu_set_provider(c.registered ? &kProvider : nullptr), 1);
        g_gl_active = c.gl;
        g_headless = c.headless;
        if (c.env)
            ::setenv("PSX_OVERLAY", c.env, 1);
        else
            ::unsetenv("PSX_OVERLAY");
        lodren_overlay_setup(nullptr);
        const bool multi_disc = psx_disc_tray_disc_count() >= 2;
        // A registered provider attaches whatever the roster holds. The built-in one is expected
        // when two discs or more are mounted, otherwise null, though its flag is 1 in both cases.
        EXPECT_EQ(menu_host_attached(), c.registered || multi_disc ? c.attached : nullptr);
        EXPECT_EQ(g_menu_host.builtin_provider, c.builtin);
        if (c.attached == &kProvider) {
            // A second setup must find the provider attached and leave it alone, so the count
            // stays 1. The detach below resets it for the next row.
            lodren_overlay_setup(nullptr);
            EXPECT_EQ(g.attached, 1) << "attached once";
        }
        menu_host_detach();
        EXPECT_EQ(menu_host_attached(), nullptr);
    }
    ::unsetenv("PSX_OVERLAY");
    // These globals and the registration outlive the test, so they are put back for those that
    // follow.
    g_gl_active = 0;
    psx_menu_set_provider(nullptr);
}

}  // namespace
