/* Start-up of a guest test program: stack, cleared BSS, main, result status. */
#include "guest_abi.h"

    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li      $sp, GUEST_STACK_TOP
    move    $gp, $zero
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    li      $t0, GUEST_RESULT_ADDR
    sw      $v0, (4 * GUEST_RESULT_RETURN)($t0)
    li      $t1, GUEST_RESULT_DONE
    sw      $t1, (4 * GUEST_RESULT_STATUS)($t0)
    .globl _guest_exit
_guest_exit:
    b       _guest_exit
    nop
