// HD replacement movies: the frames the decode workers prepare, handed out
// as the guest clock and the files allow.
#include <gtest/gtest.h>

#include <unistd.h>

#include "fmv_test_util.h"
#include "gpu_fmv_hd.h"

namespace {

using namespace fmv_test;

// Checks which replacement image a movie lookup hands out as guest time passes and as image files
// are missing or come in two formats. Each test writes a movie folder, points the root variable at
// it, reads the guest frames back and looks them up by their pixels and position. Decode workers
// fill in the images meanwhile, so the tests wait for a colour or repeat the lookup instead of
// trusting the first answer.
class FmvHdFrames : public Fixture {};

// At 15 source frames a second with two images each, an image lasts a thirtieth of a second, or
// 33868800 / 30 = 1128960 guest cycles.
TEST_F(FmvHdFrames, SecondReplacementFrameFollowsAThirtiethOfASecond) {
    make("root",
         json::array({{{"name", "movie"},
                       {"frames", {screen_frame(7)}},
                       {"frames_per_source", 2},
                       {"rate_num", 15},
                       {"rate_den", 1},
                       {"images", {solid(0, 255, 0, 0), solid(1, 0, 0, 255)}}}}),
         {screen_frame(7)});
    use_root("root");
    const Frame frame = guest(screen_frame(7));
    const u64 t0 = 100000;
    GlMoviePosition position{t0, 1, 0, 0, 0, 0, 1};
    GlHdMovieFrame first{}, again{};
    EXPECT_EQ(shown_colour(frame, position, &first), 0xFF0000u);
    EXPECT_EQ(shown_colour(frame, position, &again), 0xFF0000u);
    EXPECT_EQ(again.serial, first.serial) << "the same frame again keeps its serial";
    EXPECT_EQ(again.width, 8);

    // One cycle short of the boundary still shows the first image; the next cycle is the first
    // that may show the second.
    position.guest_cycles = t0 + kCyclesPer30th - 1;
    EXPECT_EQ(shown_colour(frame, position), 0xFF0000u);
    position.guest_cycles = t0 + kCyclesPer30th;
    GlHdMovieFrame second{};
    EXPECT_EQ(shown_colour_once_decoded(frame, position, 0x0000FFu, &second), 0x0000FFu);
    EXPECT_NE(second.serial, first.serial);

    // A new decode of the same source frame starts its clock again.
    position.guest_cycles = t0 + 3 * kCyclesPer30th;
    position.mdec_decodes = 2;
    EXPECT_EQ(shown_colour(frame, position), 0xFF0000u);
    position.guest_cycles += kCyclesPer30th - 1;
    EXPECT_EQ(shown_colour(frame, position), 0xFF0000u);
    position.guest_cycles += 1;
    EXPECT_EQ(shown_colour_once_decoded(frame, position, 0x0000FFu), 0x0000FFu);
    // Far beyond the source frame's time the last replacement stays.
    position.guest_cycles += 100 * kCyclesPer30th;
    EXPECT_EQ(shown_colour(frame, position), 0x0000FFu);
}

TEST_F(FmvHdFrames, MissingFrameFileShowsTheNearestEarlierReadyOne) {
    // Only images 0 and 2 exist, so source frame 1 matches but can never be decoded.
    make("root",
         json::array({{{"name", "movie"},
                       {"frames", {screen_frame(8), screen_frame(9), screen_frame(10)}},
                       {"images", {solid(0, 255, 0, 0), solid(2, 0, 255, 0)}}}}),
         {screen_frame(8), screen_frame(9), screen_frame(10)});
    use_root("root");
    const Frame f0 = guest(screen_frame(8)), f1 = guest(screen_frame(9)), f2 = guest(screen_frame(10));
    EXPECT_EQ(shown_colour(f0, at(1000, 0)), 0xFF0000u);
    // Frame 1 has no file: frame 0 stands in while and after its worker fails.
    for (int i = 0; i < 50; ++i) {
        GlHdMovieFrame out{};
        // The lookup must succeed on every round, over at least 100 milliseconds, so that both the
        // pending and the failed state are covered.
        ASSERT_EQ(lookup(f1, at(2000 + i, 10), &out), 1);
        EXPECT_EQ(out.rgba[0], 255);
        usleep(2000);
    }
    EXPECT_EQ(shown_colour(f2, at(3000, 20)), 0x00FF00u);

    // Matched first, frame 1 has nothing earlier ready: the guest's frame shows.
    gpu_fmv_hd_shutdown();
    // The shutdown discarded the decoded frames, so image 0 is no longer ready to stand in.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(lookup(f1, at(1000 + i, 10)), 0);
        usleep(2000);
    }
    // The match itself still worked: source frame 1 is current although no image was handed out.
    EXPECT_EQ(debug()["cur_src"], 1);
}

TEST_F(FmvHdFrames, JpegFramesAreTakenBeforePng) {
    json images = json::array({solid(0, 0, 255, 0)});
    // Listed second and with another size, so that width 16 identifies the JPEG.
    images.push_back({{"index", 0}, {"color", {255, 255, 255}}, {"format", "jpeg"}, {"w", 16}, {"h", 16}});
    make("root", json::array({{{"name", "movie"}, {"frames", {screen_frame(11)}}, {"images", images}}}),
         {screen_frame(11)});
    use_root("root");
    GlHdMovieFrame out{};
    const u32 colour = shown_colour(guest(screen_frame(11)), at(0), &out);
    EXPECT_EQ(out.width, 16);
    // JPEG is lossy, so the white is checked with a margin; the green PNG would give a blue of 0.
    EXPECT_GE(colour & 0xFF, 0xF0u);
}

}  // namespace
