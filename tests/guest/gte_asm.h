/* Assembly macros of the guest programs that drive the GTE: control and data
   register loads through $t0, an identity view, and RTPT with the two instructions it takes. */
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

    /* Identity rotation, no translation. */
    .macro IDENTITY_VIEW
    SETC 0, 0x00001000
    SETC 1, 0
    SETC 2, 0x00001000
    SETC 3, 0
    SETC 4, 0x00001000
    SETC 5, 0
    SETC 6, 0
    SETC 7, 0
    .endm

    .macro RTPT
    .word   0x4A280030
    nop
    nop
    .endm

#endif
