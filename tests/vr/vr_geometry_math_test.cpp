/*
 * Checks three geometry calls against tables of hand-worked cases: a guarded 3x3 inverse, a box
 * tested against an eye's view, and a ray tested against a box. Each test loops over its rows and
 * then makes a few direct calls with inputs that don't fit the table, such as null pointers or an
 * inverted box. The inverse and the ray report failure as 0 and leave a prefilled output alone,
 * while the box test has a third answer, -1, for "cannot tell". The shared unit matrix and zero
 * vector keep the eye unrotated and at the origin, so the expected numbers can be worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vr_geometry_math.h"

namespace vr_geometry_math_test {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Row-major, like the other 3x3 matrices here.
constexpr double kUnit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr double kNone[3] = {0, 0, 0};

TEST(VrGeometryMath, GuardedInverse) {
    struct Row {
        const char *what;
        double m[9];
        // In order: least determinant, greatest determinant, greatest element of the inverse. The
        // two maxima are inclusive, since determinant 64 and element 8 pass. The singular row sets
        // the minimum to 0 and is still refused, so a zero determinant fails whatever the limit.
        double limits[3];
        int ok;
    } rows[] = {
        {"diag 2", {2, 0, 0, 0, 2, 0, 0, 0, 2}, {0.01, 64, 8}, 1},
        {"det 0.005", {0.5, 0, 0, 0, 0.1, 0, 0, 0, 0.1}, {0.01, 64, 8}, 0},
        {"det 65", {65, 0, 0, 0, 1, 0, 0, 0, 1}, {0.01, 64, 8}, 0},
        {"det 64", {64, 0, 0, 0, 1, 0, 0, 0, 1}, {0.01, 64, 8}, 1},
        // det 1 / (1/8.5) is fine, but the inverse holds 8.5.
        {"inverse element 8.5", {1 / 8.5, 0, 0, 0, 8.5, 0, 0, 0, 1}, {0.01, 64, 8}, 0},
        {"inverse element 8", {1 / 8.0, 0, 0, 0, 8, 0, 0, 0, 1}, {0.01, 64, 8}, 1},
        {"singular", {1, 2, 3, 2, 4, 6, 0, 0, 1}, {0, 64, 8}, 0},
        {"NaN element", {kNan, 0, 0, 0, 1, 0, 0, 0, 1}, {0.01, 64, 8}, 0},
        {"negative minimum", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {-1, 64, 8}, 0},
        {"NaN maximum", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.01, kNan, 8}, 0},
        {"zero element limit", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.01, 64, 0}, 0},
        {"infinite maxima", {1000, 0, 0, 0, 1000, 0, 0, 0, 1000}, {0, kInf, kInf}, 1},
    };
    for (const Row &r : rows) {
        double out[9];
        // The value 3 marks the buffer, so a write by a refused call shows up below.
        std::fill(out, out + 9, 3.0);
        ASSERT_EQ(psx_vr_inverse3x3(r.m, r.limits, out), r.ok) << r.what;
        if (!r.ok) {
            EXPECT_EQ(out[0], 3.0) << r.what << ": untouched";
            continue;
        }
        // Multiplying back avoids writing the expected inverses by hand: for "diag 2" the inverse
        // holds 0.5, and 2 * 0.5 gives the 1 on the diagonal.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += r.m[i * 3 + k] * out[k * 3 + j];
                EXPECT_NEAR(sum, i == j ? 1 : 0, 1e-9) << r.what;
            }
    }
    // A general matrix: its inverse times itself is the identity.
    const double m[9] = {2, -1, 0.5, 0.25, 3, 1, -1, 0.5, 1.5};
    // The determinant of m is 8 + 1.375 + 1.5625 = 10.9375, well inside 0.01 to 64, so these
    // limits don't get in the way.
    const double wide[3] = {0.01, 64, 8};
    double inv[9];
    ASSERT_EQ(psx_vr_inverse3x3(m, wide, inv), 1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += m[i * 3 + k] * inv[k * 3 + j];
            EXPECT_NEAR(sum, i == j ? 1 : 0, 1e-12);
        }
    // Null limits mean refusal, not "no limits".
    EXPECT_EQ(psx_vr_inverse3x3(m, nullptr, inv), 0);
}

// An eye at the origin looking down guest +Z, 512 x 240 with focal 256 and
// the projection centre in the middle.
int visible(const s16 box[6], const double model_t[3] = kNone) {
    // With focal length 256 and half sizes 256 and 120, the view at depth z reaches z to either
    // side and about 0.47 z up and down. At depth 120 that is 120 and 56, so the boxes 900 units
    // off are clearly outside.
    return psx_vr_box_visible(box, kUnit, model_t, kUnit, kNone, 256, 256, 256, 120, 512, 240);
}

TEST(VrGeometryMath, BoxAgainstTheEyeFrustum) {
    struct Row {
        const char *what;
        s16 box[6];
        double model_t[3];
        // 1 means the box may be seen, 0 that it is outside and -1 that no answer is possible. The
        // model offset is added first: -120 + 220 = 100 brings the box behind the eye to where
        // "ahead" lies, and -32000 - 800 = -32800 passes the 32760 limit.
        int result;
    } rows[] = {
        {"ahead", {-10, -10, 100, 10, 10, 120}, {0, 0, 0}, 1},
        {"behind", {-10, -10, -120, 10, 10, -100}, {0, 0, 0}, 0},
        {"far left", {-1000, -10, 100, -900, 10, 120}, {0, 0, 0}, 0},
        {"far right", {900, -10, 100, 1000, 10, 120}, {0, 0, 0}, 0},
        {"far above", {-10, -1000, 100, 10, -900, 120}, {0, 0, 0}, 0},
        {"far below", {-10, 900, 100, 10, 1000, 120}, {0, 0, 0}, 0},
        {"straddling the eye", {-10, -10, -10, 10, 10, 10}, {0, 0, 0}, 1},
        {"moved ahead by the model", {-10, -10, -120, 10, 10, -100}, {0, 0, 220}, 1},
        // Straddles the left plane but one corner lies beyond 32760 in x:
        // cannot tell, not "outside".
        {"corner beyond 32760", {-32000, -10, 100, 10, 10, 120}, {-800, 0, 0}, -1},
        {"inverted box", {10, -10, 100, -10, 10, 120}, {0, 0, 0}, -1},
    };
    for (const Row &r : rows) EXPECT_EQ(visible(r.box, r.model_t), r.result) << r.what;

    const s16 ahead[6] = {-10, -10, 100, 10, 10, 120};
    // One bad argument per call: zero focal length, zero width, NaN centre, null matrix. The
    // answer must be -1, because 0 would claim that the box is outside.
    EXPECT_EQ(psx_vr_box_visible(ahead, kUnit, kNone, kUnit, kNone, 0, 256, 256, 120, 512, 240), -1);
    EXPECT_EQ(psx_vr_box_visible(ahead, kUnit, kNone, kUnit, kNone, 256, 256, 256, 120, 0, 240), -1);
    EXPECT_EQ(psx_vr_box_visible(ahead, kUnit, kNone, kUnit, kNone, 256, 256, kNan, 120, 512, 240), -1);
    EXPECT_EQ(psx_vr_box_visible(ahead, nullptr, kNone, kUnit, kNone, 256, 256, 256, 120, 512, 240), -1);
    // A large eye offset alone is enough for "cannot tell", though the box and the model offset
    // are small.
    const double far_z[3] = {0, 0, 65530};
    EXPECT_EQ(psx_vr_box_visible(ahead, kUnit, kNone, kUnit, far_z, 256, 256, 256, 120, 512, 240), -1);
}

TEST(VrGeometryMath, RayAgainstABox) {
    const s16 box[6] = {-10, -10, 100, 10, 10, 120};
    struct Row {
        const char *what;
        double origin[3], direction[3];
        double t_min, t_max;
        int ok;
        // Counted in multiples of the direction, which need not have unit length. For "diagonal",
        // t = 20 leads from (-30, 0, 80) to (-10, 0, 100), where the ray enters the x and z slabs
        // together. A start inside the box gives t_min, here 0.
        double t;
    } rows[] = {
        {"straight in", {0, 0, 0}, {0, 0, 1}, 0, 1000, 1, 100},
        {"from inside", {0, 0, 110}, {0, 0, 1}, 0, 1000, 1, 0},
        {"backwards", {0, 0, 0}, {0, 0, -1}, 0, 1000, 0, 0},
        {"too short", {0, 0, 0}, {0, 0, 1}, 0, 99, 0, 0},
        {"diagonal", {-30, 0, 80}, {1, 0, 1}, 0, 1000, 1, 20},
        // Parallel to the x slab and outside it: fails however long the ray.
        {"parallel outside the slab", {20, 0, 0}, {0, 0, 1}, 0, 1e30, 0, 0},
        {"parallel inside the slab", {5, 0, 0}, {0, 0, 1}, 0, 1e30, 1, 100},
        {"tiny direction counts as parallel", {20, 0, 0}, {1e-10, 0, 1}, 0, 1e30, 0, 0},
        {"t_min above t_max", {0, 0, 0}, {0, 0, 1}, 10, 5, 0, 0},
        {"NaN direction", {0, 0, 0}, {0, kNan, 1}, 0, 1000, 0, 0},
        {"infinite limit", {0, 0, 0}, {0, 0, 1}, 0, kInf, 0, 0},
    };
    for (const Row &r : rows) {
        // No row expects -5, so a miss that wrote to t would be noticed.
        double t = -5;
        ASSERT_EQ(psx_vr_ray_box(r.origin, r.direction, box, r.t_min, r.t_max, &t), r.ok) << r.what;
        EXPECT_NEAR(t, r.ok ? r.t : -5, 1e-9) << r.what;
    }
    // The x minimum 10 lies above the maximum -10. Such a box counts as a miss, not as a box with
    // its corners swapped.
    const s16 inverted[6] = {10, -10, 100, -10, 10, 120};
    double t = 0;
    const double o[3] = {0, 0, 0}, d[3] = {0, 0, 1};
    EXPECT_EQ(psx_vr_ray_box(o, d, inverted, 0, 1000, &t), 0);
    EXPECT_EQ(psx_vr_ray_box(o, d, box, 0, 1000, nullptr), 0);
}

}  // namespace vr_geometry_math_test
