/* What hd_quad.c and its host test agree on: a 64 x 64 4-bit texture of four
   quadrants (palette entries 1 to 4) and its palette are uploaded once and
   drawn raw on a 128 x 128 quad; after the host's go the quad is cleared
   and drawn again without a new upload. */
#ifndef VX_HD_QUAD_H
#define VX_HD_QUAD_H

#define HD_QUAD_TEX_X 640
#define HD_QUAD_TEX_Y 0
#define HD_QUAD_CLUT_X 0
#define HD_QUAD_CLUT_Y 480
/* The quad's top-left corner on screen; it is 128 pixels a side. */
#define HD_QUAD_X 32
#define HD_QUAD_Y 32
/* The guest sets PHASE to 1 after the first draw and waits for GO. */
#define HD_QUAD_PHASE_ADDR 0x801FEFF0
#define HD_QUAD_GO_ADDR 0x801FEFF4

/* Palette entry i; 1 to 4 are the quadrants (left top, right top, left
   bottom, right bottom). */
#define HD_QUAD_PALETTE {0x0421, 0x2108, 0x4210, 0x6318, 0x7FFF, 0x0421, 0x0421, 0x0421, \
                         0x0421, 0x0421, 0x0421, 0x0421, 0x0421, 0x0421, 0x0421, 0x0421}

#endif
