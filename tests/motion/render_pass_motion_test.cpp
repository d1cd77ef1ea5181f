// Motion sets over a small synthetic RAM image: what pairs, what is refused
// as implausible, and what apply writes back.
#include "render_pass_motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core_test_util.h"
#include "memory.h"

namespace render_pass_motion_test {

// All tests track variables at or just above this guest address, which ram() maps to offset
// 0x20000.
constexpr u32 kBase = 0x80020000u;
constexpr double kPi = std::numbers::pi;

// The mask keeps the offset within 2 MB and drops the segment bits of the guest address.
u8 *ram(u32 address) { return memory_get_ram_ptr() + (address & 0x1FFFFFu); }
// Only the low 16 bits are stored, so -8 is written as 0xFFF8 and get_half reads it back as -8.
void put_half(u32 address, s32 v) {
    const u16 h = u16(v);
    std::memcpy(ram(address), &h, 2);
}
void put_word(u32 address, s32 v) { std::memcpy(ram(address), &v, 4); }
s32 get_half(u32 address) {
    s16 h;
    std::memcpy(&h, ram(address), 2);
    return h;
}
s32 get_word(u32 address) {
    s32 w;
    std::memcpy(&w, ram(address), 4);
    return w;
}

// Row-major double rotations.
using M3 = std::array<double, 9>;
// The sums accumulate in r, which therefore has to start at zero. With column vectors, mul(a, b)
// turns by b first and then by a.
M3 mul(const M3 &a, const M3 &b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}
// The angle is in radians. Axis 0 is x, 1 is y and any other value is z.
M3 axis_rotation(int axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    if (axis == 0) return {1, 0, 0, 0, c, -s, 0, s, c};
    if (axis == 1) return {c, 0, s, 0, 1, 0, -s, 0, c};
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}
// Converts to the guest's fixed point, where 4096 stands for 1.0. Each element is rounded to the
// nearest step, so comparisons with blended results allow a difference of 1.
PsxGuestMatrix fixed(const M3 &m, s32 tx = 0, s32 ty = 0, s32 tz = 0) {
    PsxGuestMatrix g{};
    for (int i = 0; i < 9; ++i) g.rotation[i] = s16(std::lround(m[i] * 4096.0));
    g.translation[0] = tx;
    g.translation[1] = ty;
    g.translation[2] = tz;
    return g;
}
// Builds a uniformly scaled matrix whose rows are not of unit length unless the diagonal is 4096;
// 3686 gives a scale of about 0.9.
PsxGuestMatrix scaled_identity(int diagonal) {
    PsxGuestMatrix g{};
    g.rotation[0] = g.rotation[4] = g.rotation[8] = s16(diagonal);
    return g;
}

// Nine halfwords fill bytes 0 to 17 and the three translation words start at byte 20. Bytes 18 and
// 19 are left alone.
void put_matrix(u32 address, const PsxGuestMatrix &m) {
    for (int i = 0; i < 9; ++i) put_half(address + 2 * u32(i), m.rotation[i]);
    for (int i = 0; i < 3; ++i) put_word(address + 20 + 4 * u32(i), m.translation[i]);
}

class MotionSetTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        // TrackRefusals relies on this capacity of 16 when it fills the set.
        set = psx_motion_set_create(16);
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override { psx_motion_set_destroy(set); }
    // Tracks `kind` at kBase in two frames stamped 1 and 2, with the RAM
    // filled by `before` and `after`; returns the prepared pair count.
    template <typename Fill>
    u32 two_frames(u32 kind, Fill before, Fill after, const double *limits = nullptr, u32 tag = 0, u32 tag2 = 0) {
        // RAM has to be filled before each track call, because tracking samples the variable at
        // that moment. The second begin turns the first frame into the one that prepare looks for
        // partners in.
        psx_motion_begin(set, 1);
        before();
        EXPECT_EQ(psx_motion_track(set, kind, kBase, tag), 1);
        psx_motion_begin(set, 2);
        after();
        EXPECT_EQ(psx_motion_track(set, kind, kBase, tag2), 1);
        return psx_motion_prepare(set, limits, &stats);
    }
    PsxMotionSet *set = nullptr;
    PsxMotionPrepareStats stats{};
};

