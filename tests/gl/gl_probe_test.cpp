// Present probe records, the present counters, the dirty-tile question and
// GPU timing records on a real context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl_backend_fixture.h"

namespace {

// Drives presents and reads back the records they leave. The switches are environment variables,
// so a test sets them first and then calls start(), which reloads them before the context comes
// up.
class GlProbe : public GlBackendTest {
protected:
    void TearDown() override {
        // Variables belong to the process, so they are removed and the cached values reloaded
        // before the next test runs.
        for (const char *name : {"PSX_GL_PRESENT_PROBE", "PSX_FRAME_TRACE", "PSX_GL_PERF"}) unsetenv(name);
        gl_env_reload();
        gl_probe_test_reset();
        GlBackendTest::TearDown();
    }
    // Clears the records of earlier runs, so indices count from 0 even when one test starts twice.
    void start(int scale) {
        gl_probe_test_reset();
        gl_env_reload();
        up(scale);
        SDL_SetWindowSize(window, 64, 64);
        SDL_SyncWindow(window);
    }
    // Invalidating first keeps the skip test out of the way, so each call is a present that is
    // really carried out.
    static void present() {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }
};

TEST_F(GlProbe, TheRingKeepsTheLast4096Records) {
    start(1);
    // Each record carries its own number modulo 1024 as the x position, so a reader can tell which
    // one came back.
    for (int i = 0; i < 5000; ++i) pres_record(0, i & 1023, 0, 1, 1, 0, 0, 1, 1);
    ASSERT_EQ(gl_renderer_pres_total(), 5000u);
    GlPresentProbe r{};
    // 5000 written less 4096 kept makes 904 the oldest index; 903 has been overwritten.
    EXPECT_EQ(gl_renderer_pres_get(903, &r), 0);
    ASSERT_EQ(gl_renderer_pres_get(904, &r), 1);
    EXPECT_EQ(r.vram[0], 904);
    ASSERT_EQ(gl_renderer_pres_get(4999, &r), 1);
    // 4999 - 4096 = 903 is the stored position, while the index goes on counting past the ring's
    // size.
    EXPECT_EQ(r.vram[0], 4999 & 1023);
    EXPECT_EQ(gl_renderer_pres_get(5000, &r), 0) << "not yet written";
}

TEST_F(GlProbe, ProbeModeSamplesTheWindowAndTheSurface) {
    // The variable's value and whether pixel sampling is expected with it.
    struct Case {
        const char *probe;
        u8 sampled;
    } cases[] = {{"1", 1}, {"0", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.probe);
        setenv("PSX_GL_PRESENT_PROBE", c.probe, 1);
        start(2);
        GL_BACKEND.fill_rect(0, 0, 320, 240, 0x7C00);  // blue
        present();
        ASSERT_EQ(gl_renderer_pres_total(), 1u);
        GlPresentProbe r{};
        ASSERT_EQ(gl_renderer_pres_get(0, &r), 1);
        EXPECT_EQ(r.kind, 0);
        EXPECT_EQ(std::vector<int>(r.vram, r.vram + 4), (std::vector<int>{0, 0, 320, 240}));
        // The picture rectangle is recorded even when no pixels are sampled.
        EXPECT_GT(r.picture[2], 0);
        // Blue is the third channel. It is bright only when the window was sampled and must stay
        // low otherwise.
        EXPECT_EQ(r.window[2] > 200, c.sampled == 1);
        EXPECT_EQ(r.window[0] + r.window[1], 0);
        EXPECT_EQ(r.surface[2] > 200, c.sampled == 1);
        EXPECT_EQ(r.surface_read, c.sampled);
        EXPECT_EQ(r.gl_error, 0);
        gl_renderer_present_blank();
        ASSERT_EQ(gl_renderer_pres_get(1, &r), 1);
        EXPECT_EQ(r.kind, 3);
        // A blank present has no source surface to read, so the flag stays 0 even with the probe
        // on.
        EXPECT_EQ(r.surface_read, 0);
    }
}

TEST_F(GlProbe, CountersAreTakenAndZeroed) {
    start(1);
    gl_renderer_present_probe_reset();
    GL_BACKEND.fill_rect(0, 0, 16, 16, 0x001F);
    // A first run of swaps is forced, so it takes more than a few identical presents to see skips
    // as well.
    for (int i = 0; i < 12; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    u64 skips = 0, swaps = 0, marks = 0;
    int force = -1;
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &force);
    // A present counts either as a skip or as a swap, so the two add up to the twelve calls.
    EXPECT_EQ(skips + swaps, 12u);
    EXPECT_GT(skips, 0u) << "unchanged frames are skipped";
    EXPECT_GT(marks, 0u);
    EXPECT_EQ(force, s_force_present_remaining);
    // The first take left the counters at zero. The last pointer may be null when the force value
    // is not wanted.
    gl_renderer_present_probe_take(&skips, &swaps, &marks, nullptr);
    EXPECT_EQ(skips + swaps + marks, 0u);
}

TEST_F(GlProbe, DirtyRectanglesStopAtTheLastTileColumn) {
    start(1);
    // Starts from a clean map, since starting the renderer may have marked tiles.
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0);
    // Tiles are 1024 / 64 = 16 pixels wide. The range starts in column 1000 / 16 = 62 and would
    // run to x 1500, but it ends at column 63.
    EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 0, 500, 8), 0);
    // Bit 63 of the first word is the last column of the top tile row.
    s_present_dirty[0] = u64(1) << 63;
    EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 0, 500, 8), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 16, 500, 8), 0) << "another tile row";
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 1008, 8), 0) << "columns 0 to 62";
    // An empty rectangle is not dirty, even over a tile that is marked.
    EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 0, 0, 8), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(1024, 0, 8, 8), 0) << "outside VRAM";
}

