// Holding the Turbo key over the running demo: the executable in a window,
// the key held as real X input (XTest), the game's frames and presents
// counted by the debug server over stretches of guest frames, while the key
// is held and while it is not, in turns within one run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "debug_test_client.h"
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

bool wait_for(const std::function<bool()> &done, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

TEST(TurboEndToEnd, HoldingTheTurboKeyRaisesTheFrameRate) {
    const char *display_name = std::getenv("DISPLAY");
    if (!display_name || !*display_name) GTEST_SKIP() << "no display";
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) GTEST_SKIP() << "no XTest";

    const fs::path root = fs::temp_directory_path() / ("vx_turbo_e2e_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::copy_file(VX_VEXILCAST_EXE, root / "bin" / "vexilcast");
    fs::permissions(root / "bin" / "vexilcast", fs::perms::owner_all);
    // The software presenter: llvmpipe on a busy machine would cap the held rate itself.
    std::ofstream(root / "bin" / "settings.toml") << "[video]\nrenderer = \"software\"\n";
    const std::string title = "vx-turbo-e2e-" + std::to_string(::getpid());
    const int port = debug_free_port();
    const std::vector<std::string> args = {(root / "bin" / "vexilcast").string(),
                                           "--no-launcher",
                                           "--bios",
                                           VX_DEMO_ROM,
                                           "--disc",
                                           VX_DEMO_DISC,
                                           "--window-title",
                                           title,
                                           "--debug-port",
                                           std::to_string(port)};
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                          std::string("DISPLAY=") + display_name, "SDL_AUDIO_DRIVER=dummy",
                                          "PSX_DEBUG_SERVER=1"};
    const fs::path out = root / "out.txt";
    ChildProcess child(start_child(args, env, root, out));
    const auto output = [&] { return child_read_file(out); };

    Window window = 0;
    wait_for([&] { return (window = x_find_shown_window(display, DefaultRootWindow(display), title)) != 0; }, 40);
    ASSERT_NE(window, 0u) << output();
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XFlush(display);

    // The start-up is over once the guest plays.
    ASSERT_TRUE(debug_wait_frames(port, 60, 60)) << output();
    if (const Window now = x_current_window(display, title, window); now != window) {
        window = now;
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XFlush(display);
    }
    // Guest frames and presented frames so far, as the debug server counts them.
    struct Counts {
        long long frames = -1, presents = -1;
    };
    const auto counts = [&] {
        Counts c;
        c.frames = debug_guest_frame(port);
        const std::string reply = debug_exchange(port, "{\"cmd\":\"present_ring\",\"id\":1,\"n\":1}\n");
        const size_t at = reply.find("\"total\":");
        if (at != std::string::npos) c.presents = std::atoll(reply.c_str() + at + 8);
        return c;
    };
    // The next 120 guest frames from a moment after now (a key pressed or
    // let go just before is in force), with the frames and presents counted
    // over them and, for the log, the wall-clock seconds they took.
    struct Stretch {
        Counts first, last;
        double seconds = 0;
        long long frames() const { return last.frames - first.frames; }
        long long presents() const { return last.presents - first.presents; }
        bool counted() const { return first.frames >= 0 && first.presents >= 0 && frames() > 0 && presents() > 0; }
    };
    const auto next_frames = [&] {
        Stretch stretch;
        debug_wait_frames(port, 20);
        stretch.first = counts();
        const auto start = std::chrono::steady_clock::now();
        if (!debug_wait_frames(port, 120, 60)) return stretch;
        stretch.last = counts();
        stretch.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return stretch;
    };
    const KeyCode tab = XKeysymToKeycode(display, XK_Tab);
    // Let go on every way out.
    struct HeldKey {
        Display *display;
        KeyCode code;
        bool down = false;
        void set(bool press) {
            XTestFakeKeyEvent(display, code, press ? True : False, 0);
            XFlush(display);
            down = press;
        }
        ~HeldKey() {
            if (down) set(false);
        }
    } key{display, tab};
    // Turns without the key and with it: each side sees the same stretches of a busy machine.
    long long normal_frames = 0, normal_presents = 0, held_frames = 0, held_presents = 0;
    double normal_seconds = 0, held_seconds = 0;
    for (int turn = 0; turn < 3; ++turn) {
        const Stretch without = next_frames();
        key.set(true);
        const Stretch with = next_frames();
        key.set(false);
        ASSERT_TRUE(without.counted() && with.counted()) << output();
        normal_frames += without.frames();
        normal_presents += without.presents();
        normal_seconds += without.seconds;
        held_frames += with.frames();
        held_presents += with.presents();
        held_seconds += with.seconds;
    }
    const Stretch again = next_frames();

    x_close_window(display, x_current_window(display, title, window));
    int status = 0;
    const bool ended = child.wait_status(30, status);
    XCloseDisplay(display);
    const std::string text = output();
    ASSERT_TRUE(again.counted()) << text;
    // Guest frames a presented frame: the held key's mark at any speed of the machine.
    const double normal_per_present = double(normal_frames) / double(normal_presents);
    const double held_per_present = double(held_frames) / double(held_presents);
    const double again_per_present = double(again.frames()) / double(again.presents());
    std::printf("game frames a second: %.1f without the key, %.1f with it, %.1f after; frames a present: %.2f "
                "without, %.2f with, %.2f after\n",
                double(normal_frames) / normal_seconds, double(held_frames) / held_seconds,
                double(again.frames()) / again.seconds, normal_per_present, held_per_present, again_per_present);
    EXPECT_TRUE(ended);
    // Held at the default four times the speed, one frame in four is
    // presented against every one without the key, in the same run, and
    // every one again after a release.
    EXPECT_LT(normal_per_present, 1.5) << text;
    EXPECT_GT(held_per_present, 3.0) << text;
    EXPECT_GT(held_per_present, 2.5 * normal_per_present) << text;
    EXPECT_LT(again_per_present, 1.5 * normal_per_present) << "the key's mark goes once it is released\n" << text;
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
