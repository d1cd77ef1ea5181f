// The compiled-in mod plug-ins as start-up's audit mode sees them.
#pragma once

// Fills the audit's host services; before --audit-mod-plugins is handled.
void host_attach_mod_plugins();
