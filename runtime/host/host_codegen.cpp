#include "host_codegen.h"

#include "codegen_setup.h"
#include "host_services.h"

void host_attach_codegen() { host_services().codegen_forward_if_built = vx_codegen::psx_game_codegen_forward_if_built; }
