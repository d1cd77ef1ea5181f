// The session's pure rules: window size, dead zones, presenter size, the audio
// ring's configuration, the exit trace, the icon search and the session reset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "audio_sync.h"
#include "brv_mkb_plugin.h"
#include "config_loader.h"
#include "draw_distance.h"
#include "fntrace.h"
#include "gpu_render.h"
#include "guest_boot.h"
#include "host_mod_plugins.h"
#include "host_mod_setters.h"
#include "host_aspect.h"
#include "host_output.h"
#include "host_projection.h"
#include "host_services.h"
#include "host_state.h"
#include "mod_function_replacements.h"
#include "mod_guest_hooks.h"
#include "mod_immediate.h"
#include "mod_netplay.h"
#include "mod_pad_input.h"
#include "mod_plugins.h"
#include "memcard.h"
#include "mod_runtime.h"
#include "pad_sampling.h"
#include "psx_keybinds.h"
#include "psx_vr_stereo.h"
#include "render_pass.h"
#include "savestate.h"
#include "savestate_internal.h"
#include "session_control.h"
#include "test_temp_dir.h"
#include "widescreen.h"
#include "window_icon.h"

namespace fs = std::filesystem;

namespace {

// The window rule is checked as a table. The width is an in-out value, the height is derived from
// it, and a display of 0x0 stands for unknown bounds.
TEST(SessionRules, WindowSizeFollowsTheAspectAndTheDisplay) {
    struct Case {
        int w, num, den, bounds_w, bounds_h, want_w, want_h;
    };
    // A request of 0 picks a default. On a known display the default height is two thirds of the
    // display's, 1080 giving 720 and so 960x720 at 4:3, but not under 480 lines: 600 would give
    // 400 and still yields 640x480. A request of 500 is raised to 640, and 3000 on 1920x1080 is
    // cut to 1440 because the height may not pass 1080. Division truncates, so 16:9 gives 853 and
    // then 853 * 9 / 16 = 479, not 480.
    const Case cases[] = {
        {0, 4, 3, 0, 0, 640, 480},          {0, 16, 9, 0, 0, 853, 479},     {500, 4, 3, 0, 0, 640, 480},
        {0, 4, 3, 1280, 720, 640, 480},     {0, 4, 3, 1920, 1080, 960, 720}, {3000, 4, 3, 1920, 1080, 1440, 1080},
        {0, 4, 3, 1024, 600, 640, 480},     {0, 16, 9, 1280, 720, 853, 479}, {0, 4, 3, 2560, 1440, 1280, 960},
    };
    for (const Case &c : cases) {
        int w = c.w;
        // The height starts at 0, so a match shows that the call wrote it.
        int h = 0;
        clamp_window_aspect(&w, &h, c.num, c.den, c.bounds_w, c.bounds_h);
        EXPECT_EQ(w, c.want_w) << c.w << " " << c.num << ":" << c.den << " in " << c.bounds_w << "x" << c.bounds_h;
        EXPECT_EQ(h, c.want_h) << c.w << " " << c.num << ":" << c.den << " in " << c.bounds_w << "x" << c.bounds_h;
    }
}

// A dead zone above 32767 is capped there, and a negative one falls back to the second argument.
// Zero is a real choice and is kept, so it must not be treated as unset. The presenter's width
// comes from 480 lines times the scale: 960 * 4 / 3 = 1280, and 960 * 16 / 9 = 1706 with the
// fraction dropped.
TEST(SessionRules, DeadZonesAndPresenterSize) {
    EXPECT_EQ(host_clamp_deadzone(40000, 3277), 32767);
    EXPECT_EQ(host_clamp_deadzone(0, 3277), 0);
    EXPECT_EQ(host_clamp_deadzone(-1, 3277), 3277);
    EXPECT_EQ(host_logical_width(4, 3, 2), 1280);
    EXPECT_EQ(host_logical_width(16, 9, 2), 1706);
}

TEST(SessionRules, AudioRingConfiguration) {
    // The arguments are the device's output rate and the target fill in milliseconds. The input
    // rate stays 44100 whatever the device runs at.
    const HostAudioRingConfig c = host_audio_ring_config(48000.0, 180.0);
    EXPECT_EQ(c.channels, 2);
    EXPECT_EQ(c.input_rate, 44100.0);
    EXPECT_EQ(c.output_rate, 48000.0);
    EXPECT_EQ(c.taps, 32);
    EXPECT_EQ(c.phases, 512);
    EXPECT_EQ(c.target_fill_ms, 180.0);
    // The remaining fields are gathered in one array so that a failure prints its index. The fill
    // marks must keep their order around the target: 75 low water, 180 target, 235 high water, 280
    // maximum. The comparison is exact, so even a rounding change in a constant shows up here.
    const double tail[] = {c.max_fill_ms,      c.drift_gain,      double(c.drift_integrate), c.drift_limit,
                           c.low_water_ms,     c.recover_fraction, c.ratio_smoothing,         c.catch_up_ms,
                           c.high_water_ms};
    const double want[] = {280.0, 0.02, 0, 0.005, 75.0, 0.75, 1.0, 12.0, 235.0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(tail[i], want[i]) << i;
}

// Log of the guest addresses read through the recorder below. It lives at namespace scope because
// the reader is a plain function with no context argument; a test that counts reads clears it
// first.
std::vector<u32> g_read_addresses;
// Answers a guest read with a value derived from its address, so a test can tell from a dumped
// word which address it was read from, without any guest memory behind it.
u32 read_word_recorder(u32 address) {
    g_read_addresses.push_back(address);
    return address ^ 0xA5A5A5A5u;
}

// The trace writes addresses and register values as hexadecimal strings, which this turns back
// into numbers. A field that is missing or not a string throws, which fails the test.
u32 hex_word(const nlohmann::json &value) { return static_cast<u32>(std::stoul(value.get<std::string>(), nullptr, 16)); }

// The tail holds at most 128 records. With 1000 written it must begin at 1000 - 128 = 872 and run
// up to 999; with 5 written it holds all five, and with none it is empty.
TEST(ExitTrace, TailIsTheNewestRecordsOldestFirst) {
    std::vector<PsxFntraceEntry> ring(1000);
    // The values are given in the order of the entry's fields, so reordering the struct would
    // shift them. Target and a1 both depend on i, which lets the checks below recognise a record
    // that came from the wrong slot.
    for (u32 i = 0; i < ring.size(); ++i) ring[i] = {i, 0x80010000u + 4 * i, 0x1000u + i, i, i + 1, 0, 0, 0, 0x801FF000u};
    // The trace reads the ring through globals, so they are pointed at the local vector and put
    // back after the loop, before the vector is destroyed.
    PsxFntraceEntry *saved_ring = g_fntrace_ring;
    const u64 saved_seq = g_fntrace_seq;
    g_fntrace_ring = ring.data();
    CPUState ctx{};
    // The trace also dumps the stack, so the CPU state needs a working reader even though this
    // test looks at the tail alone.
    ctx.read_word = read_word_recorder;
    ctx.pc = 0x80012340u;
    // Register 31 is the MIPS return address and register 29 the stack pointer.
    ctx.gpr[31] = 0x80011110u;
    ctx.gpr[29] = 0x801FFE00u;
    struct Case {
        u64 seq;
        u64 first;
        size_t count;
    };
    // Each row gives the sequence counter, the oldest record expected in the tail and the tail's
    // length. The counter stays within the vector's 1000 entries, so the records asked for all lie
    // inside it.
    for (const Case &c : {Case{5, 0, 5}, Case{1000, 872, 128}, Case{0, 0, 0}}) {
        g_fntrace_seq = c.seq;
        const nlohmann::json trace = nlohmann::json::parse(host_exit_trace_json(&ctx));
        EXPECT_EQ(hex_word(trace["final_pc"]), 0x80012340u);
        EXPECT_EQ(hex_word(trace["final_ra"]), 0x80011110u);
        EXPECT_EQ(trace["fntrace_seq"].get<u64>(), c.seq);
        // The size has to match before the loop indexes the tail.
        ASSERT_EQ(trace["tail"].size(), c.count) << c.seq;
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(trace["tail"][i]["seq"].get<u64>(), c.first + i);
            EXPECT_EQ(hex_word(trace["tail"][i]["target"]), 0x80010000u + 4 * u32(c.first + i));
            EXPECT_EQ(hex_word(trace["tail"][i]["a1"]), u32(c.first + i + 1));
        }
    }
    g_fntrace_ring = saved_ring;
    g_fntrace_seq = saved_seq;
}

// The dump is 40 words from 64 bytes below the stack pointer, rounded down to a word. Both
// pointers lead to the same base: 0x801FFE00 - 64 and 0x801FFE02 - 66 are each 0x801FFDC0. The
// last word lies at base + 39 * 4 = base + 156.
TEST(ExitTrace, StackDumpStartsBelowSpOnAWordBoundary) {
    CPUState ctx{};
    ctx.read_word = read_word_recorder;
    for (const u32 sp : {0x801FFE00u, 0x801FFE02u}) {
        // The log is shared between tests and rounds, so it is emptied before the count is taken.
        g_read_addresses.clear();
        ctx.gpr[29] = sp;
        const nlohmann::json trace = nlohmann::json::parse(host_exit_trace_json(&ctx));
        ASSERT_EQ(trace["stack"].size(), 40u);
        const u32 base = sp == 0x801FFE00u ? sp - 64 : sp - 66;
        EXPECT_EQ(hex_word(trace["stack"][0]["addr"]), base);
        EXPECT_EQ(hex_word(trace["stack"][39]["addr"]), base + 156);
        EXPECT_EQ(hex_word(trace["stack"][39]["val"]), (base + 156) ^ 0xA5A5A5A5u);
        // One read per dumped word: the dump does not read a word twice or touch guest addresses
        // outside its window.
        EXPECT_EQ(g_read_addresses.size(), 40u);
    }
}

TEST(ExitTrace, IsReplacedWholeThroughATemporaryFile) {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("vx_exit_trace_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / HOST_EXIT_TRACE_FILE;
    // Old content is put in place first. Were the trace appended to it, the file would no longer
    // parse as JSON.
    std::ofstream(path) << "old";
    CPUState ctx{};
    ctx.read_word = read_word_recorder;
    ASSERT_TRUE(host_write_exit_trace(&ctx, path.c_str()));
    std::ifstream in(path);
    const nlohmann::json trace = nlohmann::json::parse(in);
    EXPECT_EQ(trace["stack"].size(), 40u);
    // One entry in the folder means that the temporary file was renamed over the trace and not
    // left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    // A missing parent folder is reported as a failure, not created.
    EXPECT_FALSE(host_write_exit_trace(&ctx, (dir / "absent" / "trace.json").c_str()));
    fs::remove_all(dir);
}

// The files are added from the least to the most preferred place, so each new one must win over
// those already there: first ../assets, then the program's own folder, then its assets folder.
// With none present the result is an empty string.
TEST(WindowIcon, SearchOrderAndCaching) {
    const fs::path root = fs::temp_directory_path() / ("vx_icon_" + std::to_string(::getpid()));
    const fs::path exe_dir = root / "build" / "bin";
    fs::create_directories(exe_dir / "assets");
    fs::create_directories(root / "build" / "assets");
    const auto touch = [](const fs::path &p) { std::ofstream(p) << "png"; };
    EXPECT_EQ(psx_window_icon_find(exe_dir.string()), "");
    touch(root / "build" / "assets" / "vexilcast.png");
    // The result keeps the \"..\" as written, so the expected path must not be normalised either.
    EXPECT_EQ(fs::path(psx_window_icon_find(exe_dir.string())), exe_dir / ".." / "assets" / "vexilcast.png");
    touch(exe_dir / "vexilcast.png");
    EXPECT_EQ(fs::path(psx_window_icon_find(exe_dir.string())), exe_dir / "vexilcast.png");
    touch(exe_dir / "assets" / "vexilcast.png");
    EXPECT_EQ(fs::path(psx_window_icon_find(exe_dir.string())), exe_dir / "assets" / "vexilcast.png");
    // A folder carrying the icon's name must be passed over, so a test for mere existence would
    // not be enough in the search.
    fs::create_directories(root / "dir_only" / "assets" / "vexilcast.png");
    EXPECT_EQ(psx_window_icon_find((root / "dir_only").string()), "") << "a folder is not an icon";

    // The path is cached for the whole process, so whatever an earlier caller found is dropped
    // first. The second lookup names a folder that does hold an icon and must still return the
    // first answer.
    psx_window_icon_reset_for_test();
    const std::string first = psx_window_icon_path("/nowhere/a");
    EXPECT_EQ(psx_window_icon_path((exe_dir / "vexilcast").c_str()), first) << "found once per process";
    // Without a window the call must simply return; there is nothing further to check.
    psx_apply_window_icon(nullptr, nullptr);
    fs::remove_all(root);
}

// The load multiplier the next activation chooses; -1 means that the mod makes no choice.
int g_activation_multiplier = -1;
// Plays a mod that sets load acceleration and the second pad's mode. The first pad's override is
// left alone, so the test can see that one pad's choice does not spill over to the other.
bool activate_with_load_choice(std::string *) {
    g_mod_load_wall_multiplier = g_activation_multiplier;
    g_mod_load_release_frames = 9;
    g_mod_controller_mode_override[1] = 2;
    return true;
}
// Refuses the activation. The text must reach standard error with the program's prefix and a line
// end added.
bool activate_failing(std::string *error) {
    *error = "plug-in refused";
    return false;
}

// A session start clears the earlier mod choices, runs the activation and then applies what it
// chose. Values left over from before are planted in each round to show the clearing.
TEST(SessionReset, ModChoicesAreClearedThenApplied) {
    HostServices &services = host_services();
    services.mod_runtime_activate_plugins = activate_with_load_choice;
    struct Case {
        int multiplier;
        int turbo;
        int sink;
        const char *line;
    };
    // -1 leaves loads alone and prints nothing. 0 is a choice of its own, uncapped, and not
    // \"off\". Among these rows the audio sink is switched on for 2x alone, while 1x and uncapped
    // enable turbo without it.
    const Case cases[] = {
        {-1, 0, 0, nullptr},
        {0, 1, 0, "vexilcast: mod selected uncapped load acceleration (9 release frames)\n"},
        {1, 1, 0, "vexilcast: mod selected 1x load acceleration (9 release frames)\n"},
        {2, 1, 1, "vexilcast: mod selected 2x load acceleration (9 release frames)\n"},
    };
    for (const Case &c : cases) {
        g_activation_multiplier = c.multiplier;
        // A leftover disc speed of 4 must be back at -1 after the start, since this activation
        // does not set one. The vsync value is the user's, which the baseline has to record.
        g_mod_disc_speed_divisor = 4;
        g_video_vsync = 0;
        // The session writes the pad modes in place through this pointer, so the array must
        // outlive the call. The override for the second pad turns {1, 1} into {1, 2}.
        int pads[2] = {1, 1};
        HostSessionBegin begin;
        begin.audio_sync_target_config = 70;
        begin.pad_modes = pads;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(begin_game_session(false, begin));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_turbo_loads_enabled, c.turbo) << c.multiplier;
        EXPECT_EQ(g_turbo_audio_sink_enabled, c.sink) << c.multiplier;
        EXPECT_EQ(out, c.line ? c.line : "") << c.multiplier;
        EXPECT_EQ(g_mod_disc_speed_divisor, -1);
        EXPECT_EQ(pads[0], 1);
        EXPECT_EQ(pads[1], 2);
        // No plug-in sets a sync target here, so the configured 70 comes through unchanged.
        EXPECT_EQ(begin.audio_sync_target, 70);
        EXPECT_EQ(g_mod_owned_baseline.valid, 1);
        EXPECT_EQ(g_mod_owned_baseline.vsync, 0);
    }
    services.mod_runtime_activate_plugins = activate_failing;
    HostSessionBegin begin;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(begin_game_session(false, begin));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vexilcast: plug-in refused\n");
    // The services table is shared by the whole process, so the activation is taken out again for
    // the tests that follow.
    services.mod_runtime_activate_plugins = nullptr;
}

// What the last session's plug-ins set for audio sync, memory cards and key
// binds is gone before this session's activate; what they set while
// activating is what the session uses. A card codec is refused under netplay.
bool g_activation_syncs = false, g_activation_codec = false;
// The tests look at whether a codec is registered, not at what it loads or saves.
int codec_load(int, const u8 *, const u8 *, u32) { return 1; }
int codec_save(int, const u8 *, u8 *, u32) { return 0; }
// Each switch is independent, so a round can leave audio sync, the codec or both untouched and
// show what the reset alone does.
bool activate_with_audio_and_cards(std::string *) {
    if (g_activation_syncs) {
        psx_audio_sync_set_enabled(1);
        psx_audio_sync_set_target(60);
    }
    if (g_activation_codec) memcard_set_extension_codec(codec_load, codec_save);
    return true;
}

TEST(SessionReset, AudioSyncCardCodecAndSessionBindsComeFromThisSessionsPlugIns) {
    // The target column tells three sources apart: 180 is the configured value, 60 the plug-in's,
    // and 100 the leftover that must not appear. In the netplay row the session is refused while
    // the codec stays registered, so the refusal itself does not remove it.
    const struct {
        const char *name;
        bool syncs, codec, netplay, starts;
        int target, codec_active;
        const char *error;
    } cases[] = {
        {"nothing from before stays", false, false, false, true, 180, 0, ""},
        {"a plug-in switches audio sync on", true, false, false, true, 60, 0, ""},
        {"a plug-in's card codec stays", false, true, false, true, 180, 1, ""},
        {"a card codec under netplay", false, true, true, false, 180, 1,
         "vexilcast: selected mod uses extended memory cards, which are unsupported in netplay\n"},
    };
    host_services().mod_runtime_activate_plugins = activate_with_audio_and_cards;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Left from an earlier session.
        psx_audio_sync_set_enabled(1);
        psx_audio_sync_set_target(100);
        memcard_set_extension_codec(codec_load, codec_save);
        // Every button of the session player is bound to key 511, so holding that one key presses
        // the whole pad. Pad words are active low, which makes the expected word 0.
        std::vector<u32> codes(PSX_KEYBINDS_BUTTONS, 511u);
        ASSERT_EQ(psx_keybinds_set_session_player(1, codes.data()), 1);
        bool keys[512] = {};
        keys[511] = true;
        ASSERT_EQ(psx_keybinds_pad_word(keys, 1), 0) << "the session binds press every button";

        g_activation_syncs = c.syncs;
        g_activation_codec = c.codec;
        HostSessionBegin begin;
        begin.audio_sync_target_config = 180;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(begin_game_session(c.netplay, begin), c.starts);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
        // The target is compared for sessions that start; a refused one promises no value.
        if (c.starts) EXPECT_EQ(begin.audio_sync_target, c.target);
        EXPECT_EQ(psx_audio_sync_enabled(), c.syncs ? 1 : 0);
        EXPECT_EQ(memcard_extension_codec_active(), c.codec_active);
        // This is checked in the refused round too: the binds are cleared whether or not the
        // session goes on to start.
        EXPECT_NE(psx_keybinds_pad_word(keys, 1), 0) << "the session binds were cleared";
    }
    host_services().mod_runtime_activate_plugins = nullptr;
    memcard_set_extension_codec(nullptr, nullptr);
    psx_audio_sync_set_enabled(0);
}

