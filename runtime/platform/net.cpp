/*
 * Wraps the socket calls for local TCP connections and a UDP port, using poll to put time limits
 * on accepting, receiving and sending. A server goes from listen through accept to receive and
 * send, and each descriptor returned belongs to the caller until plat_net_close. The TCP side
 * binds and connects to the loopback address alone, while the UDP socket takes datagrams from any
 * interface.
 */
#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

namespace {

// True also when poll reports an error or a hangup; the accept, recv or send that follows then
// brings out the actual result. A negative timeout waits without limit.
bool wait_for(int socket, short events, int timeout_ms) {
    pollfd entry{socket, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int plat_net_listen_loopback(int port, int backlog, int *error, const char **step) {
    auto failed = [&](int fd, const char *what) {
        // errno is copied first because close may change it.
        if (error) *error = errno;
        if (step) *step = what;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return failed(-1, "socket");
    // The port of a server that just ended binds again at once (its closed
    // connections may still wait out TIME_WAIT); a port another server listens
    // on still fails at bind, so there is one server per port.
    const int reuse = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return failed(fd, "socket option");
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return failed(fd, "bind");
    if (::listen(fd, backlog) != 0) return failed(fd, "listen");
    return fd;
}

int plat_net_local_port(int listener) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // After binding port 0 this is how the port chosen by the system becomes known.
    if (::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) return -1;
    return ntohs(address.sin_port);
}

int plat_net_accept(int listener, int timeout_ms) {
    if (!wait_for(listener, POLLIN, timeout_ms)) return -1;
    // A connection can vanish between poll and this call; as the listener is non-blocking, accept4
    // then fails instead of waiting.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

long plat_net_recv(int socket, void *buffer, std::size_t size, int timeout_ms) {
    if (!wait_for(socket, POLLIN, timeout_ms)) return -2;
    for (;;) {
        // Returns what is there, which may be fewer than size bytes, so a caller expecting a whole
        // message must call again for the rest.
        const ssize_t got = ::recv(socket, buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : static_cast<long>(got);
    }
}

std::size_t plat_net_send_all(int socket, const void *data, std::size_t size, int deadline_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(deadline_ms);
    const char *bytes = static_cast<const char *>(data);
    // A single send never blocks past two seconds, so the deadline is kept.
    timeval piece_limit{2, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &piece_limit, sizeof piece_limit);
    std::size_t sent = 0;
    while (sent < size) {
        // Worked out afresh each round, so partial sends and interruptions share one deadline:
        // after 1200 of 5000 ms, the next poll waits at most 3800.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || !wait_for(socket, POLLOUT, static_cast<int>(left))) break;
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which ends the process
        // by default; this way the call returns an error.
        const ssize_t n = ::send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send that ran into the two-second limit also ends here. The caller learns of it by
        // comparing the returned count with size.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

int plat_net_connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int plat_net_udp_bind_any(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void plat_net_close(int socket) {
    // Negative values are ignored, so the result of a failed open can be passed on unchecked.
    if (socket >= 0) ::close(socket);
}
