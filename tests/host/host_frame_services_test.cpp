// The host frame's services over fake devices: turbo loading and its ring,
// movie skipping, rumble on a virtual gamepad that records its motors, the
// shortcut claims, the in-game menu chord, controller recovery and the
// multitap. Turbo and movies run as headless host frames.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config_apply.h"
#include "fntrace.h"
#include "frame_sources_fake.h"
#include "gpu.h"
#include "host_acceleration.h"
#include "host_events.h"
#include "host_frame.h"
#include "host_frame_services.h"
#include "host_output.h"
#include "host_rumble.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "input_test_util.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "psx_memory.h"
#include "runtime_diag.h"
#include "runtime_menu.h"
#include "session_control.h"
#include "sio.h"
#include "sio_pad.h"
#include "sio_state.h"

namespace frame_services_test {

class FrameServices : public ::testing::Test {
protected:
    static void SetUpTestSuite() { input_test_sdl_start(); }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        input_test_reset();
        install_fake_frame_devices(devices);
        host_frame_services_reset();
        host_acceleration_reset();
        gpu_init();
        g_headless = 1;
        g_fntrace_game_started = 1;
        g_turbo_loads_enabled = 1;
        g_turbo_load_release_frames = 6;
        g_auto_skip_fmv = 0;
        g_fmv_skip_no_xa = 0;
        g_fmv_skip_no_xa_hold = 4;
        g_fmv_skip_total_table = 0;
        g_fmv_skip_movie_id = 0;
        g_fmv_skip_end_total = 3;
        g_direct_shortcut_allowed = 0;
        g_p1_claim_latched = g_p1_claimed_buttons = 0;
        g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward = 0;
        g_hotkey_pad_fast_forward_toggle = 0;
        g_offline_pad_count = 2;
        g_rewind_enabled = 0;
        host_services().acceleration_tick = host_acceleration_tick;
    }
    void TearDown() override {
        close_players();
        host_frame_sources() = HostFrameSources{};
        psx_host_set_clock(nullptr);
        psx_runtime_menu_close();
        g_headless = 0;
        g_fntrace_game_started = 0;
        g_turbo_loads_enabled = 0;
        g_auto_skip_fmv = 0;
        g_offline_pad_count = 2;
        host_acceleration_reset();
        input_test_reset();
    }
    // Player 1 on the first gamepad SDL finds.
    void gamepad_player(int slot = 0) {
        set_player_device(g_players[slot], "auto", 1);
        testing::internal::CaptureStdout();
        refresh_player_devices();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(g_players[slot].gamepad, nullptr);
    }
    FakeFrameDevices devices;
};

// ---- turbo loading ----

TEST_F(FrameServices, TurboEngagesOnTheFourthLoadingFrameAndOutlastsTheLoad) {
    struct Case {
        const char *name;
        int loads_enabled, resim, started, load_frames;
        const char *turbo;  // one character per frame: T on, . off
    };
    const Case cases[] = {
        {"a load of 3 frames", 1, 0, 1, 3, "..........."},
        {"a load of 5 frames", 1, 0, 1, 5, "...TTTTTTTT.."},
        {"turbo loads off", 0, 0, 1, 5, "............."},
        {"self-check resimulation", 1, 1, 1, 5, "............."},
        {"before the game started", 1, 0, 0, 5, "............."},
    };
    static int resim = 0;
    host_services().selfcheck_resim_active = [] { return resim; };
    for (const Case &c : cases) {
        host_acceleration_reset();
        g_turbo_loads_enabled = c.loads_enabled;
        g_fntrace_game_started = c.started;
        resim = c.resim;
        std::string seen;
        for (size_t frame = 0; frame < std::string(c.turbo).size(); ++frame) {
            devices.loading = int(frame) < c.load_frames;
            sdl_vblank_present();
            seen += g_turbo_load_active ? 'T' : '.';
        }
        EXPECT_EQ(seen, c.turbo) << c.name;
    }
    resim = 0;
}

