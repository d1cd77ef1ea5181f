// A guest program booted from the reset vector plays a square wave through
// DMA channel 4 and the SPU's interrupt; the host measures what it rendered.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_state.h"
#include "devices.h"
#include "guest_abi.h"
#include "memory.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "spu.h"
#include "spu_test_util.h"

namespace {

// Interleaved left and right samples. It is global because poll() is installed as a plain function
// pointer and cannot carry state.
std::vector<s16> g_rendered;

u32 ram_word(u32 address) { return psx_peek_word_untraced(address); }

bool result_done() { return ram_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE; }

// Appends what the SPU has queued. The queue counts stereo frames, so the vector grows by two
// samples for each one.
void drain() {
    const size_t at = g_rendered.size();
    g_rendered.resize(at + size_t(spu_output_available()) * 2);
    spu_output_pop(g_rendered.data() + at, spu_output_available());
}

// Runs during the session. The drain comes before the exit request, so sound rendered up to the
// guest's result is kept, and regular draining keeps the output queue from overflowing.
void poll() {
    spu_catch_up();
    drain();
    if (result_done()) psx_request_return_to_lobby();
}

TEST(SpuGuestTest, SquareWaveByDmaAndInterruptFromTheResetVector) {
#ifndef VX_GUEST_SPU_SQUARE_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    ASSERT_EQ(psx_session_prepare(&ctx, VX_GUEST_SPU_SQUARE_ROM), 1);
    spu_init();
    PsxDevicePorts ports = g_psx_ports;
    devices_fill_ports(&ports);
    psx_set_device_ports(&ports);
    g_psx_hooks.debug_server_poll = poll;
    g_rendered.clear();
    // The counter may already hold drops from earlier, so the test compares against this starting
    // value.
    const u64 drops = spu_output_overflow_drops();
    ASSERT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    ASSERT_TRUE(result_done());
    EXPECT_EQ(ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
    const u32 runs = ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST);
    EXPECT_EQ(runs, 800u);
    EXPECT_EQ(ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST + 4), runs) << "every run saw the SPU's flag";
    EXPECT_EQ(ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST + 8) & 0x01000000u, 0u) << "the DMA finished";
    // The SPU takes addresses in 8-byte units, so byte address 0x1000 reads back as 0x200.
    EXPECT_EQ(ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST + 12), 0x1000u / 8) << "loop start read back";
    EXPECT_EQ(spu_output_overflow_drops(), drops);

    // One interrupt per acknowledge: the SPU raised exactly as many as the handler took.
    std::vector<SpuEvent> events(4096);
    const u32 n = spu_event_get(events.data(), u32(events.size()));
    u32 irqs = 0;
    for (u32 i = 0; i < n; ++i) irqs += events[i].kind == SPU_EV_IRQ;
    EXPECT_EQ(irqs, runs);

    // 800 loops of 56 samples: about a second of sound.
    ASSERT_GT(g_rendered.size() / 2, 40000u);
    // Cuts 1,000 stereo frames from each end so that the start and stop of the tone do not disturb
    // the measurement. The size check above guarantees there is enough to cut.
    const std::vector<s16> steady(g_rendered.begin() + 2 * 1000, g_rendered.end() - 2 * 1000);
    spu_test::SoxStat stat;
    ASSERT_TRUE(spu_test::sox_stat(spu_test::write_wav("guest_square.wav", steady), &stat, 787.5 * 1.5));
    // One loop of 56 samples is one period: 44100 / 56 = 787.5 Hz.
    EXPECT_NEAR(stat.rough_frequency, 787.5, 787.5 * 0.01);
    EXPECT_GT(stat.rms, 0.1);
#endif
}

}  // namespace
