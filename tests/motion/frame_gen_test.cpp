// Frame generation's pure core: the camera fit between two recorded frames,
// the placement of vertices at a phase, HUD matching, and the planning,
// pacing and protection decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "frame_gen.h"

namespace frame_gen_test {

// Projection distance in pixels: a point lands at x * kH / z from the screen centre, so 10 units
// at depth 600 are 5 pixels.
constexpr float kH = 300.0f;
// Triangles share this view unless a test passes another key, so their fit is found in views[0].
constexpr u32 kView = 0x1234;

struct V3 {
    double x, y, z;
};

// A rigid motion b = R a + t from an axis and angle.
struct Motion {
    double q[4], r[9], t[3];
    // The axis is normalised here and must not have zero length. The quaternion has its scalar
    // part first, and that part is positive for the small angles used. The sign matters, as q and
    // -q are the same rotation but the fit is compared component by component.
    Motion(double angle, V3 axis, V3 move) {
        const double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        const double s = std::sin(angle / 2);
        q[0] = std::cos(angle / 2), q[1] = axis.x / len * s, q[2] = axis.y / len * s, q[3] = axis.z / len * s;
        q_to_m(q, r);
        t[0] = move.x, t[1] = move.y, t[2] = move.z;
    }
    // The matrix is row-major, so its transpose undoes the rotation once t has been subtracted.
    V3 apply(V3 a) const {
        return {r[0] * a.x + r[1] * a.y + r[2] * a.z + t[0], r[3] * a.x + r[4] * a.y + r[5] * a.z + t[1],
                r[6] * a.x + r[7] * a.y + r[8] * a.z + t[2]};
    }
};

// The key identifies the same point in both frames; 0 marks a vertex without one.
struct Vert {
    u32 key;
    V3 pos;
};

// Builds a list of triangles over the given vertices.
struct ListBuilder {
    // The builder owns the list's storage and frees it in its destructor, so builders are passed
    // by reference.
    FgPrimList list{};
    ~ListBuilder() { fg_prims_free(&list); }
    void add(const Vert &a, const Vert &b, const Vert &c, u32 view = kView) {
        FgPrim p{};
        p.view_key = view;
        p.hash = 77;
        const float area[4] = {0, 0, 320, 240};
        std::memcpy(p.area, area, sizeof area);
        const Vert *v[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k) {
            p.keys[k] = v[k]->key;
            p.cam[3 * k] = float(v[k]->pos.x), p.cam[3 * k + 1] = float(v[k]->pos.y), p.cam[3 * k + 2] = float(v[k]->pos.z);
            p.h[k] = kH;
            // A depth of zero or less is replaced by 1 for the projection only; the camera-space
            // position keeps its real z.
            const double z = v[k]->pos.z > 0 ? v[k]->pos.z : 1;
            p.sx[k] = float(v[k]->pos.x * kH / z + 160);
            p.sy[k] = float(v[k]->pos.y * kH / z + 120);
        }
        // A failed ASSERT returns from add() alone, and the calling test carries on.
        ASSERT_TRUE(fg_prims_add(&list, &p));
    }
};

// Scenery points in the from-frame, spread over the screen and in depth.
std::vector<Vert> scenery(int n, u32 first_key = 1000) {
    std::vector<Vert> out;
    // The seed restarts on each call, so results repeat exactly. It also means that scenery(12,
    // 5000) has the same positions as the first twelve points of scenery(200), and only the keys
    // tell them apart.
    u32 s = 12345;
    auto next = [&] {
        s = s * 1103515245u + 12345u;
        return double((s >> 8) & 0xFFFF) / 65535.0;
    };
    for (int i = 0; i < n; ++i) {
        const double z = 500 + 1000 * next();
        // Multiplying by z cancels the division in the projection: x spreads up to 135 pixels and
        // y up to 105 from the centre at any depth, which keeps the points inside the 320 by 240
        // area.
        out.push_back({first_key + u32(i), {(next() - 0.5) * z * 0.9, (next() - 0.5) * z * 0.7, z}});
    }
    return out;
}

std::vector<Vert> moved(const std::vector<Vert> &from, const Motion &m) {
    std::vector<Vert> out;
    // Keys carry over unchanged; they are what links a point to itself in the other frame.
    for (const Vert &v : from) out.push_back({v.key, m.apply(v.pos)});
    return out;
}

// Triangles (i, i+1, i+2) around the ring of vertices.
void ring(ListBuilder &b, const std::vector<Vert> &v, int count = -1) {
    const int n = int(v.size());
    // With the default count each vertex is a corner of three triangles, which the expected corner
    // counts build on. A count above the number of vertices wraps around and repeats triangles.
    for (int i = 0; i < (count < 0 ? n : count); ++i) b.add(v[i % n], v[(i + 1) % n], v[(i + 2) % n]);
}

struct Fit {
    FgCamFit fit{};
    std::vector<FgVertPlace> places;
    int ok = 0;
    Fit(const FgPrimList &from, const FgPrimList &to, FgCamParams *params = nullptr) {
        FgCamParams p;
        fg_cam_defaults(&p);
        // One place per corner of the to-list, at index 3 * triangle + corner. The extra entry
        // keeps data() pointing at real storage for an empty list.
        places.resize(3 * to.count + 1);
        ok = fg_cam_fit(&from, &to, params ? params : &p, &fit, places.data());
    }
};

TEST(FgCamFit, RecoversTheCameraAndClassesAnIndependentObject) {
    const Motion cam(0.2, {0.2, 1, 0.3}, {20, -10, 30});
    const auto a = scenery(200);
    // An object of its own: it follows the camera and drifts 30 units sideways.
    const auto obj_a = scenery(12, 5000);
    auto obj_b = obj_a;
    // In camera space the object moves by a plain 30 units in x, while the scenery moves by the
    // full turn and shift, so no single motion fits both.
    for (Vert &v : obj_b) v.pos.x += 30;
    ListBuilder from, to;
    ring(from, a);
    ring(to, moved(a, cam));
    ring(from, obj_a);
    ring(to, obj_b);
    Fit f(from.list, to.list);
    ASSERT_EQ(f.ok, 1) << (f.fit.message ? f.fit.message : "");
    ASSERT_EQ(f.fit.view_count, 1u);
    const FgViewFit &v = f.fit.views[0];
    // Vertices are counted once per key, not once per corner: 200 of scenery and 12 of the object.
    // The object's twelve pair up as well but must be left out of the inliers.
    EXPECT_EQ(v.gathered, 212u);
    EXPECT_EQ(v.pairs, 212u);
    EXPECT_EQ(v.inliers, 200u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v.q[i], cam.q[i], 1e-6) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v.t[i], cam.t[i], 1e-2) << i;
    for (u32 i = 0; i < to.list.count; ++i)
        for (int k = 0; k < 3; ++k) {
            const u32 key = to.list.items[i].keys[k];
            EXPECT_EQ(f.places[3 * i + k].cls, key >= 5000 ? FG_PLACE_OBJECT : FG_PLACE_CAMERA) << key;
        }
    // Twelve object vertices with three corners each in the ring.
    EXPECT_EQ(f.fit.n_object, 36u);
}

