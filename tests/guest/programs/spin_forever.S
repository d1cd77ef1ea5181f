/* A program that never stops and never leaves one loop: it only counts. A
   watchdog must see it as alive, since its instructions keep running. */
#include "guest_abi.h"

    .set noreorder
    .text
    .globl main
main:
    li      $t0, 0
1:  addiu   $t0, $t0, 1
    b       1b
    nop
