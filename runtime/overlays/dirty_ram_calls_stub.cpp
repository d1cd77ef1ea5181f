// Stand-in until calls out of interpreted code land: the interpreter follows
// every callee itself.
#include "dirty_ram_calls.h"

int dirty_ram_call_out(CPUState *ctx, u32, u32, u32 target, u32, u32 *) {
    ctx->pc = target;
    return 1;
}
