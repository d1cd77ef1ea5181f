// The mod runtime's hooks on guest code: at the entry of selected functions,
// guest functions the dispatcher finds before everything else, interpreted
// instructions and the address of each load and store, and the vblank.
// Plugin code runs only inside a plugin call, whose context the services read.
#pragma once

#include "psx_types.h"

struct CPUState;

// 1 when an entry hook or filter skipped the function (the resume cell is set to r31).
int psx_mod_function_entry(CPUState *ctx, u32 pc);
// From inside an entry hook given `ctx`: skip the hooked function. 1 accepted, 0 refused.
int psx_mod_finish_function(CPUState *ctx);
// 1 when a guest function ran in place of the address (the resume cell is set to r31).
int psx_mod_dispatch_guest_function(CPUState *ctx, u32 address);
void psx_mod_instruction(CPUState *ctx, u32 pc, u32 insn);
// The address a load or store uses.
u32 psx_mod_memory_address(CPUState *ctx, u32 pc, u32 insn, u32 address);
// 1 when an entry hook exists for the address; native fast paths avoid such addresses.
int psx_mod_function_entry_has_hook(u32 address);
// Non-zero when a mod replacement handled the call (the resume cell is set to r31).
int psx_mod_try_function_replacement(CPUState *ctx, u32 pc);
// The interpreter's transfer watch follows the entry hooks and replacements:
// called whenever either count changes.
void mod_update_transfer_watch();

// 1 while a host-output hook of the own-view netplay plan runs: services
// then leave the shared guest state alone.
int psx_mod_host_output_scope();

// Who is running: saved around every plugin call and around nested guest code
// that a hook starts. `current_plugin` is the plan's plugin entry.
struct ModCallContext {
    s32 hook_depth;
    s32 replacement_depth;
    const void *current_plugin;
    CPUState *current_cpu;
    s32 finish_flag;
};
void mod_runtime_function_entry_context_save(ModCallContext *context);
void mod_runtime_function_entry_context_restore(const ModCallContext *context);
// After a long jump out of hooked code: nothing is running any more.
void mod_runtime_function_entry_context_reset();

void mod_runtime_on_vblank();

// Read by hot paths before they call in.
extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_instruction_hooks;
extern u64 g_mod_vblanks;
