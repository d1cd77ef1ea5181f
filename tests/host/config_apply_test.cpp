// game.toml and settings.toml fixtures laid over a fresh start-up state.
#include "config_apply.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "dirty_ram.h"
#include "draw_distance.h"
#include "host_netplay.h"
#include "host_output.h"
#include "host_projection.h"
#include "host_services.h"
#include "host_state.h"
#include "idle_skip.h"
#include "input_config.h"
#include "player_input.h"
#include "interp_test_util.h"
#include "mips_assembler.h"
#include "mod_immediate.h"
#include "mod_netplay.h"
#include "psx_cycles.h"
#include "psx_interp_gate.h"
#include "psx_ports.h"
#include "runtime_paths.h"
#include "session_control.h"
#include "widescreen.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Every fixture's `extra` text is appended after the open [recompiler] table, so it has to begin
// with a table header of its own; a bare key would land in [recompiler]. The values give a text
// image at 0x80010000 that is 0x1000 bytes long.
constexpr const char *BASE =
    "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"MAIN.EXE\"\n"
    "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
    "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
    "[recompiler]\nseeds = \"seeds.toml\"\n";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The settings under test are process-wide globals that outlive a test, so SetUp puts back the
// ones whose earlier value the tests lean on. `startup` belongs to one test and carries over
// between its calls: a config, option or environment override set for one game() call still holds
// at the next unless the test replaces it.
class ConfigApply : public testing::Test {
protected:
    // Some table tests call this again for each case, which works because create_directories
    // accepts an existing folder and the rest are plain assignments.
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folder;
        // tests within one process take turns with the same path, since TearDown removes it.
        dir = fs::temp_directory_path() / ("vx_config_apply_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        exe = (dir / "vexilcast").string();
        // argv0 points into the buffer of `exe`, so `exe` has to be a member that lives as long as
        // `startup`, and the pointer has to be taken again whenever the string is assigned.
        startup.argv0 = exe.c_str();
        // A pad chord is 1000 plus a mask of button bits. 1272 is 1000 + 2^8 + 2^4, 2040 is 1000 +
        // 2^10 + 2^4 and 1528 is 1000 + 2^9 + 2^4, so the three defaults share the back button's
        // bit 4.
        g_hotkey_pad_rewind = 1272;
        g_hotkey_pad_save_state_menu = 2040;
        g_hotkey_pad_fast_forward = 1528;
        g_title_select_shortcuts = 1;
        // -1 means that no direct shortcut is set; action 0, rewind, is a real value.
        g_title_direct_shortcut = g_title_direct_button = -1;
        g_overlay_region_floor = g_text_image_lo = 0;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_fov_scale = 1.0;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Loads game.toml = BASE + `extra`, lets `edit` change the record, applies it; returns standard output.
    template <typename Edit>
    std::string game(const std::string &extra, Edit edit) {
        const fs::path path = dir / "game.toml";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream(path) << BASE << extra;
        startup.config = VexilCastV4::load_game_config(path);
        // The edit falls between loading and applying, so a test can apply values that the loader
        // would not produce from text.
        edit(*startup.config);
        // Capturing begins after the load, so the returned text holds what applying prints and
        // nothing from the loader.
        CaptureStdout();
        host_apply_game_config(startup);
        return GetCapturedStdout();
    }
    std::string game(const std::string &extra) {
        return game(extra, [](VexilCastV4::GameConfig &) {});
    }
    // Reads settings.toml from `text` and applies it; returns standard output.
    std::string settings(const std::string &text) {
        const fs::path path = dir / "settings.toml";
        std::ofstream(path) << text;
        // The settings record is replaced whole, while startup.config stays as the last game()
        // call left it. A test whose settings depend on the title therefore calls game() first.
        startup.settings = VexilCastV4::load_user_settings(path);
        // A fixture that does not parse is reported here with its text, rather than showing up
        // later as a puzzling value.
        EXPECT_FALSE(startup.settings.parse_failed) << text;
        CaptureStdout();
        host_apply_user_settings(startup);
        return GetCapturedStdout();
    }

    fs::path dir;
    std::string exe;
    HostStartup startup;
};

TEST_F(ConfigApply, PlayersBecomeOfflinePadsAndOnlyListedSerialsAreKept) {
    // The pad count is the player count held to 1 through 2: 0 gives 1 and 5 gives 2. The
    // init-capture `n = players` is there because C++17 does not let a lambda capture a structured
    // binding directly.
    for (const auto &[players, pads] : {std::pair{0, 1}, {1, 1}, {2, 2}, {5, 2}}) {
        game("", [n = players](VexilCastV4::GameConfig &c) { c.players = n; });
        EXPECT_EQ(g_offline_pad_count, pads) << players;
    }
    // Entries planted under a key that no disc has show that applying a config empties both maps
    // before filling them; the size checks below would see a leftover.
    g_disc_serials["STALE"] = "x";
    g_disc_netplay_fps["STALE"] = "x";
    game("[audio]\nbuffer_ms = 250\n[netplay]\nrequired_disc_fps = [\"\", \"\", \"ABC\"]\n",
         [](VexilCastV4::GameConfig &c) {
             // Serials and fingerprints are matched to discs by position, and an empty string
             // means none for that disc. The map key is the file name without folder or extension,
             // in upper case, so discs/Two.bin is stored as TWO.
             c.discs = {"discs/one.cue", "discs/Two.bin", "discs/three.cue"};
             c.disc_serials = {"", "SLUS-00002", ""};
         });
    EXPECT_EQ(g_audio_buffer_ms, 250);
    // The size has to be asserted before the lookup, because operator[] inserts an empty entry for
    // a key that is absent.
    ASSERT_EQ(g_disc_serials.size(), 1u);
    EXPECT_EQ(g_disc_serials["TWO"], "SLUS-00002");
    ASSERT_EQ(g_disc_netplay_fps.size(), 1u) << "the per-disc netplay fingerprints by the same key";
    // The third fingerprint belongs to the third disc and is stored in lower case: ABC becomes
    // abc.
    EXPECT_EQ(g_disc_netplay_fps["THREE"], "abc");
    EXPECT_EQ(startup.default_disc, fs::path("discs/one.cue"));
}

TEST_F(ConfigApply, NetplayRowsFillTheSplitScreenGlobalsAndTheDiscExpectation) {
    struct Case {
        const char *aspect;
        const char *renderer;
        int aspect_code;
        int projection;
    };
    // Each row gives an aspect and a renderer name with the codes they turn into. The projection
    // flag is 1 for "projection" and 0 for both "native_wide" and an empty name.
    const Case cases[] = {
        {"16:9", "projection", 1, 1},
        {"21:9", "native_wide", 2, 0},
        {"adaptive", "", 3, 0},
        {"fixed", "", 4, 0},
        {"4:3", "", 0, 0},  // only a hand-built record can carry it; the loader refuses it
    };
    for (const Case &c : cases) {
        game("", [&](VexilCastV4::GameConfig &g) {
            g.netplay_local_viewport = "vertical_split";
            g.netplay_local_viewport_aspect = c.aspect;
            g.netplay_local_viewport_renderer = c.renderer;
        });
        EXPECT_EQ(g_netplay_local_viewport, 1) << c.aspect;
        EXPECT_EQ(g_netplay_local_viewport_aspect, c.aspect_code) << c.aspect;
        EXPECT_EQ(g_netplay_local_viewport_projection, c.projection) << c.aspect;
    }

    game(
        "[netplay]\ncontent_negotiation = true\nrequire_cue = true\nrequired_tracks = 2\n"
        "required_leadout_lba = 150000\nrequired_disc_fp = \"ABC\"\n");
    EXPECT_EQ(g_netplay_content_negotiation, 1);
    // The loop above left the viewport at 1, and this config does not name one, so zeros here show
    // that an absent key resets the global instead of keeping the previous game's value.
    EXPECT_EQ(g_netplay_local_viewport, 0);
    EXPECT_EQ(g_netplay_local_viewport_aspect, 0);
    EXPECT_EQ(g_netplay_local_viewport_projection, 0);
    EXPECT_TRUE(g_netplay_disc_expect.require_cue);
    EXPECT_EQ(g_netplay_disc_expect.required_tracks, 2);
    EXPECT_TRUE(g_netplay_disc_expect.has_required_leadout_lba);
    EXPECT_EQ(g_netplay_disc_expect.required_leadout_lba, 150000u);
    EXPECT_EQ(g_netplay_disc_expect.required_disc_fp, "abc");

    EXPECT_TRUE(VexilCastV4::mod_runtime_netplay_content_negotiation());

    game("");
    EXPECT_EQ(g_netplay_content_negotiation, 0);
    EXPECT_FALSE(VexilCastV4::mod_runtime_netplay_content_negotiation());
    // The profile is registered by address, and static storage keeps that address valid beyond
    // this test body.
    static VAVEreNetplayProfile profile{};
    profile.simulation_plugin = "title.sim";
    profile.version = "1";
    profile.settings_package = "title.pkg";
    profile.settings_feature = "settings";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    game("");
    // The config is as empty as the one that gave 0 a few lines up; the registered profile alone
    // turns negotiation on.
    EXPECT_EQ(g_netplay_content_negotiation, 1) << "the title's settings are negotiated";
    EXPECT_TRUE(VexilCastV4::mod_runtime_netplay_content_negotiation());
    // Registration is process-wide, so it has to be undone before the next game() call and before
    // later tests, which would otherwise see negotiation switched on.
    mod_netplay_reset_profile_for_tests();
    game("");
    EXPECT_FALSE(g_netplay_disc_expect.require_cue || g_netplay_disc_expect.has_required_leadout_lba);
    EXPECT_TRUE(g_netplay_disc_expect.required_disc_fp.empty());
}

TEST_F(ConfigApply, OverlayWorkerGetsTheConfigurationHashAndTheCacheOptions) {
    game(
        "[widescreen]\nsprite_tag_funcs = [\"0x80030000\"]\nsprite_anchor_addr = \"0x80070000\"\n"
        "[runtime]\noverlay_cache = true\noverlay_backend = \"tcc\"\noverlay_native_block = [\"0x80100000\"]\n");
    ASSERT_TRUE(startup.config);
    const u32 hash = VexilCastV4::overlay_codegen_config_hash(*startup.config);
    EXPECT_EQ(startup.overlay.codegen_config_hash, hash);
    // The equality above would also hold for a hash that ignores its input; comparing with a
    // default record rules that out.
    EXPECT_NE(hash, VexilCastV4::overlay_codegen_config_hash(VexilCastV4::GameConfig{}));
    EXPECT_EQ(startup.overlay.config_path, dir / "game.toml");
    EXPECT_TRUE(startup.overlay.overlay_cache);
    EXPECT_EQ(startup.overlay.backend, "tcc");
    EXPECT_EQ(startup.overlay.native_block, std::vector<u32>{0x80100000u});
    EXPECT_EQ(startup.overlay.project_root, startup.config->project_root);
}

TEST_F(ConfigApply, AutoResolutionTurnsDynamicResolutionOnAndIsKeptAsTheTitles) {
    // "auto" is stored as preset -2 and overrides the explicit dynamic_resolution = false, giving
    // 1. With "native" the same false is respected and gives 0.
    game("[video]\ninternal_resolution = \"auto\"\ndynamic_resolution = false\n");
    EXPECT_EQ(g_video_internal_res, -2);
    EXPECT_EQ(g_video_dynres, 1);
    // The title's own choice is also kept apart from the live video globals, with dynamic
    // resolution already switched on.
    EXPECT_EQ(g_title_resolution.preset, -2);
    EXPECT_EQ(g_title_resolution.dynamic, 1);
    game("[video]\ninternal_resolution = \"native\"\ndynamic_resolution = false\n");
    EXPECT_EQ(g_video_dynres, 0);
}

TEST_F(ConfigApply, DirectShortcutSetsTheActionsChordOrIsIgnored) {
    struct Case {
        const char *action;
        const char *button;
        u32 rewind;
        int title_action;
        bool refused;
    };
    // Both names have to be known. An unknown button or an unknown action leaves the rewind chord
    // at 1272 and the title action at -1, and prints the notice that quotes both names.
    const Case cases[] = {
        {"rewind", "back", 1016, 0, false},  // 1000 + 2^4
        {"rewind", "nosuch", 1272, -1, true},
        {"pause", "back", 1272, -1, true},
    };
    for (const Case &c : cases) {
        // The accepted first row changes the chord to 1016 and the action to 0; without this reset
        // the refused rows would start from those values instead of 1272 and -1.
        SetUp();
        const std::string out = game("", [&](VexilCastV4::GameConfig &g) {
            g.runtime.direct_shortcut = c.action;
            g.runtime.direct_shortcut_button = c.button;
        });
        EXPECT_EQ(g_hotkey_pad_rewind, c.rewind) << c.action << c.button;
        EXPECT_EQ(g_title_direct_shortcut, c.title_action) << c.action << c.button;
        EXPECT_EQ(has(out, std::string("vexilcast: [controller] direct_shortcut '") + c.action + "' / button '" +
                               c.button + "' not recognised; ignored\n"),
                  c.refused)
            << out;
    }
    // The title's own chord is then the rewind default.
    game("[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"back\"\n");
    // Index 0 is rewind and index 1 the save-state menu. The direct shortcut replaces the default
    // of its own action, and the other stays at 2040.
    EXPECT_EQ(host_pad_hotkey_default(0), 1016u);
    EXPECT_EQ(host_pad_hotkey_default(1), 2040u);
}

TEST_F(ConfigApply, OverlayRegionFloorFromTextEndTheKeyAndTheEnvironment) {
    struct Case {
        const char *load;
        const char *text;
        const char *key;  // empty: none
        u32 env;
        u32 floor;
        u32 text_lo;
    };
    // The floor starts as the end of the game's text without the 0x80000000 segment bits: 0x10000
    // + 0x30000 = 0x40000, and 0x20000 + 0x1000 = 0x21000. A key in game.toml replaces that, and a
    // nonzero environment value replaces the key, as the last row's 0x180000 does over 0x100000.
    const Case cases[] = {
        {"0x80010000", "0x30000", "", 0, 0x40000, 0},  // 0x10000 is below the 0x10001 minimum
        {"0x80020000", "0x1000", "", 0, 0x21000, 0x20000},
        {"0x80010000", "0x30000", "0x80100000", 0, 0x100000, 0},
        {"0x80010000", "0x30000", "0x80100000", 0x180000, 0x180000, 0},
    };
    for (const Case &c : cases) {
        // Zeroing the floor and the text start again keeps a row from passing on what the row
        // before it left behind.
        SetUp();
        startup.env_game.overlay_region_floor = c.env;
        const std::string runtime = *c.key ? std::string("[runtime]\noverlay_region_floor = \"") + c.key + "\"\n" : "";
        const std::string out = game(runtime, [&](VexilCastV4::GameConfig &g) {
            // With base 16, strtoul accepts the 0x prefix that the table's strings carry.
            g.load_address = std::strtoul(c.load, nullptr, 16);
            g.text_size = std::strtoul(c.text, nullptr, 16);
        });
        EXPECT_EQ(g_overlay_region_floor, c.floor) << c.load << " " << c.key;
        EXPECT_EQ(g_text_image_lo, c.text_lo) << c.load << " " << c.key;
        EXPECT_TRUE(has(out, fmt::format("vexilcast: overlay_region_floor = 0x{:05X} (game text end), "
                                         "text_image_lo = 0x{:05X}\n",
                                         c.floor, c.text_lo)))
            << out;
    }
}

TEST_F(ConfigApply, DeprecatedTurboLoadKeysAreNamed) {
    // The notice depends on a key being present, not on its value: offer_turbo_loads = false is
    // named just as turbo_loads = true is. Two keys share one notice, joined by a slash.
    const std::pair<const char *, const char *> cases[] = {
        {"turbo_loads = true\n", "turbo_loads"},
        {"offer_turbo_loads = false\n", "offer_turbo_loads"},
        {"turbo_loads = false\noffer_turbo_loads = true\n", "turbo_loads / offer_turbo_loads"},
        {"", nullptr},
    };
    for (const auto &[keys, named] : cases) {
        const std::string out = game(std::string("[runtime]\n") + keys);
        EXPECT_EQ(has(out, "is DEPRECATED"), named != nullptr) << out;
        // The row without keys ends at the check above, since a null `named` must not be appended
        // to a std::string.
        if (named) {
            EXPECT_TRUE(has(out, std::string("vexilcast: game.toml [runtime] ") + named +
                                     " is DEPRECATED and ignored; load acceleration is off unless the player enables "
                                     "the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n"))
                << out;
        }
    }
}

TEST_F(ConfigApply, IdleSkipLinesForEnvironmentAndConfiguration) {
    struct Case {
        int env_idle;
        int env_ext;
        const char *runtime;
        const char *idle_line;
        const char *store_line;  // null: none
    };
    // In the environment columns -1 means unset, while 0 and 1 override game.toml and add
    // "(environment override)" to the line of the switch they set. Store-counter loops have a line
    // of their own, printed when they are on, with the number of listed sites. In the last row the
    // environment's 0 beats the file's true, so that line is absent.
    const Case cases[] = {
        {-1, -1, "", "vexilcast: idle_skip disabled\n", nullptr},
        {-1, -1, "idle_skip = true\n", "vexilcast: idle_skip enabled\n", nullptr},
        {0, -1, "idle_skip = true\n", "vexilcast: idle_skip disabled (environment override)\n", nullptr},
        {1, -1, "idle_skip_store_counters = true\n", "vexilcast: idle_skip enabled (environment override)\n",
         "vexilcast: idle_skip store-counter loops on, 0 audited site(s) -- none listed, so nothing is skipped\n"},
        {-1, 1, "idle_skip = true\nidle_skip_store_counter_sites = [\"0x80012000\", \"0x80013000\"]\n",
         "vexilcast: idle_skip enabled\n",
         "vexilcast: idle_skip store-counter loops on (environment override), 2 audited site(s)\n"},
        {-1, 0, "idle_skip = true\nidle_skip_store_counters = true\n", "vexilcast: idle_skip enabled\n", nullptr},
    };
    for (const Case &c : cases) {
        startup.env_game.idle_skip = c.env_idle;
        startup.env_game.idle_skip_store_counters = c.env_ext;
        const std::string out = game(std::string("[runtime]\n") + c.runtime);
        EXPECT_TRUE(has(out, c.idle_line)) << c.runtime << "\n" << out;
        EXPECT_EQ(has(out, "store-counter loops"), c.store_line != nullptr) << c.runtime << "\n" << out;
        if (c.store_line) {
            EXPECT_TRUE(has(out, c.store_line)) << c.runtime << "\n" << out;
        }
    }
}

TEST_F(ConfigApply, TimingLineNamesTheScaleAndItsGates) {
    struct Case {
        const char *timing;
        int env_scale;
        const char *line;  // null: none
    };
    // A scale of 1 prints nothing. Otherwise the line names the scale and then each gate in force:
    // guest_cycle_scale_gated alone adds the mod gate, and a listed address and value add the RAM
    // gate before it. An environment scale other than -1 wins, so 3 over a configured 2 charges
    // 1/3.
    const Case cases[] = {
        {"guest_cycle_scale = 1\n", -1, nullptr},
        {"guest_cycle_scale = 2\n", -1, "[timing] guest_cycle_scale 2 (instructions charge 1/2"},
        {"guest_cycle_scale = 2\nguest_cycle_scale_gated = true\n"
         "guest_cycle_scale_gate = [{ addr = 0x000A0000, value = 1 }]\n",
         -1,
         "[timing] guest_cycle_scale 2, RAM gate, mod gate (instructions charge 1/2 of their guest cycles; "
         "VBlank/timers/CD/SPU/DMA unchanged)\n"},
        {"guest_cycle_scale = 2\n", 3, "[timing] guest_cycle_scale 3 (instructions charge 1/3"},
        {"guest_cycle_scale = 2\nguest_cycle_scale_gated = true\n", -1, "[timing] guest_cycle_scale 2, mod gate ("},
    };
    for (const Case &c : cases) {
        startup.env_game.guest_cycle_scale = c.env_scale;
        const std::string out = game(std::string("[timing]\n") + c.timing);
        EXPECT_EQ(has(out, "[timing]"), c.line != nullptr) << c.timing << "\n" << out;
        if (c.line) {
            EXPECT_TRUE(has(out, c.line)) << c.timing << "\n" << out;
        }
    }
    // The last row leaves a scale of 2 in process-wide state; this puts it back to 1 for later
    // tests and checks that it arrived. The row's environment value was -1, so the file's value
    // counts.
    game("[timing]\nguest_cycle_scale = 1\n");
    EXPECT_EQ(psx_guest_cycle_scale_config(), 1);
}

TEST_F(ConfigApply, PadHotkeysAreValidatedAgainstTheirDefaults) {
    // The values sit on the edges of three accepted ranges: 26 is kept and 27 refused, 100 and 111
    // are kept and 112 refused, and 1001 is kept while 1000, a chord without buttons, is refused.
    // A refused value becomes the default of the action given as second argument, here 1272 for
    // rewind.
    const std::pair<s64, u32> cases[] = {
        {30, 1272}, {150, 1272}, {0, 0},     {1527, 1527}, {1000, 1272}, {-1, 1272},   {1, 1},
        {26, 26},   {27, 1272},  {100, 100}, {111, 111},   {112, 1272},  {1001, 1001},
    };
    for (const auto &[value, kept] : cases) EXPECT_EQ(host_validate_pad_hotkey(value, 0), kept) << value;
    EXPECT_EQ(host_validate_pad_hotkey(30, 2), 1528u);
    EXPECT_EQ(host_validate_pad_hotkey(30, 3), 0u);  // the toggle has no built-in chord

    game("");
    // 30 is refused and falls back to 1272, whereas 0 is a valid choice meaning no chord and is
    // not replaced by the default.
    settings("[hotkeys]\nrewind_pad = 30\nsave_state_menu_pad = 1527\nfast_forward_pad = 0\n");
    EXPECT_EQ(g_hotkey_pad_rewind, 1272u);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 1527u);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 0u);

    // Without the title's shortcuts and without a direct shortcut there is no default chord.
    game("[controller]\nselect_shortcuts = false\n");
    settings("[hotkeys]\nrewind_pad = 150\n");
    // 150 is refused as before, but the fallback is now 0, because this title leaves rewind
    // without a default.
    EXPECT_EQ(g_hotkey_pad_rewind, 0u);
}

