/* The demo's sounds: a short ADPCM beep on SPU voice 0, and the disc's
   CD-audio track mixed in through the SPU's CD input. */
#ifndef DEMO_SOUND_H
#define DEMO_SOUND_H

void sound_init(void);
void sound_beep(void);

#endif
