// The scanlines notice on screen, through the executable in a window of each
// renderer: the scanlines key says which renderer does not show them (OpenGL
// only says they are on), every word read back from a picture of the window,
// the text box inside the window, at every shape of window and fullscreen.
// The savestate menu and the rewind browser in the smallest window, their
// letters read back whole. The disc menu of a game of two discs in windows
// of every shape down to the smallest, read back with its own font; the
// in-game menu in the same windows, every row reached and read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imgui_text_find.h"
#include "runtime_ui_text_find.h"

#include "osd_notice_session.h"

namespace osd_notice_e2e_test {

namespace fs = std::filesystem;
using osd_notice_session::Presenter;

class ScanlinesNotice : public testing::TestWithParam<Presenter> {};

TEST_P(ScanlinesNotice, SaysWhetherTheRendererShowsThemWithEveryCharacterInTheWindow) {
    const std::string renderer = GetParam().renderer;
    const std::string notice = renderer == "opengl"   ? "Scanlines on"
                               : renderer == "vulkan" ? "Scanlines on: not shown by the Vulkan renderer"
                                                      : "Scanlines on: not shown by the software renderer";
    osd_notice_session::expect_notice_at_every_size(GetParam(), "scanlines", XK_F6, notice);
}

INSTANTIATE_TEST_SUITE_P(Presenters, ScanlinesNotice, testing::ValuesIn(osd_notice_session::kPresenters),
                         osd_notice_session::presenter_name);

class SmallestWindow : public testing::TestWithParam<Presenter> {};

// F7 and F8 (rewind on) in a window asked to be 160x120, which the program
// keeps at its smallest size: the savestate menu's title, first slot, legend,
// key help and menu key, and the rewind browser's title, legend and menu key,
// each whole once in the picture of the window.
TEST_P(SmallestWindow, TheSavestateMenuAndTheRewindBrowserAreWholeInIt) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_session::case_root("vx_osd_smallest_", GetParam().name);
    osd_notice_session::NoticeWindow shown(root, GetParam(), {"--game", VX_DEMO_GAME}, {"PSX_REWIND=1"});
    ASSERT_EQ(shown.start(), "");
    ASSERT_EQ(shown.resize(160, 120, HOST_WINDOW_MIN_W, HOST_WINDOW_MIN_H), "");
    const uint32_t gold = 0xFFD24D, label = 0xE2E5EB, help = 0xB8BDC8;

    ASSERT_TRUE(shown.press_until_status(XK_F7, "\"save_menu_open\":true")) << shown.run().output();
    std::vector<std::string> missing = shown.missing_in_pictures(
        {{"SAVE STATES", gold}, {"SLOT 01", gold}, {"SELECT", gold}, {"LOAD", label}, {"BACK", label},
         {"KEYS: ARROWS SLOT  ENTER/L LOAD", help}, {"SHIFT+ENTER/S SAVE  ESC BACK", help}, {"F7 MENU", help}});
    EXPECT_TRUE(missing.empty()) << "not whole in the savestate menu: " << testing::PrintToString(missing)
                                 << "\nlast picture: " << shown.keep_last_picture("menu-smallest");
    ASSERT_TRUE(shown.press_until_status(XK_Escape, "\"save_menu_open\":false")) << shown.run().output();

    ASSERT_TRUE(shown.press_until_status(XK_F8, "\"rewind_open\":true")) << shown.run().output();
    missing = shown.missing_in_pictures(
        {{"REWIND", gold}, {"SEEK", label}, {"LOAD", label}, {"CLOSE", label}, {"F8 MENU", 0xAAAAAA}});
    EXPECT_TRUE(missing.empty()) << "not whole in the rewind browser: " << testing::PrintToString(missing)
                                 << "\nlast picture: " << shown.keep_last_picture("rewind-smallest");
    ASSERT_TRUE(shown.press_until_status(XK_Escape, "\"rewind_open\":false")) << shown.run().output();
    EXPECT_EQ(shown.run().quit(), 0) << shown.run().output();
}

INSTANTIATE_TEST_SUITE_P(Presenters, SmallestWindow, testing::ValuesIn(osd_notice_session::kPresenters),
                         osd_notice_session::presenter_name);

