// The demo in a shown window of each renderer, driven by real keys (XTest),
// its on-screen notices read back from pictures of the window as the player
// sees them. A key's effect is confirmed through the debug server (the text
// image is up, then gone) and waits count guest frames, a wall-clock bound
// being only the outer limit. Include last: Xlib defines clashing macros.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "demo_session.h"
#include "font8.h"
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

// The demo's window in a presenter, found by a title of its own.
class NoticeWindow {
public:
    NoticeWindow(const fs::path &root, const Presenter &presenter)
        : title_(std::string("vx-osd-notice-") + presenter.name + "-" + std::to_string(::getpid())),
          run_(root, true, {"--disc", VX_DEMO_DISC, "--renderer", presenter.renderer, "--window-title", title_},
               presenter.env),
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
    // size and the guest has run frames in it.
    std::string resize(int width, int height) {
        const std::string reply = run_.ask("{\"cmd\":\"window_size\",\"id\":7,\"w\":" + std::to_string(width) +
                                           ",\"h\":" + std::to_string(height) + "}\n");
        if (reply.find("\"ok\":true") == std::string::npos) return "window_size: " + reply;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline;) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, window(), &attributes) && attributes.width == width &&
                attributes.height == height)
                return run_.run_frames(5) ? std::string() : "the guest stopped after the resize";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "the window did not take " + std::to_string(width) + "x" + std::to_string(height);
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
    // inside the window. A press whose notice went before a picture showed
    // it whole (a loaded machine presents late; a toggle may say its other
    // state first) is made again, a few times. `reads` gets each different
    // text read.
    bool press_until_shown(KeySym key, const std::string &expected, std::vector<std::string> *reads) {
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
            for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 std::chrono::steady_clock::now() < deadline;) {
                const XPicture p = picture();
                const ShownText read = x_shown_text(p.width, p.height, p.rgb);
                if (read.box) {
                    last_picture_ = p;
                    const std::string said = describe(read);
                    if (std::find(reads->begin(), reads->end(), said) == reads->end()) reads->push_back(said);
                    if (read.inside && x_shown_words(read.lines) == want) return true;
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

// The window as the program opens it (on a screen of 1280x720 or less its
// smallest: 640x480), then resized smaller, as a user may drag it, to where
// the glyphs must halve to fit: at each, `key` brings `notice` whole and
// inside the window.
inline void expect_notice_at_every_size(const Presenter &presenter, const std::string &case_name, KeySym key,
                                        const std::string &notice) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_session::case_root("vx_osd_notice_" + case_name + "_", presenter.name);
    NoticeWindow shown(root, presenter);
    ASSERT_EQ(shown.start(), "");
    for (const auto &[width, height] : {std::pair{0, 0}, {320, 240}, {160, 120}}) {
        const std::string size = width ? std::to_string(width) + "x" + std::to_string(height) : "opened";
        SCOPED_TRACE(size);
        if (width) ASSERT_EQ(shown.resize(width, height), "");
        ASSERT_TRUE(shown.text_gone()) << "an earlier notice stays up";
        std::vector<std::string> reads;
        const bool seen = shown.press_until_shown(key, notice, &reads);
        std::string read_text;
        for (const std::string &read : reads) read_text += "\n" + read;
        EXPECT_TRUE(seen) << "wanted \"" << notice << "\"; read:" << read_text
                          << "\nlast picture: " << shown.keep_last_picture(case_name + "-" + size) << "\n"
                          << shown.run().output();
    }
    EXPECT_EQ(shown.run().quit(), 0) << shown.run().output();
}

}  // namespace osd_notice_session
