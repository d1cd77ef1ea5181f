// The demo shown in a real window: the pixels read back from the X server
// (not through GL) match between the OpenGL and the software presenters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "x_window_grab.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

namespace fs = std::filesystem;

namespace {

using x_window_grab::Grab;
using x_window_grab::channel_gap;
using x_window_grab::run_and_grab;

TEST(GlWindowPresent, DemoThroughOpenGlMatchesTheSoftwarePresenter) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = fs::temp_directory_path() / ("vx_gl_window_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::copy_file(VX_VEXILCAST_EXE, root / "bin" / "vexilcast");
    fs::permissions(root / "bin" / "vexilcast", fs::perms::owner_all);

    // SDL's OpenGL 2-D driver leaves nothing the X server can read back here.
    const Grab software = run_and_grab(root, "software", {"SDL_RENDER_DRIVER=software"});
    const Grab gl = run_and_grab(root, "opengl", {});
    const Grab gl_cpu = run_and_grab(root, "opengl", {"PSX_GL_FORCE_CPU_PRESENT=1"});
    EXPECT_NE(gl.out.find("vexilcast: OpenGL context created ("), std::string::npos) << gl.out;
    EXPECT_NE(gl.out.find("vexilcast: GL GPU pipeline ready ("), std::string::npos) << gl.out;
    for (const Grab *g : {&software, &gl, &gl_cpu}) {
        EXPECT_EQ(g->code, 0) << g->out;
        ASSERT_EQ(g->width, 640) << g->out;
        ASSERT_EQ(g->height, 480) << g->out;
    }
    int lit = 0;
    for (u_int32_t p : software.rgb) lit += p != 0;
    EXPECT_GT(lit, 640 * 480 * 9 / 10) << "the demo shows a picture";
    if (const char *dump = std::getenv("VX_PRESENT_DUMP")) {
        int n = 0;
        for (const Grab *g : {&software, &gl, &gl_cpu}) {
            FILE *f = std::fopen((std::string(dump) + std::to_string(n++) + ".ppm").c_str(), "wb");
            std::fprintf(f, "P6 %d %d 255\n", g->width, g->height);
            for (u_int32_t p : g->rgb) {
                const unsigned char rgb[3] = {u_int8_t(p >> 16), u_int8_t(p >> 8), u_int8_t(p)};
                std::fwrite(rgb, 1, 3, f);
            }
            std::fclose(f);
        }
    }
    // The cube turns and the sky brightens frame by frame; the ground band
    // below them is the same in every frame, so the presenters must agree there:
    // exactly for a CPU frame, within the 5-to-8-bit widening for the GPU surface.
    // The grabs come from whatever frame each window showed and the turning
    // cube can dip into the upper ground: only the lowest lines are judged.
    struct Check {
        const Grab *grab;
        int ceiling;
    } checks[] = {{&gl, 2}, {&gl_cpu, 0}};
    for (const Check &check : checks) {
        int worst = 0;
        for (int y = 464; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                worst = std::max(worst, channel_gap(check.grab->rgb[y * 640 + x], software.rgb[y * 640 + x]));
        EXPECT_LE(worst, check.ceiling);
        int lit_here = 0;
        for (u_int32_t p : check.grab->rgb) lit_here += p != 0;
        EXPECT_GT(lit_here, 640 * 480 * 9 / 10) << "the picture fills the window";
    }
    fs::remove_all(root);
}

}  // namespace

namespace {

TEST(GlWindowPresent, DemoWithTheRenderThreadLooksAsDirect) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = fs::temp_directory_path() / ("vx_gl_window_rt_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::copy_file(VX_VEXILCAST_EXE, root / "bin" / "vexilcast");
    fs::permissions(root / "bin" / "vexilcast", fs::perms::owner_all);
    const Grab direct = run_and_grab(root, "opengl", {});
    const Grab threaded = run_and_grab(root, "opengl", {"PSX_RENDER_THREAD=1"});
    EXPECT_NE(threaded.out.find("vexilcast: render thread on (OpenGL, 2 frame(s) in flight)\n"), std::string::npos)
        << threaded.out;
    for (const Grab *g : {&direct, &threaded}) {
        EXPECT_EQ(g->code, 0) << g->out;
        ASSERT_EQ(g->width, 640) << g->out;
        ASSERT_EQ(g->height, 480) << g->out;
    }
    // The ground band is the same in every frame (see above).
    int worst = 0;
    for (int y = 464; y < 480; ++y)
        for (int x = 0; x < 640; ++x) worst = std::max(worst, channel_gap(threaded.rgb[y * 640 + x], direct.rgb[y * 640 + x]));
    EXPECT_EQ(worst, 0);
    int lit = 0;
    for (u_int32_t p : threaded.rgb) lit += p != 0;
    EXPECT_GT(lit, 640 * 480 * 9 / 10) << "the picture fills the window";
    fs::remove_all(root);
}

}  // namespace
