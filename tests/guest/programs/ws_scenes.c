/* Widescreen scenes for the renderers' wide pictures (see ws_scenes.h): the
   host picks one through a RAM word. Every projected triangle passes the
   screen cull of ws_cull.S, whose two sites game.toml names, so what lies
   past the 4:3 edges is drawn only while the widescreen layer widens them.
   Booted from a disc. */
#include "gte_c.h"
#include "guest_abi.h"
#include "ws_scenes.h"

#define REG(a) (*(volatile unsigned *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define I_STAT REG(0x1F801070)
#define DPCR REG(0x1F8010F0)
#define RESULT(i) REG(GUEST_RESULT_ADDR + 4 * (i))

int ws_visible(int leftmost, int rightmost);

static unsigned xy(int x, int y) { return (unsigned)(x & 0xFFFF) | ((unsigned)(y & 0xFFFF) << 16); }
static int sx_of(unsigned sxy) { return (short)(sxy & 0xFFFF); }

static void wait_vblank(void) {
    while (!(I_STAT & 1)) {
    }
    I_STAT = ~1u;
}

static void wait_vblanks(int n) {
    while (n-- > 0) wait_vblank();
}


/* A projected flat triangle, sent unless the cull drops it; `command` is
   0x20 (opaque) or 0x22 (semi-transparent). */
