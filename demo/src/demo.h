/* The demo's shared declarations: hardware registers, GPU and GTE helpers. */
#ifndef DEMO_H
#define DEMO_H

typedef unsigned int u32;
typedef unsigned short u16;
typedef short s16;

#define REG32(a) (*(volatile u32 *)(a))
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define GPUSTAT REG32(0x1F801814)
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)

/* The frame number, stored each frame in the first result word of the guest
   start-up's result block, where tools and tests read it. */
#include "guest_abi.h"
#define DEMO_FRAME_WORD REG32(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST)

#define SCREEN_W 320
#define SCREEN_H 240
/* Two display buffers, one above the other. */
#define BUFFER_Y(i) ((i) * 256)

/* 15-bit colour, red lowest. */
#define RGB15(r, g, b) ((u16)(((r) >> 3) | (((g) >> 3) << 5) | (((b) >> 3) << 10)))
/* Primitive colour word: red lowest. */
#define RGB24(r, g, b) ((u32)(r) | ((u32)(g) << 8) | ((u32)(b) << 16))
#define XY(x, y) (((u32)(y) << 16) | ((u32)(x) & 0xFFFF))

/* Vertex as the GTE reads it: x, y in one word, z in the next. */
typedef struct {
    s16 x, y, z, pad;
} SVector;

/* gpu.c */
void gpu_setup(void);
void gp0_cmd(u32 word);
void gpu_upload(int x, int y, int w, int h, const u16 *pixels);
void gpu_fill(int x, int y, int w, int h, u32 colour);
void gpu_draw_env(int buffer);
void gpu_show(int buffer);
void wait_vblank(void);

/* gte.S */
void gte_set_rotation(const s16 m[9]);
void gte_set_translation(int x, int y, int z);
void gte_set_screen(int ofx, int ofy, int h);
/* Projects three vertices; screen words into out[0..2]. */
void gte_project3(const SVector *v, u32 *out);
/* Projects one vertex; returns its screen word. */
u32 gte_project1(const SVector *v);
/* Twice the signed area of a screen triangle; > 0 when it faces the viewer. */
int gte_nclip(u32 sxy0, u32 sxy1, u32 sxy2);

/* text.c: the font as a texture, and lines of text drawn with it. */
void text_init(void);
void draw_text(int x, int y, const char *text, u32 colour);
/* Half-words of a 4-bit texture, row_halfwords to a row. */
void set_texel(u16 *tex, int row_halfwords, int x, int y, int value);

/* font.c */
extern const char font_chars[];
extern const unsigned char font_glyphs[][8];
extern const int font_glyph_count;

#endif