TEST_F(MotionSetTest, TheLastOfThreeTracksOfOneVariableIsKept) {
    psx_motion_begin(set, 1);
    // The higher address is tracked first, so the entries are out of address order until prepare
    // has sorted them.
    put_word(kBase + 64, 5);
    ASSERT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase + 64, 0), 1);
    for (s32 v : {1, 2, 3}) {
        put_word(kBase, v);
        ASSERT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase, 0), 1);
    }
    s32 out = 0;
    // 0 means that the variable is tracked but has no pair, and the newest value is handed out
    // unblended. -1 is kept for a variable that is not found.
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, 0.5, &out), 0) << "unsorted lookup";
    EXPECT_EQ(out, 3);
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), 0u);
    // Four track calls leave two entries, because the three for kBase collapse into one.
    EXPECT_EQ(stats.entries, 2u);
    EXPECT_EQ(stats.unpaired, 2u);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, 0.5, &out), 0) << "sorted lookup";
    EXPECT_EQ(out, 3);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase + 64, 0.5, &out), 0);
    EXPECT_EQ(out, 5);

    // The next frame pairs with the kept value only.
    psx_motion_begin(set, 2);
    put_word(kBase, 13);
    ASSERT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase, 0), 1);
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), 1u);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, 0.5, &out), 1);
    // Halfway from 3 to 13 is 8; pairing with the dropped value 1 would give 7.
    EXPECT_EQ(out, 8);
}

TEST_F(MotionSetTest, FramesPairOnlyWithinEightFramesOfAnOpenPrevious) {
    struct Case {
        u32 first, second;
        bool invalidate_between;
        u32 pairs;
    } const cases[] = {
        {10, 19, false, 0}, {10, 18, false, 1}, {10, 11, false, 1},
        {10, 10, false, 0}, {19, 10, false, 0}, {10, 11, true, 0},
    };
    for (const Case &c : cases) {
        // Without this the last frame of one case could become the partner of the next. The limit
        // is inclusive: 10 to 18 is a distance of 8 and pairs, while 10 to 19 does not. Equal or
        // falling stamps never pair here.
        psx_motion_invalidate(set);
        psx_motion_begin(set, c.first);
        put_word(kBase, 100);
        psx_motion_track(set, PSX_MOTION_WORD, kBase, 0);
        if (c.invalidate_between) psx_motion_invalidate(set);
        psx_motion_begin(set, c.second);
        put_word(kBase, 104);
        psx_motion_track(set, PSX_MOTION_WORD, kBase, 0);
        EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), c.pairs) << c.first << " -> " << c.second;
        EXPECT_EQ(stats.distance, c.pairs ? c.second - c.first : 0u);
        EXPECT_EQ(stats.unpaired, c.pairs ? 0u : 1u);
    }
    // Invalidating also closes the frame that is open, so prepare finds no entries and lookups
    // answer -1 instead of 0.
    psx_motion_invalidate(set);
    s32 out;
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), 0u) << "closed frame";
    EXPECT_EQ(stats.entries, 0u);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, 0.5, &out), -1);
}

// A full turn is 4096 units, so 4090 to 6 is a step of +12 and not -4084. A quarter of it gives
// 4093.
TEST_F(MotionSetTest, AnglesBlendTheShortWayAndAreWrittenAsTwelveBits) {
    const auto before = [] {
        put_half(kBase, 4090);
        put_half(kBase + 2, 10);
        put_half(kBase + 4, 2000);
    };
    const auto after = [] {
        put_half(kBase, 6);
        put_half(kBase + 2, 4000);
        put_half(kBase + 4, 2010);
    };
    // The unary plus turns each lambda into a function pointer. Both arguments then have the one
    // type that the template parameter Fill requires.
    ASSERT_EQ(two_frames(PSX_MOTION_ANGLES, +before, +after), 1u);
    s32 out[3];
    ASSERT_EQ(psx_motion_blend_at(set, PSX_MOTION_ANGLES, kBase, 0.25, out), 1);
    EXPECT_EQ(out[0], 4093);
    // A quarter of -106 is -26.5, and 10 - 26.5 = -16.5 rounds away from zero. blend_at returns
    // the value unmasked; only apply reduces it to twelve bits.
    EXPECT_EQ(out[1], -17) << "10 to 4000 is -106 the short way";
    EXPECT_EQ(out[2], 2003);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(get_half(kBase), 0) << "4096 masked";
    EXPECT_EQ(get_half(kBase + 2), 4053) << "-43 masked";
    EXPECT_EQ(get_half(kBase + 4), 2005);
}

