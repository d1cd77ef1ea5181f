/* Takes every vblank as an interrupt and counts it, for ever: the handler at
   the RAM vector acknowledges I_STAT, adds one to the first result word and
   returns with RFE. The main loop only spins. */
#include "guest_abi.h"

#define I_STAT_OFF 0x1070
#define I_MASK_OFF 0x1074

    .set noreorder
    .set noat
    .text
    .globl main
main:
    copy_words vector_stub, 0x80000080, 4

    lui     $t0, 0x1F80
    sw      $zero, I_STAT_OFF($t0)
    li      $t1, 1                  /* vblank only */
    sw      $t1, I_MASK_OFF($t0)
    li      $t1, 0x401              /* IEc and IM2; boot vectors off */
    mtc0    $t1, $12
    nop
spin:
    b       spin
    nop

irq_handler:
    lui     $k1, 0x1F80
    sw      $zero, I_STAT_OFF($k1)
    li      $k1, GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST
    lw      $k0, 0($k1)
    nop
    addiu   $k0, $k0, 1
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
