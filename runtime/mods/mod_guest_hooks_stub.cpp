// No mod runtime yet: no hook is registered, so guest code runs as written.
#include "mod_guest_hooks.h"

int psx_mod_function_entry(CPUState *, u32) { return 0; }
int psx_mod_try_function_replacement(CPUState *, u32) { return 0; }
void psx_mod_instruction(CPUState *, u32, u32) {}
u32 psx_mod_memory_address(CPUState *, u32, u32, u32 address) { return address; }
