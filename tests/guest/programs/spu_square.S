/* Plays a looping square wave on SPU voice 0: builds two ADPCM blocks (28
   samples high, 28 low), uploads them by DMA channel 4, programs and keys on
   the voice, and puts the SPU interrupt address on the second block. The
   handler acknowledges the SPU each time; main waits for SPU_IRQ_TARGET
   interrupts, keys the voice off and returns.
   Results: handler runs, runs that saw status bit 6, the DMA channel's CHCR
   after the transfer, the voice's repeat address read back. */
#include "guest_abi.h"

#define I_STAT_OFF 0x1070
#define I_MASK_OFF 0x1074
#define SPU_IRQ_BIT (1 << 9)
#define SAMPLE_ADDR 0x1000
#define SAMPLE_BYTES 32
#define SPU_IRQ_TARGET 800

    .set noreorder
    .set noat
    .text
    .globl main
main:
    copy_words vector_stub, 0x80000080, 4

    /* The two blocks: header 0 (shift 0, filter 0), flags, 14 data bytes. */
    la      $t0, sample
    sb      $zero, 0($t0)
    li      $t1, 0x04               /* loop start */
    sb      $t1, 1($t0)
    sb      $zero, 16($t0)
    li      $t1, 0x03               /* loop end, repeat */
    sb      $t1, 17($t0)
    li      $t1, 0x44               /* nibbles +4 */
    li      $t2, 0xCC               /* nibbles -4 */
    li      $t3, 14
2:  sb      $t1, 2($t0)
    sb      $t2, 18($t0)
    addiu   $t3, $t3, -1
    bne     $t3, $zero, 2b
    addiu   $t0, $t0, 1

    lui     $s0, 0x1F80
    li      $t1, 0x8000             /* SPU on, interrupt off */
    sh      $t1, 0x1DAA($s0)
    li      $t1, 0x78000 / 8        /* reverb ring far from the sample */
    sh      $t1, 0x1DA2($s0)
    li      $t1, SAMPLE_ADDR / 8
    sh      $t1, 0x1DA6($s0)

    lw      $t1, 0x10F0($s0)        /* DPCR: enable channel 4 */
    lui     $t2, 0x0008
    or      $t1, $t1, $t2
    sw      $t1, 0x10F0($s0)
    la      $t1, sample
    sw      $t1, 0x10C0($s0)
    li      $t1, 0x00010000 | (SAMPLE_BYTES / 4)
    sw      $t1, 0x10C4($s0)
    li      $t1, 0x01000201         /* from RAM, blocks, start */
    sw      $t1, 0x10C8($s0)
    lui     $t3, 0x0100
3:  lw      $s1, 0x10C8($s0)
    nop
    and     $t2, $s1, $t3
    bne     $t2, $zero, 3b
    nop

    li      $t1, 0x3FFF
    sh      $t1, 0x1C00($s0)        /* voice 0 volume left, right */
    sh      $t1, 0x1C02($s0)
    sh      $t1, 0x1D80($s0)        /* main volume */
    sh      $t1, 0x1D82($s0)
    li      $t1, 0x1000
    sh      $t1, 0x1C04($s0)        /* pitch: 44,100 Hz */
    li      $t1, SAMPLE_ADDR / 8
    sh      $t1, 0x1C06($s0)
    li      $t1, 0x00FF
    sh      $t1, 0x1C08($s0)        /* fastest attack, held sustain */
    li      $t1, 0x1FC0
    sh      $t1, 0x1C0A($s0)
    li      $t1, (SAMPLE_ADDR + 16) / 8
    sh      $t1, 0x1DA4($s0)        /* interrupt on the second block */

    sw      $zero, I_STAT_OFF($s0)
    li      $t1, SPU_IRQ_BIT
    sw      $t1, I_MASK_OFF($s0)
    li      $t1, 0x8040             /* SPU on, interrupt armed */
    sh      $t1, 0x1DAA($s0)
    li      $t1, 1
    sh      $t1, 0x1D88($s0)        /* key on voice 0 */
    li      $t1, 0x401              /* IEc and IM2 */
    mtc0    $t1, $12
    nop

    la      $t2, irq_count
    li      $t4, SPU_IRQ_TARGET
wait_loop:
    lw      $t3, 0($t2)
    nop
    bne     $t3, $t4, wait_loop
    nop
    mtc0    $zero, $12
    nop
    li      $t1, 1
    sh      $t1, 0x1D8C($s0)        /* key off */

    li      $t0, GUEST_RESULT_ADDR
    sw      $t3, (4 * GUEST_RESULT_FIRST)($t0)
    la      $t1, irq_flagged
    lw      $t1, 0($t1)
    nop
    sw      $t1, (4 * GUEST_RESULT_FIRST + 4)($t0)
    sw      $s1, (4 * GUEST_RESULT_FIRST + 8)($t0)
    lhu     $t1, 0x1C0E($s0)
    nop
    sw      $t1, (4 * GUEST_RESULT_FIRST + 12)($t0)
    li      $t1, 4
    sw      $t1, (4 * GUEST_RESULT_COUNT)($t0)
    jr      $ra
    li      $v0, 0x600D

/* Counts the run and whether the SPU status showed its flag, acknowledges the
   SPU (control bit 6 off, then on again) and I_STAT. Uses k0 and k1 only. */
irq_handler:
    lui     $k1, 0x1F80
    lhu     $k0, 0x1DAE($k1)
    nop
    andi    $k0, $k0, 0x40
    beq     $k0, $zero, 4f
    nop
    la      $k1, irq_flagged
    lw      $k0, 0($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, 0($k1)
4:  lui     $k1, 0x1F80
    li      $k0, 0x8000
    sh      $k0, 0x1DAA($k1)
    li      $k0, 0x8040
    sh      $k0, 0x1DAA($k1)
    sw      $zero, I_STAT_OFF($k1)
    la      $k1, irq_count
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

    .data
    .balign 4
irq_count:   .word 0
irq_flagged: .word 0
sample:      .space SAMPLE_BYTES
