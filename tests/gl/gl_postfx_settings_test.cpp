// Post-effect settings without a context: clamping, the environment
// overrides, gamma invalidation, the live uniform table and the JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <limits>
#include <string>

#include "gl_internal.h"
#include "long_path_folders.h"
#include "test_temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The bloom strength, anti-aliasing mode and scanline setting are process-wide state, so each part
// sets its own starting point and later checks depend on the values left by earlier ones.
TEST(PostfxSettings, BloomAndPostAaAreClamped) {
    // Cleared first because a value in PSX_BLOOM replaces whatever the setter is given, which
    // would hide the clamping.
    unsetenv("PSX_BLOOM");
    // Range is 0 to 2: 5 drops to 2 and -1 rises to 0. NaN compares false with both bounds, so it
    // needs its own rule and must end up as 0.
    const struct {
        float in, stored;
    } bloom[] = {{5, 2}, {-1, 0}, {0.7f, 0.7f}, {2, 2}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto &c : bloom) {
        gl_renderer_set_bloom(c.in);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), c.stored) << c.in;
    }
    setenv("PSX_BLOOM", "0.3", 1);
    // An input in range, one at the bottom and one below it all read back as 0.3, so the override
    // wins whatever the caller asks for.
    for (float in : {0.0f, 1.5f, -4.0f}) {
        gl_renderer_set_bloom(in);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 0.3f) << in;
    }
    setenv("PSX_BLOOM", "", 1);
    gl_renderer_set_bloom(1.0f);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 1.0f) << "an empty value is not an override";
    unsetenv("PSX_BLOOM");
    gl_renderer_set_bloom(0);

    // Unlike bloom, a mode outside 0 to 2 is not moved to the nearest bound: 3 becomes 0, not 2.
    // The setter still returns 1 for it.
    const struct {
        int in, stored;
    } aa[] = {{1, 1}, {2, 2}, {3, 0}, {-1, 0}, {0, 0}};
    for (const auto &c : aa) {
        EXPECT_EQ(gl_renderer_set_post_aa(c.in), 1);
        EXPECT_EQ(gl_renderer_post_aa(), c.stored) << c.in;
    }

    BloomDebug debug{};
    // The stored strength is 0 at this point, so a rejected 3.0 reads as 0, where clamping would
    // give 2. The threshold in the same call is still taken, as each argument is judged by itself.
    gl_renderer_bloom_debug(3.0f, 0.4f, 0, &debug);
    EXPECT_FLOAT_EQ(debug.strength, 0.0f) << "a strength out of range is not stored";
    EXPECT_FLOAT_EQ(debug.threshold, 0.4f);
    // The mirrored case: the strength is accepted and the threshold of -1 leaves the 0.4 of the
    // call before.
    gl_renderer_bloom_debug(1.25f, -1.0f, 0, &debug);
    EXPECT_FLOAT_EQ(debug.strength, 1.25f);
    EXPECT_FLOAT_EQ(debug.threshold, 0.4f);
    EXPECT_EQ(s_bcls_on, 1) << "bloom wants the mask";
    // The result pointer may be null. Strength 0 ends the need for the mask, and 0.55 is the
    // threshold the bloom reference of the context tests works with.
    gl_renderer_bloom_debug(0.0f, 0.55f, 0, nullptr);
    EXPECT_EQ(s_bcls_on, 0);
    EXPECT_EQ(gl_renderer_post_aa_gpu_us(), 0.0);

    // A non-zero switch reads back as 1 and the strength is held between 0 and 1, so (5, 1.5)
    // becomes (1, 1.0).
    gl_renderer_set_scanlines(5, 1.5f);
    float strength = 0;
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 1.0f);
    gl_renderer_set_scanlines(0, -0.5f);
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 0);
    EXPECT_FLOAT_EQ(strength, 0.0f);
}

TEST(PostfxSettings, GammaIsNormalisedAndInvalidatesOnce) {
    // Gamma is kept within 0.5 to 3. A value very close to 1, such as 1.004 or 0.996, snaps to
    // exactly 1, and infinity falls back to 1 instead of the upper bound.
    const struct {
        float in, stored;
    } cases[] = {{1.004f, 1.0f}, {0.2f, 0.5f}, {7.0f, 3.0f}, {0.996f, 1.0f}, {2.2f, 2.2f},
                 {std::numeric_limits<float>::infinity(), 1.0f}};
    for (const auto &c : cases) {
        gl_renderer_set_post_gamma(c.in);
        EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), c.stored) << c.in;
    }
    // Starting from 1.0 makes 1.8 a real change. Both present counters are zeroed after this call,
    // since the call itself may alter them.
    gl_renderer_set_post_gamma(1.0f);
    s_last_present_path = 0;
    s_force_present_remaining = 0;
    gl_renderer_set_post_gamma(1.8f);
    EXPECT_EQ(s_last_present_path, -1);
    EXPECT_EQ(s_force_present_remaining, 2);
    // A gamma change has to report the picture as dirty although nothing was written to VRAM, or
    // the old colours would stay on screen.
    EXPECT_EQ(gl_present_tiles_dirty(0, 0, 1023, 511), 1);
    s_last_present_path = 0;
    s_force_present_remaining = 0;
    gl_renderer_set_post_gamma(1.8f);
    EXPECT_EQ(s_last_present_path, 0) << "the same gamma again changes nothing";
    EXPECT_EQ(s_force_present_remaining, 0);
    gl_renderer_set_post_gamma(1.0f);
}

