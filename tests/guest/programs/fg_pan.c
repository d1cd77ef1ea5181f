/* A camera pans over a GTE-projected scene: a grey 4 x 4 grid of quads far
   away and a white bar in front (see fg_pan.h). Each frame goes into the
   buffer that is not shown, becomes the display, and stays for two vertical
   blanks. No two vertices are alike, so no two source keys are. */
#include "fg_pan.h"
#include "gte_c.h"
#include "guest_abi.h"

#define REG(a) (*(volatile unsigned *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define I_STAT REG(0x1F801070)

static unsigned xy(int x, int y) { return (unsigned)(x & 0xFFFF) | ((unsigned)(y & 0xFFFF) << 16); }


static void triangle(unsigned v0, unsigned v1, unsigned v2, int z, unsigned bgr) {
    unsigned s[3];
    gte_project3(v0, v1, v2, z, s);
    GP0 = 0x20000000 | bgr;
    GP0 = s[0];
    GP0 = s[1];
    GP0 = s[2];
}

/* A quad of camera-space corners (x0, y0) to (x1, y1) as two triangles. */
static void quad(int x0, int y0, int x1, int y1, int z, unsigned bgr) {
    triangle(xy(x0, y0), xy(x1, y0), xy(x0, y1), z, bgr);
    triangle(xy(x1, y0), xy(x1, y1), xy(x0, y1), z, bgr);
}

/* Camera-space coordinate of screen position s at depth z, centre c. */
static int camera(int s, int c, int z) { return (s - c) * z / FG_PAN_H; }

static void wait_vblank(void) {
    while (!(I_STAT & 1)) {
    }
    I_STAT = ~1u;
}

int main(void) {
    gte_identity_camera(FG_PAN_OFX, FG_PAN_OFY, FG_PAN_H);

    GP1 = 0x08000001;                     /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000 | (0xC60 << 12) | 0x260;
    GP1 = 0x07000000 | (256 << 10) | 16;
    GP1 = 0x03000000;                     /* display on */
    GP0 = 0xE1000400;                     /* drawing into the shown area allowed */
    I_STAT = ~1u;

    for (int f = 0; f < FG_PAN_FRAMES; ++f) {
        const int top = ((f + 1) & 1) * FG_PAN_BUFFER_Y; /* frame 0 away from the first display */
        const int tx = f * FG_PAN_STEP;
        __asm__ volatile("ctc2 %0, $5\n\tnop" : : "r"(tx));
        GP0 = 0xE3000000 | (top << 10);
        GP0 = 0xE4000000 | ((top + 239) << 10) | 319;
        GP0 = 0xE5000000 | (top << 11);
        GP0 = 0x02000000; /* black */
        GP0 = (unsigned)top << 16;
        GP0 = (240u << 16) | 320;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int x0 = -60 + 110 * c, y0 = -20 + 70 * r;
                /* Neighbours overlap by one camera unit, an eighth of a pixel:
                   no seam on screen, and their corners stay distinct. */
                quad(camera(x0, 160, FG_PAN_GRID_Z), camera(y0, 120, FG_PAN_GRID_Z),
                     camera(x0 + 110, 160, FG_PAN_GRID_Z) + 1, camera(y0 + 70, 120, FG_PAN_GRID_Z) + 1,
                     FG_PAN_GRID_Z, 0x808080);
            }
        quad(camera(FG_PAN_BAR_X0, 160, FG_PAN_BAR_Z), camera(44, 120, FG_PAN_BAR_Z),
             camera(FG_PAN_BAR_X1, 160, FG_PAN_BAR_Z), camera(204, 120, FG_PAN_BAR_Z), FG_PAN_BAR_Z, 0xFFFFFF);
        GP1 = 0x05000000 | ((unsigned)top << 10);
        wait_vblank();
        wait_vblank();
    }
    return 0x600D;
}