// The session's texture filter starts as the user's and reaches the renderer
// before the plug-ins activate: the last session's mod filter is gone, and
// one a plug-in of this session chooses while activating stays.
int g_activation_texfilter = -1;
// A negative filter means that the plug-in does not choose one, which leaves the user's in force.
bool activate_with_texture_filter(std::string *) {
    if (g_activation_texfilter >= 0) psx_mod_set_texture_filter(u32(g_activation_texfilter));
    return true;
}

// The last row fixes the order. The plug-in asks for filter 2 over the user's 0, and the renderer
// must end at 1; if the user's filter were applied after the activation, it would end at 0.
TEST(SessionReset, TheUsersTextureFilterReachesTheRendererBeforeThePlugInsChoose) {
    const struct {
        const char *name;
        int user, plugin;
        int mod_filter, drawn;  // the software rasteriser draws any filter as bilinear
    } cases[] = {
        {"the last session's mod filter is gone", 0, -1, -1, 0},
        {"the user's filter", 1, -1, -1, 1},
        {"a plug-in's filter over the user's", 0, 2, 2, 1},
    };
    host_services().mod_runtime_activate_plugins = activate_with_texture_filter;
    const int user = g_video_texfilter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        psx_mod_set_texture_filter(2);  // the last session's mod
        // Confirms that the leftover filter did reach the renderer; otherwise the first row could
        // pass without any reset taking place.
        ASSERT_EQ(gr_texture_filter(), 1);
        g_video_texfilter = c.user;
        g_activation_texfilter = c.plugin;
        HostSessionBegin begin;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(begin_game_session(false, begin));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_mod_texfilter, c.mod_filter);
        EXPECT_EQ(gr_texture_filter(), c.drawn);
    }
    host_services().mod_runtime_activate_plugins = nullptr;
    g_video_texfilter = user;
    // The mod's choice is dropped and the renderer set as well, because the two are held
    // separately.
    g_mod_texfilter = -1;
    gr_set_texture_filter(user);
}

