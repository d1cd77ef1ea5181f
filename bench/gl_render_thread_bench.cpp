// The command ring end to end (records through the render thread per second
// for 32-byte and 4 KiB payloads), what a record costs the producer, the
// context hand-over on an idle ring, and the time from handing a slot to the
// present thread until it has been swapped (Mesa llvmpipe on the test display).
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "gl_internal.h"

namespace {

u64 g_sink = 0;  // render thread only

void touch_execute(void *, const RtCmdHeader *header, const void *payload) {
    g_sink += header->payload_len + *static_cast<const u8 *>(payload);
}
void no_bind(void *, int) {}

RtConfig ring_config() {
    RtConfig c{};
    c.ring_size = u64(32) << 20;
    c.frames_in_flight = 2;
    c.execute = touch_execute;
    c.bind = no_bind;
    return c;
}

constexpr int BATCH = 1 << 16;

// Records per second through the consumer: each iteration records a batch
// and waits until the render thread has run all of it.
void BM_RingEndToEnd(benchmark::State &state) {
    const u32 payload = u32(state.range(0));
    const RtConfig c = ring_config();
    if (!rt_start(&c)) return state.SkipWithError("ring did not start");
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) {
            void *p = rt_cmd_begin(1, 0, payload);
            std::memset(p, i, payload);
            rt_cmd_commit();
        }
        rt_drain();
    }
    rt_stop();
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.SetBytesProcessed(state.iterations() * BATCH * s64(payload));
    // Seconds per record, printed with its SI prefix.
    state.counters["per_record"] = benchmark::Counter(double(state.iterations() * BATCH),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What one record costs the producer while the consumer keeps up by itself.
void BM_RingProducerRecord(benchmark::State &state) {
    const u32 payload = u32(state.range(0));
    const RtConfig c = ring_config();
    if (!rt_start(&c)) return state.SkipWithError("ring did not start");
    int i = 0;
    for (auto _ : state) {
        void *p = rt_cmd_begin(1, 0, payload);
        std::memset(p, ++i, payload);
        rt_cmd_commit();
    }
    rt_drain();
    RtStats s{};
    rt_get_stats(&s);
    rt_stop();
    state.SetItemsProcessed(state.iterations());
    state.counters["space_waits"] = double(s.space_waits);
}

void BM_AcquireRoundTrip(benchmark::State &state) {
    const RtConfig c = ring_config();
    if (!rt_start(&c)) return state.SkipWithError("ring did not start");
    for (auto _ : state) {
        rt_acquire("bench");
        rt_release();
    }
    rt_stop();
}

// The renderer up on a 640x480 window with the present thread; null without a display.
SDL_Window *present_thread_up() {
    static SDL_Window *window = nullptr;
    static std::vector<u16> vram(1024 * 512);
    if (window) return s_pt_on ? window : nullptr;
    if (!SDL_Init(SDL_INIT_VIDEO)) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window = SDL_CreateWindow("vexilcast present thread bench", 640, 480, SDL_WINDOW_OPENGL);
    if (!window) return nullptr;
    GL_BACKEND.init(vram.data());
    GL_BACKEND.set_scale(1);
    std::fflush(stdout);
    const int saved = ::dup(1), null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    int ok = gl_renderer_init_context(window);
    if (ok) {
        gl_renderer_set_present_thread(1, 3);
        gl_renderer_set_swap_interval(0);
        ok = gl_present_thread_start();
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null_fd);
    return ok ? window : nullptr;
}

// Draw into the slot, hand it over, and wait until the present thread has swapped it.
void BM_PresentSubmitToSwap(benchmark::State &state) {
    if (!present_thread_up()) return state.SkipWithError("no OpenGL display or no present thread");
    int frame = 0;
    for (auto _ : state) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        p_glClearColor(float(++frame & 1), 0.5f, 0, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
        gl_present_swap();
        pt_drain();
    }
    PtStats s{};
    pt_get_stats(&s);
    state.counters["swap_ms_avg"] = s.presents ? double(s.present_ns_total) / double(s.presents) / 1e6 : 0.0;
}

// The renderer goes before the process ends; its present thread with it.
void shut_down() {
    if (s_ctx) gl_renderer_shutdown();
}

}  // namespace

BENCHMARK(BM_RingEndToEnd)->ArgName("payload")->Arg(32)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RingProducerRecord)->ArgName("payload")->Arg(32)->Arg(4096)->UseRealTime();
BENCHMARK(BM_AcquireRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PresentSubmitToSwap)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shut_down();
    return 0;
}
