/*
 * Drives the CD-ROM controller by polling, with no interrupt handler: a command is written to its
 * registers, and cd_wait spins on I_STAT until the answer comes. cd_init must succeed before the
 * other calls, as it enables the controller's interrupts and the DMA channel. cd_read moves
 * sectors by DMA, and cd_find_file uses it to search the root folder of an ISO 9660 disc.
 */
#include "cd.h"

#define REG8(a) (*(volatile unsigned char *)(a))
#define CD_INDEX REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)
#define DPCR REG32(0x1F8010F0)
#define CD_MADR REG32(0x1F8010B0)
#define CD_BCR REG32(0x1F8010B4)
#define CD_CHCR REG32(0x1F8010B8)

enum { INT_DATA = 1, INT_COMPLETE = 2, INT_ACK = 3, INT_ERROR = 5 };

/* Declared as words so that it is aligned for DMA. cd_find_file reads the volume descriptor and
   then the root folder into it, the second over the first. */
static u32 directory[2048 / 4];

/* The next interrupt's type, acknowledged, with the response drained. */
static int cd_wait(void) {
    /* Spins with no time limit, so call this only when a response is due. */
    while (!(I_STAT & 4)) {
    }
    CD_INDEX = 1;
    int type = CD_REG3 & 7;
    CD_REG3 = 0x1F;
    /* Writing 0 to a bit of I_STAT clears it and 1 leaves it alone, so only the CD bit goes. The
       controller is acknowledged first, or its request would still stand. */
    I_STAT = ~4u;
    CD_INDEX = 0;
    while (CD_INDEX & 0x20) (void)CD_REG1;
    return type;
}

/* Sends a command; the type of its first response. */
static int cd_command(unsigned char cmd, const unsigned char *params, int count) {
    CD_INDEX = 0;
    for (int i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    return cd_wait();
}

/* Two decimal digits in one byte: 59 becomes 0x59. Good for 0 to 99. */
static unsigned char bcd(u32 value) { return (unsigned char)((value / 10) << 4 | (value % 10)); }

int cd_init(void) {
    I_STAT = ~4u;
    DPCR |= 0x8000; /* channel 3 on */
    CD_INDEX = 1;
    CD_REG3 = 0x1F; /* clear stale interrupts */
    CD_REG2 = 0x1F; /* enable all of them */
    if (cd_command(0x0A, 0, 0) != INT_ACK || cd_wait() != INT_COMPLETE) return 0; /* Init */
    const unsigned char mode = 0x80; /* double speed, 2048-byte sectors */
    if (cd_command(0x0E, &mode, 1) != INT_ACK) return 0;
    /* GetID: a second response of 2 means a disc answers. */
    if (cd_command(0x1A, 0, 0) != INT_ACK) return 0;
    return cd_wait() == INT_COMPLETE;
}

int cd_read(u32 lba, u32 count, void *dest) {
    const u32 at = lba + 150;
    /* Minute, second and frame, 75 frames to the second, after the 150 frames before sector 0.
       Sector 16 gives 166, which is 00:02:16. */
    const unsigned char setloc[3] = {bcd(at / 4500), bcd(at / 75 % 60), bcd(at % 75)};
    if (cd_command(0x02, setloc, 3) != INT_ACK) return 0;
    if (cd_command(0x06, 0, 0) != INT_ACK) return 0; /* ReadN */
    u32 address = (u32)dest;
    for (u32 i = 0; i < count; ++i) {
        if (cd_wait() != INT_DATA) return 0;
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* want data */
        CD_MADR = address;
        /* One block of 512 words, which is one 2048-byte sector. */
        CD_BCR = (1u << 16) | 512;
        CD_CHCR = 0x11000000;
        while (CD_CHCR & 0x01000000) {
        }
        CD_REG3 = 0x00;
        address += 2048;
    }
    if (cd_command(0x09, 0, 0) != INT_ACK) return 0; /* Pause */
    return cd_wait() == INT_COMPLETE;
}

static u32 le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

int cd_find_file(const char *name, u32 *lba, u32 *size) {
    const unsigned char *bytes = (const unsigned char *)directory;
    if (!cd_read(16, 1, directory)) return 0;
    if (bytes[0] != 1 || bytes[1] != 'C' || bytes[2] != 'D' || bytes[3] != '0' || bytes[4] != '0' || bytes[5] != '1')
        return 0;
    const u32 root = le32(bytes + 156 + 2);
    u32 root_size = le32(bytes + 156 + 10);
    if (root_size > 2048) root_size = 2048; /* one sector of entries is plenty here */
    if (!cd_read(root, 1, directory)) return 0;
    for (u32 at = 0; at + 33 < root_size;) {
        const u32 length = bytes[at];
        if (length == 0) break;
        const u32 name_length = bytes[at + 32];
        const unsigned char *entry_name = bytes + at + 33;
        u32 i = 0;
        while (name[i] && i < name_length && entry_name[i] == (unsigned char)name[i]) ++i;
        /* The whole name must match, up to the entry's end or its version: "A.CNF" finds "A.CNF;1"
           but not "A.CNFX". Letter case counts. */
        if (!name[i] && (i == name_length || entry_name[i] == ';')) {
            *lba = le32(bytes + at + 2);
            *size = le32(bytes + at + 10);
            return 1;
        }
        at += length;
    }
    return 0;
}

int cd_play_track(int track) {
    /* CD-DA on, pause at the end of the track; full volume left to left, right to right. */
    CD_INDEX = 2;
    CD_REG2 = 0x80;
    CD_REG3 = 0x00;
    CD_INDEX = 3;
    CD_REG1 = 0x80;
    CD_REG2 = 0x00;
    CD_REG3 = 0x20; /* apply */
    const unsigned char mode = 0x03;
    if (cd_command(0x0E, &mode, 1) != INT_ACK) return 0;
    const unsigned char number = bcd((u32)track);
    return cd_command(0x03, &number, 1) == INT_ACK;
}

/* Returns at once when nothing is pending. Otherwise it takes the interrupt, whatever its type,
   and reports 1 for type 4, the end of the track. */
int cd_audio_ended(void) {
    if (!(I_STAT & 4)) return 0;
    return cd_wait() == 4;
}