TEST_F(FrameServices, TheBootTurboAndTheSavestateWaitCountToo) {
    devices.boot_turbo = 1;
    g_fntrace_game_started = 0;
    sdl_vblank_present();
    EXPECT_EQ(g_turbo_load_active, 1) << "the BIOS boot turbo";
    devices.boot_turbo = 0;
    g_fntrace_game_started = 1;
    devices.cd_wait = 1;
    std::string seen;
    for (int frame = 0; frame < 5; ++frame) {
        sdl_vblank_present();
        seen += g_turbo_load_active ? 'T' : '.';
    }
    EXPECT_EQ(seen, "...TT") << "a savestate's CD wait is loading";
}

TEST_F(FrameServices, TheRingRecordsEachChangeOfTheThreeFlags) {
    const u64 start = load_transition_total();
    const u32 first_frame = u32(s_frame_count) + 1;
    for (int frame = 0; frame < 13; ++frame) {
        devices.loading = frame < 5;
        devices.data_read = frame < 5;
        sdl_vblank_present();
    }
    struct Want {
        u32 frame;  // after the first
        u16 run;
        u8 cd, loading, turbo;
    };
    const Want want[] = {{0, 1, 1, 1, 0}, {3, 4, 1, 1, 1}, {5, 0, 0, 0, 1}, {11, 0, 0, 0, 0}};
    ASSERT_EQ(load_transition_total() - start, std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        LoadTransitionEntry entry{};
        ASSERT_EQ(load_transition_get(start + i, &entry), 1);
        const LoadTransitionEntry &slot = s_load_transitions[(start + i) & 0x1FF];
        EXPECT_EQ(slot.frame, entry.frame) << "index = total & 0x1FF";
        EXPECT_EQ(entry.frame, first_frame + want[i].frame) << i;
        EXPECT_EQ(entry.load_run, want[i].run) << i;
        EXPECT_EQ(entry.cd_data_read, want[i].cd) << i;
        EXPECT_EQ(entry.loading, want[i].loading) << i;
        EXPECT_EQ(entry.turbo, want[i].turbo) << i;
    }
    EXPECT_EQ(load_transition_get(load_transition_total(), nullptr), 0);

    // A load longer than the run field holds, then a change of the data-read flag.
    devices.loading = 1;
    for (int frame = 0; frame < 0x10010; ++frame) host_acceleration_tick();
    devices.data_read = 1;
    host_acceleration_tick();
    LoadTransitionEntry entry{};
    ASSERT_EQ(load_transition_get(load_transition_total() - 1, &entry), 1);
    EXPECT_EQ(entry.load_run, 0xFFFF) << "saturated";

    const u64 before = load_transition_total();
    for (int change = 0; change < 600; ++change) {
        devices.data_read ^= 1;
        host_acceleration_tick();
    }
    EXPECT_EQ(load_transition_total(), before + 600);
    LoadTransitionEntry old{};
    EXPECT_EQ(load_transition_get(before, &old), 0) << "overwritten";
    EXPECT_EQ(load_transition_get(load_transition_total() - 512, &old), 1);
}

// ---- movie skipping ----

TEST_F(FrameServices, MovieSkippingFollowsTheDecoderAndTheXaStream) {
    struct Case {
        const char *name;
        int xa, no_xa, no_xa_hold;
        const char *decodes;  // D a new picture, - none
        const char *skip;     // S skipping
    };
    const Case cases[] = {
        {"XA streaming", 1, 0, 4, "DDD-----", "SSSSSS.."},
        {"no XA", 0, 0, 4, "DDD-----", "........"},
        {"no XA, skipped too", 0, 1, 4, "DDD-----", "SSSSSS.."},
        {"no XA, hold 2", 0, 1, 2, "DDD-----", "SSSS...."},
        {"no XA, hold 0", 0, 1, 0, "DDD-----", "........"},
    };
    g_auto_skip_fmv = 1;
    for (const Case &c : cases) {
        host_movie_skip_reset();
        devices.xa = c.xa;
        g_fmv_skip_no_xa = c.no_xa;
        g_fmv_skip_no_xa_hold = c.no_xa_hold;
        sdl_vblank_present();  // the decoder's count as it stands
        std::string seen;
        for (const char *d = c.decodes; *d; ++d) {
            if (*d == 'D') ++devices.decodes;
            sdl_vblank_present();
            seen += g_movie_skip_active ? 'S' : '.';
        }
        EXPECT_EQ(seen, c.skip) << c.name;
    }
}

