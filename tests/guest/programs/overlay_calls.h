/* What the overlay-calling guest program and its host tests agree on. */
#ifndef OVERLAY_CALLS_H
#define OVERLAY_CALLS_H

/* OVL.BIN, the first file on the disc: two sectors of 2048 bytes at
   00:02:21 and 00:02:22, each read by DMA to OVL_CALLS_BASE. Both hold the
   two functions at the same entries (the second with other code), the data
   that the first reads and the round count. */
#define OVL_CALLS_LBA 21
#define OVL_CALLS_BASE 0x80120000u
#define OVL_CALLS_MIX (OVL_CALLS_BASE)
#define OVL_CALLS_MULDIV (OVL_CALLS_BASE + 0x80u)
#define OVL_CALLS_DATA (OVL_CALLS_BASE + 0x400u)
#define OVL_CALLS_DATA_WORDS 16
/* Rounds to run before the tail; 0: until the control word is 1. */
#define OVL_CALLS_ROUNDS (OVL_CALLS_BASE + 0x7FCu)

/* With every guest address interpreted, the interpreter follows these calls
   itself; where its long runs yield to the dispatcher (every million
   instructions) is what the capture records as dispatch entries. */

/* Written by the host: 1 ends the calling rounds, 2 ends the program once
   its tail has run. */
#define OVL_CALLS_CONTROL (0x801FF000u + 4 * 48)

/* One round: for n = 0..15, mix(data, n, &out) and muldiv(0x12345 + 31337 n,
   n % 5 ? 977 n : 0), their results and out folded into an FNV-1a hash of
   32-bit words. The tail: OVL_CALLS_TAIL rounds, the second sector read over
   the code and OVL_CALLS_TAIL rounds, the first read back and OVL_CALLS_TAIL
   rounds. Each round's hash is compared with the first round over the same
   code. */
#define OVL_CALLS_TAIL 4

/* Results (from GUEST_RESULT_FIRST). */
#define OVL_CALLS_R_STATE 0    /* 1 calling, 2 tail done */
#define OVL_CALLS_R_ROUNDS 1   /* rounds before the tail */
#define OVL_CALLS_R_HASH 2     /* the first round over the first code */
#define OVL_CALLS_R_HASH_B 3   /* the first round over the second code */
#define OVL_CALLS_R_MISMATCH 4 /* rounds whose hash differed from their first */
#define OVL_CALLS_R_UNEXPECTED 5
#define OVL_CALLS_R_COUNT 6

#endif