TEST_F(ConfigApply, SettingsFovRendererAndDiscChoice) {
    g_fov_scale = 1.5;  // the game's value
    // Both values lie outside the accepted range, above 0 and up to 8. A refused setting leaves
    // the value that the game had set instead of returning to 1.0.
    for (const char *bad : {"0", "9"}) {
        const std::string out = settings(std::string("[video]\nfov_scale = ") + bad + "\n");
        EXPECT_TRUE(has(out, std::string("vexilcast: settings.toml [video] fov_scale ") + bad +
                                 " ignored (must be > 0 and <= 8)\n"))
            << out;
        EXPECT_DOUBLE_EQ(g_fov_scale, 1.5);
    }
    settings("[video]\nfov_scale = 2.5\n");
    EXPECT_DOUBLE_EQ(g_fov_scale, 2.5);

    // Whether Vulkan may be chosen comes from the applied game config, so the same setting is
    // tried under two titles: without offer_vulkan it falls back to 1, OpenGL, and with it the
    // result is 2.
    game("");
    std::string out = settings("[video]\nrenderer = \"vulkan\"\n");
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_TRUE(has(out,
                    "vexilcast: settings requested Vulkan, but this game does not offer Vulkan in the "
                    "launcher; using OpenGL.\n"))
        << out;
    game("[video]\noffer_vulkan = true\n");
    out = settings("[video]\nrenderer = \"vulkan\"\n");
    EXPECT_EQ(g_video_renderer, 2);
    EXPECT_FALSE(has(out, "does not offer Vulkan")) << out;

    game("", [](VexilCastV4::GameConfig &c) { c.discs = {"a.cue", "b.cue"}; });
    // The config lists two discs, so a selection of 5 is brought down to 2, the last one.
    settings("[disc]\nselected = 5\n");
    EXPECT_EQ(startup.disc_number, 2);
}

