/* Keeps the devices that raise interrupts busy, for ever: root counter 2
   (system clock / 8, repeating at its target) interrupts about once a frame,
   and after every vblank DMA channel 6 clears a small ordering table that
   channel 2 then walks as a linked list, its completion raising the DMA
   interrupt. The handler at the RAM vector acknowledges what it finds and
   counts it in the result words: 0 vblanks, 1 DMA completions, 2 counter
   interrupts; the main loop counts the lists it started in word 3. */
#include "guest_abi.h"

#define OT_ENTRIES 8
#define OT_ADDR 0x80100000
#define OT_LAST (OT_ADDR + 4 * (OT_ENTRIES - 1))
#define RESULTS (GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST)

    .set noreorder
    .set noat
    .text
    .globl main
main:
    copy_words vector_stub, 0x80000080, 4

    lui     $t0, 0x1F80
    lw      $t1, 0x10F0($t0)        /* DPCR: enable channels 2 and 6 */
    li      $t2, 0x08000800
    or      $t1, $t1, $t2
    sw      $t1, 0x10F0($t0)
    li      $t1, 0x00840000         /* DICR: channel 2's interrupt, master enable */
    sw      $t1, 0x10F4($t0)
    li      $t1, 0xFFFF
    sw      $t1, 0x1128($t0)        /* counter 2: target */
    li      $t1, 0x0258             /* clock / 8, interrupt at target, repeat, restart there */
    sw      $t1, 0x1124($t0)
    sw      $zero, 0x1070($t0)
    li      $t1, 0x49               /* vblank, DMA, counter 2 */
    sw      $t1, 0x1074($t0)
    li      $t1, 0x401              /* IEc and IM2; boot vectors off */
    mtc0    $t1, $12
    nop

    li      $s0, RESULTS
frame:
    lw      $s1, 0($s0)             /* the vblanks counted so far */
    nop
1:  lw      $t1, 0($s0)
    nop
    beq     $t1, $s1, 1b
    nop

    lui     $t0, 0x1F80
    li      $t1, OT_LAST            /* channel 6: clear the table, downwards */
    sw      $t1, 0x10E0($t0)
    li      $t1, OT_ENTRIES
    sw      $t1, 0x10E4($t0)
    li      $t1, 0x11000002
    sw      $t1, 0x10E8($t0)
    lui     $t3, 0x0100
2:  lw      $t1, 0x10E8($t0)
    nop
    and     $t2, $t1, $t3
    bne     $t2, $zero, 2b
    nop
    li      $t1, OT_LAST            /* channel 2: walk it as a linked list */
    sw      $t1, 0x10A0($t0)
    sw      $zero, 0x10A4($t0)
    li      $t1, 0x01000401
    sw      $t1, 0x10A8($t0)
    lw      $t1, 12($s0)
    nop
    addiu   $t1, $t1, 1
    b       frame
    sw      $t1, 12($s0)

irq_handler:
    lui     $k1, 0x1F80
    lw      $k0, 0x1070($k1)
    nop
    sw      $zero, 0x1070($k1)      /* acknowledge every source */
    andi    $at, $k0, 0x08
    beq     $at, $zero, 3f
    nop
    li      $at, 0x04840000         /* clear channel 2's flag, keep the enables */
    sw      $at, 0x10F4($k1)
    li      $k1, RESULTS
    lw      $at, 4($k1)
    nop
    addiu   $at, $at, 1
    sw      $at, 4($k1)
3:  li      $k1, RESULTS
    andi    $at, $k0, 0x01
    beq     $at, $zero, 4f
    nop
    lw      $at, 0($k1)
    nop
    addiu   $at, $at, 1
    sw      $at, 0($k1)
4:  andi    $at, $k0, 0x40
    beq     $at, $zero, 5f
    nop
    lw      $at, 8($k1)
    nop
    addiu   $at, $at, 1
    sw      $at, 8($k1)
5:  mfc0    $k0, $14
    nop
    jr      $k0
    rfe

vector_stub:
    lui     $k0, %hi(irq_handler)
    addiu   $k0, $k0, %lo(irq_handler)
    jr      $k0
    nop
