/* What pgxp_depth.S and its host test agree on: a near triangle and a
   farther one drawn after it that overlaps it, each projected by RTPT. */
#ifndef VX_PGXP_DEPTH_H
#define VX_PGXP_DEPTH_H

#define PGXP_DEPTH_OFX 0x00A04000 /* 160.25 */
#define PGXP_DEPTH_OFY 0x0078C000 /* 120.75 */
#define PGXP_DEPTH_H 256
#define PGXP_DEPTH_LIST 0x80100000

/* Near: SZ 2000, corners (-200, -200), (200, -200), (-200, 200). */
#define PGXP_DEPTH_N0 0xFF38FF38
#define PGXP_DEPTH_N1 0xFF3800C8
#define PGXP_DEPTH_N2 0x00C8FF38
#define PGXP_DEPTH_NZ 2000
/* Far: SZ 3000, corners (-150, -150), (600, -150), (-150, 600). */
#define PGXP_DEPTH_F0 0xFF6AFF6A
#define PGXP_DEPTH_F1 0xFF6A0258
#define PGXP_DEPTH_F2 0x0258FF6A
#define PGXP_DEPTH_FZ 3000

#endif
