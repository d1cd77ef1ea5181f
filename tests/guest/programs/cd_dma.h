/* What the CD-ROM DMA guest program and its host test agree on. */
#ifndef CD_DMA_H
#define CD_DMA_H

/* The first sector read: LBA 20, at 00:02:20 on the disc. */
#define CD_DMA_LBA 20
#define CD_DMA_MSF_MIN 0x00
#define CD_DMA_MSF_SEC 0x02
#define CD_DMA_MSF_SECT 0x20
#define CD_DMA_SECTORS 4
#define CD_DMA_STRIDE 2352
#define CD_DMA_DEST_USER 0x80100000u
#define CD_DMA_DEST_WHOLE 0x80140000u

#endif
