/* The BIOS's sector read called the way the BIOS itself calls it, with the
   program standing in for the kernel's CD routines: A0 0x78 (seek) and 0x7E
   (read) drive the controller's registers and DMA channel 3 and signal the
   outcome on the kernel events whose handles the BIOS keeps at 0x4BE0
   (complete) and 0x4BD4 (error); TestEvent is left to the BIOS layer. */
#include "cd_job.h"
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

#define CLASS_COMPLETE 0xF0000003u
#define CLASS_ERROR 0xF0000004u

#define B0_STUB(name, fn)                                                                          \
    __asm__(".text\n.set noreorder\n.globl " #name "\n" #name ":\n li $t2, 0xB0\n jr $t2\n li $t1, " \
            #fn "\n.set reorder\n");
B0_STUB(deliver_event, 0x07)
B0_STUB(open_event, 0x08)
B0_STUB(enable_event, 0x0C)
unsigned deliver_event(unsigned cls, unsigned spec);
unsigned open_event(unsigned cls, unsigned spec, unsigned mode, unsigned handler);
unsigned enable_event(unsigned handle);

/* The BIOS's read routine. */
unsigned (*const read_sectors)(unsigned count, unsigned lba, unsigned dest) =
    (unsigned (*)(unsigned, unsigned, unsigned))0xBFC03A78u;

/* The A0 table: the two CD routines and SystemError. */
__asm__(".text\n.set noreorder\n.globl own_a0\nown_a0:\n"
        " li $t2, 0x78\n beq $t1, $t2, cd_seek\n nop\n"
        " li $t2, 0x7E\n beq $t1, $t2, cd_read\n nop\n"
        " j system_error\n nop\n.set reorder\n");
void own_a0(void);

static volatile unsigned *results;
static unsigned error_count;

void system_error(unsigned kind, unsigned code) {
    if (kind == 'D' && error_count < CD_JOB_MAX_CODES) results[CD_JOB_R_CODES + error_count] = code;
    ++error_count;
}

static unsigned char response[16];

/* The interrupt type, with the response bytes kept in `response`. */
static unsigned wait_interrupt(void) {
    unsigned flag, n = 0;
    while (!(I_STAT & 4)) {
    }
    CD_INDEX = 1;
    flag = CD_REG3 & 0x1F;
    CD_REG3 = 0x1F;
    I_STAT = ~4u;
    CD_INDEX = 0;
    while (CD_INDEX & 0x20) {
        const unsigned char byte = CD_REG1;
        if (n < sizeof response) response[n++] = byte;
    }
    return flag;
}

static unsigned from_bcd(unsigned char v) { return (v >> 4) * 10 + (v & 15); }

/* 1 when the command was acknowledged. */
static int command(unsigned char cmd, const unsigned char *params, int count) {
    int i;
    CD_INDEX = 0;
    for (i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    return wait_interrupt() == 3;
}

/* A seek past the lead-out (the drive reports whole seconds) is signalled on the error event. */
unsigned cd_seek(const unsigned char *position) {
    const unsigned char whole_disc = 0;
    if (!command(0x14, &whole_disc, 1)) return 0;
    if (from_bcd(position[0]) * 60 + from_bcd(position[1]) > from_bcd(response[1]) * 60 + from_bcd(response[2])) {
        deliver_event(CLASS_ERROR, 0x20);
        return 1;
    }
    if (!command(0x02, position, 3)) return 0;
    if (!command(0x15, 0, 0)) return 0;
    deliver_event(wait_interrupt() == 2 ? CLASS_COMPLETE : CLASS_ERROR, 0x20);
    return 1;
}

unsigned cd_read(unsigned count, unsigned dest, unsigned mode) {
    unsigned char m = (unsigned char)mode;
    unsigned sector;
    if (!command(0x0E, &m, 1)) return 0;
    if (!command(0x06, 0, 0)) return 0;
    for (sector = 0; sector < count; ++sector) {
        if (wait_interrupt() != 1) {
            command(0x09, 0, 0);
            deliver_event(CLASS_ERROR, 0x20);
            return 1;
        }
        CD_INDEX = 0;
        CD_REG3 = 0x80;
        CD_MADR = dest + sector * 2048;
        CD_BCR = (1u << 16) | 512;
        CD_CHCR = 0x11000000;
        while (CD_CHCR & 0x01000000) {
        }
        CD_REG3 = 0x00;
    }
    command(0x09, 0, 0);
    wait_interrupt();
    deliver_event(CLASS_COMPLETE, 0x20);
    return 1;
}

int main(void) {
    volatile unsigned *kernel = (volatile unsigned *)0x80000000u;
    volatile unsigned *table = (volatile unsigned *)CD_JOB_EVENT_TABLE;
    const unsigned target = (unsigned)own_a0;
    unsigned i, complete, error;
    results = (volatile unsigned *)GUEST_RESULT_ADDR + GUEST_RESULT_FIRST;

    kernel[0xA0 / 4] = 0x3C080000u | ((target + 0x8000u) >> 16);
    kernel[0xA4 / 4] = 0x25080000u | (target & 0xFFFFu);
    kernel[0xA8 / 4] = 0x01000008u;
    kernel[0xAC / 4] = 0;
    kernel[0x120 / 4] = CD_JOB_EVENT_TABLE;
    kernel[0x124 / 4] = 4 * 28;
    for (i = 0; i < 4 * 7; ++i) table[i] = 0;
    complete = open_event(CLASS_COMPLETE, 0x20, 0x2000, 0);
    error = open_event(CLASS_ERROR, 0x20, 0x2000, 0);
    enable_event(complete);
    enable_event(error);
    kernel[0x4BE0 / 4] = complete;
    kernel[0x4BD4 / 4] = error;
    kernel[0x4BD8 / 4] = open_event(0xF0000005u, 0x20, 0x2000, 0);

    I_MASK = 0;
    I_STAT = 0;
    DPCR |= 0x8000;
    results[CD_JOB_R_READ] = read_sectors(CD_JOB_SECTORS, CD_JOB_LBA, CD_JOB_DEST);
    results[CD_JOB_R_PAST_END] = read_sectors(1, CD_JOB_PAST_END, CD_JOB_DEST + 0x10000);
    results[CD_JOB_R_ERRORS] = error_count;
    ((volatile unsigned *)GUEST_RESULT_ADDR)[GUEST_RESULT_COUNT] = CD_JOB_R_CODES + CD_JOB_MAX_CODES;
    return 0x600D;
}
