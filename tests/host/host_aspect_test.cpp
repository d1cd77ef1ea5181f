// The display aspect: the adaptive fit to a window and the request checks.
#include <gtest/gtest.h>

#include <string>

#include "host_aspect.h"
#include "host_state.h"

namespace {

// Each row gives a window size, an upper limit with 0:0 for none, and the expected aspect in
// lowest terms. 2560x1080 divides by 40 to 64:27, and a 16:9 limit caps it. 1000x760 is about
// 1.32, below 4:3, so it is raised to 4:3. 1920x1080 stays 16:9 because it is under its 21:9
// limit. A zero width also gives 4:3.
TEST(HostAspect, AdaptiveFitsTheWindow) {
    struct Row {
        int w, h, limit_num, limit_den, num, den;
    } rows[] = {
        {2560, 1080, 0, 0, 64, 27}, {2560, 1080, 16, 9, 16, 9}, {1000, 760, 0, 0, 4, 3},
        {1920, 1080, 21, 9, 16, 9}, {640, 480, 0, 0, 4, 3},     {0, 480, 0, 0, 4, 3},
    };
    for (const Row &r : rows) {
        int num = 0, den = 0;
        adaptive_display_aspect(r.w, r.h, r.limit_num, r.limit_den, &num, &den);
        EXPECT_EQ(num, r.num) << r.w << "x" << r.h;
        EXPECT_EQ(den, r.den) << r.w << "x" << r.h;
    }
}

TEST(HostAspect, RequestsAreCheckedAndReported) {
    // Starting from 4:3 makes the change to 16:10 visible below.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_debug_display_aspect(16, 10, 0), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("vexilcast: mod selected fixed display aspect 16:10"),
              std::string::npos);
    EXPECT_EQ(g_video_aspect_num, 16);
    EXPECT_EQ(g_video_aspect_den, 10);
    // One ratio is taller than it is wide and the other is over 11 to 1; both return 0.
    for (auto [num, den] : {std::pair{3u, 4u}, std::pair{100u, 9u}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_debug_display_aspect(num, den, 0), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vexilcast: mod rejected invalid display aspect " + std::to_string(num) + ":" + std::to_string(den) +
                      "\n");
    }
    EXPECT_EQ(g_video_aspect_num, 16) << "a rejected aspect changes nothing";

    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_debug_display_aspect(3, 4, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vexilcast: mod rejected invalid adaptive display aspect 3:4\n");
    testing::internal::CaptureStdout();
    // The initial 16:10 in this message matches the fixed aspect selected above, so the order of
    // these requests matters.
    EXPECT_EQ(psx_debug_display_aspect(21, 9, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vexilcast: mod selected adaptive display aspect (initial 16:10, range 4:3 through 21:9)\n");
    EXPECT_EQ(g_ws_adaptive_view, 1);
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
    testing::internal::CaptureStdout();
    // In adaptive mode 0:0 is a valid request that removes the upper limit, so the stored 21 goes
    // back to 0.
    EXPECT_EQ(psx_debug_display_aspect(0, 0, 1), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no upper aspect limit"), std::string::npos);
    EXPECT_EQ(g_ws_adaptive_max_num, 0);
}

}  // namespace
