/* A delay loop of the kind games wait in: one register counted down, nothing
   else touched. Afterwards every register is saved to the result block, the
   block is marked done, and the program polls I_STAT (a device register, so
   the wait that follows is never skipped). */
#include "guest_abi.h"

#define DELAY 1500000

    .set noreorder
    .text
    .globl main
main:
    li      $s0, 0x5A5A0001
    li      $s1, 0x5A5A0002
    li      $t0, DELAY
1:  addiu   $t0, $t0, -1
    bne     $t0, $zero, 1b
    nop
    li      $k0, GUEST_RESULT_ADDR
    .set noat
    sw      $at, (4 * (GUEST_RESULT_FIRST + 1))($k0)
    .set at
    sw      $v0, (4 * (GUEST_RESULT_FIRST + 2))($k0)
    sw      $v1, (4 * (GUEST_RESULT_FIRST + 3))($k0)
    sw      $a0, (4 * (GUEST_RESULT_FIRST + 4))($k0)
    sw      $a1, (4 * (GUEST_RESULT_FIRST + 5))($k0)
    sw      $a2, (4 * (GUEST_RESULT_FIRST + 6))($k0)
    sw      $a3, (4 * (GUEST_RESULT_FIRST + 7))($k0)
    sw      $t0, (4 * (GUEST_RESULT_FIRST + 8))($k0)
    sw      $t1, (4 * (GUEST_RESULT_FIRST + 9))($k0)
    sw      $s0, (4 * (GUEST_RESULT_FIRST + 16))($k0)
    sw      $s1, (4 * (GUEST_RESULT_FIRST + 17))($k0)
    sw      $sp, (4 * (GUEST_RESULT_FIRST + 29))($k0)
    sw      $ra, (4 * (GUEST_RESULT_FIRST + 31))($k0)
    li      $t1, 32
    sw      $t1, (4 * GUEST_RESULT_COUNT)($k0)
    li      $t1, GUEST_RESULT_DONE
    sw      $t1, (4 * GUEST_RESULT_STATUS)($k0)
    li      $t2, 0x1F801070
2:  lw      $t1, 0($t2)
    b       2b
    nop
