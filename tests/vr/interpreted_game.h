// The plug-ins' hooks on interpreted game code: synthetic routines placed at
// the hooked addresses in RAM, run by the interpreter under the dispatcher,
// with the plug-in activated through the mod runtime as a session does.
#pragma once

#include <initializer_list>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "interp_test_util.h"
#include "mips_asm.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_ports.h"

namespace interpreted_game {

inline constexpr u32 kStop = 0x801F0000u;  // where the test's call returns to
inline constexpr u32 kStack = 0x801FE000u;
inline constexpr u32 A0 = 4, T0 = 8, T1 = 9, S0 = 16, RA = 31;

// A blank machine whose guest code only the interpreter runs. Guest RAM is
// cleared: set the world up afterwards.
inline void start_machine(CPUState *ctx) {
    interp_reset_machine(ctx);
    psx_bios_activate(psx_bios_bundled());
    dirty_ram_dispatch_reset_for_boot();
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
}

inline void stop_machine() {
    interp_test_hooks_clear();
    dirty_ram_dispatch_reset_for_boot();
    psx_set_core_hooks(nullptr);
}

// A routine that returns at once, at each address.
inline void returning_routines(std::initializer_list<u32> addresses) {
    for (u32 at : addresses) put_words(at, {mips::jr(RA), mips::nop()});
}

inline void put_code(u32 at, const std::vector<u32> &words) {
    for (u32 w : words) {
        put_words(at, {w});
        at += 4;
    }
}

// Runs the code at `at` as a call the dispatcher makes, returning to kStop.
inline void run_call(CPUState *ctx, u32 at) {
    ctx->gpr[29] = kStack;
    ctx->gpr[RA] = kStop;
    psx_dispatch_call(ctx, at, kStop);
}

}  // namespace interpreted_game
