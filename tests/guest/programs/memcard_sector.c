/* Writes one sector of the card in slot 1 through the serial port's
   registers and reads it back, the way a game's card driver does: select,
   then per byte write DATA, wait for IRQ7, read the reply and acknowledge; the
   byte without IRQ7 is the command's last.
   Results: 0 bytes acknowledged in the write, 1 its end status, 2 the FLAG
   of the read, 3 read data bytes that match, 4 1 when the read checksum
   matches the data, 5 the read's end status, 6 bytes acknowledged in the read,
   7 STAT after deselect. */
#include "guest_abi.h"

#define SIO_DATA (*(volatile unsigned char *)0x1F801040)
#define SIO_STAT (*(volatile unsigned short *)0x1F801044)
#define SIO_MODE (*(volatile unsigned short *)0x1F801048)
#define SIO_CTRL (*(volatile unsigned short *)0x1F80104A)
#define SIO_BAUD (*(volatile unsigned short *)0x1F80104E)
#define I_STAT (*(volatile unsigned *)0x1F801070)

#define CTRL_TX_SELECT_IRQ 0x1003
#define CTRL_ACK 0x0010
#define STAT_RX_READY 0x0002
#define IRQ7 0x80
#define TIMEOUT 4000
#define SECTOR 0x123

static unsigned acked;

static unsigned card_byte(unsigned char out, int *irq) {
    SIO_DATA = out;
    *irq = 0;
    for (int i = 0; i < TIMEOUT && !*irq; ++i)
        if (I_STAT & IRQ7) *irq = 1;
    unsigned reply = 0x200;
    for (int t = 0; t < TIMEOUT; ++t) {
        if (SIO_STAT & STAT_RX_READY) {
            reply = SIO_DATA;
            break;
        }
    }
    if (*irq) {
        ++acked;
        I_STAT = ~IRQ7;
        SIO_CTRL = CTRL_TX_SELECT_IRQ | CTRL_ACK;
    }
    return reply;
}

static void select_card(void) {
    acked = 0;
    SIO_CTRL = 0;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = CTRL_TX_SELECT_IRQ;
}

static unsigned char pattern(unsigned i) { return (unsigned char)(i * 3 + 1); }

int main(void) {
    unsigned *block = (unsigned *)GUEST_RESULT_ADDR;
    unsigned *r = block + GUEST_RESULT_FIRST;
    int irq;
    unsigned char sum = (SECTOR >> 8) ^ (SECTOR & 0xFF);

    select_card();
    const unsigned char head[6] = {0x81, 0x57, 0x00, 0x00, SECTOR >> 8, SECTOR & 0xFF};
    for (unsigned i = 0; i < 6; ++i) card_byte(head[i], &irq);
    for (unsigned i = 0; i < 128; ++i) {
        card_byte(pattern(i), &irq);
        sum ^= pattern(i);
    }
    card_byte(sum, &irq);
    card_byte(0, &irq);
    card_byte(0, &irq);
    r[1] = card_byte(0, &irq);
    r[0] = acked;
    SIO_CTRL = 0;

    select_card();
    const unsigned char read_head[10] = {0x81, 0x52, 0x00, 0x00, SECTOR >> 8, SECTOR & 0xFF, 0, 0, 0, 0};
    for (unsigned i = 0; i < 10; ++i) {
        unsigned reply = card_byte(read_head[i], &irq);
        if (i == 1) r[2] = reply;
    }
    unsigned match = 0;
    unsigned char read_sum = (SECTOR >> 8) ^ (SECTOR & 0xFF);
    for (unsigned i = 0; i < 128; ++i) {
        unsigned char b = (unsigned char)card_byte(0, &irq);
        if (b == pattern(i)) ++match;
        read_sum ^= b;
    }
    r[3] = match;
    r[4] = card_byte(0, &irq) == read_sum;
    r[5] = card_byte(0, &irq);
    r[6] = acked;
    SIO_CTRL = 0;
    r[7] = SIO_STAT;
    block[GUEST_RESULT_COUNT] = 8;
    return 0x600D;
}
