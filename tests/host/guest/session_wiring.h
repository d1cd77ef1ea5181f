/* What the session-wiring guest program and its host tests agree on. */
#ifndef SESSION_WIRING_H
#define SESSION_WIRING_H

/* The sectors read: from LBA 20 (00:02:20), at double speed. */
#define WIRING_LBA 20
#define WIRING_SECTORS 5
/* Vblanks with both motors on, then off, then idle before the program ends. */
#define WIRING_RUMBLE_FRAMES 20
#define WIRING_QUIET_FRAMES 8
#define WIRING_IDLE_FRAMES 40
#define WIRING_SMALL 0x01
#define WIRING_LARGE 0xC0

/* The game's entry: a stub past the program's image, put there and called
   between the two reads, so a game.toml naming it sees the game start. */
#define WIRING_GAME_ENTRY 0x80010F00u

/* Results: GPUSTAT, lines in one field (timer 1 on hblanks), then the timer 2
   ticks (system clock / 8) between consecutive sectors read before the game
   entry and again after it, then the count of unexpected CD interrupts. */
#define WIRING_R_GPUSTAT 0
#define WIRING_R_LINES 1
#define WIRING_R_SECTOR_TICKS 2
#define WIRING_R_GAME_SECTOR_TICKS (WIRING_R_SECTOR_TICKS + WIRING_SECTORS - 1)
#define WIRING_R_UNEXPECTED (WIRING_R_GAME_SECTOR_TICKS + WIRING_SECTORS - 1)
#define WIRING_R_COUNT (WIRING_R_UNEXPECTED + 1)

#endif
