/* What the sector-read job's guest program and its host test agree on. */
#ifndef CD_JOB_H
#define CD_JOB_H

#define CD_JOB_LBA 20
#define CD_JOB_SECTORS 3
#define CD_JOB_DEST 0x80100000u
#define CD_JOB_PAST_END 100000
#define CD_JOB_EVENT_TABLE 0x80008000u

/* Result slots: the two job results, the count of SystemError calls, then their codes. */
#define CD_JOB_R_READ 0
#define CD_JOB_R_PAST_END 1
#define CD_JOB_R_ERRORS 2
#define CD_JOB_R_CODES 3
#define CD_JOB_MAX_CODES 16

#endif
