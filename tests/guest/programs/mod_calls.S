/* Guest functions for a mod's guest calls. main hands the mod's guest
   function at MOD_FUNCTION the addresses of `clobber`, `call_return` and
   `spin` (a0 to a2) with every other register set to a known value; the mod
   calls them from the host and checks that the registers it handed over come
   back. clobber returns a0 + a1 + a2 + a3, stores the sum and changes every
   register but the stack pointer (which a function hands back as it got it),
   hi and lo on its way out; spin runs a0 iterations.
   Results: the mod function's v0, the sum clobber stored. */
#include "guest_abi.h"

#define MOD_FUNCTION 0x8F000200
#define R(i) (4 * (GUEST_RESULT_FIRST + (i)))

    .set noreorder
    .set noat
    .text
    .globl main
main:
    addiu   $sp, $sp, -8
    sw      $ra, 0($sp)
    la      $a0, clobber
    la      $a1, call_return
    la      $a2, spin
    li      $a3, 0x5EED0007
    li      $at, 0x5EED0001
    li      $v1, 0x5EED0003
    li      $t0, 0x5EED0008
    li      $t1, 0x5EED0009
    li      $t2, 0x5EED000A
    li      $t3, 0x5EED000B
    li      $t4, 0x5EED000C
    li      $t5, 0x5EED000D
    li      $t6, 0x5EED000E
    li      $t7, 0x5EED000F
    li      $s0, 0x5EED0010
    li      $s1, 0x5EED0011
    li      $s2, 0x5EED0012
    li      $s3, 0x5EED0013
    li      $s4, 0x5EED0014
    li      $s5, 0x5EED0015
    li      $s6, 0x5EED0016
    li      $s7, 0x5EED0017
    li      $t8, 0x5EED0018
    li      $k0, 0x5EED001A
    li      $k1, 0x5EED001B
    li      $fp, 0x5EED001E
    mthi    $s1
    mtlo    $s2
    li      $t9, MOD_FUNCTION
    jalr    $t9
    nop
    li      $k0, GUEST_RESULT_ADDR
    sw      $v0, R(0)($k0)
    la      $t0, clobber_out
    lw      $t1, 0($t0)
    nop
    sw      $t1, R(1)($k0)
    li      $t1, 2
    sw      $t1, (4 * GUEST_RESULT_COUNT)($k0)
    lw      $ra, 0($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    li      $v0, 0x600D

clobber:
    addu    $v0, $a0, $a1
    addu    $v0, $v0, $a2
    addu    $v0, $v0, $a3
    addiu   $sp, $sp, -16           /* a frame of its own, gone again on return */
    sw      $v0, 0($sp)
    la      $t0, clobber_out
    sw      $v0, 0($t0)
    addiu   $sp, $sp, 16
    move    $k1, $ra
    li      $at, 0xDEAD0001
    li      $v1, 0xDEAD0003
    li      $a0, 0xDEAD0004
    li      $a1, 0xDEAD0005
    li      $a2, 0xDEAD0006
    li      $a3, 0xDEAD0007
    li      $t0, 0xDEAD0008
    li      $t1, 0xDEAD0009
    li      $t2, 0xDEAD000A
    li      $t3, 0xDEAD000B
    li      $t4, 0xDEAD000C
    li      $t5, 0xDEAD000D
    li      $t6, 0xDEAD000E
    li      $t7, 0xDEAD000F
    li      $s0, 0xDEAD0010
    li      $s1, 0xDEAD0011
    li      $s2, 0xDEAD0012
    li      $s3, 0xDEAD0013
    li      $s4, 0xDEAD0014
    li      $s5, 0xDEAD0015
    li      $s6, 0xDEAD0016
    li      $s7, 0xDEAD0017
    li      $t8, 0xDEAD0018
    li      $t9, 0xDEAD0019
    li      $k0, 0xDEAD001A
    li      $gp, 0xDEAD001C
    li      $fp, 0xDEAD001E
    li      $ra, 0xDEAD001F
    mthi    $at
    mtlo    $v1
    jr      $k1
    nop
    /* Where the host's calls return to: the dispatcher stops here. */
call_return:
    nop
    nop

spin:
1:  addiu   $a0, $a0, -1
    bne     $a0, $zero, 1b
    nop
    jr      $ra
    li      $v0, 0x5917

    .data
clobber_out:
    .word   0
