// The built-in mods: their option parsers, and the shipped packages from the
// manifests through commit and activation to the host-enhancement record
// and the host's setters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host_enhancements.h"
#include "long_path_folders.h"
#include "mod_builtins.h"
#include "mod_host_services.h"
#include "mod_live_options.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "pgxp.h"
#include "render_pass_frame.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_builtins_test {

namespace fs = std::filesystem;

// The parsers compared here share one signature, so a plain function pointer lets a single table
// mix several of them.
struct ParserCase {
    s32 (*parse)(const char *);
    const char *text;  // null for a null argument
    s32 result;
};

// EXPECT rather than ASSERT, so a wrong row is reported and the rows after it still run. The
// message swaps a null text for a printable word.
void check(const std::vector<ParserCase> &cases) {
    for (const ParserCase &c : cases)
        EXPECT_EQ(c.parse(c.text), c.result) << (c.text ? c.text : "(null)");
}

// What the host's setters were handed during activation.
struct HostCalls {
    // One string per setter call, in call order: the setter's short name and then its arguments,
    // such as "disc_speed 0 200". Comparing the whole vector therefore checks order and number of
    // calls as well as values.
    std::vector<std::string> calls;
};
// The fake setters are lambdas that capture nothing, so they reach the log through this
// namespace-scope object. It outlives a test, which is why commit_and_activate clears it.
HostCalls s_host;

// Opened in binary so the bytes come back unchanged. A file that cannot be opened reads as an
// empty string, since the stream state is not looked at.
std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One shipped package under a mods root of the test's own, its manifest's
// text perhaps edited, and a state.toml enabling its feature.
struct Shipped {
    // The package name is used twice, as the folder under mods/bundled and as package_id in
    // state.toml, so it has to match both.
    std::string package, feature, values;  // values: the TOML inline table's body
    // Left empty, the shipped manifest is used as copied. Otherwise it changes the copied text
    // before the runtime is initialized, and the source tree stays untouched.
    std::function<void(std::string &)> edit_manifest = {};
    // Like edit_manifest it has a default, so a table row may stop after three values. A row that
    // needs resources but no edit passes nullptr for the function.
    std::string resources = {};  // the resources' inline table body
};

// Order matters: the files must be on disk before initialize, and commit must succeed before
// activation. The ASSERT macros need a void return type, and a failing one leaves this function,
// not the calling test.
void commit_and_activate(const std::string &name, const Shipped &shipped) {
    // The registry is process-wide and this runs many times, so it is emptied first and each run
    // starts from the same set of plugins.
    mod_clear_registered_plugins();
    psx_register_builtin_plugins();
    // The folder is per process and per case name. Anything left under that name has to go,
    // because fs::copy without an overwrite option fails on a file that already exists.
    const fs::path root = vx_test_process_dir("vx_mod_builtins_") / name;
    fs::remove_all(root);
    const fs::path package = root / "mods" / "bundled" / shipped.package;
    // fs::copy does not create missing parent folders, so the path down to the package is made
    // first. The copy then puts the contents of the shipped folder into it.
    fs::create_directories(package);
    fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled" / shipped.package, package, fs::copy_options::recursive);
    if (shipped.edit_manifest) {
        // The edit assumes the package ships a 1.0.0 version folder.
        const fs::path manifest = package / "1.0.0" / "manifest.toml";
        std::string text = read_text(manifest);
        shipped.edit_manifest(text);
        // The unnamed stream is closed at the end of this statement, so the edited text is on disk
        // before the runtime reads it.
        std::ofstream(manifest, std::ios::binary) << text;
    }
    // The bodies are pasted as they are between braces, so they must be valid TOML: instant =
    // "true", instant_budget = 200 becomes values = { instant = "true", instant_budget = 200 }. An
    // empty body leaves an empty table, and the options take their defaults.
    std::ofstream(root / "mods" / "state.toml")
        << "format_version = 2\n[[feature]]\npackage_id = \"" << shipped.package << "\"\nid = \"" << shipped.feature
        << "\"\nenabled = true\nvalues = { " << shipped.values << " }\nresources = { " << shipped.resources << " }\n";
    std::ofstream(root / "disc.bin") << "disc";
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLUS-00001", 0x80010000u, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    // One enabled feature must commit exactly one plugin. A second one would mix its calls into
    // the log the tests compare.
    ASSERT_EQ(state().committed.plugins.size(), 1u);
    // Cleared after commit, so the log holds what activation did and nothing from the steps before
    // it.
    s_host.calls.clear();
    // Without this reset a request from the previous case could satisfy the next one. For example,
    // bloom_default sets post_bloom to 1 and bloom_150, run right after it, expects 0.
    psx_host_enh_reset();
    mod_runtime_activate_plugins();
}