TEST_F(FrameServices, ASkippedMovieEndsByItsTotalOrByStart) {
    g_auto_skip_fmv = 1;
    devices.xa = 1;
    sio_set_pad_state_slot(0, 0xFFFF);
    sdl_vblank_present();
    ++devices.decodes;
    sdl_vblank_present();
    ASSERT_EQ(g_movie_skip_active, 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7) << "Start held on pad 1";

    constexpr u32 table = 0x80100000u, movie_id = 0x80100100u;
    g_fmv_skip_total_table = int(table);
    g_fmv_skip_movie_id = int(movie_id);
    psx_host_write_byte(movie_id, 5);
    psx_host_write_half(table + 10, 900);
    sio_set_pad_state_slot(0, 0xFFFF);
    ++devices.decodes;
    sdl_vblank_present();
    EXPECT_EQ(psx_read_half(table + 10), 3u) << "movie 5's total";
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "no Start with a table";
}

// ---- rumble ----

std::vector<std::pair<Uint16, Uint16>> g_motors;
bool g_refuse = false;
bool record_motors(void *, Uint16 low, Uint16 high) {
    g_motors.emplace_back(low, high);
    return !g_refuse;
}

class FrameRumble : public FrameServices {
protected:
    void SetUp() override {
        FrameServices::SetUp();
        g_motors.clear();
        g_refuse = false;
        std::memset(g_mod_rumble, 0, sizeof g_mod_rumble);
        gamepad_player();
        g_motors.clear();
    }
    void motors(u8 small, u8 large) {
        devices.small = small;
        devices.large = large;
    }
    VirtualGamepad pad{"Rumble Pad", record_motors};
};

TEST_F(FrameRumble, GuestMotorsDriveTheGamepad) {
    struct Step {
        u8 small, large;
        std::vector<std::pair<Uint16, Uint16>> sent;  // what reaches the pad (SDL passes changes only)
    };
    const Step steps[] = {
        {0, 255, {{65535, 0}}},  {0xFF, 255, {{65535, 65535}}}, {0xFF, 0, {{0, 65535}}},
        {0, 0x80, {{0x80 * 257, 0}}}, {0, 0, {{0, 0}}}, {0, 0, {}},
    };
    for (const Step &step : steps) {
        g_motors.clear();
        motors(step.small, step.large);
        host_rumble_tick();
        EXPECT_EQ(g_motors, step.sent) << int(step.small) << " " << int(step.large);
    }
}

TEST_F(FrameRumble, RumbleIsRenewedEveryFrameAndLastsAHundredMilliseconds) {
    motors(0, 255);
    for (int frame = 0; frame < 6; ++frame) {
        host_rumble_tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        SDL_UpdateJoysticks();
    }
    EXPECT_EQ(g_motors, (std::vector<std::pair<Uint16, Uint16>>{{65535, 0}})) << "renewed before it ran out";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    SDL_UpdateJoysticks();
    EXPECT_EQ(g_motors.back(), (std::pair<Uint16, Uint16>{0, 0})) << "ran out without a renewal";
}

TEST_F(FrameRumble, ModRumbleCountsForEightFrames) {
    host_rumble_tick();
    g_mod_rumble[0] = {1, 0x40, 1, 0, g_rumble_vblank};
    motors(0, 0x10);
    std::vector<std::pair<Uint16, Uint16>> want;
    for (int frame = 1; frame <= 9; ++frame) {
        g_motors.clear();
        host_rumble_tick();
        if (frame == 1) EXPECT_EQ(g_motors, (std::vector<std::pair<Uint16, Uint16>>{{0x40 * 257, 65535}}));
        if (frame > 1 && frame <= 8) EXPECT_TRUE(g_motors.empty()) << frame;
    }
    EXPECT_EQ(g_motors, (std::vector<std::pair<Uint16, Uint16>>{{0x10 * 257, 0}})) << "older than 8 frames";
    g_mod_rumble[0] = {0, 0x05, 1, 0, g_rumble_vblank};
    g_motors.clear();
    host_rumble_tick();
    EXPECT_TRUE(g_motors.empty()) << "a weaker mod motor does not lower the guest's";
}

TEST_F(FrameRumble, ARefusingPadIsReportedOncePerSlot) {
    g_refuse = true;
    motors(0, 255);
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 4; ++frame) host_rumble_tick();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("vexilcast runtime: controller for slot 1 rejected rumble: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(g_motors.size(), 4u) << "requests continue";
}

