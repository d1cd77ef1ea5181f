/*
 * Points three slots of the host's service table at the vx_codegen functions; attach before
 * calling through those slots.
 */
#include "host_codegen.h"

#include "codegen_setup.h"
#include "host_services.h"

void host_attach_codegen() {
    HostServices &services = host_services();
    services.codegen_forward_if_built = vx_codegen::psx_game_codegen_forward_if_built;
    services.codegen_setup_apply = vx_codegen::psx_game_codegen_setup_apply;
    services.codegen_relaunch_or_exit = vx_codegen::psx_game_codegen_relaunch_or_exit;
}
