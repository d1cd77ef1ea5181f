// The tracked weapon's arithmetic and the shot hook on synthetic guest RAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "brv_vr_aim.h"
#include "cpu_state.h"
#include "psx_cycles.h"
#include "vr_aim_world.h"
#include "vr_tree_world.h"

namespace brv_vr_aim_test {

using namespace vr_aim_world;
using namespace vr_tree_world;

// Checks the tracked weapon's arithmetic first and then the hook that uses it. The arithmetic
// tests pass plain numbers to the face filter, the matrix inverse, the weapon transform and the
// aim calculation, mostly at the edges of what each accepts. The hook tests build a small guest
// RAM image, fill the camera cache, enter the shot routine's hook and look at which words of the
// shot record changed. Hands, guest RAM and the cycle counter are globals, so those tests rebuild
// or restore them between cases.
TEST(BrvVrAim, WeaponFacesFollowTheRow) {
    struct Case {
        int weapon;
        int groups[3], indices[3];
        int result;
    };
    // A result of 1 keeps the face, 0 leaves it out and -1 marks a corner that does not exist. One
    // unkept corner is enough for 0: index 20 does it between 7 and 9. Vertex counts belong to the
    // weapon and not to the group number alone: in group 13, index 57 is already too high for
    // weapon 9, while weapon 0 still accepts 64.
    const Case cases[] = {
        {9, {11, 11, 11}, {7, 8, 9}, 1},
        {9, {11, 11, 11}, {7, 120, 115}, 1},
        {9, {11, 11, 11}, {7, 20, 9}, 0},     // between the kept index ranges
        {9, {11, 13, 13}, {19, 0, 1}, 0},
        {9, {13, 13, 13}, {0, 56, 3}, 1},
        {9, {13, 13, 13}, {0, 57, 3}, -1},    // beyond the group's vertices
        {9, {12, 11, 11}, {0, 7, 8}, -1},     // a group of no vertices
        {9, {10, 11, 11}, {0, 7, 8}, 0},      // before the weapon's groups
        {9, {11, 11, 14}, {7, 8, 0}, 0},      // at the end group
        {9, {11, 11, 11}, {121, 7, 8}, -1},
        {0, {13, 13, 13}, {64, 0, 20}, 1},
        {0, {13, 13, 13}, {65, 0, 20}, -1},
        {0, {13, 13, 13}, {20, 0, 300}, -1},
        {11, {27, 26, 24}, {6, 6, 145}, 1},   // kind 11 keeps every index
        {11, {25, 26, 24}, {0, 6, 145}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(brv_vr_weapon_face(&brv_vr_weapon_profiles[c.weapon], c.groups, c.indices), c.result)
            << "weapon " << c.weapon << " group " << c.groups[0] << " index " << c.indices[0];
    EXPECT_EQ(brv_vr_shot_kinds[7], 0u) << "weapon 7 has no controller aim";
}

TEST(BrvVrAim, MatrixInverseLimits) {
    struct Case {
        const char *what;
        double m[9];
        int ok;
    };
    // Determinant and inverse elements are limited separately. Scaling by 0.2 has inverse elements
    // of only 5, so its determinant of 0.008 is what refuses it. The last two matrices both have
    // determinant 1, so only the largest inverse element, 10 or 8, decides.
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},
        {"determinant 0.008", {0.2, 0, 0, 0, 0.2, 0, 0, 0, 0.2}, 0},
        {"determinant 64", {4, 0, 0, 0, 4, 0, 0, 0, 4}, 1},
        {"determinant 125", {5, 0, 0, 0, 5, 0, 0, 0, 5}, 0},
        {"inverse element 10", {0.1, 0, 0, 0, 10, 0, 0, 0, 1}, 0},
        {"inverse element 8", {0.125, 0, 0, 0, 8, 0, 0, 0, 1}, 1},
    };
    for (const Case &c : cases) {
        double out[9];
        EXPECT_EQ(brv_vr_matrix_inverse(c.m, out), c.ok) << c.what;
    }
}

TEST(BrvVrAim, WeaponTransformPivotsScalesAndChecks) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double A[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // a quarter turn about z
    const double t[3] = {10, 20, 30}, pivot[3] = {1, 2, 3};
    double W[9], w[3];
    ASSERT_EQ(brv_vr_weapon_transform(A, I, t, 2.0, pivot, W, w), 1);
    // A·(2·(v − p) + t) for v = (5, 0, 0): A·((8, -4, -6) + t) = A·(18, 16, 24) = (16, -18, 24).
    const double v[3] = {5, 0, 0}, expected[3] = {16, -18, 24};
    // W is stored row by row and w is added after it, so applying both to one point checks the
    // order of pivot, scale, translation and rotation together.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(W[3 * i] * v[0] + W[3 * i + 1] * v[1] + W[3 * i + 2] * v[2] + w[i], expected[i], 1e-12);
    const double far_t[3] = {70000, 0, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double nan_pivot[3] = {nan, 0, 0};
    struct Case {
        const char *what;
        double scale;
        const double *t, *pivot;
    };
    // Each row spoils one argument and keeps the others usable, so a refusal can only come from
    // that one. The call after the loop shows that a scale of exactly 64 is still accepted.
    const Case cases[] = {
        {"scale 0", 0.0, t, pivot},        {"scale above 64", 64.5, t, pivot}, {"scale NaN", nan, t, pivot},
        {"translation too far", 1.0, far_t, pivot}, {"pivot NaN", 1.0, t, nan_pivot},
    };
    for (const Case &c : cases) EXPECT_EQ(brv_vr_weapon_transform(I, I, c.t, c.scale, c.pivot, W, w), 0) << c.what;
    EXPECT_EQ(brv_vr_weapon_transform(I, I, t, 64.0, pivot, W, w), 1);
    EXPECT_EQ(brv_vr_weapon_transform(nullptr, I, t, 1.0, pivot, W, w), 0);
}

// Quaternion in x, y, z, w order: minus 90 degrees about x, which takes the OpenXR forward (0, 0,
// -1) to (0, -1, 0).
const float kDown[4] = {-0.70710677f, 0, 0, 0.70710677f};  // the controller's forward turned to the floor

TEST(BrvVrAim, AimShotAnglesAndPosition) {
    reset_hands();
    const float pos[3] = {0.5f, 0, 0};
    set_pose(g_hands.pose[1][1], pos, kDown);
    const double C[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, T[3] = {100, 0, 0};
    s32 p[3], a[2];
    ASSERT_EQ(brv_vr_aim_shot(&g_hands, C, T, 1000.0, p, a), 1);
    EXPECT_EQ(a[0], -1024 * 65536) << "straight down is a quarter turn";
    EXPECT_EQ(a[1], 0);
    // Half a metre at 1000 units per metre is 500, less the camera translation of 100 gives 400,
    // stored as 16.16 fixed point. Angles use the same format with 4096 to the turn.
    EXPECT_EQ(p[0], 400 * 65536);

    struct Case {
        const char *what;
        void (*change)(PsxOpenXrHands &);
        double units;
    };
    // Each change is made on a copy of good hands, so one field at a time is at fault. In the last
    // row 0.5 * 70000 - 100 = 34900, which a signed 16.16 value cannot hold.
    const Case cases[] = {
        {"151 ms old", [](PsxOpenXrHands &h) { h.age_ms = 151; }, 1000},
        {"unknown age", [](PsxOpenXrHands &h) { h.age_ms = 0xFFFFFFFFu; }, 1000},
        {"not focused", [](PsxOpenXrHands &h) { h.focused = 0; }, 1000},
        {"no origin", [](PsxOpenXrHands &h) { h.origin_valid = 0; }, 1000},
        {"aim position invalid", [](PsxOpenXrHands &h) { h.pose[1][1].flags = 1; }, 1000},
        {"aim inactive", [](PsxOpenXrHands &h) { h.pose[1][1].active = 0; }, 1000},
        {"wrong size", [](PsxOpenXrHands &h) { h.size = 232; }, 1000},
        {"position beyond 32767", [](PsxOpenXrHands &) {}, 70000},
    };
    for (const Case &c : cases) {
        PsxOpenXrHands h = g_hands;
        c.change(h);
        EXPECT_EQ(brv_vr_aim_shot(&h, C, T, c.units, p, a), 0) << c.what;
    }
    PsxOpenXrHands h = g_hands;
    h.age_ms = 150;
    EXPECT_EQ(brv_vr_aim_shot(&h, C, T, 1000.0, p, a), 1);
    // Facing forward (guest +Z): pitch 0, yaw 0; facing left of that wraps to 3072.
    const float left[4] = {0, 0.70710677f, 0, 0.70710677f};
    set_pose(h.pose[1][1], pos, left);
    ASSERT_EQ(brv_vr_aim_shot(&h, C, T, 1000.0, p, a), 1);
    // A quarter turn to the left is -1024, brought into range as 4096 - 1024 = 3072.
    EXPECT_NEAR(a[1] / 65536.0, 3072.0, 1e-3);
}

constexpr u32 kCamera = 0x80120000u, kPlayer = 0x80100000u, kShot = 0x80130000u;

// Sets up guest RAM, hands, camera cache and registers so that the hook accepts the shot; a case
// then breaks one condition. The members are public because the case functions reach them through
// a BrvVrShot reference, which protected access would not allow from the derived test class.
class BrvVrShot : public ::testing::Test {
public:
    void SetUp() override {
        std::memset(g_psx_ram, 0, 0x200000);
        install_services();
        reset_hands();
        const float origin[3] = {0, 0, 0};
        set_pose(g_hands.pose[1][1], origin, kDown);
        vr_stereo_reset_for_test(aim_options());
        brv_vr_aim_reset_for_test();
        // These words link the record at kCamera to kPlayer, whose byte 0x55 is the weapon number.
        // Weapon 0 goes with the shot kind 5110 written below; 5111 is refused for it.
        w32(0x8009D654u, kCamera);
        w32(kCamera + 8, 1);
        w32(kCamera + 0x388, kPlayer);
        g_psx_ram[(kPlayer + 0x55) & 0x1FFFFF] = 0;
        w32(kShot + 8, 5110);
        // The call site and the routine's first word have to hold these values, or the hook leaves
        // the shot alone. A MIPS call at 0x8004551C returns past its delay slot to 0x80045524, the
        // value put in register 31.
        w32(0x8004551Cu, 0x0C01A9DBu);
        w32(0x80045520u, 0xAE200044u);
        w32(0x8006A76Cu, 0x27BDFFB8u);
        // Several expected results are 0, as is cleared RAM, so a marker is needed to tell a
        // written zero from an untouched word.
        for (u32 at = kShot + 0x20C; at <= kShot + 0x230; at += 4) w32(at, 0x5A5A5A5Au);
        cache_camera();
        shot_ = CPUState{};
        shot_.gpr[4] = shot_.gpr[16] = kShot;
        shot_.gpr[18] = kCamera;
        shot_.gpr[31] = 0x80045524u;
    }
    // Loads a camera and runs the culling filter on it, which is what fills the cache the shot
    // hook reads. The cache's age is later judged against psx_cycle_count.
    void cache_camera() {
        CPUState ctx{};
        gte_camera(&ctx);
        ctx.gpr[4] = 0;
        vr_head_frustum_filter(&ctx, kVrCullRoutine);
    }
    bool shot_changed() {
        vr_shot_basis_entry(&shot_, 0x8006A76Cu);
        return r32(kShot + 0x228) != 0x5A5A5A5Au;
    }
    CPUState shot_{};
};

TEST_F(BrvVrShot, WritesTheControllerAimOrLeavesTheGamesShot) {
    ASSERT_TRUE(brv_vr_camera_cache().valid);
    ASSERT_TRUE(shot_changed());
    EXPECT_EQ(r32(kShot + 0x228), static_cast<u32>(-1024 * 65536));
    EXPECT_EQ(r32(kShot + 0x22C), 0u);
    EXPECT_EQ(r32(kShot + 0x230), 0u);
    EXPECT_EQ(r32(kShot + 0x20C), 0u);

    struct Case {
        const char *what;
        void (*change)(BrvVrShot &);
        bool changed;
    };
    // Frames are 564480 cycles, and an age equal to the limit still counts as fresh. Setting the
    // counter back by one puts the cache ahead of the clock, where an unsigned age would wrap to a
    // huge number.
    const Case cases[] = {
        {"cache four frames old", [](BrvVrShot &) { psx_cycle_count += kBrvVrCameraCacheCycles; }, true},
        {"cache five frames old", [](BrvVrShot &) { psx_cycle_count += 5 * 564480u; }, false},
        {"cache from the future", [](BrvVrShot &) { psx_cycle_count -= 1; }, false},
        {"hands 151 ms old", [](BrvVrShot &) { g_hands.age_ms = 151; }, false},
        {"hands of unknown age", [](BrvVrShot &) { g_hands.age_ms = 0xFFFFFFFFu; }, false},
        {"weapon 7", [](BrvVrShot &) {
             g_psx_ram[(kPlayer + 0x55) & 0x1FFFFF] = 7;
             // The kind is set to 0 as well, which equals weapon 7's table entry, so a bare
             // comparison of the two would match and aim a weapon that has no controller aim.
             w32(kShot + 8, 0);
         }, false},
        {"shot kind of another weapon", [](BrvVrShot &) { w32(kShot + 8, 5111); }, false},
        {"other caller", [](BrvVrShot &t) { t.shot_.gpr[31] = 0x80045528u; }, false},
        {"shot record not in s0", [](BrvVrShot &t) { t.shot_.gpr[16] = kShot + 4; }, false},
        {"s2 not the camera", [](BrvVrShot &t) { t.shot_.gpr[18] = kCamera + 4; }, false},
        {"changed call site", [](BrvVrShot &) { w32(0x80045520u, 0); }, false},
        {"changed routine", [](BrvVrShot &) { w32(0x8006A76Cu, 0); }, false},
        {"aiming off", [](BrvVrShot &) { vr_stereo_state_for_test().opt.weapon_aim = 0; }, false},
        {"in a pass", [](BrvVrShot &) { vr_stereo_state_for_test().in_pass = 1; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Run again by hand because the previous case left its damage in RAM, hands and registers.
        SetUp();
        // Saved and put back so that the shifts of the cache cases do not add up from row to row.
        const u64 cycles = psx_cycle_count;
        c.change(*this);
        EXPECT_EQ(shot_changed(), c.changed);
        psx_cycle_count = cycles;
    }
}

}  // namespace brv_vr_aim_test
