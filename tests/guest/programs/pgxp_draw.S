/* Projects three triangles with RTPT and draws them through a DMA linked
   list, handing each triangle's screen words to its packet another way: SWC2
   straight into the packet, MFC2 and SW, and a staged packet copied word by
   word. */
#include "guest_abi.h"
#include "gte_asm.h"
#include "pgxp_draw.h"

    .set noreorder

    .macro VERTS v0, z0, v1, z1, v2, z2
    SETD 0, \v0
    SETD 1, \z0
    SETD 2, \v1
    SETD 3, \z1
    SETD 4, \v2
    SETD 5, \z2
    nop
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
    SETC 24, PGXP_DRAW_OFX
    SETC 25, PGXP_DRAW_OFY
    SETC 26, PGXP_DRAW_H

    li      $s0, PGXP_DRAW_LIST
    li      $t1, 0x20FF0000     /* flat triangle, blue */

    /* A: SWC2 into the packet. */
    VERTS PGXP_DRAW_A0, PGXP_DRAW_A0Z, PGXP_DRAW_A1, PGXP_DRAW_A1Z, PGXP_DRAW_A2, PGXP_DRAW_A2Z
    RTPT
    li      $t0, 0x04000000 | ((PGXP_DRAW_LIST + 0x20) & 0xFFFFFF)
    sw      $t0, 0($s0)
    sw      $t1, 4($s0)
    swc2    $12, 8($s0)
    swc2    $13, 12($s0)
    swc2    $14, 16($s0)

    /* B: MFC2, then SW. */
    VERTS PGXP_DRAW_B0, PGXP_DRAW_B0Z, PGXP_DRAW_B1, PGXP_DRAW_B1Z, PGXP_DRAW_B2, PGXP_DRAW_B2Z
    RTPT
    li      $t0, 0x04000000 | ((PGXP_DRAW_LIST + 0x40) & 0xFFFFFF)
    sw      $t0, 0x20($s0)
    sw      $t1, 0x24($s0)
    mfc2    $t2, $12
    mfc2    $t3, $13
    mfc2    $t4, $14
    nop
    sw      $t2, 0x28($s0)
    sw      $t3, 0x2C($s0)
    sw      $t4, 0x30($s0)

    /* C: staged, then copied. */
    VERTS PGXP_DRAW_C0, PGXP_DRAW_C0Z, PGXP_DRAW_C1, PGXP_DRAW_C1Z, PGXP_DRAW_C2, PGXP_DRAW_C2Z
    RTPT
    li      $s1, PGXP_DRAW_STAGE
    li      $t0, 0x04FFFFFF     /* last node */
    sw      $t0, 0($s1)
    sw      $t1, 4($s1)
    swc2    $12, 8($s1)
    swc2    $13, 12($s1)
    swc2    $14, 16($s1)
    addiu   $t5, $s0, 0x40
    move    $t6, $s1
    li      $t7, 5
1:  lw      $t0, 0($t6)
    addiu   $t7, $t7, -1
    sw      $t0, 0($t5)
    addiu   $t6, $t6, 4
    bnez    $t7, 1b
    addiu   $t5, $t5, 4

    /* Drawing area and offset, then the list by DMA. */
    lui     $s2, 0x1F80
    li      $t0, 0x04000002     /* DMA direction: CPU to GP0 */
    sw      $t0, 0x1814($s2)
    li      $t0, 0xE3000000
    sw      $t0, 0x1810($s2)
    li      $t0, 0xE407FFFF
    sw      $t0, 0x1810($s2)
    li      $t0, 0xE5000000 | (PGXP_DRAW_OFFSET_Y << 11) | PGXP_DRAW_OFFSET_X
    sw      $t0, 0x1810($s2)
    lw      $t0, 0x10F0($s2)    /* enable channel 2 */
    nop
    ori     $t0, $t0, 0x0800
    sw      $t0, 0x10F0($s2)
    li      $t0, PGXP_DRAW_LIST & 0xFFFFFF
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

    li      $t6, GUEST_RESULT_ADDR
    li      $t7, 1
    sw      $t7, (4 * GUEST_RESULT_COUNT)($t6)
    lw      $t0, 0x48($s0)
    nop
    sw      $t0, (4 * GUEST_RESULT_FIRST)($t6)
    jr      $ra
    move    $v0, $zero
