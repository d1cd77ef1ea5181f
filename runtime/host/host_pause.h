// The host pause stack: pause requests from menus and hotkeys, refused while
// the probe says so (netplay).
#pragma once

using PsxHostPauseRefuseProbe = int (*)();

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe);
// The probe start-up installs: refuses while a netplay session runs.
int host_pause_refuse_netplay();
