// The runtime block of game.toml: defaults, every key, exact messages and
// value conversions.
#include <gtest/gtest.h>


#include <fmt/format.h>

#include "config_loader_internal.h"
#include "config_toml.h"
#include "config_test_util.h"

using namespace VexilCastV4;

namespace {

// A stand-alone root that the tests don't create: the paths are joined to it and compared.
const std::filesystem::path ROOT = "/proj";

// Skips load_game_config, so a test can give just the tables it is about, without [game] or
// [recompiler]. The file name is passed as the source label of the parsed text.
RuntimeConfig parse(const std::string &text) {
    return parse_runtime_block(parse_toml_text(text, "game.toml"), ROOT);
}

std::string message_of(const std::string &text) {
    return error_text([&] { parse(text); });
}

// Goes through load_game_config instead of parse, so it also covers the way the runtime block
// reaches the full configuration.
TEST(RuntimeBlock, WithoutRuntimeTablesEveryMemberHasItsDefault) {
    ScratchDir dir;
    // The load address, entry, text size and stack base are all given, so the load succeeds
    // although no MAIN.EXE exists in the folder.
    write_file(dir / "game.toml",
               "[game]\nname = \"T\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
               "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"s.toml\"\n");
    const RuntimeConfig cfg = load_game_config(dir / "game.toml").runtime;
    // The struct's own initialisers act as the reference here. A parser fallback that differs from
    // the initialiser of a compared member fails on this line; the list below then pins the values
    // themselves.
    EXPECT_EQ(cfg, RuntimeConfig{});
    // The defaults that are not zero, spelled out once.
    EXPECT_EQ(cfg.language, "en");
    EXPECT_TRUE(cfg.openbios && cfg.bios_hle && cfg.hle_scheduler && cfg.antialiasing && cfg.accurate_blending);
    EXPECT_TRUE(cfg.pgxp_position_fallback && cfg.offer_render_pipeline && cfg.low_latency_input);
    EXPECT_TRUE(cfg.offer_frame_interpolation && cfg.offer_skip_fmv && cfg.select_shortcuts);
    EXPECT_TRUE(cfg.multitap && cfg.multitap_analog);
    // The has_ flags record that a key was present, apart from its value. Multitap is on by
    // default while has_multitap is false, so a later stage can tell a default from a choice made
    // in game.toml.
    EXPECT_FALSE(cfg.has_multitap || cfg.has_multitap_analog || cfg.has_pad_modes || cfg.has_kelvo_timing);
    EXPECT_EQ(cfg.kelvo_mode, "stock");
    EXPECT_EQ(cfg.supersampling, 1u);
    EXPECT_EQ(cfg.depth24_trailing_margin, 8u);
    EXPECT_EQ(cfg.dynamic_resolution_min, 720);
    EXPECT_EQ(cfg.resolution_reference_lines, 240u);
    // The factor is kept in thousandths, so 1000 means 1.0.
    EXPECT_EQ(cfg.supersample_milli, 1000u);
    EXPECT_EQ(cfg.renderer, 1u);
    EXPECT_EQ(cfg.pgxp_tolerance, 0.5);
    EXPECT_EQ(cfg.anisotropic_filtering, 1u);
    EXPECT_EQ(cfg.dithering, 1u);
    EXPECT_EQ(cfg.pgxp_depth_threshold, 4096.0);
    EXPECT_EQ(cfg.guest_cycle_scale, 1u);
    EXPECT_EQ(cfg.vsync, 1);
    EXPECT_EQ(cfg.scanline_strength, 0.5);
    EXPECT_EQ(cfg.fmv_skip_no_xa_hold, 4u);
    EXPECT_EQ(cfg.aspect_ratio_w, 4u);
    EXPECT_EQ(cfg.aspect_ratio_h, 3u);
    EXPECT_EQ(cfg.buffer_ms, 180u);
    // Pad modes are numbers: 1 is the analog default and 2 is digital, as the conversion tests
    // further down show.
    EXPECT_EQ(cfg.p1_mode, 1);
    EXPECT_EQ(cfg.p2_mode, 1);
    EXPECT_EQ(cfg.multitap_port, 1u);
}

// Sets the keys to values that differ from their defaults, many of them at the edge of the allowed
// range, such as 60 for extra_late, 64 for guest_cycle_scale and 32767 for deadzone. A key the
// parser forgets then shows up as a default in the test below. The text is a raw string, so
// anything added between the delimiters is parsed as TOML.
const char *const EVERY_KEY = R"(
[localization]
language = "fr"
default = "de"
languages = [{ code = "en" }, { code = "", label = "Nothing" }, { label = "No code" }]

[runtime]
language = "it"
debug_port = 4371
window_title = ""
controller = "DualShock"
memcard_dir = ""
disc_speed = "4x"
instant_max_per_frame = 64
warm_cd_route = { arm_lba = 10, lbas = [11, 12] }
warm_cd_routes = [{ arm_lba = 100, lbas = [200, 201], instant_max_per_frame = 8 }, { arm_lba = 100, lbas = [300] }]
fast_boot = true
openbios = false
bios_hle = false
bios_hle_keep_intro = true
hide_hidden_mod_features = true
hle_scheduler = false
overlay_cache = true
overlay_capture_history = true
overlay_capture_persist_dir = "./caps/a..b"
turbo_loads = false
offer_turbo_loads = true
turbo_audio_sink = true
idle_skip_store_counters = true
idle_skip_store_counter_sites = ["0x80012340", "80012344"]
idle_skip = true
overlay_autocompile_cmd = "cc"
overlay_autocompile_cmd_tcc = ""
overlay_backend = "native"
overlay_region_floor = "0x80010000"
overlay_native_block = ["0x80020000"]

[kelvo_timing]
mode = "Fast"
extra_early = 3
extra_late = 60

[timing]
guest_cycle_scale = 64
guest_cycle_scale_gated = true
guest_cycle_scale_batch = true
guest_cycle_scale_gate = [{ addr = 0x8007FFFE, size = 2, value = 7 }, { addr = 0xA0000010, value = 1, mask = 0xFF }]

[video]
supersampling = 4
depth24_trailing_margin = 0
internal_resolution = "4K"
dynamic_resolution = true
dynamic_resolution_min = "display"
resolution_reference_lines = 480
match_display_max_lines = 240
supersample_disable_at_lines = 8640
window_width = 1280
antialiasing = false
antialiasing_mode = "fxaa_hq"
bloom = 2
post_shader = "shaders/crt.pfx"
supersample = 2.5
texture_filtering = "xbr"
fmv_filter = "bicubic"
renderer = "vulkan"
offer_vulkan = true
geometry_correction = true
perspective_texturing = true
pgxp_cpu_mode = true
pgxp_tolerance = 2
pgxp_position_fallback = false
pgxp_preserve_projection = true
fmv_chroma_smoothing = true
texture_lod = "mipmap"
anisotropic_filtering = 16
accurate_blending = false
dithering = "fine"
pgxp_depth_buffer = true
pgxp_color_correction = true
pgxp_depth_threshold = 100.5
pgxp_seam = "wide"
pgxp_mod_only = true
crt_filter = "trinitron"
scanlines = true
scanline_strength = 0.25
auto_skip_fmv = true
offer_skip_fmv = false
fmv_skip_total_table = 0x1_0000_0005
fmv_skip_movie_id = 9
fmv_skip_end_total = 11
fmv_skip_no_xa = true
fmv_skip_no_xa_hold = 3600
low_latency_input = false
texture_window_batching = true
render_thread = true
offer_render_pipeline = false
present_thread = true
frame_generation = true
frame_generation_method = "reprojection"
vsync = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 90
offer_frame_interpolation = false
aspect_ratio = "21:9"

[launcher]
quick_controls = true

[audio]
buffer_ms = 500
spu_hq = true

[controller]
default_analog = false
p2_analog = true
p1_device = ""
p2_device = "pad:1"
lock_mode = true
lock_device = true
deadzone = 32767
multitap_port = 2
multitap = false
multitap_analog = false
legacy_pad_config = true
direct_shortcut = "fast_forward_toggle"
direct_shortcut_button = "l3"
select_shortcuts = false
experimental_jogcon_force_feedback = true
experimental_jogcon_force_feedback_invert = true
anti_deadzone = 8000
)";

