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

// Whether the code around pc compares against both screen width and height.
bool ws_cull_site(u32 pc);
// Backdrop scroll sites among the `n` words of a window starting at physical
// address `base`: kind 0 none, 1 left, 2 right; `value_out` the pair's spacing.
int psx_ws_backdrop_kind_at(const u32 *words, int n, u32 base, u32 pc, s16 *value_out);
// A code word for the sxy fold check; all ones outside main RAM.
u32 sxy_fold_word(u32 addr);
