// Local UDP ports for netplay.
#pragma once

#include <cstddef>

// "0.0.0.0:PORT" with the first free port from 7778 to 7809 into `buf`;
// 0 on success, -1 when none is free or the buffer is too small.
int launcher_udp_prepare_guest_bind(char *buf, std::size_t size);
