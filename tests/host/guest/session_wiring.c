/* A short program for the session tests: the video standard the console
   powered on with, the pace of a CD read before and after the game's entry
   is called, the pad's motors driven for a few
   fields, then some idle fields; it ends the way suite_end does, so the exit
   trace holds the result block. */
#include "cd_io.h"
#include "guest_abi.h"
#include "session_wiring.h"

#define REG8(a) (*(volatile unsigned char *)(a))
#define REG16(a) (*(volatile unsigned short *)(a))
#define REG32(a) (*(volatile unsigned *)(a))
#define SIO_DATA REG8(0x1F801040)
#define SIO_STAT REG16(0x1F801044)
#define SIO_MODE REG16(0x1F801048)
#define SIO_CTRL REG16(0x1F80104A)
#define SIO_BAUD REG16(0x1F80104E)
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define GPUSTAT REG32(0x1F801814)
#define T1_COUNT REG32(0x1F801110)
#define T1_MODE REG32(0x1F801114)
#define T2_COUNT REG32(0x1F801120)
#define T2_MODE REG32(0x1F801124)
#define DPCR REG32(0x1F8010F0)
#define CD_MADR REG32(0x1F8010B0)
#define CD_BCR REG32(0x1F8010B4)
#define CD_CHCR REG32(0x1F8010B8)

static unsigned *results;
static unsigned unexpected;

static void wait_vblank(void) {
    I_STAT = ~1u;
    while (!(I_STAT & 1)) {
    }
    I_STAT = ~1u;
}

static void read_sectors(unsigned *ticks) {
    const unsigned char mode = 0x80;
    const unsigned char before[3] = {0x00, 0x02, 0x19};
    const unsigned char setloc[3] = {0x00, 0x02, 0x20};
    unsigned last = 0;
    int sector;
    cd_command(0x0E, &mode, 1, &unexpected);
    /* The position just before, as a loader that checks a header first does. */
    cd_command(0x02, before, 3, &unexpected);
    cd_command(0x02, setloc, 3, &unexpected);
    cd_command(0x06, 0, 0, &unexpected);
    for (sector = 0; sector < WIRING_SECTORS; ++sector) {
        unsigned now;
        cd_expect(1, &unexpected);
        now = T2_COUNT & 0xFFFF;
        if (sector > 0) ticks[sector - 1] = (now - last) & 0xFFFF;
        last = now;
        CD_INDEX = 0;
        CD_REG3 = 0x80;
        CD_MADR = 0x80100000u;
        CD_BCR = (1u << 16) | 512;
        CD_CHCR = 0x11000000;
        while (CD_CHCR & 0x01000000) {
        }
        CD_REG3 = 0x00;
    }
    cd_command(0x09, 0, 0, &unexpected);
    cd_expect(2, &unexpected);
}

/* One exchange with the pad in port 1; a byte the pad does not acknowledge ends it. */
static void pad_exchange(const unsigned char *bytes, int count) {
    int i, t;
    SIO_CTRL = 0;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0x1003;
    for (i = 0; i < count; ++i) {
        int acked = 0;
        SIO_DATA = bytes[i];
        for (t = 0; t < 4000 && !acked; ++t) acked = (I_STAT & 0x80) != 0;
        for (t = 0; t < 4000; ++t)
            if (SIO_STAT & 2) {
                (void)SIO_DATA;
                break;
            }
        if (!acked) break;
        I_STAT = ~0x80u;
        SIO_CTRL = 0x1013;
    }
    SIO_CTRL = 0;
}

static void drive_motors(int frames, unsigned char small, unsigned char large) {
    const unsigned char poll[9] = {0x01, 0x42, 0x00, small, large, 0x00, 0x00, 0x00, 0x00};
    int i;
    for (i = 0; i < frames; ++i) {
        wait_vblank();
        pad_exchange(poll, 9);
    }
}

int main(void) {
    static const unsigned char enter[9] = {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    static const unsigned char map[9] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    static const unsigned char leave[9] = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    unsigned *block = (unsigned *)GUEST_RESULT_ADDR;
    int i;
    results = block + GUEST_RESULT_FIRST;
    I_MASK = 0;
    results[WIRING_R_GPUSTAT] = GPUSTAT;

    T1_MODE = 0x0100; /* counts hblanks */
    wait_vblank();
    T1_COUNT = 0;
    wait_vblank();
    results[WIRING_R_LINES] = T1_COUNT & 0xFFFF;

    T2_MODE = 0x0200; /* system clock / 8, free running */
    DPCR |= 0x8000;
    read_sectors(results + WIRING_R_SECTOR_TICKS);
    REG32(WIRING_GAME_ENTRY) = 0x03E00008u; /* jr $ra */
    REG32(WIRING_GAME_ENTRY + 4) = 0;
    ((void (*)(void))WIRING_GAME_ENTRY)();
    read_sectors(results + WIRING_R_GAME_SECTOR_TICKS);
    results[WIRING_R_UNEXPECTED] = unexpected;

    wait_vblank();
    pad_exchange(enter, 9);
    pad_exchange(map, 9);
    pad_exchange(leave, 9);
    drive_motors(WIRING_RUMBLE_FRAMES, WIRING_SMALL, WIRING_LARGE);
    drive_motors(WIRING_QUIET_FRAMES, 0, 0);
    for (i = 0; i < WIRING_IDLE_FRAMES; ++i) wait_vblank();

    block[GUEST_RESULT_COUNT] = WIRING_R_COUNT;
    block[GUEST_RESULT_RETURN] = 0x600D;
    block[GUEST_RESULT_STATUS] = GUEST_RESULT_DONE;
    __asm__ volatile("li $sp, %0\n\tli $ra, 0x600D\n\tjr $zero\n\tnop\n" : : "i"(GUEST_RESULT_ADDR + 64));
    for (;;) {
    }
}