// The disc menu's own palette: its title, its ordinary texts, a selected row.
constexpr uint32_t MENU_ACCENT = 0x2D7CFF, MENU_TEXT = 0x7D89A2, MENU_BRIGHT = 0xE8EBF5;

// A text of the disc menu and the words of it the picture must show whole.
struct MenuText {
    const char *text;
    uint32_t colour;
};

std::vector<std::string> missing_menu_texts(const XPicture &p, int scale, const std::vector<MenuText> &texts) {
    const TextPicture shown{p.width, p.height, p.rgb.data()};
    std::vector<std::string> missing;
    for (const MenuText &t : texts)
        for (const std::string &word : runtime_ui_missing_words(shown, t.text, scale, t.colour, 8))
            missing.push_back(word);
    return missing;
}

// A shape of the window, and the scale its disc menu's letters are drawn at
// there: a window smaller than 640x480 gets a picture of its own size.
struct MenuShape {
    const char *name;
    int ask_w, ask_h, want_w, want_h, scale;
};
const MenuShape kMenuShapes[] = {
    {"640x480", 640, 480, 640, 480, 2},
    {"asked 160x120, the smallest", 160, 120, HOST_WINDOW_MIN_W, HOST_WINDOW_MIN_H, 1},
    {"wide strip 640x160", 640, 160, 640, 160, 1},
    {"wide 1280x300", 1280, 300, 1280, 300, 1},
    {"tall 480x900", 480, 900, 480, 900, 1},
};

class DiscMenu : public testing::TestWithParam<Presenter> {};

// F10 in a game of two discs opens the disc menu (OpenGL draws it while its
// in-game menu is off): its title, mounted disc, sections and key help, and
// inside the Disc section its rows and the selected row's help, every word
// whole in a picture of the window at every shape, on a 1920x1080 screen
// of the test's own that holds the tall one.
TEST_P(DiscMenu, EveryWordIsWholeInAWindowOfEveryShape) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_session::case_root("vx_osd_disc_menu_", GetParam().name);
    fs::create_directories(root / "screen");
    const osd_notice_session::OwnScreen screen(root / "screen", 1920, 1080);
    ASSERT_EQ(screen.why(), "");
    const fs::path game = demo_session::write_game(root, 2);
    osd_notice_session::NoticeWindow shown(root, GetParam(), {"--game", game.string()}, {"PSX_OVERLAY=0"});
    ASSERT_EQ(shown.start(), "");
    const std::string status = "{\"cmd\":\"runtime_menu\",\"id\":5}\n";
    for (const MenuShape &shape : kMenuShapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_EQ(shown.resize(shape.ask_w, shape.ask_h, shape.want_w, shape.want_h), "");
        const std::string size = std::to_string(shape.want_w) + "x" + std::to_string(shape.want_h);
        ASSERT_TRUE(shown.press_until(XK_F10, status, "\"open\":true")) << shown.run().output();
        std::vector<std::string> missing = shown.missing_until([&](const XPicture &p) {
            return missing_menu_texts(p, shape.scale,
                                      {{"GAME MENU", MENU_ACCENT},
                                       {"MOUNTED: DISC 1", MENU_TEXT},
                                       {"DISC", MENU_BRIGHT},
                                       {"GAME", MENU_TEXT},
                                       {"UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT", MENU_TEXT}});
        });
        EXPECT_TRUE(missing.empty()) << "not whole in the section list: " << testing::PrintToString(missing)
                                     << "\nlast picture: " << shown.keep_last_picture("disc-menu-" + size);
        shown.tap(XK_Return);
        missing = shown.missing_until([&](const XPicture &p) {
            return missing_menu_texts(p, shape.scale,
                                      {{"SELECTED DISC", MENU_BRIGHT},
                                       {"INSERT DISC AND RESUME", MENU_TEXT},
                                       {"CHOOSE A DISC, THEN SELECT INSERT DISC AND RESUME.", MENU_TEXT}});
        });
        EXPECT_TRUE(missing.empty()) << "not whole in the Disc section: " << testing::PrintToString(missing)
                                     << "\nlast picture: " << shown.keep_last_picture("disc-section-" + size);
        ASSERT_TRUE(shown.press_until(XK_F10, status, "\"open\":false")) << shown.run().output();
    }
    EXPECT_EQ(shown.run().quit(), 0) << shown.run().output();
}

