// A clean machine and a small driving loop for interpreter tests.
#pragma once

#include <initializer_list>
#include <string>

#include "cpu_state.h"
#include "psx_types.h"

// User RAM far from the kernel area, where loads take effect at once.
inline constexpr u32 TEST_CODE = 0x80100000u;
inline constexpr u32 TEST_DATA = 0x80180000u;

// memory_init with a blank (or the given) ROM, cycles and interrupts reset,
// no hooks, the instruction-cache model off; ctx reset with SR 0.
void interp_reset_machine(CPUState *ctx, const char *rom_path = nullptr);

// Writes words into guest memory at address (RAM or, for ROM addresses, the BIOS image).
void put_words(u32 address, std::initializer_list<u32> words);
u32 ram_word(u32 address);
void set_ram_word(u32 address, u32 value);

struct InterpRun {
    u32 pc;           // where the loop stopped
    u64 instructions; // instructions executed by the loop
    bool refused;
    bool done;        // the guest result block says DONE
};

// Runs from pc until pc reaches stop, an instruction is refused, the guest
// result block reports DONE (when watch_result) or max instructions ran.
InterpRun interp_run(CPUState *ctx, u32 pc, u32 stop, u64 max, bool watch_result = false);

// An initialised mod runtime whose committed plan holds the one plugin `id`,
// its hooks (registered beforehand under that id) activated as a session
// start activates them. interp_test_hooks_clear leaves no hook installed.
void interp_test_hook_plan(const char *id);
void interp_test_hooks_clear();