TEST_F(MotionSetTest, ImplausibleChangesFormNoPair) {
    // These are static so that the fill lambdas can use them without a capture, which the
    // conversion to function pointers needs.
    static PsxGuestMatrix ma, mb;
    const auto fill_a = [] { put_matrix(kBase, ma); };
    const auto fill_b = [] { put_matrix(kBase, mb); };
    struct Case {
        const char *name;
        u32 kind;
        M3 a, b;
        s32 moved;  // translation x of the second frame
        // The first limit is the distance moved and the second the turn in radians. A position
        // limit of 0 means unlimited. A turn limit of 0 accepts 160 degrees but still refuses a
        // mirror paired with a rotation, which passes only with a limit of 7.0, more than a full
        // turn.
        double limits[2];
        bool paired;
    } const cases[] = {
        {"a turn of 0.4 under 0.5", PSX_MOTION_ROTATION, axis_rotation(1, 0.1), axis_rotation(1, 0.5), 0, {0, 0.5}, true},
        {"a turn of 0.6 over 0.5", PSX_MOTION_ROTATION, axis_rotation(1, 0.1), axis_rotation(1, 0.7), 0, {0, 0.5}, false},
        {"200 degrees is 160 the other way", PSX_MOTION_ROTATION, axis_rotation(2, 0), axis_rotation(2, 200 * kPi / 180),
         0, {0, 0}, true},
        {"160 degrees over a limit of 2", PSX_MOTION_ROTATION, axis_rotation(2, 0), axis_rotation(2, 200 * kPi / 180),
         0, {0, 2.0}, false},
        {"mirror turned into a rotation", PSX_MOTION_ROTATION, M3{1, 0, 0, 0, 1, 0, 0, 0, -1}, axis_rotation(0, 0.1), 0,
         {0, 0}, false},
        {"mirror accepted with a full-turn limit", PSX_MOTION_ROTATION, M3{1, 0, 0, 0, 1, 0, 0, 0, -1},
         axis_rotation(0, 0.1), 0, {0, 7.0}, true},
        {"two mirrors close together", PSX_MOTION_ROTATION, M3{1, 0, 0, 0, 1, 0, 0, 0, -1},
         mul(M3{1, 0, 0, 0, 1, 0, 0, 0, -1}, axis_rotation(2, 0.2)), 0, {0, 0.5}, true},
        {"matrix moved within the limit", PSX_MOTION_MATRIX, axis_rotation(0, 0), axis_rotation(0, 0.1), 10, {10, 0}, true},
        {"matrix moved past the limit", PSX_MOTION_MATRIX, axis_rotation(0, 0), axis_rotation(0, 0.1), 11, {10, 0}, false},
        {"matrix turned past the limit", PSX_MOTION_MATRIX, axis_rotation(0, 0), axis_rotation(0, 1.0), 0, {10, 0.5},
         false},
        {"translation kind ignores the turn", PSX_MOTION_MATRIX_TRANSLATE, axis_rotation(0, 0), axis_rotation(0, 3.0),
         10, {10, 0.5}, true},
        {"translation kind moved too far", PSX_MOTION_MATRIX_TRANSLATE, axis_rotation(0, 0), axis_rotation(0, 0), 11,
         {10, 0}, false},
        {"unlimited position", PSX_MOTION_MATRIX, axis_rotation(0, 0), axis_rotation(0, 0), 1000000, {0, 0}, true},
    };
    for (const Case &c : cases) {
        psx_motion_invalidate(set);
        ma = fixed(c.a);
        mb = fixed(c.b, c.moved);
        EXPECT_EQ(two_frames(c.kind, +fill_a, +fill_b, c.limits), c.paired ? 1u : 0u) << c.name;
        // A partner that was found but judged implausible counts as rejected, unlike one that was
        // never found.
        EXPECT_EQ(stats.rejected, c.paired ? 0u : 1u) << c.name;
    }
}

