// Debug server costs: the idle poll that runs every vblank and in busy loops,
// the per-frame recorder the vblank runs while the server is on, request
// round trips over loopback, the host timing rings, the cycle-profile
// sample, and the interpreter's load-store loop with the card-store watch
// set up but disarmed against no debug hooks at all (the two should match);
// and the freeze watchdog: CPU per heartbeat, the emulation thread's pause
// per stack sample, and what the heartbeat file costs the disk per minute at
// the watchdog's 100 ms cadence.
// The event recorders: the always-on device event ring, a root counter's
// mode write and firing and a DMA transfer with the ring and without it, a
// frame-trace record with five stage times, an interrupt request with the
// device trace off and on, and the load-store loop with the parity trace
// disarmed and armed.
// The dispatch hook of the dirty-break latch and the cycle watch: a dispatch
// with neither armed, with the cycle watch armed elsewhere, and with the latch
// armed over a range the targets miss.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>
#include <string>
#include <thread>

#include "bench_interp_util.h"
#include "bench_temp_dir.h"
#include "cpu_state.h"
#include "debug/file_replacements.h"
#include "debug_recorders.h"
#include "debug_server.h"
#include "device_trace.h"
#include "dirty_ram_interp.h"
#include "dma.h"
#include "event_ring.h"
#include "fntrace.h"
#include "frame_trace.h"
#include "freeze_heartbeat.h"
#include "gpu.h"
#include "host_span_ring.h"
#include "memory.h"
#include "mips_asm.h"
#include "net.h"
#include "parity_trace.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "sio.h"
#include "timers.h"

