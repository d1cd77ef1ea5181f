/* Loads code the way a game loads an overlay: one 2048-byte sector read by
   the CD-ROM controller into RAM by DMA channel 3, then called. A second
   sector with other code is then read over it and called too. */
#include "cd_io.h"
#include "cd_overlay.h"
#include "guest_abi.h"

#define REG32(a) (*(volatile unsigned *)(a))
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)

static unsigned unexpected;

int main(void) {
    unsigned *results = (unsigned *)GUEST_RESULT_ADDR + GUEST_RESULT_FIRST;
    int (*overlay)(int) = (int (*)(int))CD_OVERLAY_DEST;
    I_MASK = 4;
    REG32(0x1F801070) = 0;
    DPCR |= 0x8000;
    cd_read_sector_dma(0x21, CD_OVERLAY_DEST, &unexpected);
    results[CD_OVERLAY_FIRST] = (unsigned)overlay(5);
    cd_read_sector_dma(0x22, CD_OVERLAY_DEST, &unexpected);
    results[CD_OVERLAY_SECOND] = (unsigned)overlay(5);
    ((unsigned *)GUEST_RESULT_ADDR)[GUEST_RESULT_COUNT] = 2;
    return 0x600D;
}
