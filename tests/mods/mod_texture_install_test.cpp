// Texture-pack verdicts of mod features against real pack folders, checked
// by the textures library's own check; plan installation through a commit.
#include "mod_texture_install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_guard.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "test_temp_dir.h"
#include "texture_pack_install.h"

#ifndef VX_PYTHON3
#define VX_PYTHON3 "python3"
#endif

using namespace VexilCastV4;

namespace mod_texture_install_test {

namespace fs = std::filesystem;

const char *const kImage = "texupload-C16-0000000000000001-32x16-0-0-32x16.png";

// "main" brings a pack through its folder resource, "plain" only a folder.
const std::string kManifest = R"(format_version = 11
id = "psx.hd-textures"
version = "1.0.0"
name = "HD textures"
[[target]]
game_id = "SLPS-01234"
[[feature]]
id = "main"
name = "Main"
default_enabled = true
[[feature]]
id = "plain"
name = "Plain"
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
[[resource]]
feature = "plain"
id = "notes"
label = "Notes"
format = "directory"
)";

void put(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void activation() {}

class ModTextureInstall : public testing::Test {
protected:
    void SetUp() override {
        mod_clear_registered_plugins();
        ASSERT_TRUE(mod_register_activation_plugin("psx.hd-textures", activation));
        texture_install_set_folder_check(gpu_hd_textures_validate_install);
        texture_install_forget();
        root = vx_test_process_dir("vx_mod_texture_install_") /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        put(root / "mods" / "installed" / "psx.hd-textures" / "1.0.0" / "manifest.toml", kManifest);
        put(root / "disc.bin", "disc image");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &error)) << error;
        package = state().manager.selected_package("psx.hd-textures");
        ASSERT_NE(package, nullptr);
    }
    void TearDown() override {
        mod_clear_registered_plugins();
        texture_install_set_folder_check(nullptr);
        texture_install_forget();
    }

    // A valid one-image pack for the game, chosen for "main".
    fs::path choose_pack() {
        const fs::path pack = root / "packs" / "SLPS-01234";
        const std::string command = std::string(VX_PYTHON3) + " " + VX_PACK_IMAGES + " images '" + pack.string() +
                                    "' 'replacements/" + kImage + ":64:32:png:7'";
        EXPECT_EQ(guarded_system(command), 0) << command;
        std::string error;
        EXPECT_TRUE(state().manager.set_feature_resource_path("psx.hd-textures", "main", "folder", pack, &error))
            << error;
        return pack;
    }

    bool check(const std::string &feature, bool force, std::string *error = nullptr) {
        std::string ignored;
        return texture_install_check(*package, feature, error ? *error : ignored, force);
    }

    fs::path root;
    const ModPackage *package = nullptr;
};

}  // namespace mod_texture_install_test

using namespace mod_texture_install_test;

TEST_F(ModTextureInstall, FeatureVerdicts) {
    std::string error = "untouched";
    EXPECT_TRUE(check("plain", true, &error)) << "a feature without texture packs";
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(check("main", false, &error));
    EXPECT_EQ(error, "No texture pack installed") << "no folder is chosen";
    ASSERT_TRUE(state().manager.set_feature_option("psx.hd-textures", "main", "replacements", "false"));
    EXPECT_TRUE(check("main", true)) << "replacements off need no pack";

    texture_install_set_folder_check(nullptr);
    ASSERT_TRUE(state().manager.set_feature_option("psx.hd-textures", "main", "replacements", "true"));
    EXPECT_FALSE(check("main", true, &error));
    EXPECT_EQ(error, "Not installed - texture-pack checks are not available");
}