TEST(FgCamFit, IdenticalListsGiveTheIdentityAndPlacementKeepsTheFrame) {
    ListBuilder list;
    ring(list, scenery(60));
    Fit f(list.list, list.list);
    ASSERT_EQ(f.ok, 1);
    // Compared exactly: with identical lists no rounding may leave a trace of rotation.
    EXPECT_EQ(f.fit.views[0].q[0], 1.0);
    EXPECT_EQ(f.fit.views[0].inliers, 60u);
    std::vector<float> px(3 * list.list.count), py(px.size());
    // With no motion between the frames, each phase has to return the recorded screen positions.
    for (float phase : {0.0f, 0.3f, 0.99f, 1.0f}) {
        fg_cam_place(&list.list, &f.fit, f.places.data(), phase, px.data(), py.data(), nullptr);
        for (u32 i = 0; i < list.list.count; ++i)
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(px[3 * i + k], list.list.items[i].sx[k], 1e-4) << phase;
                EXPECT_NEAR(py[3 * i + k], list.list.items[i].sy[k], 1e-4) << phase;
            }
    }
}

TEST(FgCamFit, TooFewPairsFailTheViewAndABigViewFailsTheFit) {
    const auto pts = scenery(23);
    {
        ListBuilder list;  // 8 keyed triangles: the failed view is ignored
        // The modulo wraps the 24th corner back to vertex 0, so eight triangles use all 23
        // vertices. The pair count is therefore the same as in the block below, and only the
        // number of triangles decides whether the failed view sinks the whole fit.
        for (int i = 0; i < 8; ++i) list.add(pts[3 * i % 23], pts[(3 * i + 1) % 23], pts[(3 * i + 2) % 23]);
        Fit f(list.list, list.list);
        EXPECT_EQ(f.fit.views[0].pairs, 23u);
        EXPECT_STREQ(f.fit.views[0].message, "few pairs");
        EXPECT_EQ(f.ok, 1);
        EXPECT_EQ(f.fit.n_camera, 0u);
    }
    {
        ListBuilder list;  // 24 keyed triangles over the same 23 vertices
        ring(list, pts, 24);
        Fit f(list.list, list.list);
        EXPECT_EQ(f.ok, 0);
        EXPECT_STREQ(f.fit.message, "few pairs");
        // A failed fit must leave no corner classed.
        for (const FgVertPlace &p : f.places) EXPECT_EQ(p.cls, 0);
    }
}

