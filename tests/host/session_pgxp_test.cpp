// The session start's line about geometry corrections, from the environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include "child_run.h"

namespace fs = std::filesystem;

// Its own namespace: the program's sources also compile as one unit.
namespace session_pgxp_test {

namespace {

// A search for a fixed part, so the program may print other lines before and after it without
// disturbing the test.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

#ifdef VX_GUEST_SUITE_END_ROM
TEST(SessionPgxp, CorrectionsLineFollowsTheEnvironment) {
    const fs::path root = fs::temp_directory_path() / ("vx_session_pgxp_" + std::to_string(::getpid()));
    // copy_file throws when its target exists, so a folder left by an earlier process with the
    // same id has to go first.
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    const fs::path exe = root / "bin" / "vexilcast";
    fs::copy_file(VX_VEXILCAST_EXE, exe);
    const std::vector<std::string> args = {"--headless", "--bios", VX_GUEST_SUITE_END_ROM};

    // Perspective texturing has no variable here, so the expected line reports it as off beside
    // the two settings that are on.
    const ChildResult on = run_child(
        exe, args, {"SDL_AUDIO_DRIVER=dummy", "PSX_GEOMETRY_CORRECTION=1", "PSX_PGXP_CULLING=1"}, root);
    EXPECT_TRUE(has(on.out, "vexilcast: geometry correction on, perspective texturing off, precise culling (needs an "
                            "internal resolution of 2x or more to be visible)\n"))
        << on.out;
    // The control run: the same arguments without the two settings. The exit codes are compared
    // with each other, not with 0.
    const ChildResult off = run_child(exe, args, {"SDL_AUDIO_DRIVER=dummy"}, root);
    EXPECT_FALSE(has(off.out, "vexilcast: geometry correction")) << off.out;
    EXPECT_EQ(on.code, off.code);
    fs::remove_all(root);
}
#endif

}  // namespace

}  // namespace session_pgxp_test
