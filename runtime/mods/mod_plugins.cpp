/*
 * Keeps two process-wide registries keyed by id: one for the callbacks and hooks of plugins, one
 * for built-in resolvers. Registration checks its arguments before touching a map, so a refused
 * call leaves no entry behind and the first registration of a slot stands. Lookups and invocations
 * go through find_plugin and treat an unknown id as having nothing registered. The psx_mod_
 * functions at the end offer the same registrations to callers that pass C strings and expect an
 * int. Nothing here takes a lock.
 */
#include "mod_plugins.h"

#include <string_view>
#include <utility>

#include "mod_packages.h"

namespace VexilCastV4 {

namespace {

// Strips the top three address bits, so the cached and uncached MIPS views of one location compare
// equal: 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr u32 PHYSICAL_MASK = 0x1FFFFFFF;
// Higher addresses must be refused before masking, which would fold 0xC0010000 onto 0x00010000 as
// well.
constexpr u32 HIGHEST_MAPPED = 0xBFFFFFFF;
// Unaligned, or at or above 8 MiB of physical RAM.
constexpr u32 INSTRUCTION_REFUSED_BITS = 0x1F800003;

// Function-local so that constructors of any unit find it built, whatever
// the order in which units are initialised.
std::map<std::string, RegisteredPlugin> &registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

// Built on first use, for the same reason as the plugin map.
std::map<std::string, ModBuiltinResolver> &builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

// Uses find rather than operator[], so that a query does not create an empty entry. The pointer
// survives later registrations, because std::map does not move its nodes, but not
// mod_clear_registered_plugins.
const RegisteredPlugin *find_plugin(const std::string &id) {
    const auto found = registered_plugins().find(id);
    return found == registered_plugins().end() ? nullptr : &found->second;
}

// Leaves out function_override, since that marker brings no callback with it.
bool has_code(const RegisteredPlugin &plugin) {
    return plugin.savestate_fn || plugin.activation_fn || plugin.session_reset_fn || plugin.vblank_fn ||
           plugin.pcm_fn || !plugin.entry_hooks.empty() || !plugin.guest_functions.empty() ||
           !plugin.instruction_hooks.empty();
}

// Shared by the registrations that fill a single callback slot; `field` selects the slot. A second
// callback for the same slot is refused, even if it is the same function.
template <typename Callback>
bool register_callback(std::string_view id, Callback RegisteredPlugin::*field, Callback callback) {
    if (callback == nullptr || !valid_id(id)) return false;
    RegisteredPlugin &plugin = registered_plugins()[std::string(id)];
    // A filled slot means the entry existed already, so this refusal does not leave a new, empty
    // one.
    if (plugin.*field != nullptr) return false;
    plugin.*field = callback;
    return true;
}

// Exactly one of `entry` and `filter` is set by the callers below. Both kinds share one list, so
// within a plugin an address can carry an entry hook or a filter, not both. Other plugins may hook
// the same address.
bool register_entry_hook(const std::string &id, u32 address, ModEntryCallback entry, ModFilterCallback filter) {
    if (!valid_id(id) || address == 0 || (entry == nullptr && filter == nullptr)) return false;
    if (const RegisteredPlugin *plugin = find_plugin(id))
        for (const ModFunctionEntryHook &hook : plugin->entry_hooks)
            if ((hook.address & PHYSICAL_MASK) == (address & PHYSICAL_MASK)) return false;
    registered_plugins()[id].entry_hooks.push_back({address, entry, filter});
    return true;
}

// One mask tests alignment and range together: 0x80010000 passes, 0x80010002 fails on a low bit
// and 0x80800000 on the 8 MiB bit. The mask ignores the top three bits, which is why the upper
// limit needs its own comparison.
bool instruction_address_usable(u32 address) {
    return address <= HIGHEST_MAPPED && (address & INSTRUCTION_REFUSED_BITS) == 0;
}

// Tests the primary opcode, the top six bits of a MIPS instruction. For 0x8C820000 that is 0x23,
// lw. The two ranges and 0x2E cover the CPU loads and stores including the unaligned ones; 0x32
// and 0x3A are the coprocessor 2 transfers.
bool load_or_store(u32 instruction) {
    const u32 op = instruction >> 26;
    return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

}  // namespace

// This and the next four differ only in the slot they fill, and the slots are independent: one id
// may register a callback for each.
bool mod_register_activation_plugin(const std::string &id, ModPluginCallback callback) {
    return register_callback(id, &RegisteredPlugin::activation_fn, callback);
}

bool mod_register_session_reset_plugin(const std::string &id, ModPluginCallback callback) {
    return register_callback(id, &RegisteredPlugin::session_reset_fn, callback);
}

bool mod_register_vblank_plugin(const std::string &id, ModPluginCallback callback) {
    return register_callback(id, &RegisteredPlugin::vblank_fn, callback);
}

bool mod_register_pcm_plugin(const std::string &id, ModPcmCallback callback) {
    return register_callback(id, &RegisteredPlugin::pcm_fn, callback);
}

bool mod_register_savestate_plugin(const std::string &id, ModPluginCallback callback) {
    return register_callback(id, &RegisteredPlugin::savestate_fn, callback);
}

bool mod_register_function_entry_plugin(const std::string &id, u32 address, ModEntryCallback callback) {
    return register_entry_hook(id, address, callback, nullptr);
}

bool mod_register_function_filter_plugin(const std::string &id, u32 address, ModFilterCallback callback) {
    return register_entry_hook(id, address, nullptr, callback);
}

// Accepts word-aligned addresses whose physical part lies in 0x0F000000 to 0x0FFFFFFF; 0x8F000100
// is stored as 0x0F000100. Because the physical form is stored, the duplicate check compares
// without masking.
bool mod_register_guest_function_plugin(const std::string &id, u32 address, ModEntryCallback callback) {
    if (!valid_id(id) || callback == nullptr) return false;
    const u32 physical = address & PHYSICAL_MASK;
    if ((address & 3) != 0 || address > HIGHEST_MAPPED || physical < 0x0F000000 || physical > 0x0FFFFFFF)
        return false;
    // The dispatcher finds one body per address, across every plugin.
    for (const auto &[other_id, plugin] : registered_plugins())
        for (const ModFunctionEntryHook &function : plugin.guest_functions)
            if (function.address == physical) return false;
    registered_plugins()[id].guest_functions.push_back({physical, callback, nullptr});
    return true;
}

// Within one plugin, an existing instruction hook of either kind at the same physical address
// causes a refusal. Other plugins are not consulted.
bool mod_register_instruction_plugin(const std::string &id, u32 address, u32 instruction,
                                     ModInstructionCallback callback) {
    if (callback == nullptr || !valid_id(id) || !instruction_address_usable(address)) return false;
    const u32 physical = address & PHYSICAL_MASK;
    if (const RegisteredPlugin *plugin = find_plugin(id))
        for (const ModInstructionHook &hook : plugin->instruction_hooks)
            if (hook.address == physical) return false;
    registered_plugins()[id].instruction_hooks.push_back({physical, instruction, callback, nullptr});
    return true;
}

// Goes into the same list as instruction hooks, told apart by which callback is set. It counts as
// a duplicate only if both the address and the instruction word match an earlier memory address
// hook of this plugin, so one address can have hooks for different words.
bool mod_register_memory_address_plugin(const std::string &id, u32 address, u32 instruction,
                                        ModMemoryAddressCallback callback) {
    // Other instructions do not access memory, so there would be no address to hand to the
    // callback.
    if (!load_or_store(instruction)) return false;
    if (callback == nullptr || !valid_id(id) || !instruction_address_usable(address)) return false;
    const u32 physical = address & PHYSICAL_MASK;
    if (const RegisteredPlugin *plugin = find_plugin(id))
        for (const ModInstructionHook &hook : plugin->instruction_hooks)
            if (hook.on_memory_address != nullptr && hook.address == physical && hook.instruction == instruction)
                return false;
    registered_plugins()[id].instruction_hooks.push_back({physical, instruction, nullptr, callback});
    return true;
}

// Notes that the id overrides functions without supplying a callback. Returns false when the
// marker is already set.
bool mod_register_function_override_marker(const std::string &id) {
    if (!valid_id(id)) return false;
    RegisteredPlugin &plugin = registered_plugins()[id];
    if (plugin.function_override) return false;
    plugin.function_override = true;
    return true;
}

// The marker alone is enough here, whereas mod_registered_plugin_ids lists only plugins with
// callbacks or hooks.
bool mod_plugin_registered(const std::string &id) {
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin != nullptr && (has_code(*plugin) || plugin->function_override);
}

// The ids come out in ascending order, because the map is sorted by key.
std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto &[id, plugin] : registered_plugins())
        if (has_code(plugin)) ids.push_back(id);
    return ids;
}

