// The port regeneration host's entry points in the host's services.
#pragma once

void host_attach_codegen();