namespace {

int start_server() {
    static int port = [] {
        const int probe = plat_net_listen_loopback(0, 1, nullptr, nullptr);
        const int free_port = plat_net_local_port(probe);
        plat_net_close(probe);
        debug_server_init(free_port);
        return free_port;
    }();
    return port;
}

void BM_IdlePoll(benchmark::State &state) {
    start_server();
    for (auto _ : state) debug_server_poll();
}
BENCHMARK(BM_IdlePoll);

// One vblank's frame record with four RAM windows; display = 1 with the
// display on, so the display ring copies the VRAM too.
void BM_RecordFrame(benchmark::State &state) {
    start_server();
    static CPUState cpu;
    static u64 frame = 0;
    psx_cpu_reset(&cpu);
    debug_server_set_cpu(&cpu);
    debug_server_set_frame_counter(&frame);
    gpu_init();
    gpu_write_gp1(state.range(0) ? 0x03000000u : 0x03000001u);
    std::string reply;
    for (int slot = 0; slot < 4; ++slot)
        debug_server_run_request(("{\"cmd\":\"set_snapshot\",\"slot\":" + std::to_string(slot) + ",\"addr\":\"0x8001" +
                                  std::to_string(slot) + "000\"}").c_str(),
                                 &reply);
    for (auto _ : state) debug_server_record_frame();
    debug_server_set_frame_counter(nullptr);
    debug_server_set_cpu(nullptr);
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1)->ArgName("display")->Unit(benchmark::kMicrosecond);

void round_trips(benchmark::State &state, const std::string &request) {
    const int port = start_server();
    std::atomic<bool> done{false};
    std::thread emulation([&] {
        while (!done.load()) debug_server_poll();
    });
    char buffer[4096];
    for (auto _ : state) {
        const int fd = plat_net_connect_loopback(port);
        plat_net_send_all(fd, request.data(), request.size(), 1000);
        while (plat_net_recv(fd, buffer, sizeof buffer, 1000) > 0) {
        }
        plat_net_close(fd);
    }
    done = true;
    emulation.join();
}

void BM_PingRoundTrip(benchmark::State &state) { round_trips(state, "ping\n"); }
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ReadRam4RoundTrip(benchmark::State &state) {
    round_trips(state, "{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":4}\n");
}
BENCHMARK(BM_ReadRam4RoundTrip)->Unit(benchmark::kMicrosecond);

void BM_HostSpanEnd(benchmark::State &state) {
    for (auto _ : state) host_span_end(2, 0, 1);
}
BENCHMARK(BM_HostSpanEnd);

void BM_HostFrameStamp(benchmark::State &state) {
    u32 frame = 0;
    for (auto _ : state) host_frame_stamp(++frame, 0, 0);
}
BENCHMARK(BM_HostFrameStamp);

void BM_GcpRecord(benchmark::State &state) {
    u64 cycle = 0;
    for (auto _ : state) gcp_record(cycle += 4096, 1);
    benchmark::DoNotOptimize(guest_cycle_profile_total());
}
BENCHMARK(BM_GcpRecord);

constexpr u32 CODE = 0x80100000u;
constexpr u32 DATA = 0x80180000u;

// The interpreter's load-store kernel over DATA, run after arm() has set up
// the hooks under test.
void run_load_store_kernel(benchmark::State &state, void (*arm)(int on)) {
    using namespace mips;
    const std::vector<u32> code = {
        lw(2, 0, 16), lw(3, 4, 16), addu(4, 2, 3), sw(4, 8, 16), lhu(5, 2, 16), addiu(5, 5, 1), sb(5, 12, 16),
        lw(6, 8, 16), addiu(16, 16, 16), andi(7, 16, 0xFFF0), lui(8, 0x8018), or_(16, 8, 7), sw(6, 0, 16),
        beq(0, 0, -14), addiu(9, 9, 1),
    };
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    bench_interp_load(&ctx, code, CODE);
    sio_set_debug_hooks(nullptr);
    arm(int(state.range(0)));
    ctx.gpr[16] = DATA;
    u32 pc = CODE;
    constexpr int kBatch = 1 << 16;
    for (auto _ : state) bench_interp_steps(&ctx, &pc, kBatch);
    benchmark::DoNotOptimize(ctx.gpr[2]);
    state.SetItemsProcessed(state.iterations() * kBatch);
    arm(0);
    sio_set_debug_hooks(nullptr);
}

// hooks = 1 attaches the card watch's port hooks as the host does, with the
// watch disarmed.
void load_store_loop(benchmark::State &state) {
    run_load_store_kernel(state, [](int on) {
        card_data_writes_reset();
        if (!on) return;
        SioDebugHooks sio{};
        sio.card_data_writes_arm = card_data_writes_arm;
        sio.card_read_summary_record = card_read_summary_record;
        sio_set_debug_hooks(&sio);
    });
}
BENCHMARK(load_store_loop)->Arg(0)->Arg(1)->ArgName("hooks");

void BM_EventRingRecordAux(benchmark::State &state) {
    u32 value = 0;
    for (auto _ : state) event_ring_record_aux(9, 17, s32(value++));
    event_ring_clear();
}
BENCHMARK(BM_EventRingRecordAux);

// The devices' records into the event ring: ring = 0 with no ring attached
// (the core's hook left empty), 1 with the ring attached as a session does.
void attach_event_ring(int on) { g_psx_hooks.event_ring_record_aux = on ? event_ring_record_aux : nullptr; }

// A mode write and a firing of root counter 2 each pass (interrupt at target 1).
void BM_TimerModeWriteAndFiring(benchmark::State &state) {
    timers_init();
    attach_event_ring(int(state.range(0)));
    timers_write(0x1F801128u, 1);
    for (auto _ : state) {
        timers_write(0x1F801124u, 0x0058u);
        timers_advance(2);
    }
    attach_event_ring(0);
    event_ring_clear();
    timers_init();
    g_i_stat = 0;
}
BENCHMARK(BM_TimerModeWriteAndFiring)->Arg(0)->Arg(1)->ArgName("ring");

// A four-word ordering-table clear: its start and its completion each pass.
void BM_DmaStartAndCompletion(benchmark::State &state) {
    dma_init();
    dma_write(0x1F8010F0u, 0x0FFFFFFFu);
    attach_event_ring(int(state.range(0)));
    dma_write(0x1F8010E0u, 0x100u);
    dma_write(0x1F8010E4u, 4u);
    for (auto _ : state) dma_write(0x1F8010E8u, 0x11000002u);
    attach_event_ring(0);
    event_ring_clear();
    dma_init();
}
BENCHMARK(BM_DmaStartAndCompletion)->Arg(0)->Arg(1)->ArgName("ring");

// Open to commit with five stage times, as a render-pass frame records them.
void BM_FrameTraceFiveStages(benchmark::State &state) {
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_reset();
    u64 frame = 0;
    for (auto _ : state) {
        psx_frame_trace_open();
        psx_frame_trace_ids(frame, frame * 564480);
        for (int stage = 0; stage < 5; ++stage) psx_frame_trace_add(stage, 100 + u32(stage));
        psx_frame_trace_result(1, s64(frame++), -1, nullptr);
        psx_frame_trace_commit();
    }
    psx_frame_trace_reset();
    psx_frame_trace_set_enabled(0);
}
BENCHMARK(BM_FrameTraceFiveStages);

// An interrupt request; armed = 1 records it in the device trace.
void BM_IrqRaise(benchmark::State &state) {
    device_trace_arm(int(state.range(0)));
    for (auto _ : state) psx_irq_raise(2, 1);
    device_trace_arm(0);
    device_trace_reset();
}
BENCHMARK(BM_IrqRaise)->Arg(0)->Arg(1)->ArgName("armed");

// The load-store kernel with the parity trace disarmed (0) or armed on a word
// the loop stores to (1): every store then goes through the watch.
void parity_store_loop(benchmark::State &state) {
    run_load_store_kernel(state, [](int on) {
        const u32 watch[] = {DATA + 8, DATA + 0x108};
        parity_trace_config(0, 0, 0x88, 0, watch, 2);
        parity_trace_arm(on);
        if (!on) parity_trace_reset();
    });
}
BENCHMARK(parity_store_loop)->Arg(0)->Arg(1)->ArgName("armed");

// One dispatch's trace step (fntrace_record): 0 nothing armed, 1 the cycle
// watch armed on another address, 2 the dirty-break latch armed elsewhere.
void BM_DispatchWatch(benchmark::State &state) {
    const char *arm[] = {"", R"({"cmd":"cyc_watch","id":1,"pc":"0x80190000","n":1024})",
                         R"({"cmd":"dirty_break_range","id":1,"lo":"0x80190000","hi":"0x80190004"})"};
    std::string ignored;
    if (state.range(0)) debug_server_run_request(arm[state.range(0)], &ignored);
    static CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    u32 target = 0x80010000u;
    for (auto _ : state) {
        fntrace_record(&cpu, target);
        target = target == 0x80010400u ? 0x80010000u : target + 4;
        benchmark::ClobberMemory();
    }
    debug_server_run_request(R"({"cmd":"cyc_watch_clear","id":2})", &ignored);
    debug_server_run_request(R"({"cmd":"dirty_break_clear","id":2})", &ignored);
}
BENCHMARK(BM_DispatchWatch)->Arg(0)->Arg(1)->Arg(2)->ArgName("armed");

}  // namespace

