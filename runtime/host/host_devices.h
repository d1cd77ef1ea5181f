// Registers the devices below the host (peripherals, CD-ROM controller) in
// the host services that session start calls.
#pragma once

void host_attach_devices();
