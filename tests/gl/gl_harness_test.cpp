// The shared OpenGL harness: traces in text, recorded from the demo ROM and
// seeded at random, replayed into both tables and compared over all of VRAM
// against the committed ceilings.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "gl_test_window.h"
#include "gl_trace.h"
#include "gpu_gl_renderer.h"

namespace {

// Checks the trace tools first and then uses them to hold the OpenGL renderer to the software one.
// A trace is a list of named backend calls that can be recorded, generated from a seed or parsed
// from text. The fixture's conform replays it at each scale, counts the VRAM words that differ and
// looks up the allowed count by trace name and scale. The plain tests cover the parser, the diff
// and the ceiling lookup that conform's verdict depends on.
std::string read_text(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GlTrace, TextRoundTripsAndBadLinesAreNamed) {
    GlTrace trace = gl_trace_random(7, 200);
    // These fractions are exact in binary, so a difference after the round trip comes from the
    // formatting or parsing and not from rounding of the values.
    trace.calls.push_back({"set_perspective_triangle", {1, 0.25, 1.5, 3.0625}, {}});
    const std::string text = gl_trace_format(trace);
    GlTrace back;
    std::string error;
    ASSERT_TRUE(gl_trace_parse(text, &back, &error)) << error;
    EXPECT_EQ(gl_trace_format(back), text);
    ASSERT_EQ(back.calls.size(), trace.calls.size());
    EXPECT_EQ(back.calls[0].words, trace.calls[0].words);

    const struct {
        const char *text, *message;
    } bad[] = {
        {"draw_circle 1 2 3\n", "line 1: unknown slot \"draw_circle\""},
        {"fill_rect 0 0 4 4 12\n\ndraw_line 1 2\n", "line 3: draw_line takes 5 arguments, got 2"},
        {"vram_transfer_in 0 0 2 1 : 0001\n", "line 1: transfer of 2 words carries 1"},
        {"vram_write 1 1 x\n", "line 1: bad argument \"x\""},
        {"vram_transfer_in 0 0 1 1 : 12345\n", "line 1: bad word \"12345\""},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(gl_trace_parse(b.text, &back, &error)) << b.text;
        EXPECT_EQ(error, b.message);
    }
}

TEST(GlTrace, DiffFindsAPlantedWord) {
    std::vector<u16> a(GL_VRAM_WORDS, 0x1111), b = a;
    EXPECT_EQ(gl_vram_diff(a.data(), b.data()).count, 0);
    // VRAM is 1024 words wide, so this index is column 777 of row 300. The box corners are
    // inclusive: a single differing word has equal corners.
    b[300 * 1024 + 777] = 0x2222;
    const GlVramDiff d = gl_vram_diff(a.data(), b.data());
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.x0, 777);
    EXPECT_EQ(d.x1, 777);
    EXPECT_EQ(d.y0, 300);
    EXPECT_EQ(d.y1, 300);
    ASSERT_EQ(d.samples.size(), 1u);
    EXPECT_EQ(d.samples[0].expected, 0x1111);
    EXPECT_EQ(d.samples[0].actual, 0x2222);
    EXPECT_EQ(gl_conformance_line("t", 2, d),
              "gl conformance: trace=t scale=2 differing=1 box=(777,300)-(777,300) [777,300 sw=1111 gl=2222]");
    // A ceiling line is name, scale and allowed count. A missing pair gives -1, which keeps it
    // apart from a committed ceiling of 0.
    const std::string ceilings = "# comment\nt 2 5\nt 1 0\n";
    EXPECT_EQ(gl_conformance_ceiling(ceilings, "t", 2), 5);
    EXPECT_EQ(gl_conformance_ceiling(ceilings, "t", 4), -1);
}

class GlHarness : public testing::Test {
protected:
    void SetUp() override {
        window = gl_test_window();
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        ceilings = read_text(VX_GL_CEILINGS);
        // read_text returns an empty string when the file cannot be opened, so a missing ceilings
        // file stops the test here.
        ASSERT_FALSE(ceilings.empty());
    }
    void TearDown() override {
        if (window) SDL_DestroyWindow(window);
    }
    // Compares at each committed scale and prints the report line.
    void conform(const GlTrace &trace, std::initializer_list<int> scales) {
        for (int scale : scales) {
            // The renderer's own output is swallowed during the comparison. The report line is
            // printed after the capture ends, so it still reaches the log.
            testing::internal::CaptureStdout();
            bool up = false;
            const GlVramDiff d = gl_compare_trace(trace, scale, window, &up);
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(up);
            const std::string line = gl_conformance_line(trace.name, scale, d);
            std::printf("%s\n", line.c_str());
            const long ceiling = gl_conformance_ceiling(ceilings, trace.name, scale);
            // Checked apart from the count, so that a trace without an entry is reported as such
            // and not as a difference above -1. The ASSERT leaves only conform, not the calling
            // test.
            ASSERT_GE(ceiling, 0) << "no committed ceiling for " << trace.name << " at " << scale;
            EXPECT_LE(d.count, ceiling) << line;
        }
    }
    SDL_Window *window = nullptr;
    std::string ceilings;
};