// The watchdog's files land in a scratch folder of their own.
void freeze_scratch() {
    static const bool ready = [] { return ::chdir(bench_temp_dir("freeze").c_str()) == 0; }();
    (void)ready;
}

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// One heartbeat: read, classify and, when the file is due, format 64 KiB at
// most, write and rename. The watchdog beats every 100 ms: the clock steps
// so, and core_percent = CPU per beat / 100 ms.
void BM_FreezeHeartbeat(benchmark::State &state) {
    freeze_scratch();
    static long long now_ms = 0;
    for (int i = 0; i < 64; ++i) freeze_heartbeat_beat_once(now_ms += 100);  // fill the ring; the one dump falls here
    FileReplacements replacements(".", FREEZE_HEARTBEAT_FILE);
    const double begin = thread_cpu_us();
    for (auto _ : state) freeze_heartbeat_beat_once(now_ms += 100);
    const double cpu_us = (thread_cpu_us() - begin) / double(state.iterations());
    const double minutes = double(state.iterations()) * 0.1 / 60.0;
    const long replaced = replacements.take();
    if (replacements.overflowed()) state.SkipWithError("file events lost");
    state.counters["cpu_us_per_beat"] = cpu_us;
    state.counters["core_percent"] = cpu_us / 100000.0 * 100.0;
    struct stat st{};
    const double bytes = ::stat(FREEZE_HEARTBEAT_FILE, &st) == 0 ? double(st.st_size) : 0;
    state.counters["file_bytes"] = bytes;
    state.counters["files_per_minute"] = double(replaced) / minutes;
    state.counters["MiB_written_per_minute"] = bytes * double(replaced) / minutes / (1024.0 * 1024.0);
}
BENCHMARK(BM_FreezeHeartbeat)->Unit(benchmark::kMicrosecond);

// The emulation (this, the main) thread keeps running while a watchdog-side
// thread samples its stack; the time is the signal's round trip, an upper
// bound on how long the emulation thread stood still.
void BM_FreezeStackSample(benchmark::State &state) {
    freeze_scratch();
    freeze_heartbeat_start("psx-bench");
    static char text[128 * 700];
    double worst = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        double paused_us = 0;
        std::thread sampler([&] {
            freeze_stack_sample_json(text, sizeof text, &paused_us);
            done = true;
        });
        volatile u64 spin = 0;
        while (!done.load(std::memory_order_relaxed)) spin = spin + 1;
        sampler.join();
        state.SetIterationTime(paused_us / 1e6);
        worst = paused_us > worst ? paused_us : worst;
    }
    state.counters["worst_us"] = worst;
    state.counters["answered"] = text[1] != ']';
}
BENCHMARK(BM_FreezeStackSample)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
