// The rewind notice on screen, through the executable in a window: the
// rewind key with rewind off shows where it is turned on, every character
// drawn (read back from the debug server's picture of the on-screen text).
#define STB_IMAGE_IMPLEMENTATION
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo_session.h"
#include "osd_text.h"

namespace psx_rewind_e2e_test {

using demo_session::DemoRun;
namespace fs = std::filesystem;

TEST(RewindNotice, RewindOffSaysWhereToTurnItOnWithEveryCharacterDrawn) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_session::case_root("vx_rewind_notice_", "off");
    DemoRun run(root, true, {"--disc", VX_DEMO_DISC, "--renderer", "software"});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(run.run_frames(10)) << run.output();
    ASSERT_EQ(run.ask("{\"cmd\":\"host_key\",\"id\":2,\"name\":\"F8\"}\n"), "{\"id\":2,\"ok\":true}\n");
    const std::string shot =
        run.ask_until("{\"cmd\":\"host_osd_shot\",\"id\":3,\"path\":\"osd.png\"}\n", "\"ok\":true");
    ASSERT_NE(shot.find("\"ok\":true"), std::string::npos) << shot << run.output();
    const std::vector<std::string> lines = osd_text_lines(run.folder() / "osd.png");
    ASSERT_FALSE(lines.empty()) << shot;
    const std::string notice = "Rewind is off \xE2\x80\x94 turn on the Rewind mod or PSX_REWIND=1";
    EXPECT_EQ(lines[0], font8_cells(notice));
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '?'), 0) << lines[0];
    EXPECT_EQ(lines[0].find("Rewind is off "), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" turn on the Rewind mod or PSX_REWIND=1"), std::string::npos) << lines[0];
    EXPECT_EQ(run.quit(), 0) << run.output();
}

}  // namespace psx_rewind_e2e_test
