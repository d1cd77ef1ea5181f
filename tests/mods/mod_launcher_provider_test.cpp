// The launcher's mod table over a small mods folder with the real package
// manager and runtime: what it lists, what its edits keep in state.toml, and
// the netplay feature lists.
#include "mod_launcher_provider.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "child_guard.h"
#include "lodren_launcher.h"
#include "mod_netplay.h"
#include "mod_netplay.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_selection_util.h"
#include "mod_texture_install.h"
#include "test_temp_dir.h"
#include "texture_pack_install.h"

#ifndef VX_PYTHON3
// Used when the build names no interpreter; the tests run Python to make texture packs and to read
// state.toml.
#define VX_PYTHON3 "python3"
#endif

using namespace VexilCastV4;

namespace mod_launcher_provider_test {

namespace fs = std::filesystem;

// The single image of a pack from make_pack. Tests overwrite or delete it by this name to turn a
// good pack into a bad one.
const char *const kImage = "texupload-C16-0000000000000001-32x16-0-0-32x16.png";

// The labels run from L0 to L(count - 1). With 9 links the provider lists 8, so the last one seen
// is L7 and L8 is dropped.
std::string links(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "[[author_link]]\nname = \"L" + std::to_string(i) + "\"\nurl = \"https://example.org/" +
                std::to_string(i) + "\"\n";
    return text;
}

// Two versions whose byte order differs from their semantic order.
std::string demo_manifest(const std::string &version) {
    // Only the version differs between two calls. The values are chosen to reach limits: a
    // description of 600 letters for a shorter field, 9 links where 8 are kept, a hidden feature
    // and a hidden resource. The links open TOML tables, so they must come after the plain keys at
    // the top.
    return R"(format_version = 11
id = "aa.demo"
version = ")" + version + R"("
name = "Demo"
author = "Ann"
description = ")" + std::string(600, 'd') + R"("
)" + links(9) + R"([[target]]
game_id = "SLPS-01234"
[[feature]]
id = "alpha"
name = "Alpha"
[[feature]]
id = "beta"
name = "Beta"
author = "Bob"
hidden = true
[[option]]
feature = "alpha"
id = "lock"
label = "Lock"
type = "boolean"
default = "false"
[[option]]
feature = "alpha"
id = "level"
label = "Level"
type = "integer"
min = 0
max = 9
default = 3
disabled_by = "lock"
[[option]]
feature = "alpha"
id = "mode"
label = "Mode"
type = "choice"
default = "x"
choice = [{ value = "x", label = "Ex" }, { value = "y", label = "Why" }]
[[patch]]
feature = "alpha"
target = "main_exe"
address = 0x80010000
expected = "00"
replace = "01"
[[resource]]
feature = "alpha"
id = "secret"
label = "Secret"
hidden = true
[[resource]]
feature = "alpha"
id = "tool"
label = "Tool"
[[resource]]
feature = "alpha"
id = "dir"
label = "Dir"
format = "folder"
)";
}

// Writes the same byte as aa.demo/alpha with another value.
const std::string kClash = R"(format_version = 11
id = "bb.clash"
version = "1.0.0"
name = "Clash"
[[target]]
game_id = "SLPS-01234"
[[feature]]
id = "main"
name = "Main"
[[patch]]
feature = "main"
target = "main_exe"
address = 0x80010000
expected = "00"
replace = "02"
)";

// The "replacements" option is on by default, so switching this feature on checks the pack at
// once. Tests that need an unchecked state must set the option to false first.
const std::string kTextures = R"(format_version = 11
id = "psx.hd-textures"
version = "1.0.0"
name = "HD textures"
[[target]]
game_id = "SLPS-01234"
[[feature]]
id = "main"
name = "Main"
[[option]]
feature = "main"
id = "replacements"
label = "Replacements"
type = "boolean"
default = "true"
[[plugin]]
feature = "main"
id = "psx.hd-textures"
[[resource]]
feature = "main"
id = "folder"
label = "Pack"
format = "directory"
texture_game_id = "SLPS-01234"
)";

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// file is flushed and closed when the call returns and can be read back at once.
void provider_put(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file gives an empty string, so a file that does not exist before and after an edit
// also compares as unchanged.
std::string provider_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the digest from the system's tool, so the expected value does not come from the code under
// test. It reads 64 hex digits and leaves the last of the 65 chars for the terminator; when the
// tool gives no output the result is empty and the comparison fails.
std::string sha256sum(const fs::path &file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    char digest[65] = {};
    if (std::sscanf(guarded_output(command).c_str(), "%64s", digest) != 1) digest[0] = '\0';
    return digest;
}

// Does nothing by design: the texture manifest names a plugin, and this gives that id something
// registered.
void activation() {}

const LodrenLauncherCModProvider &table() { return *mod_runtime_launcher_provider(); }

// Each test gets a mods folder of its own, named after the test, with four manifests and a running
// mod runtime. Tests go through the provider table as the launcher would, and reach into
// state().manager where they must bypass the table's checks.
class ModLauncherProvider : public testing::Test {
protected:
    void SetUp() override {
        mod_clear_registered_plugins();
        ASSERT_TRUE(mod_register_activation_plugin("psx.hd-textures", activation));
        // The folder check, the plugin registry and the lobby view belong to the process, so
        // TearDown puts them back for whichever test runs next.
        texture_install_set_folder_check(gpu_hd_textures_validate_install);
        texture_install_forget();
        root = vx_test_process_dir("vx_mod_provider_") / testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run left, above all a state.toml whose selections would change
        // the starting point.
        fs::remove_all(root);
        const fs::path installed = root / "mods" / "installed";
        provider_put(installed / "aa.demo" / "1.10.0" / "manifest.toml", demo_manifest("1.10.0"));
        provider_put(installed / "aa.demo" / "1.2.0" / "manifest.toml", demo_manifest("1.2.0"));
        provider_put(installed / "bb.clash" / "1.0.0" / "manifest.toml", kClash);
        provider_put(installed / "psx.hd-textures" / "1.0.0" / "manifest.toml", kTextures);
        provider_put(root / "disc.bin", "disc image");
        std::string error;
        // Runs after the manifests are in place. A test that adds or damages files later must
        // initialise again for them to count.
        ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &error)) << error;
        state_file = root / "mods" / "state.toml";
    }
    void TearDown() override {
        mod_clear_registered_plugins();
        texture_install_set_folder_check(nullptr);
        texture_install_forget();
        mod_runtime_set_netplay_lobby_view(false);
    }
    // A valid one-image pack for the game below a parent folder.
    fs::path make_pack(const fs::path &pack) {
        // The pack is made by a script with one image in it. A failure is reported here, but the
        // path is still returned, so later expectations may fail as a result. The folder's own
        // name matters: tests name it after the game the pack is for.
        const std::string command = std::string(VX_PYTHON3) + " " + VX_PACK_IMAGES + " images '" + pack.string() +
                                    "' 'replacements/" + kImage + ":64:32:png:7'";
        EXPECT_EQ(guarded_system(command), 0) << command;
        return pack;
    }
    // Goes through the provider, so the edit is checked, resolved again and saved;
    // state().manager.set_feature_option and its like change memory alone.
    int enable(const char *package, const char *feature, int on = 1) {
        return table().feature_enable(nullptr, package, feature, on);
    }
    // A copy, so that a text kept by a test does not change with the next edit.
    std::string error() const { return table().error(nullptr); }
    // The index runs over the features of all packages in one list: 0 is alpha, 1 beta, 2 the
    // clash and 3 the textures. A failed read is reported and gives a zeroed record.
    LodrenLauncherCModFeature feature(int index) {
        LodrenLauncherCModFeature out{};
        EXPECT_EQ(table().feature_get(nullptr, index, &out), 1) << index;
        return out;
    }
    fs::path root, state_file;
};

}  // namespace mod_launcher_provider_test