// Fetches the debug text and checks on each call that the returned length leaves out the
// terminator. Text that does not fit gives 0 and an empty string, so an empty result here means
// that 4096 bytes were too few.
std::string json() {
    char buf[4096];
    const int n = gl_renderer_post_shader_debug(buf, sizeof buf);
    EXPECT_EQ(n, int(std::strlen(buf)));
    return buf;
}

TEST(PostfxSettings, LiveUniformsAndTheirJson) {
    // While this flag is set, the preset taken from the environment outlives the variable. It is
    // dropped before the setter runs so that nullptr really empties the path.
    s_pfx_user_env = 0;
    unsetenv("PSX_POST_SHADER");
    gl_renderer_set_post_shader(nullptr);
    // The status text may still describe a preset of an earlier test, and the comparison below is
    // exact.
    s_pfx_user_status[0] = 0;
    const std::string empty = json();
    EXPECT_EQ(empty, "\"path\":\"\",\"status\":\"\",\"uniforms\":{}");
    char small[64];
    // The size includes the terminator: the empty form has 35 characters, so a size of 35 is
    // refused and 36 returns 35.
    EXPECT_EQ(gl_renderer_post_shader_debug(small, int(empty.size())), 0) << "one byte short";
    EXPECT_STREQ(small, "");
    EXPECT_EQ(gl_renderer_post_shader_debug(small, int(empty.size()) + 1), int(empty.size()));
    EXPECT_EQ(gl_renderer_post_shader_debug(nullptr, 10), 0);

    // One character over the longest accepted name; the 31-character name further down is stored.
    const std::string long_name(32, 'n');
    psx_host_set_post_uniform(long_name.c_str(), 1, 2, 3, 4);
    psx_host_set_post_uniform("", 1, 2, 3, 4);
    psx_host_set_post_uniform(nullptr, 1, 2, 3, 4);
    psx_host_set_post_uniform("u_nan", std::numeric_limits<float>::quiet_NaN(), 0, 0, 0);
    EXPECT_EQ(json(), empty) << "invalid calls are ignored";

    psx_host_set_post_uniform(std::string(31, 'a').c_str(), 0.5f, 0, 0, 1);
    // The 31-character name took the first of 16 places and u_1 to u_15 take the rest, so u_17
    // finds none free. Setting u_3 afterwards still works because it replaces an entry that
    // exists.
    for (int i = 1; i < 16; ++i) psx_host_set_post_uniform(("u_" + std::to_string(i)).c_str(), float(i), 0, 0, 0);
    psx_host_set_post_uniform("u_17", 17, 0, 0, 0);
    psx_host_set_post_uniform("u_3", 0.1f, 0.2f, 0.3f, 0.4f);
    const std::string full = json();
    EXPECT_EQ(full.find("u_17"), std::string::npos) << "the 17th name is ignored";
    EXPECT_NE(full.find("\"" + std::string(31, 'a') + "\":[0.5,0,0,1]"), std::string::npos) << full;
    // Nine significant digits are enough to restore a float exactly, which is why 0.1f appears as
    // 0.100000001 while 0.5 stays short.
    EXPECT_NE(full.find("\"u_3\":[0.100000001,0.200000003,0.300000012,0.400000006]"), std::string::npos) << full;
    float values[4] = {};
    ASSERT_EQ(pfx_live_lookup("u_15", values), 1);
    EXPECT_FLOAT_EQ(values[0], 15.0f);
    EXPECT_EQ(pfx_live_lookup("u_17", values), 0);
}

TEST(PostfxSettings, StringsAreEscapedInTheJson) {
    const fs::path dir = fs::temp_directory_path() / ("postfx_settings_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A quote, a backslash and a control byte each need a different JSON escape. The file is never
    // created, so the failure message carries the name into the status as well as the path.
    const fs::path path = dir / "q\"b\\\x01.pfx";
    s_pfx_user_env = 0;
    unsetenv("PSX_POST_SHADER");
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(path.string().c_str());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("vexilcast: post effect '" + path.string() + "' not loaded: cannot open"), std::string::npos)
        << log;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    std::string escaped = dir.string() + "/q\\\"b\\\\\\u0001.pfx";
    // Searching backwards from position 0 can match at the start alone. The uniforms after it are
    // left out because the live table may still hold names from another test.
    EXPECT_EQ(json().rfind("\"path\":\"" + escaped + "\",\"status\":\"not loaded: cannot open '" + escaped + "'\"", 0),
              0u)
        << json();
    gl_renderer_set_post_shader(nullptr);
    fs::remove_all(dir);
}

