// The interpreter's shortcuts change nothing a guest or the machine can see:
// whole programs end with the same registers, RAM, cycle count and
// instruction count with the shortcuts on as with the plain steps only.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <cstring>
#include <vector>

#include "cdrom.h"
#include "cpu_state.h"
#include "demo_session.h"
#include "dirty_ram.h"
#include "dirty_ram_interp.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "guest_abi.h"
#include "guest_result.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sw_renderer.h"
#include "timers.h"

namespace {

// Boots a guest ROM twice, once with the interpreter, cycle-counting, timer and CD-ROM shortcuts
// switched off and once with them on, and requires both runs to end in the same machine state.
// boot sets the global switches, runs the session to its end and copies what it left into an
// EndState, which expect_same compares member by member. The emulator's state is global, so the
// runs go one after the other and each result has to be copied out before the next boot. Two
// callbacks, reached through globals, feed the run: one logs the cycle of each exception entry,
// the other ends a demo run after a set number of frames.
struct EndState {
    std::array<u32, 32> gpr{};
    std::array<u32, 32> cop0{};
    u32 hi = 0, lo = 0;
    u64 cycles = 0;
    u64 instructions = 0;
    u32 kind = 0;
    std::vector<u8> ram;
    std::vector<u16> vram;
    std::vector<u32> marks;  // executed and dispatched words and pages
    // The timed devices: interrupt lines, root counters, vblank counter and
    // when each interrupt was taken.
    std::vector<u64> devices;
};

int g_frames = 0;
int g_stop_after = 0;
std::vector<u64> g_entry_cycles;
void (*g_chained_entry_note)() = nullptr;

// Logs the cycle count first, then passes the call on to the hook it displaced, if there was one.
void note_entry() {
    g_entry_cycles.push_back(psx_get_cycle_count());
    if (g_chained_entry_note) g_chained_entry_note();
}

// Counts before comparing, so a limit of 600 asks for the end on the 600th vertical blank.
void count_frame() {
    if (++g_frames >= g_stop_after) psx_request_return_to_lobby();
}

// Boots rom from the reset vector; frames > 0 runs the demo from `disc` with
// the GPU and the CD-ROM controller for that many vertical blanks, otherwise
// until the result block is done.
EndState boot(const char *rom, bool fast, int frames, const char *disc = nullptr) {
    // Each switch is written for both values of fast, so a run does not inherit the setting of the
    // one before.
    g_dirty_ram_fast_paths = fast ? 1 : 0;
    g_psx_counting_lag = fast ? 1 : 0;
    g_psx_horizon_cache = fast ? 1 : 0;
    g_psx_quiet_step = fast ? 1 : 0;
    g_psx_timers_lag = fast ? 1 : 0;
    g_cdrom_idle_step = fast ? 1 : 0;
    g_dirty_ram_skip_clear_maps = fast ? 1 : 0;
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    EndState end;
    if (frames > 0) {
        gpu_set_services(nullptr);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        sw_renderer_set_scale(1);
        gpu_init();
    }
    // A failed prepare returns a default EndState with zero counts and empty vectors. Two of those
    // compare equal, which is why the tests also check that the plain run did real work.
    if (!(frames > 0 ? demo_session_prepare(&ctx, rom, disc) : psx_session_prepare(&ctx, rom))) return end;
    // The log is shared by all boots; without the clear, the second run's list would begin with
    // the first run's entries.
    g_entry_cycles.clear();
    // Read after the prepare call, so the hook in place by then is the one chained.
    g_chained_entry_note = g_psx_hooks.ls_note_exception_entry;
    g_psx_hooks.ls_note_exception_entry = note_entry;
    if (frames > 0) {
        g_frames = 0;
        g_stop_after = frames;
        gpu_set_vblank_callback(count_frame);
    } else {
        g_psx_hooks.debug_server_poll = guest_end_when_done;
    }
    // The counter is global and not reset here, so the run's own count is the difference taken
    // after it ends.
    const u64 before = g_dirty_ram_insns_run;
    end.kind = psx_session_run(&ctx);
    gpu_set_vblank_callback(nullptr);
    psx_set_core_hooks(nullptr);
    g_dirty_ram_fast_paths = 1;
    g_psx_counting_lag = 1;
    g_psx_horizon_cache = 1;
    g_psx_quiet_step = 1;
    g_psx_timers_lag = 1;
    g_cdrom_idle_step = 1;
    g_dirty_ram_skip_clear_maps = 1;
    std::memcpy(end.gpr.data(), ctx.gpr, sizeof ctx.gpr);
    std::memcpy(end.cop0.data(), ctx.cop0, sizeof ctx.cop0);
    end.hi = ctx.hi;
    end.lo = ctx.lo;
    end.cycles = psx_get_cycle_count();
    end.instructions = g_dirty_ram_insns_run - before;
    end.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_2MB);
    // The four maps are joined in a fixed order, the last being three times the length of the
    // first.
    for (const auto &[map, words] : {std::pair{g_dirty_ram_exec_pc_bitmap, DIRTY_RAM_EXEC_PC_BITMAP_WORDS},
                                     std::pair{g_dirty_ram_exec_page_bitmap, DIRTY_RAM_EXEC_PAGE_BITMAP_WORDS},
                                     std::pair{g_dirty_ram_dispatch_pc_bitmap, DIRTY_RAM_EXEC_PC_BITMAP_WORDS},
                                     std::pair{g_dirty_ram_dispatch_seg_bitmap, 3 * DIRTY_RAM_EXEC_PC_BITMAP_WORDS}})
        end.marks.insert(end.marks.end(), map, map + words);
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    // Six values per timer fill indexes 0 to 17: a mismatch at index 13 is timer 2's mode, 2 * 6 +
    // 1. The nine interrupt values follow at 18 to 26, and the exception entry cycles start at 27.
    for (int i = 0; i < 3; ++i) end.devices.insert(end.devices.end(), {counts[i], modes[i], targets[i], toggles[i], fracs[i], g_timer_irq_fired[i]});
    PsxInterruptStats stats{};
    psx_interrupt_stats(&stats);
    end.devices.insert(end.devices.end(), {g_i_stat, g_i_mask, interrupts_get_cycles_since_vblank(), interrupts_cosim_hash(0),
                                           stats.deliveries, stats.vblank_deliveries, stats.cdrom_deliveries,
                                           stats.vblank_raises, psx_last_irq_check_cycle()});
    end.devices.insert(end.devices.end(), g_entry_cycles.begin(), g_entry_cycles.end());
    if (frames > 0) {
        const u16 *vram = gpu_get_vram();
        // Copies 1024 * 512 halfwords, 1 MiB. Runs without frames leave vram empty, so it compares
        // equal there.
        end.vram.assign(vram, vram + 1024 * 512);
    }
    return end;
}

