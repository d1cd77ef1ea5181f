// Debug server costs: the idle poll that runs every vblank and in busy loops,
// request round trips over loopback, and the host timing rings.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "debug_server.h"
#include "host_span_ring.h"
#include "memory.h"
#include "net.h"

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

}  // namespace

BENCHMARK_MAIN();