TEST(FgCamFit, AKeyTwiceAtTheSameDistanceGivesNoPair) {
    auto pts = scenery(40);
    ListBuilder from, to;
    ring(to, pts);
    // Key 1005 is 10 units to the left in the ring and 10 to the right once more.
    auto shifted = pts;
    shifted[5].pos.x -= 10;
    ring(from, shifted);
    Vert right = pts[5];
    right.pos.x += 10;
    // The other two corners repeat keys 1006 and 1007 at unchanged positions. Such duplicates
    // agree with each other and still pair, so only the ambiguous key is lost, leaving 39 of 40.
    from.add(right, pts[6], pts[7]);
    Fit f(from.list, to.list);
    EXPECT_EQ(f.fit.views[0].pairs, 39u);
}

TEST(FgCamFit, ViewAndProjectionFailures) {
    const auto pts = scenery(30);
    {
        ListBuilder list;
        // Fifteen separate vertices make five triangles, each with a view key of its own.
        for (u32 v = 0; v < 5; ++v) list.add(pts[3 * v], pts[3 * v + 1], pts[3 * v + 2], 100 + v);
        Fit f(list.list, list.list);
        EXPECT_EQ(f.ok, 0);
        EXPECT_STREQ(f.fit.message, "too many views");
    }
    {
        ListBuilder list;
        Vert a = pts[0], b = pts[1], c = pts[2];
        // With all keys at 0 nothing can be matched between the frames.
        a.key = b.key = c.key = 0;
        list.add(a, b, c);
        Fit f(list.list, list.list);
        EXPECT_EQ(f.ok, 0);
        EXPECT_STREQ(f.fit.message, "no projections");
    }
}

TEST(FgCamFit, TheLargestTurnIsAThirdOfARadianAndABit) {
    const struct {
        double angle;
        const char *message;
    } cases[] = {{0.34, nullptr}, {0.36, "camera turned too far"}};
    // No shift is applied, so the angle alone decides. A row without a message must succeed.
    const auto a = scenery(100);
    for (const auto &c : cases) {
        ListBuilder from, to;
        ring(from, a);
        ring(to, moved(a, Motion(c.angle, {0, 1, 0}, {0, 0, 0})));
        Fit f(from.list, to.list);
        EXPECT_EQ(f.ok, c.message ? 0 : 1) << c.angle;
        if (c.message) {
            EXPECT_STREQ(f.fit.message, c.message);
        }
    }
}

