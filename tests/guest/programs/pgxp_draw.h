/* What pgxp_draw.S and its host test agree on: the GTE set-up, the three
   triangles' vertices and where their GPU packets sit in RAM. */
#ifndef VX_PGXP_DRAW_H
#define VX_PGXP_DRAW_H

#define PGXP_DRAW_OFX 0x00A04000 /* 160.25 */
#define PGXP_DRAW_OFY 0x0078C000 /* 120.75 */
#define PGXP_DRAW_H 256
#define PGXP_DRAW_OFFSET_X 8
#define PGXP_DRAW_OFFSET_Y 4
/* Three packets of a linked list, and a staging packet copied into the third. */
#define PGXP_DRAW_LIST 0x80100000
#define PGXP_DRAW_STAGE 0x80100100

/* Vertices as VXY (y << 16 | x) and VZ words, three per triangle. */
#define PGXP_DRAW_A0 0xFFEBFFDB /* x -37, y -21 */
#define PGXP_DRAW_A0Z 1024
#define PGXP_DRAW_A1 0xFFF3002D /* 45, -13 */
#define PGXP_DRAW_A1Z 1500
#define PGXP_DRAW_A2 0x00320007 /* 7, 50 */
#define PGXP_DRAW_A2Z 700
#define PGXP_DRAW_B0 0x000AFFC4 /* -60, 10 */
#define PGXP_DRAW_B0Z 2048
#define PGXP_DRAW_B1 0x0021001F /* 31, 33 */
#define PGXP_DRAW_B1Z 900
#define PGXP_DRAW_B2 0xFFD80000 /* 0, -40 */
#define PGXP_DRAW_B2Z 1200
#define PGXP_DRAW_C0 0x000C000C /* 12, 12 */
#define PGXP_DRAW_C0Z 800
#define PGXP_DRAW_C1 0x0028FFE7 /* -25, 40 */
#define PGXP_DRAW_C1Z 1000
#define PGXP_DRAW_C2 0xFFFB0032 /* 50, -5 */
#define PGXP_DRAW_C2Z 600

#endif