// The limit applies per frame, so a gap multiplies it. Stamps 1 and 4 are three frames apart and a
// word limit of 3 allows 9: -9 pairs and -10 does not. Vectors are measured by length, so (3, 4,
// 0) is exactly 5 and passes, while (3, 4, 1) is about 5.1.
TEST_F(MotionSetTest, VectorAndWordLimitsScaleWithTheFrameDistance) {
    struct Case {
        u32 kind;
        u32 second_stamp;
        s32 moved[3];
        double limit;
        bool paired;
    } const cases[] = {
        {PSX_MOTION_LONG_VECTOR, 2, {3, 4, 0}, 5, true},   {PSX_MOTION_LONG_VECTOR, 2, {3, 4, 1}, 5, false},
        {PSX_MOTION_LONG_VECTOR, 3, {0, 0, -10}, 5, true}, {PSX_MOTION_SHORT_VECTOR, 3, {6, 8, 1}, 5, false},
        {PSX_MOTION_SHORT_VECTOR, 3, {6, 8, 0}, 5, true},  {PSX_MOTION_WORD, 4, {-9}, 3, true},  
        {PSX_MOTION_WORD, 4, {-10}, 3, false},             {PSX_MOTION_WORD, 4, {1 << 30}, 0, true},
    };
    for (const Case &c : cases) {
        psx_motion_invalidate(set);
        psx_motion_begin(set, 1);
        // Twelve zero bytes cover both layouts, the three words of a long vector and the three
        // halfwords of a short one.
        for (u32 i = 0; i < 3; ++i) put_word(kBase + 4 * i, 0);
        psx_motion_track(set, c.kind, kBase, 0);
        psx_motion_begin(set, c.second_stamp);
        for (u32 i = 0; i < 3; ++i) {
            if (c.kind == PSX_MOTION_SHORT_VECTOR)
                put_half(kBase + 2 * i, c.moved[i]);
            else
                put_word(kBase + 4 * i, c.moved[i]);
        }
        psx_motion_track(set, c.kind, kBase, 0);
        const double limits[2] = {c.limit, 0};
        EXPECT_EQ(psx_motion_prepare(set, limits, &stats), c.paired ? 1u : 0u)
            << "kind " << c.kind << " moved " << c.moved[0] << "," << c.moved[1] << "," << c.moved[2] << " over "
            << c.second_stamp - 1 << " frames";
    }
}

TEST_F(MotionSetTest, AnotherTagIsNoPartner) {
    const auto zero = [] { put_word(kBase, 0); };
    EXPECT_EQ(two_frames(PSX_MOTION_WORD, +zero, +zero, nullptr, 7, 8), 0u);
    // The tag is part of what identifies a variable. Tags 7 and 8 at one address never meet, so
    // this counts as unpaired and no limit is consulted.
    EXPECT_EQ(stats.unpaired, 1u);
    EXPECT_EQ(stats.rejected, 0u);
}

TEST_F(MotionSetTest, ApplyWritesEachKindBack) {
    static PsxGuestMatrix a, b;
    a = fixed(axis_rotation(2, 0.2), 100, -200, 1000);
    b = fixed(axis_rotation(2, 0.6), 300, -100, 1001);
    // Apply has to blend the sampled values and not what RAM holds at that time. The fields that a
    // kind does not cover must keep these numbers, such as the translation of 7 for
    // PSX_MOTION_ROTATION.
    const PsxGuestMatrix guest_later = fixed(axis_rotation(0, 1.0), 7, 7, 7);  // what the guest wrote meanwhile
    const PsxGuestMatrix mid = fixed(axis_rotation(2, 0.4));
    const auto fill_a = [] { put_matrix(kBase, a); };
    const auto fill_b = [] { put_matrix(kBase, b); };
    for (u32 kind : {PSX_MOTION_MATRIX, PSX_MOTION_MATRIX_TRANSLATE, PSX_MOTION_ROTATION}) {
        psx_motion_invalidate(set);
        ASSERT_EQ(two_frames(kind, +fill_a, +fill_b), 1u) << kind;
        put_matrix(kBase, guest_later);
        psx_motion_apply(set, 0.5);
        // A translate-only kind leaves the guest's rotation as it is. The other two write the turn
        // of 0.4, midway between 0.2 and 0.6.
        for (int i = 0; i < 9; ++i) {
            const s32 want = kind == PSX_MOTION_MATRIX_TRANSLATE ? guest_later.rotation[i] : mid.rotation[i];
            EXPECT_NEAR(get_half(kBase + 2 * u32(i)), want, 1) << "kind " << kind << " element " << i;
        }
        const s32 want_t[3] = {200, -150, 1001};  // 1000.5 rounds away from zero
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(get_word(kBase + 20 + 4 * u32(i)), kind == PSX_MOTION_ROTATION ? 7 : want_t[i])
                << "kind " << kind << " translation " << i;
    }

    psx_motion_invalidate(set);
    // The first frame holds -5, -4, -3 and the second 5, 15, 25, so the midpoints are 0, 5.5 and
    // 11.
    const auto vec_a = [] {
        for (u32 i = 0; i < 3; ++i) put_word(kBase + 4 * i, -5 + s32(i));
    };
    const auto vec_b = [] {
        for (u32 i = 0; i < 3; ++i) put_word(kBase + 4 * i, 5 + 10 * s32(i));
    };
    ASSERT_EQ(two_frames(PSX_MOTION_LONG_VECTOR, +vec_a, +vec_b), 1u);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(get_word(kBase), 0);
    EXPECT_EQ(get_word(kBase + 4), 6) << "5.5 rounds away from zero";
    EXPECT_EQ(get_word(kBase + 8), 11);

    psx_motion_invalidate(set);
    // One word write fills two halfwords, the low half first: -1 and 0 here, then 1 and 3 in the
    // second frame.
    const auto half_a = [] { put_word(kBase, 0x0000FFFF); put_half(kBase + 4, 0); };
    const auto half_b = [] { put_word(kBase, 0x00030001); put_half(kBase + 4, -8); };
    ASSERT_EQ(two_frames(PSX_MOTION_SHORT_VECTOR, +half_a, +half_b), 1u);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(get_half(kBase), 0) << "-1 to 1";
    EXPECT_EQ(get_half(kBase + 2), 2) << "0 to 3 gives 1.5";
    EXPECT_EQ(get_half(kBase + 4), -4);
}

