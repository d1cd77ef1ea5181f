/* Entry of the boot loader in RAM: its own stack below its image, cleared BSS,
   then boot_main, which never returns. */
    .set noreorder
    .section .text.start, "ax"
    .globl _boot_start
_boot_start:
    li      $sp, 0x801BFF00
    move    $gp, $zero
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     boot_main
    nop
3:  b       3b
    nop

    /* Starts a loaded program: a0 entry, a1 stack, a2 global pointer. */
    .globl boot_jump
boot_jump:
    move    $sp, $a1
    move    $fp, $a1
    move    $gp, $a2
    jr      $a0
    nop
