/*
 * One function-local table serves every caller, its entries null until registered.
 */
#include "host_services.h"

HostServices &host_services() {
    static HostServices services{};
    return services;
}
