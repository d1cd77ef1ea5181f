// A loopback client for the debug server tests: one request line, the whole reply.
#pragma once

#include <string>

#include "net.h"

inline std::string debug_exchange(int port, const std::string &bytes) {
    const int fd = plat_net_connect_loopback(port);
    if (fd < 0) return "<no connection>";
    plat_net_send_all(fd, bytes.data(), bytes.size(), 5000);
    std::string reply;
    char buffer[65536];
    for (;;) {
        const long got = plat_net_recv(fd, buffer, sizeof buffer, 40000);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    plat_net_close(fd);
    return reply;
}

// A port nothing listens on right now.
inline int debug_free_port() {
    const int fd = plat_net_listen_loopback(0, 1, nullptr, nullptr);
    const int port = plat_net_local_port(fd);
    plat_net_close(fd);
    return port;
}