static void triangle(unsigned v0, unsigned v1, unsigned v2, int z, unsigned command, unsigned bgr) {
    unsigned s[3];
    gte_project3(v0, v1, v2, z, s);
    int lo = sx_of(s[0]), hi = lo;
    for (int k = 1; k < 3; ++k) {
        const int x = sx_of(s[k]);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    if (!ws_visible(lo, hi)) return;
    GP0 = command << 24 | bgr;
    GP0 = s[0];
    GP0 = s[1];
    GP0 = s[2];
}

/* Camera-space coordinate of screen position s at depth z, centre c. */
static int camera(int s, int c, int z) { return (s - c) * z / WS_SCENE_H; }

/* A screen rectangle at depth z as two projected triangles; each corner is
   nudged by one camera unit so that no two quads share a vertex. */
static void quad(int x0, int y0, int x1, int y1, int z, unsigned command, unsigned bgr) {
    const int a = camera(x0, 160, z), b = camera(x1, 160, z) + 1;
    const int c = camera(y0, 120, z), d = camera(y1, 120, z) + 1;
    triangle(xy(a, c), xy(b, c), xy(a, d), z, command, bgr);
    triangle(xy(b, c), xy(b, d), xy(a, d), z, command, bgr);
}

static void screen_triangle(int x0, int y0, int x1, int y1, unsigned command, unsigned bgr) {
    const int z = WS_PAN_BAR_Z, xm = (x0 + x1) / 2;
    triangle(xy(camera(x0, 160, z), camera(y1, 120, z)), xy(camera(xm, 160, z), camera(y0, 120, z)),
             xy(camera(x1, 160, z), camera(y1, 120, z)), z, command, bgr);
}

static void fill(int x, int y, int w, int h, unsigned bgr) {
    GP0 = 0x02000000 | bgr;
    GP0 = xy(x, y);
    GP0 = xy(w, h);
}

static void rect(int x, int y, int w, int h, unsigned bgr) {
    GP0 = 0x60000000 | bgr;
    GP0 = xy(x, y);
    GP0 = xy(w, h);
}

static void draw_into(int top) {
    GP0 = 0xE3000000 | (unsigned)(top << 10);
    GP0 = 0xE4000000 | (unsigned)((top + 239) << 10) | 319;
    GP0 = 0xE5000000 | (unsigned)(top << 11);
}

static void display(int mode_bits, int top) {
    GP1 = 0x08000001 | (unsigned)mode_bits;
    GP1 = 0x05000000 | (unsigned)(top << 10);
}

static void pan(int vblanks) {
    for (int f = 0; f < WS_PAN_FRAMES; ++f) {
        const int top = ((f + 1) & 1) * WS_PAN_BUFFER_Y; /* frame 0 away from the first display */
        const int tx = -(f % WS_PAN_CYCLE) * WS_PAN_BAR_STEP * WS_PAN_BAR_Z / WS_SCENE_H;
        __asm__ volatile("ctc2 %0, $5\n\tnop" : : "r"(tx));
        draw_into(top);
        fill(0, top, 320, 240, 0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 14; ++c) {
                const int x0 = -220 + 60 * c, y0 = 10 + 55 * r;
                quad(x0, y0, x0 + 60, y0 + 55, WS_PAN_GRID_Z, 0x20, WS_SCENE_GREY);
            }
        quad(WS_PAN_BLOCK_X0, 40, WS_PAN_BLOCK_X0 + WS_PAN_BLOCK_W, 80, WS_PAN_BAR_Z, 0x20, WS_SCENE_GREEN);
        quad(WS_PAN_BAR_X0, WS_PAN_BAR_Y0, WS_PAN_BAR_X0 + WS_PAN_BAR_W, WS_PAN_BAR_Y1, WS_PAN_BAR_Z, 0x20,
             WS_SCENE_RED);
        rect(WS_PAN_HUD_X, WS_PAN_HUD_Y, WS_PAN_HUD_W, WS_PAN_HUD_H, WS_SCENE_CYAN);
        display(0, top);
        RESULT(GUEST_RESULT_FIRST) = (unsigned)(f + 1);
        wait_vblanks(vblanks);
    }
}

static void glow(void) {
    GP0 = 0xE1000420; /* drawing to the display allowed, semi-transparency B + F */
    for (int f = 0; f < WS_GLOW_FRAMES; ++f) {
        draw_into(0);
        fill(0, 0, 320, 240, 0);
        /* The opaque one between: each additive one is a batch of its own. */
        screen_triangle(WS_GLOW_CENTRE_X0, 80, WS_GLOW_CENTRE_X1, 160, 0x22, WS_GLOW_GREY);
        screen_triangle(WS_GLOW_OPAQUE_X0, 60, WS_GLOW_OPAQUE_X1, 180, 0x20, WS_GLOW_GREY);
        screen_triangle(WS_GLOW_MARGIN_X0, 50, WS_GLOW_MARGIN_X1, 190, 0x22, WS_GLOW_GREY);
        RESULT(GUEST_RESULT_FIRST) = (unsigned)(f + 1);
        wait_vblank();
    }
}

static void movie(void) {
    for (int f = 0; f < 2; ++f) {
        draw_into(0);
        fill(0, 0, 320, 240, WS_SCENE_GREEN);
        screen_triangle(100, 60, 220, 180, 0x20, WS_SCENE_RED);
        wait_vblank();
    }
    display(0x10, 0); /* 24-bit */
    for (int f = 0; f < WS_MOVIE_FRAMES; ++f) {
        /* A frame of blue pixels, three bytes each: halfwords 0000 FF00 00FF. */
        GP0 = 0xA0000000;
        GP0 = xy(0, 0);
        GP0 = xy(480, 240);
        for (int i = 0; i < 480 * 240 / 2; i += 3) {
            GP0 = 0xFF000000;
            GP0 = 0x000000FF;
            GP0 = 0x0000FF00;
        }
        wait_vblank();
    }
    display(0, 0);
    draw_into(0);
    rect(WS_MOVIE_SQUARE_X, WS_MOVIE_SQUARE_Y, WS_MOVIE_SQUARE_W, WS_MOVIE_SQUARE_W, WS_SCENE_CYAN);
    RESULT(GUEST_RESULT_FIRST) = 1;
    wait_vblanks(WS_MOVIE_AFTER_FRAMES);
}

static void band(void) {
    for (int f = 0; f < WS_BAND_FRAMES; ++f) {
        draw_into(0);
        fill(0, 0, 320, 240, 0);
        screen_triangle(130, 60, 190, 120, 0x20, WS_SCENE_GREEN);
        rect(0, WS_BAND_Y0, 320, WS_BAND_H, WS_SCENE_RED);
        RESULT(GUEST_RESULT_FIRST) = (unsigned)(f + 1);
        wait_vblank();
    }
}

/* Nodes alternate between empty ones (the ordering-table slots) and ones
   holding three GPU no-ops; the HUD rectangle follows the last slot. */
static unsigned s_ot[WS_ORDER_NODES * 4 + 4];

static unsigned address_of(const unsigned *p) { return (unsigned)p & 0xFFFFFF; }

static void order(void) {
    for (int i = 0; i < WS_ORDER_NODES; ++i) {
        unsigned *node = s_ot + 4 * i;
        const unsigned next = address_of(s_ot + 4 * (i + 1));
        node[0] = (i & 1) ? 3u << 24 | next : next;
    }
    unsigned *hud = s_ot + 4 * WS_ORDER_NODES;
    hud[0] = 3u << 24 | 0xFFFFFF;
    hud[1] = 0x60000000 | WS_SCENE_CYAN;
    hud[2] = xy(WS_PAN_HUD_X, WS_PAN_HUD_Y);
    hud[3] = xy(WS_PAN_HUD_W, WS_PAN_HUD_H);
    GP1 = 0x04000002; /* DMA to GP0 */
    DPCR |= 0x800;
    RESULT(WS_ORDER_TABLE_WORD) = address_of(s_ot);
    for (int f = 0; f < WS_ORDER_FRAMES && RESULT(WS_SCENE_STOP_WORD) != 1; ++f) {
        wait_vblank();
        draw_into(0);
        fill(0, 0, 320, 240, 0);
        screen_triangle(130, 90, 190, 150, 0x20, WS_SCENE_GREEN);
        RESULT(GUEST_RESULT_FIRST) = (unsigned)(f + 1);
    }
}

int main(void) {
    gte_identity_camera(WS_SCENE_OFX, WS_SCENE_OFY, WS_SCENE_H);

    GP1 = 0x00000000;
    GP1 = 0x06000000 | (0xC60 << 12) | 0x260;
    GP1 = 0x07000000 | (256 << 10) | 16;
    display(0, 0);
    GP1 = 0x03000000; /* display on */
    GP0 = 0xE1000400; /* drawing to the display allowed */
    I_STAT = ~1u;
    wait_vblanks(WS_SCENE_LEAD_FRAMES);

    const unsigned scene = RESULT(WS_SCENE_WORD);
    switch (scene & 0xFF) {
    case WS_SCENE_PAN: pan(scene >> 8 ? (int)(scene >> 8) : 2); break;
    case WS_SCENE_GLOW: glow(); break;
    case WS_SCENE_MOVIE: movie(); break;
    case WS_SCENE_ORDER: order(); break;
    case WS_SCENE_BAND: band(); break;
    default: return 1;
    }
    return 0;
}