TEST(RuntimeBlock, EveryKeySetToANonDefaultValue) {
    // The old single warm_cd_route table still works but prints one warning. Comparing the whole
    // of stderr also shows that no other key in the text prints anything.
    testing::internal::CaptureStderr();
    const RuntimeConfig cfg = parse(EVERY_KEY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");

    // All three language keys are set, and [runtime] language wins over both keys in
    // [localization].
    EXPECT_EQ(cfg.language, "it");
    // Of the three entries one is kept. An entry without a code is dropped, and a missing label
    // falls back to the code, so "en" is its own label.
    ASSERT_EQ(cfg.languages.size(), 1u);
    EXPECT_EQ(cfg.languages[0].code, "en");
    EXPECT_EQ(cfg.languages[0].label, "en");
    EXPECT_TRUE(cfg.has_debug_port);
    EXPECT_EQ(cfg.debug_port, 4371);
    EXPECT_TRUE(cfg.has_window_title);
    EXPECT_EQ(cfg.window_title, "");
    EXPECT_TRUE(cfg.has_controller);
    // The word is lower-cased before it is checked and stored.
    EXPECT_EQ(cfg.controller, "dualshock");
    EXPECT_TRUE(cfg.has_memcard_dir);
    EXPECT_EQ(cfg.memcard_dir, ROOT / "");
    EXPECT_TRUE(cfg.has_disc_speed);
    EXPECT_EQ(cfg.disc_speed, "4x");
    EXPECT_TRUE(cfg.has_instant_max_per_frame);
    EXPECT_EQ(cfg.instant_max_per_frame, 64u);
    // The route from the old single table comes first, followed by the two from the array in their
    // written order.
    ASSERT_EQ(cfg.warm_cd_routes.size(), 3u);
    // A route without its own instant_max_per_frame gets 32, not the 64 set for [runtime] as a
    // whole.
    EXPECT_EQ(cfg.warm_cd_routes[0], (RuntimeConfig::WarmCdRoute{10, {11, 12}, 32}));
    EXPECT_EQ(cfg.warm_cd_routes[1], (RuntimeConfig::WarmCdRoute{100, {200, 201}, 8}));
    // Sharing arm LBA 100 with the route before is allowed, because the first LBA differs: 300
    // against 200.
    EXPECT_EQ(cfg.warm_cd_routes[2], (RuntimeConfig::WarmCdRoute{100, {300}, 32}));
    EXPECT_TRUE(cfg.fast_boot);
    EXPECT_FALSE(cfg.openbios || cfg.bios_hle || cfg.hle_scheduler);
    EXPECT_TRUE(cfg.bios_hle_keep_intro && cfg.hide_hidden_mod_features && cfg.overlay_cache);
    EXPECT_TRUE(cfg.overlay_capture_history);
    // The two dots in a..b are part of a name, not a parent-folder step, so the path is accepted.
    // It is stored as written and, unlike post_shader, not joined to the root.
    EXPECT_EQ(cfg.overlay_capture_persist_dir, "./caps/a..b");
    // A key set to false still raises its has_ flag, so an explicit "off" is not mistaken for a
    // missing key.
    EXPECT_TRUE(cfg.has_turbo_loads);
    EXPECT_FALSE(cfg.turbo_loads);
    EXPECT_TRUE(cfg.offer_turbo_loads && cfg.has_offer_turbo_loads && cfg.turbo_audio_sink);
    EXPECT_TRUE(cfg.idle_skip_store_counters && cfg.idle_skip);
    // Array elements follow the same hex rule as single addresses: the 0x prefix is optional.
    EXPECT_EQ(cfg.idle_skip_store_counter_sites, (std::vector<u32>{0x80012340u, 0x80012344u}));
    EXPECT_TRUE(cfg.has_overlay_autocompile_cmd);
    EXPECT_EQ(cfg.overlay_autocompile_cmd, "cc");
    EXPECT_FALSE(cfg.has_overlay_autocompile_cmd_tcc);
    EXPECT_EQ(cfg.overlay_backend, "native");
    EXPECT_TRUE(cfg.has_overlay_region_floor);
    EXPECT_EQ(cfg.overlay_region_floor, 0x80010000u);
    EXPECT_EQ(cfg.overlay_native_block, (std::vector<u32>{0x80020000u}));

    EXPECT_TRUE(cfg.has_kelvo_timing);
    EXPECT_EQ(cfg.kelvo_mode, "fast");
    EXPECT_EQ(cfg.kelvo_extra_early, 3u);
    EXPECT_EQ(cfg.kelvo_extra_late, 60u);
    EXPECT_EQ(cfg.guest_cycle_scale, 64u);
    EXPECT_TRUE(cfg.guest_cycle_scale_gated && cfg.guest_cycle_scale_batch);
    ASSERT_EQ(cfg.guest_cycle_scale_gates.size(), 2u);
    // 0x8007FFFE is aligned for a size of 2. The mask was left out and becomes all ones, so the
    // full value is compared.
    EXPECT_EQ(cfg.guest_cycle_scale_gates[0], (GuestCycleScaleGate{0x8007FFFEu, 2, 0xFFFFFFFFu, 7}));
    // Size falls back to 4 when left out, and the KSEG1 address is kept with its segment bits.
    EXPECT_EQ(cfg.guest_cycle_scale_gates[1], (GuestCycleScaleGate{0xA0000010u, 4, 0xFFu, 1}));

    EXPECT_EQ(cfg.supersampling, 4u);
    EXPECT_EQ(cfg.depth24_trailing_margin, 0u);
    // Named resolutions are stored as line counts, so 4K becomes 2160.
    EXPECT_EQ(cfg.internal_resolution, 2160);
    EXPECT_TRUE(cfg.dynamic_resolution);
    // Settings that follow the display use a negative code, which can't be confused with a number
    // of lines.
    EXPECT_EQ(cfg.dynamic_resolution_min, -1);
    EXPECT_EQ(cfg.resolution_reference_lines, 480u);
    EXPECT_EQ(cfg.match_display_max_lines, 240u);
    EXPECT_EQ(cfg.supersample_disable_at_lines, 8640u);
    EXPECT_EQ(cfg.window_width, 1280u);
    EXPECT_FALSE(cfg.antialiasing);
    // Choices written as words are stored as small numbers from here on: fxaa_hq is 2, xbr and
    // bicubic are 3, vulkan is 2. Changing a code in the parser breaks the matching line here.
    EXPECT_EQ(cfg.antialiasing_mode, 2u);
    EXPECT_EQ(cfg.bloom, 2.0f);
    EXPECT_EQ(cfg.post_shader, ROOT / "shaders/crt.pfx");
    // 2.5 times 1000.
    EXPECT_EQ(cfg.supersample_milli, 2500u);
    EXPECT_EQ(cfg.texture_filtering, 3u);
    EXPECT_EQ(cfg.fmv_filter, 3u);
    EXPECT_EQ(cfg.renderer, 2u);
    EXPECT_TRUE(cfg.offer_vulkan && cfg.geometry_correction && cfg.perspective_texturing && cfg.pgxp_cpu_mode);
    EXPECT_TRUE(cfg.has_pgxp_tolerance);
    // The TOML value is the integer 2; floating-point settings accept integers as well.
    EXPECT_EQ(cfg.pgxp_tolerance, 2.0);
    EXPECT_TRUE(cfg.has_pgxp_position_fallback);
    EXPECT_FALSE(cfg.pgxp_position_fallback);
    EXPECT_TRUE(cfg.pgxp_preserve_projection && cfg.fmv_chroma_smoothing);
    EXPECT_EQ(cfg.texture_lod, 1u);
    EXPECT_EQ(cfg.anisotropic_filtering, 16u);
    EXPECT_FALSE(cfg.accurate_blending);
    EXPECT_EQ(cfg.dithering, 2u);
    EXPECT_TRUE(cfg.pgxp_depth_buffer && cfg.pgxp_color_correction && cfg.pgxp_mod_only);
    EXPECT_EQ(cfg.pgxp_depth_threshold, 100.5);
    EXPECT_EQ(cfg.pgxp_seam, 2u);
    EXPECT_EQ(cfg.crt_filter, 3u);
    EXPECT_TRUE(cfg.scanlines);
    EXPECT_EQ(cfg.scanline_strength, 0.25);
    EXPECT_TRUE(cfg.auto_skip_fmv);
    EXPECT_FALSE(cfg.offer_skip_fmv);
    EXPECT_EQ(cfg.fmv_skip_total_table, 5u);  // low 32 bits
    EXPECT_EQ(cfg.fmv_skip_movie_id, 9u);
    EXPECT_EQ(cfg.fmv_skip_end_total, 11u);
    EXPECT_TRUE(cfg.fmv_skip_no_xa);
    EXPECT_EQ(cfg.fmv_skip_no_xa_hold, 3600u);
    EXPECT_FALSE(cfg.low_latency_input || cfg.offer_render_pipeline || cfg.offer_frame_interpolation);
    EXPECT_TRUE(cfg.texture_window_batching && cfg.render_thread && cfg.present_thread && cfg.frame_generation);
    EXPECT_EQ(cfg.frame_generation_method, 1u);
    // Adaptive sync is the one negative vsync code.
    EXPECT_EQ(cfg.vsync, -1);
    EXPECT_TRUE(cfg.frame_interpolation);
    // 90 is the lowest rate accepted apart from 0, which means the display's own rate.
    EXPECT_EQ(cfg.frame_interpolation_fps, 90);
    EXPECT_EQ(cfg.aspect_ratio_w, 21u);
    EXPECT_EQ(cfg.aspect_ratio_h, 9u);

    EXPECT_TRUE(cfg.quick_controls);
    EXPECT_EQ(cfg.buffer_ms, 500u);
    EXPECT_TRUE(cfg.spu_hq);
    EXPECT_TRUE(cfg.has_pad_modes);
    // default_analog = false makes both pads digital (2), and p2_analog = true then overrides it
    // for the second pad alone.
    EXPECT_EQ(cfg.p1_mode, 2);
    EXPECT_EQ(cfg.p2_mode, 1);
    EXPECT_FALSE(cfg.has_p1_device);
    EXPECT_TRUE(cfg.has_p2_device);
    EXPECT_EQ(cfg.p2_device, "pad:1");
    EXPECT_TRUE(cfg.lock_mode && cfg.lock_device);
    EXPECT_TRUE(cfg.has_deadzone);
    // The highest deadzone accepted; 32768 is refused in the table of bad values.
    EXPECT_EQ(cfg.deadzone, 32767u);
    EXPECT_TRUE(cfg.has_multitap_port);
    EXPECT_EQ(cfg.multitap_port, 2u);
    EXPECT_TRUE(cfg.has_multitap && cfg.has_multitap_analog);
    EXPECT_FALSE(cfg.multitap || cfg.multitap_analog || cfg.select_shortcuts);
    EXPECT_TRUE(cfg.legacy_pad_config);
    EXPECT_EQ(cfg.direct_shortcut, "fast_forward_toggle");
    EXPECT_EQ(cfg.direct_shortcut_button, "l3");
    EXPECT_TRUE(cfg.experimental_jogcon_force_feedback && cfg.experimental_jogcon_force_feedback_invert);
    EXPECT_TRUE(cfg.has_anti_deadzone);
    EXPECT_EQ(cfg.anti_deadzone, 8000u);
}

TEST(RuntimeBlock, LanguageOrderAndPaths) {
    // Within [localization], default wins over language, and [runtime] language wins over the
    // section altogether.
    EXPECT_EQ(parse("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n").language, "de");
    EXPECT_EQ(parse("[localization]\nlanguage = \"fr\"\n[runtime]\nlanguage = \"it\"\n").language, "it");
    // A languages value of the wrong type is ignored, unlike most wrongly typed keys, which raise
    // an error.
    EXPECT_EQ(parse("[localization]\nlanguages = \"not an array\"\n").languages.size(), 0u);
    // A relative folder is joined to the project root. An absolute one replaces the root, which is
    // how std::filesystem joins paths.
    EXPECT_EQ(parse("[runtime]\nmemcard_dir = \"cards\"\n").memcard_dir, ROOT / "cards");
    EXPECT_EQ(parse("[runtime]\nmemcard_dir = \"/abs/cards\"\n").memcard_dir, "/abs/cards");
    EXPECT_TRUE(parse("[video]\npost_shader = \"\"\n").post_shader.empty());
    EXPECT_EQ(parse("[controller]\ndirect_shortcut_button = \"l3\"\n").direct_shortcut_button, "");
}

struct BadCase {
    const char *text;
    const char *message;
};

// Each text holds a single mistake, so the message can be compared whole. Limits are mostly tried
// one step outside, such as 65536 for a port, 29 and 501 for buffer_ms, or 33 for supersampling.
// The nan case for bloom matters because NaN compares false with every bound: a check written as
// "below 0 or above 2" would let it through.
TEST(RuntimeBlock, BadValuesGiveTheirMessages) {
    const std::string hybrid = "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
                               "not a game.toml value. Use \"analog\" or \"digital\" here.";
    // The offending value is appended, as eight hex digits or as -1 for the negative number. The
    // range applies to the physical address: 0x8000FFFF is 0xFFFF, one below the floor, and
    // 0x800000 is one past the top.
    const std::string floor = "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                              "prefix allowed): ";
    // Plain numbers have to lie in 2..8640, so 1 and 8641 are refused both as integers and as
    // strings. Trailing characters count as errors too: "720 " and "4kk" fail, and so does the
    // float 2.0.
    const std::string ir = "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                           "display, auto, or a number of lines";
    // 0x8007FFFE fails here because size is left out and defaults to 4, while the same address
    // passes with size 2 in the test above. 0x80800000 is the first address after the 8 MiB
    // window.
    const std::string gate = "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    // Pairs of TOML text and expected message, held as std::string because some texts are
    // generated. Two routes are duplicates when both the arm LBA and the first LBA match, so [200]
    // and [200, 5] behind arm 100 collide although their lists differ. The aspect ratio is judged
    // by its quotient: 5:4 is 1.25, below 4:3, and 33:9 is just above 32:9.
    const std::string cases[][2] = {
        {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = \"Analog\"", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [" + [] {
             std::string routes;
             // Seventeen routes, one more than allowed. Each has its own arm LBA, so the duplicate
             // rule can't fire in place of the count.
             for (int i = 0; i < 17; ++i) routes += fmt::format("{}{{ arm_lba = {}, lbas = [1] }}", i ? ", " : "", i);
             return routes;
         }() + "]",
         "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1, lbas = [" + [] {
             std::string lbas;
             // 65 entries, one over the limit of 64; the comma goes before every number but the
             // first.
             for (int i = 0; i < 65; ++i) lbas += fmt::format("{}{}", i ? ", " : "", i);
             return lbas;
         }() + "] }]",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[runtime]\nwarm_cd_routes = [{ arm_lba = 100, lbas = [200] }, { arm_lba = 100, lbas = [200, 5] }]",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 100 / first LBA 200"},
        {"[runtime]\nwarm_cd_routes = [{ lbas = [200] }]", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[runtime]\nwarm_cd_routes = [{ arm_lba = -1, lbas = [2] }]",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1, lbas = [2147483648] }]",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"[runtime]\nwarm_cd_routes = [{ arm_lba = 1, lbas = [2], instant_max_per_frame = 0 }]",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\nwarm_cd_route = { arm_lba = 1 }", "[runtime.warm_cd_route] arm_lba and lbas are required"},
        {"[runtime]\noverlay_capture_persist_dir = \"/x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\x'", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_region_floor = 65535", floor + "0x0000FFFF"},
        {"[runtime]\noverlay_region_floor = -1", floor + "-1"},
        {"[runtime]\noverlay_region_floor = \"0x8000FFFF\"", floor + "0x8000FFFF"},
        {"[runtime]\noverlay_region_floor = \"0x800000\"", floor + "0x00800000"},
        {"[runtime]\nidle_skip_store_counter_sites = [\"zz\"]",
         "config field 'runtime.idle_skip_store_counter_sites': expected hex string, got 'zz' (stoul)"},
        {"[kelvo_timing]\nextra_late = 61", "[kelvo_timing] extra_late out of range (0..60): 61"},
        {"[kelvo_timing]\nextra_early = -1", "[kelvo_timing] extra_early out of range (0..60): -1"},
        {"[timing]\nguest_cycle_scale = 0", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale_gate = [" + [] {
             std::string gates;
             // Nine predicates, one too many. Stepping the address by 4 keeps them aligned for the
             // default size, so the count is the only fault.
             for (int i = 0; i < 9; ++i) gates += fmt::format("{}{{ addr = {}, value = 0 }}", i ? ", " : "", i * 4);
             return gates;
         }() + "]",
         "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"[timing]\nguest_cycle_scale_gate = { addr = 0x8007FFFE, value = 0 }", gate},
        {"[timing]\nguest_cycle_scale_gate = { addr = 0x80000000, size = 3, value = 0 }", gate},
        {"[timing]\nguest_cycle_scale_gate = { addr = 0x80800000, value = 0 }", gate},
        {"[timing]\nguest_cycle_scale_gate = { addr = 0x80000000, value = -1 }",
         "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
        {"[timing]\nguest_cycle_scale_gate = { addr = 0x80000000, value = 0, mask = 0x1_0000_0000 }",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        {"[video]\ninternal_resolution = \"1\"", ir},
        {"[video]\ninternal_resolution = 1", ir},
        {"[video]\ninternal_resolution = \"8641\"", ir},
        {"[video]\ninternal_resolution = 8641", ir},
        {"[video]\ninternal_resolution = \"720 \"", ir},
        {"[video]\ninternal_resolution = \"\"", ir},
        {"[video]\ninternal_resolution = \"4kk\"", ir},
        {"[video]\ninternal_resolution = 2.0", ir},
        {"[video]\ndynamic_resolution_min = \"auto\"",
         "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
         "number of lines"},
        {"[video]\nmatch_display_max_lines = 239", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
        {"[video]\nsupersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"[video]\nbloom = 2.01", "[video] bloom out of range (0.0..2.0): 2.01"},
        {"[video]\nbloom = -0.0001", "[video] bloom out of range (0.0..2.0): -0.0001"},
        {"[video]\nbloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
        {"[video]\nsupersample = 4.0001", "[video] supersample out of range (1.0..4.0): 4.0001"},
        {"[video]\ntexture_filtering = \"Bilinear\"",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": Bilinear"},
        {"[video]\npgxp_seam = \"thin\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"[video]\ncrt_filter = \"pvm\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
        {"[video]\nvsync = \"yes\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": yes"},
        {"[video]\nfmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nframe_interpolation_fps = 60", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = \"5:4\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
        {"[video]\naspect_ratio = \"33:9\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 33:9"},
        {"[audio]\nbuffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
        {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
        {"[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nmultitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"},
        {"[controller]\nmultitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\np1_mode = \"HyBrid\"", hybrid},
        {"[controller]\ndirect_shortcut = \"Rewind\"\ndirect_shortcut_button = \"l3\"",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
         "'Rewind'"},
        {"[controller]\ndirect_shortcut = \"fast_forward\"", "[controller] direct_shortcut needs direct_shortcut_button"},
    };
    for (const auto &c : cases) EXPECT_EQ(message_of(c[0]), c[1]) << c[0];
}

TEST(RuntimeBlock, WrongTomlTypesRaiseTheLibraryError) {
    // Here the type is wrong, not the value: a number for a flag, text for a number. The last text
    // has the right types but leaves out the gate's required value, which is reported the same
    // way.
    for (const char *text : {"[runtime]\nfast_boot = 1", "[runtime]\ndebug_port = \"4370\"", "[video]\nrenderer = 1",
                             "[runtime]\noverlay_region_floor = true", "[video]\npgxp_tolerance = \"x\"",
                             "[timing]\nguest_cycle_scale_gate = { addr = 0 }"}) {
        EXPECT_THROW(parse(text), std::exception) << text;
        const std::string message = message_of(text);
        // The project's own messages start with a table name in brackets. Requiring the first
        // bracket to be the one of "[error]" shows that the text comes from the TOML library
        // instead.
        EXPECT_EQ(message.find('['), message.find("[error]")) << text << "\n" << message;
    }
}

TEST(RuntimeBlock, ValueConversions) {
    // One signed code holds every form of the setting. Positive numbers are lines, with 1 for
    // native; display is -1 and auto is -2. A scale n is stored as -100 - n, so 4x is -104 and 1x
    // is -101, which keeps scales clear of the two special codes.
    struct IrCase {
        const char *value;
        s32 code;
    };
    // The values are raw TOML, so the inner quotes decide between a string and an integer, and
    // 2160 works as either. Words and the x suffix ignore case. A leading zero does not mean
    // octal: "0720" is 720 lines.
    for (const IrCase &c : std::initializer_list<IrCase>{{"\"4K\"", 2160}, {"2160", 2160}, {"\"4X\"", -104},
                                                         {"\"native\"", 1}, {"\"NATIVE\"", 1}, {"\"display\"", -1},
                                                         {"\"auto\"", -2}, {"\"0720\"", 720}, {"\"2\"", 2},
                                                         {"\"1x\"", -101}, {"\"32x\"", -132}, {"\"8640\"", 8640}})
        EXPECT_EQ(parse(std::string("[video]\ninternal_resolution = ") + c.value).internal_resolution, c.code)
            << c.value;

    EXPECT_EQ(parse("[video]\nsupersample = 1").supersample_milli, 1000u);
    EXPECT_EQ(parse("[video]\nsupersample = 4.0").supersample_milli, 4000u);
    // Conversion to thousandths rounds to nearest: 1000.6 becomes 1001, and 3.9996 becomes 4000.
    // The range is checked before rounding, which is why 4.0001 is refused although it would also
    // round to 4000.
    EXPECT_EQ(parse("[video]\nsupersample = 1.0006").supersample_milli, 1001u);
    EXPECT_EQ(parse("[video]\nsupersample = 3.9996").supersample_milli, 4000u);
    EXPECT_EQ(parse("[video]\nbloom = 2").bloom, 2.0f);
    EXPECT_EQ(parse("[video]\nbloom = 2.0").bloom, 2.0f);
    // Scanline strength is clamped to 0..1, whereas bloom outside its range is an error.
    EXPECT_EQ(parse("[video]\nscanline_strength = 1.7").scanline_strength, 1.0);
    EXPECT_EQ(parse("[video]\nscanline_strength = -3").scanline_strength, 0.0);
    EXPECT_EQ(parse("[video]\ndithering = \"scaled\"").dithering, 1u);
    // 0 lies outside 240..8640 but is accepted as "no cap".
    EXPECT_EQ(parse("[video]\nmatch_display_max_lines = 0").match_display_max_lines, 0u);
    // Several words share a code: vsync means the same as on, and immediate the same as off.
    for (const auto &[word, code] : std::initializer_list<std::pair<const char *, s32>>{
             {"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}})
        EXPECT_EQ(parse(std::string("[video]\nvsync = \"") + word + "\"").vsync, code) << word;

    const RuntimeConfig modes = parse("[controller]\ndefault_analog = false\np2_analog = true\n");
    EXPECT_EQ(modes.p1_mode, 2);
    EXPECT_EQ(modes.p2_mode, 1);
    // default_mode sets both pads and ignores case; p2_mode then overrides the second pad. The
    // word joystick gives the same code as analog, 1.
    const RuntimeConfig words = parse("[controller]\ndefault_mode = \"Digital\"\np2_mode = \"joystick\"\n");
    EXPECT_EQ(words.p1_mode, 2);
    EXPECT_EQ(words.p2_mode, 1);

    // The table header alone, without keys, sets has_kelvo_timing, while the mode stays at its
    // default.
    const RuntimeConfig kelvo = parse("[kelvo_timing]\n");
    EXPECT_TRUE(kelvo.has_kelvo_timing);
    EXPECT_EQ(kelvo.kelvo_mode, "stock");
    // A single inline table is accepted in place of an array and becomes a list of one.
    const RuntimeConfig single = parse("[timing]\nguest_cycle_scale_gate = { addr = 0x80001000, value = 5 }\n");
    ASSERT_EQ(single.guest_cycle_scale_gates.size(), 1u);
    EXPECT_EQ(single.guest_cycle_scale_gates[0], (GuestCycleScaleGate{0x80001000u, 4, 0xFFFFFFFFu, 5}));
    // An empty array means no gates here, while an empty warm_cd_routes array is an error.
    EXPECT_TRUE(parse("[timing]\nguest_cycle_scale_gate = []\n").guest_cycle_scale_gates.empty());
    // The segment prefix is dropped for the range check but kept in the stored value. 0x10000 on
    // the next line is the lowest floor accepted, given as an integer instead of a string.
    EXPECT_EQ(parse("[runtime]\noverlay_region_floor = \"0xA0010000\"").overlay_region_floor, 0xA0010000u);
    EXPECT_EQ(parse("[runtime]\noverlay_region_floor = 0x10000").overlay_region_floor, 0x10000u);
}

}  // namespace
