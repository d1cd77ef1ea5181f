/*
 * Resets the serial port and then runs complete exchanges on it. Call the reset first, because
 * controller, port and interrupt state are global and carry over from one exchange to the next.
 */
#include "sio_test_util.h"

#include "memory.h"
#include "psx_interrupts.h"
#include "sio.h"
#include "sio_pad.h"

void sio_test_reset() {
    interrupts_init();
    sio_set_debug_hooks(nullptr);
    sio_set_legacy_cfg(0);
    sio_init();
}

SioExchange sio_test_exchange(int port, const std::vector<u8> &bytes) {
    const u32 ctrl = 0x1003u | (u32(port) << 13);
    sio_write(SIO_ADDR_CTRL, ctrl);
    SioExchange out;
    for (u8 b : bytes) {
        sio_write(SIO_ADDR_DATA, b);
        sio_advance(SIO_BYTE_CYCLES);
        out.replies.push_back(u8(sio_read(SIO_ADDR_DATA)));
        sio_advance(SIO_ACK_CYCLES);
        out.acks.push_back((sio_peek_stat() & 0x80u) ? 1 : 0);
        // Cleared so that this byte's interrupt request is not still set when the next one is
        // sent.
        g_i_stat &= ~0x80u;
        sio_write(SIO_ADDR_CTRL, ctrl | 0x10u);
    }
    sio_write(SIO_ADDR_CTRL, 0);
    return out;
}
