// Registers the debug server in the host services and the core's poll hook.
#pragma once

void host_attach_debug_server();

// Fills the diagnostics' sources: the post-load probe and savestate status,
// the frame report's render-thread and dynamic-resolution figures, and the
// disc reader's timing spans.
void host_attach_diagnostics();