TEST(FgCamPlace, PhaseZeroProjectsTheFromFrameAndShallowVerticesStay) {
    const Motion cam(0.15, {0.3, 1, 0}, {15, 5, -20});
    auto a = scenery(120);
    auto b = moved(a, cam);
    // One scenery vertex ends up just in front of the camera.
    b[7].pos = {3, 2, 0.5};
    a[7].pos = {};
    {
        // Runs the camera motion backwards, a = transpose(R) * (b - t), so that this vertex still
        // agrees with the camera. What sets it apart is its depth of 0.5 in the to-frame, not a
        // mismatch.
        const double d[3] = {b[7].pos.x - cam.t[0], b[7].pos.y - cam.t[1], b[7].pos.z - cam.t[2]};
        a[7].pos = {cam.r[0] * d[0] + cam.r[3] * d[1] + cam.r[6] * d[2], cam.r[1] * d[0] + cam.r[4] * d[1] + cam.r[7] * d[2],
                    cam.r[2] * d[0] + cam.r[5] * d[1] + cam.r[8] * d[2]};
    }
    ListBuilder from, to;
    ring(from, a);
    ring(to, b);
    Fit f(from.list, to.list);
    ASSERT_EQ(f.ok, 1) << (f.fit.message ? f.fit.message : "");
    std::vector<float> px(3 * to.list.count), py(px.size());
    fg_cam_place(&to.list, &f.fit, f.places.data(), 0.0f, px.data(), py.data(), nullptr);
    int checked = 0;
    for (u32 i = 0; i < to.list.count; ++i)
        for (int k = 0; k < 3; ++k) {
            const u32 key = to.list.items[i].keys[k];
            // scenery() numbers its keys from 1000, so the key gives the index of the vertex.
            const Vert &va = a[key - 1000];
            if (key == 1007) {
                // Exact equality: the shallow vertex keeps its recorded to-frame position even at
                // phase 0, where the others go back to the from-frame.
                EXPECT_EQ(px[3 * i + k], to.list.items[i].sx[k]);
                EXPECT_EQ(py[3 * i + k], to.list.items[i].sy[k]);
                continue;
            }
            if (f.places[3 * i + k].cls != FG_PLACE_CAMERA) continue;
            EXPECT_NEAR(px[3 * i + k], va.pos.x * kH / va.pos.z + 160, 2e-3) << key;
            EXPECT_NEAR(py[3 * i + k], va.pos.y * kH / va.pos.z + 120, 2e-3) << key;
            ++checked;
        }
    // Guards against the loop skipping everything. There are 360 corners, three of which belong to
    // the shallow vertex, so at most 357 can be checked.
    EXPECT_GT(checked, 300);
}

TEST(FgCamPlace, ANeighbourOnAnEdgeFollowsItAndOneFartherTakesItsTrianglesMean) {
    const Motion cam(0.2, {0, 1, 0.2}, {10, 0, 10});
    const auto a = scenery(100);
    const auto b = moved(a, cam);
    // The two distances lie on either side of 0.75 pixels, the reach within which a vertex is
    // taken to belong to an edge.
    for (const float gap : {0.7f, 0.8f}) {
        ListBuilder from, to;
        ring(from, a);
        ring(to, b);
        // The edge is vertex 0 to 1 of the ring's first triangle.
        const FgPrim &edge = to.list.items[0];
        const float ex = edge.sx[1] - edge.sx[0], ey = edge.sy[1] - edge.sy[0], len = std::hypot(ex, ey);
        // The midpoint of the edge, moved by `gap` along the unit normal (-ey, ex) / len. Standing
        // at the middle, the vertex is equally far from both ends, so the expected offset is the
        // plain mean of theirs.
        const float cx = edge.sx[0] + ex * 0.5f - ey / len * gap, cy = edge.sy[0] + ey * 0.5f + ex / len * gap;
        // A triangle of an unkeyed vertex there and two scenery vertices far away.
        to.add(Vert{0, {}}, b[50], b[80]);
        FgPrim &t = to.list.items[to.list.count - 1];
        // add() has projected the unkeyed corner from a zero position to (160, 120), so its screen
        // point is replaced by the one wanted.
        t.sx[0] = cx;
        t.sy[0] = cy;
        Fit f(from.list, to.list);
        ASSERT_EQ(f.ok, 1);
        // Index of the first corner of the last triangle, the unkeyed one.
        const u32 c = 3 * (to.list.count - 1);
        ASSERT_EQ(f.places[c].cls, FG_PLACE_NEIGHBOUR);
        std::vector<float> px(3 * to.list.count), py(px.size());
        fg_cam_place(&to.list, &f.fit, f.places.data(), 0.5f, px.data(), py.data(), nullptr);
        // Only offsets are compared, the placed position minus the recorded one: o0 and o1 for the
        // ends of the edge, m for the mean of the new triangle's two keyed corners.
        const float o0x = px[0] - edge.sx[0], o1x = px[1] - edge.sx[1];
        const float o0y = py[0] - edge.sy[0], o1y = py[1] - edge.sy[1];
        const float mx = (px[c + 1] - t.sx[1] + px[c + 2] - t.sx[2]) / 2;
        const float my = (py[c + 1] - t.sy[1] + py[c + 2] - t.sy[2]) / 2;
        const float want_x = gap < 0.75f ? cx + (o0x + o1x) / 2 : cx + mx;
        const float want_y = gap < 0.75f ? cy + (o0y + o1y) / 2 : cy + my;
        // If the edge and the triangle moved alike, the checks below would pass whichever rule was
        // used. Half a pixel between the two is far more than their tolerance of 0.02.
        ASSERT_GT(std::hypot((o0x + o1x) / 2 - mx, (o0y + o1y) / 2 - my), 0.5f) << "the two answers must differ";
        EXPECT_NEAR(px[c], want_x, 0.02f) << gap;
        EXPECT_NEAR(py[c], want_y, 0.02f) << gap;
    }
}

