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

#endif