TEST_F(GlHarness, RecordedDemoTraceReplaysToTheVramOfItsRun) {
#ifndef VX_DEMO_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    GlTrace trace{"demo", {}};
    std::vector<u16> run_vram;
    ASSERT_TRUE(gl_trace_record_rom(VX_DEMO_ROM, VX_DEMO_DISC, 40, &trace, &run_vram));
    ASSERT_GT(trace.calls.size(), 100u);
    // Through its text form, so what is kept on disk replays the same.
    GlTrace parsed{"demo", {}};
    std::string error;
    ASSERT_TRUE(gl_trace_parse(gl_trace_format(trace), &parsed, &error)) << error;
    // The replay starts from zeroed VRAM and must still end at the recorded run's picture, so the
    // trace has to carry every write that shaped it.
    std::vector<u16> replayed(GL_VRAM_WORDS, 0);
    const long primitives = gl_trace_replay(parsed, SW_BACKEND, replayed.data());
    EXPECT_GT(primitives, 50);
    const GlVramDiff d = gl_vram_diff(run_vram.data(), replayed.data());
    EXPECT_EQ(d.count, 0) << gl_conformance_line("demo-run", 1, d);
    // Flipping one bit must count as one differing word, which shows that the zero above comes
    // from a comparison able to see it.
    replayed[100 * 1024 + 5] ^= 1;
    EXPECT_EQ(gl_vram_diff(run_vram.data(), replayed.data()).count, 1);
    conform(parsed, {1, 2});
#endif
}

// The demo with its shading made flat: what stays apart are triangle edges,
// so the software-drawn textured work and the GPU's flat drawing meet in
// one coherent VRAM.
TEST_F(GlHarness, DemoWithFlatShadingDiffersOnlyOnEdges) {
#ifndef VX_DEMO_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    GlTrace trace{"demo-flat", {}};
    std::vector<u16> run_vram;
    ASSERT_TRUE(gl_trace_record_rom(VX_DEMO_ROM, VX_DEMO_DISC, 40, &trace, &run_vram));
    int shaded = 0;
    for (GlTraceCall &c : trace.calls) {
        const std::vector<double> a = c.args;
        if (c.name == "draw_gouraud_triangle") {
            // Gouraud arguments run x, y, colour for each vertex, while the flat call takes three
            // positions and then one colour. Indices 0, 1, 3, 4, 6 and 7 are the positions, and
            // the first vertex's colour at 2 fills the triangle.
            c = {"draw_flat_triangle", {a[0], a[1], a[3], a[4], a[6], a[7], a[2]}, {}};
            ++shaded;
        } else if (c.name == "draw_shaded_line") {
            // The same for a line: both end points are kept, and the first one's colour is used
            // for its whole length.
            c = {"draw_line", {a[0], a[1], a[3], a[4], a[2]}, {}};
            ++shaded;
        }
    }
    // Without this, a renamed slot would leave the trace unchanged and the flat variant would test
    // nothing new.
    ASSERT_GT(shaded, 0);
    conform(trace, {1, 2});
#endif
}

// The ceilings fit the trace that seed 1 and 400 calls produce, so changing either number or the
// generator calls for new ones.
TEST_F(GlHarness, SeededTraceConforms) { conform(gl_trace_random(1, 400), {1, 4}); }

TEST_F(GlHarness, HandWrittenTraceConforms) {
    GlTrace trace{"slots", {}};
    std::string error;
    ASSERT_TRUE(gl_trace_parse(read_text(VX_GL_FIXTURES "/slots.trace"), &trace, &error)) << error;
    std::vector<u16> vram(GL_VRAM_WORDS, 0);
    // The exact count pins the fixture: adding or removing a primitive in slots.trace means
    // changing 20 here.
    EXPECT_EQ(gl_trace_replay(trace, SW_BACKEND, vram.data()), 20);
    // Two blank pictures would also agree, so more than 100 distinct words are required before the
    // comparison.
    EXPECT_GT(std::set<u16>(vram.begin(), vram.end()).size(), 100u) << "the trace draws a varied picture";
    conform(trace, {1, 2});
}

}  // namespace