// Swaps recording fakes into the process-wide service table for the lifetime of the object. It has
// to exist before activation, because that is when the plugins call through the table. Services
// not assigned here keep their current entries.
struct HostSetters {
    // A member initializer runs before the constructor body, so this copy is taken while the table
    // still holds the previous entries.
    ModHostServices saved = mod_host_services();
    HostSetters() {
        ModHostServices &s = mod_host_services();
        s.psx_mod_set_disc_speed = [](u32 divisor, u32 budget) {
            s_host.calls.push_back("disc_speed " + std::to_string(divisor) + " " + std::to_string(budget));
            return 1;
        };
        s.psx_mod_set_load_acceleration = [](u32 multiplier, u32 release) {
            s_host.calls.push_back("load " + std::to_string(multiplier) + " " + std::to_string(release));
            return 1;
        };
        // The text is copied into the log during the call, so the pointer need not stay valid
        // afterwards.
        s.psx_mod_set_bezel_artwork = [](const char *path) {
            s_host.calls.push_back(std::string("bezel ") + path);
            return 1;
        };
        s.debug_server_request = [](int flag) {
            s_host.calls.push_back("debug " + std::to_string(flag));
            return flag;
        };
        // The host takes the display refresh or 60..1000 presents a second.
        s.psx_mod_set_frame_interpolation = [](u32 rate) {
            // Logged before the rate is judged, so a refused rate still leaves an entry: 30 gives
            // "rate 30" and a result of 0.
            s_host.calls.push_back("rate " + std::to_string(rate));
            // Both ends are included: 60 and 1000 are taken, 59 and 1001 are not. Zero is accepted
            // separately.
            return rate == 0 || (rate >= 60 && rate <= 1000) ? 1 : 0;
        };
        s.psx_mod_set_frame_interpolation_blend = [](u32 blend) {
            s_host.calls.push_back("blend " + std::to_string(blend));
            return 1;
        };
        s.psx_mod_set_frame_interpolation_source = [](u32 source) {
            s_host.calls.push_back("source " + std::to_string(source));
            return 1;
        };
    }
    // Runs on an early return too, so a fatal assertion in a test does not leave the fakes
    // installed for the next one.
    ~HostSetters() { mod_host_services() = saved; }
};

// Fills one static record and hands back a copy, so a record a caller holds does not change when a
// later request is posted.
PsxHostEnhRequests requests() {
    static PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    return r;
}

// Cuts from the [[option]] header before the id up to the next [[option]] header, or to the end of
// the text for the last option. A [[option.choice]] header does not match that search, so an
// option's choices go with it. The option must be present in the text.
std::string remove_option(std::string text, const std::string &option) {
    const size_t at = text.find("id = \"" + option + "\"");
    const size_t start = text.rfind("[[option]]", at);
    const size_t end = text.find("[[option]]", at);
    text.erase(start, end == std::string::npos ? std::string::npos : end - start);
    return text;
}

// Counts calls of the live applier. At namespace scope because the applier lambda captures
// nothing.
int s_applied = 0;

}  // namespace mod_builtins_test

using namespace mod_builtins_test;