// Scaled matrices are averaged element by element, which keeps their scale: 3686 and 3700 give
// 3693, where a unit-length result would give 4096. In the last row the diagonals are 5000 apart,
// so the newer matrix is returned instead.
TEST(MotionBlend, RowsOffUnitLengthBlendElementwiseOnlyWhenClose) {
    struct Case {
        const char *name;
        PsxGuestMatrix a, b;
        int blended;
        s16 element0;  // of the result at t = 0.5
    } const cases[] = {
        {"both 10 % short, close", scaled_identity(3686), scaled_identity(3700), 1, 3693},
        {"one 10 % long, close", scaled_identity(4096), scaled_identity(4506), 1, 4301},
        {"scaled apart by more than 4096", scaled_identity(3000), scaled_identity(-2000), 0, -2000},
    };
    for (const Case &c : cases) {
        PsxGuestMatrix b = c.b;
        // The older translation is 0, so 25 shows a blend and 50 shows that the newer matrix was
        // taken whole.
        b.translation[0] = 50;
        PsxGuestMatrix out{};
        EXPECT_EQ(psx_motion_blend_matrix(&c.a, &b, 0.5, 0, &out), c.blended) << c.name;
        EXPECT_EQ(out.rotation[0], c.element0) << c.name;
        EXPECT_EQ(out.translation[0], c.blended ? 25 : 50) << c.name;
    }
}

// Reference: A · exp(t · log(A^T B)) by Rodrigues in double precision.
M3 reference_slerp(const M3 &a, const M3 &b, double t) {
    // The transpose of a rotation is its inverse, so r is the turn that leads from a to b.
    M3 at{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) at[i * 3 + j] = a[j * 3 + i];
    const M3 r = mul(at, b);
    // The trace of a rotation is 1 + 2 cos(angle). Rounding can push the quotient just past 1 or
    // -1, where acos would return NaN, hence the clamp.
    const double angle = std::acos(std::clamp((r[0] + r[4] + r[8] - 1) / 2, -1.0, 1.0));
    // This is the divisor for the axis below and vanishes for a turn of 0 or 180 degrees. Cases
    // passed to this function have to stay clear of both.
    const double s = 2 * std::sin(angle);
    const double axis[3] = {(r[7] - r[5]) / s, (r[2] - r[6]) / s, (r[3] - r[1]) / s};
    const double th = t * angle, c = std::cos(th), sn = std::sin(th), v = 1 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    const M3 step = {c + x * x * v,     x * y * v - z * sn, x * z * v + y * sn, y * x * v + z * sn, c + y * y * v,
                     y * z * v - x * sn, z * x * v - y * sn, z * y * v + x * sn, c + z * z * v};
    // The partial turn is applied on the right, matching r = A^T B: t = 0 gives a and t = 1 gives
    // b.
    return mul(a, step);
}

