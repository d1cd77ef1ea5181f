/* A textured quad for the HD texture session (see hd_quad.h). */
#include "hd_quad.h"
#include "guest_abi.h"

/* Loads a texture and its palette into video memory through GP0, draws the quad, then spins on a
   word in RAM until the host sets it. The second clear and draw reuse what upload left behind.
   That works because clear fills only the 320 x 240 area at the origin, and both the texture at x
   640 and the palette at y 480 lie outside it. */
#define REG(a) (*(volatile unsigned *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define WORD(a) (*(volatile unsigned *)(a))

static const unsigned short palette[16] = HD_QUAD_PALETTE;

static unsigned xy(int x, int y) { return (unsigned)(x & 0xFFFF) | ((unsigned)(y & 0xFFFF) << 16); }
static unsigned uv(int u, int v) { return (unsigned)(u & 0xFF) | ((unsigned)(v & 0xFF) << 8); }

/* The texel's palette entry: its quadrant. */
static unsigned texel(int u, int v) { return 1u + (u >= 32) + 2u * (v >= 32); }

static void upload(void) {
    GP0 = 0xA0000000;
    GP0 = xy(HD_QUAD_CLUT_X, HD_QUAD_CLUT_Y);
    GP0 = xy(16, 1);
    for (int i = 0; i < 16; i += 2) GP0 = palette[i] | (unsigned)palette[i + 1] << 16;
    GP0 = 0xA0000000;
    GP0 = xy(HD_QUAD_TEX_X, HD_QUAD_TEX_Y);
    GP0 = xy(16, 64);
    /* 64 rows of 8 words fill the 16 x 64 halfword rectangle exactly; with fewer, the GPU would
       take the next commands as pixels. */
    for (int v = 0; v < 64; ++v)
        for (int c = 0; c < 16; c += 2) {
            unsigned pair = 0;
            /* The leftmost texel goes in the low four bits: c = 8, v = 0 covers u 32 to 39 and
               gives 0x22222222. */
            for (int k = 0; k < 8; ++k) pair |= texel(4 * c + k, v) << (4 * k);
            GP0 = pair;
        }
}

static void clear(void) {
    GP0 = 0x02000000;
    GP0 = xy(0, 0);
    GP0 = xy(320, 240);
}

static void quad(void) {
    const unsigned clut = (HD_QUAD_CLUT_X / 16) | (HD_QUAD_CLUT_Y << 6);
    const unsigned page = (HD_QUAD_TEX_X / 64) | ((HD_QUAD_TEX_Y / 256) << 4);
    GP0 = 0x2D808080; /* four-point, textured, opaque, raw */
    GP0 = xy(HD_QUAD_X, HD_QUAD_Y);
    GP0 = clut << 16 | uv(0, 0);
    GP0 = xy(HD_QUAD_X + 128, HD_QUAD_Y);
    GP0 = page << 16 | uv(64, 0);
    GP0 = xy(HD_QUAD_X, HD_QUAD_Y + 128);
    GP0 = uv(0, 64);
    GP0 = xy(HD_QUAD_X + 128, HD_QUAD_Y + 128);
    GP0 = uv(64, 64);
}

int main(void) {
    GP1 = 0x08000001; /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000 | (0xC60 << 12) | 0x260;
    GP1 = 0x07000000 | (256 << 10) | 16;
    GP1 = 0x05000000;
    GP1 = 0x03000000; /* display on */
    GP0 = 0xE1000400;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | (239 << 10) | 319;
    GP0 = 0xE5000000;
    clear();
    upload();
    quad();
    WORD(HD_QUAD_PHASE_ADDR) = 1;
    while (!WORD(HD_QUAD_GO_ADDR)) {
    }
    clear();
    quad();
    return 0x600D;
}