using namespace mod_launcher_provider_test;

TEST_F(ModLauncherProvider, PackagesVersionsAndFeaturesAsListed) {
    const LodrenLauncherCModProvider &mods = table();
    ASSERT_EQ(mods.package_count(nullptr), 3);
    LodrenLauncherCModPackage package{};
    ASSERT_EQ(mods.package_get(nullptr, 0, &package), 1);
    EXPECT_STREQ(package.id, "aa.demo");
    // A plain text comparison would pick 1.2.0 here, because '2' sorts after the '1' of "10"; the
    // numbers have to be compared as numbers.
    EXPECT_STREQ(package.version, "1.10.0") << "the highest installed version";
    EXPECT_EQ(package.link_count, 8) << "9 links give 8";
    EXPECT_STREQ(package.links[7].label, "L7");
    EXPECT_EQ(std::strlen(package.description), 511u) << "cut to the field";
    EXPECT_EQ(package.option_count, 3);
    EXPECT_EQ(package.enabled, 0);
    EXPECT_EQ(package.removable, 1);

    LodrenLauncherCModVersion version{};
    ASSERT_EQ(mods.version_count(nullptr, "aa.demo"), 2);
    ASSERT_EQ(mods.version_get(nullptr, "aa.demo", 0, &version), 1);
    // The version list does use byte order, in which "1.10.0" comes before "1.2.0". The index is
    // therefore no ranking, and the selected flag has to be read to find the version in use.
    EXPECT_STREQ(version.version, "1.10.0") << "byte order";
    EXPECT_EQ(version.selected, 1);
    ASSERT_EQ(mods.version_get(nullptr, "aa.demo", 1, &version), 1);
    EXPECT_STREQ(version.version, "1.2.0");
    EXPECT_EQ(version.selected, 0);

    // Refusals leave the record alone.
    const struct {
        const char *name;
        int result;
    } refusals[] = {
        {"package index equal to the count", mods.package_get(nullptr, 3, &package)},
        {"negative package index", mods.package_get(nullptr, -1, &package)},
        {"version of an unknown package", mods.version_get(nullptr, "zz.none", 0, &version)},
        {"version index equal to the count", mods.version_get(nullptr, "aa.demo", 2, &version)},
        {"null package id", mods.version_get(nullptr, nullptr, 0, &version)},
        {"null record", mods.package_get(nullptr, 0, nullptr)},
        {"option of an unknown package", mods.option_get(nullptr, "zz.none", 0, nullptr)},
    };
    for (const auto &r : refusals) EXPECT_EQ(r.result, 0) << r.name;
    // Both records were passed to the refused calls above while holding good answers. A refusal
    // that cleared or half filled them would show here.
    EXPECT_STREQ(package.id, "aa.demo");
    EXPECT_STREQ(version.version, "1.2.0");
    EXPECT_EQ(mods.version_count(nullptr, "zz.none"), 0);
    EXPECT_EQ(mods.version_count(nullptr, nullptr), 0);

    // Features in package order, the hidden one counted.
    ASSERT_EQ(mods.feature_count(nullptr), 4);
    const LodrenLauncherCModFeature beta = feature(1);
    EXPECT_STREQ(beta.id, "beta");
    EXPECT_EQ(beta.hidden, 1);
    EXPECT_STREQ(beta.author, "Bob");
    // alpha names no author, so the package's fills in; beta names its own and keeps it.
    EXPECT_STREQ(feature(0).author, "Ann") << "the package's author";
    EXPECT_EQ(feature(0).option_count, 3);
    EXPECT_STREQ(feature(2).package_id, "bb.clash");
    // A fresh zeroed record, since index 4 is one past the end and nothing may be written to it.
    LodrenLauncherCModFeature untouched{};
    EXPECT_EQ(mods.feature_get(nullptr, 4, &untouched), 0);
    EXPECT_EQ(untouched.id[0], '\0');
    EXPECT_STREQ(mods.error(nullptr), "") << "queries leave the error alone";
}

