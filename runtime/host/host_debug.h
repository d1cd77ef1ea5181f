// Registers the debug server in the host services and the core's poll hook.
#pragma once

void host_attach_debug_server();
