// Precise slices: a compiled block that an interrupt or device event falls
// inside is stepped by the interpreter, with one interrupt check between
// instructions, and the compiled function returns to the dispatcher.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// Tested inline by generated code before every block.
extern s32 g_psx_precise_slice;
// 1 while a slice runs.
extern s32 g_precise_mode;
extern u64 g_slice_fired;
extern u64 g_slice_irq_taken;

// Last slice and its exit record.
extern u32 g_slice_entry_deliverable;
extern u32 g_slice_last_block;
extern u32 g_slice_last_first_pc;
extern u32 g_slice_last_first_insn;
extern u32 g_slice_last_istat;
extern u32 g_slice_last_imask;
extern u32 g_slice_last_sr;
extern u32 g_slice_last_committed;
// 1 left the block, 2 refused instruction, 3 bail, 4 iteration cap.
extern u32 g_slice_exit_reason;
extern u32 g_slice_exit_iter;
extern u32 g_slice_exit_want;
extern u32 g_slice_exit_pc;
extern u32 g_slice_exit_dispatchable;
extern u32 g_slice_exit_dirty;
extern u32 g_slice_exit_in_text;

// g_psx_precise_slice = PSX_PRECISE_SLICE begins with "1"; returns it.
int psx_precise_slice_init_from_env();
// 0: run the compiled block. 1: the slice ran the code and ctx->pc holds where
// to continue; the compiled function returns to the dispatcher at once.
int psx_slice_block_impl(CPUState *ctx, u32 block_pc, u32 block_cycles, int force);

void dirty_ram_slice_reset_for_boot();