TEST_F(ConfigApply, BuildOwnedClampsHoldAndTheEnvironmentComesAfter) {
    // Each of the three settings is parsed and then overruled with a printed notice, so the
    // globals end at 4:3, 0 and 0 although the file asks for something else.
    const std::string out = settings(
        "[video]\naspect_ratio = \"16:9\"\nauto_skip_fmv = true\n"
        "frame_interpolation = true\n");
    EXPECT_TRUE(has(out, "vexilcast: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n")) << out;
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(g_video_aspect_den, 3);
    EXPECT_TRUE(has(out, "vexilcast: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n")) << out;
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_TRUE(has(out,
                    "vexilcast: Frame interpolation is mod-owned for this title; ignoring the legacy Settings "
                    "value\n"))
        << out;
    EXPECT_EQ(g_frame_interpolation, 0);

    // vsync: game.toml, then settings.toml, then PSX_VSYNC; interpolation switched on again by the environment.
    game("[video]\nvsync = \"adaptive\"\n");
    EXPECT_EQ(g_video_vsync, -1);
    settings("[video]\nvsync = \"vrr\"\n");
    EXPECT_EQ(g_video_vsync, 2);
    ::setenv("PSX_FRAME_INTERPOLATION", "1", 1);
    ::setenv("PSX_VSYNC", "0", 1);
    // The environment step has to follow the settings step, which forces interpolation to 0 and
    // would undo the 1 set here. Both variables belong to the whole process, so they are unset as
    // soon as the results are checked.
    host_env_apply_settings();
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_video_vsync, 0);
    ::unsetenv("PSX_FRAME_INTERPOLATION");
    ::unsetenv("PSX_VSYNC");

    // The clamps hold on a run whose settings were ignored too.
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    // A default record stands for settings that were ignored. The apply function is called
    // directly, since the settings() helper would load a file into the record first.
    startup.settings = VexilCastV4::UserSettings{};
    CaptureStdout();
    host_apply_user_settings(startup);
    EXPECT_TRUE(has(GetCapturedStdout(), "clamping display aspect 16:9 -> 4:3"));
    EXPECT_EQ(g_video_aspect_num, 4);
}

