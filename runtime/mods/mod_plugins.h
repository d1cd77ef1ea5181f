// The registry of host code that mods may run. Mods ship no native code: a
// manifest names a plugin by id, and only what the executable registered
// under that id (from static constructors, before main) can ever run. Beside
// it the registry of builtin resolvers, which compute a package's writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "psx_types.h"

struct CPUState;

using ModPluginCallback = void (*)();
using ModPcmCallback = void (*)(s16 *samples, u32 frames);
using ModEntryCallback = void (*)(CPUState *ctx, u32 address);
using ModFilterCallback = s32 (*)(CPUState *ctx, u32 address);
using ModInstructionCallback = void (*)(CPUState *ctx, u32 pc);
using ModMemoryAddressCallback = u32 (*)(const CPUState *ctx, u32 pc, u32 instruction, u32 effective_address);

// Plain registration for guest-game plug-ins and built-in mods: 1 stored,
// 0 refused (nothing changed). The first callback of a kind per id wins.
int psx_mod_register_activation_plugin(const char *id, ModPluginCallback callback);
int psx_mod_register_session_reset_plugin(const char *id, ModPluginCallback callback);
int psx_mod_register_vblank_plugin(const char *id, ModPluginCallback callback);
int psx_mod_register_pcm_plugin(const char *id, ModPcmCallback callback);
int psx_mod_register_savestate_plugin(const char *id, ModPluginCallback callback);
int psx_mod_register_function_entry_plugin(const char *id, u32 address, ModEntryCallback callback);
int psx_mod_register_function_filter_plugin(const char *id, u32 address, ModFilterCallback callback);
int psx_mod_register_guest_function_plugin(const char *id, u32 address, ModEntryCallback callback);
int psx_mod_register_instruction_plugin(const char *id, u32 address, u32 instruction, ModInstructionCallback callback);
int psx_mod_register_memory_address_plugin(const char *id, u32 address, u32 instruction,
                                           ModMemoryAddressCallback callback);

namespace VexilCastV4 {

struct ModPackage;
// Defined with the selection file and the content plan; the resolver
// interface only passes them through.
struct ModSelection;
struct ModResolutionWrite;

struct ModFunctionEntryHook {
    u32 address = 0;
    ModEntryCallback entry = nullptr;    // null for a filter
    ModFilterCallback filter = nullptr;  // nonzero result skips the function
};

struct ModInstructionHook {
    u32 address = 0;  // physical
    u32 instruction = 0;
    ModInstructionCallback on_instruction = nullptr;         // null for a memory-address hook
    ModMemoryAddressCallback on_memory_address = nullptr;    // null for an instruction hook
};

struct RegisteredPlugin {
    ModPluginCallback savestate_fn = nullptr;
    ModPluginCallback activation_fn = nullptr;
    ModPluginCallback session_reset_fn = nullptr;
    ModPluginCallback vblank_fn = nullptr;
    ModPcmCallback pcm_fn = nullptr;
    std::vector<ModFunctionEntryHook> entry_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
    bool function_override = false;
};

bool mod_register_activation_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_session_reset_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_pcm_plugin(const std::string &id, ModPcmCallback callback);
bool mod_register_savestate_plugin(const std::string &id, ModPluginCallback callback);
// One entry hook or filter per plugin and physical address.
bool mod_register_function_entry_plugin(const std::string &id, u32 address, ModEntryCallback callback);
bool mod_register_function_filter_plugin(const std::string &id, u32 address, ModFilterCallback callback);
// Word aligned, physical part in 0x0F000000-0x0FFFFFFF, one plugin per address.
bool mod_register_guest_function_plugin(const std::string &id, u32 address, ModEntryCallback callback);
// Word aligned and below 8 MiB of RAM.
bool mod_register_instruction_plugin(const std::string &id, u32 address, u32 instruction,
                                     ModInstructionCallback callback);
// For loads and stores only.
bool mod_register_memory_address_plugin(const std::string &id, u32 address, u32 instruction,
                                        ModMemoryAddressCallback callback);
bool mod_register_function_override_marker(const std::string &id);

bool mod_plugin_registered(const std::string &id);
// Ids with a callback or a hook; an override marker alone is not listed.
std::vector<std::string> mod_registered_plugin_ids();
ModPcmCallback mod_pcm_callback(const std::string &id);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id);
void mod_invoke_activation_plugin(const std::string &id);
void mod_invoke_vblank_plugin(const std::string &id);
void mod_invoke_savestate_plugin(const std::string &id);
// Every session-reset callback, in ascending id order.
void mod_reset_plugin_sessions();

struct ModPluginAudit {
    std::vector<std::string> undeclared;  // registered, declared by no manifest
    std::vector<std::string> declared;
    std::vector<std::string> errors;
    std::size_t manifests = 0;  // read successfully
};

// Reads every manifest.toml under the roots (directory links not followed)
// and compares the plugin ids they declare with the registered ones.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots);

struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage *> *packages = nullptr;
    const std::map<std::string, ModSelection> *selections = nullptr;
};

using ModBuiltinResolver =
    std::function<bool(const ModPackage &package, const ModSelection &selection,
                       const ModBuiltinResolverContext &context, std::vector<ModResolutionWrite> &writes,
                       std::vector<std::string> &errors)>;

// False for an invalid id, an empty callable or an id already taken.
bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver);
// The resolver registered under `id`, or null.
const ModBuiltinResolver *mod_builtin_resolver(const std::string &id);

// Empty the registries as a whole; only tests do.
void mod_clear_registered_plugins();
void mod_clear_builtin_resolvers();

}  // namespace VexilCastV4
