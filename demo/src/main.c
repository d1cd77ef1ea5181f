/* The demo scene: a gradient sky, a flat floor, a cube turned and projected by
   the GTE with textured, Gouraud and flat faces, and lines of text drawn from
   the font as textured 8x8 sprites. Double-buffered, one frame a vblank.
   Pad 1 turns the cube (d-pad or left stick) and a face button changes its
   colours with a beep; the disc's audio track plays in a loop; a save block on
   memory card 1 counts the runs. SELECT held at start starts it silent. */
#include "cd.h"
#include "demo.h"
#include "pad.h"
#include "sound.h"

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

static const u32 side_colours[3][2] = {
    {RGB24(40, 200, 220), RGB24(220, 60, 200)},
    {RGB24(240, 220, 40), RGB24(40, 90, 240)},
    {RGB24(250, 250, 250), RGB24(250, 100, 30)},
};

static void draw_cube(int ax, int ay, int colours) {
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
            gp0_cmd(0x28000000 | side_colours[colours][f == 4 ? 0 : 1]);
            GP0 = screen[q[0]];
            GP0 = screen[q[1]];
            GP0 = screen[q[2]];
            GP0 = screen[q[3]];
        }
    }
}


/* The save block in the first sector of card block 1: its header, the runs,
   the frame it was written at. */
#define SAVE_SECTOR 64
#define SAVE_EVERY 120
static const char save_magic[8] = {'V', 'X', 'D', 'E', 'M', 'O', '0', '1'};
static unsigned char save_block[128];

static u32 get32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
static void put32(unsigned char *p, u32 v) {
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16), p[3] = (unsigned char)(v >> 24);
}

/* The runs so far, counting this one; 0 without a card. */
static u32 load_runs(void) {
    if (!card_read(SAVE_SECTOR, save_block)) return 0;
    for (int i = 0; i < 8; ++i)
        if (save_block[i] != (unsigned char)save_magic[i]) return 1;
    return get32(save_block + 8) + 1;
}

static void save(u32 runs, u32 frame) {
    for (int i = 0; i < 128; ++i) save_block[i] = 0;
    for (int i = 0; i < 8; ++i) save_block[i] = (unsigned char)save_magic[i];
    put32(save_block + 8, runs);
    put32(save_block + 12, frame);
    card_write(SAVE_SECTOR, save_block);
}

static void format_number(char *out, const char *label, u32 value, int digits) {
    while (*label) *out++ = *label++;
    for (int d = digits - 1; d >= 0; --d) {
        out[d] = (char)('0' + value % 10);
        value /= 10;
    }
    out[digits] = 0;
}

/* Stick travel beyond a small dead zone, as turn steps. */
static int stick_steps(int value) {
    const int off = value - 128;
    return off > 24 || off < -24 ? off / 24 : 0;
}

int main(void) {
    I_MASK = 0;
    I_STAT = 0;
    gpu_setup();
    make_sine();
    text_init();
    build_textures();
    gte_set_screen(SCREEN_W / 2, 130, 256);
    PadState start_pad;
    pad_read(&start_pad);
    sound_init(start_pad.buttons & PAD_SELECT);
    const u32 runs = load_runs();
    if (runs) save(runs, 0);
    const int music = cd_play_track(2);
    sound_beep();

    char counter[16], runs_text[16];
    format_number(runs_text, "RUNS ", runs, 3);
    int back = 1, colours = 0, turn_x = 0, turn_y = 0;
    u32 held = 0;
    for (int frame = 0;; ++frame) {
        DEMO_FRAME_WORD = (u32)frame;
        PadState pad;
        pad_read(&pad);
        turn_x += (pad.buttons & PAD_DOWN ? 3 : 0) - (pad.buttons & PAD_UP ? 3 : 0) + stick_steps(pad.ly);
        turn_y += (pad.buttons & PAD_RIGHT ? 3 : 0) - (pad.buttons & PAD_LEFT ? 3 : 0) + stick_steps(pad.lx);
        const u32 pressed = pad.buttons & ~held & PAD_FACE;
        held = pad.buttons;
        if (pressed) {
            colours = (colours + 1) % 3;
            sound_beep();
        }
        if (music && cd_audio_ended()) cd_play_track(2);
        if (runs && frame > 0 && frame % SAVE_EVERY == 0) save(runs, (u32)frame);

        gpu_draw_env(back);
        gpu_fill(0, BUFFER_Y(back), SCREEN_W, SCREEN_H, RGB24(0, 0, 0));
        draw_background();
        draw_cube(frame * 2 + 24 + turn_x, frame * 3 + 40 + turn_y, colours);
        draw_text(16, 12, "VEXILCAST DEMO - FIRST LIGHT", RGB24(128, 128, 128));
        /* Read back from the word: a tool watching guest reads sees one each frame. */
        format_number(counter, "FRAME ", DEMO_FRAME_WORD, 6);
        draw_text(16, 24, counter, RGB24(128, 128, 80));
        draw_text(16, 36, runs ? runs_text : "NO MEMORY CARD", RGB24(128, 128, 80));
        wait_vblank();
        gpu_show(back);
        back ^= 1;
    }
}
