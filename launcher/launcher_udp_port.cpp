/*
 * Finds free local UDP ports by trying to bind them, and reads or rewrites the port at the end of
 * "host:port" text. The guest path walks a range of ports, probes each one by opening and closing
 * a socket, and formats the first that binds. The socket is closed again because the caller binds
 * the port itself later. Ports outside 1 to 65535 never reach the network layer.
 */
#include "launcher_udp_port.h"

#include "net.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int kDefaultPort = 7777;
constexpr int kDefaultWindow = 32;
constexpr std::size_t kHostMax = 63;

}  // namespace

int launcher_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    const int socket = plat_net_udp_bind_any(port);
    if (socket < 0) return 0;
    plat_net_close(socket);
    return 1;
}

int launcher_udp_find_free_port(int base, int window) {
    if (base < 1 || base > 65535) base = kDefaultPort;
    if (window <= 0) window = kDefaultWindow;
    // The sum is done in long and capped, so a base of 65530 with a window of 32 stops at 65535.
    const long last = std::min<long>(65535, long(base) + window - 1);
    for (long port = base; port <= last; ++port)
        if (launcher_udp_port_available(int(port))) return int(port);
    return -1;
}

int launcher_udp_prepare_guest_bind(char *buf, std::size_t size) {
    if (!buf || size < 16) return -1;
    // The host itself listens on the default port, so a joining guest on the
    // same machine starts one above it.
    const int port = launcher_udp_find_free_port(kDefaultPort + 1, kDefaultWindow);
    if (port < 0) return -1;
    const int written = std::snprintf(buf, size, "0.0.0.0:%d", port);
    return written > 0 && std::size_t(written) < size ? 0 : -1;
}

int launcher_endpoint_port(const char *endpoint) {
    if (!endpoint || !*endpoint) return kDefaultPort;
    const char *colon = std::strrchr(endpoint, ':');
    if (!colon) return kDefaultPort;
    const long port = std::strtol(colon + 1, nullptr, 10);
    return port >= 1 && port <= 65535 ? int(port) : kDefaultPort;
}

int launcher_endpoint_set_port(char *endpoint, std::size_t size, int port) {
    if (!endpoint || size < 4 || port < 1 || port > 65535) return -1;
    const std::string_view text(endpoint, strnlen(endpoint, size));
    const std::size_t colon = text.rfind(':');
    const std::size_t host_len = std::min(colon == std::string_view::npos ? text.size() : colon, kHostMax);
    char host[kHostMax + 1];
    std::memcpy(host, endpoint, host_len);
    host[host_len] = '\0';
    const int written = std::snprintf(endpoint, size, "%s:%d", host_len ? host : "0.0.0.0", port);
    return written > 0 && std::size_t(written) < size ? 0 : -1;
}