TEST_F(ConfigApply, SettingsBiosDoesNotReplaceTheCommandLines) {
    startup.options.bios_path = "/given/bios.bin";
    startup.options.bios_given = true;
    // With bios_given set, the path from settings.toml is dropped.
    settings("[bios]\npath = \"bios/mine.bin\"\n");
    EXPECT_EQ(startup.options.bios_path, "/given/bios.bin");

    // Fresh options clear bios_given and the earlier path, so the same setting now takes effect.
    startup.options = HostStartupOptions{};
    settings("[bios]\npath = \"bios/mine.bin\"\n");
    // The relative path is anchored on the program's folder through argv0, not on the working
    // directory, and comes out absolute.
    EXPECT_EQ(fs::path(startup.options.bios_path), anchor_on_exe_dir(startup.argv0, "bios/mine.bin"));
    EXPECT_TRUE(fs::path(startup.options.bios_path).is_absolute());
    EXPECT_TRUE(startup.options.bios_given);
}

TEST_F(ConfigApply, ClampAndImmediateSitesReachTheInterpreter) {
    // In the game's text: $3 = $2 + 0 (clamped on $2), then $4 = 7 (patchable).
    const u32 at = 0x80012000u;
    // The words come from a real assembler, so the test is skipped on a machine without one.
    const auto words = vx_mips_as::assemble({"addu $3, $2, $0", "addiu $4, $0, 7"}, dir);
    if (!words) GTEST_SKIP() << "mipsel-linux-gnu assembler not usable";
    CPUState ctx{};
    interp_reset_machine(&ctx);
    put_words(at, {(*words)[0], (*words)[1]});
    // Both tables name the exact word stored at their address as `expected`, taken from the
    // assembled output, so the sites describe the code that is in memory.
    game(fmt::format("[[draw_distance.clamp]]\naddress = \"0x{:08X}\"\nexpected = \"0x{:08X}\"\nreg = 2\nmax = 100\n"
                     "[[mod_immediate.sites]]\naddress = \"0x{:08X}\"\nexpected = \"0x{:08X}\"\ngroup = 5\n"
                     "values = [42, 9]\n",
                     at, (*words)[0], at + 4, (*words)[1]));
    ASSERT_EQ(psx_draw_distance_clamp_site_count(), 1);
    ASSERT_EQ(psx_mod_immediate_site_count(), 1);

    // Sets $2, runs the two instructions and returns $3 as a signed value with $4, so one call
    // shows the clamp and the patched immediate together.
    const auto run = [&](s32 distance) {
        ctx.gpr[2] = u32(distance);
        const InterpRun r = interp_run(&ctx, at, at + 8, 10);
        EXPECT_FALSE(r.refused);
        return std::pair{s32(ctx.gpr[3]), ctx.gpr[4]};
    };
    // Switches off: nothing installed, the game's own values.
    EXPECT_EQ(g_psx_hooks.draw_distance_clamp_find, nullptr);
    EXPECT_EQ(g_psx_hooks.mod_immediate_patch, nullptr);
    EXPECT_EQ(run(250), (std::pair{250, 7u}));

    // The clamp is a plain switch, while immediate selectors are set between a begin and an end
    // call. Selector 1 for group 5 picks the first of its values, 42.
    psx_mod_set_draw_distance_clamp(1);
    psx_mod_immediate_begin_activation();
    psx_mod_set_immediate_selector(5, 1);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(run(250), (std::pair{100, 42u}));
    // The limit of 100 is a signed upper bound: 250 becomes 100, but -5 passes through, though as
    // an unsigned number it would be far above 100.
    EXPECT_EQ(run(-5), (std::pair{-5, 42u}));
    EXPECT_EQ(ctx.gpr[2], u32(-5));

    // Switching both off removes the hooks again, and the game's own results return without the
    // code in memory being written anew.
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_immediate_reset();
    EXPECT_EQ(g_psx_hooks.draw_distance_clamp_find, nullptr);
    EXPECT_EQ(g_psx_hooks.mod_immediate_patch, nullptr);
    EXPECT_EQ(run(250), (std::pair{250, 7u}));
    // The site tables are process-wide as well and are emptied here so that later tests do not
    // inherit them.
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_immediate_set_sites(nullptr, 0);
}

