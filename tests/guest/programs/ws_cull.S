/* The screen cull of the widescreen scenes: one SLTI against the right edge
   and one BLTZ against the left edge, the two sites game.toml names.
   ws_visible(leftmost x, rightmost x) returns 1 when a triangle is kept. */
    .set noreorder
    .text
    .globl ws_visible
ws_visible:
    .globl ws_scene_slti
ws_scene_slti:
    slti    $t0, $a1, 320
    beqz    $t0, 1f
    nop
    .globl ws_scene_bltz
ws_scene_bltz:
    bltz    $a0, 1f
    nop
    jr      $ra
    li      $v0, 1
1:  jr      $ra
    move    $v0, $zero