TEST_F(GlProbe, TimingRecordsArriveFourPresentsLate) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    start(1);
    // A zero query name means that the context offers no timer queries, and then no records can
    // arrive.
    if (!s_present_q[0]) GTEST_SKIP() << "no timer queries";
    // GPU results are collected four presents later so that reading them need not wait. Four
    // presents therefore give no record, and the fifth delivers the first.
    for (int i = 0; i < 4; ++i) present();
    EXPECT_EQ(gl_perf_ring_total(), 0u);
    present();
    EXPECT_EQ(gl_perf_ring_total(), 1u);
    GlPerfAggregate a{};
    // Filled with 7 so that the zeros below show that the call wrote the values even when it found
    // no record.
    std::fill(std::begin(a.v), std::end(a.v), 7.0);
    // The first argument selects the presents: 1 takes widescreen ones, and -1 takes them
    // regardless of kind.
    EXPECT_EQ(gl_renderer_perf_aggregate(1, &a), 0) << "no widescreen presents";
    EXPECT_EQ(std::count(std::begin(a.v), std::end(a.v), 0.0), 18);
    EXPECT_EQ(gl_renderer_perf_aggregate(-1, &a), 1);
    EXPECT_EQ(a.v[0], 1.0);
    EXPECT_GE(a.v[4], 0.0);
    double scene = -1, pres = -1;
    // An age that cannot occur, so the 0 below must have been written by the call.
    int age = -5;
    EXPECT_EQ(gl_renderer_perf_latest_gpu(&scene, &pres, &age), 1);
    EXPECT_GE(pres, 0.0);
    EXPECT_EQ(age, 0);
}

TEST_F(GlProbe, TimingRecordsCarryTheFramesWidescreenWork) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    start(1);
    if (!s_present_q[0]) GTEST_SKIP() << "no timer queries";
    // The first record is the second present's: the work between the two.
    present();
    GL_BACKEND.wide_configure(424, 52);
    // Three selections but two surfaces: the last call returns to the target at 0, which already
    // exists.
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_set_target(320);
    GL_BACKEND.wide_set_target(0);
    // With the present above this makes five, so exactly one record is ready, the one that holds
    // the selections.
    for (int i = 0; i < 4; ++i) present();
    GlPerfAggregate a{};
    ASSERT_EQ(gl_renderer_perf_aggregate(-1, &a), 1);
    EXPECT_EQ(a.v[16], 3.0) << "selections";
    EXPECT_EQ(a.v[17], 2.0) << "surfaces made";
    EXPECT_EQ(s_cw_wide_sets, 0u) << "taken at each present start";
}

TEST_F(GlProbe, TimingStaysOffWithoutTheTraceSwitch) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    // The explicit 0 wins over the trace switch, which would otherwise turn timing on.
    setenv("PSX_GL_PERF", "0", 1);
    start(1);
    // Six presents are more than the five that produce a record when timing is on.
    for (int i = 0; i < 6; ++i) present();
    GlPerfAggregate a{};
    EXPECT_EQ(gl_renderer_perf_aggregate(-1, &a), 0);
    // Null outputs are accepted, so a caller can simply ask whether a timing exists.
    EXPECT_EQ(gl_renderer_perf_latest_gpu(nullptr, nullptr, nullptr), 0);
}

}  // namespace
