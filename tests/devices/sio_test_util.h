// Drives the serial port the way guest code does: register accesses with
// guest time advanced in between.
#pragma once

#include <vector>

#include "psx_types.h"

// A fresh port: interrupt controller and port at power-on, no debug hooks,
// modern configuration behaviour.
void sio_test_reset();

struct SioExchange {
    std::vector<u8> replies;
    std::vector<int> acks;  // 1 where the device acknowledged the byte
};

// One select-to-deselect exchange on the timed path: each byte is written,
// its reply read after the byte time and its acknowledge looked for after
// the ACK delay, then acknowledged in CTRL.
SioExchange sio_test_exchange(int port, const std::vector<u8> &bytes);
