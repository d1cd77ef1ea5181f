// Rewind on the demo, headless: snapshots every 4 frames; the entry of an
// earlier tick loaded from the browser; running on to the same frame gives
// the straight run's picture and RAM, and the history keeps only the ticks up
// to the loaded one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "demo_session.h"
#include "gpu.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "psx_rewind.h"
#include "savestate.h"
#include "scheduler.h"
#include "session_boot.h"
#include "machine_picture.h"

namespace {

constexpr u32 BIOS_CHECKSUM = 0x0DE40DE4u;
// Captures at ticks 1, 5, 9, ...; the loaded one comes after the disc has
// been read (a load speeds the drive up for a while).
constexpr u32 LOAD_TICK = 73;
constexpr int RUN_TO = 85;  // a capture is due at this frame too

CPUState g_ctx;
int g_frame = 0;
int g_loads = 0;
Kept g_straight, g_after_load;
PsxRewindStatus g_at_load{};
std::vector<u32> g_ticks_at_load;

PsxRewindStatus status() {
    PsxRewindStatus s{};
    psx_rewind_get_status(&s);
    return s;
}

void on_loaded() {
    ++g_loads;
    g_at_load = status();
    g_ticks_at_load.clear();
    for (int i = 0; i < g_at_load.count; ++i) g_ticks_at_load.push_back(psx_rewind_entry(i)->tick);
    g_frame = int(g_at_load.tick);
}

void on_vblank() {
    ++g_frame;
    const int due = psx_rewind_note_frame();
    if (g_frame != RUN_TO) return;
    if (g_loads) {
        g_after_load = keep();
        psx_request_return_to_lobby();
        return;
    }
    g_straight = keep();
    EXPECT_EQ(due, 1);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    const PsxRewindStatus s = status();
    ASSERT_EQ(psx_rewind_entry(s.selection)->tick, u32(RUN_TO - 4));
    psx_rewind_move(-int(RUN_TO - 4 - LOAD_TICK) / 4);
    ASSERT_EQ(psx_rewind_entry(status().selection)->tick, LOAD_TICK);
    ASSERT_EQ(psx_rewind_accept(), 1);
}

TEST(RewindDemo, LoadedEntryReplaysToTheSamePicture) {
#ifndef VX_DEMO_OUT
    GTEST_SKIP() << "guest toolchain not available";
#else
    for (const char *v : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"}) unsetenv(v);
    demo_session_reset_headless();
    ASSERT_TRUE(demo_session_prepare(&g_ctx, VX_DEMO_OUT "/demo.rom", VX_DEMO_OUT "/vexilcast_demo.cue"));
    psx_rewind_reset();
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(4);
    const PsxRewindFrontend frontend{nullptr, on_loaded};
    psx_rewind_set_frontend(&frontend);
    testing::internal::CaptureStderr();
    psx_rewind_configure(BIOS_CHECKSUM, 0x80010000u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vexilcast: rewind on (interval=4 fmv=4 depth=50 ~3.3s)"), std::string::npos) << err;
    g_psx_hooks.host_polls = [](u32 pc) { psx_rewind_poll(&g_ctx, pc); };
    g_frame = 0;
    gpu_set_vblank_callback(on_vblank);
    const u32 end = psx_session_run(&g_ctx);
    gpu_set_vblank_callback(nullptr);
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    psx_rewind_set_frontend(nullptr);

    EXPECT_EQ(end, u32(PSX_SCHED_LOBBY));
    ASSERT_EQ(g_loads, 1);
    // The entry of tick 73 is the 19th: it and the 18 before it stay, the selection on it.
    const std::vector<u32> expected_ticks = [] {
        std::vector<u32> t;
        for (u32 tick = 1; tick <= LOAD_TICK; tick += 4) t.push_back(tick);
        return t;
    }();
    EXPECT_EQ(g_ticks_at_load, expected_ticks);
    EXPECT_EQ(g_at_load.selection, int(expected_ticks.size()) - 1);
    EXPECT_EQ(g_at_load.last_capture, int(LOAD_TICK));
    // Running on: the due capture lands on the loaded tick again, then every 4 frames.
    const PsxRewindStatus end_status = status();
    EXPECT_EQ(end_status.count, int(expected_ticks.size()) + 2);
    EXPECT_EQ(psx_rewind_entry(end_status.count - 1)->tick, u32(RUN_TO - 4));

    ASSERT_FALSE(g_straight.picture.empty());
    EXPECT_TRUE(g_straight.picture == g_after_load.picture) << "picture differs";
    ASSERT_EQ(g_straight.ram.size(), g_after_load.ram.size());
    size_t first = g_straight.ram.size();
    for (size_t i = 0; i < first; ++i)
        if (g_straight.ram[i] != g_after_load.ram[i]) first = i;
    EXPECT_EQ(first, g_straight.ram.size()) << "RAM differs first at 0x" << std::hex << first;
    psx_rewind_reset();
#endif
}

}  // namespace