// Under netplay the title's profile fixes the display aspect every peer
// shows; offline, or with a profile that allows no aspects, the user's stays.
TEST(SessionReset, ANetplayProfileFixesTheDisplayAspectOfANetplaySession) {
    // A mask of 7 admits the choices 0, 1 and 2, which stand for 4:3, 16:9 and 21:9; a mask of 0
    // admits none.
    const struct {
        const char *name;
        bool netplay;
        u32 modes;
        int chosen;
        int num, den;
    } cases[] = {
        {"21:9", true, 7, 2, 21, 9},
        {"16:9", true, 7, 1, 16, 9},
        {"4:3", true, 7, 0, 4, 3},
        {"offline the profile is ignored", false, 7, 2, 16, 9},
        {"a profile that allows no aspects", true, 0, 0, 16, 9},
    };
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Static storage keeps the address given to the registration valid beyond one round. The
        // profile of the round before is reset before the object is registered again.
        static VAVEreNetplayProfile profile{};
        profile.simulation_plugin = "aspect.sim";
        profile.version = "1.0";
        profile.aspect_modes = c.modes;
        mod_netplay_reset_profile_for_tests();
        ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
        // A profile without aspects has nothing to choose from, so the choice is made for the
        // others alone.
        if (c.modes) ASSERT_EQ(psx_mod_netplay_set_aspect(c.chosen), 1);
        g_video_aspect_num = 16;
        g_video_aspect_den = 9;
        HostSessionBegin begin;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(begin_game_session(c.netplay, begin));
        const std::string out = testing::internal::GetCapturedStdout();
        // Both numbers are packed into one so that a single check covers them: 21:9 becomes 2109
        // and 4:3 becomes 403.
        EXPECT_EQ(g_video_aspect_num * 100 + g_video_aspect_den, c.num * 100 + c.den);
        const bool fixed = c.netplay && c.modes;
        // The line is expected for 16:9 as well, although that equals the user's aspect: it
        // reports that the profile fixed the aspect, not that the picture changed.
        EXPECT_EQ(out.find("vexilcast: mod selected fixed display aspect") != std::string::npos, fixed) << out;
    }
    mod_netplay_reset_profile_for_tests();
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    testing::internal::CaptureStdout();
    HostSessionBegin begin;
    EXPECT_TRUE(begin_game_session(false, begin));  // the user's aspect back for the tests after
    testing::internal::GetCapturedStdout();
    g_video_aspect_num = num;
    g_video_aspect_den = den;
}