// A scale of N is returned as -100 - N, which keeps it apart from a line count: "12x" gives -112
// and "1080p" gives 1080. The internal-resolution parser wants a lower-case x, so "12X" falls back
// to -104 (4x) just as null does, while the minimum parser reads "2X" as -102.
TEST(ModBuiltinParsers, ResolutionFamily) {
    // The minimum parser takes 8640 and turns 8641, 1, a negative number and a number too long for
    // an integer into 0. Supersampling is returned in thousandths, so "1.5" is 1500. Hex, a
    // leading blank and a trailing x all make it 0.
    check({
        {psx_host_enh_parse_internal_resolution, "1080p", 1080},
        {psx_host_enh_parse_internal_resolution, "12x", -112},
        {psx_host_enh_parse_internal_resolution, "12X", -104},
        {psx_host_enh_parse_internal_resolution, "default", 0},
        {psx_host_enh_parse_internal_resolution, "auto", -2},
        {psx_host_enh_parse_internal_resolution, nullptr, -104},
        {psx_host_enh_parse_resolution_min, "1080P", 1080},
        {psx_host_enh_parse_resolution_min, "auto", 0},
        {psx_host_enh_parse_resolution_min, "2X", -102},
        {psx_host_enh_parse_resolution_min, "900", 900},
        {psx_host_enh_parse_resolution_min, "8640", 8640},
        {psx_host_enh_parse_resolution_min, "8641", 0},
        {psx_host_enh_parse_resolution_min, "1", 0},
        {psx_host_enh_parse_resolution_min, "99999999999999999999", 0},
        {psx_host_enh_parse_resolution_min, "-900", 0},
        {psx_host_enh_parse_resolution_min, nullptr, 0},
        {psx_host_enh_parse_supersample, "1.5", 1500},
        {psx_host_enh_parse_supersample, "4.0001", 0},
        {psx_host_enh_parse_supersample, "2x", 0},
        {psx_host_enh_parse_supersample, "1", 1000},
        {psx_host_enh_parse_supersample, "0x2", 0},
        {psx_host_enh_parse_supersample, " 2", 0},
        {psx_host_enh_parse_supersample, "default", 0},
        {psx_host_enh_parse_supersample, nullptr, 0},
    });
}

// The interval and depth parsers check against accepted values, not a range: interval "5" falls
// back to 15 although "4" and "12" are taken, and depth "75" falls back to 50. Strength is a range
// with 100 inside and 0 and 101 outside. Trailing characters, as in "8 " or "30%", also give the
// fallback.
TEST(ModBuiltinParsers, NumberFamily) {
    check({
        {psx_host_enh_parse_rewind_interval, "4", 4},
        {psx_host_enh_parse_rewind_interval, "5", 15},
        {psx_host_enh_parse_rewind_interval, "", 15},
        {psx_host_enh_parse_rewind_interval, "12", 12},
        {psx_host_enh_parse_rewind_interval, "8 ", 15},
        {psx_host_enh_parse_rewind_depth, "200", 200},
        {psx_host_enh_parse_rewind_depth, "75", 50},
        {psx_host_enh_parse_rewind_depth, nullptr, 50},
        {psx_host_enh_parse_strength, "100", 100},
        {psx_host_enh_parse_strength, "101", 50},
        {psx_host_enh_parse_strength, "0", 50},
        {psx_host_enh_parse_strength, "30%", 50},
        {psx_host_enh_parse_strength, nullptr, 50},
    });
}

// An unknown word gives -1. The numbers belong to one option's word list and cannot be carried to
// another: "sharp" is 0 for smoothing, 2 for the FMV filter and unknown to the texture filter.
TEST(ModBuiltinParsers, WordFamily) {
    check({
        {psx_host_enh_parse_screen_kind, "trinitron", 3},
        {psx_host_enh_parse_screen_kind, "CRT", -1},
        {psx_host_enh_parse_tristate, "on", 1},
        {psx_host_enh_parse_tristate, "off", 0},
        {psx_host_enh_parse_tristate, "true", -1},
        {psx_host_enh_parse_smoothing, "sharp", 0},
        {psx_host_enh_parse_dithering, "fine", 2},
        {psx_host_enh_parse_texture_filter, "xbr", 3},
        {psx_host_enh_parse_texture_filter, "sharp", -1},
        {psx_host_enh_parse_fmv_filter, "sharp", 2},
        {psx_host_enh_parse_post_aa, "fxaa_hq", 2},
        {psx_host_enh_parse_post_aa, nullptr, -1},
    });
}

