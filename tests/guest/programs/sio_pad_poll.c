/* Polls both controller ports byte by byte through the serial port's
   registers, the way a game's pad driver does: select a port, write each
   byte, wait for IRQ7 in I_STAT, read the reply, acknowledge in I_STAT and
   CTRL; a byte without IRQ7 ends the exchange.
   Results: per byte sent, reply | IRQ7 seen << 8; the first nine are port 1,
   then port 2's; the last result is STAT after port 2. */
#include "guest_abi.h"

#define SIO_DATA (*(volatile unsigned char *)0x1F801040)
#define SIO_STAT (*(volatile unsigned short *)0x1F801044)
#define SIO_MODE (*(volatile unsigned short *)0x1F801048)
#define SIO_CTRL (*(volatile unsigned short *)0x1F80104A)
#define SIO_BAUD (*(volatile unsigned short *)0x1F80104E)
#define I_STAT (*(volatile unsigned *)0x1F801070)

#define CTRL_TX_SELECT_IRQ 0x1003
#define CTRL_ACK 0x0010
#define CTRL_PORT2 0x2000
#define STAT_RX_READY 0x0002
#define IRQ7 0x80
#define TIMEOUT 4000

static const unsigned char poll_bytes[9] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

static int wait_irq7(void) {
    for (int i = 0; i < TIMEOUT; ++i)
        if (I_STAT & IRQ7) return 1;
    return 0;
}

static unsigned poll_port(unsigned ctrl, unsigned *out) {
    unsigned n = 0;
    SIO_CTRL = 0;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = ctrl;
    for (unsigned i = 0; i < sizeof poll_bytes; ++i) {
        SIO_DATA = poll_bytes[i];
        const int irq = wait_irq7();
        unsigned reply = 0x200; /* no reply byte came */
        for (int t = 0; t < TIMEOUT; ++t) {
            if (SIO_STAT & STAT_RX_READY) {
                reply = SIO_DATA;
                break;
            }
        }
        out[n++] = reply | ((unsigned)irq << 8);
        if (!irq) break;
        I_STAT = ~IRQ7;
        SIO_CTRL = ctrl | CTRL_ACK;
    }
    SIO_CTRL = 0;
    return n;
}

int main(void) {
    unsigned *block = (unsigned *)GUEST_RESULT_ADDR;
    unsigned *results = block + GUEST_RESULT_FIRST;
    unsigned n = poll_port(CTRL_TX_SELECT_IRQ, results);
    n += poll_port(CTRL_TX_SELECT_IRQ | CTRL_PORT2, results + n);
    results[n++] = SIO_STAT;
    block[GUEST_RESULT_COUNT] = n;
    return 0x600D;
}