// The common exit path leaves the renderer to the caller; the output's own
// shutdown ends it, OpenGL before Vulkan, before the windows go.
TEST(SessionShutdown, TheRendererOutlivesTheRuntimeShutdownAndEndsWithTheOutput) {
    // Static, because lambdas stored as service callbacks without a capture can still reach it.
    static std::vector<std::string> steps;
    HostServices &s = host_services();
    // The whole table is copied, since several callbacks are replaced, and put back at the end.
    const HostServices saved = s;
    s.memcard_flush_all = [] { steps.emplace_back("cards"); };
    s.close_players = [] { steps.emplace_back("players"); };
    s.debug_server_shutdown = [] { steps.emplace_back("debug_server"); };
    s.gl_renderer_shutdown = [] { steps.emplace_back("gl"); };
    s.vk_renderer_shutdown = [] { steps.emplace_back("vk"); };
    // Both renderers are marked as open, so that the order of their shutdowns can be seen in one
    // run.
    g_gl_active = 1;
    g_vk_active = 1;
    shutdown_runtime();
    EXPECT_EQ(steps, (std::vector<std::string>{"cards", "players", "debug_server"}));
    EXPECT_EQ(g_gl_active, 1);
    EXPECT_EQ(g_vk_active, 1);
    steps.clear();
    host_output_shutdown();
    EXPECT_EQ(steps, (std::vector<std::string>{"gl", "vk"}));
    EXPECT_EQ(g_gl_active, 0);
    EXPECT_EQ(g_vk_active, 0);
    // The first call cleared both flags, so a second one must find nothing to close; calling it
    // twice is allowed.
    steps.clear();
    host_output_shutdown();
    EXPECT_TRUE(steps.empty()) << "nothing is open any more";
    s = saved;
}

