// Stand-in until the DMA controller lands: registers read 0 and no transfer runs.
#include "dma.h"

int g_dma_exec_depth = 0;
u32 g_dma_initiator_pc = 0;
int g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;

u32 dma_read(u32) { return 0; }

void dma_write(u32, u32) {}

void dma_write_masked(u32, u32, u32) {}
