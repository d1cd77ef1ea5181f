// The HD Textures package dumping the demo's textures into a folder that is
// full, through the executable with a hidden OpenGL context: the failure is
// said once however often dumping tries again, and the dumps appear once
// there is room. The program runs from a copy in the test's own folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "debug_test_client.h"
#include "piped_child.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace hd_dump_failures_e2e_test {

using piped_demo::count_of;
using piped_demo::DemoRun;
using piped_demo::wait_until;

// A dumped texture is a few kilobytes: a limit of 1 KiB leaves no room for
// any (the run keeps no cards, which would need 128 KiB).
constexpr long long FULL = 1024;

TEST(HdDumpFailures, AFullDumpFolderIsSaidOnceAndDumpingResumesWhenThereIsRoom) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "a hidden OpenGL context needs a display";
    const fs::path root = vx_test_process_dir("vx_hd_dump_failures_");
    const fs::path bin = root / "bin";
    const fs::path exe = copy_program(VX_VEXILCAST_EXE, bin);
    fs::create_directories(bin / "mods" / "bundled");
    fs::copy(fs::path(VX_VEXILCAST_EXE).parent_path() / "mods" / "bundled", bin / "mods" / "bundled",
             fs::copy_options::recursive);
    fs::create_directories(root / "home");
    // The pack is made for the running game, which has no id: its folder is "game".
    const fs::path pack = root / "packs" / "game";
    fs::create_directories(pack);
    std::ofstream(bin / "mods" / "state.toml")
        << "format_version = 2\n[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\n"
        << "enabled = true\nvalues = { replacements = \"false\", dump = \"true\" }\nresources = { pack = \""
        << pack.string() << "\" }\n";
    std::ofstream(bin / "settings.toml") << "[memcard]\nenable1 = false\nenable2 = false\n";

    DemoRun run(exe, root, "run", false, FULL, "--headless-opengl");
    ASSERT_TRUE(run.started());
    const std::string paused = "; texture dumps pause until a write succeeds\n";
    ASSERT_TRUE(wait_until([&] { return run.has(paused); }, 90)) << run.output();
    const std::string out = run.output();
    const std::size_t line = out.rfind('\n', out.find(paused)) + 1;
    const std::string said = out.substr(line, out.find(paused) - line);
    EXPECT_EQ(said.rfind("vexilcast: " + (pack / "dumps").string() + "/", 0), 0u) << said;
    EXPECT_NE(said.find(".png: cannot write texture dump PNG: File too large"), std::string::npos) << said;
    // Dumping tries again every two seconds or so: five or more times in 600 frames, still said once.
    ASSERT_TRUE(debug_wait_frame(run.port(), run.frame() + 600)) << run.output();
    EXPECT_EQ(count_of(run.output(), paused), 1u) << run.output();

    ASSERT_TRUE(run.child().set_file_size_limit(-1));
    const std::string resumed = "vexilcast: " + pack.string() + ": texture dumps are written again\n";
    ASSERT_TRUE(wait_until([&] { return run.has(resumed); }, 90)) << run.output();
    std::size_t dumps = 0;
    for (const auto &entry : fs::directory_iterator(pack / "dumps")) dumps += entry.path().extension() == ".png";
    EXPECT_GT(dumps, 0u);
    EXPECT_EQ(count_of(run.output(), resumed), 1u) << run.output();
    EXPECT_EQ(count_of(run.output(), paused), 1u) << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
}

}  // namespace hd_dump_failures_e2e_test
