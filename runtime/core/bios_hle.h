// BIOS HLE: host implementations of BIOS calls and the boot skip.
#pragma once

// Plans the kernel-call HLE tier and the boot skip; both off clears the HLE hook.
void psx_bios_hle_configure(int kernel_calls, int boot_skip);
