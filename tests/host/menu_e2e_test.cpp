// The in-game menu over the running demo: a two-disc roster on the OpenGL
// renderer, keys sent as real X input (the XTest extension), the picture
// read back from the X server and the setting found in settings.toml.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include "x_input.h"

namespace fs = std::filesystem;

namespace {

using Picture = XPicture;

// Mean brightness of a rectangle, 0-255.
double brightness(const Picture &p, int x0, int y0, int x1, int y1) {
    // Each pixel counts as the plain average of its three 8-bit channels, so 0xFF8000 gives (255 +
    // 128 + 0) / 3, about 127.7. The right and bottom edges are exclusive, and the rectangle must
    // hold at least one pixel because the sum is divided by its area.
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t c = p.at(x, y);
            sum += ((c >> 16 & 255) + (c >> 8 & 255) + (c & 255)) / 3.0;
        }
    return sum / double((x1 - x0) * (y1 - y0));
}

bool wait_for(const std::function<bool()> &done, int seconds) { return x_wait_for(done, seconds); }
Picture grab(Display *display, Window window) { return x_grab(display, window); }
void tap(Display *display, Window window, KeySym key) { x_tap(display, window, key); }

// Walks one session of the real executable: wait until the demo moves, open the menu with F10,
// change a setting by keys, close the menu, then close the window and expect exit code 0. The
// later steps depend on the picture and the menu position left by the earlier ones.
TEST(MenuEndToEnd, F10OpensTheMenuOverThePausedDemoAndVsyncReachesSettings) {
    const char *display_name = std::getenv("DISPLAY");
    if (!display_name || !*display_name) GTEST_SKIP() << "no display";
    // Xlib's default handler ends the process on a protocol error, for example when a window
    // vanishes between being found and being read. Ignoring the error lets the polling below try
    // again.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) GTEST_SKIP() << "no XTest";

    // The process id keeps runs at the same time apart, and the removal clears what an earlier
    // process with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("vx_menu_e2e_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char *dir : {"bin", "d1", "d2"}) fs::create_directories(root / dir);
    // The executable is copied so that the settings.toml beside it belongs to this run.
    fs::copy_file(VX_VEXILCAST_EXE, root / "bin" / "vexilcast");
    fs::permissions(root / "bin" / "vexilcast", fs::perms::owner_all);
    // Both directories get the same image, which is enough for a roster of two different paths.
    for (const char *dir : {"d1", "d2"})
        for (const char *ext : {".cue", ".bin"})
            fs::copy_file(fs::path(VX_DEMO_DISC).replace_extension(ext),
                          root / dir / fs::path(VX_DEMO_DISC).replace_extension(ext).filename());
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // child starts.
    std::ofstream(root / "game.toml")
        << "[game]\nname = \"Demo\"\nexe = \"DEMO.EXE\"\nload_address = \"0x80010000\"\n"
           "entry_pc = \"80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
           "discs = [\""
        << (root / "d1" / fs::path(VX_DEMO_DISC).filename()).string() << "\", \""
        << (root / "d2" / fs::path(VX_DEMO_DISC).filename()).string() << "\"]\n[recompiler]\nseeds = \"seeds.toml\"\n";
    // Vsync starts as "on", so the "adaptive" looked for later has to come from the menu.
    std::ofstream(root / "bin" / "settings.toml")
        << "[video]\nrenderer          = \"opengl\"\nvsync             = \"on\"\nwindow_width      = 1280\n";

    const std::string title = "vx-menu-e2e-" + std::to_string(::getpid());
    // The debug server counts the frames the demo runs between two reads of its picture.
    const int port = debug_free_port();
    std::vector<std::string> args = {
        (root / "bin" / "vexilcast").string(), "--no-launcher",  "--bios", VX_DEMO_ROM, "--game",
        (root / "game.toml").string(),         "--window-title", title, "--debug-port", std::to_string(port)};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                    std::string("DISPLAY=") + display_name, "SDL_AUDIO_DRIVER=dummy",
                                    "PSX_DEBUG_SERVER=1"};
    const fs::path out = root / "out.txt";
    ChildProcess child(start_child(args, env, root, out));
    const auto output = [&] { return child_read_file(out); };
    const auto has = [&](const std::string &text) { return output().find(text) != std::string::npos; };

    Window window = 0;
    // The predicate stores the handle as it searches, so after a timeout window is still 0. The
    // check below does not stop the test, which leaves the child to be waited for at the end.
    wait_for([&] { return (window = x_find_shown_window(display, DefaultRootWindow(display), title)) != 0; }, 40);
    EXPECT_NE(window, 0u) << output();
    EXPECT_TRUE(wait_for([&] { return has("vexilcast: in-game menu ready (lodren-ui)\n"); }, 20)) << output();
    window = x_current_window(display, title, window);
    // The demo is running once its picture changes between reads and its
    // sky reaches the window's left edge (the loader before it shows black there).
    Picture before;
    // With no window the && skips the 40 second wait. On success before holds the last picture of
    // the running game, the baseline for the dimming and background checks.
    const bool running = window && wait_for(
                                       [&] {
                                           Picture a = grab(display, window);
                                           debug_wait_frames(port, 10, 5);
                                           before = grab(display, window);
                                           // The width check rejects an empty grab, which would
                                           // otherwise count as a change against a good one.
                                           return a.width > 0 && !(a == before) &&
                                                  brightness(before, 0, 0, 40, before.height) > 4;
                                       },
                                       40);
    EXPECT_TRUE(running) << output();

    if (running) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        XWarpPointer(display, 0, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
        // XTest keys go to whichever window has the focus, so it is set by hand. The flush sends
        // the requests now, and the pause gives the program time to see them.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        tap(display, window, XK_F10);
        // Open as the program says, then still in the window.
        EXPECT_TRUE(wait_for(
            [&] {
                // The comma belongs to the search text, so that 1 is matched as the whole number.
                return debug_exchange(port, "{\"cmd\":\"menu_host\",\"id\":1}\n").find("\"open\":1,") !=
                       std::string::npos;
            },
            30))
            << "F10 opens the menu\n" << output();
        Picture open1, open2;
        const bool still = wait_for(
            [&] {
                open1 = grab(display, window);
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                open2 = grab(display, window);
                // Two failed grabs would also be equal, hence the width check. Polling allows the
                // picture to change for a while after F10 before it holds for 400 ms.
                return open1.width > 0 && open1 == open2;
            },
            15);
        EXPECT_TRUE(still) << "the game holds while the menu is open\n" << output();
        // Set VX_MENU_DUMP to a file path to keep the picture of the open menu as a binary PPM.
        if (const char *dump = std::getenv("VX_MENU_DUMP")) {
            FILE *f = std::fopen(dump, "wb");
            std::fprintf(f, "P6 %d %d 255\n", open1.width, open1.height);
            for (uint32_t c : open1.rgb) {
                // Pixels are held as 0xRRGGBB, while PPM wants the bytes in the order red, green,
                // blue.
                const unsigned char rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
                std::fwrite(rgb, 1, 3, f);
            }
            std::fclose(f);
        }
        // Left of the menu window the game shows through, dimmed.
        const int w = before.width, h = before.height;
        // The menu is taken to be centred and 780 wide, or 48 less than a narrower window. At 1280
        // the left edge is (1280 - 780) / 2 = 250, at 800 it is (800 - 752) / 2 = 24. The strip
        // compared stops two pixels short of it.
        const int menu_left = (w - std::min(w - 48, 780)) / 2;
        const double game = brightness(before, 0, 0, menu_left - 2, h);
        // The extra 1 leaves room for rounding in a dark scene: a game strip of 50 must fall below
        // 31.
        EXPECT_LT(brightness(open1, 0, 0, menu_left - 2, h), game * 0.6 + 1) << game;
        // The menu's own background fills its middle.
        const double middle = brightness(open1, w / 2 - 20, h / 2 - 20, w / 2 + 20, h / 2 + 20);
        EXPECT_NE(open1.at(w / 2, h / 2), before.at(w / 2, h / 2));
        EXPECT_LT(middle, 120);

        // Two Downs select Graphics, Return enters its page at Renderer, three Downs reach VSync
        // and Right moves it from "on" to "adaptive". Adding or moving a row above VSync means
        // changing this list.
        for (KeySym key : {XK_Down, XK_Down, XK_Return, XK_Down, XK_Down, XK_Down, XK_Right}) tap(display, window, key);
        EXPECT_TRUE(wait_for(
            [&] {
                // The child writes the file in its own time, so it is polled. The spaces before
                // the equals sign are part of the match.
                return child_read_file(root / "bin" / "settings.toml").find("vsync             = \"adaptive\"") !=
                       std::string::npos;
            },
            10))
            << child_read_file(root / "bin" / "settings.toml") << output();
        EXPECT_TRUE(has("vexilcast: present cadence")) << output();

        tap(display, window, XK_F10);
        const bool moving = wait_for(
            [&] {
                Picture a = grab(display, window);
                debug_wait_frames(port, 10, 5);
                // Ten frames must pass between the two grabs, or a running game could still show
                // the same picture.
                return a.width > 0 && !(a == grab(display, window));
            },
            15);
        EXPECT_TRUE(moving) << "the game runs again once the menu closes\n" << output();
    }

    // The window is looked up again, since the handle may be stale by now. This also runs after
    // failed checks, so that the child is asked to leave.
    if (window) x_close_window(display, x_current_window(display, title, window));
    const int code = child.wait_exit(30);
    EXPECT_EQ(code, 0) << output();
    XCloseDisplay(display);
    // After a failure the directory stays, with the child's output and settings for inspection.
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
