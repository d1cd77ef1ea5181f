/* A program that stops on BREAK: s0 points at a few words it wrote first,
   so a report's peek around s0 has something to show. */
#include "guest_abi.h"

    .set noreorder
    .text
    .globl main
main:
    li      $s0, GUEST_RESULT_ADDR + 0x40
    li      $t0, 0x11223344
    sw      $t0, -16($s0)
    li      $t0, 0x55667788
    sw      $t0, 0($s0)
    li      $t0, 0x99AABBCC
    sw      $t0, 28($s0)
    break   0x123
    nop
1:  b       1b
    nop