TEST_F(ConfigApply, WidescreenSwitchesAndSiteTablesReachTheLayer) {
    // 0x80012340 and 0xA0012340 are the cached and uncached views of one physical address,
    // 0x00012340, which is the form looked up below. The other lookups pass the 0x80000000 form
    // and match too.
    game("[widescreen]\ngte_game_mode = true\nclear_reveal = true\n"
         "[widescreen.cull]\nscreen_x_sites = [\"0x80012340\", \"0xA0012340\"]\n"
         "bias_lower_sites = [\"0x80012350\"]\nclip_edge_x_load_sites = [\"0x80012360\"]\n"
         "screen_w_imms = [\"0x200\"]\nguard_pixels = 8\n");
    EXPECT_EQ(ws_gte_game_mode_cfg, 1);
    EXPECT_EQ(ws_clear_reveal, 1);
    EXPECT_EQ(ws_cull_guard_pixels, 8);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x00012340u), 1);
    EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0x80012350u), 1);
    EXPECT_EQ(psx_ws_is_cull_clip_edge_x_load_site(0x80012360u), 1);
    EXPECT_EQ(psx_ws_clip_edge_width(), 0x200);  // no clip_edge_width: the first screen width
    // A game without them empties the tables again.
    game("");
    EXPECT_EQ(ws_gte_game_mode_cfg, 0);
    EXPECT_EQ(ws_cull_guard_pixels, 0);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x00012340u), 0);
    EXPECT_EQ(psx_ws_clip_edge_width(), 0x140);
}

