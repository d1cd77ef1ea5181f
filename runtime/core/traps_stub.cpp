// Stand-in until the trap handlers land: an address without code ends the run.
#include "psx_fatal.h"
#include "traps.h"

void psx_unknown_dispatch(CPUState *ctx, u32 address, u32 key) {
    psx_fatal_haltf("no code for guest address 0x%08X (key 0x%08X, ra 0x%08X)", address, key, ctx->gpr[31]);
}
