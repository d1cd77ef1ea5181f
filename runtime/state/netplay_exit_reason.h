// What the player is told when a netplay match ends or cannot start.
#pragma once

#include <cstddef>

// The text for an exit-reason key such as "netplay_peer_disconnect"; null when unknown.
const char *netplay_exit_reason_text(const char *key);

// `bind` is the listen address "host:port"; `stage` says which step of
// opening the connection failed (1 the port, 2 the bind text, 3 the socket,
// 4 the peer address) for code -3.
void netplay_start_failure_text(int code, int has_library, const char *bind, const char *peer, int stage,
                                int sys_error, const char *sys_message, char *buf, std::size_t size);
