// The records mods hand to the pad chain: checked, neutralised, and released
// exactly once on removal.
#include <gtest/gtest.h>

#include "pad_test_util.h"

namespace {

// Drives the controller source and pad transform calls with two fake callbacks, which answer with
// whatever the test last put in the globals and count how often they are asked. The fixture puts
// back a neutral, successful source answer before each test and removes player 0's callbacks after
// it. Source tests start a frame with mod_controller_source_begin_frame and then sample, while
// transform tests call mod_pad_transform_run directly. Button words are active low: 0xFFFF is
// nothing pressed, and 0xBFFF has bit 14 down.
VAVEreControllerState g_state;
int g_source_result = 1;
int g_source_calls = 0;
int source(VAVEreControllerState *out) {
    ++g_source_calls;
    *out = g_state;
    return g_source_result;
}

VAVErePadOutput g_xf_out;
int g_xf_calls = 0;
int transform(const VAVErePadFrame *, VAVErePadOutput *out, const ModPadTransform *, u32) {
    ++g_xf_calls;
    *out = g_xf_out;
    return 1;
}

class ModPadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        pad_test_reset(keys);
        g_state = {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};
        g_source_result = 1;
        g_source_calls = 0;
        g_xf_calls = 0;
    }
    void TearDown() override {
        psx_mod_set_controller_source(0, nullptr);
        psx_mod_set_pad_transform(0, nullptr);
        pad_test_reset(keys);
    }
    PadTestKeys keys;
};

// For frames in which a record is due, neutral ones included. Where none is due,
// mod_controller_source_sample returns 0 and the test calls it directly.
VAVEreControllerState sample(int player, int *released) {
    VAVEreControllerState out{};
    EXPECT_EQ(mod_controller_source_sample(player, &out, released), 1);
    return out;
}