TEST_F(ModLauncherProvider, OptionsReadTheirControllingBoolean) {
    const LodrenLauncherCModProvider &mods = table();
    LodrenLauncherCModOption level{};
    // Options are numbered as in the manifest: 0 is lock, 1 is level, 2 is mode.
    ASSERT_EQ(mods.feature_option_get(nullptr, "aa.demo", "alpha", 1, &level), 1);
    EXPECT_STREQ(level.id, "level");
    EXPECT_STREQ(level.value, "3");
    EXPECT_EQ(level.disabled, 0);
    // The manifest ties level to lock through disabled_by, so the same record read again must
    // change although level itself was not edited.
    ASSERT_EQ(mods.feature_set_option(nullptr, "aa.demo", "alpha", "lock", "true"), 1) << error();
    ASSERT_EQ(mods.feature_option_get(nullptr, "aa.demo", "alpha", 1, &level), 1);
    EXPECT_EQ(level.disabled, 1) << "lock is on in the feature's selection";
    EXPECT_EQ(level.kind, 2);
    EXPECT_EQ(level.max, 9);

    LodrenLauncherCModChoice choice{};
    ASSERT_EQ(mods.feature_choice_get(nullptr, "aa.demo", "alpha", "mode", 1, &choice), 1);
    EXPECT_STREQ(choice.value, "y");
    EXPECT_STREQ(choice.label, "Why");
    // The choice has two values, so index 2 is the first one out of range.
    EXPECT_EQ(mods.feature_choice_get(nullptr, "aa.demo", "alpha", "mode", 2, &choice), 0);
    // The package-wide call takes no feature id and still finds the option declared by alpha.
    EXPECT_EQ(mods.choice_get(nullptr, "aa.demo", "mode", 0, &choice), 1);
    EXPECT_STREQ(choice.value, "x");
    // The manifest allows 0 to 9. A value outside is refused with an error instead of being cut to
    // the limit.
    EXPECT_EQ(mods.feature_set_option(nullptr, "aa.demo", "alpha", "level", "12"), 0);
    EXPECT_NE(error(), "");
}

TEST_F(ModLauncherProvider, ResourcesOfEnabledFeaturesWithTheirStatus) {
    const LodrenLauncherCModProvider &mods = table();
    EXPECT_EQ(mods.feature_resource_count(nullptr, "aa.demo", "alpha"), 0) << "the feature is off";
    ASSERT_EQ(enable("aa.demo", "alpha"), 1) << error();
    // alpha declares three resources. With the hidden one skipped, index 0 is "tool" and index 1
    // is "dir", so these positions are not those in the manifest.
    ASSERT_EQ(mods.feature_resource_count(nullptr, "aa.demo", "alpha"), 2) << "the hidden one is left out";
    LodrenLauncherCModResource resource{};
    ASSERT_EQ(mods.feature_resource_get(nullptr, "aa.demo", "alpha", 0, &resource), 1);
    EXPECT_STREQ(resource.id, "tool");
    EXPECT_STREQ(resource.status, "Not selected");
    EXPECT_EQ(resource.ready, 0);

    // A folder resource naming a file.
    provider_put(root / "file.bin", "x");
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, "aa.demo", "alpha", "tool", (root / "file.bin").c_str()), 1)
        << error();
    ASSERT_EQ(mods.feature_resource_get(nullptr, "aa.demo", "alpha", 0, &resource), 1);
    EXPECT_STREQ(resource.status, "Selected");
    EXPECT_EQ(resource.ready, 1);
    // The manifest gives this resource no format, and it is listed as a file.
    EXPECT_STREQ(resource.kind, "file");
    fs::create_directories(root / "folder");
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, "aa.demo", "alpha", "dir", (root / "folder").c_str()), 1)
        << error();
    // The folder is valid when it is picked and is replaced by a file only afterwards. The status
    // must therefore come from the disk when the record is read, while the stored path stays as it
    // was.
    fs::remove_all(root / "folder");
    provider_put(root / "folder", "now a file");
    ASSERT_EQ(mods.feature_resource_get(nullptr, "aa.demo", "alpha", 1, &resource), 1);
    EXPECT_STREQ(resource.path, (root / "folder").c_str());
    EXPECT_STREQ(resource.status, "Selected path is missing");
    EXPECT_EQ(resource.ready, 0);

    // An HD texture feature without a pack folder chosen.
    ASSERT_EQ(mods.feature_set_option(nullptr, "psx.hd-textures", "main", "replacements", "false"), 1) << error();
    ASSERT_EQ(enable("psx.hd-textures", "main"), 1) << error();
    ASSERT_EQ(mods.feature_resource_get(nullptr, "psx.hd-textures", "main", 0, &resource), 1);
    EXPECT_STREQ(resource.status, "No texture pack installed");
    EXPECT_EQ(resource.ready, 0);
}