TEST(FgCamPlace, ViewAffineMapsMatchTheFittedMotion) {
    const Motion cam(0.25, {0.1, 1, -0.2}, {12, -7, 25});
    const auto a = scenery(80);
    const auto b = moved(a, cam);
    ListBuilder from, to;
    ring(from, a);
    ring(to, b);
    Fit f(from.list, to.list);
    ASSERT_EQ(f.ok, 1);
    // The map is p' = m * p + o, with m in row-major order.
    float m[9], o[3];
    auto apply = [&](V3 p) {
        return V3{m[0] * p.x + m[1] * p.y + m[2] * p.z + o[0], m[3] * p.x + m[4] * p.y + m[5] * p.z + o[1],
                  m[6] * p.x + m[7] * p.y + m[8] * p.z + o[2]};
    };
    // Phase 0 takes a to-frame point back to the from-frame; the older map at
    // phase 1 takes a from-frame point to the to-frame.
    ASSERT_EQ(fg_view_affine(&f.fit, 0, 0.0f, m, o), 1);
    V3 back = apply(b[3].pos);
    EXPECT_NEAR(back.x, a[3].pos.x, 0.05);
    EXPECT_NEAR(back.z, a[3].pos.z, 0.05);
    ASSERT_EQ(fg_view_affine_older(&f.fit, 0, 1.0f, m, o), 1);
    V3 ahead = apply(a[3].pos);
    EXPECT_NEAR(ahead.x, b[3].pos.x, 0.05);
    EXPECT_NEAR(ahead.y, b[3].pos.y, 0.05);
    // The fit has a single view, so index 1 is past its end. That, a missing fit and a negative
    // index must all return 0.
    EXPECT_EQ(fg_view_affine(&f.fit, 1, 0.5f, m, o), 0);
    EXPECT_EQ(fg_view_affine(nullptr, 0, 0.5f, m, o), 0);
    EXPECT_EQ(fg_view_affine_older(&f.fit, -1, 0.5f, m, o), 0);
}

TEST(FgHud, LerpAtTheEndsChangesNothingAndBetweenMovesTheElement) {
    ListBuilder later, earlier;
    // Key 0 makes these vertices unkeyed, so there is no camera pairing to lean on.
    Vert a{0, {0, 0, 1}}, b{0, {0.1, 0, 1}}, c{0, {0, 0.1, 1}};
    later.add(a, b, c);
    earlier.add(a, b, c);
    for (float &x : earlier.list.items[0].sx) x += 8;
    std::vector<float> px(3), py(3);
    for (float fraction : {0.0f, 1.0f, 0.5f}) {
        // The positions are reloaded for each fraction because the call changes them in place.
        for (int k = 0; k < 3; ++k) px[k] = later.list.items[0].sx[k], py[k] = later.list.items[0].sy[k];
        fg_hud_lerp(&later.list, &earlier.list, fraction, px.data(), py.data(), 24);
        // The earlier element is 8 pixels to the right, so halfway gives 8 * 0.5 = 4. Fraction 0
        // does not jump to the earlier position; like 1 it leaves the later one untouched.
        EXPECT_FLOAT_EQ(px[0], later.list.items[0].sx[0] + (fraction == 0.5f ? 4.0f : 0.0f)) << fraction;
    }
    // Starts at a value that is neither 0 nor 1, so a flag that was never written would show.
    u8 flag = 9;
    fg_hud_match(&later.list, &earlier.list, 24, &flag);
    EXPECT_EQ(flag, 1);
}