TEST_F(ModPadInputTest, SourceStatesAreCheckedAndDigitalOnesCentred) {
    // A digital answer (analog 0) keeps its buttons but has its sticks centred, so 0x10 becomes
    // 0x80. The last four cases break one rule each: buttons above 16 bits, an axis above 0xFF, an
    // analog flag above 1, and a callback result of 0. Each replaces the whole record with the
    // neutral analog one, so even a valid 0xBFFF in it is dropped.
    struct Case {
        VAVEreControllerState returned;
        int result;
        VAVEreControllerState delivered;
    } cases[] = {
        {{28, 0xBFFF, 0x10, 0x10, 0x10, 0x10, 0}, 1, {28, 0xBFFF, 0x80, 0x80, 0x80, 0x80, 0}},
        {{28, 0xBFFF, 0x10, 0x20, 0x30, 0x40, 1}, 1, {28, 0xBFFF, 0x10, 0x20, 0x30, 0x40, 1}},
        {{28, 0x1FFFF, 0x10, 0x20, 0x30, 0x40, 1}, 1, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
        {{28, 0xBFFF, 0x100, 0x20, 0x30, 0x40, 1}, 1, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
        {{28, 0xBFFF, 0x10, 0x20, 0x30, 0x40, 2}, 1, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
        {{28, 0xBFFF, 0x10, 0x20, 0x30, 0x40, 1}, 0, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
    };
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        g_state = c.returned;
        g_source_result = c.result;
        // An answer is kept for the whole frame, so without a new frame here a case would be
        // handed the answer of the one before it.
        mod_controller_source_begin_frame();
        int released = -1;
        const VAVEreControllerState got = sample(0, &released);
        EXPECT_EQ(released, 0);
        EXPECT_EQ(got.buttons, c.delivered.buttons);
        EXPECT_EQ(got.lx, c.delivered.lx);
        EXPECT_EQ(got.ry, c.delivered.ry);
        EXPECT_EQ(got.analog, c.delivered.analog);
    }
    testing::internal::GetCapturedStderr();
    // Players are 0 and 1 in these calls, and the connected flag takes 0 or 1; anything else is
    // refused with 0.
    EXPECT_EQ(psx_mod_set_controller_source(2, source), 0);
    EXPECT_EQ(psx_mod_set_controller_source_connected(1, 1), 0) << "no source on player 2";
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
}

TEST_F(ModPadInputTest, BadSourceStatesAreReportedOnTheFirstAndEvery600th) {
    ASSERT_EQ(psx_mod_set_controller_source(1, source), 1);
    // The size alone, 24 instead of 28, is enough to reject this record; its other fields are in
    // range.
    g_state = {24, 0xFFFE, 1, 2, 3, 4, 1};
    testing::internal::CaptureStderr();
    // Reports fall on bad states 1 and 601, so 1200 frames give two of them; a 1201st would add a
    // third.
    for (int frame = 0; frame < 1200; ++frame) {
        mod_controller_source_begin_frame();
        int released = 0;
        EXPECT_EQ(sample(1, &released).buttons, 0xFFFFu);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pad_test_count(err, "vexilcast: mod controller source (player 1) returned an invalid state"), 2);
    EXPECT_NE(err.find("vexilcast: mod controller source (player 1) returned an invalid state (struct_size 24, expected "
                       "28; buttons 0xfffe lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (1 so far)\n"),
              std::string::npos);
    EXPECT_NE(err.find("delivering neutral (601 so far)\n"), std::string::npos);
}

TEST_F(ModPadInputTest, RemovingASourceOwesOneReleaseAndTheModIsAskedOncePerFrame) {
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    g_state.buttons = 0xBFFF;  // Cross
    mod_controller_source_begin_frame();
    int released = -1;
    EXPECT_EQ(sample(0, &released).buttons, 0xBFFFu);
    EXPECT_EQ(sample(0, &released).buttons, 0xBFFFu);
    EXPECT_EQ(g_source_calls, 1);

    // Removal leaves one neutral record with released set to 1, so that buttons the mod held are
    // let go. The frame after it has no record at all.
    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    mod_controller_source_begin_frame();
    EXPECT_EQ(sample(0, &released).buttons, 0xFFFFu);
    EXPECT_EQ(released, 1);
    mod_controller_source_begin_frame();
    VAVEreControllerState out{};
    EXPECT_EQ(mod_controller_source_sample(0, &out, &released), 0);

    // Installing again before the release frame cancels it.
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    mod_controller_source_begin_frame();
    EXPECT_EQ(sample(0, &released).buttons, 0xBFFFu);
    EXPECT_EQ(released, 0);
}

TEST_F(ModPadInputTest, TransformRecordsAreCheckedOnInstall) {
    // Bit n of allowed_types permits type n: 0x3 permits types 0 and 1, so initial_type 2 fails
    // because its bit, 0x4, is not set.
    struct Case {
        ModPadTransform record;
        int accepted;
    } cases[] = {
        {{24, 0x3, 1, 0, transform}, 1},
        {{24, 0x3, 2, 0, transform}, 0},
        {{20, 0x3, 1, 0, transform}, 0},
        {{24, 0x0, 0, 0, transform}, 0},
        {{24, 0x10, 0, 0, transform}, 0},
        {{24, 0x3, 0, 0, nullptr}, 0},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_pad_transform(0, &c.record), c.accepted) << c.record.struct_size;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), c.accepted == 1);
    }
    testing::internal::CaptureStderr();
    const ModPadTransform bad{24, 0x3, 2, 0, transform};
    psx_mod_set_pad_transform(1, &bad);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: mod pad transform (player 1) rejected: struct_size 24 (expected 24), callback set, "
              "allowed_types 0x3, initial_type 2\n");
    // The rejected records left the accepted one, with initial type 1, in place. Player 1 never
    // had one accepted, hence -1.
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(1), -1);
}

TEST_F(ModPadInputTest, TransformOutputsAreCheckedAndRemovalReleasesOnce) {
    const ModPadTransform record{24, 0x3, 0, 0, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &record), 1);
    const VAVErePadFrame frame{44, 0, 0xBFFF, 0x10, 0x20, 0x30, 0x40, 1, 0, 0, 0};
    VAVErePadOutput out{};

    g_xf_out = {40, 0xFFFE, 1, 1, 2, 3, 4, 0, 0, 0};
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFEu);
    EXPECT_EQ(out.rx, 3u);

    g_xf_out = {40, 0xFFFE, 2, 1, 2, 3, 4, 0, 0, 0};  // type 2 is not allowed
    testing::internal::CaptureStderr();
    // A rejected answer still counts as a result: the run returns 1 and the caller gets a neutral
    // frame instead of the mod's.
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 2, buttons "
              "0xfffe); delivering neutral (1 so far)\n");
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.type, 1u) << "neutral of the incoming type";
    EXPECT_EQ(out.lx, 0x80u);

    ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
    // Both runs after the removal, the neutral one and the idle one, must be answered without
    // entering the callback.
    const int calls = g_xf_calls;
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0);
    EXPECT_EQ(g_xf_calls, calls);
}

}  // namespace
