// A loopback client for the debug server tests: one request line, the whole
// reply; and waits on the guest's progress as the server counts it.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_guard.h"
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

// The wall-clock bound of the waits below: only the outer limit of a wait
// on the guest, which a slow, loaded machine takes longer to make.
inline constexpr double kDebugWaitSeconds = 60;

// The frames the guest has run, as a bare ping reports them; -1 without an answer.
inline long long debug_guest_frame(int port) {
    const std::string reply = debug_exchange(port, "ping\n");
    const std::size_t at = reply.find("\"frame\":");
    return at == std::string::npos ? -1 : std::strtoll(reply.c_str() + at + 8, nullptr, 10);
}

// Asks `request` until `done(reply)` holds, while the guest runs at most
// `frames` frames more than at the first answer (a server that does not
// answer yet counts none), and within `seconds` of wall-clock time. The
// last reply.
template <class Done>
    requires std::predicate<Done, const std::string &>
std::string debug_ask_until(int port, const std::string &request, Done done, long long frames,
                            double seconds = kDebugWaitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long long first = -1;
    std::string reply;
    for (;;) {
        reply = debug_exchange(port, request);
        if (done(reply)) return reply;
        const long long now = debug_guest_frame(port);
        if (first < 0) first = now;
        if ((first >= 0 && now >= first + frames) || std::chrono::steady_clock::now() >= deadline) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The same until the reply holds `needle`.
inline std::string debug_ask_until(int port, const std::string &request, const std::string &needle, long long frames,
                                   double seconds = kDebugWaitSeconds) {
    return debug_ask_until(
        port, request, [&](const std::string &reply) { return reply.find(needle) != std::string::npos; }, frames,
        seconds);
}

// Waits until the guest has run `frames` frames more than now (or than
// its first answer); false when `seconds` of wall-clock time pass first.
inline bool debug_wait_frames(int port, long long frames, double seconds = kDebugWaitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long long first = -1;
    for (;;) {
        const long long now = debug_guest_frame(port);
        if (first < 0) first = now;
        if (first >= 0 && now >= first + frames) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits until the guest has reached frame `frame`; false when `seconds` of
// wall-clock time pass first.
inline bool debug_wait_frame(int port, long long frame, double seconds = kDebugWaitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (debug_guest_frame(port) < frame) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits until `done()` holds, while the guest has not yet reached frame
// `frame` and within `seconds` of wall-clock time; whether it held.
template <class Done>
    requires std::predicate<Done>
bool debug_wait_until_frame(int port, Done done, long long frame, double seconds = kDebugWaitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        // What the last frame brought is looked at once more.
        if (debug_guest_frame(port) >= frame || std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Waits until the frames hold still (a pause takes hold at the next
// vblank): two bare pings a fifth of a second apart report the same frame.
// That frame, or -1 when they still differ at the wall-clock bound.
inline long long debug_wait_held(int port, double seconds = kDebugWaitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const long long before = debug_guest_frame(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long long after = debug_guest_frame(port);
        if (before >= 0 && after == before) return after;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
    }
}

// A started program whose debug server is on `port` is ended by its quit
// command, on the test's end and on every way out before it.
inline void debug_quit_on_end(ChildProcess &child, int port) {
    child.set_polite_end([port] { debug_exchange(port, "{\"cmd\":\"quit\",\"id\":99}\n"); });
}