TEST_F(FrameRumble, HeadlessFramesRumbleOnlyWithTheTrace) {
    host_services().rumble_tick = host_rumble_tick;
    motors(0, 255);
    ::unsetenv("PSX_RUMBLE_TRACE");
    sdl_vblank_present();
    EXPECT_TRUE(g_motors.empty());
    ::setenv("PSX_RUMBLE_TRACE", "1", 1);
    testing::internal::CaptureStdout();
    sdl_vblank_present();
    const std::string out = testing::internal::GetCapturedStdout();
    ::unsetenv("PSX_RUMBLE_TRACE");
    EXPECT_EQ(g_motors, (std::vector<std::pair<Uint16, Uint16>>{{65535, 0}}));
    EXPECT_EQ(out,
              "vexilcast rumble: slot=1 small=0 large=255\nvexilcast rumble: slot=2 small=0 large=255 host=none\n");
}

// ---- shortcuts, the menu chord and controller recovery ----

class FramePad : public FrameServices {
protected:
    void SetUp() override {
        FrameServices::SetUp();
        gamepad_player();
    }
    VirtualGamepad pad{"Frame Pad"};
};

TEST_F(FramePad, AClaimedButtonStaysFromTheGameUntilReleased) {
    PadHostHooks hooks{};
    hooks.p1_claimed_buttons = [] { return g_p1_claimed_buttons; };
    pad_sampling_set_host_hooks(&hooks);
    g_hotkey_pad_fast_forward = 1000 + (1u << SDL_GAMEPAD_BUTTON_SOUTH);
    const auto cross_seen = [] {
        host_claim_shortcut_buttons();
        sample_pad_into_sio(0xFFFFFFFFu);
        return (sio_get_pad_buttons_slot(0) & 0x4000) == 0;
    };
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_TRUE(cross_seen()) << "not a direct shortcut: the game's button";
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    cross_seen();

    g_direct_shortcut_allowed = 1 << HOST_PAD_HOTKEY_FAST_FORWARD;
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_FALSE(cross_seen()) << "claimed by the direct shortcut";
    g_direct_shortcut_allowed = 0;
    EXPECT_FALSE(cross_seen()) << "still held: still claimed";
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    EXPECT_FALSE(cross_seen());
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_TRUE(cross_seen()) << "a new press is the game's again";
    pad_sampling_set_host_hooks(nullptr);
}

TEST_F(FramePad, RewindClaimsOnlyWhileRewindIsOn) {
    g_hotkey_pad_rewind = 1000 + (1u << SDL_GAMEPAD_BUTTON_NORTH);
    g_direct_shortcut_allowed = 1 << HOST_PAD_HOTKEY_REWIND;
    pad.button(SDL_GAMEPAD_BUTTON_NORTH, true);
    host_claim_shortcut_buttons();
    EXPECT_EQ(g_p1_claimed_buttons, 0u) << "rewind off";
    g_rewind_enabled = 1;
    host_claim_shortcut_buttons();
    EXPECT_EQ(g_p1_claimed_buttons, 1u << SDL_GAMEPAD_BUTTON_NORTH);
}

TEST_F(FramePad, BackWithTheLeftStickOpensTheMenuOncePerPress) {
    input_test_two_disc_roster();
    static int rewind_open = 0;
    host_services().rewind_is_open = [] { return rewind_open; };
    const auto chord = [this](bool down) {
        pad.button(SDL_GAMEPAD_BUTTON_BACK, down);
        pad.button(SDL_GAMEPAD_BUTTON_LEFT_STICK, down);
        host_frame_toggles();
        return psx_runtime_menu_is_open() != 0;
    };
    EXPECT_TRUE(chord(true));
    psx_runtime_menu_close();
    EXPECT_FALSE(chord(true)) << "held: no second opening";
    EXPECT_FALSE(chord(false));
    pad.button(SDL_GAMEPAD_BUTTON_BACK, true);
    host_frame_toggles();
    EXPECT_FALSE(psx_runtime_menu_is_open()) << "Back alone";
    pad.button(SDL_GAMEPAD_BUTTON_BACK, false);

    struct Case {
        const char *name;
        int savestate_menu, rewind;
        bool unfocused_window;
    };
    const Case cases[] = {
        {"save-state menu open", 1, 0, false},
        {"rewind open", 0, 1, false},
        {"window without focus", 0, 0, true},
    };
    for (const Case &c : cases) {
        savestate_menu_open = c.savestate_menu;
        rewind_open = c.rewind;
        SDL_Window *window = c.unfocused_window ? SDL_CreateWindow("unfocused", 64, 64, SDL_WINDOW_HIDDEN) : nullptr;
        if (window) ASSERT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
        sdl_window = window;
        EXPECT_FALSE(chord(true)) << c.name;
        chord(false);
        sdl_window = nullptr;
        if (window) SDL_DestroyWindow(window);
    }
    savestate_menu_open = 0;
    rewind_open = 0;
    EXPECT_TRUE(chord(true));
}