// A verdict outlives a change on disk until a forced check or a new folder;
// plan installation always forces it.
TEST_F(ModTextureInstall, PlanInstallationChecksThePackAfresh) {
    const fs::path pack = choose_pack();
    const fs::path image = pack / "replacements" / kImage;
    const std::string good = contents(image);
    std::string error;
    ASSERT_TRUE(check("main", false, &error)) << error;
    EXPECT_EQ(error, "");
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    EXPECT_TRUE(state().plan_installed);
    ASSERT_EQ(state().committed.plugins.size(), 1u);
    const std::string fingerprint = mod_runtime_fingerprint();

    mod_texture_install_test::put(image, "no longer an image");
    EXPECT_TRUE(check("main", false)) << "the cached verdict stands";
    EXPECT_FALSE(mod_runtime_commit(root / "disc.bin", &error, true));
    const std::string refused = "Not installed - Invalid image " + std::string(kImage) + ": ";
    EXPECT_EQ(error.rfind(refused, 0), 0u) << error;
    EXPECT_GT(error.size(), refused.size()) << "the decoder's reason follows";
    EXPECT_EQ(mod_runtime_fingerprint(), fingerprint) << "the installed plan stays";
    EXPECT_FALSE(check("main", false)) << "the forced verdict replaced the cached one";

    mod_texture_install_test::put(image, good);
    EXPECT_FALSE(check("main", false));
    texture_install_forget();
    EXPECT_TRUE(check("main", false, &error)) << error;
    EXPECT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
}

namespace mod_texture_install_test {

int g_checks = 0;
int counting_check(const char *folder, const char *game_id, char *pack_folder, std::size_t pack_folder_size,
                   char *status, std::size_t status_size) {
    ++g_checks;
    return gpu_hd_textures_validate_install(folder, game_id, pack_folder, pack_folder_size, status, status_size);
}

}  // namespace mod_texture_install_test

// A state file naming a parent folder of the pack: the commit settles on the
// pack's own folder before it resolves, so the plan's resource, the saved
// selection and what the plug-in configures are that folder, and the pack
// is decoded once for the commit. Only the pack the check accepted, a pack
// folder for the game not yet filled, or the generated default, may have
// folders made in it.
TEST_F(ModTextureInstall, ACommitResolvesThePackFolderTheCheckSettlesOn) {
    const fs::path pack = fs::absolute(choose_pack());
    const fs::path parent = pack.parent_path().parent_path();
    std::string error;
    ASSERT_TRUE(state().manager.set_feature_resource_path("psx.hd-textures", "main", "folder", parent, &error));
    texture_install_set_folder_check(counting_check);
    g_checks = 0;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    EXPECT_EQ(g_checks, 1) << "one check for the whole commit";
    EXPECT_EQ(state().manager.feature_resource_path("psx.hd-textures", "main", "folder"), pack);
    ASSERT_EQ(state().committed.resources.size(), 1u);
    EXPECT_EQ(state().committed.resources[0].path, pack);
    EXPECT_NE(contents(root / "mods" / "state.toml").find(pack.string()), std::string::npos);

    const ModPackageManager &m = state().manager;
    EXPECT_TRUE(texture_pack_folder_may_grow(m, "psx.hd-textures", "main", "folder", pack.string()));
    EXPECT_FALSE(texture_pack_folder_may_grow(m, "psx.hd-textures", "main", "folder", parent.string()))
        << "a folder the check did not accept as it stands";
    EXPECT_FALSE(texture_pack_folder_may_grow(m, "psx.hd-textures", "main", "nothing", pack.string()));
    // A pack folder for the game being made may grow before it holds a pack.
    const fs::path making = root / "My Pack";
    fs::create_directories(making);
    EXPECT_FALSE(texture_pack_folder_may_grow(m, "psx.hd-textures", "main", "folder", making.string()));
    mod_texture_install_test::put(making / "texture-pack.toml", "game_ids = [\"slps_012.34\"]\n");
    EXPECT_TRUE(texture_pack_folder_may_grow(m, "psx.hd-textures", "main", "folder", making.string()));
    texture_install_forget();
    EXPECT_TRUE(texture_pack_folder_may_grow(m, "psx.hd-textures", "main", "folder", (root / "SLPS-01234").string()))
        << "named for the game";

    // The next commit checks afresh, once again.
    g_checks = 0;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    EXPECT_EQ(g_checks, 1);
}
