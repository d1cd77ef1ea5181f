// The demo executable run in a shown window under the test display: its
// pixels read back from the X server (not through the renderer) and the
// window closed as a user would.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

namespace x_window_grab {

namespace fs = std::filesystem;

inline int g_runs = 0;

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
inline Grab run_and_grab_once(const fs::path &root, const std::string &renderer,
                              const std::vector<std::string> &extra_env, const std::vector<std::string> &extra_args = {}) {
    Grab grab;
    // The process id keeps runs of this test on one display apart.
    const std::string title = "vx-present-" + renderer + "-" + std::to_string(::getpid()) + "-" + std::to_string(++g_runs);
    const fs::path exe = root / "bin" / "vexilcast";
    std::vector<std::string> args = {exe.string(), "--no-launcher", "--renderer", renderer, "--bios", VX_DEMO_ROM, "--window-title",
                                     title};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                    std::string("DISPLAY=") + std::getenv("DISPLAY"), "SDL_AUDIO_DRIVER=dummy"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const fs::path out = root / (renderer + ".out");
    ChildProcess child(start_child(args, env, root, out));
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
    grab.code = child.wait_exit(30);
    grab.out = child_read_file(out);
    if (display) XCloseDisplay(display);
    return grab;
}

// A shared virtual display under a loaded machine now and then loses a run
// (no connection, a window that never shows frames): such a run is tried
// again, up to three times, and the attempts that failed are kept in the output.
inline Grab run_and_grab(const fs::path &root, const std::string &renderer, const std::vector<std::string> &extra_env,
                         const std::vector<std::string> &extra_args = {}) {
    std::string failed;
    for (int attempt = 1;; ++attempt) {
        Grab grab = run_and_grab_once(root, renderer, extra_env, extra_args);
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

inline int channel_gap(u_int32_t a, u_int32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int(a >> shift & 255) - int(b >> shift & 255)));
    return worst;
}

}  // namespace x_window_grab
