#include "sound.h"

#include "demo.h"

#define SPU_HALF(offset) (*(volatile u16 *)(0x1F801C00 + (offset)))
#define DPCR REG32(0x1F8010F0)
#define SPU_MADR REG32(0x1F8010C0)
#define SPU_BCR REG32(0x1F8010C4)
#define SPU_CHCR REG32(0x1F8010C8)

#define SAMPLE_ADDR 0x1000
#define BEEP_BLOCKS 64 /* 56 samples a period: 787.5 Hz at 44.1 kHz, 32 periods */

static unsigned char beep[BEEP_BLOCKS * 16];

void sound_init(int silent) {
    /* Square wave: 28 samples high, 28 low; the last block ends the voice. */
    for (int b = 0; b < BEEP_BLOCKS; ++b) {
        unsigned char *block = &beep[b * 16];
        block[0] = 0;                                     /* shift 0, filter 0 */
        block[1] = b == BEEP_BLOCKS - 1 ? 0x01 : 0x00;    /* end: the voice stops */
        for (int i = 2; i < 16; ++i) block[i] = (b & 1) ? 0xCC : 0x44;
    }
    SPU_HALF(0x1AA) = 0x8000; /* SPU on */
    SPU_HALF(0x1A2) = 0x78000 / 8; /* reverb ring far from the sample */
    SPU_HALF(0x1A6) = SAMPLE_ADDR / 8;
    DPCR |= 0x80000; /* channel 4 on */
    SPU_MADR = (u32)beep;
    SPU_BCR = (u32)1 << 16 | sizeof beep / 4;
    SPU_CHCR = 0x01000201; /* from RAM, start */
    while (SPU_CHCR & 0x01000000) {
    }
    SPU_HALF(0x180) = silent ? 0 : 0x3FFF; /* main volume */
    SPU_HALF(0x182) = silent ? 0 : 0x3FFF;
    SPU_HALF(0x1B0) = 0x7FFF; /* CD input volume */
    SPU_HALF(0x1B2) = 0x7FFF;
    SPU_HALF(0x000) = 0x2000; /* voice 0 volume */
    SPU_HALF(0x002) = 0x2000;
    SPU_HALF(0x004) = 0x1000; /* pitch: 44,100 Hz */
    SPU_HALF(0x006) = SAMPLE_ADDR / 8;
    SPU_HALF(0x008) = 0x00FF; /* fastest attack, held sustain */
    SPU_HALF(0x00A) = 0x1FC0;
    SPU_HALF(0x1AA) = 0xC001; /* SPU on, unmuted, CD audio in */
}

void sound_beep(void) {
    SPU_HALF(0x188) = 1; /* key on voice 0 */
}
