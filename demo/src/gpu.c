/* GPU set-up, display flips and the vertical-blank wait. */
#include "demo.h"

void gp0_cmd(u32 word) {
    /* Ready for a command word. */
    while (!(GPUSTAT & (1u << 26))) {
    }
    GP0 = word;
}

void gpu_setup(void) {
    GP1 = 0x00000000;                                /* reset */
    GP1 = 0x08000001;                                /* 320x240, NTSC, 15-bit, not interlaced */
    GP1 = 0x06000000 | (0x260 + SCREEN_W * 8) << 12 | 0x260; /* horizontal range */
    GP1 = 0x07000000 | (0x10 + SCREEN_H) << 10 | 0x10;       /* vertical range */
    GP1 = 0x05000000;                                /* display start 0,0 */
    gp0_cmd(0xE1000600);                             /* dither on, drawing to the display allowed */
    gp0_cmd(0xE6000000);                             /* no mask bit */
}

void gpu_upload(int x, int y, int w, int h, const u16 *pixels) {
    int words = (w * h + 1) / 2;
    gp0_cmd(0x01000000); /* flush the texture cache */
    gp0_cmd(0xA0000000);
    GP0 = XY(x, y);
    GP0 = ((u32)h << 16) | (u32)w;
    for (int i = 0; i < words; ++i) GP0 = (u32)pixels[2 * i] | ((u32)pixels[2 * i + 1] << 16);
}

void gpu_fill(int x, int y, int w, int h, u32 colour) {
    gp0_cmd(0x02000000 | colour);
    GP0 = XY(x, y);
    GP0 = ((u32)h << 16) | (u32)w;
}

void gpu_draw_env(int buffer) {
    int top = BUFFER_Y(buffer);
    gp0_cmd(0xE3000000 | (u32)top << 10);
    gp0_cmd(0xE4000000 | (u32)(top + SCREEN_H - 1) << 10 | (SCREEN_W - 1));
    gp0_cmd(0xE5000000 | (u32)top << 11);
}

void gpu_show(int buffer) {
    GP1 = 0x05000000 | (u32)BUFFER_Y(buffer) << 10;
    GP1 = 0x03000000; /* display on */
}

void wait_vblank(void) {
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u; /* writing 0 acknowledges */
}
