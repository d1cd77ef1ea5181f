// GP0 port throughput for VRAM uploads, fill rate of the software backend and
// primitive decoding into a backend that draws nothing.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "sw_renderer.h"

namespace {

// A stream of 64 x 64 uploads walking across VRAM, as texture loads arrive.
void BM_Gp0UploadStream(benchmark::State &state) {
    gpu_init();
    const int size = int(state.range(0));
    std::vector<u32> words;
    for (int tile = 0; tile < 16; ++tile) {
        const u32 x = u32(tile * size) & 0x3FF, y = u32(tile * size / 1024 * size) & 0x1FF;
        words.push_back(0xA0000000);
        words.push_back(y << 16 | x);
        words.push_back(u32(size) << 16 | u32(size));
        for (int i = 0; i < size * size / 2; ++i) words.push_back(u32(i) * 0x00010001u);
    }
    for (auto _ : state) {
        for (u32 w : words) {
            gpu_set_gp0_source(0xFFFFFFFFu);
            gpu_write_gp0(w);
        }
    }
    state.counters["words/s"] =
        benchmark::Counter(double(words.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gp0UploadStream)->Arg(16)->Arg(64)->Arg(256);

void BM_VramFill(benchmark::State &state) {
    gpu_init();
    const int w = int(state.range(0)), h = int(state.range(1));
    int x = 0;
    for (auto _ : state) {
        gr_fill_rect(x, 0, w, h, 0x1234);
        x = (x + 16) & 0x3FF;
        benchmark::ClobberMemory();
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VramFill)->Args({64, 64})->Args({320, 240})->Args({1024, 512});

GpuRenderBackend make_idle_backend() {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "idle";
    b.set_semi_transparency = [](int, int) {};
    b.set_color_modulation = [](int, int, int, int) {};
    b.set_precise_triangle = [](int, s32, s32, s32, s32, s32, s32) {};
    b.set_perspective_triangle = [](int, float, float, float) {};
    b.draw_flat_triangle = [](int, int, int, int, int, int, u16) {};
    b.draw_gouraud_triangle = [](int, int, u16, int, int, u16, int, int, u16) {};
    b.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_shaded_textured_triangle = [](int, int, int, int, u32, int, int, int, int, u32, int, int, int, int, u32,
                                         u16, u16, u16, int) {};
    b.draw_flat_rect = [](int, int, int, int, u16) {};
    b.draw_textured_rect = [](int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_textured_rect_scaled = [](int, int, int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_line = [](int, int, int, int, u16) {};
    return b;
}

const GpuRenderBackend IDLE_BACKEND = make_idle_backend();

// A mix of the primitives a 3-D frame sends, each from a guest address.
void BM_Gp0DecodePrimitives(benchmark::State &state) {
    GpuServices services{};
    services.gl_backend_get = [] { return &IDLE_BACKEND; };
    gpu_set_services(&services);
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_init();
    const std::vector<std::vector<u32>> packets = {
        {0xE3000000, 0xE4000000 | 239u << 10 | 319u, 0xE5000000 | 120u << 11 | 160u},
        {0x20102030, 0x00000000, 0x00000040, 0x00400000},
        {0x24808080, 0x00000000, 0x7FC10201, 0x00000040, 0x01A50403, 0x00400000, 0x00000605},
        {0x30112233, 0x00100010, 0x00445566, 0x00100050, 0x00778899, 0x00500010},
        {0x34808080, 0x00000000, 0x00020100, 0x00654321, 0x00000030, 0x00080302, 0x00ABCDEF, 0x00300000, 0x00000504},
        {0x2C808080, 0x00000000, 0x00000000, 0x00000020, 0x00000020, 0x00200000, 0x00002000, 0x00200024, 0x00002020},
        {0x38000000, 0x00000000, 0x0000F800, 0x00000020, 0x00F80000, 0x00200000, 0x00F8F8F8, 0x00200020},
        {0x3C808080, 0x00000000, 0x00000000, 0x00808080, 0x00000020, 0x00200020, 0x00808080, 0x00200000, 0x00002000,
         0x00808080, 0x00200022, 0x00002020},
        {0x64808080, 0x00100010, 0x00000000, 0x00100010},
        {0x7C808080, 0x00200020, 0x00000000},
        {0x40FFFFFF, 0x00000000, 0x00100010},
    };
    std::vector<u32> words;
    std::vector<u32> sources;
    int primitives = 0;
    u32 address = 0x80100000;
    for (int repeat = 0; repeat < 64; ++repeat)
        for (const auto &packet : packets) {
            primitives += packet[0] >> 24 >= 0x20 && packet[0] >> 24 < 0x80 ? 1 : 0;
            for (u32 w : packet) {
                words.push_back(w);
                sources.push_back(address);
                address += 4;
            }
        }
    for (auto _ : state) {
        for (size_t i = 0; i < words.size(); ++i) {
            gpu_set_gp0_source(sources[i]);
            gpu_write_gp0(words[i]);
        }
    }
    state.counters["primitives/s"] =
        benchmark::Counter(double(primitives) * double(state.iterations()), benchmark::Counter::kIsRate);
    gpu_set_services(nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
}
BENCHMARK(BM_Gp0DecodePrimitives);

}  // namespace

BENCHMARK_MAIN();
