// Loopback TCP for local tools: a listening socket on 127.0.0.1 and blocking
// reads and writes with time limits; UDP binds on all IPv4 interfaces. Sockets are plain descriptors; -1 is none.
#pragma once

#include <cstddef>
#include <cstdint>

// A non-blocking listener on 127.0.0.1:port, not inherited by child
// processes. -1 on failure with the system error in *error and the failing
// step ("socket", "bind", "listen") in *step.
int plat_net_listen_loopback(int port, int backlog, int *error, const char **step);
// The port a listener is bound to (useful after binding port 0), -1 on failure.
int plat_net_local_port(int listener);
// Waits up to timeout_ms for a connection: the accepted socket (blocking,
// not inherited), -1 on timeout or error.
int plat_net_accept(int listener, int timeout_ms);
// Waits up to timeout_ms for data and reads at most size bytes: the count, 0
// when the peer closed, -1 on error, -2 on timeout.
long plat_net_recv(int socket, void *buffer, std::size_t size, int timeout_ms);
// Sends everything unless deadline_ms passes or the peer fails; the bytes sent.
std::size_t plat_net_send_all(int socket, const void *data, std::size_t size, int deadline_ms);
// A connected client socket to 127.0.0.1:port, -1 on failure (for tools and tests).
int plat_net_connect_loopback(int port);
// A UDP socket bound to 0.0.0.0:port (no address reuse, not inherited), -1
// when it cannot be created or bound.
int plat_net_udp_bind_any(int port);
void plat_net_close(int socket);
