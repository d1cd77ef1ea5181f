/* Waits out a disc change the way a multi-disc game does: Getstat, then the
   shell-open INT5 when the disc is swapped, Getstat polls until the lid has
   closed (the shell bit reported once), then a sector of the new disc read
   by DMA channel 3. */
#include "cd_lid.h"
#include "guest_abi.h"

#define REG8(a) (*(volatile unsigned char *)(a))
#define REG32(a) (*(volatile unsigned *)(a))
#define CD_INDEX REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)
#define CD_MADR REG32(0x1F8010B0)
#define CD_BCR REG32(0x1F8010B4)
#define CD_CHCR REG32(0x1F8010B8)

static unsigned *results;
static unsigned char response[16];

/* Waits for an interrupt, acknowledges it and keeps its response. */
static unsigned wait_interrupt(void) {
    unsigned flag;
    int n = 0;
    while (!(I_STAT & 4)) {
    }
    CD_INDEX = 1;
    flag = CD_REG3 & 0x1F;
    CD_REG3 = 0x1F;
    I_STAT = ~4u;
    CD_INDEX = 0;
    while (CD_INDEX & 0x20) {
        unsigned char b = CD_REG1;
        if (n < 16) response[n++] = b;
    }
    return flag;
}

static unsigned command(unsigned char cmd, const unsigned char *params, int count) {
    int i;
    CD_INDEX = 0;
    for (i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    return wait_interrupt();
}

static unsigned getstat(void) {
    command(0x01, 0, 0);
    return response[0];
}

int main(void) {
    const unsigned char mode = 0x80;
    const unsigned char setloc[3] = {0x00, 0x02, CD_LID_MSF_SECT};
    unsigned stat;
    unsigned polls = 0;
    results = (unsigned *)GUEST_RESULT_ADDR + GUEST_RESULT_FIRST;
    I_MASK = 4;
    I_STAT = 0;
    DPCR |= 0x8000;

    results[CD_LID_STAT_BEFORE] = getstat();
    ((volatile unsigned *)GUEST_RESULT_ADDR)[CD_LID_PHASE_INDEX] = 1;
    results[CD_LID_INT5_FLAG] = wait_interrupt();
    results[CD_LID_INT5_BYTE0] = response[0];
    results[CD_LID_INT5_BYTE1] = response[1];

    do {
        stat = getstat();
        ++polls;
    } while (!(stat & 0x02));
    results[CD_LID_OPEN_POLLS] = polls;
    results[CD_LID_STAT_CLOSED] = stat;
    results[CD_LID_STAT_AFTER] = getstat();

    command(0x0E, &mode, 1);
    command(0x02, setloc, 3);
    command(0x06, 0, 0);
    results[CD_LID_SECTOR_IRQ] = wait_interrupt();
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    CD_MADR = CD_LID_DEST;
    CD_BCR = (1u << 16) | 512;
    CD_CHCR = 0x11000000;
    while (CD_CHCR & 0x01000000) {
    }
    CD_REG3 = 0x00;
    command(0x09, 0, 0);
    wait_interrupt();
    ((unsigned *)GUEST_RESULT_ADDR)[GUEST_RESULT_COUNT] = CD_LID_RESULTS;
    return 0x600D;
}
