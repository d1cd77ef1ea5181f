/* Reads sectors from the CD-ROM controller the way a game's loader does:
   Setmode, Setloc and ReadN through the four registers, then for each sector
   wait for INT1 in I_STAT, acknowledge, set the request bit and move the
   sector into RAM by DMA channel 3. Once with 2048-byte and once with
   2340-byte sectors; a Pause ends each read.
   Results: per pass, the interrupt type of each sector and the CHCR read back
   after its transfer; last, the count of unexpected interrupts. */
#include "cd_dma.h"
#include "cd_io.h"
#include "guest_abi.h"

#define REG32(a) (*(volatile unsigned *)(a))
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)
#define CD_MADR REG32(0x1F8010B0)
#define CD_BCR REG32(0x1F8010B4)
#define CD_CHCR REG32(0x1F8010B8)

static unsigned *results;
static unsigned result_count;
static unsigned unexpected;

static void put(unsigned value) { results[result_count++] = value; }

static void read_pass(unsigned char mode, unsigned destination, unsigned words) {
    const unsigned char setloc[3] = {CD_DMA_MSF_MIN, CD_DMA_MSF_SEC, CD_DMA_MSF_SECT};
    int sector;
    cd_command(0x0E, &mode, 1, &unexpected);
    cd_command(0x02, setloc, 3, &unexpected);
    cd_command(0x06, 0, 0, &unexpected);
    for (sector = 0; sector < CD_DMA_SECTORS; ++sector) {
        put(cd_wait_interrupt());
        CD_INDEX = 0;
        CD_REG3 = 0x80;
        CD_MADR = destination + (unsigned)sector * CD_DMA_STRIDE;
        CD_BCR = (1u << 16) | words;
        CD_CHCR = 0x11000000;
        while (CD_CHCR & 0x01000000) {
        }
        put(CD_CHCR);
        CD_REG3 = 0x00;
    }
    cd_command(0x09, 0, 0, &unexpected);
    cd_expect(2, &unexpected);
}

int main(void) {
    results = (unsigned *)GUEST_RESULT_ADDR + GUEST_RESULT_FIRST;
    I_MASK = 4;
    I_STAT = 0;
    DPCR |= 0x8000;
    read_pass(0x80, CD_DMA_DEST_USER, 512);
    read_pass(0xA0, CD_DMA_DEST_WHOLE, 585);
    put(unexpected);
    ((unsigned *)GUEST_RESULT_ADDR)[GUEST_RESULT_COUNT] = result_count;
    return 0x600D;
}