// The user's preset is taken whole, from the environment or the setting,
// however long; past the system's limit it is not loaded, said with the reason.
TEST(PostfxSettings, LongPresetPathsAreUsedWholeOrRefusedWithTheReason) {
    const fs::path dir = vx_test_process_dir("vx_postfx_long_");
    // 1500 stays below the limit of 4,095 bytes and 4200 goes past it.
    const std::string folder = vx_long_path(dir, 1500), too_long = vx_long_path(dir, 4200);
    LongFolders kept(dir, folder), refused(dir, too_long);
    ASSERT_TRUE(kept.made() && refused.made());
    const std::string preset = "pfx 1\npass a\nshader builtin:fxaa\ninput u_tex source\n";
    ASSERT_TRUE(vx_long_folder_write(folder, "p.pfx", preset));
    // The refused preset exists with the same valid text, so its refusal can come from the length
    // of the path and not from a missing file.
    ASSERT_TRUE(vx_long_folder_write(too_long, "p.pfx", preset));
    const struct {
        std::string path;
        bool from_environment;
        int loaded;
        std::string line;
    } cases[] = {
        {folder + "/p.pfx", false, 1, "vexilcast: post shader '" + folder + "/p.pfx' (1 passes)\n"},
        {folder + "/p.pfx", true, 1, "vexilcast: post shader '" + folder + "/p.pfx' (1 passes)\n"},
        {too_long + "/p.pfx", false, 0,
         "vexilcast: post effect '" + too_long + "/p.pfx' not loaded: the path is longer than 4,095 bytes\n"},
        {too_long + "/p.pfx", true, 0,
         "vexilcast: post effect '" + too_long + "/p.pfx' not loaded: the path is longer than 4,095 bytes\n"},
    };
    for (const auto &c : cases) {
        // The last digit tells the source: a path of 1,506 characters from the environment is
        // traced as 15061.
        SCOPED_TRACE(c.path.size() * 10 + c.from_environment);
        s_pfx_user_env = 0;
        // The clearing call comes before the variable is set and before the capture opens, so the
        // one captured line belongs to the call under test.
        gl_renderer_set_post_shader(nullptr);
        if (c.from_environment) setenv("PSX_POST_SHADER", c.path.c_str(), 1);
        testing::internal::CaptureStdout();
        // The empty string names no preset, which leaves the variable as the single source of the
        // path.
        gl_renderer_set_post_shader(c.from_environment ? "" : c.path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        unsetenv("PSX_POST_SHADER");
        EXPECT_EQ(s_pfx_user_path, c.path);
        EXPECT_EQ(gl_renderer_post_shader_loaded(), c.loaded);
    }
    // The last case came from the environment, so the flag has to go first or the clearing call
    // would be ignored.
    s_pfx_user_env = 0;
    gl_renderer_set_post_shader(nullptr);
}

TEST(PostfxSettings, TheEnvironmentPresetWinsForTheRun) {
    const fs::path dir = fs::temp_directory_path() / ("postfx_env_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The two presets differ in their input: this one reads the picture and the other the mask, so
    // s_bcls_on tells which is active. Each temporary stream closes at the end of its statement,
    // so both files are complete before loading.
    std::ofstream(dir / "env.pfx") << "pfx 1\npass a\nshader builtin:fxaa\ninput u_tex source\n";
    std::ofstream(dir / "other.pfx") << "pfx 1\npass b\nshader builtin:fxaa\ninput u_tex mask\n";
    s_pfx_user_env = 0;
    setenv("PSX_POST_SHADER", (dir / "env.pfx").string().c_str(), 1);
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader((dir / "other.pfx").string().c_str());
    unsetenv("PSX_POST_SHADER");
    // The variable is gone by now, yet neither this path nor the nullptr after it may displace the
    // preset taken at the first call. The log therefore has a single line.
    gl_renderer_set_post_shader((dir / "other.pfx").string().c_str());
    gl_renderer_set_post_shader(nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_pfx_user_path, (dir / "env.pfx").string());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    EXPECT_STREQ(s_pfx_user_status, "parsed: 1 passes");
    EXPECT_EQ(s_bcls_on, 0) << "the variable's preset reads no mask";
    EXPECT_EQ(log, "vexilcast: post shader '" + (dir / "env.pfx").string() + "' (1 passes)\n");
    // Clearing the flag by hand stands in for a new run, after which the setter's own path counts
    // again.
    s_pfx_user_env = 0;
    gl_renderer_set_post_shader((dir / "other.pfx").string().c_str());
    EXPECT_EQ(s_bcls_on, 1);
    gl_renderer_set_post_shader(nullptr);
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(s_bcls_on, 0);
    fs::remove_all(dir);
}

}  // namespace
