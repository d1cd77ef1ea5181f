// The UDP port helpers are not built yet: no port can be bound.
#include "launcher_udp_port.h"

int launcher_udp_prepare_guest_bind(char *, std::size_t) { return -1; }
