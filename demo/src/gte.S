/* GTE access: matrix and screen set-up, perspective transforms, normal clip.
   Two instructions separate each transfer from the command that reads it. */
    .set noreorder
    .text

    .globl gte_set_rotation
gte_set_rotation:
    lhu     $t0, 0($a0)
    lhu     $t1, 2($a0)
    lhu     $t2, 4($a0)
    sll     $t1, $t1, 16
    or      $t0, $t0, $t1
    ctc2    $t0, $0
    lhu     $t0, 6($a0)
    lhu     $t1, 8($a0)
    sll     $t0, $t0, 16
    or      $t0, $t0, $t2
    ctc2    $t0, $1
    lhu     $t2, 10($a0)
    lhu     $t0, 12($a0)
    sll     $t2, $t2, 16
    or      $t2, $t2, $t1
    ctc2    $t2, $2
    lhu     $t1, 14($a0)
    lhu     $t2, 16($a0)
    sll     $t1, $t1, 16
    or      $t1, $t1, $t0
    ctc2    $t1, $3
    ctc2    $t2, $4
    jr      $ra
    nop

    .globl gte_set_translation
gte_set_translation:
    ctc2    $a0, $5
    ctc2    $a1, $6
    ctc2    $a2, $7
    jr      $ra
    nop

    .globl gte_set_screen
gte_set_screen:
    sll     $a0, $a0, 16
    sll     $a1, $a1, 16
    ctc2    $a0, $24
    ctc2    $a1, $25
    ctc2    $a2, $26
    jr      $ra
    nop

    .globl gte_project3
gte_project3:
    lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    lw      $t2, 8($a0)
    lw      $t3, 12($a0)
    lw      $t4, 16($a0)
    lw      $t5, 20($a0)
    mtc2    $t0, $0
    mtc2    $t1, $1
    mtc2    $t2, $2
    mtc2    $t3, $3
    mtc2    $t4, $4
    mtc2    $t5, $5
    nop
    nop
    cop2    0x0280030           /* RTPT */
    mfc2    $t0, $12
    mfc2    $t1, $13
    mfc2    $t2, $14
    sw      $t0, 0($a1)
    sw      $t1, 4($a1)
    jr      $ra
    sw      $t2, 8($a1)

    .globl gte_project1
gte_project1:
    lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    mtc2    $t0, $0
    mtc2    $t1, $1
    nop
    nop
    cop2    0x0180001           /* RTPS */
    mfc2    $v0, $14
    jr      $ra
    nop

    .globl gte_nclip
gte_nclip:
    mtc2    $a0, $12
    mtc2    $a1, $13
    mtc2    $a2, $14
    nop
    nop
    cop2    0x1400006           /* NCLIP */
    mfc2    $v0, $24
    jr      $ra
    nop
