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

#include "host/child_run.h"
#include "x_window.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

namespace fs = std::filesystem;

namespace {

int g_runs = 0;

struct Grab {
    int width = 0, height = 0;
    std::vector<u_int32_t> rgb;
    int code = -1;
    std::string out;
};

// The first window with `title` that is shown: start-up can leave hidden
// windows of the same name (context probes), which cannot be read back.
// Runs the demo, waits until its window has shown frames for a while, reads
// the window from the server and closes it as a user would.
Grab run_and_grab_once(const fs::path &root, const std::string &renderer, const std::vector<std::string> &extra_env) {
    Grab grab;
    // The process id keeps runs of this test on one display apart.
    const std::string title = "vx-present-" + renderer + "-" + std::to_string(::getpid()) + "-" + std::to_string(++g_runs);
    const fs::path exe = root / "bin" / "vexilcast";
    std::vector<std::string> args = {exe.string(), "--no-launcher", "--renderer", renderer, "--bios", VX_DEMO_ROM, "--window-title",
                                     title};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                    std::string("DISPLAY=") + std::getenv("DISPLAY"), "SDL_AUDIO_DRIVER=dummy"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const fs::path out = root / (renderer + ".out");
    const pid_t pid = start_child(args, env, root, out);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Display *display = XOpenDisplay(nullptr);
    for (int i = 0; i < 50 && !display; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display = XOpenDisplay(nullptr);
    }
    Window window = 0;
    for (int i = 0; i < 400 && display && !window; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window = x_find_shown_window(display, DefaultRootWindow(display), title, true);
    }
    // Start-up may open and drop short-lived windows, and a loaded machine
    // takes a while to show frames: read until the picture fills the window.
    for (int attempt = 0; attempt < 60 && window; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt ? 500 : 2000));
        if (const Window again = x_find_shown_window(display, DefaultRootWindow(display), title, true)) window = again;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes)) continue;
        XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) continue;
        grab.width = attributes.width;
        grab.height = attributes.height;
        grab.rgb.clear();
        int lit = 0;
        for (int y = 0; y < grab.height; ++y)
            for (int x = 0; x < grab.width; ++x) {
                grab.rgb.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
                lit += grab.rgb.back() != 0;
            }
        XDestroyImage(image);
        if (lit > grab.width * grab.height * 9 / 10) break;
    }
    if (window) x_close_window(display, window);
    grab.code = end_child(pid, 10);
    grab.out = child_read_file(out);
    if (display) XCloseDisplay(display);
    return grab;
}

// A shared virtual display under a loaded machine now and then loses a run
// (no connection, a window that never shows frames): such a run is tried
// again, up to three times, and the attempts that failed are kept in the output.
Grab run_and_grab(const fs::path &root, const std::string &renderer, const std::vector<std::string> &extra_env) {
    std::string failed;
    for (int attempt = 1;; ++attempt) {
        Grab grab = run_and_grab_once(root, renderer, extra_env);
        int lit = 0;
        for (u_int32_t p : grab.rgb) lit += p != 0;
        const bool shown = grab.code == 0 && grab.width > 0 && lit > grab.width * grab.height * 9 / 10;
        if (shown || attempt == 3) {
            grab.out = failed + grab.out;
            return grab;
        }
        failed += "[attempt " + std::to_string(attempt) + " failed: code " + std::to_string(grab.code) + ", width " +
                  std::to_string(grab.width) + "]\n" + grab.out;
    }
}

int channel_gap(u_int32_t a, u_int32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int(a >> shift & 255) - int(b >> shift & 255)));
    return worst;
}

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