// A scope the mod runtime gives but the savestates refuse leaves them
// invalid and ends the session; a fingerprint starts it.
TEST(SessionReset, AScopeTheSavestatesRefuseEndsTheSession) {
    // The service callback takes no capture, so each round passes its scope through this static.
    static std::string s_scope;
    host_services().mod_runtime_savestate_scope = [](std::string &scope, std::string *) {
        scope = s_scope;
        return true;
    };
    struct Case {
        std::string scope;
        bool starts;
        const char *line;
    };
    // The accepted fingerprint is 64 lowercase characters. A short text is refused, and so is one
    // of the right length that ends in a capital A, so letter case counts.
    const Case cases[] = {
        {"xyz", false, "vexilcast: cannot establish save-state scope: xyz is not a content fingerprint\n"},
        {std::string(64, 'a'), true, ""},
        {std::string(63, 'a') + "A", false,
         "vexilcast: cannot establish save-state scope: "
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaA "
         "is not a content fingerprint\n"},
    };
    // The refusal's message box is said on standard error alone here.
    const int headless = g_headless;
    g_headless = 1;
    for (const Case &c : cases) {
        s_scope = c.scope;
        HostSessionBegin begin;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(begin_game_session(false, begin), c.starts) << c.scope;
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, std::strlen(c.line)), c.line) << c.scope;
        const std::string line = c.line, prefix = "vexilcast: cannot establish save-state scope: ";
        // Cuts the reason out of the expected line by dropping the prefix and the final line
        // break, so \"xyz is not a content fingerprint\" remains to be matched inside the message
        // box text.
        const std::string why = c.starts ? "" : line.substr(prefix.size(), line.size() - prefix.size() - 1);
        EXPECT_EQ(err.substr(std::strlen(c.line)),
                  c.starts ? ""
                           : "Save States Cannot Be Kept Apart: The game cannot start: the save-state scope of the "
                             "selected mods cannot be established (" +
                                 why + ").\n\nChange the mod selection on the launcher's Mods page and start again.\n")
            << c.scope;
        EXPECT_EQ(savestate_content_scope_valid(), c.starts ? 1 : 0) << c.scope;
    }
    g_headless = headless;
    host_services().mod_runtime_savestate_scope = nullptr;
    savestate_set_content_scope("");
}

