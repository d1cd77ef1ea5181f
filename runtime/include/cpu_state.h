// The guest R3000A register context. Its layout is an ABI shared with generated
// translation units and separately compiled overlay and BIOS-module libraries:
// never reorder or resize a field.
#pragma once

#include <cstddef>

#include "psx_types.h"

using PsxReadFn = u32 (*)(u32 address);
using PsxWriteFn = void (*)(u32 address, u32 value);

inline constexpr u32 PSX_RESET_VECTOR = 0xBFC00000u;
inline constexpr u32 PSX_SR_IEC = 0x00000001u;  // interrupts enabled
inline constexpr u32 PSX_SR_ISC = 0x00010000u;  // cache isolation
inline constexpr u32 PSX_SR_BEV = 0x00400000u;  // boot exception vectors
inline constexpr int PSX_COP0_SR = 12;
inline constexpr int PSX_COP0_CAUSE = 13;
inline constexpr int PSX_COP0_EPC = 14;
inline constexpr u8 PSX_LOAD_NO_REG = 32;

struct CPUState {
    u32 gpr[32];
    u32 pc;  // resume cell: 0 = returned normally, else the address to continue at
    u32 hi;
    u32 lo;
    u32 cop0[32];
    u32 cop2_data[32];
    u32 cop2_ctrl[32];
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;
    PsxWriteFn write_half;
    PsxReadFn read_byte;
    PsxWriteFn write_byte;
    u64 muldiv_ready_cycle;
    u64 gte_ready_cycle;
    u8 load_absorb[33];
    u8 load_absorb_which;
    u8 load_last_reg;
    u8 load_pending_reg;
    u32 load_pending_absorb;
};

static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, cop2_data) == 268);
static_assert(offsetof(CPUState, cop2_ctrl) == 396);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_word) == 536);
static_assert(offsetof(CPUState, read_half) == 544);
static_assert(offsetof(CPUState, write_half) == 552);
static_assert(offsetof(CPUState, read_byte) == 560);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_ready_cycle) == 576);
static_assert(offsetof(CPUState, gte_ready_cycle) == 584);
static_assert(offsetof(CPUState, load_absorb) == 592);
static_assert(offsetof(CPUState, load_absorb_which) == 625);
static_assert(offsetof(CPUState, load_last_reg) == 626);
static_assert(offsetof(CPUState, load_pending_reg) == 627);
static_assert(offsetof(CPUState, load_pending_absorb) == 628);
static_assert(sizeof(CPUState) == 632);

inline constexpr std::size_t PSX_CPU_SECTION_BYTES = 524;
inline constexpr std::size_t PSX_CPU_TIMING_SECTION_BYTES = 48;

// Clears the context and sets the reset values: scoreboard empty, memory
// callbacks installed, pc at the reset vector and SR with boot vectors on.
// Also resets the instruction-cache model and points the memory map's SR and
// the interrupt module's Cause at this context.
void psx_cpu_reset(CPUState *ctx);

// CPU savestate section: 131 little-endian words (registers through the last
// GTE control register). The section never carries the callbacks.
void psx_cpu_section_save(const CPUState *ctx, u8 out[PSX_CPU_SECTION_BYTES]);
// 1 on success; 0 (with a message, context untouched) for a wrong size.
int psx_cpu_section_load(CPUState *ctx, const u8 *data, std::size_t size);

// CPU timing section: ready cycles as remainders from the current guest cycle
// and the load-delay scoreboard.
void psx_cpu_timing_save(const CPUState *ctx, u8 out[PSX_CPU_TIMING_SECTION_BYTES]);
int psx_cpu_timing_load(CPUState *ctx, const u8 *data, std::size_t size);
// Set by a successful timing load; the cycle model's post-restore step reads
// and clears it, resetting the timing state when a state carried none.
int psx_cpu_timing_was_restored();
void psx_cpu_timing_clear_restored();
void psx_cpu_timing_reset(CPUState *ctx, u64 now);