ModPcmCallback mod_pcm_callback(const std::string &id) {
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin != nullptr ? plugin->pcm_fn : nullptr;
}

// Returns a copy, as do the two getters after it, so the caller's list is unaffected by later
// registrations or a clear.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id) {
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin != nullptr ? plugin->entry_hooks : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id) {
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin != nullptr ? plugin->guest_functions : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id) {
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin != nullptr ? plugin->instruction_hooks : std::vector<ModInstructionHook>{};
}

// An unknown id or an empty slot is silently skipped, here and in the two functions below, so
// callers need not check first.
void mod_invoke_activation_plugin(const std::string &id) {
    const RegisteredPlugin *plugin = find_plugin(id);
    if (plugin != nullptr && plugin->activation_fn != nullptr) plugin->activation_fn();
}

void mod_invoke_vblank_plugin(const std::string &id) {
    const RegisteredPlugin *plugin = find_plugin(id);
    if (plugin != nullptr && plugin->vblank_fn != nullptr) plugin->vblank_fn();
}

void mod_invoke_savestate_plugin(const std::string &id) {
    const RegisteredPlugin *plugin = find_plugin(id);
    if (plugin != nullptr && plugin->savestate_fn != nullptr) plugin->savestate_fn();
}

void mod_reset_plugin_sessions() {
    // Collected first: a callback that registers would otherwise change the
    // map under the loop.
    std::vector<ModPluginCallback> resets;
    for (const auto &[id, plugin] : registered_plugins())
        if (plugin.session_reset_fn != nullptr) resets.push_back(plugin.session_reset_fn);
    // Runs in id order. A reset callback registered during this loop waits for the next call.
    for (ModPluginCallback reset : resets) reset();
}

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver) {
    if (!valid_id(id) || !resolver) return false;
    // emplace leaves an existing resolver in place and reports false, so the first registration
    // wins.
    return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

// The pointer refers to the stored resolver and stays valid until mod_clear_builtin_resolvers;
// null means that none is registered.
const ModBuiltinResolver *mod_builtin_resolver(const std::string &id) {
    const auto found = builtin_resolvers().find(id);
    return found == builtin_resolvers().end() ? nullptr : &found->second;
}

// Also frees the ids, so the same plugins can register again. Built-in resolvers are kept in the
// other map and are not affected.
void mod_clear_registered_plugins() { registered_plugins().clear(); }

void mod_clear_builtin_resolvers() { builtin_resolvers().clear(); }

}  // namespace VexilCastV4

