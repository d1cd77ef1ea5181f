/* Draws a red triangle, then a blue one farther away that overlaps it, both
   projected by RTPT and sent by one DMA linked list. A drawing-offset
   command between them ends the first batch, as a game's next object does. */
#include "guest_abi.h"
#include "gte_asm.h"
#include "pgxp_depth.h"

    .set noreorder

    .macro TRIANGLE v0, v1, v2, z
    SETD 0, \v0
    SETD 1, \z
    SETD 2, \v1
    SETD 3, \z
    SETD 4, \v2
    SETD 5, \z
    nop
    RTPT
    .endm

    .text
    .globl main
main:
    mfc0    $t0, $12            /* make coprocessor 2 usable */
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    nop

    IDENTITY_VIEW
    SETC 24, PGXP_DEPTH_OFX
    SETC 25, PGXP_DEPTH_OFY
    SETC 26, PGXP_DEPTH_H

    li      $s0, PGXP_DEPTH_LIST

    /* Node 0: the near triangle, red. */
    TRIANGLE PGXP_DEPTH_N0, PGXP_DEPTH_N1, PGXP_DEPTH_N2, PGXP_DEPTH_NZ
    li      $t0, 0x04000000 | ((PGXP_DEPTH_LIST + 0x20) & 0xFFFFFF)
    sw      $t0, 0($s0)
    li      $t0, 0x200000FF
    sw      $t0, 4($s0)
    swc2    $12, 8($s0)
    swc2    $13, 12($s0)
    swc2    $14, 16($s0)

    /* Node 1: the drawing offset, unchanged. */
    li      $t0, 0x01000000 | ((PGXP_DEPTH_LIST + 0x40) & 0xFFFFFF)
    sw      $t0, 0x20($s0)
    li      $t0, 0xE5000000
    sw      $t0, 0x24($s0)

    /* Node 2: the far triangle, blue, last. */
    TRIANGLE PGXP_DEPTH_F0, PGXP_DEPTH_F1, PGXP_DEPTH_F2, PGXP_DEPTH_FZ
    li      $t0, 0x04FFFFFF
    sw      $t0, 0x40($s0)
    li      $t0, 0x20FF0000
    sw      $t0, 0x44($s0)
    swc2    $12, 0x48($s0)
    swc2    $13, 0x4C($s0)
    swc2    $14, 0x50($s0)

    /* Drawing area, then the list by DMA. */
    lui     $s2, 0x1F80
    li      $t0, 0x04000002     /* DMA direction: CPU to GP0 */
    sw      $t0, 0x1814($s2)
    li      $t0, 0xE3000000
    sw      $t0, 0x1810($s2)
    li      $t0, 0xE407FFFF
    sw      $t0, 0x1810($s2)
    li      $t0, 0xE5000000
    sw      $t0, 0x1810($s2)
    lw      $t0, 0x10F0($s2)    /* enable channel 2 */
    nop
    ori     $t0, $t0, 0x0800
    sw      $t0, 0x10F0($s2)
    li      $t0, PGXP_DEPTH_LIST & 0xFFFFFF
    sw      $t0, 0x10A0($s2)
    sw      $zero, 0x10A4($s2)
    li      $t0, 0x01000401
    sw      $t0, 0x10A8($s2)
    lui     $t2, 0x0100
2:  lw      $t0, 0x10A8($s2)
    nop
    and     $t0, $t0, $t2
    bnez    $t0, 2b
    nop

    /* Results, then the top-level code returns, which ends a session. */
    li      $t6, GUEST_RESULT_ADDR
    li      $t7, 1
    sw      $t7, (4 * GUEST_RESULT_COUNT)($t6)
    li      $t7, GUEST_RESULT_DONE
    sw      $t7, (4 * GUEST_RESULT_STATUS)($t6)
    li      $ra, 0x600D
    jr      $zero
    nop
