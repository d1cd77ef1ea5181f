// Frame generation's geometry: one camera fit plus one placement between two
// recorded frames of 5,000 and 20,000 triangles over four views (the target
// is under 3 ms at 5,000 on one core), and what recording one triangle with
// its frame source costs the render thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "frame_gen.h"
#include "gl_internal.h"

namespace {

struct Scene {
    FgPrimList from{}, to{};
    std::vector<FgVertPlace> places;
    std::vector<float> px, py;
    ~Scene() {
        fg_prims_free(&from);
        fg_prims_free(&to);
    }
};

// Each view: a ring of triangles over scenery points; the to-frame is the
// from-frame turned by 0.1 rad and moved.
void build(Scene &s, int triangles) {
    const double angle = 0.1, c = std::cos(angle), sn = std::sin(angle);
    u32 seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65535.0;
    };
    const int per_view = triangles / 4;
    for (int v = 0; v < 4; ++v) {
        std::vector<double> pts(3 * size_t(per_view));
        for (int i = 0; i < per_view; ++i) {
            const double z = 500 + 1500 * next();
            pts[3 * i] = (next() - 0.5) * z, pts[3 * i + 1] = (next() - 0.5) * z * 0.75, pts[3 * i + 2] = z;
        }
        for (int i = 0; i < per_view; ++i) {
            FgPrim a{}, b{};
            a.view_key = b.view_key = 0x100 + u32(v);
            const float area[4] = {0, 0, 320, 240};
            std::memcpy(a.area, area, sizeof area);
            std::memcpy(b.area, area, sizeof area);
            for (int k = 0; k < 3; ++k) {
                const int j = (i + k) % per_view;
                const double x = pts[3 * j], y = pts[3 * j + 1], z = pts[3 * j + 2];
                const double bx = c * x + sn * z + 10, by = y - 5, bz = -sn * x + c * z + 20;
                a.keys[k] = b.keys[k] = 1 + u32(v * per_view + j);
                a.cam[3 * k] = float(x), a.cam[3 * k + 1] = float(y), a.cam[3 * k + 2] = float(z);
                b.cam[3 * k] = float(bx), b.cam[3 * k + 1] = float(by), b.cam[3 * k + 2] = float(bz);
                a.h[k] = b.h[k] = 256;
                a.sx[k] = float(x * 256 / z + 160), a.sy[k] = float(y * 256 / z + 120);
                b.sx[k] = float(bx * 256 / bz + 160), b.sy[k] = float(by * 256 / bz + 120);
            }
            fg_prims_add(&s.from, &a);
            fg_prims_add(&s.to, &b);
        }
    }
    s.places.resize(3 * size_t(s.to.count));
    s.px.resize(3 * size_t(s.to.count));
    s.py.resize(3 * size_t(s.to.count));
}

void BM_FitAndPlace(benchmark::State &state) {
    Scene s;
    build(s, int(state.range(0)));
    FgCamParams params;
    fg_cam_defaults(&params);
    FgCamFit fit{};
    for (auto _ : state) {
        fg_cam_fit(&s.from, &s.to, &params, &fit, s.places.data());
        fg_cam_place(&s.to, &fit, s.places.data(), 0.5f, s.px.data(), s.py.data(), nullptr);
        benchmark::DoNotOptimize(s.px.data());
    }
    if (!fit.ok) state.SkipWithError(fit.message ? fit.message : "fit failed");
    // Seconds per fit and placement, printed with its SI prefix.
    state.counters["per_fit"] = benchmark::Counter(double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FitAndPlace)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A frame source and a flat triangle through the recording hook, lists
// closing every 4,096 triangles as buffer switches would close them.
void BM_RecordTriangle(benchmark::State &state) {
    s_fg_on = 1;
    s_fg_buf[0] = FgBufRect{0, 0, 320, 240};
    s_fg_buf[1] = FgBufRect{0, 256, 320, 240};
    s_fg_nbuf = 2;
    s_area_x1 = s_area_y1 = 0;
    s_area_x2 = 319, s_area_y2 = 239;
    FgFrameSource src{{1, 2, 3}, {10, 10, 50, 10, 10, 50}, {1, 2, 300, 4, 5, 300, 7, 8, 300}, {256, 256, 256}};
    const s32 tri[7] = {10, 10, 50, 10, 10, 50, 0x1F};
    u64 n = 0;
    for (auto _ : state) {
        fg_record_command(RT_FG_SOURCE, 0, reinterpret_cast<const u8 *>(&src), sizeof src);
        fg_record_command(RT_DRAW_FLAT_TRIANGLE, 0, reinterpret_cast<const u8 *>(tri), sizeof tri);
        if (++n % 4096 == 0) {
            const int other = s_fg_cur_buf == 0 ? 1 : 0;
            s_area_y1 = 256 * other;
            s_area_y2 = s_area_y1 + 239;
            fg_record_command(RT_DRAW_FLAT_TRIANGLE, 0, reinterpret_cast<const u8 *>(tri), sizeof tri);
        }
    }
    s_fg_on = 0;
    state.counters["per_triangle"] = benchmark::Counter(double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordTriangle);

}  // namespace

BENCHMARK_MAIN();
