// A machine for the rewind tests: the container's test machine with the
// display on, rewind configured with a recording frontend, and captures of a
// display painted in one colour.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gpu.h"
#include "psx_rewind.h"
#include "psx_rewind_internal.h"
#include "rbe_snap_ring.h"
#include "state_test_util.h"

inline constexpr u32 REWIND_TEST_PC = 0x80010100u;

struct Toast {
    std::string text;
    int ms;
    bool operator==(const Toast &) const = default;
};
inline std::vector<Toast> g_toasts;
inline std::map<u16, u32> g_painted;  // VRAM word -> the display's ARGB

inline const PsxRewindFrontend rewind_test_frontend = {
    [](const char *text, int ms) { g_toasts.push_back({text, ms}); },
    nullptr,
};

// The whole of VRAM in one colour; the display's picture of it.
inline u32 paint_display(u16 word) {
    u16 *vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = word;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return g_painted[word] = gpu_display_pixel_argb(&info, 0, 0) | 0xFF000000u;
}

// A pattern that differs across the display, so that scaling faults show.
inline void paint_pattern(u32 seed) {
    u16 *vram = gpu_get_vram();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = u16((x * 7 + y * 31 + seed * 1237) ^ (x * y + seed));
}

inline u32 rewind_test_argb(u16 word) { return g_painted.at(word); }

// Counts a frame and captures at once (interval 1).
inline void capture_with_colour(u16 word) {
    paint_display(word);
    psx_rewind_note_frame();
    psx_rewind_poll(&g_state_cpu, REWIND_TEST_PC);
}

inline void corrupt_snapshot(u32 tick) {
    size_t len = 0;
    u8 *snapshot = const_cast<u8 *>(rbe_snap_ring_peek(rewind_ring(), tick, &len));
    ASSERT_NE(snapshot, nullptr);
    snapshot[0] ^= 0xFF;  // the magic
}

class RewindMachine : public testing::Test {
protected:
    void SetUp() override {
        for (const char *v : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"})
            unsetenv(v);
        state_machine_reset();
        gpu_write_gp1(0x03000000u);  // display on
        g_state_cpu.pc = REWIND_TEST_PC;
        g_toasts.clear();
        psx_rewind_set_frontend(&rewind_test_frontend);
    }
    void TearDown() override {
        psx_rewind_reset();
        psx_rewind_set_frontend(nullptr);
    }
    static void configure_rewind(int interval, int depth) {
        psx_rewind_reset();
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(interval);
        psx_rewind_set_depth(depth);
        testing::internal::CaptureStderr();
        psx_rewind_configure(TEST_BIOS_CHECKSUM, TEST_ENTRY_PC);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(psx_rewind_enabled(), 1) << err;
    }
};