// The preset path reaches the host whole; one that does not fit the record
// reaches it empty, said with the reason, never as its first 4,095 bytes.
TEST(ModBuiltinParsers, PostPresetPathIsWholeOrEmpty) {
    // The two lengths sit on either side of the limit: 4,095 bytes are kept and 4,096 are refused.
    const std::string fits = vx_long_path("/p", 4095), over = vx_long_path("/p", 4096);
    const struct {
        // kept is compared with the record and said with everything written to stderr, so an
        // accepted path must also print nothing.
        std::string given, kept, said;
    } cases[] = {
        {fits, fits, ""},
        {over, "", "vexilcast: " + over + ": post-effect preset not used: longer than 4,095 bytes\n"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.size());
        // The capture must be open before the request is posted and closed once per turn, as
        // googletest does not allow a second capture of stderr while one is running.
        testing::internal::CaptureStderr();
        psx_host_enh_request_post(1, 0, 25, 1, c.given.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        // The refused path comes right after an accepted one, so an empty field also shows that
        // the earlier path was not left in the record.
        EXPECT_EQ(std::string(requests().post_shader_path), c.kept);
    }
    // Takes the last posted request out of the process-wide record before other tests run.
    psx_host_enh_reset();
}

// A plugin shows its effect in one of two places: a call to a host setter, or fields in the
// request record. Each row checks both, and an empty call list asserts that none of the faked
// setters was called.
TEST(ModBuiltins, ShippedPackagesReachTheRecordAndTheHost) {
    HostSetters host;
    struct Case {
        const char *name;
        Shipped shipped;
        std::vector<std::string> calls;
        std::function<void(const PsxHostEnhRequests &)> record;
    };
    // The loop calls record for each row without testing it, and an empty std::function would
    // throw, so rows with nothing to check pass this.
    const auto none = [](const PsxHostEnhRequests &) {};
    // With the instant_budget option cut from the manifest the plugin falls back to 32, and with
    // it set to 200 it passes 200. In multiplier_not_whole the edit replaces the 11 characters
    // value = "8" so that "8x" becomes a declared choice. The value then passes commit, the plugin
    // cannot read it as a whole number, and it asks for 4.
    const Case cases[] = {
        {"instant_without_budget",
         {"psx.enhancement.cd-speed", "cd-speed", "instant = \"true\"",
          [](std::string &t) { t = remove_option(t, "instant_budget"); }},
         {"disc_speed 0 32"},
         none},
        {"instant_budget", {"psx.enhancement.cd-speed", "cd-speed", "instant = \"true\", instant_budget = 200"},
         {"disc_speed 0 200"}, none},
        {"multiplier_not_whole",
         {"psx.enhancement.cd-speed", "cd-speed", "multiplier = \"8x\"",
          [](std::string &t) { t.replace(t.find("value = \"8\""), 11, "value = \"8x\""); }},
         {"disc_speed 4 0"},
         none},
        {"multiplier", {"psx.enhancement.cd-speed", "cd-speed", "multiplier = \"16\""}, {"disc_speed 16 0"}, none},
        {"uncapped", {"psx.enhancement.fast-loading", "fast-loading", "uncapped = \"true\""}, {"load 0 0"}, none},
        {"fast", {"psx.enhancement.fast-loading", "fast-loading", "multiplier = \"8\""}, {"load 8 0"}, none},
        {"debug", {"psx.enhancement.debug-server", "debug-server", ""}, {"debug 1"}, none},
        {"bezel", {"psx.enhancement.bezel", "bezel", "", nullptr, "artwork = \"/art/frame.png\""},
         {"bezel /art/frame.png"}, none},
        {"bezel_without_image", {"psx.enhancement.bezel", "bezel", ""}, {}, none},
        {"pgxp", {"psx.enhancement.pgxp", "pgxp", "culling = \"true\""}, {}, [](const PsxHostEnhRequests &) {
             // Both start at -1, a value neither check expects, so an output that was not written
             // fails the test.
             int cpu = -1, cull = -1;
             EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
             EXPECT_EQ(cpu, 0);
             EXPECT_EQ(cull, 1);
         }},
        {"bloom_default",
         {"psx.enhancement.post-processing", "post-processing", "bloom = \"on\", bloom_strength = 0"},
         {},
         [](const PsxHostEnhRequests &r) {
             EXPECT_EQ(r.post_requested, 1);
             EXPECT_EQ(r.post_bloom, 1);
             // A strength of 0 selects the default of 25 instead of a bloom without effect.
             EXPECT_EQ(r.post_bloom_strength, 25);
             EXPECT_EQ(r.post_shader, 0);
             EXPECT_STREQ(r.post_shader_path, "");
         }},
        {"bloom_150", {"psx.enhancement.post-processing", "post-processing", "bloom_strength = 150"}, {},
         [](const PsxHostEnhRequests &r) {
             // Setting a strength does not switch bloom on.
             EXPECT_EQ(r.post_bloom, 0);
             // 150 arrives unchanged. This option does not go by the limit of
             // psx_host_enh_parse_strength, which turns 101 into 50.
             EXPECT_EQ(r.post_bloom_strength, 150);
         }},
        {"crt", {"psx.enhancement.crt-filter", "crt-filter", "screen_model = \"trinitron\", scanline_strength = 30"}, {},
         [](const PsxHostEnhRequests &r) {
             EXPECT_EQ(r.screen_requested, 1);
             EXPECT_EQ(r.screen_kind, 3);
             // The row does not set scanlines, so 1 is the package's default.
             EXPECT_EQ(r.screen_scanlines, 1);
             EXPECT_EQ(r.screen_scanline_strength, 30);
             EXPECT_EQ(r.image_requested, 0);
         }},
        {"image", {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering = \"xbr\""}, {},
         [](const PsxHostEnhRequests &r) {
             EXPECT_EQ(r.image_requested, 1);
             // Of the four options the row sets the texture filter alone. The three values of 1
             // are defaults.
             EXPECT_EQ(r.image_smoothing, 1);
             EXPECT_EQ(r.image_texture_filter, 3);
             EXPECT_EQ(r.image_fmv_filter, 1);
             EXPECT_EQ(r.image_dithering, 1);
         }},
        {"resolution",
         {"psx.enhancement.internal-resolution", "internal-resolution",
          "resolution = \"1080p\", minimum = \"720\", supersample = \"1.5\", dynamic_resolution = \"on\""},
         {},
         [](const PsxHostEnhRequests &r) {
             EXPECT_EQ(r.resolution_requested, 1);
             EXPECT_EQ(r.resolution, 1080);
             EXPECT_EQ(r.resolution_minimum, 720);
             EXPECT_EQ(r.resolution_supersample, 1500);
             // "on" is stored here as 2, not as the 1 psx_host_enh_parse_tristate returns for the
             // same word.
             EXPECT_EQ(r.resolution_dynamic, 2);
         }},
        {"rewind", {"psx.feature.rewind", "rewind", "buffer = \"200\", interval = \"4\""}, {},
         [](const PsxHostEnhRequests &r) {
             EXPECT_EQ(r.rewind_requested, 1);
             EXPECT_EQ(r.rewind_depth, 200);
             EXPECT_EQ(r.rewind_interval, 4);
         }},
        {"audio", {"psx.enhancement.enhanced-audio", "enhanced-audio", ""}, {},
         [](const PsxHostEnhRequests &r) { EXPECT_EQ(r.audio_requested, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        commit_and_activate(c.name, c.shipped);
        EXPECT_EQ(s_host.calls, c.calls);
        // Read after activation, since activation is what posts the requests.
        c.record(requests());
    }
}

// A live change of a look option is kept only when the host applies it.
TEST(ModBuiltins, LiveCrtChangeNeedsTheHostsApplier) {
    commit_and_activate("live", {"psx.enhancement.crt-filter", "crt-filter", "scanlines = \"on\""});
    // Reads the value back through the option call, so a change that was rolled back shows as the
    // old word.
    const auto scanlines = [] {
        char value[16];
        psx_mod_option_value("psx.enhancement.crt-filter", "crt-filter", "scanlines", value, sizeof value);
        return std::string(value);
    };
    // Without an applier the call must return 0 and the committed "on" must come back.
    psx_host_enh_set_live_applier(nullptr);
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanlines", "off"), 0);
    EXPECT_EQ(scanlines(), "on") << "no live value stays";

    s_applied = 0;
    // Fixes the order of a live change: the new value is in the request record by the time the
    // applier runs, and the call returns 1 after it.
    psx_host_enh_set_live_applier([] {
        ++s_applied;
        EXPECT_EQ(requests().screen_scanlines, 0) << "the request is posted again before the host applies it";
    });
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanlines", "off"), 1);
    EXPECT_EQ(s_applied, 1);
    EXPECT_EQ(scanlines(), "off");
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanlines", "dim"), 0)
        << "a value the option does not declare";
    // The applier is process-wide and is removed so that later tests do not run it.
    psx_host_enh_set_live_applier(nullptr);

    commit_and_activate("live_resolution", {"psx.enhancement.internal-resolution", "internal-resolution", ""});
    // This applier returns a result, unlike the one for look options, so the host can refuse a
    // change it was asked to make.
    psx_host_enh_set_resolution_applier([] { return 0; });
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.internal-resolution", "internal-resolution", "resolution", "2x"),
              0)
        << "the host could not apply it";
    psx_host_enh_set_resolution_applier([] { return 1; });
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.internal-resolution", "internal-resolution", "resolution", "2x"),
              1);
    // -102 is the code for a scale of 2, so "2x" went through the parser and into the record.
    EXPECT_EQ(requests().resolution, -102);
    psx_host_enh_set_resolution_applier(nullptr);
}

TEST(ModBuiltins, TitleModResolutionRequest) {
    psx_mod_internal_resolution_reset();
    // The rows build on each other: a refused request leaves the one before it in place, so 119
    // and 8193 both still read 720. The accepted range is 120 to 8192 with both ends included, and
    // 0 clears the request.
    const struct {
        u32 lines;
        int result, kept;
    } cases[] = {{720, 1, 720}, {119, 0, 720}, {8193, 0, 720}, {8192, 1, 8192}, {120, 1, 120}, {0, 1, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(psx_mod_set_internal_resolution(c.lines), c.result) << c.lines;
        EXPECT_EQ(psx_mod_internal_resolution_request(), c.kept) << c.lines;
    }
}

TEST(ModBuiltins, ShippedManifestsDeclareEveryBuiltIn) {
    mod_clear_registered_plugins();
    psx_register_builtin_plugins();
    // Has to follow the number of built-in plugins when one is added or removed.
    EXPECT_EQ(mod_registered_plugin_ids().size(), 13u);
    const ModPluginAudit audit = mod_audit_registered_plugins({fs::path(VX_SOURCE_DIR) / "mods"});
    // front() on an empty vector would be undefined, but googletest evaluates the streamed message
    // only when the check fails, and then the vector has an entry.
    EXPECT_TRUE(audit.errors.empty()) << audit.errors.front();
    EXPECT_TRUE(audit.undeclared.empty()) << audit.undeclared.front();
    EXPECT_EQ(audit.manifests, 15u) << "and the guest game's mouse-and-keyboard and VR packages";
}

// A mod's option picks the render-pass present rate; a rate the host refuses changes nothing.
TEST(ModBuiltins, RenderPassRateFromAPackageOption) {
    const HostSetters host;
    // Appended at the end of the manifest. An [[option]] table may stand anywhere among the
    // top-level tables, and its feature key ties it to crt-filter.
    const auto add_rate_option = [](std::string &text) {
        text += "\n[[option]]\nfeature = \"crt-filter\"\nid = \"present_rate\"\nlabel = \"Rate\"\ntype = \"choice\"\n"
                "default = \"display\"\n";
        // "x" and "12a" are declared as choices on purpose: commit then accepts them, and it is
        // the rate reader that meets text that is not a number.
        for (const char *value : {"display", "x", "12a", "120", "30"})
            text += std::string("[[option.choice]]\nvalue = \"") + value + "\"\nlabel = \"" + value + "\"\n";
    };
    // Text that is not a whole number counts as the display rate, so "12a" gives 0 and not 12. For
    // 30 the source and blend setters must not be called at all.
    const struct {
        const char *value;
        int result;
        std::vector<std::string> calls;
    } cases[] = {
        {"display", 1, {"source 1", "blend 2", "rate 0"}},
        {"x", 1, {"source 1", "blend 2", "rate 0"}},
        {"12a", 1, {"source 1", "blend 2", "rate 0"}},
        {"120", 1, {"source 1", "blend 2", "rate 120"}},
        {"30", 0, {"rate 30"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        commit_and_activate(std::string("rate_") + c.value,
                            {"psx.enhancement.crt-filter", "crt-filter", std::string("present_rate = \"") + c.value + "\"",
                             add_rate_option});
        // commit_and_activate has already run the plugins, so the log is emptied again to hold the
        // calls of the next line alone.
        s_host.calls.clear();
        EXPECT_EQ(psx_mod_activate_render_pass_rate("psx.enhancement.crt-filter", "crt-filter", "present_rate", 1),
                  c.result);
        EXPECT_EQ(s_host.calls, c.calls);
    }
}
