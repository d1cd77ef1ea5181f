/* Code written at run time: a routine assembled into the overlay region and
   called, then rewritten and called again; and a routine of the program's own
   text patched in place. Results: 0x1234, 0x5678, 1, 2. */
#include "guest_abi.h"

#define OVERLAY_BUF 0x80100000
#define LI_V0(v) (0x24020000 | (v))   /* addiu v0, zero, v */
#define JR_RA 0x03E00008

    .set noreorder
    .text
    .globl main
main:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    li      $s0, GUEST_RESULT_ADDR

    li      $t0, OVERLAY_BUF
    li      $t1, LI_V0(0x1234)
    sw      $t1, 0($t0)
    li      $t1, JR_RA
    sw      $t1, 4($t0)
    sw      $zero, 8($t0)
    jalr    $t0
    nop
    sw      $v0, (4 * GUEST_RESULT_FIRST)($s0)

    li      $t0, OVERLAY_BUF
    li      $t1, LI_V0(0x5678)
    sw      $t1, 0($t0)
    jal     OVERLAY_BUF
    nop
    sw      $v0, (4 * GUEST_RESULT_FIRST + 4)($s0)

    jal     patchable
    nop
    sw      $v0, (4 * GUEST_RESULT_FIRST + 8)($s0)
    la      $t0, patchable
    li      $t1, LI_V0(2)
    sw      $t1, 4($t0)             /* the delay slot of its jr */
    jal     patchable
    nop
    sw      $v0, (4 * GUEST_RESULT_FIRST + 12)($s0)

    li      $t1, 4
    sw      $t1, (4 * GUEST_RESULT_COUNT)($s0)
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    addiu   $sp, $sp, 16
    jr      $ra
    li      $v0, 0x600D

    .globl patchable
patchable:
    jr      $ra
    li      $v0, 1
