// Registers the debug server in the host services and the core's poll hook.
#pragma once

void host_attach_debug_server();

// At guest boot: configures and arms the parity and device traces that the
// environment asked for (PSX_PARITY_TRACE, PSX_DEVTRACE).
struct HostEnvBoot;
void host_apply_boot_traces(const HostEnvBoot &boot);

// Fills the diagnostics' sources: the post-load probe and savestate status,
// the frame report's render-thread and dynamic-resolution figures, and the
// disc reader's timing spans.
void host_attach_diagnostics();
