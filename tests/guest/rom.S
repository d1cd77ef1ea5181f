/* Reset code of the test ROM: boot vectors on, interrupts off, the program
   image copied from ROM to its load address, then a jump into it. Written for
   the kernel load-delay slot: no loaded register is used by the next instruction. */
#include "guest_abi.h"

    .set noreorder
    .section .text.reset, "ax"
    .globl _rom_reset
_rom_reset:
    lui     $t0, 0x0040
    mtc0    $t0, $12
    mtc0    $zero, $13
    la      $t0, program_image
    la      $t1, program_image_end
    li      $t2, GUEST_LOAD_ADDR
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t2)
    bne     $t0, $t1, 1b
    addiu   $t2, $t2, 4
    li      $t0, GUEST_LOAD_ADDR
    jr      $t0
    nop

    .section .rodata
    .balign 4
program_image:
    .incbin GUEST_PROGRAM_BIN
    .balign 4
program_image_end:
