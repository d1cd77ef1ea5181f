// Screenshots of a 1920x1080 window on the test display (Mesa llvmpipe under
// Xvfb): one single shot (read-back and file), one burst frame's capture,
// and the per-present probe record with probe mode off and on.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_gl_util.h"
#include "bench_temp_dir.h"
#include "debug_png.h"
#include "gl_internal.h"

namespace {

std::vector<u16> g_vram(1024 * 512);
std::string g_path;
// A request for one shot: a benchmark raises it and the take callback lowers it, so it has to be
// raised again for the next shot or burst.
bool g_pending = false;
// Counts the shots reported as failed; label() turns any nonzero count into a note beside the
// result.
int g_failed = 0;

SDL_Window *up() {
    static SDL_Window *w = nullptr;
    // Only the first call builds anything. Later calls just check that a context exists, so the
    // window, the services and g_path are set up once for all benchmarks here.
    if (w) return s_ctx ? w : nullptr;
    if (!SDL_Init(SDL_INIT_VIDEO)) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    w = SDL_CreateWindow("vexilcast shot bench", 1920, 1080, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) return nullptr;
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(1);
    QuietStdout quiet;
    if (!gl_renderer_init_context(w)) return nullptr;
    // Static, so the table whose address is handed over stays valid after up() returns. The
    // callbacks capture nothing and work on the globals above.
    static GlServices services{};
    services.present_shot_take = [](char *path, std::size_t size) {
        if (!g_pending) return false;
        g_pending = false;
        std::snprintf(path, size, "%s", g_path.c_str());
        return true;
    };
    services.present_shot_done = [](bool ok) { g_failed += ok ? 0 : 1; };
    gl_set_services(&services);
    g_path = bench_temp_path("shot").string();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    return w;
}

// Reports the size in pixels that the window really has, which can differ from the 1920x1080 asked
// for.
void label(benchmark::State &state, SDL_Window *w) {
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(w, &pw, &ph);
    state.SetLabel(std::to_string(pw) + "x" + std::to_string(ph) + (g_failed ? " (write failures)" : ""));
}

void BM_SingleShot(benchmark::State &state) {
    // Cleared before the reset and the shot, since a burst setting left in the environment would
    // change what is measured.
    unsetenv("PSX_PRESENT_SHOT_BURST");
    gl_shot_test_reset();
    SDL_Window *w = up();
    if (!w) return state.SkipWithError("no OpenGL display");
    for (auto _ : state) {
        g_pending = true;
        gl_present_shot();
    }
    label(state, w);
    std::filesystem::remove(g_path);
}

// `taken` counts 0 to 239 and wraps, matching the 240 put in the environment: the request is
// raised at 0 and the burst is written at 239. The benchmark may stop mid-burst, after 100 frames
// for example, hence the reset at the end as well as at the start.
void BM_BurstFrameCapture(benchmark::State &state) {
    setenv("PSX_PRESENT_SHOT_BURST", "240", 1);
    gl_shot_test_reset();
    SDL_Window *w = up();
    if (!w) return state.SkipWithError("no OpenGL display");
    // Frames go nowhere: the writing is not what is measured here.
    const std::string kept = g_path;
    // The directory is not meant to exist, so opening the files fails. g_path is put back
    // afterwards because up() sets it only once.
    g_path = "/nonexistent-vx-shot-dir/burst";
    int taken = 0;
    for (auto _ : state) {
        if (taken == 0) g_pending = true;
        // The pause leaves out that frame's capture too, yet the iteration still counts: 240
        // iterations hold 239 timed captures. The glFinish below is timed in all of them.
        if (taken == 239) state.PauseTiming();  // the last frame writes the burst
        gl_present_shot();
        if (taken == 239) state.ResumeTiming();
        taken = (taken + 1) % 240;
        p_glFinish();
    }
    g_path = kept;
    // The failures were intended here; without this the label would report them.
    g_failed = 0;
    label(state, w);
    unsetenv("PSX_PRESENT_SHOT_BURST");
    gl_shot_test_reset();
}

// The file part of a shot alone: encoding and writing 1920x1080.
void BM_PngFile(benchmark::State &state) {
    // 1920 x 1080 x 3 = 6,220,800 equal bytes: a flat picture, so the time need not hold for
    // detailed ones.
    std::vector<u8> rgb(std::size_t(1920) * 1080 * 3, 0x5A);
    const std::string path = bench_temp_path("shot.png").string();
    for (auto _ : state) {
        // Mode "wb" empties the file, so each iteration writes it anew. Opening and closing are
        // part of the time.
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (!file) return state.SkipWithError("cannot write the temp file");
        benchmark::DoNotOptimize(png_write_channels(file, rgb.data(), 1920, 1080, 3));
        std::fclose(file);
    }
    std::filesystem::remove(path);
}

void BM_PngEncode(benchmark::State &state) {
    std::vector<u8> rgb(std::size_t(1920) * 1080 * 3, 0x5A);
    std::vector<u8> png;
    for (auto _ : state) benchmark::DoNotOptimize(png_encode_rgb(rgb.data(), 1920, 1080, &png));
}

// The argument chooses probe mode through the environment, which is set before the probe reset and
// the first record.
void BM_PresRecord(benchmark::State &state) {
    if (state.range(0))
        setenv("PSX_GL_PRESENT_PROBE", "1", 1);
    else
        unsetenv("PSX_GL_PRESENT_PROBE");
    gl_probe_test_reset();
    if (!up()) return state.SkipWithError("no OpenGL display");
    for (auto _ : state) pres_record(0, 0, 0, 320, 240, 0, 0, 1440, 1080);
    // Outside the loop on purpose: the time is that of the call alone, and any GL work left over
    // is finished before the next benchmark.
    p_glFinish();
    unsetenv("PSX_GL_PRESENT_PROBE");
    gl_probe_test_reset();
}

}  // namespace

BENCHMARK(BM_PresRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngFile)->Unit(benchmark::kMillisecond);
// At least a second of measuring, so that these slow or uneven iterations average out better.
BENCHMARK(BM_SingleShot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BurstFrameCapture)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
