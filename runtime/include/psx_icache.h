// Timing the translation cannot fix in advance: the 4 KiB instruction cache
// (for code fetched one instruction at a time), and the busy time of the
// multiply/divide unit and the GTE.
#pragma once

#include "cpu_state.h"
#include "psx_interp_gate.h"
#include "psx_types.h"

// One tag word per cached instruction word: 256 lines of 4 words.
extern u32 g_psx_icache_tv[1024];
struct PsxIcacheOffRule {
    static constexpr bool closes(int active) { return active <= 0; }
};
extern PsxGateSwitch<int, PSX_GATE_ICACHE_OFF, PsxIcacheOffRule> g_psx_icache_active;

void psx_icache_reset();
int psx_icache_enabled();
void psx_icache_fetch(CPUState *cpu, u32 pc);
void psx_icache_fetch_miss(CPUState *cpu, u32 pc);
void psx_icache_fetch_fn(CPUState *cpu, u32 pc);
// A store made while SR cache isolation is on goes here instead of memory.
void psx_icache_isc_store(u32 cache_ctrl, u32 address, u32 value);

int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();

u32 psx_mult_latency_s(s32 x);
u32 psx_mult_latency_u(u32 x);
u32 psx_gte_cmd_latency(u32 cmd);

void psx_muldiv_set(CPUState *cpu, u32 latency);
void psx_muldiv_stall(CPUState *cpu);
u64 psx_gte_set(CPUState *cpu, u32 latency);
void psx_gte_stall(CPUState *cpu);
void psx_gte_read(CPUState *cpu, u32 reg);
