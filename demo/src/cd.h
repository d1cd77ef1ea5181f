/* A small CD-ROM driver over the controller's four registers, as a game's
   loader uses it: commands with their interrupts, and data sectors moved
   into RAM by DMA channel 3. Interrupt 2 stays masked; I_STAT is polled. */
#ifndef DEMO_CD_H
#define DEMO_CD_H

#include "demo.h"

/* Resets the controller and checks for a disc: 1 when one answers. */
int cd_init(void);
/* Reads `count` 2048-byte sectors from `lba` to `dest`: 1 on success. */
int cd_read(u32 lba, u32 count, void *dest);
/* The extent and size of a file in the root folder of the disc's ISO9660
   volume: 1 when found. `name` is upper case, without ";1". */
int cd_find_file(const char *name, u32 *lba, u32 *size);

/* Plays an audio track through the SPU's CD input; the end of the track
   raises interrupt 4, which cd_audio_ended polls for. */
int cd_play_track(int track);
/* 1 once the playing track has ended (the interrupt is acknowledged). */
int cd_audio_ended(void);

#endif