// A finding between two packages, seen from each side, before the first
// commit (it needs no disc) and after it.
TEST_F(ModLauncherProvider, FindingsNameTheOtherParty) {
    const LodrenLauncherCModProvider &mods = table();
    // alpha writes 01 and the clash writes 02 to the same byte at 0x80010000. Both edits succeed;
    // the conflict becomes a finding and does not block the switch.
    ASSERT_EQ(enable("aa.demo", "alpha"), 1) << error();
    ASSERT_EQ(enable("bb.clash", "main"), 1) << error();
    EXPECT_EQ(mods.diagnostic_count(nullptr, "aa.demo", "alpha"), 1) << "an edit before any commit";
    EXPECT_EQ(mods.diagnostic_count(nullptr, "bb.clash", "main"), 1);
    // Committing is where the conflict stops the player. The findings must survive the failed
    // commit, because the page shows them next.
    EXPECT_EQ(mods.commit(nullptr, (root / "disc.bin").c_str()), 0);
    EXPECT_NE(error(), "");
    ASSERT_EQ(mods.diagnostic_count(nullptr, "aa.demo", "alpha"), 1);
    ASSERT_EQ(mods.diagnostic_count(nullptr, "bb.clash", "main"), 1);
    LodrenLauncherCModDiagnostic mine{}, theirs{};
    ASSERT_EQ(mods.diagnostic_get(nullptr, "aa.demo", "alpha", 0, &mine), 1);
    ASSERT_EQ(mods.diagnostic_get(nullptr, "bb.clash", "main", 0, &theirs), 1);
    EXPECT_EQ(mine.severity, 2);
    // There is one finding, listed from two sides: the text is the same and only the other party
    // changes, which tells each row whom to name.
    EXPECT_STREQ(mine.message, theirs.message);
    EXPECT_EQ(std::string(mine.other_package) + "/" + mine.other_feature, "bb.clash/main");
    EXPECT_EQ(std::string(theirs.other_package) + "/" + theirs.other_feature, "aa.demo/alpha");
    EXPECT_EQ(feature(0).has_diagnostic, 1);
    // The feature's own record carries the finding's text as well, so a list can show it without a
    // second query.
    EXPECT_STREQ(feature(0).diagnostic, mine.message);
    EXPECT_EQ(mods.diagnostic_get(nullptr, "aa.demo", "alpha", 1, &mine), 0);

    // Switching one side off resolves again against the commit's disc.
    ASSERT_EQ(enable("bb.clash", "main", 0), 1) << error();
    EXPECT_EQ(mods.diagnostic_count(nullptr, "aa.demo", "alpha"), 0);
    EXPECT_EQ(mods.commit(nullptr, (root / "disc.bin").c_str()), 1) << error();
    EXPECT_STREQ(mods.error(nullptr), "");

    // A program that starts with the clash selected shows it before any edit.
    ASSERT_EQ(enable("bb.clash", "main"), 1) << error();
    std::string failure;
    ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &failure)) << failure;
    EXPECT_EQ(mods.diagnostic_count(nullptr, "aa.demo", "alpha"), 1) << "at start-up";
}

TEST_F(ModLauncherProvider, TexturePackFoldersAreCheckedBeforeTheyCount) {
    const LodrenLauncherCModProvider &mods = table();
    // The saved bytes are compared after the refusal, so a rewrite with other contents would be
    // noticed as well as a changed flag.
    const std::string before = provider_bytes(state_file);
    // Switching on over a failing pack changes nothing.
    EXPECT_EQ(enable("psx.hd-textures", "main"), 0);
    EXPECT_EQ(error(), "No texture pack installed");
    EXPECT_FALSE(state().manager.feature_enabled("psx.hd-textures", "main"));
    EXPECT_EQ(provider_bytes(state_file), before);

    // A parent folder of one pack stores the pack folder itself.
    const fs::path pack = make_pack(root / "packs" / "SLPS-01234");
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, "psx.hd-textures", "main", "folder",
                                             (root / "packs").c_str()),
              1)
        << error();
    EXPECT_EQ(state().manager.feature_resource_path("psx.hd-textures", "main", "folder"), fs::absolute(pack));
    ASSERT_EQ(enable("psx.hd-textures", "main"), 1) << error();

    // With replacements off a path is stored unchecked; on, a broken folder fails.
    fs::create_directories(root / "empty");
    ASSERT_EQ(mods.feature_set_option(nullptr, "psx.hd-textures", "main", "replacements", "false"), 1) << error();
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, "psx.hd-textures", "main", "folder", (root / "empty").c_str()),
              1)
        << error();
    EXPECT_EQ(state().manager.feature_resource_path("psx.hd-textures", "main", "folder"), root / "empty");
    EXPECT_EQ(mods.feature_set_option(nullptr, "psx.hd-textures", "main", "replacements", "true"), 0);
    EXPECT_NE(error(), "");
    // The refused switch leaves the option off, so the selection never claims replacements over a
    // folder that failed.
    EXPECT_EQ(state().manager.feature_option_value("psx.hd-textures", "main", "replacements"), "false");
}

