/* What the project's guest test programs and the host tests agree on: where a
   program is loaded, its stack, and the result block it leaves in RAM.
   Shared by guest C, guest assembly and host C++. */
#ifndef VX_GUEST_ABI_H
#define VX_GUEST_ABI_H

#define GUEST_LOAD_ADDR 0x80010000
#define GUEST_STACK_TOP 0x801FEF00
#define GUEST_RESULT_ADDR 0x801FF000
/* "DONE" in the status word once main has returned. */
#define GUEST_RESULT_DONE 0x454E4F44
/* Result block words: 0 status, 1 main's return value, 2 count of results,
   3 reserved, then up to GUEST_RESULT_MAX results. */
#define GUEST_RESULT_STATUS 0
#define GUEST_RESULT_RETURN 1
#define GUEST_RESULT_COUNT 2
#define GUEST_RESULT_FIRST 4
#define GUEST_RESULT_MAX 60

#ifdef __ASSEMBLER__
/* Copies `count` words from the label `from` to the address `to`, as programs
   do to place an exception vector or an entry outside their image. Uses t0-t3;
   for code assembled with noreorder. */
    .macro copy_words from, to, count
    la      $t0, \from
    li      $t1, \to
    li      $t2, \count
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t2, $t2, -1
    bne     $t2, $zero, 1b
    addiu   $t1, $t1, 4
    .endm
#endif

#endif