void expect_same(const EndState &plain, const EndState &fast) {
    EXPECT_EQ(fast.kind, plain.kind);
    EXPECT_EQ(fast.gpr, plain.gpr);
    EXPECT_EQ(fast.cop0, plain.cop0);
    EXPECT_EQ(fast.hi, plain.hi);
    EXPECT_EQ(fast.lo, plain.lo);
    EXPECT_EQ(fast.cycles, plain.cycles);
    EXPECT_EQ(fast.instructions, plain.instructions);
    // The large vectors are compared inside EXPECT_TRUE, so a mismatch prints the short message
    // and not their contents.
    EXPECT_TRUE(fast.ram == plain.ram) << "RAM differs";
    EXPECT_TRUE(fast.vram == plain.vram) << "VRAM differs";
    EXPECT_TRUE(fast.marks == plain.marks) << "executed-code marks differ";
    EXPECT_EQ(fast.devices, plain.devices) << "timed device state differs";
}

TEST(FastPaths, GuestProgramsEndInTheSameStateAsWithThePlainSteps) {
    struct Case {
        const char *name;
        const char *rom;
    };
    const std::vector<Case> cases = {
#ifdef VX_GUEST_C_SUITE_ROM
        {"c_suite", VX_GUEST_C_SUITE_ROM},
#endif
#ifdef VX_GUEST_GTE_SUITE_ROM
        {"gte_suite", VX_GUEST_GTE_SUITE_ROM},
#endif
#ifdef VX_GUEST_SMC_ROM
        {"smc", VX_GUEST_SMC_ROM},
#endif
#ifdef VX_GUEST_BENCH_LOOP_ROM
        {"bench_loop", VX_GUEST_BENCH_LOOP_ROM},
#endif
    };
    // Each entry depends on its ROM macro; with none defined the loop would compare nothing and
    // still pass.
    if (cases.empty()) GTEST_SKIP() << "guest toolchain not available";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EndState plain = boot(c.rom, false, 0);
        // The status is read straight after each boot, as guest_result_word is not told which run
        // is meant.
        ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE) << "the plain run finished";
        const EndState fast = boot(c.rom, true, 0);
        ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE) << "the fast run finished";
        EXPECT_GT(plain.instructions, 1000u);
        expect_same(plain, fast);
    }
}

TEST(FastPaths, DemoRunsSixHundredFramesIdentically) {
#ifndef VX_DEMO_OUT
    GTEST_SKIP() << "guest toolchain not available";
#else
    const char *disc = VX_DEMO_OUT "/vexilcast_demo.cue";
    const EndState plain = boot(VX_DEMO_OUT "/demo.rom", false, 600, disc);
    const EndState fast = boot(VX_DEMO_OUT "/demo.rom", true, 600, disc);
    // Only the plain run's kind is checked here; expect_same then holds the fast run to it.
    ASSERT_EQ(plain.kind, u32(PSX_SCHED_LOBBY));
    // The bound is 300,000,000 cycles, which still fits in 32 bits; 600 full frames come to about
    // 338,688,000.
    EXPECT_GT(plain.cycles, 600u * 500000u) << "about 564,480 cycles a frame";
    expect_same(plain, fast);
#endif
}

}  // namespace
