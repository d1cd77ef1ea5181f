// UDP port helpers for the netplay dialogs: probing, finding a free port near
// a base, the guest's bind address, and the port of an endpoint text.
#pragma once

#include <cstddef>

// 1 when a UDP socket binds to 0.0.0.0:port right now, else 0. The port is
// not reserved: another program may take it before it is used.
int launcher_udp_port_available(int port);
// The first bindable port of base .. base + window - 1 (never past 65535), -1
// when none. A base outside 1..65535 becomes 7777, a window below 1 becomes 32.
int launcher_udp_find_free_port(int base, int window);
// Writes "0.0.0.0:<port>" with the first bindable port of 7778..7809: 0, or
// -1 when none is free, buf is absent, size is below 16 or the text is cut.
int launcher_udp_prepare_guest_bind(char *buf, std::size_t size);
// The port after the last ":" when it is 1..65535, else 7777.
int launcher_endpoint_port(const char *endpoint);
// Rewrites the endpoint in place as "<host>:<port>": 0, or -1 for an absent
// text, a size below 4, a port outside 1..65535 or a result that is cut.
int launcher_endpoint_set_port(char *endpoint, std::size_t size, int port);
