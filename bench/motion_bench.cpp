// The level controllers' cost per sample over a recorded stream of a million
// host frames that wanders between light, busy, late and back-pressured
// stretches, so windows close, steps are taken, evaluated and undone. Each
// sample should cost well under 200 ns and allocate nothing.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_alloc_count.h"
#include "dynamic_resolution.h"

namespace {

constexpr int STREAM_SAMPLES = 1'000'000;
constexpr double PERIOD_S = 1.0 / 60.0;

struct Frame {
    double interval_s, load, backpressure;
    int frames, skip;
};

// A fixed pseudo-random walk: load stretches of a few seconds each, a late
// frame now and then, an occasional skipped frame and gap.
std::vector<Frame> recorded_stream() {
    std::vector<Frame> out;
    out.reserve(STREAM_SAMPLES);
    u32 seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    double load = 0.6, bp = 0;
    for (int i = 0; i < STREAM_SAMPLES; ++i) {
        if (i % 240 == 0) {
            load = 0.2 + 1.1 * next();
            bp = next() < 0.2 ? 0.08 : 0.0;
        }
        Frame f{PERIOD_S, load * (0.95 + 0.1 * next()), bp * PERIOD_S, 1, 0};
        const double r = next();
        if (r < 0.05)
            f.interval_s = 1.3 * PERIOD_S;
        else if (r < 0.051)
            f.interval_s = 6 * PERIOD_S;
        else if (r < 0.053)
            f.skip = 1;
        if (next() < 0.1) f.frames = 0;
        out.push_back(f);
    }
    return out;
}

const std::vector<Frame> &stream() {
    static const std::vector<Frame> frames = recorded_stream();
    return frames;
}

void report(benchmark::State &state, u64 allocations, u64 steps) {
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * STREAM_SAMPLES,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = double(allocations);
    state.counters["steps_per_pass"] = double(steps) / double(state.iterations());
}

// One pass feeds the whole stream to a fresh controller.
template <typename Controller>
void BM_Sample(benchmark::State &state) {
    const std::vector<Frame> &frames = stream();
    u64 steps = 0;
    const u64 before = g_bench_allocations.load();
    for (auto _ : state) {
        typename Controller::State st{};
        Controller::init(&st);
        double now = 0;
        for (const Frame &f : frames) {
            now += f.interval_s;
            benchmark::DoNotOptimize(Controller::sample(&st, now, f));
        }
        steps += st.downs + st.ups + st.undos;
    }
    report(state, g_bench_allocations.load() - before, steps);
}

struct Dynres {
    using State = DynresState;
    static void init(State *st) { dynres_init(st, nullptr, 1, 8, 8); }
    static int sample(State *st, double now, const Frame &f) {
        const DynresSample s{PERIOD_S, f.interval_s, f.load * PERIOD_S, f.skip};
        return dynres_sample(st, now, &s);
    }
};
struct Dynrt {
    using State = DynrtState;
    static void init(State *st) { dynrt_init(st, nullptr, 1, 8, 8); }
    static int sample(State *st, double now, const Frame &f) {
        const DynrtSample s{PERIOD_S, f.interval_s,           f.frames, f.load * PERIOD_S, f.backpressure,
                            f.skip,   0.1 * f.load * PERIOD_S};
        return dynrt_sample(st, now, &s);
    }
};
BENCHMARK_TEMPLATE(BM_Sample, Dynres)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Sample, Dynrt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
