/* What ws_scenes.c and its host tests agree on: the scene word the host
   writes, the projection and each scene's pictures. */
#ifndef VX_WS_SCENES_H
#define VX_WS_SCENES_H

/* The host writes the scene into this result word while the program waits
   its lead vertical blanks (for the pan, bits 8 and up may give the vertical
   blanks each frame shows for); the program writes the frames it drew into
   GUEST_RESULT_FIRST. The host may end the ordering-table scene early by
   writing 1 into WS_SCENE_STOP_WORD. */
#define WS_SCENE_WORD (GUEST_RESULT_FIRST + 8)
#define WS_SCENE_STOP_WORD (GUEST_RESULT_FIRST + 9)
#define WS_SCENE_LEAD_FRAMES 3
#define WS_SCENE_PAN 1
#define WS_SCENE_GLOW 2
#define WS_SCENE_MOVIE 3
#define WS_SCENE_ORDER 4
#define WS_SCENE_BAND 5

/* Screen x = 160 + X * H / Z, y = 120 + Y * H / Z. */
#define WS_SCENE_H 250
#define WS_SCENE_OFX (160 << 16)
#define WS_SCENE_OFY (120 << 16)

#define WS_SCENE_RED 0x000000FF
#define WS_SCENE_GREEN 0x0000FF00
#define WS_SCENE_CYAN 0x00FFFF00
#define WS_SCENE_GREY 0x00808080

/* Pan: frame f is drawn into the buffer at y 256 when f is even, else at
   y 0, and shown for two vertical blanks (unless the host asks otherwise). The camera moves so that the red
   bar (depth 1000) goes WS_PAN_BAR_STEP pixels left per frame through the
   right margin, the green block with it in the centre, and a grey grid far
   behind (depth 2000) at half the speed; the cyan HUD rectangle stays in the
   top-right corner of the 4:3 screen. Every WS_PAN_CYCLE frames the camera
   starts again. */
#define WS_PAN_FRAMES 16
#define WS_PAN_CYCLE 8
#define WS_PAN_BUFFER_Y 256
#define WS_PAN_BAR_Z 1000
#define WS_PAN_GRID_Z 2000
#define WS_PAN_BAR_STEP 8
#define WS_PAN_BAR_X0 356 /* frame 0, 6 pixels wide, rows 100 to 140 */
#define WS_PAN_BAR_W 6
#define WS_PAN_BAR_Y0 100
#define WS_PAN_BAR_Y1 140
#define WS_PAN_BLOCK_X0 140 /* frame 0, 30 pixels wide, rows 40 to 80 */
#define WS_PAN_BLOCK_W 30
#define WS_PAN_HUD_X 290
#define WS_PAN_HUD_Y 8
#define WS_PAN_HUD_W 24
#define WS_PAN_HUD_H 16

/* Glow: one buffer at y 0, WS_GLOW_FRAMES frames of three light grey
   triangles on black: an opaque one and two additive ones (B + F), one in
   the centre and one in the right margin. The grey is above the bloom's
   threshold. */
#define WS_GLOW_FRAMES 10
#define WS_GLOW_GREY 0x00B0B0B0
#define WS_GLOW_OPAQUE_X0 110 /* rows 60 to 180 */
#define WS_GLOW_OPAQUE_X1 160
#define WS_GLOW_CENTRE_X0 170 /* rows 80 to 160 */
#define WS_GLOW_CENTRE_X1 250
#define WS_GLOW_MARGIN_X0 326 /* rows 50 to 190 */
#define WS_GLOW_MARGIN_X1 372

/* Movie: two frames of a green screen with a red triangle, then the display
   in 24-bit mode for WS_MOVIE_FRAMES frames, each a frame-sized upload of
   blue pixels, then 15-bit again with only a cyan square drawn. */
#define WS_MOVIE_FRAMES 2
#define WS_MOVIE_SQUARE_X 150
#define WS_MOVIE_SQUARE_Y 100
#define WS_MOVIE_SQUARE_W 20
#define WS_MOVIE_AFTER_FRAMES 3

/* Ordering table: every frame a black screen and a green triangle drawn
   directly; the program builds a long ordering table whose last packet is
   the cyan HUD rectangle and leaves its address in WS_ORDER_TABLE_WORD for
   the host to walk by DMA. At most WS_ORDER_FRAMES frames. */
#define WS_ORDER_TABLE_WORD (GUEST_RESULT_FIRST + 10)
#define WS_ORDER_FRAMES 600
#define WS_ORDER_NODES 6000

/* Band: one buffer at y 0, WS_BAND_FRAMES frames of black with a green
   projected triangle (x 130 to 190, rows 60 to 120), which keeps the game in
   play, and a red flat rectangle (GP0 0x60) over the display's whole width,
   rows WS_BAND_Y0 to WS_BAND_Y0 + WS_BAND_H - 1. */
#define WS_BAND_FRAMES 4
#define WS_BAND_Y0 180
#define WS_BAND_H 16

#endif
