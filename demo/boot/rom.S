/* Reset code of the demo's boot ROM: it sets up the machine the way a boot
   ROM does, copies the boot loader to high RAM and jumps to it; the loader
   reads the program from the disc. No loaded register is used by the next
   instruction (load-delay slot). */
    .set noreorder
    .section .text.reset, "ax"
    .globl _rom_reset
_rom_reset:
    lui     $t0, 0x0040             /* boot vectors, interrupts off */
    mtc0    $t0, $12
    mtc0    $zero, $13
    /* Bus timings and the 2 MiB RAM configuration. */
    lui     $t0, 0x1F80
    li      $t1, 0x1F000000
    sw      $t1, 0x1000($t0)        /* expansion 1 base */
    li      $t1, 0x1F802000
    sw      $t1, 0x1004($t0)        /* expansion 2 base */
    li      $t1, 0x0013243F
    sw      $t1, 0x1008($t0)        /* expansion 1 delay */
    li      $t1, 0x00003022
    sw      $t1, 0x100C($t0)        /* expansion 3 delay */
    li      $t1, 0x0013243F
    sw      $t1, 0x1010($t0)        /* boot ROM delay */
    li      $t1, 0x200931E1
    sw      $t1, 0x1014($t0)        /* SPU delay */
    li      $t1, 0x00020843
    sw      $t1, 0x1018($t0)        /* CD-ROM delay */
    li      $t1, 0x00070777
    sw      $t1, 0x101C($t0)        /* expansion 2 delay */
    li      $t1, 0x00031125
    sw      $t1, 0x1020($t0)        /* common delay */
    li      $t1, 0x00000B88
    sw      $t1, 0x1060($t0)        /* RAM size */
    sw      $zero, 0x1074($t0)      /* all interrupts masked */
    sw      $zero, 0x1070($t0)
    /* The loader image from ROM to its load address. */
    la      $t0, program_image
    la      $t1, program_image_end
    li      $t2, 0x801C0000
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t2)
    bne     $t0, $t1, 1b
    addiu   $t2, $t2, 4
    li      $t0, 0x801C0000
    jr      $t0
    nop

    .section .rodata
    .balign 4
program_image:
    .incbin BOOT_LOADER_BIN
    .balign 4
program_image_end:
