// Holding the Turbo key over the running demo: the executable in a window,
// the key held as real X input (XTest), the game's frame rate read from the
// frame-rate telemetry lines and its frames and presents counted by the debug
// server, while the key is held and while it is not, in turns within one run.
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
                                          "PSX_FPS_TELEMETRY=1", "PSX_DEBUG_SERVER=1"};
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
    // `count` whole seconds of play from now, the one in progress left out (a
    // key pressed or let go during it counts in neither), with the frames and
    // presents counted over them.
    struct Stretch {
        std::vector<double> rates;
        Counts first, last;
    };
    const auto next_seconds = [&](size_t count) {
        Stretch stretch;
        const size_t start = game_rates(output()).size() + 1;
        if (!rates_after(start)) return stretch;
        stretch.first = counts();
        if (!rates_after(start + count)) return stretch;
        stretch.last = counts();
        const std::vector<double> all = game_rates(output());
        stretch.rates.assign(all.begin() + long(start), all.begin() + long(start + count));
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
    // Turns of two seconds without the key and two with it: a busy machine's
    // rate wanders, and each side sees the same stretches of it.
    std::vector<double> normal, held;
    long long normal_frames = 0, normal_presents = 0, held_frames = 0, held_presents = 0;
    for (int turn = 0; turn < 3; ++turn) {
        const Stretch without = next_seconds(2);
        key.set(true);
        const Stretch with = next_seconds(2);
        key.set(false);
        ASSERT_EQ(without.rates.size() + with.rates.size(), 4u) << output();
        normal.insert(normal.end(), without.rates.begin(), without.rates.end());
        held.insert(held.end(), with.rates.begin(), with.rates.end());
        normal_frames += without.last.frames - without.first.frames;
        normal_presents += without.last.presents - without.first.presents;
        held_frames += with.last.frames - with.first.frames;
        held_presents += with.last.presents - with.first.presents;
    }
    const std::vector<double> again = next_seconds(2).rates;

    x_close_window(display, x_current_window(display, title, window));
    int status = 0;
    const bool ended = child.wait_status(30, status);
    XCloseDisplay(display);
    const std::string text = output();
    ASSERT_EQ(again.size(), 2u) << text;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double normal_rate = median(normal), held_rate = median(held), again_rate = median(again);
    // Guest frames a presented frame: the held key's mark at any speed.
    const double normal_per_present = double(normal_frames) / double(std::max(1LL, normal_presents));
    const double held_per_present = double(held_frames) / double(std::max(1LL, held_presents));
    std::printf("game frames a second: %.1f without the key, %.1f with it, %.1f after; frames a present: %.2f "
                "without, %.2f with\n",
                normal_rate, held_rate, again_rate, normal_per_present, held_per_present);
    // Paced at most at the console's 59.94 fields; a loaded machine runs slower, held or not.
    EXPECT_LT(normal_rate, 66.0) << text;
    EXPECT_LT(again_rate, 66.0) << "the rate falls back once the key is released\n" << text;
    EXPECT_TRUE(ended);
    // Held at the default four times the speed, one frame in four is
    // presented and without the key every one, also after a release: the
    // key's mark at any speed.
    EXPECT_GT(normal_frames, 0) << text;
    EXPECT_GT(held_frames, 0) << text;
    EXPECT_LT(normal_per_present, 1.5) << text;
    EXPECT_GT(held_per_present, 3.0) << text;
    // The frames are no longer paced either, which shows in the rate where
    // the machine keeps the console's pace without the key: it passes it.
    // A machine too busy for that has no time to spare, and its rate
    // wanders more than the presents spared gain (two-core runs beside two
    // busy loops: 22 held against 22 not, and 43 against 31).
    if (normal_rate >= 57.0) {
        EXPECT_GT(held_rate, 66.0) << text;
        EXPECT_GT(held_rate, 1.1 * std::max(normal_rate, again_rate)) << text;
    }
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
