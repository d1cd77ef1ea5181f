/* What the overlay-loading guest program and its host test agree on. */
#ifndef CD_OVERLAY_H
#define CD_OVERLAY_H

/* Two sectors of code, one after the other, at 00:02:21 and 00:02:22. */
#define CD_OVERLAY_LBA 21
#define CD_OVERLAY_DEST 0x80120000u
/* Results: what the first and the second overlay returned for an argument of 5. */
#define CD_OVERLAY_FIRST 0
#define CD_OVERLAY_SECOND 1

#endif
