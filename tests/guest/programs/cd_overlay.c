/* Loads code the way a game loads an overlay: one 2048-byte sector read by
   the CD-ROM controller into RAM by DMA channel 3, then called. A second
   sector with other code is then read over it and called too. */
#include "cd_io.h"
#include "cd_overlay.h"
#include "guest_abi.h"

#define REG32(a) (*(volatile unsigned *)(a))
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)
#define CD_MADR REG32(0x1F8010B0)
#define CD_BCR REG32(0x1F8010B4)
#define CD_CHCR REG32(0x1F8010B8)

static unsigned unexpected;

static void load_sector(unsigned char sect) {
    const unsigned char mode = 0x80;
    const unsigned char setloc[3] = {0x00, 0x02, sect};
    cd_command(0x0E, &mode, 1, &unexpected);
    cd_command(0x02, setloc, 3, &unexpected);
    cd_command(0x06, 0, 0, &unexpected);
    cd_wait_interrupt();
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    CD_MADR = CD_OVERLAY_DEST;
    CD_BCR = (1u << 16) | 512;
    CD_CHCR = 0x11000000;
    while (CD_CHCR & 0x01000000) {
    }
    CD_REG3 = 0x00;
    cd_command(0x09, 0, 0, &unexpected);
    cd_expect(2, &unexpected);
}

int main(void) {
    unsigned *results = (unsigned *)GUEST_RESULT_ADDR + GUEST_RESULT_FIRST;
    int (*overlay)(int) = (int (*)(int))CD_OVERLAY_DEST;
    I_MASK = 4;
    REG32(0x1F801070) = 0;
    DPCR |= 0x8000;
    load_sector(0x21);
    results[CD_OVERLAY_FIRST] = (unsigned)overlay(5);
    load_sector(0x22);
    results[CD_OVERLAY_SECOND] = (unsigned)overlay(5);
    ((unsigned *)GUEST_RESULT_ADDR)[GUEST_RESULT_COUNT] = 2;
    return 0x600D;
}