TEST(FgPrims, AFailedGrowthLeavesTheListUnchanged) {
    FgPrimList list{};
    const FgPrim p{};
    // Makes the next allocation fail, and only that one: the adds that follow succeed again
    // without any reset.
    fg_fail_allocations(1);
    EXPECT_EQ(fg_prims_add(&list, &p), 0);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.capacity, 0u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(fg_prims_add(&list, &p), 1);
    EXPECT_EQ(list.capacity, 1024u);
    // The pointer is kept to show that a failed growth leaves the old array in place, with its
    // 1024 entries still reachable.
    FgPrim *items = list.items;
    fg_fail_allocations(1);
    EXPECT_EQ(fg_prims_add(&list, &p), 0);
    EXPECT_EQ(list.count, 1024u);
    EXPECT_EQ(list.capacity, 1024u);
    EXPECT_EQ(list.items, items);
    EXPECT_EQ(fg_prims_add(&list, &p), 1);
    EXPECT_EQ(list.capacity, 2048u);
    // Reset empties the list but keeps its storage for reuse; only free gives it up.
    fg_prims_reset(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 2048u);
    fg_prims_free(&list);
    EXPECT_EQ(list.capacity, 0u);
}

TEST(FgPlanning, SlotsRatesAndPlans) {
    const struct {
        int vblanks;
        double refresh, real_cost, gen_cost;
        int slots;
        double plan_hz;
        int plan;
    } cases[] = {
        {2, 60, 0.010, 0, 2, 59.94, 1},
        {2, 60, 0.020, 0, 2, 59.94, 0},  // less than a third of the budget left
        {3, 144, 0.010, 0.004, 8, 159.84, 7},
        {1, 60, 0.005, 0.001, 1, 59.94, 0},
    };
    for (const auto &c : cases) {
        const double period = c.vblanks / 59.94;
        // Slots are the display refreshes that fit in one real period. At 144 Hz, 3 / 59.94 s
        // holds 7.2 of them, which counts as 8, yet the 2.002 of the first row stays at 2: an
        // excess that small does not open another slot.
        EXPECT_EQ(fg_slots(period, c.refresh), c.slots) << c.vblanks << " " << c.refresh;
        const double hz = fg_plan_hz(period, c.refresh);
        EXPECT_NEAR(hz, c.plan_hz, 1e-9);
        // One slot belongs to the real frame, so 8 slots allow at most 7 generated ones and a
        // single slot allows none. In the second row 0.85 of the period is 28.4 ms; less the 20 ms
        // of real cost, 8.4 ms remain, under the 9.5 ms that make a third.
        EXPECT_EQ(fg_plan(period, hz, c.real_cost, c.gen_cost, 0.85, 15), c.plan) << c.vblanks << " " << c.refresh;
    }
    EXPECT_EQ(fg_plan(3 / 59.94, 159.84, 0.010, 0.004, 0.85, 3), 3) << "the ceiling";
    EXPECT_EQ(fg_slots(0, 60), 0);
    // Without a real period there is nothing to divide, and the refresh rate itself is returned.
    EXPECT_EQ(fg_plan_hz(0, 75), 75);
    // The period is cut into one step more than the 4 passed in: 0.05 / 5 = 0.01.
    EXPECT_DOUBLE_EQ(fg_step_s(0.05, 0, 4), 0.01);
}

TEST(FgPlanning, ClockPhaseAndNextDue) {
    // The phase is (first + second) / third. 885 gives 0.985, close enough to the next frame to
    // wrap to 0, while 884 gives 0.984 and is kept. A length of zero gives phase 0.
    EXPECT_EQ(fg_clock_phase(885, 100, 1000), 0.0);
    EXPECT_NEAR(fg_clock_phase(884, 100, 1000), 0.984, 1e-12);
    EXPECT_EQ(fg_clock_phase(5, 5, 0), 0.0);
    // Once re-anchored, the next time is counted from now, 1060 + 100; otherwise from the due
    // time, 1000 + 100. A due time of 0 in the last case also counts from now.
    EXPECT_EQ(fg_next_due(1000, 1060, 100), 1160u) << "0.6 step late re-anchors";
    EXPECT_EQ(fg_next_due(1000, 1040, 100), 1100u) << "0.4 step late keeps the grid";
    EXPECT_EQ(fg_next_due(0, 500, 100), 600u);
}

