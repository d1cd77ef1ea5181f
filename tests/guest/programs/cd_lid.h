/* What the lid-cycle guest program and its host test agree on. */
#ifndef CD_LID_H
#define CD_LID_H

/* The program sets this word to 1 when the host may change discs. */
#define CD_LID_PHASE_INDEX 60
/* Result slots after GUEST_RESULT_FIRST. */
#define CD_LID_STAT_BEFORE 0
#define CD_LID_INT5_FLAG 1
#define CD_LID_INT5_BYTE0 2
#define CD_LID_INT5_BYTE1 3
#define CD_LID_OPEN_POLLS 4
#define CD_LID_STAT_CLOSED 5
#define CD_LID_STAT_AFTER 6
#define CD_LID_SECTOR_IRQ 7
#define CD_LID_RESULTS 8

#define CD_LID_LBA 24
#define CD_LID_MSF_SECT 0x24
#define CD_LID_DEST 0x80100000u

#endif
