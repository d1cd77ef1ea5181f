/* Assembly macros of the guest programs that drive the GTE: control and data
   register loads through $t0, and RTPT with the two instructions it takes. */
#ifndef VX_GTE_ASM_H
#define VX_GTE_ASM_H

    .macro SETC reg, value
    li      $t0, \value
    ctc2    $t0, $\reg
    .endm

    .macro SETD reg, value
    li      $t0, \value
    mtc2    $t0, $\reg
    .endm

    .macro RTPT
    .word   0x4A280030
    nop
    nop
    .endm

#endif