// The shipped package names its pack's game as "*": switching it on, picking
// a folder and switching replacements back on each check the pack against the
// running game's id, or against "game" when the game has none.
TEST_F(ModLauncherProvider, TheShippedTexturePackageChecksEachEditForTheRunningGame) {
    const char *const package = "psx.enhancement.hd-textures", *const feature = "hd-textures";
    fs::create_directories(root / "mods" / "bundled");
    // Copies the package from the source tree, so the manifest that ships is the one tested. It
    // must be in place before the runtime is initialised in the loop.
    fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled" / package, root / "mods" / "bundled" / package,
             fs::copy_options::recursive);
    const LodrenLauncherCModProvider &mods = table();
    const auto set_path = [&](const fs::path &folder) {
        return mods.feature_resource_set_path(nullptr, package, feature, "pack", folder.c_str());
    };
    const auto stored = [&] { return state().manager.feature_resource_path(package, feature, "pack"); };
    // The empty string is a runtime without a game id; its pack folder must then be called "game".
    for (const char *game : {"SLPS-01234", ""}) {
        SCOPED_TRACE(game);
        const std::string folder_name = *game ? game : "game";
        // Separate parents for the two rounds, so a pack made for the first game cannot be found
        // in the second.
        const fs::path packs = root / ("packs_" + folder_name);
        std::string failure;
        ASSERT_TRUE(mod_runtime_initialize(root / "mods", game, 0x80010000u, {}, &failure)) << failure;
        texture_install_forget();
        EXPECT_EQ(enable(package, feature), 0) << "no pack yet";
        EXPECT_FALSE(state().manager.feature_enabled(package, feature));

        // A sound pack in all but its name, so the refusal can only be about the game it is for.
        const fs::path wrong = make_pack(packs / "SLUS-99999");
        EXPECT_EQ(set_path(wrong), 0);
        EXPECT_NE(error().find("Incompatible or unidentified pack"), std::string::npos) << error();
        const fs::path right = make_pack(packs / folder_name);
        // The parent now holds two packs, SLUS-99999 and the one for the running game. The check
        // has to choose by game id and not take the first folder it meets.
        ASSERT_EQ(set_path(packs), 1) << error();
        EXPECT_EQ(stored(), fs::absolute(right)) << "the parent folder stores the game's pack";
        ASSERT_EQ(enable(package, feature), 1) << error();

        // Stored unchecked while replacements are off; switching them on checks it.
        ASSERT_EQ(mods.feature_set_option(nullptr, package, feature, "replacements", "false"), 1) << error();
        // The same folder that was refused above is accepted here, because with replacements off
        // nothing is checked. It is the next switch that has to refuse it.
        ASSERT_EQ(set_path(wrong), 1) << error();
        EXPECT_EQ(mods.feature_set_option(nullptr, package, feature, "replacements", "true"), 0);
        EXPECT_NE(error().find("Incompatible or unidentified pack"), std::string::npos) << error();
        ASSERT_EQ(set_path(right), 1) << error();
        EXPECT_EQ(mods.feature_set_option(nullptr, package, feature, "replacements", "true"), 1) << error();
        // Leaves the feature off, as the next round begins by expecting a refused switch and a
        // disabled feature.
        ASSERT_EQ(enable(package, feature, 0), 1) << error();
    }
}

// Whichever way a folder comes to stand for the pack (picked with
// replacements off, or written in state.toml and then switched on), the
// selection ends up holding the pack folder the check settled on: the
// folder the session is given.
TEST_F(ModLauncherProvider, EveryRouteStoresThePackFolderTheCheckSettlesOn) {
    const LodrenLauncherCModProvider &mods = table();
    // Three levels below the folder that gets picked, so the search has to go deeper than the
    // direct children.
    const fs::path pack = fs::absolute(make_pack(root / "packs" / "a" / "b" / "SLPS-01234"));
    const fs::path packs = root / "packs";
    const auto stored = [] { return state().manager.feature_resource_path("psx.hd-textures", "main", "folder"); };
    // Puts the parent folder into the selection behind the provider's back, as a hand edit of
    // state.toml would: no check runs and the path is not replaced by the pack's. A failing ASSERT
    // leaves only this lambda.
    const auto hand_edited = [&] {
        std::string failure;
        ASSERT_TRUE(state().manager.set_feature_resource_path("psx.hd-textures", "main", "folder", packs, &failure))
            << failure;
    };
    // Each route sets up its own starting state and returns the result of the last edit, the one
    // that has to settle the path.
    struct Route {
        const char *what;
        std::function<int()> take;
    };
    const Route routes[] = {
        {"picked while replacements are off",
         [&] {
             // The check does not decide whether the path is accepted here, but a parent that does
             // contain a pack is still replaced by the pack's folder.
             EXPECT_EQ(mods.feature_set_option(nullptr, "psx.hd-textures", "main", "replacements", "false"), 1);
             return mods.feature_resource_set_path(nullptr, "psx.hd-textures", "main", "folder", packs.c_str());
         }},
        {"replacements switched on",
         [&] {
             EXPECT_EQ(mods.feature_set_option(nullptr, "psx.hd-textures", "main", "replacements", "false"), 1);
             hand_edited();
             return mods.feature_set_option(nullptr, "psx.hd-textures", "main", "replacements", "true");
         }},
        {"the feature switched on",
         [&] {
             // The feature must be off first, or switching it on would change nothing and the
             // route would not be exercised.
             EXPECT_EQ(enable("psx.hd-textures", "main", 0), 1) << error();
             hand_edited();
             return enable("psx.hd-textures", "main");
         }},
    };
    for (const Route &route : routes) {
        SCOPED_TRACE(route.what);
        // Set straight in the manager, so that each route starts with replacements on and no check
        // has settled a path beforehand.
        ASSERT_TRUE(state().manager.set_feature_option("psx.hd-textures", "main", "replacements", "true"));
        EXPECT_EQ(route.take(), 1) << error();
        EXPECT_EQ(stored(), pack);
        // The file is searched as well as the memory, because a path settled only in memory would
        // be lost at the next start.
        EXPECT_NE(provider_bytes(state_file).find(pack.string()), std::string::npos) << "and saved";
        ASSERT_EQ(enable("psx.hd-textures", "main"), 1) << error();
        LodrenLauncherCModResource resource{};
        ASSERT_EQ(mods.feature_resource_get(nullptr, "psx.hd-textures", "main", 0, &resource), 1);
        // What the page lists must be the pack folder too, not the parent the user picked.
        EXPECT_STREQ(resource.path, pack.c_str());
        EXPECT_EQ(resource.ready, 1) << resource.status;
    }
    // A refused switch changes nothing in memory either.
    std::string failure;
    // Back to replacements off and the parent folder, again without a check. Removing the only
    // image then makes the pack fail.
    ASSERT_TRUE(state().manager.set_feature_option("psx.hd-textures", "main", "replacements", "false", &failure));
    ASSERT_TRUE(state().manager.set_feature_resource_path("psx.hd-textures", "main", "folder", packs, &failure));
    fs::remove(pack / "replacements" / mod_launcher_provider_test::kImage);
    EXPECT_EQ(mods.feature_set_option(nullptr, "psx.hd-textures", "main", "replacements", "true"), 0);
    // The path must still be the parent. Settling it before the verdict would leave half of a
    // refused edit behind.
    EXPECT_EQ(stored(), packs);
    EXPECT_EQ(state().manager.feature_option_value("psx.hd-textures", "main", "replacements"), "false");
}

// A refused pack mended on disk is accepted by the next switch, without a
// restart; the verdict the page lists follows.
TEST_F(ModLauncherProvider, SwitchingOnChecksThePackAsItStandsNow) {
    const LodrenLauncherCModProvider &mods = table();
    const fs::path pack = make_pack(root / "packs" / "SLPS-01234");
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, "psx.hd-textures", "main", "folder", pack.c_str()), 1)
        << error();
    // The original bytes, kept so that the pack can be mended without making it again.
    const std::string good = provider_bytes(pack / "replacements" / mod_launcher_provider_test::kImage);
    provider_put(pack / "replacements" / mod_launcher_provider_test::kImage, "not an image");
    // The empty string stands for switching the whole feature on, the other value for switching
    // its option on. The body is shared because both must judge the folder afresh.
    for (const char *option : {"", "replacements"}) {
        SCOPED_TRACE(*option ? "replacements switched on" : "the feature switched on");
        ASSERT_EQ(enable("psx.hd-textures", "main", 0), 1) << error();
        ASSERT_TRUE(state().manager.set_feature_option("psx.hd-textures", "main", "replacements",
                                                       *option ? "false" : "true"));
        // With the option off the feature can be enabled over the broken pack. This leaves the
        // option's switch as the one edit that triggers the check.
        if (*option) ASSERT_EQ(enable("psx.hd-textures", "main"), 1) << error();
        const auto switch_on = [&] {
            return *option ? mods.feature_set_option(nullptr, "psx.hd-textures", "main", "replacements", "true")
                           : enable("psx.hd-textures", "main");
        };
        // Broken again on purpose: the first round ended with a mended image.
        provider_put(pack / "replacements" / mod_launcher_provider_test::kImage, "not an image");
        EXPECT_EQ(switch_on(), 0);
        const std::string refused = "Not installed - Invalid image " + std::string(mod_launcher_provider_test::kImage);
        // A match at position 0 is a test for the start of the text; whatever follows the image
        // name is left open.
        EXPECT_EQ(error().rfind(refused, 0), 0u) << error();
        provider_put(pack / "replacements" / mod_launcher_provider_test::kImage, good);
        // Nothing was initialised or forgotten since the refusal, so a remembered verdict would
        // still say no.
        EXPECT_EQ(switch_on(), 1) << error();
        LodrenLauncherCModResource resource{};
        ASSERT_EQ(mods.feature_resource_get(nullptr, "psx.hd-textures", "main", 0, &resource), 1);
        EXPECT_EQ(resource.ready, 1) << resource.status;
    }
}

// "Clear selection" hands the resource back to its default: none for a
// plain folder, the generated pack folder for the shipped texture package.
TEST_F(ModLauncherProvider, AnEmptyPathClearsTheSelectionToTheDefault) {
    const LodrenLauncherCModProvider &mods = table();
    fs::create_directories(root / "folder");
    // Enabled before the edits, so that clearing is tried on a resource in use.
    ASSERT_EQ(enable("aa.demo", "alpha"), 1) << error();
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, "aa.demo", "alpha", "dir", (root / "folder").c_str()), 1)
        << error();
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, "aa.demo", "alpha", "dir", ""), 1) << error();
    // "dir" has no default in the manifest, so nothing is left to fall back on and the path is
    // empty.
    EXPECT_EQ(state().manager.feature_resource_path("aa.demo", "alpha", "dir"), fs::path());
    EXPECT_EQ(provider_bytes(state_file).find((root / "folder").string()), std::string::npos) << "gone from state.toml";
    // Clearing is checked like any other edit: an unknown resource is an error and not a silent
    // success.
    EXPECT_EQ(mods.feature_resource_set_path(nullptr, "aa.demo", "alpha", "nothing", ""), 0);
    EXPECT_EQ(error(), "unknown feature resource");

    const char *const package = "psx.enhancement.hd-textures", *const feature = "hd-textures";
    fs::create_directories(root / "mods" / "bundled");
    fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled" / package, root / "mods" / "bundled" / package,
             fs::copy_options::recursive);
    std::string failure;
    ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &failure)) << failure;
    // Read before a path is picked, so this is the default itself. It is built from the mods
    // folder and the game id, and no such folder has been made here.
    const fs::path generated = state().manager.feature_resource_path(package, feature, "pack");
    EXPECT_EQ(generated, fs::absolute(root / "mods" / "texture-packs" / "SLPS-01234"));
    const fs::path pack = make_pack(root / "packs" / "SLPS-01234");
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, package, feature, "pack", pack.c_str()), 1) << error();
    ASSERT_EQ(mods.feature_resource_set_path(nullptr, package, feature, "pack", ""), 1) << error();
    // Back to the generated folder rather than to an empty path, which shows that clearing removes
    // the user's choice and not the default.
    EXPECT_EQ(state().manager.feature_resource_path(package, feature, "pack"), generated);
}

