/* Guest-programmed devices: root counter 2 on the system clock timed around a
   busy loop, and DMA channel 6 clearing a 16-entry ordering table.
   Results: counter before, counter after, the table's address, the CHCR read back. */
#include "guest_abi.h"

#define OT_ENTRIES 16
#define OT_ADDR 0x80100000

    .set noreorder
    .text
    .globl main
main:
    lui     $t0, 0x1F80
    sw      $zero, 0x1124($t0)      /* counter 2: system clock, free running */
    sw      $zero, 0x1120($t0)
    lw      $s0, 0x1120($t0)
    li      $t1, 1000
1:  addiu   $t1, $t1, -1
    bne     $t1, $zero, 1b
    nop
    lw      $s1, 0x1120($t0)

    lw      $t1, 0x10F0($t0)        /* DPCR: enable channel 6 */
    lui     $t2, 0x0800
    or      $t1, $t1, $t2
    sw      $t1, 0x10F0($t0)
    li      $t1, OT_ADDR + 4 * (OT_ENTRIES - 1)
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

    li      $t0, GUEST_RESULT_ADDR
    sw      $s0, (4 * GUEST_RESULT_FIRST)($t0)
    sw      $s1, (4 * GUEST_RESULT_FIRST + 4)($t0)
    li      $t2, OT_ADDR
    sw      $t2, (4 * GUEST_RESULT_FIRST + 8)($t0)
    sw      $t1, (4 * GUEST_RESULT_FIRST + 12)($t0)
    li      $t1, 4
    sw      $t1, (4 * GUEST_RESULT_COUNT)($t0)
    jr      $ra
    li      $v0, 0x600D
