/* Pad 1 and memory card 1 through the serial port's registers, the way a
   game's drivers do it: select, then per byte write DATA, wait for IRQ7,
   read the reply and acknowledge; a byte without IRQ7 ends the exchange. */
#ifndef DEMO_PAD_H
#define DEMO_PAD_H

#include "demo.h"

typedef struct {
    u32 buttons; /* bit set = pressed (the pad sends 0 for pressed) */
    int lx, ly;  /* left stick, 0..255, 128 centred; digital pads read 128 */
    int present;
} PadState;

#define PAD_SELECT 0x0001
#define PAD_START 0x0008
#define PAD_UP 0x0010
#define PAD_RIGHT 0x0020
#define PAD_DOWN 0x0040
#define PAD_LEFT 0x0080
#define PAD_TRIANGLE 0x1000
#define PAD_CIRCLE 0x2000
#define PAD_CROSS 0x4000
#define PAD_SQUARE 0x8000
#define PAD_FACE (PAD_TRIANGLE | PAD_CIRCLE | PAD_CROSS | PAD_SQUARE)

void pad_read(PadState *pad);
/* Reads or writes one 128-byte sector of card 1: 1 when the card confirms. */
int card_read(u32 sector, unsigned char *data);
int card_write(u32 sector, const unsigned char *data);

#endif
