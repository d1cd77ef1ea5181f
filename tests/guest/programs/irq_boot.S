/* Installs an exception handler at the RAM vector, unmasks interrupt 10 and
   waits until the handler has run once; the host raises the interrupt once
   the reserved word of the result block is 1.
   Results: handler runs, the EPC it saw, the wait loop's first and last address. */
#include "guest_abi.h"

#define I_STAT_OFF 0x1070
#define I_MASK_OFF 0x1074
#define TEST_IRQ_BIT (1 << 10)

    .set noreorder
    .set noat
    .text
    .globl main
main:
    /* The vector stub, assembled below, copied to 0x80000080. */
    copy_words vector_stub, 0x80000080, 4

    lui     $t0, 0x1F80
    sw      $zero, I_STAT_OFF($t0)
    li      $t1, TEST_IRQ_BIT
    sw      $t1, I_MASK_OFF($t0)
    li      $t1, 0x401              /* IEc and IM2; boot vectors off */
    mtc0    $t1, $12
    nop

    li      $t0, GUEST_RESULT_ADDR  /* the reserved word says: waiting */
    li      $t1, 1
    sw      $t1, 12($t0)
    la      $t2, irq_count
wait_loop:
    lw      $t3, 0($t2)
    nop
    beq     $t3, $zero, wait_loop
    nop
wait_end:
    mtc0    $zero, $12
    nop

    li      $t0, GUEST_RESULT_ADDR
    sw      $t3, (4 * GUEST_RESULT_FIRST)($t0)
    la      $t1, irq_epc
    lw      $t1, 0($t1)
    nop
    sw      $t1, (4 * GUEST_RESULT_FIRST + 4)($t0)
    la      $t1, wait_loop
    sw      $t1, (4 * GUEST_RESULT_FIRST + 8)($t0)
    la      $t1, wait_end
    sw      $t1, (4 * GUEST_RESULT_FIRST + 12)($t0)
    li      $t1, 4
    sw      $t1, (4 * GUEST_RESULT_COUNT)($t0)
    jr      $ra
    li      $v0, 0x600D

/* Acknowledges every interrupt, counts the run, notes EPC and returns with RFE.
   Uses k0 and k1 only. */
irq_handler:
    lui     $k1, 0x1F80
    sw      $zero, I_STAT_OFF($k1)
    la      $k1, irq_count
    lw      $k0, 0($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, 0($k1)
    mfc0    $k0, $14
    la      $k1, irq_epc
    sw      $k0, 0($k1)
    mfc0    $k0, $14
    nop
    jr      $k0
    rfe

vector_stub:
    lui     $k0, %hi(irq_handler)
    addiu   $k0, $k0, %lo(irq_handler)
    jr      $k0
    nop

    .data
    .balign 4
irq_count: .word 0
irq_epc:   .word 0