// A package whose savestates must stay apart, over a file it gives no digest
// for: PLAY's commit says so, instead of the session start.
TEST_F(ModLauncherProvider, PlayRefusesASaveStateScopeTheSessionCouldNotKeep) {
    const fs::path package = root / "mods" / "installed" / "cc.isolated" / "1.0.0";
    // The file exists and can be read; what is missing is a digest for it in the manifest.
    // Isolated savestates need one to know the content they belong to.
    provider_put(package / "notes.txt", "kept apart\n");
    provider_put(package / "manifest.toml",
                 "format_version = 11\nid = \"cc.isolated\"\nversion = \"1.0.0\"\nname = \"Isolated\"\n"
                 "save_compatibility = \"isolated\"\n[[target]]\ngame_id = \"SLPS-01234\"\n[[feature]]\nid = \"main\"\n"
                 "name = \"Main\"\n[[resource]]\nfeature = \"main\"\nid = \"notes\"\nlabel = \"Notes\"\n"
                 "default = \"notes.txt\"\n");
    std::string failure;
    // SetUp initialised before this package existed, so the runtime has to read the folder again.
    ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &failure)) << failure;
    const LodrenLauncherCModProvider &mods = table();
    // The same disc and the same package, switched off: the refusal below can only come from
    // switching it on.
    EXPECT_EQ(mods.commit(nullptr, (root / "disc.bin").c_str()), 1) << "switched off: " << error();
    ASSERT_EQ(enable("cc.isolated", "main"), 1) << error();
    EXPECT_EQ(mods.commit(nullptr, (root / "disc.bin").c_str()), 0);
    EXPECT_EQ(error(), "cannot establish save-state scope: Isolated save states require a verified content plan");
}

// A damaged state.toml leaves the table without packages, and its page
// notice says where the file went.
TEST_F(ModLauncherProvider, TheRunWithoutModsSaysWhyOnTheModsPage) {
    const LodrenLauncherCModProvider &mods = table();
    EXPECT_EQ(mods.load_diagnostic_count(nullptr), 0);
    // The table header lacks its closing bracket, so the whole file is not valid TOML.
    provider_put(state_file, "format_version = 2\n[[feature]\n");
    std::string failure;
    EXPECT_FALSE(mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &failure));
    // No package is listed although the manifests are intact: without a readable selection the run
    // goes on without mods instead of guessing one.
    EXPECT_EQ(mods.package_count(nullptr), 0);
    EXPECT_EQ(mods.feature_count(nullptr), 0);
    ASSERT_EQ(mods.load_diagnostic_count(nullptr), 1);
    LodrenLauncherCModDiagnostic notice{};
    ASSERT_EQ(mods.load_diagnostic_get(nullptr, 0, &notice), 1);
    EXPECT_EQ(mods.load_diagnostic_get(nullptr, 1, &notice), 0);
    const std::string told = "The mod selection in " + state_file.string() + " could not be read";
    // Only the start of the message is fixed, since the parser's own words may follow.
    EXPECT_EQ(std::string(notice.message).rfind(told, 0), 0u) << notice.message;
    // The record names the moved file, ending in ".bad", so the player can find and mend the old
    // selection.
    EXPECT_STREQ(notice.resource, (state_file.string() + ".bad").c_str());
    EXPECT_STREQ(notice.other_package, "") << "about no package";
    EXPECT_EQ(mods.feature_enable(nullptr, "aa.demo", "alpha", 1), 0) << "nothing to edit";
    // Writing a new file here would replace the player's choices with an empty selection.
    EXPECT_FALSE(fs::exists(state_file)) << "and nothing written in its place";
    // The damaged file is out of the way, so the next start succeeds and the notice must go with
    // it.
    ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &failure)) << failure;
    EXPECT_EQ(mods.load_diagnostic_count(nullptr), 0);
}

TEST_F(ModLauncherProvider, EditsReachStateTomlWithItsDigest) {
    const LodrenLauncherCModProvider &mods = table();
    // The quick menu's switch is saved by the package manager itself; it
    // neither resolves again nor touches the error.
    const auto quick_in_file = [&] {
        // Reads the file with Python's own TOML parser, so a writing mistake that our reader would
        // forgive still fails. The exit code is 0 only if the entry for aa.demo/alpha is there and
        // true.
        const std::string script = std::string(VX_PYTHON3) +
                                   " -c \"import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb'));"
                                   " sys.exit(0 if d.get('quick_mods',{}).get('aa.demo/alpha') else 1)\" '" +
                                   state_file.string() + "'";
        return guarded_system(script) == 0;
    };
    // A marker: finding it after the quick switch shows that the switch did not clear or replace
    // the error. The ordinary edit further down does clear it.
    state().last_error = "earlier";
    ASSERT_EQ(mods.feature_set_quick(nullptr, "aa.demo", "alpha", 1), 1);
    EXPECT_EQ(error(), "earlier");
    EXPECT_EQ(feature(0).quick_visible, 1);
    EXPECT_TRUE(quick_in_file());
    EXPECT_EQ(mods.feature_set_quick(nullptr, "aa.demo", "nope", 1), 0);
    EXPECT_EQ(error(), "unknown feature: aa.demo/nope");
    ASSERT_EQ(enable("aa.demo", "alpha"), 1) << error();
    EXPECT_EQ(error(), "");
    // The edit rewrites the whole file, which would drop the quick menu's entry if the writer knew
    // only the features.
    EXPECT_TRUE(quick_in_file()) << "a later edit keeps it";
    // Looked up after the last edit, so the record has to follow each save; a digest from the
    // earlier quick switch would not match the file.
    const auto recorded = state().selection_files.find(state_file);
    ASSERT_NE(recorded, state().selection_files.end());
    EXPECT_EQ(recorded->second, "sha256:" + sha256sum(state_file));

    // A failed save puts the edit back: a later save must not write it.
    const std::string saved = provider_bytes(state_file);
    fs::remove(state_file);
    // A folder with something in it stands where the file should be, so the save cannot replace it
    // and has to fail.
    fs::create_directories(state_file / "blocker");
    EXPECT_EQ(enable("aa.demo", "alpha", 0), 0);
    EXPECT_NE(error(), "");
    // Memory must match the last good file again. Otherwise the next successful save, perhaps for
    // another edit, would quietly switch the feature off.
    EXPECT_TRUE(state().manager.feature_enabled("aa.demo", "alpha")) << "the edit was undone";
    // This call has no page to show an error on, so its failure is looked for on stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_save_selection(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vexilcast: mods: could not save state.toml: "),
              std::string::npos);
    fs::remove_all(state_file);
    ASSERT_EQ(psx_mod_save_selection(), 1);
    // Equal to the bytes from before the failed edit, which proves that the undo was complete and
    // that saving the same selection gives the same file.
    EXPECT_EQ(provider_bytes(state_file), saved);
    EXPECT_EQ(psx_mod_feature_enable("aa.demo", nullptr, 1), 0);
    EXPECT_EQ(psx_mod_feature_set_option("aa.demo", "alpha", "lock", "true"), 1);
}

