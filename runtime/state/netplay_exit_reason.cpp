/*
 * Turns netplay outcomes into sentences for the player, in two separate ways. An exit key is
 * looked up in a constant table and answered with a pointer to a string literal, which the caller
 * must not free. A failure to start is composed into the caller's buffer from a result code, a
 * stage and the system's error number, after the listen address is split and the system's message
 * is filtered. No state is kept between calls.
 */
#include "netplay_exit_reason.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

struct ExitReason {
    const char *key;
    const char *text;
};

const ExitReason k_reasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

// Longest host kept from the listen address, terminator not counted. A longer one leaves both host
// and port empty.
constexpr std::size_t HOST_MAX = 63;
constexpr std::size_t SYSTEM_MESSAGE_MAX = 80;

bool any_of(int value, std::initializer_list<int> values) {
    for (int v : values)
        if (v == value) return true;
    return false;
}

// A message made only of printable characters, short enough for one line.
bool message_shown(const char *message) {
    // Accepts 1 to 80 characters from space to tilde: the 81st is met with length at 80 and
    // refused. A line break or a byte of a non-ASCII character refuses the whole message, and the
    // error number is then shown alone.
    if (!message || !message[0]) return false;
    std::size_t length = 0;
    for (const char *p = message; *p; ++p, ++length) {
        if (length >= SYSTEM_MESSAGE_MAX) return false;
        if (*p < ' ' || *p > '~') return false;
    }
    return true;
}

}  // namespace

const char *netplay_exit_reason_text(const char *key) {
    if (!key) return nullptr;
    for (const ExitReason &reason : k_reasons)
        if (!std::strcmp(reason.key, key)) return reason.text;
    return nullptr;
}

void netplay_start_failure_text(int code, int has_library, const char *bind, const char *peer, int stage,
                                int sys_error, const char *sys_message, char *buf, std::size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    if (!bind) bind = "";
    if (!peer) peer = "";

    char host[HOST_MAX + 1] = "";
    const char *port = "";
    // Splits at the last colon, so "a:b:7000" gives host "a:b" and port "7000". An empty host, as
    // in ":7000", is shown as the wildcard address. Without a colon both parts stay empty.
    if (const char *colon = std::strrchr(bind, ':')) {
        const std::size_t host_length = std::size_t(colon - bind);
        if (host_length <= HOST_MAX) {
            std::memcpy(host, bind, host_length);
            host[host_length] = '\0';
            if (!host_length) std::snprintf(host, sizeof host, "%s", "0.0.0.0");
            port = colon + 1;
        }
    }

    // Holds the longest case: 14 characters of lead-in, 11 for the number, 2 for the separator, 80
    // of message, the bracket and the terminator make 109 bytes.
    char system[128];
    if (message_shown(sys_message))
        std::snprintf(system, sizeof system, "(system error %d: %s)", sys_error, sys_message);
    else
        std::snprintf(system, sizeof system, "(system error %d)", sys_error);

    // Tested before the code, so a build without the library gets this text whatever code and
    // stage say.
    if (!has_library) {
        std::snprintf(buf, size, "%s", "This build has no netplay: it was built without the netplay library.");
    } else if (code == -3 && stage == 1) {
        // Each list gathers one cause under the numbers of several systems: an address in use is
        // 98 on Linux, 48 on macOS and 10048 in Winsock. Numbers outside the lists fall through to
        // the general text, which adds the system's own message.
        if (any_of(sys_error, {13, 10013}))
            std::snprintf(buf, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does "
                          "not allow this port. Choose another port and start again.",
                          port, host, sys_error);
        else if (any_of(sys_error, {48, 98, 10048}))
            std::snprintf(buf, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          port, host, sys_error);
        else if (any_of(sys_error, {49, 99, 10049}))
            std::snprintf(buf, size,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host, sys_error);
        else
            std::snprintf(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, system);
    } else if (code == -3 && stage == 3) {
        std::snprintf(buf, size, "Netplay could not open a network socket %s.", system);
    } else if (code == -3 && stage == 2) {
        std::snprintf(buf, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", bind);
    } else if (code == -3 && stage == 4) {
        std::snprintf(buf, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer);
    } else if (code == -3) {
        // Catches the stages not named above, so it has to stay behind the four tests for a
        // particular stage.
        std::snprintf(buf, size, "Netplay could not start its connection on %.60s.", bind);
    } else if (code == -4) {
        std::snprintf(buf, size, "%s", "Netplay could not start the online connection.");
    } else {
        std::snprintf(buf, size, "Netplay could not start (code %d).", code);
    }
}
