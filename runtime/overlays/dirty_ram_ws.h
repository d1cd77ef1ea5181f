// Widescreen adjustments of interpreted instructions at configured guest sites.
#pragma once

#include "cpu_state.h"
#include "psx_interp_gate.h"
#include "psx_types.h"

// Non-zero while any site table or backdrop classification is live; the
// interpreter asks the functions below only then.
inline constexpr int &g_dirty_ram_ws_live = g_psx_interp_gate.ws_live;

// The branch condition computed so far, adjusted at a site.
int dirty_ram_ws_branch(CPUState *ctx, u32 pc, u32 insn, int taken);
// A result about to be written (ALU result, loaded value, stored half-word).
u32 dirty_ram_ws_result(CPUState *ctx, u32 pc, u32 insn, u32 result);
// ADDI, ADDIU, ADDU, OR at a backdrop site: 1 when it wrote the destination itself.
int dirty_ram_ws_backdrop(CPUState *ctx, u32 pc, u32 insn);
