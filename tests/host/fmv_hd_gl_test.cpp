// HD replacement movies end to end: the host attaches the movie layer to the
// OpenGL renderer, a 24-bit frame that matches a movie folder made here is
// replaced in the window, and the renderer's shutdown stops the workers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gl/gl_held_pixel.h"
#include "gl/gl_test_window.h"
#include "gpu_gl_renderer.h"
#include "host_renderers.h"
#include "host_services.h"
#include "test_temp_dir.h"
#include "textures/fmv_test_util.h"

namespace {

using namespace fmv_test;

// Compares the three low bytes one by one and ignores the top byte. At the default tolerance
// 0xF70000 passes for 0xFF0000, a difference of 8, and 0xF60000 does not.
bool near(u32 a, u32 b, int tolerance = 8) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Gives each test its own window, movie folder and OpenGL context. The folder is written and named
// in the environment before the renderers are attached and the context opened.
class FmvHdGl : public testing::Test {
protected:
    void SetUp() override {
        window = gl_test_window();
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        SDL_SetWindowSize(window, 320, 240);
        SDL_SyncWindow(window);
        dir = vx_test_process_dir("vx_fmv_hd_gl_");
        const json movie = {{"name", "intro"},
                            {"frames", {{{"w", 320}, {"h", 240}, {"seed", 12}}}},
                            {"images", {{{"index", 0}, {"quadrants", true}, {"w", 64}, {"h", 48}}}}};
        // intro.raw has the size and seed of the movie's one frame, so it matches; other.raw
        // differs only in its seed and must not.
        const json guests = {{{"path", (dir / "intro.raw").string()}, {"w", 320}, {"h", 240}, {"seed", 12}},
                             {{"path", (dir / "other.raw").string()}, {"w", 320}, {"h", 240}, {"seed", 13}}};
        ASSERT_TRUE(write_fixtures(
            dir, json::array({{{"root", (dir / "movies").string()}, {"movies", {movie}}, {"guest", guests}}})));
        intro = read_frame(dir / "intro.raw", 320, 240);
        other = read_frame(dir / "other.raw", 320, 240);
        ::setenv("PSX_FMV_HD_DIR", (dir / "movies").c_str(), 1);
        vram.assign(1024 * 512, 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(1);
        host_attach_renderers();
        open_context();
    }
    void TearDown() override {
        // GoogleTest runs TearDown after a skipped or failed SetUp too, so the context and the
        // window may not exist here.
        if (s_ctx) gl_renderer_shutdown();
        gl_set_services(nullptr);
        ::unsetenv("PSX_FMV_HD_DIR");
        if (window) SDL_DestroyWindow(window);
    }
    // Returns void because ASSERT_EQ can only be used in such a function. Capturing stdout keeps
    // the renderer's start-up text out of the test's output.
    void open_context() {
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
    }
    // A 24-bit frame as the host's present hands it over.
    void present(const Frame &frame) {
        const HostServices &services = host_services();
        services.gl_renderer_note_present_depth24(1);
        // Each present moves on by one frame's worth of cycles, so the frame number passed below
        // runs 1, 2, 3 and goes on rising after a context is reopened.
        cycles += 564480;
        services.gl_renderer_present(frame.pixels.data(), frame.width, frame.height, 0, 0, 0, cycles, cycles / 564480,
                                     0, 0, 0, 0, 0);
    }
    // Samples the centres of the four 160 x 120 quarters of the window, away from the edges where
    // scaling the 64 x 48 image may blend colours.
    bool shows_quadrants() {
        return near(gl_held_rgb(window, 80, 60), 0xFF0000) && near(gl_held_rgb(window, 240, 60), 0x00FF00) &&
               near(gl_held_rgb(window, 80, 180), 0x0000FF) && near(gl_held_rgb(window, 240, 180), 0xFFFFFF);
    }
    // The workers decode in the background, so the first presents may still show the guest's
    // picture; the same frame is presented again on each try.
    bool replaced_once_decoded() {
        return wait_for_frame([&] {
            present(intro);
            return shows_quadrants();
        });
    }
    SDL_Window *window = nullptr;
    fs::path dir;
    Frame intro, other;
    std::vector<u16> vram;
    u64 cycles = 0;
};

// The replacement has to be seen first, so that the second half shows the window going back to the
// guest's picture.
TEST_F(FmvHdGl, MatchingMovieFrameIsReplacedInTheWindow) {
    ASSERT_TRUE(replaced_once_decoded());
    EXPECT_EQ(worker_threads(), 6);

    // Nothing matches: the guest's own picture.
    present(other);
    // Pixels are stored row by row, 320 to a row: the point 160,120 is entry 120 * 320 + 160 =
    // 38560.
    for (const auto &[x, y] : {std::pair{10, 10}, {160, 120}, {300, 200}})
        EXPECT_TRUE(near(gl_held_rgb(window, x, y), other.pixels[std::size_t(y) * 320 + x]))
            << x << "," << y << ": " << std::hex << gl_held_rgb(window, x, y);
    EXPECT_FALSE(shows_quadrants());

    char json_text[1024];
    ASSERT_GT(gl_renderer_fmv_hd_debug_json(json_text, sizeof json_text), 0);
    EXPECT_NE(std::string(json_text).find("\"movies\":1,"), std::string::npos) << json_text;
}

TEST_F(FmvHdGl, RendererShutdownJoinsTheWorkersAndALaterLookupLoadsAgain) {
    ASSERT_TRUE(replaced_once_decoded());
    ASSERT_EQ(worker_threads(), 6);
    gl_renderer_shutdown();
    EXPECT_EQ(worker_threads(), 0);
    EXPECT_EQ(debug()["init"], 0);

    // Only the context is opened again; the window and the attached renderers are those of SetUp,
    // so the movie has to load through the existing attachment.
    open_context();
    EXPECT_TRUE(replaced_once_decoded());
    EXPECT_EQ(worker_threads(), 6);
    EXPECT_EQ(debug()["movies"], 1);
}

}  // namespace
