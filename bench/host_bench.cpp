// The software presenter's throughput (guest pixels read out, uploaded and
// drawn per second, without vsync) and the screenshot PNG writer's output rate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "host_output.h"
#include "host_png.h"
#include "host_present.h"
#include "host_state.h"

namespace {

// Times two independent host paths: presenting a software-rendered guest frame and encoding an RGB
// buffer as PNG. The window is opened at most once per process, and its outcome is kept in a
// function-local static that later calls return. The presenter run sets up GPU, backend, display
// registers and present session in that order before its loop, while the PNG run touches none of
// that state.
bool bench_open_window() {
    static int opened = -1;
    if (opened >= 0) return opened == 1;
    // Without a display the off-screen driver still exercises the whole path.
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) ::setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    g_headless = 0;
    g_video_renderer = 0;
    g_video_scale = 1;
    g_video_vsync = 0;
    g_ws_engaged = 0;
    // A return of -1 counts as success here, and a renderer must exist too.
    opened = host_output_setup(nullptr) == -1 && sdl_renderer ? 1 : 0;
    SDL_SetRenderVSync(sdl_renderer, 0);
    return opened == 1;
}

void BM_SoftwarePresenter(benchmark::State &state) {
    if (!bench_open_window()) {
        state.SkipWithError("no window");
        return;
    }
    gpu_init();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    // The ranges give the 320 x 240 picture the counter assumes: (0xC60 - 0x260) / 8 clocks per
    // pixel = 320 columns, and 256 - 16 = 240 lines.
    for (u32 word : {0x00000000u, 0x03000000u, 0x05000000u, 0x08000001u, 0x06000000u | 0x260 | 0xC60 << 12,
                     0x07000000u | 16 | 256 << 10})
        gpu_write_gp1(word);
    present_session_reset();
    for (auto _ : state) benchmark::DoNotOptimize(host_present_frame());
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(state.iterations()) * 320 * 240 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoftwarePresenter)->Unit(benchmark::kMicrosecond);

void BM_PngWriter(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<u8> rgb(size_t(w) * h * 3);
    // 131 is odd, so the bytes run through all 256 values before repeating: 0, 131, 6 and so on.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = u8(i * 131);
    std::vector<u8> png;
    for (auto _ : state) {
        host_png_encode_rgb(rgb.data(), w, h, &png);
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MB/s"] =
        benchmark::Counter(double(state.iterations()) * double(png.size()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngWriter)->Args({640, 480})->Args({1920, 1440})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
