// GP0 port throughput for VRAM uploads, fill rate of the software backend,
// primitive decoding into a backend that draws nothing, and the software
// rasteriser's triangle fill rate, also with the high-resolution and
// widescreen surfaces drawn; the widescreen layer's backdrop and 4:3
// questions asked per primitive over full tag tables, and quads through the
// native-wide path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_gpu_util.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "psx_ports.h"
#include "sw_renderer.h"
#include "widescreen.h"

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

const GpuRenderBackend IDLE_BACKEND = bench_idle_backend();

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

// Large triangles at native resolution: two 320 x 240 halves of a screen per
// iteration, as the rasteriser's entry points receive them.
enum TriangleKind { FLAT, GOURAUD, TEXTURED, SEMI_TEXTURED };

void BM_SwTriangleFill(benchmark::State &state) {
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_init();
    const auto kind = TriangleKind(state.range(0));
    // A 15-bit 64 x 64 texture at page 8 with bit 15 on every other texel.
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u)
            vram[size_t(v) * 1024 + 512 + u] = u16((u * 3 + v) & 0x7FFF) | u16((u & 1) << 15) | 1;
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_color_modulation(160, 128, 96, 0);
    sw_set_semi_transparency(kind == SEMI_TEXTURED ? 1 : 0, 0);
    const u16 page = 8 | 2 << 7;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            // (0,0) (320,0) (0,240), then (320,0) (320,240) (0,240).
            const int x0 = half ? 320 : 0, y0 = 0, x1 = 320, y1 = half ? 240 : 0, x2 = 0, y2 = 240;
            switch (kind) {
                case FLAT: sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, 0x1234); break;
                case GOURAUD: sw_draw_gouraud_triangle(x0, y0, 0x001F, x1, y1, 0x03E0, x2, y2, 0x7C00); break;
                case TEXTURED:
                case SEMI_TEXTURED:
                    sw_draw_textured_triangle(x0, y0, 0, 0, x1, y1, 63, half ? 63 : 0, x2, y2, 0, 63, 0, 0, page);
                    break;
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(320.0 * 240.0 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwTriangleFill)->ArgName("flat_gouraud_tex_semitex")->DenseRange(0, 3);

// A 320 x 240 textured scene of 384 triangles (a grid of 20 x 20 quads) at
// scale 2, 3 or 4, with the widescreen surface of its framebuffer (426 wide)
// off or on. "scene Mpx/s" counts the scene's native pixels, "drawn Mpx/s"
// every pixel written on VRAM and the extra surfaces.
void BM_SwScaledTexturedScene(benchmark::State &state) {
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_init();
    const int scale = int(state.range(0));
    const bool wide = state.range(1) != 0;
    sw_renderer_set_scale(scale);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) sw_vram_write(512 + u, v, u16(((u * 3 + v) & 0x7FFF) | 1));
    sw_set_draw_area(0, 0, 319, 239);
    sw_set_color_modulation(160, 128, 96, 0);
    sw_set_semi_transparency(0, 0);
    if (wide) {
        sw_wide_configure(426, 53);
        sw_wide_set_target(0);
    }
    const u16 page = 8 | 2 << 7;
    for (auto _ : state) {
        for (int y = 0; y < 240; y += 20)
            for (int x = 0; x < 320; x += 20) {
                sw_draw_textured_triangle(x, y, 0, 0, x + 20, y, 63, 0, x, y + 20, 0, 63, 0, 0, page);
                sw_draw_textured_triangle(x + 20, y, 63, 0, x + 20, y + 20, 63, 63, x, y + 20, 0, 63, 0, 0, page);
            }
        benchmark::ClobberMemory();
    }
    const double scene = 320.0 * 240.0 * double(state.iterations());
    const double drawn = scene * (1.0 + double(scale * scale) * (wide ? 2.0 : 1.0));
    state.counters["scene Mpx/s"] = benchmark::Counter(scene / 1e6, benchmark::Counter::kIsRate);
    state.counters["drawn Mpx/s"] = benchmark::Counter(drawn / 1e6, benchmark::Counter::kIsRate);
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
}
BENCHMARK(BM_SwScaledTexturedScene)->ArgNames({"scale", "wide"})->ArgsProduct({{2, 3, 4}, {0, 1}});

u64 bench_frame() { return 5000; }

