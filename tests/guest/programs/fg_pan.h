/* What fg_pan.c and its host test agree on: a camera pans over a grid of
   quads far away and one white bar in front, projected by RTPT; each frame
   is drawn into the buffer not shown, then shown for two vertical blanks. */
#ifndef VX_FG_PAN_H
#define VX_FG_PAN_H

#define FG_PAN_H 250
#define FG_PAN_OFX (160 << 16)
#define FG_PAN_OFY (120 << 16)
/* Frames drawn; frame f goes into the buffer at y 256 when f is even, else at y 0. */
#define FG_PAN_FRAMES 5
#define FG_PAN_BUFFER_Y 256
/* Camera-space X added per frame: the bar moves 40 pixels, the grid 20. */
#define FG_PAN_STEP 160
#define FG_PAN_GRID_Z 2000
#define FG_PAN_BAR_Z 1000
/* The bar's left and right edges on screen in frame 0 (rows 44 to 204). */
#define FG_PAN_BAR_X0 100
#define FG_PAN_BAR_X1 120

#endif
