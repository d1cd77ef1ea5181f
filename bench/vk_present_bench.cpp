// The demo's drawing, recorded once from a software run, replayed and
// presented frame by frame in a 1280x960 window at scale 1 and 4: Vulkan on
// lavapipe beside OpenGL on llvmpipe (both under Xvfb, no vsync). Frame time
// mean and 95th percentile in ms; target p95 under 16.7 at scale 1.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench_demo_trace.h"
#include "bench_gl_util.h"
#include "gl_internal.h"
#include "gl_trace.h"
#include "gpu_services.h"
#include "gpu_vk_renderer.h"

namespace {

// Records the demo's frames once per benchmark run, then replays them through either the Vulkan or
// the OpenGL backend and presents each one, taking a time per frame. start and stop bracket the
// replay: one installs the services, backend and context, the other takes them down and returns
// the facade to software rendering. Windows are kept per API and reused by later runs. The times
// are sorted at the end to give the mean and the 95th percentile.
constexpr int FRAMES = 120;

std::vector<u16> g_vram(GL_VRAM_WORDS);
// Global because gpu_set_services is handed its address, which has to stay valid until stop passes
// null.
GpuServices g_services{};

SDL_Window *window(bool vulkan) {
    static SDL_Window *windows[2] = {};
    // A reference into the array, so the assignment below stores the window for later calls. A
    // failed creation leaves null there and the next call tries again.
    SDL_Window *&w = windows[vulkan ? 1 : 0];
    if (w) return w;
    // The last argument 0 keeps a value already set in the environment. This has to happen before
    // the Vulkan loader looks for drivers.
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    if (!SDL_Init(SDL_INIT_VIDEO)) return nullptr;
    if (!vulkan) {
        // SDL applies these attributes when it creates a window, so they are set before
        // SDL_CreateWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    }
    w = SDL_CreateWindow(vulkan ? "vexilcast vk present bench" : "vexilcast gl present bench", 1280, 960,
                         vulkan ? SDL_WINDOW_VULKAN : SDL_WINDOW_OPENGL);
    return w;
}

// The renderer up in its window at `scale`, installed in the GPU facade.
bool start(bool vulkan, int scale) {
    SDL_Window *w = window(vulkan);
    if (!w) return false;
    g_services = GpuServices{};
    g_services.gl_backend_get = gl_backend_get;
    g_services.vk_backend_get = vk_backend_get;
    gpu_set_services(&g_services);
    gr_set_backend(vulkan ? GPU_RENDERER_VULKAN : GPU_RENDERER_OPENGL);
    const GpuRenderBackend &table = vulkan ? VK_BACKEND : GL_BACKEND;
    // The table gets its VRAM and scale before the context is created.
    table.init(g_vram.data());
    table.set_scale(scale);
    // In scope until the function returns, so it spans the context creation of both branches.
    QuietStdout quiet;
    if (vulkan) {
        vk_renderer_set_present_mode(0);
        return vk_renderer_init_context(w) != 0;
    }
    if (!gl_renderer_init_context(w)) return false;
    // The swap interval belongs to a GL context, so it is set once that exists; the Vulkan present
    // mode is chosen beforehand.
    gl_renderer_set_swap_interval(0);
    return true;
}

void stop(bool vulkan) {
    if (vulkan) vk_renderer_shutdown();
    else gl_renderer_shutdown();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_set_services(nullptr);
}

void BM_DemoPresent(benchmark::State &state) {
    const bool vulkan = state.range(0) != 0;
    const int scale = int(state.range(1));
    // Recording comes before start, so the run that produces the frames is over before the
    // renderer under test is installed.
    if (!demo_trace::record_demo(FRAMES)) return state.SkipWithError("demo did not run");
    if (!start(vulkan, scale)) return state.SkipWithError("no renderer on the display");
    // A copy, so that init can be replaced without altering the backend's own table. An init call
    // in the trace then does nothing, instead of setting up the running renderer again.
    GpuRenderBackend table = vulkan ? *vk_backend_get() : *gl_backend_get();
    table.init = [](u16 *) {};
    std::vector<double> ms;
    for (auto _ : state) {
        for (const demo_trace::Frame &f : demo_trace::g_frames) {
            const auto t0 = std::chrono::steady_clock::now();
            gl_trace_replay(f.calls, table, g_vram.data());
            if (vulkan) {
                vk_renderer_present_vram(f.x, f.y, f.w, f.h, 0, 0);
            } else {
                gl_renderer_invalidate_present();
                gl_renderer_present_vram(f.x, f.y, f.w, f.h, 0, 0);
                // Blocks until OpenGL has completed the frame, so its time includes the drawing
                // and not just the queueing.
                p_glFinish();
            }
            SDL_PumpEvents();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    stop(vulkan);
    double sum = 0;
    for (double v : ms) sum += v;
    std::sort(ms.begin(), ms.end());
    state.counters["frames"] = double(ms.size());
    state.counters["mean_ms"] = ms.empty() ? 0 : sum / double(ms.size());
    // With 120 samples the index is 120 * 95 / 100 = 114, the 115th smallest time. The empty case
    // is caught first, as there is no element to read.
    state.counters["p95_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

}  // namespace

BENCHMARK(BM_DemoPresent)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 4})
    ->Args({0, 4})
    ->ArgNames({"vulkan", "scale"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_MAIN();