// The host's own mod runtime over an empty mods folder, with a usable plan.
VexilCastV4::RuntimeMods *host_runtime_with_plan(const char *prefix) {
    host_attach_mod_runtime();
    const fs::path mods = vx_test_process_dir(prefix) / "mods";
    fs::create_directories(mods);
    // The callers check for null before they touch the plan.
    if (!VexilCastV4::mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, {})) return nullptr;
    VexilCastV4::RuntimeMods &runtime = VexilCastV4::state();
    // An empty folder yields no mods, so the plan is marked usable by hand and each caller fills
    // in its plug-ins. The pointer refers to the runtime's own state: the caller does not own it,
    // and changes last into later tests.
    runtime.committed.ok = true;
    runtime.plan_installed = true;
    return &runtime;
}

// The host's own activation: a plan whose two overrides share an address
// cannot be armed, and the session does not start.
TEST(SessionReset, ModOverrideArmingFailureAbandonsTheSession) {
    using namespace VexilCastV4;
    // 0x80020000 and 0x00020000 are two views of the same guest RAM address. Both registrations
    // succeed on their own; the clash comes to light when the plan is armed.
    RuntimeMods *plan = host_runtime_with_plan("vx_host_mod_arm_");
    ASSERT_NE(plan, nullptr);
    RuntimeMods &runtime = *plan;
    runtime.committed.plugins = {{"arm.a", "pkg", "main"}, {"arm.b", "pkg", "main"}};
    static int s_activations = 0;
    ASSERT_TRUE(mod_register_activation_plugin("arm.a", [] { ++s_activations; }));
    const auto fn = [](CPUState *) { return 1; };
    ASSERT_EQ(psx_mod_register_function_override("arm.a:load", 0x80020000u, fn, nullptr, 0, -1), 1);
    ASSERT_EQ(psx_mod_register_function_override("arm.b:load", 0x00020000u, fn, nullptr, 0, -1), 1);

    HostSessionBegin begin;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(begin_game_session(false, begin));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: Cannot arm function override arm.b:load (registration error 3)\n");
    EXPECT_FALSE(runtime.committed.ok);
    // The overrides are armed before any plug-in's activation runs, so a plan that cannot be armed
    // leaves no plug-in half started.
    EXPECT_EQ(s_activations, 0);

    // Without the second plugin the plan activates.
    runtime.committed.ok = true;
    // The failure cleared the plan's ok flag, so it has to be set again before the retry. The
    // second override stays registered, but without its plug-in in the plan it is not armed.
    runtime.committed.plugins.pop_back();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(begin_game_session(false, begin));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_activations, 1);
    // The registrations are emptied first, so that the activation run after it has no override of
    // this test to arm.
    function_override_plugins().clear();
    mod_runtime_activate_plugins();
    host_services().mod_runtime_activate_plugins = nullptr;
}

