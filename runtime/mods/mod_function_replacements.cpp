// Function overrides registered by plugins, and the direct table of
// function replacements consulted after the entry hooks.
#include "mod_function_replacements.h"

#include <cstring>
#include <string_view>

#include "cpu_state.h"
#include "mod_entry_map.h"
#include "mod_guest_hooks.h"
#include "mod_plugins.h"
#include "mod_runtime.h"

namespace {

// Drops the top three address bits, so 0x00010000, 0x80010000 and 0xA0010000 name the same
// replacement.
constexpr u32 kReplacementPhysicalMask = 0x1FFFFFFFu;

// Entries fill the first s_replacement_count slots without gaps, at most one per physical address
// and in no lasting order.
struct Replacement {
    u32 physical;
    ModReplacementFn function;
};

Replacement s_replacements[MOD_FUNCTION_REPLACEMENTS_MAX];
u32 s_replacement_count = 0;
// How many replacement calls are running now, one inside another.
s32 s_replacement_depth = 0;

}  // namespace

namespace VexilCastV4 {

std::vector<FunctionOverridePlugin> &function_override_plugins() {
    // Built on first use, so a plugin registering from a static constructor finds it ready
    // whatever the order in which units are initialized.
    static std::vector<FunctionOverridePlugin> overrides;
    return overrides;
}

// The owner must point to a ModResolution::Plugin. The call object lives until fn has returned,
// and any nonzero result becomes 1.
int invoke_package_override(CPUState *ctx, FuncOverrideFn fn, void *owner) {
    ModPluginCall call(static_cast<const ModResolution::Plugin *>(owner), ctx, false);
    return fn(ctx) != 0 ? 1 : 0;
}

// Appends to the caller's list without clearing it.
void function_replacement_addresses(std::vector<u32> &out) {
    for (u32 i = 0; i < s_replacement_count; ++i) out.push_back(s_replacements[i].physical);
}

}  // namespace VexilCastV4

int psx_mod_register_function_override(const char *name, u32 address, FuncOverrideFn fn, const u32 *guard_words,
                                       u32 guard_count, s32 cycles) {
    if (name == nullptr || *name == '\0' || (address & kReplacementPhysicalMask) == 0 || (address & 3u) != 0 || fn == nullptr ||
        guard_count > FUNC_OVERRIDE_MAX_GUARDS || (guard_count > 0 && guard_words == nullptr) || cycles < -1)
        return 0;
    const std::string_view full(name);
    const std::size_t colon = full.find(':');
    // "plug:jump" belongs to plugin "plug"; a name without a colon is its own plugin id. An empty
    // part on either side of the first colon is refused.
    if (colon == 0 || colon + 1 == full.size()) return 0;
    const std::string plugin_id(full.substr(0, colon));
    auto &overrides = VexilCastV4::function_override_plugins();
    // The same name may be registered again at another address, but not twice at one.
    for (const VexilCastV4::FunctionOverridePlugin &existing : overrides)
        if (existing.name == full && existing.address == address) return 0;
    VexilCastV4::FunctionOverridePlugin entry;
    entry.name = full;
    entry.plugin_id = plugin_id;
    entry.address = address;
    entry.function = fn;
    if (guard_count > 0) std::memcpy(entry.guard_words, guard_words, guard_count * sizeof(u32));
    entry.guard_count = guard_count;
    entry.cycles = cycles;
    overrides.push_back(std::move(entry));
    VexilCastV4::mod_register_function_override_marker(plugin_id);
    return 1;
}

// A null fn removes the entry. The result is 1 when the table ends up as asked, and 0 for a bad
// address or a full table.
int psx_mod_set_function_replacement(u32 address, ModReplacementFn fn) {
    if (address == 0 || (address & 3u) != 0) return 0;
    const u32 physical = address & kReplacementPhysicalMask;
    for (u32 i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].physical != physical) continue;
        if (fn) s_replacements[i].function = fn;
        else s_replacements[i] = s_replacements[--s_replacement_count];
        mod_update_transfer_watch();
        return 1;
    }
    // Removing a replacement that does not exist counts as success.
    if (!fn) return 1;
    // Checked only for new addresses, so an existing entry can still be swapped when the table is
    // full.
    if (s_replacement_count == MOD_FUNCTION_REPLACEMENTS_MAX) return 0;
    s_replacements[s_replacement_count++] = {physical, fn};
    mod_update_transfer_watch();
    return 1;
}

// Returns 1 when a replacement ran and handled the call, with ctx->pc already set to the guest's
// return address.
int psx_mod_try_function_replacement(CPUState *ctx, u32 pc) {
    // The entry map is asked before the table, so a replacement whose word is not in the map is
    // never called.
    if (ctx == nullptr || s_replacement_count == 0 || !mod_entry_map_holds(pc)) return 0;
    const u32 physical = pc & kReplacementPhysicalMask;
    for (u32 i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].physical != physical) continue;
        // Read before the call, because the replacement may change register 31.
        const u32 return_address = ctx->gpr[31];
        // The depth is saved so that both exits put back exactly this value, even if a nested call
        // left it different. Nothing reads the table after the call, so a replacement may remove
        // itself.
        const s32 depth = s_replacement_depth++;
        s32 handled;
        try {
            handled = s_replacements[i].function(ctx, pc);
        } catch (...) {
            s_replacement_depth = depth;
            throw;
        }
        s_replacement_depth = depth;
        // Zero means the replacement declined: ctx->pc is not set here and the caller carries on
        // as if there were none.
        if (handled == 0) return 0;
        ctx->pc = return_address;
        return 1;
    }
    return 0;
}

// Leaves the depth alone, since calls still running restore it themselves.
void psx_mod_clear_function_replacements() {
    s_replacement_count = 0;
    mod_update_transfer_watch();
}

u32 psx_mod_function_replacement_count() { return s_replacement_count; }

s32 psx_mod_function_replacement_depth() { return s_replacement_depth; }

// An exit such as longjmp skips both the normal return and the catch above, so whoever makes one
// has to put back a depth saved earlier.
void psx_mod_function_replacement_restore_depth(s32 depth) { s_replacement_depth = depth; }
