/* A long-running program for throughput figures: a mix of ALU work, loads,
   stores and branches over a small table, 2,000,000 rounds. Result 0 is the
   checksum. */
#include "guest_abi.h"

#define ROUNDS 2000000

    .set noreorder
    .text
    .globl main
main:
    la      $t0, table
    li      $t1, ROUNDS
    move    $v1, $zero
1:  lw      $t2, 0($t0)
    lw      $t3, 4($t0)
    addu    $t4, $t2, $t3
    xor     $v1, $v1, $t4
    sll     $t5, $v1, 3
    srl     $t6, $v1, 29
    or      $v1, $t5, $t6
    andi    $t7, $t1, 1
    beq     $t7, $zero, 2f
    sw      $v1, 8($t0)
    addiu   $v1, $v1, 7
2:  addiu   $t1, $t1, -1
    bne     $t1, $zero, 1b
    sw      $t4, 12($t0)
    li      $t0, GUEST_RESULT_ADDR
    sw      $v1, (4 * GUEST_RESULT_FIRST)($t0)
    li      $t1, 1
    sw      $t1, (4 * GUEST_RESULT_COUNT)($t0)
    jr      $ra
    li      $v0, 0x600D

    .data
    .balign 4
table: .word 0x12345678, 0x9ABCDEF0, 0, 0
