/*
 * Polls pad 1 and memory card 1 over one serial port. Each transfer selects the port, passes its
 * bytes one at a time through exchange and ends by writing 0 to SIO_CTRL, on early returns too.
 * The flag acknowledged holds only the latest byte's outcome, so it must be tested before the next
 * exchange. Both waits are bounded, so an empty port gives a failed result instead of a hang.
 */
#include "pad.h"

#define SIO_DATA (*(volatile unsigned char *)0x1F801040)
#define SIO_STAT (*(volatile unsigned short *)0x1F801044)
#define SIO_MODE (*(volatile unsigned short *)0x1F801048)
#define SIO_CTRL (*(volatile unsigned short *)0x1F80104A)
#define SIO_BAUD (*(volatile unsigned short *)0x1F80104E)

#define CTRL_TX_SELECT_IRQ 0x1003
#define CTRL_ACK 0x0010
#define STAT_RX_READY 0x0002
#define IRQ7 0x80
#define TIMEOUT 4000

static int acknowledged;

static void select_port1(void) {
    SIO_CTRL = 0;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = CTRL_TX_SELECT_IRQ;
}

/* One byte out and its reply; `acknowledged` says whether the device wants more. */
static unsigned exchange(unsigned char out) {
    SIO_DATA = out;
    acknowledged = 0;
    for (int i = 0; i < TIMEOUT && !acknowledged; ++i)
        if (I_STAT & IRQ7) acknowledged = 1;
    unsigned reply = 0xFF;
    for (int t = 0; t < TIMEOUT; ++t)
        if (SIO_STAT & STAT_RX_READY) {
            reply = SIO_DATA;
            break;
        }
    if (acknowledged) {
        /* Only bits written as 0 are cleared, so a pending vblank flag survives for wait_vblank. */
        I_STAT = ~(u32)IRQ7;
        SIO_CTRL = CTRL_TX_SELECT_IRQ | CTRL_ACK;
    }
    return reply;
}

void pad_read(PadState *pad) {
    unsigned reply[8];
    int n = 0;
    pad->buttons = 0;
    pad->lx = pad->ly = 128;
    pad->present = 0;
    select_port1();
    exchange(0x01);
    if (acknowledged) {
        /* A reply is kept even if its byte goes unacknowledged: a digital pad sends its ID, 0x5A
           and two button bytes, the last without IRQ7, leaving n at 4. */
        reply[n++] = exchange(0x42);
        while (acknowledged && n < 8) reply[n++] = exchange(0x00);
    }
    SIO_CTRL = 0;
    if (n < 4 || (reply[0] >> 4) == 0xF) return;
    pad->present = 1;
    /* Replies 0xBF and 0xFF form 0xFFBF, which inverts to 0x0040, PAD_DOWN alone. */
    pad->buttons = ~(reply[2] | reply[3] << 8) & 0xFFFF;
    if ((reply[0] >> 4) == 0x7 && n >= 8) { /* analog: right X, Y, left X, Y */
        pad->lx = (int)reply[6];
        pad->ly = (int)reply[7];
    }
}

static unsigned char frame_sum(u32 sector, const unsigned char *data) {
    /* The sector number is summed too: sector 64 with 128 zero bytes gives 0x40. */
    unsigned char sum = (unsigned char)((sector >> 8) ^ (sector & 0xFF));
    for (int i = 0; i < 128; ++i) sum ^= data[i];
    return sum;
}

int card_read(u32 sector, unsigned char *data) {
    const unsigned char head[10] = {0x81, 0x52, 0x00, 0x00, (unsigned char)(sector >> 8), (unsigned char)sector, 0, 0, 0, 0};
    select_port1();
    for (int i = 0; i < 10; ++i) {
        exchange(head[i]);
        if (!acknowledged) {
            SIO_CTRL = 0;
            return 0;
        }
    }
    /* The buffer is filled before the checksum is known, so its contents count only when 1 is
       returned. */
    for (int i = 0; i < 128; ++i) data[i] = (unsigned char)exchange(0);
    const unsigned char sum = (unsigned char)exchange(0);
    const unsigned end = exchange(0);
    SIO_CTRL = 0;
    return sum == frame_sum(sector, data) && end == 0x47;
}

int card_write(u32 sector, const unsigned char *data) {
    const unsigned char head[6] = {0x81, 0x57, 0x00, 0x00, (unsigned char)(sector >> 8), (unsigned char)sector};
    select_port1();
    for (int i = 0; i < 6; ++i) {
        exchange(head[i]);
        if (!acknowledged) {
            SIO_CTRL = 0;
            return 0;
        }
    }
    for (int i = 0; i < 128; ++i) exchange(data[i]);
    exchange(frame_sum(sector, data));
    /* Two filler bytes precede the card's status reply. */
    exchange(0);
    exchange(0);
    const unsigned end = exchange(0);
    SIO_CTRL = 0;
    return end == 0x47;
}
