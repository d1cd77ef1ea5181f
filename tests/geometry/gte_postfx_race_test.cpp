// The post-effect capture read by another thread while RTPS publishes new
// values; also built under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "gte.h"
#include "gte_projection.h"

namespace {

// Races a reader thread against RTPS commands whose H, OFX and OFY keep the ratio 1:2:3, so a
// capture mixed from two commands shows as a broken ratio.
TEST(GtePostfxRace, ReaderNeverSeesATornCapture) {
    gte_postfx_projection_enable(1);
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.cop2_ctrl[0] = cpu.cop2_ctrl[2] = cpu.cop2_ctrl[4] = 0x1000;
    cpu.cop2_data[0] = 0x00320064;
    cpu.cop2_data[1] = 1000;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            s32 out[3];
            if (!gte_postfx_projection_read(out)) continue;
            reads.fetch_add(1);
            if (out[1] != out[0] * 2 || out[2] != out[0] * 3) torn.fetch_add(1);
        }
    });
    // Runs past 100000 rounds until one read has succeeded, so a reader that starts late cannot
    // leave the test with nothing checked.
    for (int i = 0; i < 100000 || reads.load() == 0; ++i) {
        // H runs from 1 to 16384 and then repeats.
        const s32 h = 1 + (i & 0x3FFF);
        cpu.cop2_ctrl[26] = u32(h);
        cpu.cop2_ctrl[24] = u32(h * 2);
        cpu.cop2_ctrl[25] = u32(h * 3);
        psx_hle_gte_execute(&cpu, 0x00080001);
    }
    stop.store(true);
    reader.join();
    gte_postfx_projection_enable(0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