INSTANTIATE_TEST_SUITE_P(Presenters, DiscMenu, testing::ValuesIn(osd_notice_session::kPresenters),
                         osd_notice_session::presenter_name);

// The in-game menu's texts that a picture must show with every word whole.
std::vector<std::string> missing_imgui_texts(const XPicture &p, const ImguiDefaultFont &font,
                                             const std::vector<std::string> &texts) {
    const TextPicture shown{p.width, p.height, p.rgb.data()};
    std::vector<std::string> missing;
    for (const std::string &text : texts)
        for (const std::string &word : imgui_missing_words(shown, font, text)) missing.push_back(word);
    return missing;
}

class InGameMenu : public testing::TestWithParam<Presenter> {};

// F10 in a game of two discs on OpenGL opens the in-game menu: its title,
// mounted disc, first section, key help and Resume button whole; then the
// Graphics page, walked down to its last row by keys, each selected row's
// label and help whole (the longest help wraps, a row out of the view is
// scrolled into it), at every shape of the window on a 1920x1080 screen of
// the test's own.
TEST_P(InGameMenu, EveryRowIsReachedAndReadInAWindowOfEveryShape) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_session::case_root("vx_osd_ingame_menu_", GetParam().name);
    fs::create_directories(root / "screen");
    const osd_notice_session::OwnScreen screen(root / "screen", 1920, 1080);
    ASSERT_EQ(screen.why(), "");
    const fs::path game = demo_session::write_game(root, 2);
    osd_notice_session::NoticeWindow shown(root, GetParam(), {"--game", game.string()});
    ASSERT_EQ(shown.start(), "");
    const ImguiDefaultFont font;
    const std::string status = "{\"cmd\":\"menu_host\",\"id\":6}\n";
    struct Step {
        KeySym keys[2];
        std::vector<std::string> texts;
    };
    const Step steps[] = {
        {{0, 0},
         {"Game menu", "Mounted: Disc 1", "Display",
          "Enter / Cross  Select    Esc / Circle  Back    D-pad / Arrows  Navigate", "Resume"}},
        {{XK_Down, XK_Down}, {"Graphics"}},
        {{XK_Return, 0}, {"Renderer", "Applies with a restart when the menu closes."}},
        {{XK_Down, XK_Down},
         {"Present thread",
          "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes."}},
        {{XK_Down, 0}, {"VSync", "Driver synchronization and variable-refresh presentation."}},
    };
    for (const MenuShape &shape : kMenuShapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_EQ(shown.resize(shape.ask_w, shape.ask_h, shape.want_w, shape.want_h), "");
        const std::string size = std::to_string(shape.want_w) + "x" + std::to_string(shape.want_h);
        ASSERT_TRUE(shown.press_until(XK_F10, status, "\"open\":1,")) << shown.run().output();
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            for (KeySym key : steps[i].keys)
                if (key) shown.tap(key);
            const std::vector<std::string> missing =
                shown.missing_until([&](const XPicture &p) { return missing_imgui_texts(p, font, steps[i].texts); });
            EXPECT_TRUE(missing.empty()) << "step " << i << ", not whole: " << testing::PrintToString(missing)
                                         << "\nlast picture: "
                                         << shown.keep_last_picture("menu-" + size + "-" + std::to_string(i));
        }
        ASSERT_TRUE(shown.press_until(XK_F10, status, "\"open\":0,")) << shown.run().output();
    }
    EXPECT_EQ(shown.run().quit(), 0) << shown.run().output();
}

const Presenter kOpenGlPresenters[] = {osd_notice_session::kPresenters[1], osd_notice_session::kPresenters[2]};
INSTANTIATE_TEST_SUITE_P(Presenters, InGameMenu, testing::ValuesIn(kOpenGlPresenters),
                         osd_notice_session::presenter_name);

}  // namespace osd_notice_e2e_test
