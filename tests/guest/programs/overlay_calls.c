/* Loads an overlay from the disc by DMA and calls two of its functions many
   times, then reads other code over it and the first code back; the result
   block holds the hashes of what the calls returned. Ends the way suite_end
   does, so the exit trace holds the result block. */
#include "cd_io.h"
#include "guest_abi.h"
#include "overlay_calls.h"

#define REG32(a) (*(volatile unsigned *)(a))
#define I_MASK REG32(0x1F801074)
#define I_STAT REG32(0x1F801070)
#define DPCR REG32(0x1F8010F0)

typedef unsigned (*OverlayFunction)(unsigned, unsigned, unsigned);

static unsigned unexpected;
static unsigned mix_out;

static unsigned call(unsigned entry, unsigned a0, unsigned a1, unsigned a2) {
    return ((OverlayFunction)entry)(a0, a1, a2);
}

static unsigned fold(unsigned hash, unsigned word) { return (hash ^ word) * 16777619u; }

static unsigned round_hash(void) {
    unsigned hash = 2166136261u, n;
    for (n = 0; n < OVL_CALLS_DATA_WORDS; ++n) {
        const unsigned a = 0x12345u + n * 31337u, b = n % 5 ? n * 977u : 0;
        hash = fold(hash, call(OVL_CALLS_MIX, OVL_CALLS_DATA, n, (unsigned)&mix_out));
        hash = fold(hash, mix_out);
        hash = fold(hash, call(OVL_CALLS_MULDIV, a, b, 0));
    }
    return hash;
}

/* Rounds over the code in RAM now; the first one's hash is returned. */
static unsigned rounds(unsigned count, unsigned *mismatch) {
    const unsigned first = round_hash();
    unsigned i;
    for (i = 1; i < count; ++i)
        if (round_hash() != first) ++*mismatch;
    return first;
}

int main(void) {
    volatile unsigned *control = (volatile unsigned *)OVL_CALLS_CONTROL;
    unsigned *block = (unsigned *)GUEST_RESULT_ADDR;
    unsigned *results = block + GUEST_RESULT_FIRST;
    unsigned mismatch = 0, count, first, limit;
    I_MASK = 0;
    I_STAT = 0;
    DPCR |= 0x8000;
    cd_read_sector_dma(0x21, OVL_CALLS_BASE, &unexpected);
    limit = REG32(OVL_CALLS_ROUNDS);

    first = round_hash();
    results[OVL_CALLS_R_STATE] = 1;
    for (count = 1; limit ? count < limit : *control == 0; ++count) {
        if (round_hash() != first) ++mismatch;
        results[OVL_CALLS_R_ROUNDS] = count;
    }
    results[OVL_CALLS_R_ROUNDS] = count;
    if (rounds(OVL_CALLS_TAIL, &mismatch) != first) ++mismatch;
    cd_read_sector_dma(0x22, OVL_CALLS_BASE, &unexpected);
    results[OVL_CALLS_R_HASH_B] = rounds(OVL_CALLS_TAIL, &mismatch);
    cd_read_sector_dma(0x21, OVL_CALLS_BASE, &unexpected);
    if (rounds(OVL_CALLS_TAIL, &mismatch) != first) ++mismatch;

    results[OVL_CALLS_R_HASH] = first;
    results[OVL_CALLS_R_MISMATCH] = mismatch;
    results[OVL_CALLS_R_UNEXPECTED] = unexpected;
    results[OVL_CALLS_R_STATE] = 2;
    while (!limit && *control != 2) {
    }
    block[GUEST_RESULT_COUNT] = OVL_CALLS_R_COUNT;
    block[GUEST_RESULT_RETURN] = 0x600D;
    block[GUEST_RESULT_STATUS] = GUEST_RESULT_DONE;
    __asm__ volatile("li $sp, %0\n\tli $ra, 0x600D\n\tjr $zero\n\tnop\n" : : "i"(GUEST_RESULT_ADDR + 64));
    for (;;) {
    }
}
