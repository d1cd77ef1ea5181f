/* What ws_wide.S and its host test agree on: the projection, the two
   triangles' screen spans and the HUD rectangle. */
#ifndef VX_WS_WIDE_H
#define VX_WS_WIDE_H

/* Screen x = 160 + X and y = 120 + Y at Z = H. */
#define WS_WIDE_OFX 0x00A00000
#define WS_WIDE_OFY 0x00780000
#define WS_WIDE_H 256
#define WS_WIDE_Z 256

/* Vertices as VXY (y << 16 | x); each triangle's leftmost vertex comes first
   and its rightmost last. The centre one spans x 130..190, y 90..150. */
#define WS_WIDE_C0 0xFFE2FFE2 /* -30, -30 */
#define WS_WIDE_C1 0x001E0000 /* 0, 30 */
#define WS_WIDE_C2 0xFFE2001E /* 30, -30 */
/* The margin one spans x 330..360, y 100..140: off the 4:3 screen. */
#define WS_WIDE_M0 0xFFEC00AA /* 170, -20 */
#define WS_WIDE_M1 0x001400AA /* 170, 20 */
#define WS_WIDE_M2 0x000000C8 /* 200, 0 */

#define WS_WIDE_CENTRE_RGB 0x0000FF00 /* green */
#define WS_WIDE_MARGIN_RGB 0x000000FF /* red */
#define WS_WIDE_HUD_RGB 0x00FFFF00    /* cyan */
/* The HUD rectangle, in the top-right corner of the 4:3 screen. */
#define WS_WIDE_HUD_X 290
#define WS_WIDE_HUD_Y 8
#define WS_WIDE_HUD_W 24
#define WS_WIDE_HUD_H 16
/* Vblanks waited before drawing (so the host engages the layer), and the
   frames drawn. */
#define WS_WIDE_LEAD_FRAMES 2
#define WS_WIDE_DRAW_FRAMES 3
/* Result words: GUEST_RESULT_FIRST the triangles sent in the last frame,
   the next one the frames drawn so far. */

#endif
