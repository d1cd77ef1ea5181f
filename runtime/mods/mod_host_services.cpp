/*
 * Holds the one process-wide service table, zeroed on first use.
 */
#include "mod_host_services.h"

ModHostServices &mod_host_services() {
    static ModHostServices services{};
    return services;
}