TEST_F(ConfigApply, AspectConeAndAutomaticCullReachTheLayerAndTheInterpreterSwitch) {
    // The queue lists have three slots each; this config uses the first and fills the other two
    // with address 0, capacity 1 and mask 0.
    game("[widescreen.cull]\nauto_screen_x = true\nscreen_w_imms = [\"0x200\"]\nscreen_h_imms = [\"0x100\"]\n"
         "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80070000\"\nobject_type_offset = 4\n"
         "object_reg = 16\nx_reg = 8\nz_reg = 9\ny_reg = 10\n"
         "queue_count_addrs = [\"0x80071000\", \"0\", \"0\"]\nqueue_capacities = [40, 1, 1]\n"
         "queue_type_masks = [\"0x8\", \"0\", \"0\"]\n"
         "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80012000\"\nexpected = \"0x28420100\"\n");
    EXPECT_EQ(psx_ws_auto_cull_on(), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(0x200), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(0x140), 0);
    // These are slti $2, $2, 0x200 and slti $2, $2, 0x100: comparisons against the configured
    // width and height, which together mark a function as containing a screen cull.
    const u32 window[] = {0x28420200u, 0x28420100u};
    EXPECT_EQ(psx_ws_func_has_screen_cull(window, 2), 1);
    u64 counters[9] = {};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80012000u, counters), 1);
    // The interpreter has a switch of its own for widescreen work. It has to follow the config
    // both ways, on here and off again after the plain game below.
    EXPECT_EQ(g_psx_interp_gate.ws_live, 1);
    game("");
    EXPECT_EQ(psx_ws_auto_cull_on(), 0);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80012000u, counters), 0);
    EXPECT_EQ(g_psx_interp_gate.ws_live, 0);
}

}  // namespace