int g_refreshes = 0;
void counting_refresh() {
    ++g_refreshes;
    refresh_player_devices();
}
u64 g_now_us = 0;
const PsxHostClock kClock = {[] { return g_now_us; }, [] { return u64(1000000); }, [](u64 us) { g_now_us += us; }};

TEST_F(FrameServices, DetachedControllersAreRecovered) {
    psx_host_set_clock(&kClock);
    g_now_us = 10'000'000;
    host_services().refresh_player_devices = counting_refresh;
    g_refreshes = 0;
    {
        VirtualGamepad first{"First Pad"};
        VirtualGamepad second{"Second Pad"};
        gamepad_player(0);
        gamepad_player(1);
        const int one = g_players[0].instance, two = g_players[1].instance;
        host_frame_toggles();
        EXPECT_EQ(g_refreshes, 0) << "both connected";
        first.detach();
        second.detach();
        testing::internal::CaptureStdout();
        host_frame_toggles();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "vexilcast input: detached controller slot=1 instance=" + std::to_string(one) +
                           "; recovering\nvexilcast input: detached controller slot=2 instance=" +
                           std::to_string(two) + "; recovering\n");
        EXPECT_EQ(g_refreshes, 1) << "one refresh for both, at once";
    }
    ASSERT_EQ(g_players[0].gamepad, nullptr);
    struct Step {
        u64 after_ms;
        int refreshes;
    };
    const Step steps[] = {{100, 1}, {399, 1}, {1, 2}, {200, 2}, {300, 3}};
    for (const Step &step : steps) {
        g_now_us += step.after_ms * 1000;
        host_frame_toggles();
        EXPECT_EQ(g_refreshes, step.refreshes) << "missing pads: a refresh at most every 500 ms";
    }
}

// ---- the multitap ----

TEST_F(FrameServices, ThreePadsInAStartedGameTurnTheMultitapOn) {
    struct Case {
        const char *name;
        int pads, started, multitap_on, multitap_analog;
        bool switched, digital;
    };
    const Case cases[] = {
        {"three pads", 3, 1, 0, 0, true, true},
        {"two pads", 2, 1, 0, 0, false, false},
        {"before the game", 3, 0, 0, 0, false, false},
        {"already on", 3, 1, 1, 0, false, false},
        {"analog multitap", 3, 1, 0, 1, true, false},
    };
    for (const Case &c : cases) {
        sio_init();
        for (int pad = 0; pad < 2; ++pad) {
            sio_set_pad_config_capable(pad, 1);
            sio_set_pad_analog(pad, 1, 0x10, 0x20, 0x30, 0x40);
        }
        devices.multitap = c.multitap_on;
        devices.multitap_sets.clear();
        sio_set_multitap_analog(c.multitap_analog);
        g_offline_pad_count = c.pads;
        g_fntrace_game_started = c.started;
        host_multitap_auto_enable();
        EXPECT_EQ(devices.multitap_sets, c.switched ? std::vector<int>{1} : std::vector<int>{}) << c.name;
        SioPadSnap snap{};
        sio_pad_snap_get(&snap);
        for (int pad = 0; pad < 2; ++pad) {
            EXPECT_EQ(sio_get_pad_analog(pad) == 0, c.digital) << c.name << " pad " << pad;
            EXPECT_EQ(snap.port.pad_supports_config[pad] == 0, c.digital) << c.name << " pad " << pad;
        }
    }
    sio_set_multitap_analog(0);
}

}  // namespace frame_services_test
