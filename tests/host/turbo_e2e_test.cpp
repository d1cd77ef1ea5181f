// Holding the Turbo key over the running demo: the executable in a window,
// the key held as real X input (XTest), the game's frame rate read from the
// frame-rate telemetry lines before, during and after the hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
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

// The game rates of the "[FPS] game: N fps" lines so far.
std::vector<double> game_rates(const std::string &text) {
    std::vector<double> rates;
    const std::string key = "[FPS] game: ";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        rates.push_back(std::atof(text.c_str() + at + key.size()));
    return rates;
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
    const std::vector<std::string> args = {(root / "bin" / "vexilcast").string(), "--no-launcher", "--bios",
                                           VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--window-title", title};
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                          std::string("DISPLAY=") + display_name, "SDL_AUDIO_DRIVER=dummy",
                                          "PSX_FPS_TELEMETRY=1"};
    const fs::path out = root / "out.txt";
    ChildProcess child(start_child(args, env, root, out));
    const auto output = [&] { return child_read_file(out); };
    const auto rates_after = [&](size_t count) {
        return wait_for([&] { return game_rates(output()).size() >= count; }, 20);
    };

    Window window = 0;
    wait_for([&] { return (window = x_find_shown_window(display, DefaultRootWindow(display), title)) != 0; }, 40);
    ASSERT_NE(window, 0u) << output();
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XFlush(display);

    // The first line covers the start-up; the next ones are whole seconds of play.
    ASSERT_TRUE(rates_after(3)) << output();
    if (const Window now = x_current_window(display, title, window); now != window) {
        window = now;
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XFlush(display);
    }
    const size_t before = game_rates(output()).size();
    const KeyCode tab = XKeysymToKeycode(display, XK_Tab);
    XTestFakeKeyEvent(display, tab, True, 0);
    XFlush(display);
    // Skip the line that straddles the press; then two whole seconds held.
    const bool held_lines = rates_after(before + 3);
    XTestFakeKeyEvent(display, tab, False, 0);
    XFlush(display);
    const size_t released = game_rates(output()).size();
    const bool after_lines = rates_after(released + 3);

    x_close_window(display, x_current_window(display, title, window));
    int status = 0;
    const bool ended = child.wait_status(30, status);
    XCloseDisplay(display);
    const std::string text = output();
    ASSERT_TRUE(held_lines && after_lines) << text;
    const std::vector<double> rates = game_rates(text);
    // A busy machine takes whole slices from the process, and the pacer then
    // catches up for a second: two seconds each, the lower paced one and the
    // higher held one.
    const double normal = std::min(rates[before - 2], rates[before - 1]);
    const double held = std::max(rates[before + 1], rates[before + 2]);
    const double again = std::min(rates[released + 1], rates[released + 2]);
    // Paced at most at the console's 59.94 fields; a loaded machine runs slower, held or not.
    EXPECT_LT(normal, 66.0) << text;
    EXPECT_LT(again, 66.0) << "the rate falls back once the key is released\n" << text;
    EXPECT_TRUE(ended);
    // A machine too busy to keep the console's pace has nothing to spare for
    // the held key either.
    if (normal < 57.0) {
        if (!HasFailure()) fs::remove_all(root);
        GTEST_SKIP() << "the demo ran at " << normal << " fps before the hold: machine too busy";
    }
    // Unpaced, the rate passes the console's cap; how far depends on how busy the machine is.
    EXPECT_GT(held, 66.0) << text;
    EXPECT_GT(held, 1.1 * std::max(normal, again)) << text;
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