TEST_F(ModLauncherProvider, LobbyViewListsEveryFeatureWithoutAProfile) {
    // Set for the whole process; TearDown switches it back.
    mod_runtime_set_netplay_lobby_view(true);
    EXPECT_EQ(table().feature_count(nullptr), 4) << "no title profile names a loading feature";
}

TEST_F(ModLauncherProvider, NetplayCommitWithoutProfileOrNegotiationPlaysWithoutMods) {
    // Without negotiation the players cannot agree on content. The commit then succeeds with an
    // empty plan although alpha, which has a patch, is selected locally.
    mod_runtime_set_netplay_content_negotiation(false);
    ASSERT_EQ(enable("aa.demo", "alpha"), 1) << error();
    state().last_error = "stale";
    EXPECT_EQ(table().commit_netplay(nullptr, (root / "disc.bin").c_str()), 1);
    EXPECT_STREQ(table().error(nullptr), "");
    // The commit's result alone would not show that the selected patch was left out; the list of
    // writes does.
    EXPECT_TRUE(state().committed.writes.empty());
}

// Does without the fixture, whose SetUp would initialise the runtime. The flag is cleared by hand
// because another test in the same process may have set it.
TEST(ModLauncherProviderIdle, SaveBeforeInitialisationWritesNothing) {
    const fs::path dir = vx_test_process_dir("vx_mod_provider_idle");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path cwd = fs::current_path();
    // An empty working folder catches a file written under a relative path. The old one is
    // restored before the final expectation; later tests depend on it.
    fs::current_path(dir);
    state().initialized = false;
    EXPECT_EQ(psx_mod_save_selection(), 0);
    EXPECT_EQ(table().install(nullptr, "x.zorbel"), 0);
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(FeatureCsv, ListsAsTheHostSendsThem) {
    // A comma separates features, '=' starts a feature's options, '+' separates options and '~'
    // parts an option from its value. So "b=level~4+" sets level to 4, and the trailing '+' does
    // no harm. In "level~5++lock~true" the empty item is an error, but 5 has been applied by then
    // and stays. When a feature appears twice the first entry counts: 6, not 7.
    const struct {
        const char *list;
        const char *feature;
        // Names match as a whole: "ab" does not ask for "a", and "level" is an option inside b's
        // entry and no feature.
        bool wanted;
        bool applies;
        const char *error;      // after a failing apply
        const char *level;      // the value afterwards
    } cases[] = {
        {"a,b=level~1+lock~true", "b", true, true, "", "1"},
        {"a,b=level~1+lock~true", "a", true, true, "", "3"},
        {"a,b=level~1+lock~true", "level", false, true, "", "3"},
        {"ab", "a", false, true, "", "3"},
        {"", "a", false, true, "", "3"},
        {"b=", "b", true, true, "", "3"},
        {"b=level~4+", "b", true, true, "", "4"},
        {"b=level~5++lock~true", "b", true, false, "aa.demo/b: malformed option in netplay mod plan", "5"},
        {"b=~5", "b", true, false, "aa.demo/b: malformed option in netplay mod plan", "3"},
        {"b=level", "b", true, false, "aa.demo/b: malformed option in netplay mod plan", "3"},
        {"b=level~6,b=level~7", "b", true, true, "", "6"},
        {"b=tag~a=b", "b", true, true, "", "3"},
        {"b=nope~1", "b", true, false, "unknown feature option", "3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.feature);
        EXPECT_EQ(feat_csv_wants(c.list, c.feature), c.wanted);
        // A new manager for each case, so that level starts from its default of 3 again.
        ModPackageManager manager{fs::path()};
        mod_selection_util::add(manager.catalog, mod_selection_util::feature_list_package("aa.demo"));
        std::string error;
        EXPECT_EQ(feat_csv_apply_options(manager, "aa.demo", c.feature, c.list, &error), c.applies);
        EXPECT_EQ(error, c.error);
        // Read from b even where the case applies "a": options written for b must not be applied
        // while another feature is handled.
        EXPECT_EQ(manager.feature_option_value("aa.demo", "b", "level"), c.level);
        // The value itself contains '=', so only the first one in an entry may end the feature's
        // name.
        if (std::strcmp(c.list, "b=tag~a=b") == 0) EXPECT_EQ(manager.feature_option_value("aa.demo", "b", "tag"), "a=b");
    }
    std::string name, value;
    // The split leaves the rest untouched: later '=' and '~' signs stay in the value for the
    // option parser.
    feat_token_split("b=x~1=2", name, value);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(value, "x~1=2");
}
