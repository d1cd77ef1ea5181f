// The laser pointer's projection, clipping, hit tests and GPU packets on
// synthetic level trees and collision objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vr_laser.h"
#include "vr_tree_world.h"

namespace vr_laser_test {

using namespace vr_tree_world;

// The GPU words of the latest draw in the order written. Global because the capture function has
// no object to store them in.
std::vector<u32> g_words;
void capture(u32 address, u32 value) {
    // Writes to other addresses are dropped, so the tests see nothing but the packet.
    if (address == kVrGpuPort) g_words.push_back(value);
}

constexpr u32 kLevel = 0x80100000u;
constexpr double kUnits = 1000.0;

// Weapon frame, camera and eye all have unit rotation, so their axes coincide and a hit can be
// projected by hand.
class VrLaser : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(g_psx_ram, 0, 0x200000);
        g_words.clear();
        frame_ = VrLaserFrame{};
        frame_.matrix[0] = frame_.matrix[4] = frame_.matrix[8] = 1.0;
        frame_.origin[0] = 100;
        frame_.origin[1] = 50;
        // Offsets and scales are 16.16 fixed point. A point (X, Y, Z) lands at x = 256 + 400 X / Z
        // and y = 120 + 400 Y / Z.
        frame_.ofx = 256 << 16;
        frame_.ofy = 120 << 16;
        frame_.scale_x = frame_.scale_y = 400 << 16;
        frame_.scale = 1.0;
        frame_.valid = 1;
        options_ = VrLaserOptions{};
        // Off by default, so lines end at level boxes unless a test asks for triangles.
        options_.triangle_test = 0;
        camera_ = VrCameraCache{};
        // Steps of 4 hit elements 0, 4 and 8, the diagonal.
        for (int i = 0; i < 9; i += 4) camera_.rotation[i] = camera_.inverse[i] = 1.0;
        camera_.valid = 1;
        scene_ = VrLaserScene{};
        scene_.units_per_meter = kUnits;
        scene_.weapon_projection_scale = 1.0;
        // A pointer to the fixture's own member, so a test can change camera_.valid and the next
        // draw sees it.
        scene_.camera = &camera_;
        scene_.eye_rotation[0] = scene_.eye_rotation[4] = scene_.eye_rotation[8] = 1.0;
        scene_.write_word = capture;
    }
    int draw() {
        // Each draw starts with an empty record, so the word positions checked later count from
        // its own packet.
        g_words.clear();
        return vr_laser_draw_frame(&frame_, &options_, &scene_);
    }
    VrLaserFrame frame_{};
    VrLaserOptions options_{};
    VrCameraCache camera_{};
    VrLaserScene scene_{};
};

// GPU vertex word with y in the upper half and x in the lower. The mask stops the sign bits of a
// negative x from spilling into y.
u32 xy(int x, int y) { return static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFFu); }

TEST_F(VrLaser, FullLengthWithoutALevelAndAPacketOfFourWords) {
    // The near end gives 256 + 400 * 100 / 350 = 370 and 120 + 400 * 50 / 350 = 177. At depth
    // 150350 the offset shrinks below half a pixel, so the far end rounds to the centre (256,
    // 120).
    ASSERT_EQ(draw(), 1);
    // Near (100, 50, 350), far (100, 50, 150350) in the weapon view.
    const std::vector<u32> expected = {0x500000A0u, xy(370, 177), 0xA0u, xy(256, 120)};
    // Order matters to the GPU: command with first colour, first vertex, second colour, second
    // vertex. 0x50 in the top byte is the command for a shaded line, and the low byte is red.
    EXPECT_EQ(g_words, expected);
    options_.brightness = 0x33;
    draw();
    EXPECT_EQ(g_words[0], 0x50000033u);
    EXPECT_EQ(g_words[2], 0x33u);
}

