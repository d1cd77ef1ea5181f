/*
 * Runs migrate_legacy_video_settings on a settings.toml written into an emptied folder, then
 * compares the features left in a ModPackageManager with expected text lines. The tests share one
 * path: legacy_dir clears the folder, legacy_write adds the settings, legacy_manager builds a
 * manager on the mods subfolder, and stored_features flattens the result for comparison. The
 * migration's other output, mods/state.toml, is checked for presence and, across a second start,
 * for being left untouched. Since legacy_manager does not load saved state, a test that imitates a
 * restart has to call load_state before migrating.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mod_packages.h"
#include "mod_selection_util.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;
using namespace mod_selection_util;
namespace fs = std::filesystem;

namespace mod_legacy_test {

// Deletes leftovers first, because loops reuse one name for every row and a state.toml from the
// previous row would spoil the next. Only mods is created; settings.toml is up to the caller.
fs::path legacy_dir(const std::string &name) {
    const fs::path dir = vx_test_process_dir("vx_mod_legacy_") / name;
    fs::remove_all(dir);
    fs::create_directories(dir / "mods");
    return dir;
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller reads it. Binary mode keeps the bytes exact for later comparison.
void legacy_write(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened yields an empty string.
std::string legacy_read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

ModPackageManager legacy_manager(const fs::path &dir) {
    ModPackageManager manager(dir / "mods");
    add_legacy_targets(manager.catalog);
    return manager;
}

// One line per stored feature: "feature on|off option=value ...".
std::vector<std::string> stored_features(const ModPackageManager &manager) {
    std::vector<std::string> lines;
    // Lines come out in the containers' iteration order, which the expected vectors depend on. A
    // disabled feature still gets a line, so "rewind off" differs from no stored choice at all.
    for (const auto &[id, selection] : manager.selections)
        for (const auto &[feature_id, feature] : selection.features) {
            std::string line = feature_id + (feature.enabled ? " on" : " off");
            for (const auto &[option, value] : feature.values) line += " " + option + "=" + value;
            lines.push_back(line);
        }
    return lines;
}

// Identity of a file at one moment. Equal bytes alone would miss a rewrite with the same content;
// the inode reveals a replaced file and the modification time one written in place.
struct FileStamp {
    std::string bytes;
    ino_t inode = 0;
    timespec modified{};
};

FileStamp stamp(const fs::path &path) {
    struct stat info{};
    FileStamp out;
    // A missing file gives the default stamp with empty bytes, so two missing files would compare
    // equal.
    if (::stat(path.c_str(), &info) != 0) return out;
    out.bytes = legacy_read(path);
    out.inode = info.st_ino;
    out.modified = info.st_mtim;
    return out;
}

}  // namespace mod_legacy_test

using namespace mod_legacy_test;

TEST(ModLegacySettings, KeysBecomeFeatureChoices) {
    struct Case {
        const char *settings;
        std::vector<std::string> features;  // in package id order
    };
    // Rows pin how values convert and combine. A scanline_strength of 0.5 becomes 50, 0.0 becomes
    // 1 with scanlines off even though scanlines is true, and 1.5 is dropped. A supersampling of 2
    // gives resolution 2x, but internal_resolution wins when both are present.
    const Case cases[] = {
        {"[video]\ndithering = \"scaled\"\nantialiasing = true\n",
         {"image-filtering on dithering=native smoothing=smooth"}},
        {"[video]\ndithering = \"fine\"\nantialiasing = false\ntexture_filtering = \"xbr\"\n",
         {"image-filtering on dithering=fine smoothing=sharp texture_filtering=xbr"}},
        {"[video]\nscanlines = true\nscanline_strength = 0.0\n", {"crt-filter on scanline_strength=1 scanlines=off"}},
        {"[video]\nscanlines = true\nscanline_strength = 0.5\ncrt_filter = \"pvm\"\n",
         {"crt-filter on scanline_strength=50 scanlines=on screen_model=pvm"}},
        {"[video]\nscanline_strength = 1.5\ncrt_filter = \"pvm\"\n", {"crt-filter on screen_model=pvm"}},
        // A strength without a number is dropped; the other keys still migrate.
        {"[video]\nscanline_strength = \"strong\"\ncrt_filter = \"pvm\"\nfmv_filter = \"bilinear\"\n",
         {"crt-filter on screen_model=pvm", "image-filtering on fmv_filtering=bilinear"}},
        {"[video]\ninternal_resolution = \"4x\"\nsupersampling = 2\n", {"internal-resolution on resolution=4x"}},
        {"[video]\nsupersampling = 2\ndynamic_resolution = true\n",
         {"internal-resolution on dynamic_resolution=on resolution=2x"}},
        {"[video]\ngeometry_correction = false\n", {"pgxp off geometry=false perspective=false"}},
        {"[video]\nperspective_texturing = true\n", {"pgxp on geometry=false perspective=true"}},
        {"[video]\nrewind_depth = 600\n", {"rewind on buffer=600"}},
        {"[video]\nrewind = false\n", {"rewind off"}},
        {"[audio]\nspu_hq = true\n", {"enhanced-audio on"}},
        {"[audio]\nspu_hq = \"true\"\n", {}},
        // Values the feature rejects are dropped, and with them the feature.
        {"[video]\ndithering = \"weird\"\ntexture_filtering = \"sharpest\"\n", {}},
        {"[video]\nrewind_depth = 7\nrewind_interval = 2\n", {"rewind on interval=2"}},
        {"video = 3\n[audio]\n", {}},
    };
    for (const Case &c : cases) {
        const fs::path dir = legacy_dir("rows");
        legacy_write(dir / "settings.toml", c.settings);
        ModPackageManager manager = legacy_manager(dir);
        std::string error;
        // Dropped values are not errors: rows that migrate nothing must still return true.
        EXPECT_TRUE(migrate_legacy_video_settings(manager, dir / "settings.toml", &error)) << c.settings << error;
        EXPECT_EQ(stored_features(manager), c.features) << c.settings;
        // The state file may appear only when at least one feature was stored.
        EXPECT_EQ(fs::exists(dir / "mods" / "state.toml"), !c.features.empty()) << c.settings;
        EXPECT_EQ(legacy_read(dir / "settings.toml"), c.settings) << "settings.toml is only read";
    }
}

TEST(ModLegacySettings, OncePerFeature) {
    const fs::path dir = legacy_dir("once");
    legacy_write(dir / "settings.toml", "[video]\nrewind_depth = 600\nantialiasing = true\n");
    ModPackageManager first = legacy_manager(dir);
    // The user already chose image filtering.
    first.selections["psx.enhancement.image-filtering"].features["image-filtering"] = chosen(false);
    // antialiasing = true would turn image-filtering on with smoothing=smooth, but the feature
    // already has an entry, so it stays off while rewind is still filled in.
    ASSERT_TRUE(migrate_legacy_video_settings(first, dir / "settings.toml"));
    EXPECT_EQ(stored_features(first), (std::vector<std::string>{"image-filtering off", "rewind on buffer=600"}));

    const FileStamp before = stamp(dir / "mods" / "state.toml");
    // Without this guard, the comparisons below would also pass if no state had ever been saved.
    ASSERT_FALSE(before.bytes.empty());
    ModPackageManager second = legacy_manager(dir);
    // Loading first gives the manager both stored features, which is what makes the following
    // migration a no-op.
    ASSERT_TRUE(second.load_state());
    ASSERT_TRUE(migrate_legacy_video_settings(second, dir / "settings.toml"));
    const FileStamp after = stamp(dir / "mods" / "state.toml");
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.inode, before.inode) << "a second start wrote state.toml again";
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);

    // Without state.toml the keys migrate again.
    fs::remove(dir / "mods" / "state.toml");
    ModPackageManager third = legacy_manager(dir);
    // Loading succeeds without a state file and leaves nothing selected, so the earlier "off"
    // choice is gone and both keys apply.
    ASSERT_TRUE(third.load_state());
    ASSERT_TRUE(migrate_legacy_video_settings(third, dir / "settings.toml"));
    EXPECT_EQ(stored_features(third),
              (std::vector<std::string>{"image-filtering on smoothing=smooth", "rewind on buffer=600"}));
}

TEST(ModLegacySettings, FailuresLeaveTheSelection) {
    struct Case {
        const char *name;
        const char *settings;  // null: no file at all
        bool state_blocked;
        bool result;
        const char *message_start;
    };
    const Case cases[] = {
        {"no settings", nullptr, false, true, ""},
        {"no legacy key", "[other]\nx = 1\n", false, true, ""},
        {"not toml", "[video\nrewind = true\n", false, false, "legacy video settings: "},
        {"save fails", "[video]\nrewind = true\n", true, false, "cannot publish state: "},
    };
    for (const Case &c : cases) {
        const fs::path dir = legacy_dir("failures");
        if (c.settings) legacy_write(dir / "settings.toml", c.settings);
        // A non-empty folder occupies the state file's path, so the save cannot put a file there.
        if (c.state_blocked) fs::create_directories(dir / "mods" / "state.toml" / "x");
        ModPackageManager manager = legacy_manager(dir);
        // An existing choice that must come through every row unchanged. In the "save fails" row
        // this also proves that the rewind feature is not left in memory after the failed save.
        manager.selections["psx.enhancement.pgxp"].features["pgxp"] = chosen(true);
        std::string error;
        EXPECT_EQ(migrate_legacy_video_settings(manager, dir / "settings.toml", &error), c.result) << c.name;
        // A save's failure starts with the file it could not write.
        const std::string start =
            (c.state_blocked ? (dir / "mods" / "state.toml").string() + ": " : std::string()) + c.message_start;
        // rfind with position 0 matches only at the beginning, making this a prefix test. For the
        // successful rows the prefix is empty and matches any text.
        EXPECT_EQ(error.rfind(start, 0), 0u) << c.name << ": " << error;
        // A failure must add detail after the fixed prefix.
        if (!c.result) {
            EXPECT_GT(error.size(), start.size()) << c.name;
        }
        EXPECT_EQ(stored_features(manager), std::vector<std::string>{"pgxp on"}) << c.name;
        // The blocked row is excluded because its folder already exists at that path.
        if (!c.state_blocked) {
            EXPECT_FALSE(fs::exists(dir / "mods" / "state.toml")) << c.name;
        }
    }
    // A folder named settings.toml counts as no file.
    const fs::path dir = legacy_dir("folder");
    fs::create_directories(dir / "settings.toml");
    ModPackageManager manager = legacy_manager(dir);
    // The error argument can be omitted.
    EXPECT_TRUE(migrate_legacy_video_settings(manager, dir / "settings.toml"));
}
