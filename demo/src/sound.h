/* The demo's sounds: a short ADPCM beep on SPU voice 0, and the disc's
   CD-audio track mixed in through the SPU's CD input. */
#ifndef DEMO_SOUND_H
#define DEMO_SOUND_H

/* Silent: the main volume stays 0, which mutes the voices and the CD input. */
void sound_init(int silent);
void sound_beep(void);

#endif
