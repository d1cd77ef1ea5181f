/* Text drawn from the 8x8 font as textured sprites, for the demo and its boot loader. */
#include "demo.h"

/* Texture page and palette in VRAM, right of both display buffers. */
#define FONT_X 384
#define FONT_TPAGE (FONT_X / 64)
#define FONT_CLUT ((48u << 6) | (FONT_X / 16))
#define FONT_COLUMNS 16

static u16 font_texture[32 * 32]; /* 128x32 texels, 4 bits each */
static const u16 font_clut[16] = {0, RGB15(255, 255, 255), RGB15(16, 16, 32)};

void set_texel(u16 *tex, int row_halfwords, int x, int y, int value) {
    u16 *h = &tex[y * row_halfwords + (x >> 2)];
    int shift = (x & 3) * 4;
    *h = (u16)((*h & ~(0xF << shift)) | (value << shift));
}

void text_init(void) {
    for (int g = 0; g < font_glyph_count; ++g) {
        int gx = (g % FONT_COLUMNS) * 8, gy = (g / FONT_COLUMNS) * 8;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                if (!(font_glyphs[g][y] & (0x80 >> x))) continue;
                set_texel(font_texture, 32, gx + x, gy + y, 1);
                /* shadow below right, where the glyph leaves room */
                if (x < 7 && y < 7 && !(font_glyphs[g][y + 1] & (0x80 >> (x + 1))))
                    set_texel(font_texture, 32, gx + x + 1, gy + y + 1, 2);
            }
    }
    gpu_upload(FONT_X, 0, 32, 32, font_texture);
    gpu_upload(FONT_X, 48, 16, 1, font_clut);
}

void draw_text(int x, int y, const char *text, u32 colour) {
    gp0_cmd(0xE1000600 | FONT_TPAGE);
    for (; *text; ++text, x += 8) {
        int g = 0;
        while (g < font_glyph_count && font_chars[g] != *text) ++g;
        if (g == 0 || g == font_glyph_count) continue; /* space or unknown */
        u32 u = (u32)(g % FONT_COLUMNS) * 8, v = (u32)(g / FONT_COLUMNS) * 8;
        gp0_cmd(0x74000000 | colour);
        GP0 = XY(x, y);
        GP0 = FONT_CLUT << 16 | v << 8 | u;
    }
}

