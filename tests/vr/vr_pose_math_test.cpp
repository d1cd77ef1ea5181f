/*
 * Checks how headset poses become guest transforms: a quaternion turns into a matrix, two poses
 * and a field of view into a render view, and two poses and a scale into an object's transform.
 * Poses use OpenXR axes, with y up and -z ahead, while the results use guest axes, with y down and
 * +z ahead, so many rows exist to pin a sign. The render view also carries fixed-point copies of
 * its values, which are checked by rounding. Buffers are filled with a marker before calls that
 * must fail, because a refused call has to leave its output alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "vr_pose_math.h"

namespace vr_pose_math_test {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Quaternions are stored x, y, z, w, so the 1 comes last.
constexpr double kIdentity[4] = {0, 0, 0, 1};
constexpr double kZero[3] = {0, 0, 0};
// Angles in radians in the order left, right, up, down; left and down are negative.
constexpr double kFov[4] = {-0.8, 0.8, 0.7, -0.7};

TEST(VrPoseMath, QuaternionToMatrix) {
    struct Row {
        double q[4];
        // Decided on the squared length. 1.2 gives 1.44 and is normalised, while 0.49 and 4 are
        // too far from 1 and are refused.
        int ok;
        double m[9];
    } rows[] = {
        {{0, 0, 0, 1}, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{0, 0, 0, 1.2}, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}},  // normalised first
        {{0, 0, 0, 2}, 0, {}},                              // n^2 = 4
        {{0, 0, 0, 0.7}, 0, {}},                            // n^2 = 0.49
        {{0, 0, 0, kNan}, 0, {}},
        // 90 degrees about +Y: x goes to -z.
        {{0, std::sqrt(0.5), 0, std::sqrt(0.5)}, 1, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
        // 90 degrees about +Z: x goes to +y.
        {{0, 0, std::sqrt(0.5), std::sqrt(0.5)}, 1, {0, -1, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Row &r : rows) {
        double out[9];
        std::fill(out, out + 9, 7.0);
        ASSERT_EQ(matrix(r.q, out), r.ok) << r.q[0] << " " << r.q[1] << " " << r.q[2] << " " << r.q[3];
        // On failure all nine elements must still hold the marker.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], r.ok ? r.m[i] : 7.0, 1e-12) << i << " (untouched on failure)";
    }
}

TEST(VrPoseMath, ViewOfIdentityPosesIsTheUnitTransformWithACentredProjection) {
    VAVEreRenderView v{};
    // Equal poses for the eye and the reference, so nothing but the projection is left.
    ASSERT_EQ(vr_pose_to_view(kIdentity, kZero, kIdentity, kZero, kFov, 1000.0, 512, 240, &v), 1);
    EXPECT_EQ(v.struct_size, 176u);
    // 4096 stands for 1.0.
    const s32 unit[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v.rotation[i], unit[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.translation[i], 0) << i;
    EXPECT_EQ(v.view_mode, 1u);
    EXPECT_EQ(v.view_h, 0u);
    EXPECT_EQ(v.projective, 1u);
    // Offsets are measured from the middle of the target, so a symmetric field of view gives 0.
    EXPECT_EQ(v.offset_x, 0);
    EXPECT_EQ(v.offset_y, 0);
    // Width divided by the span of the tangents, in 16.16 fixed point: 512 / (2 * tan 0.8) is
    // about 248.6 pixels.
    EXPECT_EQ(v.scale_x, s32(std::lround(512.0 / (2 * std::tan(0.8)) * 65536.0)));
    EXPECT_EQ(v.scale_y, s32(std::lround(240.0 / (2 * std::tan(0.7)) * 65536.0)));
}

TEST(VrPoseMath, ViewTranslationAndRotationFollowTheAxisFlip) {
    struct Row {
        const char *what;
        double qa[4], pa[3];
        // The world moves against the eye: one metre to the right at 500 units per metre gives
        // -500.
        double t[3];    // guest units
        // For the yaw row, the axis flip and the inversion from eye pose to view each change the
        // sign of the two off-diagonal terms. The changes cancel, so the result looks like the
        // plain yaw matrix.
        double m[9];
    } rows[] = {
        {"eye one metre right", {0, 0, 0, 1}, {1, 0, 0}, {-500, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        // OpenXR +Y is up, guest +Y is down: an eye above the origin sees it below.
        {"eye one metre up", {0, 0, 0, 1}, {0, 1, 0}, {0, 500, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        // OpenXR -Z is forward, guest +Z is into the screen.
        {"eye one metre forward", {0, 0, 0, 1}, {0, 0, -1}, {0, 0, -500}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        // A yaw turns the guest view about guest Y with the same sign pattern
        // the flip gives: rows 0 and 2 swap with the sign of the yaw.
        {"yaw 90 left", {0, std::sqrt(0.5), 0, std::sqrt(0.5)}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
    };
    for (const Row &r : rows) {
        VAVEreRenderView v{};
        ASSERT_EQ(vr_pose_to_view(r.qa, r.pa, kIdentity, kZero, kFov, 500.0, 512, 240, &v), 1) << r.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(v.translation_d[i], r.t[i], 1e-9) << r.what << " t" << i;
            // The integer field has to be the rounded double, not a truncated one.
            EXPECT_EQ(v.translation[i], s32(std::lround(r.t[i]))) << r.what;
        }
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(v.rotation_d[i], r.m[i], 1e-12) << r.what << " m" << i;
            EXPECT_EQ(v.rotation[i], s32(std::lround(r.m[i] * 4096))) << r.what;
        }
    }
}

TEST(VrPoseMath, ViewRefusesOutOfRangeInputsAndLeavesTheRecord) {
    const double t = std::atan(0.025);  // tR - tL = 0.05 exactly
    // The span of 0.051 is just wide enough to pass, so the row fails on the centre alone. The
    // scale is 1024 / 0.051, about 20078, and puts the centre near -52157 pixels, more than a
    // 16.16 value can hold.
    const double narrow = std::atan(std::tan(1.2) + 0.051);  // a sliver far to the right
    struct Row {
        const char *what;
        double fov[4];
        double units;
        int width, height;
        // In metres. At 1000 units per metre, 65.536 gives exactly 65536, which is still allowed,
        // and 65.537 gives 65537, which is not.
        double pos_x;
        int ok;
    } rows[] = {
        {"in range", {-0.8, 0.8, 0.7, -0.7}, 1000, 1024, 512, 0, 1},
        {"width 1025", {-0.8, 0.8, 0.7, -0.7}, 1000, 1025, 512, 0, 0},
        {"height 513", {-0.8, 0.8, 0.7, -0.7}, 1000, 1024, 513, 0, 0},
        {"width 0", {-0.8, 0.8, 0.7, -0.7}, 1000, 0, 240, 0, 0},
        {"angle 1.56", {-0.8, 1.56, 0.7, -0.7}, 1000, 512, 240, 0, 0},
        {"angle -1.56", {-1.56, 0.8, 0.7, -0.7}, 1000, 512, 240, 0, 0},
        {"angle 1.559", {-0.8, 1.559, 0.7, -0.7}, 1000, 512, 240, 0, 1},
        {"horizontal span 0.05", {-t, t, 0.7, -0.7}, 1000, 512, 240, 0, 0},
        {"vertical span 0.05", {-0.8, 0.8, t, -t}, 1000, 512, 240, 0, 0},
        {"units 0.5", {-0.8, 0.8, 0.7, -0.7}, 0.5, 512, 240, 0, 0},
        {"units 65537", {-0.8, 0.8, 0.7, -0.7}, 65537, 512, 240, 0, 0},
        {"NaN angle", {-0.8, kNan, 0.7, -0.7}, 1000, 512, 240, 0, 0},
        {"NaN position", {-0.8, 0.8, 0.7, -0.7}, 1000, 512, 240, kNan, 0},
        {"translation beyond 65536", {-0.8, 0.8, 0.7, -0.7}, 1000, 512, 240, 65.537, 0},
        {"translation at 65536", {-0.8, 0.8, 0.7, -0.7}, 1000, 512, 240, 65.536, 1},
        // A lopsided view whose centre lies far outside the target.
        {"centre beyond 32767", {1.2, narrow, 0.7, -0.7}, 1000, 1024, 240, 0, 0},
    };
    for (const Row &r : rows) {
        VAVEreRenderView v;
        // Fills every byte with 0xA5, so an untouched size field reads 0xA5A5A5A5.
        std::memset(&v, 0xA5, sizeof v);
        const double pa[3] = {r.pos_x, 0, 0};
        EXPECT_EQ(vr_pose_to_view(kIdentity, pa, kIdentity, kZero, r.fov, r.units, r.width, r.height, &v), r.ok)
            << r.what;
        if (!r.ok) {
            EXPECT_EQ(v.struct_size, 0xA5A5A5A5u) << r.what << ": the record is untouched";
        }
    }
    // Squared length 4. It is passed once as the eye and once as the reference, because both poses
    // have to be checked.
    const double bad_q[4] = {0, 0, 0, 2};
    VAVEreRenderView v{};
    EXPECT_EQ(vr_pose_to_view(bad_q, kZero, kIdentity, kZero, kFov, 1000, 512, 240, &v), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kZero, bad_q, kZero, kFov, 1000, 512, 240, &v), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kZero, kIdentity, kZero, kFov, 1000, 512, 240, nullptr), 0);
}

TEST(VrPoseMath, AsymmetricFieldOfViewMovesTheCentre) {
    const double fov[4] = {-0.9, 0.6, 0.7, -0.5};
    VAVEreRenderView v{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kZero, kIdentity, kZero, fov, 1000, 512, 240, &v), 1);
    const double tl = std::tan(-0.9), tr = std::tan(0.6), tu = std::tan(0.7), td = std::tan(-0.5);
    // Pixels per unit of tangent: about 263.3 across and 172.8 down.
    const double fx = 512 / (tr - tl), fy = 240 / (tu - td);
    // The left edge lies -tl * fx, about 331.8 pixels, from the centre. Less the half width of
    // 256, that leaves an offset of about 75.8 pixels.
    EXPECT_EQ(v.offset_x, s32(std::lround((-tl * fx - 256) * 65536)));
    EXPECT_EQ(v.offset_y, s32(std::lround((tu * fy - 120) * 65536)));
    EXPECT_GT(v.offset_x, 0) << "more of the view lies left, so the centre sits right of the middle";
}

TEST(VrPoseMath, TransformExpressesTheObjectInTheReferenceFrame) {
    // Reference yawed 90 degrees left (looking along OpenXR -X); an object
    // one metre ahead of it at (-1, 0, 0) sits straight ahead in guest +Z.
    const double yaw[4] = {0, std::sqrt(0.5), 0, std::sqrt(0.5)};
    const double ahead[3] = {-1, 0, 0};
    double m[9], v[3];
    // Object pose first, reference pose second. Both use the same yaw, so the relative rotation is
    // the identity, and one metre at scale 100 gives a depth of 100.
    ASSERT_EQ(vr_pose_to_transform(yaw, ahead, yaw, kZero, 100.0, m, v), 1);
    EXPECT_NEAR(v[0], 0, 1e-9);
    EXPECT_NEAR(v[1], 0, 1e-9);
    EXPECT_NEAR(v[2], 100, 1e-9);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-12) << "same orientation: identity";

    // The reverse order of arguments from the view: the object above the
    // reference is at guest -Y (up).
    const double above[3] = {0, 2, 0};
    // Two metres at scale 10 give 20 units, negative because guest y points down.
    ASSERT_EQ(vr_pose_to_transform(kIdentity, above, kIdentity, kZero, 10.0, m, v), 1);
    EXPECT_NEAR(v[1], -20, 1e-9);

    struct Row {
        const char *what;
        double scale;
        double pos_x;
    } refused[] = {{"scale 0.5", 0.5, 0}, {"scale NaN", kNan, 0}, {"scale 65537", 65537, 0},
                   {"offset beyond 65536", 1000, 65.6}, {"NaN position", 100, kNan}};
    // 65.6 metres at scale 1000 is 65600, over the limit of 65536; the other rows fail on the
    // scale itself or on the NaN.
    for (const Row &r : refused) {
        double keep[3] = {9, 9, 9};
        const double p[3] = {r.pos_x, 0, 0};
        EXPECT_EQ(vr_pose_to_transform(kIdentity, p, kIdentity, kZero, r.scale, m, keep), 0) << r.what;
        EXPECT_EQ(keep[0], 9) << r.what;
    }
    // A missing matrix pointer is refused even when the vector could be written.
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kZero, kIdentity, kZero, 1, nullptr, v), 0);
}

}  // namespace vr_pose_math_test
