// --headless-opengl through main: the hidden window's real context validates
// the OpenGL backend and the session goes on to boot the guest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/child_run.h"

namespace fs = std::filesystem;

namespace {

// Starts the real executable as a child process with --headless-opengl and judges it by its exit
// code, its output or a log it writes. Each test builds a scratch directory named after its
// process id, copies the executable into its bin folder, hands the scratch root to run_child and
// deletes the tree at the end. Without a DISPLAY the tests skip, because its value is passed on in
// the child's environment list.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(GlHeadless, HiddenContextValidatesAndTheGuestBoots) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = fs::temp_directory_path() / ("vx_gl_headless_" + std::to_string(::getpid()));
    // copy_file throws when its target exists, so a tree left under the same process id has to go
    // first.
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    const fs::path exe = root / "bin" / "vexilcast";
    fs::copy_file(VX_VEXILCAST_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all);
    // With byte 0 set, the first little-endian word is 0x00000008, and the zero word after it is a
    // nop in the jump's delay slot.
    std::string bios(512 * 1024, '\0');
    bios[0] = 0x08;  // jr $zero: the BIOS returns at once
    // The temporary stream closes at the end of this statement, so the whole image is written
    // before the child opens it.
    std::ofstream(root / "ok.bin", std::ios::binary) << bios;

    const ChildResult r = run_child(exe, {"--headless-opengl", "--bios", "ok.bin"},
                                    {std::string("DISPLAY=") + display, "SDL_AUDIO_DRIVER=dummy"}, root);
    EXPECT_TRUE(has(r.out, "vexilcast: renderer = opengl (opengl)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast: OpenGL context created (")) << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast: GL GPU pipeline ready (internal scale 1x")) << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"))
        << r.out << r.err;
    EXPECT_TRUE(has(r.out, "vexilcast runtime: executing from PC=0xBFC00000\n")) << r.out;
    EXPECT_FALSE(has(r.err, "refusing fallback")) << r.err;
    EXPECT_EQ(r.code, 0) << r.err;  // the guest's top-level code returned

    // A driver that offers no 3.3 core context: the mode refuses, never software.
    const ChildResult refused =
        run_child(exe, {"--headless-opengl", "--bios", "ok.bin"},
                  {std::string("DISPLAY=") + display, "SDL_AUDIO_DRIVER=dummy", "MESA_GL_VERSION_OVERRIDE=3.0"}, root);
    EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
    EXPECT_TRUE(has(refused.out, "vexilcast: GL context creation failed (")) << refused.out;
    EXPECT_TRUE(has(refused.err, "vexilcast: hidden OpenGL validation unavailable; refusing fallback\n")) << refused.err;
    EXPECT_FALSE(has(refused.out, "executing from")) << refused.out;
    fs::remove_all(root);
}

#ifdef VX_GUEST_PGXP_DEPTH_ROM
// The session start hands the depth switch to the renderer: the triangle log
// shows both triangles of the guest program depth-tested, and neither without it.
TEST(GlHeadless, PgxpDepthSwitchReachesTheRenderer) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = fs::temp_directory_path() / ("vx_gl_headless_pgxp_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    const fs::path exe = root / "bin" / "vexilcast";
    fs::copy_file(VX_VEXILCAST_EXE, exe);
    const fs::path log = root / "tri.log";
    std::ofstream(root / "tri.log.on").put('1');
    // Runs the guest once and returns the third character of each log line that begins with "G ",
    // in file order, so two lines "G 1" give "11".
    auto triangles = [&](bool depth) {
        // A log left by the first run would add its lines to the second result or hide that
        // nothing was written.
        fs::remove(log);
        std::vector<std::string> env = {std::string("DISPLAY=") + display, "SDL_AUDIO_DRIVER=dummy",
                                        "PSX_GEOMETRY_CORRECTION=1", "PSX_PGXP_TRI_LOG=" + log.string()};
        if (depth) env.push_back("PSX_PGXP_DEPTH=1");
        const ChildResult r = run_child(exe, {"--headless-opengl", "--bios", VX_GUEST_PGXP_DEPTH_ROM}, env, root);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        std::ifstream in(log);
        std::string line, tested;
        while (std::getline(in, line))
            if (line.rfind("G ", 0) == 0) tested += line[2];
        return tested;
    };
    EXPECT_EQ(triangles(true), "11");
    // Geometry correction stays on here, so the depth variable is the one difference between the
    // runs.
    EXPECT_EQ(triangles(false), "00");
    fs::remove_all(root);
}
#endif

}  // namespace
