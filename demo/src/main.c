/* The demo scene: a gradient sky, a flat floor, a cube turned and projected by
   the GTE with textured, Gouraud and flat faces, and two lines of text drawn
   from the font as textured 8x8 sprites. Double-buffered, one frame a vblank. */
#include "demo.h"

/* The cube's texture page and palette in VRAM, right of the font. */
#define CUBE_TEX_X 448
#define CUBE_TPAGE (CUBE_TEX_X / 64)
#define CUBE_CLUT ((48u << 6) | (CUBE_TEX_X / 16))
static u16 cube_texture[8 * 32];      /* 32x32 texels, 4 bits each */
static s16 sine[256];                 /* one turn, 1.0 = 4096 */

static const u16 cube_clut[16] = {0, RGB15(255, 140, 0), RGB15(150, 30, 20), RGB15(255, 230, 60)};

#define S 512
static const SVector cube_vertices[8] = {
    {-S, -S, -S, 0}, {S, -S, -S, 0}, {-S, S, -S, 0}, {S, S, -S, 0},
    {-S, -S, S, 0},  {S, -S, S, 0},  {-S, S, S, 0},  {S, S, S, 0},
};
/* Each face as the GPU takes a quad: top-left, top-right, bottom-left, bottom-right. */
static const unsigned char cube_faces[6][4] = {
    {0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2}, {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7},
};

/* Bhaskara's approximation over a half turn; plenty for a spinning cube. */
static void make_sine(void) {
    for (int a = 0; a < 128; ++a) {
        int p = a * (128 - a);
        int s = (65536 * p) / (81920 - 4 * p);
        sine[a] = (s16)s;
        sine[a + 128] = (s16)-s;
    }
}

static int sin12(int a) { return sine[a & 255]; }
static int cos12(int a) { return sine[(a + 64) & 255]; }

static void build_textures(void) {
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            int v = ((x >> 3) ^ (y >> 3)) & 1 ? 1 : 2;
            if (x < 2 || y < 2 || x > 29 || y > 29) v = 3;
            set_texel(cube_texture, 8, x, y, v);
        }
    gpu_upload(CUBE_TEX_X, 0, 8, 32, cube_texture);
    gpu_upload(CUBE_TEX_X, 48, 16, 1, cube_clut);
}

static void draw_background(void) {
    /* Gouraud sky */
    gp0_cmd(0x38000000 | RGB24(20, 30, 90));
    GP0 = XY(0, 0);
    GP0 = RGB24(60, 20, 110);
    GP0 = XY(SCREEN_W, 0);
    GP0 = RGB24(200, 90, 60);
    GP0 = XY(0, 180);
    GP0 = RGB24(230, 150, 70);
    GP0 = XY(SCREEN_W, 180);
    /* flat floor and a flat triangle for a mountain */
    gp0_cmd(0x28000000 | RGB24(30, 70, 40));
    GP0 = XY(0, 180);
    GP0 = XY(SCREEN_W, 180);
    GP0 = XY(0, SCREEN_H);
    GP0 = XY(SCREEN_W, SCREEN_H);
    gp0_cmd(0x20000000 | RGB24(70, 50, 90));
    GP0 = XY(200, 180);
    GP0 = XY(260, 110);
    GP0 = XY(320, 180);
}

static void draw_cube(int frame) {
    int ax = frame * 2 + 24, ay = frame * 3 + 40;
    int sx = sin12(ax), cx = cos12(ax), sy = sin12(ay), cy = cos12(ay);
    /* R = Ry * Rx */
    s16 m[9] = {
        (s16)cy, (s16)((sy * sx) >> 12), (s16)((sy * cx) >> 12),
        0,       (s16)cx,                (s16)-sx,
        (s16)-sy, (s16)((cy * sx) >> 12), (s16)((cy * cx) >> 12),
    };
    gte_set_rotation(m);
    gte_set_translation(0, 0, 2600);

    u32 screen[8];
    gte_project3(&cube_vertices[0], &screen[0]);
    gte_project3(&cube_vertices[3], &screen[3]);
    screen[6] = gte_project1(&cube_vertices[6]);
    screen[7] = gte_project1(&cube_vertices[7]);

    for (int f = 0; f < 6; ++f) {
        const unsigned char *q = cube_faces[f];
        if (gte_nclip(screen[q[0]], screen[q[1]], screen[q[2]]) <= 0) continue;
        if (f < 2) {
            /* textured, colour neutral */
            gp0_cmd(0x2C808080);
            GP0 = screen[q[0]];
            GP0 = CUBE_CLUT << 16 | 0x0000;
            GP0 = screen[q[1]];
            GP0 = (u32)CUBE_TPAGE << 16 | 0x001F;
            GP0 = screen[q[2]];
            GP0 = 0x1F00;
            GP0 = screen[q[3]];
            GP0 = 0x1F1F;
        } else if (f < 4) {
            gp0_cmd(0x38000000 | RGB24(255, 40, 40));
            GP0 = screen[q[0]];
            GP0 = RGB24(40, 255, 40);
            GP0 = screen[q[1]];
            GP0 = RGB24(40, 40, 255);
            GP0 = screen[q[2]];
            GP0 = RGB24(255, 255, 40);
            GP0 = screen[q[3]];
        } else {
            gp0_cmd(0x28000000 | (f == 4 ? RGB24(40, 200, 220) : RGB24(220, 60, 200)));
            GP0 = screen[q[0]];
            GP0 = screen[q[1]];
            GP0 = screen[q[2]];
            GP0 = screen[q[3]];
        }
    }
}

static void format_frame(char *out, int frame) {
    const char *label = "FRAME ";
    while (*label) *out++ = *label++;
    for (int d = 5; d >= 0; --d) {
        out[d] = (char)('0' + frame % 10);
        frame /= 10;
    }
    out[6] = 0;
}

int main(void) {
    I_MASK = 0;
    I_STAT = 0;
    gpu_setup();
    make_sine();
    text_init();
    build_textures();
    gte_set_screen(SCREEN_W / 2, 130, 256);

    char counter[16];
    int back = 1;
    for (int frame = 0;; ++frame) {
        DEMO_FRAME_WORD = (u32)frame;
        gpu_draw_env(back);
        gpu_fill(0, BUFFER_Y(back), SCREEN_W, SCREEN_H, RGB24(0, 0, 0));
        draw_background();
        draw_cube(frame);
        draw_text(16, 12, "VEXILCAST DEMO - FIRST LIGHT", RGB24(128, 128, 128));
        format_frame(counter, frame);
        draw_text(16, 24, counter, RGB24(128, 128, 80));
        wait_vblank();
        gpu_show(back);
        back ^= 1;
    }
}