// The guest game's mouse-and-keyboard plug-in installs a mouse policy,
// which the host keeps until it is cleared: every session activates it anew.
TEST(SessionReset, TheMouseAndKeyboardPlugInActivatesInEverySession) {
    using namespace VexilCastV4;
    RuntimeMods *plan = host_runtime_with_plan("vx_host_mkb_");
    ASSERT_NE(plan, nullptr);
    RuntimeMods &runtime = *plan;
    runtime.committed.plugins = {{BRV_MKB_PLUGIN_ID, BRV_MKB_PACKAGE_ID, BRV_MKB_FEATURE_ID}};
    register_brv_mkb();
    // Two rounds are needed: a plug-in that activated once per process would pass the first and
    // fail the second.
    for (int session = 0; session < 2; ++session) {
        HostSessionBegin begin;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(begin_game_session(false, begin));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(brv_mkb_plugin_view().active) << "session " << session;
        EXPECT_EQ(brv_mkb_plugin_view().look_sensitivity, 5) << "the option's fallback";
    }
    runtime.committed.plugins.clear();
    // Activating an empty plan is what switches the plug-in off.
    mod_runtime_activate_plugins();
    EXPECT_FALSE(brv_mkb_plugin_view().active);
    host_services().mod_runtime_activate_plugins = nullptr;
}

// The stereo plug-in's activation through the host's own: with movement on
// player 1's pad is the VR controllers' source, which answers the pad's
// sampling (neutral while no headset answers); off, the pad stays the host's.
TEST(SessionReset, TheVrStereoPlugInHandsThePadToTheControllersInASession) {
    using namespace VexilCastV4;
    // The off round runs second, so it also shows that the controller source of the round before
    // does not linger.
    for (const char *movement : {"1", "0"}) {
        SCOPED_TRACE(movement);
        setenv("PSX_VR_STEREO", "1", 1);
        setenv("PSX_VR_MOVEMENT", movement, 1);
        testing::internal::CaptureStdout();
        psx_register_brv_vr_stereo_plugin();  // reads the switches; the hooks stand from the program's start
        RuntimeMods *plan = host_runtime_with_plan("vx_host_vr_");
        ASSERT_NE(plan, nullptr);
        plan->committed.plugins = {{PSX_VR_STEREO_PLUGIN_ID, "brv.vr.stereo", "vr-stereo"}};
        HostSessionBegin begin;
        EXPECT_TRUE(begin_game_session(false, begin));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("vr-probe: brv.vr.stereo ACTIVATED"), std::string::npos) << out;
        // The eye culling walk and the shot's aim stand on the game's routines.
        EXPECT_EQ(psx_mod_function_entry_has_hook(0x8008B3E8u), 1);
        EXPECT_EQ(psx_mod_function_entry_has_hook(0x8006A76Cu), 1);
        const bool on = movement[0] == '1';
        // Index 0 is player 1. The source and the policy must appear and vanish together.
        EXPECT_EQ(mod_controller_source_present(0), on ? 1 : 0);
        EXPECT_EQ(g_mod_controller_policy[0].policy != nullptr, on);
        if (on) {
            mod_controller_source_begin_frame();
            VAVEreControllerState state{};
            // Starts at -1, so the 0 expected below proves that the sampling wrote it.
            int released = -1;
            EXPECT_EQ(mod_controller_source_sample(0, &state, &released), 1);
            EXPECT_EQ(state.buttons, 0xFFFFu) << "no headset answers: the neutral pad";
            EXPECT_EQ(released, 0);
        }
        // The hooks come off when an empty plan is activated. The switches are then removed and
        // the plug-in registered again so that it reads them as unset, and the pad sampling and
        // stereo presentation are reset for the next round.
        plan->committed.plugins.clear();
        mod_runtime_activate_plugins();
        EXPECT_EQ(psx_mod_function_entry_has_hook(0x8008B3E8u), 0);
        unsetenv("PSX_VR_STEREO");
        unsetenv("PSX_VR_MOVEMENT");
        psx_register_brv_vr_stereo_plugin();
        pad_sampling_session_reset();
        psx_mod_set_stereo_presentation(0);
    }
    host_services().mod_runtime_activate_plugins = nullptr;
}