namespace config_apply_test_wide {

// The replacement service below captures nothing, so it records its calls in these namespace-scope
// variables.
int g_wide_fast_calls = 0, g_wide_fast_last = -1;

}  // namespace config_apply_test_wide

namespace {

TEST_F(ConfigApply, NativeWideFeaturesAndTheScreenImmediatesAreConverted) {
    using namespace config_apply_test_wide;
    HostServices &services = host_services();
    // The service table is shared by the whole process, so the real entry is kept and put back at
    // the end of the test.
    const auto saved = services.gl_renderer_set_wide_fast;
    services.gl_renderer_set_wide_fast = [](int on) {
        ++g_wide_fast_calls;
        g_wide_fast_last = on;
    };
    game("[widescreen]\nsprite_anchor_addr = \"0x80070010\"\nhud_sprt_squash = true\nnative_wide = false\n"
         "nw_backdrop = true\nnw_textured_edges = true\nnw_textured_edge_scale = 150\nnw_full_mirror = true\n"
         "auto_ui_size = \"proportional\"\n"
         "[widescreen.cull]\nscreen_w_imms = [\"0x200\"]\nscreen_h_imms = [\"0x100\"]\n");
    EXPECT_EQ(g_ws_anchor_addr, 0x80070010u);
    EXPECT_EQ(g_ws_hud_sprt, 1);
    EXPECT_EQ(g_ws_native_wide, 0);
    EXPECT_EQ(ws_nw_backdrop, 1u);
    EXPECT_EQ(ws_nw_textured_edges, 1u);
    EXPECT_EQ(g_ws_tex_edge_pct, 150);
    EXPECT_EQ(g_ws_auto_ui_proportional_cfg, 1);
    EXPECT_EQ(ws_auto_ui_proportional, 1);
    EXPECT_EQ(g_wide_fast_last, 0);  // a full mirror needs the slow wide path
    EXPECT_EQ(psx_ws_is_cull_w_imm(0x200), 1);

    // Empty screen lists leave the layer's immediates alone; the clip edge
    // width then falls back to 320.
    game("[widescreen.cull]\nscreen_w_imms = []\nscreen_h_imms = []\nclip_edge_x_load_sites = [\"0x80012360\"]\n");
    // 0x200 was set by the previous game() call and is still matched, which shows that an empty
    // list is not taken as a request to clear.
    EXPECT_EQ(psx_ws_is_cull_w_imm(0x200), 1);
    EXPECT_EQ(psx_ws_clip_edge_width(), 320);
    EXPECT_EQ(g_ws_native_wide, 1);
    EXPECT_EQ(ws_nw_backdrop, 0u);
    EXPECT_EQ(g_ws_auto_ui_proportional_cfg, 0);
    EXPECT_EQ(g_wide_fast_last, 1);
    // Each of the two game() calls reported the wide path once: 0 for the full mirror, then 1
    // without it.
    EXPECT_EQ(g_wide_fast_calls, 2);
    // The real service has to be back before the closing game() call, so that the reset goes to it
    // and not to the recorder.
    services.gl_renderer_set_wide_fast = saved;
    game("");
}

}  // namespace

