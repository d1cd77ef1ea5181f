// DMA controller.
#pragma once

#include "psx_types.h"

u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
void dma_write_masked(u32 address, u32 value, u32 mask);

// Above 0 while a transfer executes; its stores count as DMA stores.
extern int g_dma_exec_depth;
// Guest pc that started the running transfer (0 = unknown).
extern u32 g_dma_initiator_pc;
// The running transfer's channel (-1 when idle), MADR and BCR.
extern int g_dma_cur_ch;
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
