// A scripted clock for the render thread while frame generation runs: the
// test moves it, so each tick of a series runs at its due time and the
// thread is idle whenever the guest runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gl_internal.h"
#include "render_thread.h"

struct FgScriptedClock {
    static constexpr u64 kStart = 10000000000ull;
    static constexpr double kVblankNs = 1e9 / 59.94;
    static std::atomic<u64> &now_ns() {
        static std::atomic<u64> now{kStart};
        return now;
    }
    static u64 now() { return now_ns().load(); }
    // The time of vertical blank n.
    static u64 vblank(u64 n) { return kStart + u64(double(n) * kVblankNs); }
    // Runs every tick due before `until` at its due time. Two records that the
    // executor ignores wake the render thread; its tick runs before the second.
    static void ticks_before(u64 until) {
        for (int guard = 0; guard < 16 && s_fg_pending && s_fg_due < until; ++guard) {
            now_ns() = std::max(now(), s_fg_due);
            for (int i = 0; i < 2; ++i)
                if (void *p = rt_cmd_begin(RT_UNUSED_35, 0, 4)) {
                    std::memset(p, 0, 4);
                    rt_cmd_commit();
                }
            rt_drain();
        }
    }
};