namespace {

// A null id is refused before it becomes a string.
template <typename Register>
int register_plain(const char *id, Register &&store) {
    // && stops at a null id, so `store` is not called and no string is built from it. A refusal by
    // `store` also gives 0, so the caller cannot tell the two apart.
    return id != nullptr && store(std::string(id)) ? 1 : 0;
}

}  // namespace

// The lambda may capture by reference, here and in the wrappers below, because register_plain
// calls it before returning and does not keep it.
int psx_mod_register_activation_plugin(const char *id, ModPluginCallback callback) {
    return register_plain(id, [&](const std::string &s) { return VexilCastV4::mod_register_activation_plugin(s, callback); });
}

int psx_mod_register_session_reset_plugin(const char *id, ModPluginCallback callback) {
    return register_plain(id, [&](const std::string &s) { return VexilCastV4::mod_register_session_reset_plugin(s, callback); });
}

int psx_mod_register_vblank_plugin(const char *id, ModPluginCallback callback) {
    return register_plain(id, [&](const std::string &s) { return VexilCastV4::mod_register_vblank_plugin(s, callback); });
}

int psx_mod_register_pcm_plugin(const char *id, ModPcmCallback callback) {
    return register_plain(id, [&](const std::string &s) { return VexilCastV4::mod_register_pcm_plugin(s, callback); });
}

int psx_mod_register_savestate_plugin(const char *id, ModPluginCallback callback) {
    return register_plain(id, [&](const std::string &s) { return VexilCastV4::mod_register_savestate_plugin(s, callback); });
}

int psx_mod_register_function_entry_plugin(const char *id, u32 address, ModEntryCallback callback) {
    return register_plain(id,
                          [&](const std::string &s) { return VexilCastV4::mod_register_function_entry_plugin(s, address, callback); });
}

int psx_mod_register_function_filter_plugin(const char *id, u32 address, ModFilterCallback callback) {
    return register_plain(
        id, [&](const std::string &s) { return VexilCastV4::mod_register_function_filter_plugin(s, address, callback); });
}

int psx_mod_register_guest_function_plugin(const char *id, u32 address, ModEntryCallback callback) {
    return register_plain(id,
                          [&](const std::string &s) { return VexilCastV4::mod_register_guest_function_plugin(s, address, callback); });
}

int psx_mod_register_instruction_plugin(const char *id, u32 address, u32 instruction, ModInstructionCallback callback) {
    return register_plain(id, [&](const std::string &s) {
        return VexilCastV4::mod_register_instruction_plugin(s, address, instruction, callback);
    });
}

int psx_mod_register_memory_address_plugin(const char *id, u32 address, u32 instruction,
                                           ModMemoryAddressCallback callback) {
    return register_plain(id, [&](const std::string &s) {
        return VexilCastV4::mod_register_memory_address_plugin(s, address, instruction, callback);
    });
}
