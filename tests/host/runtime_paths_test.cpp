#include "runtime_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path temp_folder(const std::string &name) {
    const fs::path dir = fs::temp_directory_path() / ("vx_host_test_" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Removes this process's scratch folders when the tests end.
class ScratchCleanup : public testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("vx_host_test_" + std::to_string(::getpid())), ec);
    }
};
const testing::Environment *const s_scratch_cleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

TEST(RuntimePaths, AbsoluteRuleAndResolve) {
    EXPECT_TRUE(VexilCastV4::host_path_is_absolute("/etc/game.toml"));
    EXPECT_FALSE(VexilCastV4::host_path_is_absolute("game.toml"));
    EXPECT_FALSE(VexilCastV4::host_path_is_absolute("C:game.toml"));
    EXPECT_EQ(VexilCastV4::host_resolve("/base", "/other/x"), fs::path("/other/x"));
    EXPECT_EQ(VexilCastV4::host_resolve("/base", "x"), fs::path("/base/x"));
    EXPECT_EQ(anchor_on_exe_dir(nullptr, ""), fs::path());
    EXPECT_EQ(sidecar_cfg_path(nullptr, "bios.cfg"), exe_dir_from_argv(nullptr) / "bios.cfg");
}

TEST(RuntimePaths, ExecutableFolderIsThisTestsFolder) {
    EXPECT_TRUE(fs::exists(exe_dir_from_argv("ignored") / "host_tests"));
}

TEST(RuntimePaths, RuntimeFilesAreFoundBesideOrAboveTheExecutable) {
    const fs::path two_up = exe_dir_from_argv(nullptr).parent_path().parent_path();
    const std::string name = "vx_probe_" + std::to_string(::getpid()) + ".toml";
    write_file(two_up / name, "x");
    const fs::path found = resolve_existing_runtime_path(name.c_str(), nullptr);
    fs::remove(two_up / name);
    EXPECT_EQ(found, two_up / name);
    EXPECT_EQ(resolve_existing_runtime_path(name.c_str(), nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("/nonexistent/vx.toml", nullptr), fs::path());
}

TEST(RuntimePaths, FindUpwardStartsFromAFilesFolder) {
    const fs::path root = temp_folder("upward");
    fs::create_directories(root / "a" / "b");
    write_file(root / "marker.txt", "m");
    write_file(root / "a" / "b" / "start.bin", "s");
    EXPECT_EQ(find_upward(root / "a" / "b" / "start.bin", "marker.txt"), root);
    EXPECT_EQ(find_upward(root / "a", "b"), root / "a");
    EXPECT_EQ(find_upward(root / "a", "no-such-file-anywhere.vx"), fs::path());
}

TEST(RuntimePaths, ScriptSearchStopsAtTheProjectRoot) {
    const fs::path root = temp_folder("project");
    const fs::path project = root / "project";
    const fs::path exe_dir = project / "build" / "bin";
    fs::create_directories(exe_dir);
    fs::create_directories(root / "tools");
    write_file(root / "tools" / "prepare_disc.py", "planted");
    write_file(project / "game.toml", "[game]\n");
    // The plain search would find the planted script above the project.
    EXPECT_EQ(find_upward(exe_dir, "tools/prepare_disc.py"), root);
    EXPECT_EQ(find_upward_to_project_root(exe_dir, "tools/prepare_disc.py"), fs::path());

    fs::create_directories(project / "tools");
    write_file(project / "tools" / "prepare_disc.py", "ours");
    EXPECT_EQ(find_upward_to_project_root(exe_dir, "tools/prepare_disc.py"), project);
    write_file(exe_dir / "prepare_disc.py", "beside");
    EXPECT_EQ(find_upward_to_project_root(exe_dir / "prepare_disc.py", "prepare_disc.py"), exe_dir);

    // Without a project root only the starting folder counts.
    fs::remove(project / "game.toml");
    EXPECT_EQ(find_upward_to_project_root(exe_dir, "tools/prepare_disc.py"), fs::path());
    EXPECT_EQ(find_upward_to_project_root(exe_dir, "prepare_disc.py"), exe_dir);
}

TEST(RuntimePaths, SplitPathArgumentsAreJoinedWhenTheyNameAFile) {
    const fs::path root = temp_folder("split");
    const std::string full = (root / "my  disc image.cue").string();  // two spaces
    write_file(full, "cue");
    // The shell split "my  disc image.cue" at its spaces.
    const std::string p0 = (root / "my").string();
    std::vector<std::string> args = {"vexilcast", "--disc", p0, "", "disc", "image.cue", "--bios", "b.bin"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    std::vector<std::string> storage;
    int index = 1;
    EXPECT_EQ(std::string(take_path_argument(int(argv.size()), argv.data(), index, storage)), full);
    EXPECT_EQ(index, 5);

    fs::remove(full);
    index = 1;
    EXPECT_EQ(std::string(take_path_argument(int(argv.size()), argv.data(), index, storage)), p0);
    EXPECT_EQ(index, 2);
}

TEST(RuntimePaths, PickingAFileWithoutADialogNamesTheOption) {
    std::string out = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("PlayStation BIOS", "PlayStation BIOS (*.bin)\0*.bin\0\0", out, "--bios"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: headless \u2014 cannot prompt for 'PlayStation BIOS'.\n"
              "  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n");
    EXPECT_EQ(out, "unchanged");
}

}  // namespace