// Every slot of the background and role tables holds another packet, so each
// lookup walks its whole probe run; arg 1 puts the packet itself last in it.
// One iteration is one primitive's two questions.
void BM_WsPerPrimitiveQuestions(benchmark::State &state) {
    g_psx_hooks.host_frame_counter = bench_frame;
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    const u32 source = 0x00040004u;
    for (int i = 0; i < WS_TAGS; ++i) {
        ws_background_tags[i] = WsPacketTag{u32(i) * 4u + 0x100000u, 5000, 0, 1, 0, 0, 4, 0, 1};
        ws_primitive_roles[i] = GpuWsPrimitiveRole{u32(i) * 4u + 0x100000u, 5000, 0, 0, {}};
    }
    ws_background_tags_used = 1;
    ws_background_tag_frame = 5000;
    gp0_cmd_buf[0] = 0x64808080u;
    gp0_cmd_buf[3] = 0x00100010u;
    gp0_words_needed = 4;
    gp0_cmd_source_addr = source;
    if (state.range(0) == 1) {
        WsPacketTag &last = ws_background_tags[((source >> 2) + 7) & (WS_TAGS - 1)];
        last.key = source;
        last.hash = ws_packet_hash(gp0_cmd_buf, 4);
    }
    int answers = 0;
    for (auto _ : state) {
        answers += psx_ws_prim_in_backdrop();
        answers += gpu_ws_present_native_43();
        benchmark::DoNotOptimize(answers);
    }
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    g_psx_hooks.host_frame_counter = nullptr;
}
BENCHMARK(BM_WsPerPrimitiveQuestions)->ArgName("tagged")->DenseRange(0, 1);

// Quads through the native-wide path: a HUD sprite shifted to the corner, a
// screen-filling backdrop stretched over the margins and a quad with a
// reveal-edge tag. Arg 0 draws at 4:3, arg 1 at 16:9; one iteration is one quad.
void BM_WsNativeWideQuads(benchmark::State &state) {
    g_psx_hooks.host_frame_counter = bench_frame;
    GpuServices services{};
    ws_fill_gpu_services(&services);
    services.gl_backend_get = [] { return &IDLE_BACKEND; };
    gpu_set_services(&services);
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_init();
    const bool wide = state.range(0) == 1;
    gpu_ws_configure(wide ? 16 : 4, wide ? 9 : 3, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_hud_corners(1);
    gpu_ws_set_nw_backdrop(1);
    const std::vector<std::vector<u32>> packets = {
        {0xE3000000, 0xE4000000 | 239u << 10 | 319u},
        {0x2C808080, 0x00100122, 0x00000000, 0x00100140, 0x0000001E, 0x00200122, 0x00001000, 0x00200140, 0x0000101E},
        {0x2C808080, 0x00000000, 0x00000000, 0x00000140, 0x000000FF, 0x00F00000, 0x0000EF00, 0x00F00140, 0x0000EFFF},
        {0x28102030, 0x00400000, 0x00400140, 0x00500000, 0x00500140},
    };
    std::vector<u32> words, sources;
    u32 address = 0x80100000;
    for (const auto &packet : packets) {
        for (u32 w : packet) {
            words.push_back(w);
            sources.push_back(address);
            address += 4;
        }
    }
    const u32 edge_source = 0x00100000u + 4u * u32(packets[0].size() + packets[1].size() + packets[2].size());
    WsPacketTag &edge = ws_reveal_edge_tags[(edge_source >> 2) & (WS_TAGS - 1)];
    edge = WsPacketTag{edge_source, 5000, 0, 1, 0, 0, 5, 0, ws_packet_hash(packets[3].data(), 5)};
    ws_reveal_edge_tags_used = 1;
    for (auto _ : state) {
        for (size_t i = 0; i < words.size(); ++i) {
            gpu_set_gp0_source(sources[i]);
            gpu_write_gp0(words[i]);
        }
    }
    // Seconds per quad, printed with its SI prefix (n for nanoseconds).
    state.counters["s/quad"] = benchmark::Counter(3.0 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ws_tags_reset();
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_set_services(nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    g_psx_hooks.host_frame_counter = nullptr;
}
BENCHMARK(BM_WsNativeWideQuads)->ArgName("wide")->DenseRange(0, 1);

}  // namespace

BENCHMARK_MAIN();
