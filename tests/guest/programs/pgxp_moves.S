/* Moves a screen word out of the GTE and through the CPU the way game code
   does: masks and packs its halves, stores it whole and by half, copies it
   through memory and hands it back to the GTE for SWC2. The host plants the
   word in SXY2 before the run and inspects what follows it. */
#include "guest_abi.h"

#define BUF 0x80180000

    .set noreorder
    .text
    .globl main
main:
    mfc0    $t0, $12            /* make coprocessor 2 usable */
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    nop
    li      $s0, BUF
    lui     $s1, 0x1F80         /* scratchpad */

    mfc2    $t0, $14            /* the planted SXY2 */
    nop
    andi    $t1, $t0, 0x07FF    /* x */
    srl     $t2, $t0, 16        /* y, in the low half */
    sll     $t3, $t2, 16        /* y, back in the high half */
    or      $t4, $t3, $t1       /* repacked */
    sw      $t4, 0($s0)
    sh      $t1, 6($s0)
    lw      $t5, 0($s0)
    nop
    sw      $t5, 8($s0)
    mtc2    $t4, $15            /* push through SXYP */
    nop
    swc2    $15, 12($s0)
    sw      $t4, 0($s1)

    li      $t6, GUEST_RESULT_ADDR
    sw      $t4, (4 * GUEST_RESULT_FIRST)($t6)
    li      $t7, 1
    sw      $t7, (4 * GUEST_RESULT_COUNT)($t6)
    jr      $ra
    move    $v0, $zero
