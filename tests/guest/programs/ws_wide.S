/* Widescreen end to end: every frame the GTE projects two triangles with
   RTPT and each is culled by its own SLTI (right edge, 320) and BLTZ (left
   edge, 0) before it goes to GP0; then a HUD rectangle in the top-right
   corner. The labelled cull instructions are the sites game.toml names.
   Booted from a disc. */
#include "guest_abi.h"
#include "gte_asm.h"
#include "ws_wide.h"

    .set noreorder

    .macro GP0 value
    li      $t0, \value
    sw      $t0, 0x1810($s2)
    .endm

    .macro GP1 value
    li      $t0, \value
    sw      $t0, 0x1814($s2)
    .endm

    /* Projects v0..v2 at depth WS_WIDE_Z and sends the flat triangle unless
       the cull at \slti / \bltz rejects it. */
    .macro TRIANGLE v0, v1, v2, rgb, slti, bltz
    SETD 0, \v0
    SETD 1, WS_WIDE_Z
    SETD 2, \v1
    SETD 3, WS_WIDE_Z
    SETD 4, \v2
    SETD 5, WS_WIDE_Z
    nop
    RTPT
    mfc2    $t1, $12
    mfc2    $t2, $13
    mfc2    $t3, $14
    nop
    sll     $t4, $t3, 16        /* rightmost x */
    sra     $t4, $t4, 16
    sll     $t5, $t1, 16        /* leftmost x */
    sra     $t5, $t5, 16
    .globl \slti
\slti:
    slti    $t6, $t4, 320
    beqz    $t6, 8f
    nop
    .globl \bltz
\bltz:
    bltz    $t5, 8f
    nop
    li      $t0, 0x20000000 | \rgb
    sw      $t0, 0x1810($s2)
    sw      $t1, 0x1810($s2)
    sw      $t2, 0x1810($s2)
    sw      $t3, 0x1810($s2)
    addiu   $s3, $s3, 1
8:
    .endm

    .text
    .globl main
main:
    move    $s7, $ra
    mfc0    $t0, $12            /* make coprocessor 2 usable */
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    nop
    lui     $s2, 0x1F80

    /* 320 x 240, NTSC, shown from VRAM (0, 0). */
    GP1 0x00000000
    GP1 0x08000001
    GP1 0x05000000
    GP1 0x06000000 | 0x260 | (0xC60 << 12)
    GP1 0x07000000 | 16 | (256 << 10)
    GP1 0x03000000

    li      $s0, WS_WIDE_LEAD_FRAMES
    jal     wait_vblanks
    nop

    IDENTITY_VIEW
    SETC 24, WS_WIDE_OFX
    SETC 25, WS_WIDE_OFY
    SETC 26, WS_WIDE_H

    /* A frame as a game draws it, repeated: the layer learns from one frame's
       projections how to draw the next. */
    li      $s1, WS_WIDE_DRAW_FRAMES
    move    $s4, $zero
frame:
    move    $s3, $zero          /* triangles sent this frame */
    GP0 0xE1000400              /* drawing to the displayed area allowed */
    GP0 0xE3000000
    GP0 0xE4000000 | 319 | (239 << 10)
    GP0 0xE5000000
    GP0 0x02000000              /* black screen */
    GP0 0x00000000
    GP0 0x00F00140

    TRIANGLE WS_WIDE_C0, WS_WIDE_C1, WS_WIDE_C2, WS_WIDE_CENTRE_RGB, ws_wide_centre_slti, ws_wide_centre_bltz
    TRIANGLE WS_WIDE_M0, WS_WIDE_M1, WS_WIDE_M2, WS_WIDE_MARGIN_RGB, ws_wide_margin_slti, ws_wide_margin_bltz

    GP0 0x60000000 | WS_WIDE_HUD_RGB
    GP0 (WS_WIDE_HUD_Y << 16) | WS_WIDE_HUD_X
    GP0 (WS_WIDE_HUD_H << 16) | WS_WIDE_HUD_W

    addiu   $s4, $s4, 1         /* frames drawn, for the host to see */
    li      $t0, GUEST_RESULT_ADDR
    sw      $s4, (4 * (GUEST_RESULT_FIRST + 1))($t0)
    li      $s0, 1
    jal     wait_vblanks
    nop
    addiu   $s1, $s1, -1
    bnez    $s1, frame
    nop
    li      $t0, GUEST_RESULT_ADDR
    li      $t1, 1
    sw      $t1, (4 * GUEST_RESULT_COUNT)($t0)
    sw      $s3, (4 * GUEST_RESULT_FIRST)($t0)
    move    $ra, $s7
    jr      $ra
    move    $v0, $zero

/* Waits for $s0 vertical blanks, polling and acknowledging I_STAT bit 0. */
wait_vblanks:
    li      $t1, ~1
1:  sw      $t1, 0x1070($s2)
2:  lw      $t0, 0x1070($s2)
    nop
    andi    $t0, $t0, 1
    beqz    $t0, 2b
    nop
    addiu   $s0, $s0, -1
    bnez    $s0, 1b
    nop
    jr      $ra
    nop
