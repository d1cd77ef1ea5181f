/* What the file-reading guest program and its host test agree on. */
#ifndef CD_FILE_H
#define CD_FILE_H

/* The file the program looks up in the root directory, as recorded there. */
#define CD_FILE_NAME "LEVEL.BIN;1"
#define CD_FILE_DEST 0x80100000u
#define CD_FILE_MAX_SECTORS 16
/* Results: the LBA and size its record holds, then the count of unexpected
   interrupts; both 0 when the record was not found. */
#define CD_FILE_LBA 0
#define CD_FILE_SIZE 1
#define CD_FILE_UNEXPECTED 2

#endif
