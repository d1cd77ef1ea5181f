// The scanlines notice on screen, through the executable in a window of each
// renderer: the scanlines key says which renderer does not show them (OpenGL
// only says they are on), every word read back from a picture of the window,
// the text box inside the window, at every shape of window and fullscreen.
// The savestate menu and the rewind browser in the smallest window, their
// letters read back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace osd_notice_e2e_test