TEST(FgProtection, BreakerBacksOffWhileTripsRepeat) {
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8, 2);
    // Open means that work may go ahead; a trip closes the breaker for the returned number of
    // seconds.
    EXPECT_EQ(fg_breaker_open(&b, 0), 1);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0, "guest late"), 0.5);
    EXPECT_EQ(fg_breaker_open(&b, 0.4), 0);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0.2, "again"), 0.5) << "a trip during a hold moves nothing";
    EXPECT_DOUBLE_EQ(b.open_at, 0.5);
    // This trip comes one second after the hold ended at 0.5, soon enough to double the hold to
    // 1.0, so the breaker opens again at 2.5.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 1.5, "guest late"), 1.0);
    EXPECT_EQ(fg_breaker_open(&b, 2.4), 0);
    EXPECT_EQ(fg_breaker_open(&b, 2.5), 1);
    // Three seconds have passed since the breaker opened at 2.5, and the hold falls back to its
    // base of 0.5.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 5.5, "queue backed up"), 0.5);
    // The trip made during a hold counts too, although it did not extend anything.
    EXPECT_EQ(b.trips, 4u);
    EXPECT_STREQ(b.reason, "queue backed up");
}

TEST(FgProtection, CeilingDropsOnATripAndRecovers) {
    FgCeiling c;
    fg_ceiling_init(&c, 15, 2.0);
    EXPECT_EQ(fg_ceiling_get(&c, 100), 15);
    // A trip with nothing generated says nothing about the ceiling, so it stays at 15.
    fg_ceiling_trip(&c, 0, 100);
    EXPECT_EQ(fg_ceiling_get(&c, 100), 15);
    fg_ceiling_trip(&c, 1, 100);
    EXPECT_EQ(fg_ceiling_get(&c, 100), 1);
    // One level returns for every full 2 s after the trip at 100: the first at 102, the second at
    // 104.
    EXPECT_EQ(fg_ceiling_get(&c, 103.9), 2);
    EXPECT_EQ(fg_ceiling_get(&c, 104), 3);
    // A trip at 6 must not lift a ceiling that has only recovered to 3.
    fg_ceiling_trip(&c, 6, 104);
    EXPECT_EQ(fg_ceiling_get(&c, 104), 3);
}

TEST(FgProtection, CostOverBudgetProbesAndABadProbeDoublesTheInterval) {
    FgCostEstimator e;
    fg_cost_init(&e, 2, 16);
    const double budget = 0.005;
    fg_cost_add(&e, 0.010, budget);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 0, budget), 0.010);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 1.9, budget), 0.010);
    // A cost above the budget would keep generation off and so never be measured again. Every
    // interval the estimate therefore reads 0 once, which lets a new sample come in.
    EXPECT_EQ(fg_cost_estimate(&e, 2.0, budget), 0.0) << "a probe";
    EXPECT_EQ(e.probes, 1u);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 3.9, budget), 0.010) << "the probe runs";
    fg_cost_add(&e, 0.012, budget);
    // The probe's sample is over budget as well, so the interval doubles and the next probe is due
    // at 2.0 + 4.0 = 6.0. The old average is replaced, not blended: 0.012 instead of something
    // between 0.010 and 0.012.
    EXPECT_DOUBLE_EQ(e.probe_interval, 4.0);
    EXPECT_DOUBLE_EQ(e.average, 0.012);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 5.9, budget), 0.012);
    EXPECT_EQ(fg_cost_estimate(&e, 6.0, budget), 0.0);
    // Cold samples are skipped; a good probe brings the base interval back.
    fg_cost_cold(&e, 1);
    // The single cold sample announced above swallows this 0.5, which would otherwise have counted
    // as another bad probe.
    fg_cost_add(&e, 0.5, budget);
    EXPECT_EQ(e.cold_skipped, 1u);
    fg_cost_add(&e, 0.004, budget);
    EXPECT_DOUBLE_EQ(e.probe_interval, 2.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 7, budget), 0.004);
}

TEST(FgProtection, PaceFlagsAFrameLaterThanTheTolerance) {
    FgPace p{};
    EXPECT_EQ(fg_pace_note(&p, 0, 0.1, 0.2), 0);
    EXPECT_EQ(fg_pace_note(&p, 0.1, 0.1, 0.2), 0);
    // The frame was expected at 0.2 and comes 0.4 late. The next one is expected at 0.6 + 0.1,
    // counted from the actual arrival, so one stall is not reported again for the frames after it.
    EXPECT_EQ(fg_pace_note(&p, 0.6, 0.1, 0.2), 1);
    EXPECT_DOUBLE_EQ(p.expected, 0.7);
    // With a step of zero there is no pace to miss, so nothing is flagged.
    EXPECT_EQ(fg_pace_note(&p, 0.0, 0, 0.2), 0);
}

}  // namespace frame_gen_test
