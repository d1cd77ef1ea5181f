/* Reads a file the way a game's loader does, through the CD-ROM controller
   alone: the primary volume descriptor at LBA 16, the root directory it
   points at, the file's record there, then the file's sectors from the LBA
   the record holds, each moved into RAM by DMA channel 3. */
#include "cd_file.h"
#include "cd_io.h"
#include "guest_abi.h"

#define REG32(a) (*(volatile unsigned *)(a))
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)

#define SCRATCH 0x80180000u

static unsigned unexpected;

static unsigned char bcd(unsigned value) { return (unsigned char)((value / 10) << 4 | (value % 10)); }

/* `count` 2048-byte sectors from `lba` to `dest`, one ReadN. */
static void read_sectors(unsigned lba, unsigned count, unsigned dest) {
    const unsigned absolute = lba + 150;
    const unsigned char mode = 0x80;
    unsigned char setloc[3];
    unsigned i;
    setloc[0] = bcd(absolute / 4500);
    setloc[1] = bcd(absolute / 75 % 60);
    setloc[2] = bcd(absolute % 75);
    cd_command(0x0E, &mode, 1, &unexpected);
    cd_command(0x02, setloc, 3, &unexpected);
    cd_command(0x06, 0, 0, &unexpected);
    for (i = 0; i < count; ++i) {
        cd_expect(1, &unexpected);
        cd_dma_sector(dest + i * 2048);
    }
    cd_command(0x09, 0, 0, &unexpected);
    cd_expect(2, &unexpected);
}

static unsigned le32(const unsigned char *p) {
    return (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
}

static int same_name(const unsigned char *record) {
    static const char name[] = CD_FILE_NAME;
    unsigned i;
    if (record[32] != sizeof name - 1) return 0;
    for (i = 0; i < sizeof name - 1; ++i)
        if (record[33 + i] != (unsigned char)name[i]) return 0;
    return 1;
}

int main(void) {
    unsigned *results = (unsigned *)GUEST_RESULT_ADDR + GUEST_RESULT_FIRST;
    const unsigned char *sector = (const unsigned char *)SCRATCH;
    unsigned root_lba, pos, lba = 0, size = 0;
    I_MASK = 4;
    REG32(0x1F801070) = 0;
    DPCR |= 0x8000;
    read_sectors(16, 1, SCRATCH);
    root_lba = le32(sector + 156 + 2);
    read_sectors(root_lba, 1, SCRATCH);
    for (pos = 0; pos < 2048 && sector[pos] != 0; pos += sector[pos]) {
        if (same_name(sector + pos)) {
            lba = le32(sector + pos + 2);
            size = le32(sector + pos + 10);
            break;
        }
    }
    if (size != 0 && size <= CD_FILE_MAX_SECTORS * 2048) read_sectors(lba, (size + 2047) / 2048, CD_FILE_DEST);
    results[CD_FILE_LBA] = lba;
    results[CD_FILE_SIZE] = size;
    results[CD_FILE_UNEXPECTED] = unexpected;
    ((unsigned *)GUEST_RESULT_ADDR)[GUEST_RESULT_COUNT] = 3;
    return 0x600D;
}
