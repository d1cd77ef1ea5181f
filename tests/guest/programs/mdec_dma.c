/* Movie decoder by DMA: channel 0 carries the tables and two decode commands
   in, channel 1 carries the pixels out; channel 0 must wait while the first
   decode's output is still unread. */
#include "guest_abi.h"
#include "mdec_dma.h"

/* Runs both decoder DMA channels at once and polls until each has finished, then stores the stall
   count and final register values as results. The transfer lengths come from the two header words
   ahead of the input. Both channels must be started before the polling, since input stalls until
   output is drained. */
#define REG(a) (*(volatile unsigned *)(a))
#define MDEC_CONTROL 0x1F801824
#define DMA0_MADR 0x1F801080
#define DMA0_BCR 0x1F801084
#define DMA0_CHCR 0x1F801088
#define DMA1_MADR 0x1F801090
#define DMA1_BCR 0x1F801094
#define DMA1_CHCR 0x1F801098
#define DPCR 0x1F8010F0
#define BUSY 0x01000000

int main(void) {
    const unsigned *header = (const unsigned *)MDEC_DMA_IN;
    const unsigned in_words = header[0], out_words = header[1];
    unsigned *block = (unsigned *)GUEST_RESULT_ADDR;
    unsigned waits = 0;

    REG(MDEC_CONTROL) = 0x80000000;
    REG(MDEC_CONTROL) = 0x60000000;
    REG(DPCR) = REG(DPCR) | 0x88;
    REG(DMA0_MADR) = MDEC_DMA_IN + 8;
    /* Block count in the high half, block size in the low: 96 words give 3 blocks of 32. */
    REG(DMA0_BCR) = ((in_words / MDEC_DMA_BLOCK) << 16) | MDEC_DMA_BLOCK;
    REG(DMA1_MADR) = MDEC_DMA_OUT;
    REG(DMA1_BCR) = ((out_words / MDEC_DMA_BLOCK) << 16) | MDEC_DMA_BLOCK;
    REG(DMA0_CHCR) = 0x01000201;
    REG(DMA1_CHCR) = 0x01000200;
    while (REG(DMA1_CHCR) & BUSY) {
        /* Status bit 31 is set when the output FIFO is empty, so a clear bit with channel 0 still
           busy counts as one wait. */
        if ((REG(DMA0_CHCR) & BUSY) && !(REG(MDEC_CONTROL) & 0x80000000)) ++waits;
    }
    while (REG(DMA0_CHCR) & BUSY) {
    }

    block[GUEST_RESULT_FIRST + 0] = waits;
    block[GUEST_RESULT_FIRST + 1] = REG(MDEC_CONTROL);
    block[GUEST_RESULT_FIRST + 2] = REG(DMA0_CHCR);
    block[GUEST_RESULT_FIRST + 3] = REG(DMA0_MADR);
    block[GUEST_RESULT_FIRST + 4] = REG(DMA1_CHCR);
    block[GUEST_RESULT_FIRST + 5] = REG(DMA1_MADR);
    block[GUEST_RESULT_COUNT] = 6;
    return 0x600D;
}
