// UDP ports held by the test, for the port finders and the netplay views.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "net.h"

namespace udp_test {

// Holds UDP ports on 0.0.0.0 for the life of the test, as another program would.
struct HeldPorts {
    std::vector<int> sockets;
    HeldPorts(int first, int last) {
        for (int port = first; port <= last; ++port) {
            const int socket = plat_net_udp_bind_any(port);
            if (socket < 0) ADD_FAILURE() << "port " << port << " is already taken on this machine";
            sockets.push_back(socket);
        }
    }
    ~HeldPorts() {
        for (int socket : sockets) plat_net_close(socket);
    }
};

}  // namespace udp_test