TEST_F(VrLaser, PreconditionsAndProjectionFailuresDrawNothing) {
    struct Case {
        const char *what;
        void (*change)(VrLaserFrame &, VrLaserOptions &);
    };
    const Case cases[] = {
        {"laser off", [](VrLaserFrame &, VrLaserOptions &o) { o.on = 0; }},
        {"no frame this eye", [](VrLaserFrame &f, VrLaserOptions &) { f.valid = 0; }},
        {"pointing backwards", [](VrLaserFrame &, VrLaserOptions &o) { o.sign = -1; }},
        {"view_h without a recorded H", [](VrLaserFrame &f, VrLaserOptions &) { f.view_h = 133; }},
        {"both ends off screen", [](VrLaserFrame &f, VrLaserOptions &) { f.origin[0] = 1e6; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.change(frame_, options_);
        EXPECT_EQ(draw(), 0);
        // A refusal must come before the first write, since half a packet would leave the GPU
        // waiting for the rest.
        EXPECT_TRUE(g_words.empty());
    }
    // A recorded H of 266 against a view H of 133 scales the screen position by 2. The point on
    // the axis would land at (256, 120) and so comes out at (512, 240).
    frame_.view_h = 133;
    frame_.h = 266;
    double x, y;
    const double p[3] = {0, 0, 400};
    ASSERT_EQ(vr_laser_project(&frame_, p, &x, &y), 1);
    EXPECT_DOUBLE_EQ(x, 512.0);
    EXPECT_DOUBLE_EQ(y, 240.0);
    // Depth 1 is too close to project and is refused.
    const double at_one[3] = {0, 0, 1};
    EXPECT_EQ(vr_laser_project(&frame_, at_one, &x, &y), 0);
}

TEST_F(VrLaser, ClipsToTheSquare) {
    struct Case {
        double x0, y0, x1, y1;
        int ok;
        double out[4];
    };
    // The square runs from -1023 to 1023 in both axes. The last row crosses the full height but at
    // x = 1024, one step outside, so nothing remains. The third is cut at both ends and keeps its
    // direction.
    const Case cases[] = {
        {0, 0, 2046, 0, 1, {0, 0, 1023, 0}},
        {-2046, 10, 0, 10, 1, {-1023, 10, 0, 10}},
        {0, 2000, 0, -2000, 1, {0, 1023, 0, -1023}},
        {1100, 0, 1200, 0, 0, {}},
        {1024, -5000, 1024, 5000, 0, {}},
    };
    for (const Case &c : cases) {
        double out[4];
        ASSERT_EQ(vr_laser_clip(c.x0, c.y0, c.x1, c.y1, out), c.ok) << c.x0 << "," << c.y0;
        if (c.ok)
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.out[i], 1e-9);
    }
}

TEST_F(VrLaser, BoxHitEndsTheLineWithADot) {
    // The ray runs at x 100, y 50 and meets the front face at depth 5000.
    node(kLevel, Box{{0, 0, 5000}, {200, 100, 6000}}, 1);
    scene_.level_root = kLevel;
    struct Case {
        // Half the side of the square, rounded: 2.0 and 1.5 both give 2, hence corners at 264 - 2
        // and 264 + 2. 0.4 rounds to 0 and no dot is sent.
        double dot;
        int ray_test;
        bool valid_cache;
        std::vector<u32> dot_words;
    };
    // The hit (100, 50, 5000) projects to (264, 124).
    const Case cases[] = {
        {2.0, 1, true, {0x280000A0u, xy(262, 122), xy(266, 122), xy(262, 126), xy(266, 126)}},
        {1.5, 1, true, {0x280000A0u, xy(262, 122), xy(266, 122), xy(262, 126), xy(266, 126)}},
        {0.4, 1, true, {}},
        {2.0, 0, true, {}},
        {2.0, 1, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dot);
        options_.dot = c.dot;
        options_.ray_test = c.ray_test;
        camera_.valid = c.valid_cache;
        ASSERT_EQ(draw(), 1);
        // Guards the index and the iterator arithmetic below.
        ASSERT_GE(g_words.size(), 4u);
        // Both are needed: without a valid cached camera the ray isn't tested against the level,
        // and the line keeps its full length.
        const bool hit = c.ray_test && c.valid_cache;
        EXPECT_EQ(g_words[3], hit ? xy(264, 124) : xy(256, 120));
        EXPECT_EQ(std::vector<u32>(g_words.begin() + 4, g_words.end()), c.dot_words);
    }
}

TEST_F(VrLaser, DotCornersClampToTheDrawingRangeIn11Bits) {
    // At depth 400 the factor 400 / 400 is 1, which makes screen offsets equal to the origin's
    // offsets.
    node(kLevel, Box{{-30000, -30000, 400}, {30000, 30000, 500}}, 1);
    scene_.level_root = kLevel;
    struct Case {
        double origin_x, dot;
        // First row: the hit is at 956, so the corners are 856 and 1056, the latter held at 1023.
        // Second row: the hit is at -444, and -1044 is held at -1024, which is 0x400 in 11 bits.
        u32 left, right;  // x of the top-left and top-right corners
    };
    // The hit at z 400 projects to x = 256 + origin x, y = 170.
    const Case cases[] = {
        {700, 100, 856, 1023},
        {-700, 600, 0x400, 156},
    };
    for (const Case &c : cases) {
        frame_.origin[0] = c.origin_x;
        options_.dot = c.dot;
        ASSERT_EQ(draw(), 1);
        // Four words for the line and five for the dot: its command and four corners.
        ASSERT_EQ(g_words.size(), 9u);
        EXPECT_EQ(g_words[5] & 0xFFFFu, c.left);
        EXPECT_EQ(g_words[6] & 0xFFFFu, c.right);
        const int r = static_cast<int>(c.dot);
        // For a radius of 600 this is 170 - 600 = -430, so the mask gives the 11-bit two's
        // complement form.
        EXPECT_EQ(g_words[5] >> 16, static_cast<u32>(170 - r) & 0x7FFu);
        EXPECT_EQ(g_words[7] >> 16, static_cast<u32>(170 + r));
    }
}

TEST_F(VrLaser, FarPointOffScreenIsClippedAndGetsNoDot) {
    frame_.origin[0] = -300;
    frame_.origin[1] = 0;
    // Elements 2 and 8 are the x and z parts of the axis. Far along it, screen x tends to 256 +
    // 400 * 0.95 / 0.31, about 1482, which is past the right limit of 1023.
    frame_.matrix[2] = 0.95;  // the laser axis leans right
    frame_.matrix[8] = 0.31;
    node(kLevel, Box{{-30000, -30000, 10000}, {30000, 30000, 30000}}, 1);
    scene_.level_root = kLevel;
    ASSERT_EQ(draw(), 1);
    ASSERT_EQ(g_words.size(), 4u) << "no dot";
    EXPECT_EQ(g_words[3] & 0xFFFFu, 1023u);
}

TEST_F(VrLaser, TriangleTest) {
    struct Case {
        const char *what;
        double c[3][3];
        // Hits beyond this distance don't count: the triangle at 5 fails against 4.9.
        double max_t;
        int hit;
        double t;
    };
    // Ray from the origin along +z.
    const Case cases[] = {
        {"facing", {{-1, -1, 5}, {3, -1, 5}, {-1, 3, 5}}, 100, 1, 5},
        {"back side", {{-1, -1, 5}, {-1, 3, 5}, {3, -1, 5}}, 100, 1, 5},
        {"beyond the maximum", {{-1, -1, 5}, {3, -1, 5}, {-1, 3, 5}}, 4.9, 0, 0},
        {"at the start", {{-1, -1, 0.0005}, {3, -1, 0.0005}, {-1, 3, 0.0005}}, 100, 0, 0},
        {"just past the start", {{-1, -1, 0.002}, {3, -1, 0.002}, {-1, 3, 0.002}}, 100, 1, 0.002},
        {"edge-on", {{-1, 0, 1}, {1, 0, 1}, {0, 0, 9}}, 100, 0, 0},
        {"beside", {{1, 1, 5}, {3, 1, 5}, {1, 3, 5}}, 100, 0, 0},
        {"behind", {{-1, -1, -5}, {3, -1, -5}, {-1, 3, -5}}, 100, 0, 0},
    };
    // The first triangle spans (-1, -1), (3, -1) and (-1, 3), which contains the ray's x and y of
    // 0. Swapping two corners turns its back to the ray and must give the same hit. The edge-on
    // triangle lies in the plane y = 0 together with the ray, so it has no single crossing point.
    const double o[3] = {0, 0, 0}, u[3] = {0, 0, 1};
    for (const Case &c : cases) {
        double t = -1;
        ASSERT_EQ(vr_laser_triangle(o, u, c.c[0], c.c[1], c.c[2], c.max_t, &t), c.hit) << c.what;
        if (c.hit) EXPECT_NEAR(t, c.t, 1e-12) << c.what;
    }
}

// Collision object k: a leaf tree at `root` with one triangle across the ray at depth z.
void object(int k, u32 base, s16 z, u32 triangle_count = 1) {
    // Slots are 176 bytes apart; the parts of the object itself sit 0x40 apart from `base`.
    const u32 slot = kVrCollisionSlots + 176u * k;
    const u32 model = base, vertices = base + 0x40, root = base + 0x80, triangles = base + 0xC0;
    // Sets the count to k + 1, so objects have to be added in rising order of k.
    w32(kVrCollisionCount, static_cast<u32>(k + 1));
    w32(slot, model);
    w32(slot + 0x24, vertices);
    w32(model + 0x14, root);
    // Ten units of depth on either side, since the triangle itself is flat.
    node(root, Box{{-1000, -1000, static_cast<s16>(z - 10)}, {1000, 1000, static_cast<s16>(z + 10)}},
         static_cast<s32>(triangle_count), triangles);
    // A right triangle with legs of 400. The test ray at (100, 50) is inside because 100 + 50 is
    // less than 400.
    const s16 v[3][3] = {{0, 0, z}, {400, 0, z}, {0, 400, z}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) w16(vertices + 8u * i + 2u * j, static_cast<u16>(v[i][j]));
    // Vertex indices are packed two to a word, low half first: 0 and 1 here, 2 in the next word.
    w32(triangles, 1u << 16 | 0u);
    w32(triangles + 4, 2u);
}

TEST_F(VrLaser, CollisionObjectsGiveTheNearestHit) {
    const double o[3] = {100, 50, 0}, u[3] = {0, 0, 1};
    double t = 0;
    EXPECT_EQ(vr_laser_ray_triangles(o, u, 1e5, &t), 0) << "no objects";
    object(0, 0x80110000u, 3000);
    // The nearer object comes second, so taking the first hit found would give 3000 and fail.
    object(1, 0x80111000u, 2000);
    ASSERT_EQ(vr_laser_ray_triangles(o, u, 1e5, &t), 1);
    EXPECT_NEAR(t, 2000, 1e-9);
    // A malformed object contributes nothing; the other still counts.
    w32(0x80111080u + 0x0C, 5000);
    // With object 1 out, the result goes back to object 0 at 3000.
    ASSERT_EQ(vr_laser_ray_triangles(o, u, 1e5, &t), 1);
    EXPECT_NEAR(t, 3000, 1e-9);
    // The whole table is refused, although the object in slot 0 is still good.
    w32(kVrCollisionCount, 9);
    EXPECT_EQ(vr_laser_ray_triangles(o, u, 1e5, &t), 0) << "more than eight objects";

    // Through the draw: the triangle ends the line.
    SetUp();
    object(0, 0x80110000u, 4000);
    node(kLevel, kAll, 1);
    scene_.level_root = kLevel;
    options_.triangle_test = 1;
    ASSERT_EQ(draw(), 1);
    // At depth 4000 the hit projects to 256 + 400 * 100 / 4000 = 266 and 120 + 400 * 50 / 4000 =
    // 125.
    EXPECT_EQ(g_words[3], xy(266, 125));
    EXPECT_EQ(g_words.size(), 9u);
}

}  // namespace vr_laser_test