namespace config_apply_dead_zones {

// After input.ini: each player's dead zone clamped (the global for one it
// lacks), the global following player 1's, the anti-dead zone when given.
TEST(ConfigApplyDeadZones, PlayersAreClampedAndTheGlobalFollowsPlayerOne) {
    // -1 means not given, while 0 is a real value that beats input.ini. In the third row the
    // global and player 1 are missing, so both take 5000 from input.ini; player 2 keeps 22937, and
    // the anti-dead zone of 40000 is cut to 32767.
    struct Case {
        int input_ini, global, p1, p2, anti;
        int want_p1, want_p2, want_global, want_anti;
    } cases[] = {
        {3277, 40000, 40000, 40000, -1, 32767, 32767, 32767, 0},
        {3277, 0, 0, 0, 9000, 0, 0, 0, 9000},
        {5000, -1, -1, 22937, 40000, 5000, 22937, 5000, 32767},
        {3277, 12000, -1, -1, -1, 12000, 12000, 12000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.global);
        HostStartup startup;
        startup.global_deadzone = c.global;
        startup.deadzone[0] = c.p1;
        startup.deadzone[1] = c.p2;
        startup.anti_deadzone = c.anti;
        // This global is both the input.ini value going in and the result coming out, so it has to
        // be set anew for each row.
        controller_deadzone = c.input_ini;
        controller_anti_deadzone = 0;
        host_apply_dead_zones(startup);
        EXPECT_EQ(g_players[0].deadzone, c.want_p1);
        EXPECT_EQ(g_players[1].deadzone, c.want_p2);
        EXPECT_EQ(controller_deadzone, c.want_global);
        EXPECT_EQ(controller_anti_deadzone, c.want_anti);
    }
    // The dead zones and player records are process-wide, so they are put back for the tests that
    // follow.
    controller_deadzone = 3277;
    controller_anti_deadzone = 0;
    player_input_reset_records();
}

}  // namespace config_apply_dead_zones
