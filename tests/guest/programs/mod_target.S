/* A game for mods to patch. main copies a two-instruction entry to GAME_ENTRY
   (outside the loaded image, so reaching it goes through the dispatcher, as a
   game's entry does), waits at a poll point, calls the entry twice, and waits again.
   The game reads a word that mods arm, a u16 between guard bytes and a
   LUI/ORI constant into the results, and calls the guest function at
   MOD_FUNCTION only when the armed word says "MOD!". The block at `target`
   tells the mod's build script where everything is. */
#include "guest_abi.h"

#define GAME_ENTRY 0x80060000
#define MOD_FUNCTION 0x8F000100
#define ARMED 0x4D4F4421
#define DELAY 300000
#define R(i) (4 * (GUEST_RESULT_FIRST + (i)))

    .set noreorder
    .text
    .globl main
main:
    addiu   $sp, $sp, -8
    sw      $ra, 0($sp)
    sw      $s0, 4($sp)
    copy_words entry_stub, GAME_ENTRY, 3
    li      $t0, DELAY
2:  addiu   $t0, $t0, -1
    bne     $t0, $zero, 2b
    nop
    li      $s0, GAME_ENTRY
    jalr    $s0
    nop
    jalr    $s0                     /* a second entry: no plan applies twice */
    nop
    li      $t0, DELAY
3:  addiu   $t0, $t0, -1
    bne     $t0, $zero, 3b
    nop
    lw      $ra, 0($sp)
    lw      $s0, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    li      $v0, 0x600D

/* Copied to GAME_ENTRY: on to the game proper. */
entry_stub:
    la      $t9, game
    jr      $t9
    nop

game:
    addiu   $sp, $sp, -8
    sw      $ra, 0($sp)
    li      $k0, GUEST_RESULT_ADDR
    la      $t0, target
    lw      $t1, 12($t0)
    nop
    sw      $t1, R(0)($k0)
    lhu     $t1, 18($t0)
    nop
    sw      $t1, R(1)($k0)
    lhu     $t1, 16($t0)
    nop
    sw      $t1, R(2)($k0)
limit_site:
    lui     $t2, 0x1234
    ori     $t2, $t2, 0x5678
    sw      $t2, R(3)($k0)
    lw      $t1, 12($t0)
    li      $t3, ARMED
    bne     $t1, $t3, 4f
    nop
    li      $a0, 7
    li      $t9, MOD_FUNCTION
    jalr    $t9
    nop
    li      $k0, GUEST_RESULT_ADDR
    sw      $v0, R(4)($k0)
4:  li      $t1, 5
    sw      $t1, (4 * GUEST_RESULT_COUNT)($k0)
    lw      $ra, 0($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    nop

    .data
    .globl target
target:
    .word   0x4D4F4454      /* "TDOM" */
    .word   GAME_ENTRY
    .word   limit_site
    .word   0               /* armed by a plain write */
    .byte   0x10, 0x20, 0x30, 0x40  /* a u16 field between guard bytes at +2 */