// Makes two choices at once, the draw distance clamp and value 2 for selector 3, so the test can
// follow both across sessions.
bool activate_selecting_immediate(std::string *) {
    // A refused selection does not fail the activation itself.
    psx_mod_set_draw_distance_clamp(1);
    psx_mod_set_immediate_selector(3, 2);
    return true;
}

// Three starts in a row: offline the choices hold, under netplay the same activation is refused,
// and netplay without the mod starts.
TEST(SessionReset, ImmediateSelectorsAreOfflineOnlyAndClearedPerSession) {
    // Selector 3 with the values 1 and 2 is what makes the activation's choice of 2 valid.
    const VexilCastV4::ModImmediateSite sites[] = {{0x80012000u, 0x24040007u, 3, {1, 2}}};
    psx_mod_immediate_set_sites(sites, 1);
    const PsxDrawDistanceClampSite clamp[] = {{0x80012004u, 0x00401821u, 2, 100}};
    psx_draw_distance_set_clamp_sites(clamp, 1);
    HostServices &services = host_services();
    services.mod_runtime_activate_plugins = activate_selecting_immediate;

    HostSessionBegin begin;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(begin_game_session(false, begin));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_mod_immediate_select(3), 2u);
    EXPECT_EQ(g_psx_mod_immediate_live, 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(begin_game_session(true, begin));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vexilcast: immediate-selector enhancements are offline-only\n");
    // A refused start must leave the selector cleared as well, not holding the 2 of the session
    // before.
    EXPECT_EQ(psx_mod_immediate_select(3), 0u) << "the offline session's selector is gone";
    EXPECT_EQ(g_psx_mod_immediate_live, 0);

    // A later session without the mod starts clean: no clamp, no refusal.
    services.mod_runtime_activate_plugins = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(begin_game_session(true, begin));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 0);
    // The site tables are local arrays, so they are withdrawn before the test returns.
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
}

int scene_yes() { return 1; }
bool view_active() { return true; }

// A mod's widescreen choices of the last session are gone; the configured
// proportional sizing comes back and the netplay view follows the mod runtime.
TEST(SessionReset, WidescreenHooksOfTheLastSessionAreRemoved) {
    // The configured value is 1 while the live one is switched to 0, as a mod could leave it. The
    // session start must copy the configured value back.
    g_ws_auto_ui_proportional_cfg = 1;
    gpu_ws_set_auto_ui_proportional(0);
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = 21;
    psx_mod_set_world_scene_predicate(scene_yes);
    psx_mod_set_native_wide_projection_correction(1);
    host_services().mod_runtime_netplay_view_active = view_active;
    HostSessionBegin begin;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(begin_game_session(false, begin));
    // The netplay view is reported as active in both sessions, so the 0 here comes from the
    // session being offline and the 1 below from netplay.
    EXPECT_EQ(gpu_ws_local_view_only(), 0) << "offline";
    EXPECT_TRUE(begin_game_session(true, begin));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gpu_ws_local_view_only(), 1);
    EXPECT_EQ(ws_auto_ui_proportional, 1);
    EXPECT_EQ(g_ws_adaptive_view, 0);
    // The widened limit of 21 goes back to 16:9.
    EXPECT_EQ(g_ws_adaptive_max_num, 16);
    EXPECT_EQ(g_ws_adaptive_max_den, 9);
    EXPECT_EQ(s_ws_world_scene_predicate, nullptr);
    EXPECT_EQ(s_native_wide_projection_correction, 0);
    host_services().mod_runtime_netplay_view_active = nullptr;
    testing::internal::CaptureStdout();
    // A last offline start without the view callback takes the netplay view out of force for the
    // tests that follow.
    EXPECT_TRUE(begin_game_session(false, begin));
    testing::internal::GetCapturedStdout();
    g_ws_auto_ui_proportional_cfg = 0;
    gpu_ws_set_auto_ui_proportional(0);
}

}  // namespace
