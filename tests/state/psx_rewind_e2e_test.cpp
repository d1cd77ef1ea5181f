// The rewind notice on screen, through the executable in a window of each
// renderer: the rewind key with rewind off shows where it is turned on, every
// word of it read back from a picture of the window, the text box inside the
// window, at the window the program opens and resized smaller.
#include <gtest/gtest.h>

#include "osd_notice_session.h"

namespace psx_rewind_e2e_test {

using osd_notice_session::Presenter;

class RewindNotice : public testing::TestWithParam<Presenter> {};

TEST_P(RewindNotice, RewindOffSaysWhereToTurnItOnWithEveryCharacterInTheWindow) {
    osd_notice_session::expect_notice_at_every_size(GetParam(), "rewind", XK_F8,
                                                    "Rewind is off \xE2\x80\x94 turn on the Rewind mod or PSX_REWIND=1");
}

INSTANTIATE_TEST_SUITE_P(Presenters, RewindNotice, testing::ValuesIn(osd_notice_session::kPresenters),
                         osd_notice_session::presenter_name);

}  // namespace psx_rewind_e2e_test
