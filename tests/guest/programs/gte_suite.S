/* Loads the GTE's registers, runs RTPS, RTPT, NCLIP, AVSZ3, MVMVA and NCDT,
   and stores the registers each command writes into the result block. */
#include "guest_abi.h"
#include "gte_asm.h"
#include "gte_suite.h"

    .set noreorder

    .macro GETD reg
    mfc2    $t1, $\reg
    nop
    sw      $t1, 0($s0)
    addiu   $s0, $s0, 4
    .endm

    .macro GETC reg
    cfc2    $t1, $\reg
    nop
    sw      $t1, 0($s0)
    addiu   $s0, $s0, 4
    .endm

    .macro RUN cmd
    .word   \cmd
    nop
    nop
    .endm

    .text
    .globl main
main:
    mfc0    $t0, $12            /* make coprocessor 2 usable */
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    li      $s0, GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST

    SETC 0, GTE_C0
    SETC 1, GTE_C1
    SETC 2, GTE_C2
    SETC 3, GTE_C3
    SETC 4, GTE_C4
    SETC 5, GTE_C5
    SETC 6, GTE_C6
    SETC 7, GTE_C7
    SETC 8, GTE_C8
    SETC 9, GTE_C9
    SETC 10, GTE_C10
    SETC 11, GTE_C11
    SETC 12, GTE_C12
    SETC 13, GTE_C13
    SETC 14, GTE_C14
    SETC 15, GTE_C15
    SETC 16, GTE_C16
    SETC 17, GTE_C17
    SETC 18, GTE_C18
    SETC 19, GTE_C19
    SETC 20, GTE_C20
    SETC 21, GTE_C21
    SETC 22, GTE_C22
    SETC 23, GTE_C23
    SETC 24, GTE_C24
    SETC 25, GTE_C25
    SETC 26, GTE_C26
    SETC 27, GTE_C27
    SETC 28, GTE_C28
    SETC 29, GTE_C29
    SETC 30, GTE_C30
    SETD 0, GTE_D0
    SETD 1, GTE_D1
    SETD 2, GTE_D2
    SETD 3, GTE_D3
    SETD 4, GTE_D4
    SETD 5, GTE_D5
    SETD 6, GTE_D6

    RUN GTE_CMD_RTPS
    GETD 14
    GETD 19
    GETD 9
    GETD 10
    GETD 11
    GETD 24
    GETD 8
    GETC 31

    RUN GTE_CMD_RTPT
    GETD 12
    GETD 13
    GETD 14
    GETD 17
    GETD 18
    GETD 19
    GETD 8
    GETC 31

    RUN GTE_CMD_NCLIP
    GETD 24
    GETC 31

    RUN GTE_CMD_AVSZ3
    GETD 7
    GETD 24
    GETC 31

    RUN GTE_CMD_MVMVA
    GETD 25
    GETD 26
    GETD 27
    GETD 9
    GETD 10
    GETD 11
    GETC 31

    RUN GTE_CMD_NCDT
    GETD 20
    GETD 21
    GETD 22
    GETD 9
    GETD 10
    GETD 11
    GETC 31

    li      $t0, GUEST_RESULT_ADDR
    li      $t1, 4 * GUEST_RESULT_FIRST
    subu    $t2, $s0, $t0
    subu    $t2, $t2, $t1
    srl     $t2, $t2, 2
    sw      $t2, (4 * GUEST_RESULT_COUNT)($t0)
    jr      $ra
    li      $v0, 0x600D
