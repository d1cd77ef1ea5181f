// No pause stack yet: the probe is kept, and no netplay session ever runs.
#include "host_pause.h"

namespace {
PsxHostPauseRefuseProbe s_refuse_probe = nullptr;
}  // namespace

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { s_refuse_probe = probe; }
int host_pause_refuse_netplay() { return 0; }
