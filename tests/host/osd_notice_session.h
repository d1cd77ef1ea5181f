// The demo in a shown window of each renderer, driven by real keys (XTest),
// its on-screen notices read back from pictures of the window as the player
// sees them. A key's effect is confirmed through the debug server (the text
// image is up, then gone) and waits count guest frames, a wall-clock bound
// being only the outer limit. Include last: Xlib defines clashing macros.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "demo_session.h"
#include "font8.h"
#include "font8_find.h"
#include "host_osd.h"
#include "x_osd_text.h"
#include "x_window.h"

#include "x_input.h"

namespace osd_notice_session {

namespace fs = std::filesystem;

// A presenter as a run selects it: Vulkan on lavapipe, OpenGL on the
// display's Mesa driver (also with its render thread).
struct Presenter {
    const char *name, *renderer;
    std::vector<std::string> env;
};
inline const Presenter kPresenters[] = {
    {"software", "software", {}},
    {"opengl", "opengl", {}},
    {"opengl_render_thread", "opengl", {"PSX_RENDER_THREAD=1"}},
    {"vulkan", "vulkan", {"VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
};
inline std::string presenter_name(const testing::TestParamInfo<Presenter> &info) { return info.param.name; }
inline void PrintTo(const Presenter &presenter, std::ostream *out) { *out << presenter.name; }

// What a read showed, for a failure's message.
inline std::string describe(const ShownText &read) {
    std::string text = read.box ? "box " + std::to_string(read.w) + "x" + std::to_string(read.h) + " at " +
                                      std::to_string(read.x) + "," + std::to_string(read.y)
                                : std::string("no box");
    if (!read.why.empty()) text += " (" + read.why + ")";
    for (const std::string &line : read.lines) text += "\n  |" + line + "|";
    return text;
}

// The volume bar in a picture: the box around its frame's colour, whole
// when each side of the box is the frame (a bar cut at the window's edge
// lacks one).
struct ShownBar {
    bool seen = false, whole = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::string describe(const ShownText &text) const {
        if (!seen) return "no volume bar";
        return std::string(whole ? "whole" : "cut") + " volume bar " + std::to_string(w) + "x" + std::to_string(h) +
               " at " + std::to_string(x) + "," + std::to_string(y) + (clear_of(text) ? "" : ", over the text");
    }
    // Whole, and no pixel of it inside the text's box.
    bool clear_of(const ShownText &text) const {
        return seen && whole &&
               (x >= text.x + text.w || x + w <= text.x || y >= text.y + text.h || y + h <= text.y);
    }
};
inline ShownBar shown_bar(const XPicture &p) {
    const auto frame = [&](int x, int y) { return x_osd_text::near(p.at(x, y), OSD_BAR_FRAME & 0xFFFFFF, 6); };
    ShownBar bar;
    int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (frame(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    if (x1 < 0) return bar;
    bar.seen = true;
    bar.x = x0, bar.y = y0, bar.w = x1 - x0 + 1, bar.h = y1 - y0 + 1;
    bar.whole = bar.w >= 8 && bar.h >= 9;
    for (int x = x0; x <= x1 && bar.whole; ++x) bar.whole = frame(x, y0) && frame(x, y1);
    for (int y = y0; y <= y1 && bar.whole; ++y) bar.whole = frame(x0, y) && frame(x1, y);
    return bar;
}

inline std::vector<std::string> with(std::vector<std::string> list, const std::vector<std::string> &more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

// An X screen of its own for the test: a virtual server of the given size
// on a free display number, made the process's DISPLAY while it lives (and
// so the display of the programs started meanwhile). Ended on every way out.
class OwnScreen {
public:
    OwnScreen(const fs::path &folder, int width, int height) {
        const fs::path xvfb = "/usr/bin/Xvfb";
        if (!fs::exists(xvfb)) {
            why_ = "no Xvfb";
            return;
        }
        const fs::path number = folder / "xvfb_display.txt";
        server_ = ChildProcess(start_child({xvfb.string(), "-displayfd", "1", "-screen", "0",
                                            std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                                            "tcp"},
                                           {"PATH=/usr/bin:/bin"}, folder, number, folder / "xvfb_log.txt"));
        server_.set_polite_end([this] { server_.signal(SIGTERM); }, 10);
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline && name_.empty() && !server_.ended();) {
            const std::string text = child_read_file(number);
            if (text.find('\n') != std::string::npos) name_ = ":" + text.substr(0, text.find('\n'));
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (name_.empty()) {
            why_ = "Xvfb did not start: " + child_read_file(folder / "xvfb_log.txt");
            return;
        }
        if (const char *was = std::getenv("DISPLAY")) saved_ = was, had_ = true;
        ::setenv("DISPLAY", name_.c_str(), 1);
    }
    ~OwnScreen() {
        if (name_.empty()) return;
        if (had_) ::setenv("DISPLAY", saved_.c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    OwnScreen(const OwnScreen &) = delete;
    OwnScreen &operator=(const OwnScreen &) = delete;
    // Empty once the screen is up; else why not.
    const std::string &why() const { return why_; }

private:
    ChildProcess server_;
    std::string name_, saved_, why_;
    bool had_ = false;
};

// The demo's window in a presenter, found by a title of its own.
class NoticeWindow {
public:
    NoticeWindow(const fs::path &root, const Presenter &presenter, const std::vector<std::string> &more_args = {},
                 const std::vector<std::string> &more_env = {})
        : title_(std::string("vx-osd-notice-") + presenter.name + "-" + std::to_string(::getpid())),
          run_(root, true,
               with({"--disc", VX_DEMO_DISC, "--renderer", presenter.renderer, "--window-title", title_}, more_args),
               with(presenter.env, more_env)),
          folder_(root) {
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        display_ = XOpenDisplay(nullptr);
    }
    ~NoticeWindow() {
        if (display_) XCloseDisplay(display_);
    }
    NoticeWindow(const NoticeWindow &) = delete;
    NoticeWindow &operator=(const NoticeWindow &) = delete;

    demo_session::DemoRun &run() { return run_; }

    // Empty once the window is shown and the guest runs; else why not.
    std::string start() {
        if (!display_) return "no X display";
        if (!run_.answering()) return "the program does not answer:\n" + run_.output();
        if (!run_.run_frames(10)) return "the guest does not run:\n" + run_.output();
        for (int i = 0; i < 600 && !window(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return window() ? std::string() : "no window titled " + title_ + "\n" + run_.output();
    }

    // The window now shown under the title (a presenter may make it again).
    Window window() {
        window_ = x_current_window(display_, title_, window_);
        return window_;
    }

    XPicture picture() { return x_grab(display_, window()); }

    // Resizes the window as a user's drag would and waits until it has the
    // size it may take (`want`) and the guest has run frames in it.
    std::string resize(int width, int height, int want_w, int want_h) {
        const std::string reply = run_.ask("{\"cmd\":\"window_size\",\"id\":7,\"w\":" + std::to_string(width) +
                                           ",\"h\":" + std::to_string(height) + "}\n");
        if (reply.find("\"ok\":true") == std::string::npos) return "window_size: " + reply;
        return wait_size(want_w, want_h);
    }

    // Waits until the window is width x height, wholly on the screen, and
    // the guest has run frames in it. The screen has no window manager: the
    // test keeps the window on the screen as one would (a window the
    // presenter made again, or one grown past the screen's edge, keeps its
    // old corner), since only a window wholly on the screen can be pictured.
    std::string wait_size(int width, int height) {
        int w = 0, h = 0;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline;) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, window(), &attributes)) w = attributes.width, h = attributes.height;
            if (w == width && h == height) {
                if (attributes.x == 0 && attributes.y == 0)
                    return run_.run_frames(5) ? std::string() : "the guest stopped after the resize";
                XMoveWindow(display_, window(), 0, 0);
                XSync(display_, False);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "the window is " + std::to_string(w) + "x" + std::to_string(h) + ", not " + std::to_string(width) + "x" +
               std::to_string(height) + " at the screen's corner";
    }

    // Presses `key` until the debug server's overlay status holds `needle`
    // (a menu opened or closed): a key pressed before the program's loop
    // took it is pressed again, a few times.
    bool press_until_status(KeySym key, const std::string &needle) {
        return press_until(key, "{\"cmd\":\"overlay_status\",\"id\":9}\n", needle);
    }

    // Presses `key` until the debug server's reply to `request` holds `needle`.
    bool press_until(KeySym key, const std::string &request, const std::string &needle) {
        for (int press = 0; press < 5; ++press) {
            x_tap(display_, window(), key, {}, 0);
            if (run_.ask_until(request, needle, 10).find(needle) != std::string::npos) return true;
        }
        return false;
    }

    // Presses `key` once (its effect is then seen in a picture).
    void tap(KeySym key) { x_tap(display_, window(), key, {}, 0); }

    // Pictures of the window until `missing` finds nothing missing in one
    // (a slide still running or a present still to come shows it later);
    // what it found missing in the last one.
    std::vector<std::string> missing_until(const std::function<std::vector<std::string>(const XPicture &)> &missing) {
        std::vector<std::string> last;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline;) {
            last_picture_ = picture();
            last = missing(last_picture_);
            if (last.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return last;
    }

    // Pictures of the window until one shows every text of `texts` whole,
    // once each, at the font's own size; the texts not found in the last one.
    std::vector<std::string> missing_in_pictures(const std::vector<std::pair<std::string, uint32_t>> &texts) {
        return missing_until([&](const XPicture &p) {
            std::vector<std::string> missing;
            const TextPicture shown{p.width, p.height, p.rgb.data()};
            for (const auto &[cells, colour] : texts)
                if (font8_find_text(shown, cells, colour, 8).size() != 1) missing.push_back(cells);
            return missing;
        });
    }

    // Whether the program shows a text image now, by the debug server.
    bool text_up() {
        return run_.ask("{\"cmd\":\"host_osd_shot\",\"id\":8,\"path\":\"osd.png\"}\n").find("\"ok\":true") !=
               std::string::npos;
    }

    // Waits until no text is up (a notice of an earlier press has gone).
    bool text_gone() {
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline;) {
            if (!text_up()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Presses `key` and watches the window while the notice it brings is up,
    // until a picture shows `expected` (UTF-8) with every word, the box
    // inside the window. With `with_bar`, the volume key is pressed once the
    // notice is up, and the picture must also show the whole volume bar
    // inside the window, clear of the text. A press whose notice went before
    // a picture showed it so (a loaded machine presents late; a toggle may
    // say its other state first) is made again, a few times. `reads` gets
    // each different text read.
    bool press_until_shown(KeySym key, const std::string &expected, std::vector<std::string> *reads,
                           bool with_bar = false) {
        const std::vector<std::string> want = x_shown_words({font8_cells(expected)});
        for (int press = 0; press < 6; ++press) {
            x_tap(display_, window(), key, {}, 0);
            // The key reached the program once its text is up.
            const long long pressed = run_.frame();
            bool up = false;
            for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 !(up = text_up()) && std::chrono::steady_clock::now() < deadline && run_.frame() < pressed + 120;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!up) continue;
            if (with_bar) x_tap(display_, window(), XK_KP_Add, {}, 0);
            for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 std::chrono::steady_clock::now() < deadline;) {
                const XPicture p = picture();
                const ShownText read = x_shown_text(p.width, p.height, p.rgb);
                if (read.box) {
                    last_picture_ = p;
                    std::string said = describe(read);
                    const ShownBar bar = with_bar ? shown_bar(p) : ShownBar{};
                    if (with_bar) said += "\n  " + bar.describe(read);
                    if (std::find(reads->begin(), reads->end(), said) == reads->end()) reads->push_back(said);
                    if (read.inside && x_shown_words(read.lines) == want && (!with_bar || bar.clear_of(read)))
                        return true;
                }
                if (!text_up()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return false;
    }

    // The last picture that showed a text box, as a PPM file in the test's folder.
    fs::path keep_last_picture(const std::string &name) const {
        const fs::path path = folder_ / (name + ".ppm");
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << last_picture_.width << " " << last_picture_.height << "\n255\n";
        for (uint32_t p : last_picture_.rgb) out << char(p >> 16) << char(p >> 8) << char(p);
        return path;
    }

private:
    std::string title_;
    demo_session::DemoRun run_;
    fs::path folder_;
    Display *display_ = nullptr;
    Window window_ = 0;
    XPicture last_picture_;
};

// A shape the player gives the window: asked for as ask_w x ask_h, taken
// as want_w x want_h (the smallest window the program allows, when asked
// for less); none asked for is the window as the program opens it.
struct WindowShape {
    const char *name;
    int ask_w, ask_h, want_w, want_h;
};
inline const WindowShape kWindowShapes[] = {
    {"as opened", 0, 0, 0, 0},
    {"640x480", 640, 480, 640, 480},
    {"320x240", 320, 240, 320, 240},
    {"wide 1280x300", 1280, 300, 1280, 300},
    {"wide strip 640x160", 640, 160, 640, 160},
    {"asked 160x120, the smallest", 160, 120, HOST_WINDOW_MIN_W, HOST_WINDOW_MIN_H},
};

// `key` brings `notice` whole and inside the window, in a window of every
// shape of kWindowShapes and fullscreen on a 1920x1080 screen of the test's
// own; in the smallest window also with the volume bar up beside it, whole
// and clear of the text.
inline void expect_notice_at_every_size(const Presenter &presenter, const std::string &case_name, KeySym key,
                                        const std::string &notice) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_session::case_root("vx_osd_notice_" + case_name + "_", presenter.name);
    const auto expect_shown = [&](NoticeWindow &shown, const std::string &size, bool with_bar) {
        ASSERT_TRUE(shown.text_gone()) << "an earlier notice stays up";
        std::vector<std::string> reads;
        const bool seen = shown.press_until_shown(key, notice, &reads, with_bar);
        std::string read_text;
        for (const std::string &read : reads) read_text += "\n" + read;
        EXPECT_TRUE(seen) << "wanted \"" << notice << "\"" << (with_bar ? " beside the volume bar" : "")
                          << "; read:" << read_text << "\nlast picture: " << shown.keep_last_picture(case_name + "-" + size)
                          << "\n"
                          << shown.run().output();
    };
    {
        NoticeWindow shown(root / "windowed", presenter);
        ASSERT_EQ(shown.start(), "");
        for (const WindowShape &shape : kWindowShapes) {
            SCOPED_TRACE(shape.name);
            if (shape.ask_w) ASSERT_EQ(shown.resize(shape.ask_w, shape.ask_h, shape.want_w, shape.want_h), "");
            expect_shown(shown, shape.ask_w ? std::to_string(shape.want_w) + "x" + std::to_string(shape.want_h) : "opened",
                         false);
        }
        // The last shape left the window at its smallest.
        SCOPED_TRACE("the smallest window with the volume bar");
        expect_shown(shown, "smallest-with-bar", true);
        EXPECT_EQ(shown.run().quit(), 0) << shown.run().output();
    }
    SCOPED_TRACE("fullscreen on a 1920x1080 screen");
    fs::create_directories(root / "fullscreen");
    const OwnScreen screen(root / "fullscreen", 1920, 1080);
    ASSERT_EQ(screen.why(), "");
    NoticeWindow shown(root / "fullscreen", presenter, {"--game-mode"});
    ASSERT_EQ(shown.start(), "");
    ASSERT_EQ(shown.wait_size(1920, 1080), "");
    expect_shown(shown, "fullscreen-1920x1080", false);
    EXPECT_EQ(shown.run().quit(), 0) << shown.run().output();
}

}  // namespace osd_notice_session