TEST(MotionBlend, SlerpMatchesADoublePrecisionReference) {
    const struct {
        M3 a, b;
    } cases[] = {
        {axis_rotation(2, 0.2), axis_rotation(2, 1.0)},
        {mul(axis_rotation(2, 0.3), axis_rotation(0, 0.2)), mul(axis_rotation(1, -0.4), axis_rotation(2, 1.1))},
        {mul(axis_rotation(0, 2.0), axis_rotation(1, 0.5)), mul(axis_rotation(0, 1.5), axis_rotation(2, -0.3))},
    };
    for (const auto &c : cases) {
        const PsxGuestMatrix a = fixed(c.a), b = fixed(c.b);
        PsxGuestMatrix out{};
        // The turn limit is 1.2 radians, so each case has to stay within it; the first one turns
        // by 0.8.
        ASSERT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 1.2, &out), 1);
        const M3 want = reference_slerp(c.a, c.b, 0.5);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.rotation[i], want[i] * 4096.0, 1.0) << "element " << i;
    }
    // Beyond the limit the newer matrix is kept whole.
    const PsxGuestMatrix a = fixed(axis_rotation(2, 0), 10), b = fixed(axis_rotation(2, 1.3), 30);
    PsxGuestMatrix out{};
    // A turn of 1.3 exceeds the limit of 1.2. The translation is not blended either: it is 30, not
    // the midpoint 20.
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 1.2, &out), 0);
    EXPECT_EQ(std::memcmp(out.rotation, b.rotation, sizeof b.rotation), 0);
    EXPECT_EQ(out.translation[0], 30);
}

TEST(MotionBlend, MirroredPairBlendsAndStaysMirrored) {
    // Negating the third column makes the determinant -1. With both matrices mirrored, the turn
    // between them is still a proper rotation, here 0.4 radians, so it can be interpolated.
    const M3 flip = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    const PsxGuestMatrix a = fixed(mul(axis_rotation(2, 0.2), flip)), b = fixed(mul(axis_rotation(2, 0.6), flip));
    PsxGuestMatrix out{};
    ASSERT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 0, &out), 1);
    const PsxGuestMatrix want = fixed(mul(axis_rotation(2, 0.4), flip));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.rotation[i], want.rotation[i], 1) << i;
}

TEST(MotionIdentity, IsFnv1aOverTheTwelveBytes) {
    EXPECT_EQ(psx_motion_identity(0, 0, 0), 0xE23C62B5u);
    // Three different arguments make the hash depend on their order, which the row of zeros cannot
    // show.
    EXPECT_EQ(psx_motion_identity(0x80012345u, 7, 0xFFFFFFFFu), 0x49AB295Bu);
}

TEST_F(MotionSetTest, TrackRefusals) {
    EXPECT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase, 0), 0) << "no frame open";
    psx_motion_begin(set, 1);
    EXPECT_EQ(psx_motion_track(set, 0, kBase, 0), 0);
    EXPECT_EQ(psx_motion_track(set, 8, kBase, 0), 0);
    // Sixteen distinct addresses use up the capacity given in SetUp. Repeats of one address would
    // not show that many separate variables fit.
    for (u32 i = 0; i < 16; ++i) ASSERT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase + 4 * i, 0), 1);
    EXPECT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase + 64, 0), 0) << "full";
    s32 out[3];
    // The refused track call must leave no trace, so its address is unknown (-1) and not merely
    // unpaired (0).
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase + 64, 0.5, out), -1) << "dropped entry";
    EXPECT_EQ(psx_motion_blend_at(nullptr, PSX_MOTION_WORD, kBase, 0.5, out), -1);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, 0.5, nullptr), -1);
    EXPECT_EQ(psx_motion_track(nullptr, PSX_MOTION_WORD, kBase, 0), 0);
}

TEST(MotionSetCreate, RefusesCapacityZeroAndLeaksNothingWhenAllocationFails) {
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    // Comparing with a baseline keeps the check independent of sets that may still be alive
    // elsewhere in the process.
    const int live = psx_motion_live_allocations();
    // Creation makes four allocations. Whichever one fails, those made before it have to be
    // released again, or the live count would stay above the baseline.
    for (int nth = 1; nth <= 4; ++nth) {
        psx_motion_fail_allocation(nth);
        EXPECT_EQ(psx_motion_set_create(8), nullptr) << "allocation " << nth << " failing";
        EXPECT_EQ(psx_motion_live_allocations(), live) << "allocation " << nth << " failing";
    }
    // With the fifth allocation set to fail, creation succeeds, which shows that it makes no more
    // than four.
    psx_motion_fail_allocation(5);
    PsxMotionSet *set = psx_motion_set_create(8);
    EXPECT_NE(set, nullptr);
    psx_motion_set_destroy(set);
    // The fifth allocation never came, so the pending failure is switched off before it can hit a
    // later test.
    psx_motion_fail_allocation(0);
    EXPECT_EQ(psx_motion_live_allocations(), live);
    psx_motion_set_destroy(nullptr);
}

}  // namespace render_pass_motion_test
