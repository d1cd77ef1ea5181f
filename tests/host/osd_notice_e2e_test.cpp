// The scanlines notice on screen, through the executable in a window of each
// renderer: the scanlines key says which renderer does not show them (OpenGL
// only says they are on), every word read back from a picture of the window,
// the text box inside the window, at the window the program opens and
// resized smaller.
#include <gtest/gtest.h>

#include <string>

#include "osd_notice_session.h"

namespace osd_notice_e2e_test {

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

}  // namespace osd_notice_e2e_test
