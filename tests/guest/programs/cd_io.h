/* The CD-ROM controller's registers and the two steps the guest loaders here
   share: take the next interrupt (acknowledged, responses drained), and send
   a command then wait for its INT3, counting any other interrupt. */
#ifndef CD_IO_H
#define CD_IO_H

#define CD_INDEX (*(volatile unsigned char *)0x1F801800)
#define CD_REG1 (*(volatile unsigned char *)0x1F801801)
#define CD_REG2 (*(volatile unsigned char *)0x1F801802)
#define CD_REG3 (*(volatile unsigned char *)0x1F801803)
#define CD_I_STAT (*(volatile unsigned *)0x1F801070)

static unsigned cd_wait_interrupt(void) {
    unsigned flag;
    while (!(CD_I_STAT & 4)) {
    }
    CD_INDEX = 1;
    flag = CD_REG3 & 0x1F;
    CD_REG3 = 0x1F;
    CD_I_STAT = ~4u;
    CD_INDEX = 0;
    while (CD_INDEX & 0x20) (void)CD_REG1;
    return flag;
}

static void cd_expect(unsigned type, unsigned *unexpected) {
    while (cd_wait_interrupt() != type) ++*unexpected;
}

static void cd_command(unsigned char cmd, const unsigned char *params, int count, unsigned *unexpected) {
    int i;
    CD_INDEX = 0;
    for (i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    cd_expect(3, unexpected);
}

/* Moves the 2048 bytes of the sector the drive holds to dest by DMA channel 3. */
static inline void cd_dma_sector(unsigned dest) {
    volatile unsigned *const madr = (volatile unsigned *)0x1F8010B0;
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    madr[0] = dest;
    madr[1] = (1u << 16) | 512; /* BCR */
    madr[2] = 0x11000000;       /* CHCR: start, from the drive */
    while (madr[2] & 0x01000000) {
    }
    CD_REG3 = 0x00;
}

/* Reads the 2048-byte sector at 00:02:<sect> (sect in BCD) to dest by DMA
   channel 3, then pauses the drive. */
static inline void cd_read_sector_dma(unsigned char sect, unsigned dest, unsigned *unexpected) {
    const unsigned char mode = 0x80;
    const unsigned char setloc[3] = {0x00, 0x02, sect};
    cd_command(0x0E, &mode, 1, unexpected);
    cd_command(0x02, setloc, 3, unexpected);
    cd_command(0x06, 0, 0, unexpected);
    cd_expect(1, unexpected);
    cd_dma_sector(dest);
    cd_command(0x09, 0, 0, unexpected);
    cd_expect(2, unexpected);
}

#endif
