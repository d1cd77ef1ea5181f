// Plugin code in place of whole guest functions: overrides owned by a plugin
// id, armed only while the plan holds that plugin, and a small table of
// replacements that whoever sets one keeps until it is removed.
#pragma once

#include <string>
#include <vector>

#include "func_override.h"
#include "psx_types.h"

// Non-zero when it handled the call; 0 lets the guest function's own body run.
using ModReplacementFn = s32 (*)(CPUState *ctx, u32 address);

inline constexpr u32 MOD_FUNCTION_REPLACEMENTS_MAX = 64;

// `name` is a plugin id, optionally ":" and a function name. 1 stored, 0 refused.
int psx_mod_register_function_override(const char *name, u32 address, FuncOverrideFn fn, const u32 *guard_words,
                                       u32 guard_count, s32 cycles);
// Null removes the address's entry. 1 done, 0 refused.
int psx_mod_set_function_replacement(u32 address, ModReplacementFn fn);
void psx_mod_clear_function_replacements();
u32 psx_mod_function_replacement_count();
s32 psx_mod_function_replacement_depth();
void psx_mod_function_replacement_restore_depth(s32 depth);

namespace VexilCastV4 {

struct FunctionOverridePlugin {
    std::string name;
    std::string plugin_id;
    u32 address = 0;
    FuncOverrideFn function = nullptr;
    u32 guard_words[FUNC_OVERRIDE_MAX_GUARDS] = {};
    u32 guard_count = 0;
    s32 cycles = -1;
    bool armed = false;
};

// In registration order; only activation changes the armed flags.
std::vector<FunctionOverridePlugin> &function_override_plugins();
// Runs one override as its owner's plugin code (`owner` is the plan's plugin entry).
int invoke_package_override(CPUState *ctx, FuncOverrideFn fn, void *owner);
// Appends the physical address of every replacement.
void function_replacement_addresses(std::vector<u32> &out);

}  // namespace VexilCastV4
