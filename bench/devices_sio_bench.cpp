// Host cost of the serial port on the pad-poll path: per register access
// (DATA write, STAT poll, DATA read, diagnostic rings included) and per
// five-byte digital poll, called directly and through the guest memory map.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "devices.h"
#include "memory.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "sio.h"
#include "sio_pad.h"

namespace {

constexpr u32 POLL_BYTES[5] = {0x01, 0x42, 0x00, 0x00, 0x00};

void init_port() {
    interrupts_init();
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0x7FF6);
}

u32 g_sink = 0;

// One byte as a pad driver moves it: write, poll STAT until the reply is in, read it.
template <u32 (*Read)(u32), void (*Write)(u32, u32)>
void move_byte(u32 byte) {
    Write(SIO_ADDR_DATA, byte);
    sio_advance(SIO_BYTE_CYCLES);
    g_sink += Read(SIO_ADDR_STAT);
    g_sink += Read(SIO_ADDR_DATA);
    sio_advance(SIO_ACK_CYCLES);
}

template <u32 (*Read)(u32), void (*Write)(u32, u32)>
void five_byte_poll() {
    Write(SIO_ADDR_CTRL, 0x1003);
    for (u32 b : POLL_BYTES) {
        move_byte<Read, Write>(b);
        g_i_stat &= ~0x80u;
        Write(SIO_ADDR_CTRL, 0x1013);
    }
    Write(SIO_ADDR_CTRL, 0);
}

u32 mm_read(u32 address) { return address == SIO_ADDR_DATA ? psx_read_byte(address) : psx_read_half(address); }
void mm_write(u32 address, u32 value) {
    if (address == SIO_ADDR_DATA) psx_write_byte(address, value);
    else psx_write_half(address, value);
}

// Per access: the three accesses of one byte inside an open exchange.
void BM_SioPadPollAccess(benchmark::State &state) {
    init_port();
    sio_write(SIO_ADDR_CTRL, 0x1003);
    move_byte<sio_read, sio_write>(0x01);
    move_byte<sio_read, sio_write>(0x42);
    for (auto _ : state) {
        // The response stays open: bytes past its end get 0xFF.
        move_byte<sio_read, sio_write>(0x00);
        g_i_stat &= ~0x80u;
    }
    benchmark::DoNotOptimize(g_sink);
    state.counters["per_access"] =
        benchmark::Counter(3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SioPadPollAccess);

void BM_SioFiveBytePoll(benchmark::State &state) {
    init_port();
    for (auto _ : state) five_byte_poll<sio_read, sio_write>();
    benchmark::DoNotOptimize(g_sink);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SioFiveBytePoll);

void BM_SioFiveBytePollThroughMemoryMap(benchmark::State &state) {
    bench_load_blank_bios();
    PsxDevicePorts ports{};
    devices_fill_ports(&ports);
    psx_set_device_ports(&ports);
    init_port();
    for (auto _ : state) five_byte_poll<mm_read, mm_write>();
    psx_set_device_ports(nullptr);
    benchmark::DoNotOptimize(g_sink);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SioFiveBytePollThroughMemoryMap);

}  // namespace

BENCHMARK_MAIN();
