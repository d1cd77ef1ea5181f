// The mouse-and-keyboard layer's arithmetic against double-precision
// reference values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "brv_mkb_input.h"

namespace brv_mkb_input_test {

// Each row starts two pitch and yaw pairs that one call turns together. The return value says
// whether the look was applied, and a refused call must leave both pairs as they were.
TEST(BrvMkbInput, ApplyLookClampsPitchAndWrapsYaw) {
    struct Case {
        s32 pitch0, pitch1, yaw0, yaw1, yaw_delta, pitch_delta;
        int ok;
        s32 pitch0_after, pitch1_after, yaw0_after, yaw1_after;
    };
    // The pitch change is cut to what the more limited pair can still take and then given to both,
    // so the distance between them stays the same. In the third row the first pitch can only go
    // from -0x2A00000 to -0x2AA0000, so the second also gets -0xA0000 instead of -0x200000. Yaw
    // wraps to 0 or more and below BRV_MKB_TURN even without a change: -7 becomes BRV_MKB_TURN -
    // 7. A starting pitch beyond 0x2AA0000 either way is refused.
    const Case cases[] = {
        {0x2A00000, 0x2A00000, 0, 0, 0, 0x200000, 1, 0x2AA0000, 0x2AA0000, 0, 0},
        {0x2AA0000, 0x2AA0000, 100, 100, 50, 0x100000, 1, 0x2AA0000, 0x2AA0000, 150, 150},
        {-0x2A00000, 0, 0, 0, 0, -0x200000, 1, -0x2AA0000, -0xA0000, 0, 0},
        {0, 0x2A00000, 0, 0, 0, 0x200000, 1, 0xA0000, 0x2AA0000, 0, 0},
        {0, 0, BRV_MKB_TURN - 10, 5, 20, 0, 1, 0, 0, 10, 25},
        {0, 0, 5, 5, -10, 0, 1, 0, 0, BRV_MKB_TURN - 5, BRV_MKB_TURN - 5},
        {0, 0, -7, 0, 0, 0, 1, 0, 0, BRV_MKB_TURN - 7, 0},
        {0x2AA0001, 0, 0, 0, 5, 5, 0, 0x2AA0001, 0, 0, 0},
        {0, -0x2AA0001, 0, 0, 5, 5, 0, 0, -0x2AA0001, 0, 0},
        {0, 0, 0, 0, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max(), 1, 0x2AA0000, 0x2AA0000,
         0, 0},
    };
    for (const Case &c : cases) {
        BrvMkbLookPair pairs[2] = {{c.pitch0, c.yaw0}, {c.pitch1, c.yaw1}};
        EXPECT_EQ(brv_mkb_apply_look(pairs, c.yaw_delta, c.pitch_delta), c.ok);
        EXPECT_EQ(pairs[0].pitch, c.pitch0_after);
        EXPECT_EQ(pairs[1].pitch, c.pitch1_after);
        EXPECT_EQ(pairs[0].yaw, c.yaw0_after);
        EXPECT_EQ(pairs[1].yaw, c.yaw1_after);
    }
}

// An index of 0 or more asks for that slot outright, while -1 means a step from the current slot
// in the given direction. An answer of -1 means there is nothing to change to.
TEST(BrvMkbInput, WeaponSlotCycleAndIndex) {
    struct Case {
        s32 ids[8];
        int count, current, direction, index, slot;
    };
    // Ids of -1 are empty slots, which stepping passes over: from slot 0 of {5, -1, 7} both
    // directions land on slot 2, backwards by wrapping around. With {5, -1, -1} the search finds
    // no other weapon and gives -1, not the current slot. Counts of 0 and 9 are refused, and so is
    // a current slot outside the count.
    const Case cases[] = {
        {{5, -1, 7}, 3, 0, -1, -1, 2},
        {{5, -1, 7}, 3, 0, 1, -1, 2},
        {{5, -1, 7}, 3, 2, 1, -1, 0},
        {{5, -1, -1}, 3, 0, 1, -1, -1},
        {{5, 6}, 2, 1, 1, -1, 0},
        {{5}, 1, 0, 1, -1, -1},
        {{5, 6, 7}, 3, 0, 0, -1, -1},
        {{5, -1, 7}, 3, 0, 0, 2, 2},
        {{5, -1, 7}, 3, 0, 0, 1, -1},
        {{5, -1, 7}, 3, 0, 0, 3, -1},
        {{5, -1, 7}, 3, 3, 1, -1, -1},
        {{5, -1, 7}, 3, -1, 1, -1, -1},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 8, 7, 1, -1, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 9, 0, 1, -1, -1},
        {{1}, 0, 0, 1, -1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(brv_mkb_weapon_slot(c.ids, c.count, c.current, c.direction, c.index), c.slot)
            << c.count << " " << c.current << " " << c.direction << " " << c.index;
}

TEST(BrvMkbInput, MountedYawStopsAtTheLimitEitherWay) {
    s32 yaw = 0;
    // Forty steps of 0x200000 add up to 0x5000000, enough to reach the limit and stay pinned
    // there.
    for (int i = 0; i < 40; ++i) yaw = brv_mkb_mounted_yaw(yaw, 0, 0x200000);
    EXPECT_EQ(yaw, BRV_MKB_MOUNTED_LIMIT);
    // The way back runs from the positive limit to the negative one, twice the distance, hence
    // twice the steps.
    for (int i = 0; i < 80; ++i) yaw = brv_mkb_mounted_yaw(yaw, 0, -0x200000);
    EXPECT_EQ(yaw, -BRV_MKB_MOUNTED_LIMIT);
    EXPECT_EQ(brv_mkb_mounted_yaw(0, 0, 0x7000000), BRV_MKB_MOUNTED_LIMIT);
    // Around a base near the half turn the result wraps into (-2^27, 2^27].
    EXPECT_EQ(brv_mkb_mounted_yaw(0x7F00000, 0x7F00000, 0x200000), 0x8100000 - BRV_MKB_TURN);
    // The result is signed, unlike that of brv_mkb_apply_look, which would wrap -10 to
    // BRV_MKB_TURN - 10.
    EXPECT_EQ(brv_mkb_mounted_yaw(10, 0, -20), -10);
}

// Left, right, forward and back become pad axis bytes, with 0 and 255 as the ends and 128 as the
// middle. Forward is 0 on y, and opposite keys held together cancel to 128.
TEST(BrvMkbInput, StickPairs) {
    const struct {
        int l, r, f, b;
        u32 x, y;
    } cases[] = {{1, 0, 0, 0, 0, 128}, {0, 1, 0, 0, 255, 128}, {1, 1, 1, 1, 128, 128},
                 {0, 0, 1, 0, 128, 0}, {0, 0, 0, 1, 128, 255}, {0, 1, 0, 1, 255, 255}};
    for (const auto &c : cases) {
        // Both start at 7, which no row expects, so an output left unwritten would show.
        u32 x = 7, y = 7;
        brv_mkb_stick_pair(c.l, c.r, c.f, c.b, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(BrvMkbInput, MouseAccumulatorCarriesRemaindersAndClearsOnNonFinite) {
    BrvMkbMouse mouse{};
    // The stored motion is capped at 1.0e6 per axis, so 2.0e6 is cut at once and the next call
    // adds nothing.
    brv_mkb_mouse_motion(&mouse, 2.0e6, -3.0);
    EXPECT_EQ(mouse.x, 1.0e6);
    brv_mkb_mouse_motion(&mouse, 1.0e6, 0.0);
    EXPECT_EQ(mouse.x, 1.0e6);
    // A non-finite value on one axis clears both, including what was stored before.
    brv_mkb_mouse_motion(&mouse, std::numeric_limits<double>::quiet_NaN(), 1.0);
    EXPECT_EQ(mouse.x, 0.0);
    EXPECT_EQ(mouse.y, 0.0);
    brv_mkb_mouse_motion(&mouse, 1.0, std::numeric_limits<double>::infinity());
    EXPECT_EQ(mouse.x, 0.0);

    // At gain 1/65536 one pixel is one unit; halves carry into the next take.
    s32 yaw = 1, pitch = 1;
    brv_mkb_mouse_motion(&mouse, 0.5, 0.5);
    ASSERT_EQ(brv_mkb_mouse_take_scaled(&mouse, 1.0 / 65536.0, &yaw, &pitch), 1);
    // Half a pixel is less than one unit, so both angles are written as 0 over their starting 1
    // and the 0.5 stays stored.
    EXPECT_EQ(yaw, 0);
    EXPECT_EQ(pitch, 0);
    brv_mkb_mouse_motion(&mouse, 0.75, 2.5);
    ASSERT_EQ(brv_mkb_mouse_take_scaled(&mouse, 1.0 / 65536.0, &yaw, &pitch), 1);
    // x now holds 0.5 + 0.75 = 1.25, which gives 1 and carries 0.25. y holds 0.5 + 2.5 = 3, and
    // pitch runs against mouse y, so it gives -3.
    EXPECT_EQ(yaw, 1);
    EXPECT_EQ(pitch, -3);
    EXPECT_DOUBLE_EQ(mouse.x, 0.25);
    EXPECT_DOUBLE_EQ(mouse.y, 0.0);

    brv_mkb_mouse_motion(&mouse, 1.0, 0.0);
    ASSERT_EQ(brv_mkb_mouse_take_scaled(&mouse, 1.0, &yaw, &pitch), 1);
    EXPECT_EQ(yaw, 81920);  // 1.25 px at 65536 units per px
    // A gain must be positive and finite; 8 is accepted further down and 8.5 is refused here. A
    // refused take zeroes the yaw but keeps the motion, so each round needs the reset to start
    // from 0 again.
    for (double gain : {0.0, -1.0, 8.5, std::numeric_limits<double>::quiet_NaN()}) {
        brv_mkb_mouse_motion(&mouse, 3.0, 3.0);
        EXPECT_EQ(brv_mkb_mouse_take_scaled(&mouse, gain, &yaw, &pitch), 0);
        EXPECT_EQ(yaw, 0);
        EXPECT_EQ(mouse.x, 3.0);
        brv_mkb_mouse_reset(&mouse);
    }
    // The largest motion at the largest gain stays a defined angle.
    brv_mkb_mouse_motion(&mouse, 1.0e6, -1.0e6);
    ASSERT_EQ(brv_mkb_mouse_take_scaled(&mouse, 8.0, &yaw, &pitch), 1);
    // 1.0e6 * 8 * 65536 is about 5.2e11, far beyond an s32, so the angle stops at the maximum.
    // Pitch is positive too because y was negative and its sign flips.
    EXPECT_EQ(yaw, 2147483647);
    EXPECT_EQ(pitch, 2147483647);
}

// The gain is the sensitivity over 10, divided by the magnification, so a zoomed view turns more
// slowly. The last argument is the zoom position, held to at most 1.
TEST(BrvMkbInput, LookGainAndZoom) {
    EXPECT_DOUBLE_EQ(brv_mkb_look_gain(5, 4, 125, 0.0), 0.5);
    EXPECT_DOUBLE_EQ(brv_mkb_look_gain(5, 4, 125, 1.0), 0.4 / 1.25);
    EXPECT_DOUBLE_EQ(brv_mkb_look_gain(5, 4, 125, 7.0), 0.4 / 1.25);
    const double s = 0.5;  // e(0.5)
    // Halfway, the sensitivity is 6 and the magnification 1.5, so the gain is 6 / 10 / 1.5 = 0.4.
    EXPECT_DOUBLE_EQ(brv_mkb_look_gain(10, 2, 200, 0.5), (10 * (1 - s) + 2 * s) / 10 / (s + 1));
    // Sensitivities outside 1 to 10 and zooms outside 100 to 250 give 0, a gain that
    // brv_mkb_mouse_take_scaled refuses.
    for (auto args : {std::array<int, 3>{0, 4, 125}, {11, 4, 125}, {5, 0, 125}, {5, 4, 99}, {5, 4, 251}})
        EXPECT_EQ(brv_mkb_look_gain(args[0], args[1], args[2], 0.0), 0.0);
    EXPECT_EQ(brv_mkb_look_gain(5, 4, 125, std::numeric_limits<double>::infinity()), 0.0);

    double position = 0.0;
    position = brv_mkb_zoom_step(position, 1);
    EXPECT_DOUBLE_EQ(position, 1.0 / 3.0);
    position = brv_mkb_zoom_step(brv_mkb_zoom_step(position, 1), 1);
    // The ends are compared exactly, since added thirds that stopped just short of 1.0 would leave
    // the zoom unfinished.
    EXPECT_EQ(position, 1.0);
    position = brv_mkb_zoom_step(brv_mkb_zoom_step(brv_mkb_zoom_step(position, 0), 0), 0);
    EXPECT_EQ(position, 0.0);
    EXPECT_EQ(brv_mkb_zoom_step(1.0, 1), 1.0);
    EXPECT_DOUBLE_EQ(brv_mkb_zoom_ease(0.5), 0.5);
    EXPECT_EQ(brv_mkb_zoom_ease(-1.0), 0.0);
    EXPECT_EQ(brv_mkb_zoom_ease(2.0), 1.0);
}

// A full turn is BRV_MKB_TURN units, so 0x1000000 is a sixteenth of a turn, about 0.393 radians.
double turn_radians(s32 angle) { return double(angle) * 2.0 * std::numbers::pi / double(BRV_MKB_TURN); }

TEST(BrvMkbInput, ViewMatrixMatchesDoublePrecision) {
    const s32 angles[][2] = {{0, 0}, {0x1000000, 0x2000000}, {-0x2AA0000, 0x9876543}, {0x1234567, -0x3000000}};
    // The last coordinate is 2^28; times 8192 that is 2^41, so the sums behind the translation do
    // not fit in 32 bits.
    const s32 position[3] = {0x123456, -0x7654321, 0x10000000};
    for (const auto &angle : angles) {
        s16 m[9];
        s32 t[3];
        brv_mkb_view_matrix(angle[0], angle[1], position, m, t);
        const double a = turn_radians(angle[0]), b = turn_radians(angle[1]);
        // The outer rows are scaled by 8192 and the middle one by 5120, five eighths of that, so
        // the matrix is not a plain rotation.
        const double rows[9] = {std::cos(b) * 8192,
                                0,
                                -std::sin(b) * 8192,
                                std::sin(a) * std::sin(b) * 5120,
                                std::cos(a) * 5120,
                                std::sin(a) * std::cos(b) * 5120,
                                std::cos(a) * std::sin(b) * 8192,
                                -std::sin(a) * 8192,
                                std::cos(a) * std::cos(b) * 8192};
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], rows[i], 1.0) << i;
        for (int i = 0; i < 3; ++i) {
            double sum = 0;
            for (int j = 0; j < 3; ++j) sum += double(position[j]) * rows[i * 3 + j];
            // At zero angles the z coordinate of 2^28 gives t[2] = -8192. The tolerance of one
            // leaves room for integer rounding.
            EXPECT_NEAR(t[i], -sum / 268435456.0, 1.0) << i;
        }
    }
}

TEST(BrvMkbInput, ShotMatrixAndAnglesMatchDoublePrecision) {
    const s32 from[3] = {0x100000, -0x50000, 0x200000};
    const s32 targets[][3] = {{0x500000, -0x90000, 0x900000}, {-0x300000, 0x400000, -0x100000}, {0x100000, 0, 0x300000}};
    for (const auto &to : targets) {
        s16 m[9];
        s32 pitch = 0, yaw = 0;
        ASSERT_EQ(brv_mkb_shot_matrix(from, to, m), 1);
        ASSERT_EQ(brv_mkb_shot_angles(from, to, &pitch, &yaw), 1);
        const double d[3] = {double(to[0] - from[0]), double(to[1] - from[1]), double(to[2] - from[2])};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double f[3] = {d[0] / length, d[1] / length, d[2] / length};
        const double h = std::sqrt(f[0] * f[0] + f[2] * f[2]);
        // r, u and f are unit vectors at right angles to each other, stored as columns with 4096
        // standing for 1. r has no y part, so the matrix never rolls. The division by h is why a
        // vertical shot has no answer.
        const double r[3] = {f[2] / h, 0, -f[0] / h}, u[3] = {-f[0] * f[1] / h, h, -f[1] * f[2] / h};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(m[i * 3 + 0], 4096 * r[i], 1.0);
            EXPECT_NEAR(m[i * 3 + 1], 4096 * u[i], 1.0);
            EXPECT_NEAR(m[i * 3 + 2], 4096 * f[i], 1.0);
        }
        const double scale = 268435456.0 / (2 * std::numbers::pi);
        const double hd = std::sqrt(d[0] * d[0] + d[2] * d[2]);
        // y grows downwards, so a target with a smaller y gives a positive pitch.
        EXPECT_NEAR(pitch, -std::atan2(d[1], hd) * scale, 1.0);
        double expected_yaw = std::atan2(d[0], d[2]) * scale;
        // The second target lies at negative x and z, where atan2 gives about -126.9 degrees;
        // adding a turn makes it 233.1.
        if (expected_yaw < 0) expected_yaw += 268435456.0;
        EXPECT_NEAR(yaw, expected_yaw, 1.0);
        EXPECT_GE(yaw, 0);
    }
    // Less than one unit apart, or straight up: no direction to fly.
    const s32 near_to[3] = {from[0] + 0x8000, from[1], from[2] + 0x8000};
    const s32 above[3] = {from[0], from[1] - 0x500000, from[2]};
    s16 m[9];
    s32 pitch, yaw;
    EXPECT_EQ(brv_mkb_shot_matrix(from, near_to, m), 0);
    EXPECT_EQ(brv_mkb_shot_angles(from, near_to, &pitch, &yaw), 0);
    EXPECT_EQ(brv_mkb_shot_matrix(from, above, m), 0);
    EXPECT_EQ(brv_mkb_shot_angles(from, above, &pitch, &yaw), 0);
}

}  // namespace brv_mkb_input_test
