// The compiled-in mod plug-ins as start-up's audit mode sees them, and the
// mod runtime's start-up, commit and savestate scope, and the texture-pack
// check its verdicts run.
#pragma once

// Fills the audit's host services; before --audit-mod-plugins is handled.
void host_attach_mod_plugins();
// The mod runtime's entries; before the mods are initialised.
void host_attach_mod_runtime();
