// Side data before each triangle: precise vertices, depth and perspective
// weights, with a stand-in precise-geometry layer.
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "gpu_exec.h"
#include "gpu_test_util.h"

namespace {

// Depth of each vertex word in the precision cache (absent: not cached).
std::map<u32, u16> s_depths;
// Handed out for each vertex whatever its address or word, so a test sets one value for the whole
// triangle.
float s_unclamped = 0;
// Precise 16.16 positions by vertex word.
std::map<u32, std::pair<s32, s32>> s_precise;
// The 16.16 x that cached_depth reports for any word found in s_depths.
s32 s_wide_x16 = 0;
// Lent to the GPU by address in the clamped-vertex test, so a write here takes effect without
// attaching again.
s32 s_nw_correction = 0;

// Plays the precision cache: the lookup goes by the vertex word alone and ignores the address. A
// miss returns 0 and leaves the outputs untouched; on a hit each output may be null. The low half
// of sxy comes back cleared, so word 0x000003FF reports 0.
int cached_depth(u32, u32 word, s32 *x16, u32 *sxy, u16 *z) {
    const auto it = s_depths.find(word);
    if (it == s_depths.end()) return 0;
    if (x16) *x16 = s_wide_x16;
    if (sxy) *sxy = word & 0xFFFF0000u;
    if (z) *z = it->second;
    return 1;
}

class PrepareTest : public GpuTest {
protected:
    // The maps and values are cleared before attach, and the log last, because the drawing-area
    // words sent here can leave lines of their own.
    void SetUp() override {
        GpuTest::SetUp();
        s_depths.clear();
        s_precise.clear();
        s_unclamped = 0;
        s_wide_x16 = 0;
        s_nw_correction = 0;
        attach({});
        // Opens the drawing area to all of VRAM, (0, 0) to (1023, 511), so that clipping plays no
        // part in these tests.
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        g_gpu_log.clear();
    }
    void TearDown() override {
        gpu_texture_correction_set(0);
        GpuTest::TearDown();
    }
    // Adds the two depth hooks to whatever the test has filled in, replacing any it set for those
    // slots. The hooks are plain function pointers, so their data has to live at file level rather
    // than in a capture.
    static void attach(GpuServices s) {
        s.gte_precision_load_word = cached_depth;
        s.pgxp_get_unclamped_depth = [](u32, u32) { return s_unclamped; };
        attach_logging_backend(s);
    }
    // Sends a textured triangle with corners (0, 0), (16, 0) and (0, 16). Each word gets its own
    // address, four bytes on from the last: the second vertex, word 3, comes from source + 12.
    // 0xFFFFFFFF stands for "no address" and must not be advanced, or it would wrap round to small
    // addresses.
    static void textured_triangle_at(u32 source) {
        const u32 words[] = {0x24808080, 0x00000000, 0, 0x00000010, 0, 0x00100000, 0};
        for (int i = 0; i < 7; ++i) {
            gpu_set_gp0_source(source == 0xFFFFFFFFu ? source : source + 4u * u32(i));
            gpu_write_gp0(words[i]);
        }
    }
    // Keeps only the side-data lines, in the order they were logged; rfind with position 0 tests
    // for a prefix.
    static std::vector<std::string> side_data() {
        std::vector<std::string> out;
        for (const std::string &line : g_gpu_log)
            if (line.rfind("precise", 0) == 0 || line.rfind("persp", 0) == 0 || line.rfind("depth", 0) == 0)
                out.push_back(line);
        return out;
    }
};

// The off calls matter because a renderer could otherwise apply data left from an earlier
// triangle. A quad counts as two triangles and gets two sets; a textured triangle gets one more
// "persp off" after it is drawn.
TEST_F(PrepareTest, WithoutPreciseGeometryEveryTriangleGetsTheOffCalls) {
    gp0({0x20000000, 0, 0x10, 0x00100000});
    textured_triangle_at(0x80010000);
    gp0({0x38000000, 0, 0, 0x10, 0, 0x00100000, 0, 0x00100010});
    EXPECT_EQ(side_data(), (std::vector<std::string>{"persp off", "precise off",               // flat
                                                     "persp off", "precise off", "persp off",  // textured
                                                     "persp off", "precise off",               // quad A
                                                     "persp off", "precise off"}));            // quad B
}

// A weight is the smallest depth of the triangle divided by the vertex's own depth, so the nearest
// vertex has weight 1.
TEST_F(PrepareTest, PerspectiveWeightsFollowInverseDepth) {
    struct Case {
        const char *name;
        std::map<u32, u16> depths;
        s32 unclamped;
        std::string weights;
    };
    // First row: 100/100, 100/200 and 100/400 give 1, 0.5 and 0.25. In the second, 0xFFFF is the
    // 16-bit ceiling, so 131072 replaces it: 16384/131072 is 0.125, 16384/32768 is 0.5 and the
    // last vertex is nearest.
    const Case cases[] = {
        {"depths 100 200 400", {{0, 100}, {0x10, 200}, {0x00100000, 400}}, 0, "persp 1 0.5 0.25"},
        {"saturated depth uses the unclamped one", {{0, 0xFFFF}, {0x10, 32768}, {0x00100000, 16384}}, 131072,
         "persp 0.125 0.5 1"},
    };
    gpu_texture_correction_set(1);
    for (const Case &c : cases) {
        s_depths = c.depths;
        s_unclamped = c.unclamped;
        g_gpu_log.clear();
        textured_triangle_at(0x80010000);
        // With correction on, the weights are the last side data of the triangle, after the line
        // for precise vertices.
        EXPECT_EQ(side_data().back(), c.weights) << c.name;
    }
    u64 calls = 0, corrected = 0, off = 0, no_source = 0, misses = 0;
    gpu_texture_correction_stats(&calls, &corrected, &off, &no_source, &misses);
    EXPECT_EQ(corrected, 2u);
}

TEST_F(PrepareTest, CorrectionCounters) {
    // Only differences are compared, so what the counters held before this test doesn't matter.
    u64 before[5], after[5];
    gpu_texture_correction_stats(&before[0], &before[1], &before[2], &before[3], &before[4]);
    textured_triangle_at(0x80010000);  // correction off
    gpu_texture_correction_set(1);
    // The cache is empty here too, yet the missing address is what counts: this adds to "no
    // source" and not to "misses".
    textured_triangle_at(0xFFFFFFFFu);  // host buffer
    s_depths = {{0, 100}, {0x10, 200}};
    textured_triangle_at(0x80010000);  // third vertex not cached
    gpu_texture_correction_stats(&after[0], &after[1], &after[2], &after[3], &after[4]);
    EXPECT_EQ(after[0] - before[0], 3u) << "calls";
    EXPECT_EQ(after[1] - before[1], 0u) << "corrected";
    EXPECT_EQ(after[2] - before[2], 1u) << "off";
    EXPECT_EQ(after[3] - before[3], 1u) << "no source";
    EXPECT_EQ(after[4] - before[4], 1u) << "misses";
    // Depth 100 at the first vertex would make its weight 1, so this prefix would reveal weights
    // sent despite the missing third depth.
    for (const std::string &line : side_data()) EXPECT_NE(line.rfind("persp 1", 0), 0u) << line;
}

TEST_F(PrepareTest, PreciseVerticesKeepTheirDisplacement) {
    GpuServices s{};
    s.gte_geometry_correction_enabled = [] { return 1; };
    s.pgxp_get_precise_vertex = [](u32, u32 word, s32, s32, s32 *x16, s32 *y16, u16 *z) {
        const auto it = s_precise.find(word);
        if (it == s_precise.end()) return 0;
        *x16 = it->second.first;
        *y16 = it->second.second;
        *z = 0;
        return 1;
    };
    attach(s);
    // Sets the drawing offset to x 100, y 20.
    gp0({0xE5000000 | 20u << 11 | 100u});
    // A precise x of 10.25 (raw 10) moved by the drawing offset becomes 110.25.
    s_precise[0x0000000A] = {0x000A4000, 0};
    g_gpu_log.clear();
    gp0({0x20000000, 0x0000000A, 0x00000020, 0x00200000});
    // Only the first vertex has a precise position. The others are built from their whole
    // coordinates plus the offset: x 32 becomes 132 << 16 and y 32 becomes 52 << 16.
    EXPECT_EQ(side_data().back(), fmt::format("precise {:x} {:x} {:x} {:x} {:x} {:x}", 0x006E4000, 20 << 16, 132 << 16,
                                              20 << 16, 100 << 16, 52 << 16));
    // No vertex known: off.
    s_precise.clear();
    g_gpu_log.clear();
    gp0({0x20000000, 0x0000000A, 0x00000020, 0x00200000});
    EXPECT_EQ(side_data().back(), "precise off");
}

TEST_F(PrepareTest, ClampedWideVertexIsRestoredFromThePrecisionCache) {
    GpuServices s{};
    s.ws_mode = [] { return 2; };
    s.ws_nw_configured_offset = [] { return s32(53); };
    s.s_native_wide_projection_correction = &s_nw_correction;
    // Keep the triangle that is wide only because of the clamp.
    s.gpu_triangle_rejected = [](const s32 *, const s32 *, int, int) { return 0; };
    attach(s);
    s_nw_correction = 1;
    // Only the vertex at x 1023, the largest value a signed 11-bit coordinate holds, is in the
    // cache.
    s_depths = {{0x000003FF, 500}};
    struct Case {
        s32 precise_x16;
        std::string expected_x0;
    };
    // 1100.5 lies beyond 1023, so the coordinate was clamped and the cached x replaces it. 1000
    // would have fitted, so the vertex is left alone.
    for (const Case &c : {Case{0x044C8000 /* 1100.5 */, "44c8000"}, Case{1000 << 16, "3ff0000"}}) {
        s_wide_x16 = c.precise_x16;
        const u64 before = s_native_wide_projection_vertices;
        g_gpu_log.clear();
        // Sent word by word because gp0() marks its words as having no address, and the cache
        // lookup needs one.
        for (u32 i = 0; i < 4; ++i) {
            const u32 words[] = {0x20000000, 0x000003FF, 0x00000000, 0x00100000};
            gpu_set_gp0_source(0x80010000 + 4 * i);
            gpu_write_gp0(words[i]);
        }
        const std::vector<std::string> side = side_data();
        ASSERT_FALSE(side.empty());
        // The shift drops the fraction, so whole pixels are compared: 1100 against 1023.
        if (c.precise_x16 >> 16 > 1023) {
            EXPECT_EQ(side.back(), "precise " + c.expected_x0 + " 0 0 0 0 100000");
            EXPECT_EQ(s_native_wide_projection_vertices, before + 1);
        } else {
            EXPECT_EQ(side.back(), "precise off");
            EXPECT_EQ(s_native_wide_projection_vertices, before);
        }
    }
    s_nw_correction = 0;
}

// Goes up on begin and down on end, so it reads as the number of scopes now open.
int s_scope_opens = 0;

// A begin call returns 1 even when it has nothing to open, so the result alone doesn't show that a
// scope exists. Repeated begins share one scope, and the first end closes it; were the second to
// reach the hook, the count would drop to -1.
TEST_F(PrepareTest, ProjectiveScopeOpensOnce) {
    GpuServices s{};
    s.pgxp_projective_scope_begin = [](void *) {
        ++s_scope_opens;
        return 1;
    };
    s.pgxp_projective_scope_end = [](void *) { --s_scope_opens; };
    attach(s);
    EXPECT_EQ(gpu_render_projective_begin(), 1) << "switch off: nothing to open";
    EXPECT_EQ(s_scope_opens, 0);
    psx_mod_set_render_projective(1);
    EXPECT_EQ(gpu_render_projective_begin(), 1);
    EXPECT_EQ(gpu_render_projective_begin(), 1);
    EXPECT_EQ(s_scope_opens, 1);
    EXPECT_EQ(gpu_render_projective_enabled(), 0) << "no render pass active";
    gpu_render_projective_end();
    gpu_render_projective_end();
    EXPECT_EQ(s_scope_opens, 0);
    psx_mod_set_render_projective(0);
}

// Starts at neither 0 nor 1, so a hook that was never called can't pass for either answer.
int s_pgxp_enabled = -1;

TEST_F(PrepareTest, PreciseGeometrySwitchFollowsItsReasons) {
    // Static because the services keep its address after the test body has returned.
    static s32 nclip = 0;
    GpuServices s{};
    s.pgxp_set_enabled = [](int on) { s_pgxp_enabled = on; };
    s.ws_precise_nclip_cfg = &nclip;
    attach(s);
    gpu_texture_correction_set(1);
    EXPECT_EQ(s_pgxp_enabled, 1);
    gpu_texture_correction_set(0);
    EXPECT_EQ(s_pgxp_enabled, 0);
    // Writing the setting tells nobody; the switch is worked out again only when the rederive call
    // runs.
    nclip = 1;
    gpu_pgxp_rederive_enable();
    EXPECT_EQ(s_pgxp_enabled, 1);
    nclip = 0;
}

}  // namespace
