/* Guest spans for render transactions. main does nothing; a table after the
   words "RPSPAN!!" names seven functions a host test calls one at a time:
   a writer of RAM, scratchpad, GTE, timer, interrupt-mask and GPU state, a
   read of the CD-ROM status register, a read of the interrupt status
   register, a loop that never ends, a scene drawn through GP0: a black
   320 x 240 screen with a white bar 16 pixels wide at x = 40 + a0 * 100 / 65536
   (a0 the time in 16.16 frames), the same screen with the bar where the
   GTE projects the point (0, 0, 1000) at H 1000 around x 160, so that a render
   view offset moves it, and a white triangle projected by RTPT on a black
   screen with the GTE rotation and translation loaded from the eight
   control-register words at a0. Each returns 1 in v0 when it gets to its end. */
#include "guest_abi.h"
#include "gte_asm.h"

#define SPAN_RAM 0x80100000
#define SCRATCHPAD 0x1F800000

    .set noreorder
    .text
    .globl main
main:
    jr      $ra
    li      $v0, 0

writer:
    li      $t0, SPAN_RAM
    li      $t1, 0x12345678
    sw      $t1, 0($t0)
    sh      $t1, 6($t0)
    sb      $t1, 9($t0)
    li      $t0, SCRATCHPAD
    sw      $t1, 0($t0)
    sw      $t1, 0x3FC($t0)
    mtc2    $t1, $9                 /* IR1 */
    ctc2    $t1, $0                 /* rotation 11/12 */
    li      $t0, 0x1F801100         /* root counter 0: refused during a pass */
    li      $t2, 0x1234
    sw      $t2, 8($t0)
    li      $t0, 0x1F801074         /* interrupt mask: forwarded */
    li      $t2, 0x7FF
    sw      $t2, 0($t0)
    li      $t0, 0x1F801810         /* GP0 draw mode: forwarded */
    li      $t2, 0xE1000123
    sw      $t2, 0($t0)
    move    $s0, $t1
    jr      $ra
    li      $v0, 1

cd_status:
    li      $t0, 0x1F801800
    lbu     $t1, 0($t0)
    li      $t0, SPAN_RAM
    sw      $t1, 0x100($t0)
    jr      $ra
    li      $v0, 1

irq_status:
    li      $t0, 0x1F801070
    lw      $t1, 0($t0)
    li      $t0, SPAN_RAM
    sw      $t1, 0x100($t0)
    jr      $ra
    li      $v0, 1

endless:
    li      $t0, 0
1:  b       1b
    addiu   $t0, $t0, 1

    /* t0 = GP0; the whole 320 x 240 screen cleared to black. */
    .macro BLACK_SCREEN
    li      $t0, 0x1F801810
    li      $t1, 0xE3000000         /* drawing area from (0, 0) */
    sw      $t1, 0($t0)
    li      $t1, 0xE403BD3F         /* to (319, 239) */
    sw      $t1, 0($t0)
    li      $t1, 0xE5000000         /* no drawing offset */
    sw      $t1, 0($t0)
    li      $t1, 0x02000000         /* fill black */
    sw      $t1, 0($t0)
    sw      $zero, 0($t0)
    li      $t1, 0x00F00140         /* 320 x 240 */
    sw      $t1, 0($t0)
    .endm

bar:
    BLACK_SCREEN
    li      $t2, 100
    multu   $a0, $t2
    mflo    $t2
    srl     $t2, $t2, 16
    addiu   $t2, $t2, 40
    li      $t1, 0x60FFFFFF         /* white rectangle */
    sw      $t1, 0($t0)
    sw      $t2, 0($t0)             /* y 0, x */
    li      $t1, 0x00F00010         /* 16 x 240 */
    sw      $t1, 0($t0)
    jr      $ra
    li      $v0, 1

eye_bar:
    IDENTITY_VIEW
    SETC 24, 0x00A00000             /* OFX 160 */
    SETC 25, 0x00780000             /* OFY 120 */
    SETC 26, 1000                   /* H */
    mtc2    $zero, $0               /* VXY0 (0, 0) */
    SETD 1, 1000                    /* VZ0 */
    nop
    .word   0x4A180001              /* RTPS */
    nop
    nop
    mfc2    $t2, $14                /* SXY2 */
    nop
    andi    $t2, $t2, 0x3FF
    li      $t0, 0x1F801810
    li      $t1, 0xE3000000
    sw      $t1, 0($t0)
    li      $t1, 0xE403BD3F
    sw      $t1, 0($t0)
    li      $t1, 0xE5000000
    sw      $t1, 0($t0)
    li      $t1, 0x02000000
    sw      $t1, 0($t0)
    sw      $zero, 0($t0)
    li      $t1, 0x00F00140
    sw      $t1, 0($t0)
    li      $t1, 0x60FFFFFF
    sw      $t1, 0($t0)
    sw      $t2, 0($t0)
    li      $t1, 0x00F00010
    sw      $t1, 0($t0)
    jr      $ra
    li      $v0, 1

    .macro LOADC reg
    lw      $t1, (\reg * 4)($a0)
    nop
    ctc2    $t1, $\reg
    .endm

    /* A wedge pointing along +x: (110, 0), (50, -30), (50, 30) at the
       origin, seen at H = 1000 from the screen centre. */
turn:
    LOADC 0
    LOADC 1
    LOADC 2
    LOADC 3
    LOADC 4
    LOADC 5
    LOADC 6
    LOADC 7
    SETC 24, 0x00A00000             /* OFX 160 */
    SETC 25, 0x00780000             /* OFY 120 */
    SETC 26, 1000                   /* H */
    SETD 0, 0x0000006E
    SETD 1, 0
    SETD 2, 0xFFE20032
    SETD 3, 0
    SETD 4, 0x001E0032
    SETD 5, 0
    nop
    RTPT
    BLACK_SCREEN
    li      $t1, 0x20FFFFFF         /* white flat triangle */
    sw      $t1, 0($t0)
    mfc2    $t1, $12
    nop
    sw      $t1, 0($t0)
    mfc2    $t1, $13
    nop
    sw      $t1, 0($t0)
    mfc2    $t1, $14
    nop
    sw      $t1, 0($t0)
    jr      $ra
    li      $v0, 1

    .data
    .align 2
    .ascii  "RPSPAN!!"
    .word   writer, cd_status, irq_status, endless, bar, eye_bar, turn
