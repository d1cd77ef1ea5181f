// The active hook tables of the running plan and the hook runners the guest
// machine calls: function entries, guest functions, interpreted instructions
// and memory accesses, the vblank and the SPU's output.
#include "mod_guest_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core_hook_set.h"
#include "cpu_state.h"
#include "fntrace.h"
#include "func_override.h"
#include "mod_entry_map.h"
#include "mod_function_replacements.h"
#include "mod_host_services.h"
#include "mod_netplay.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_runtime_gates.h"
#include "mod_services.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "render_pass.h"
#include "spu.h"

int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
u64 g_mod_vblanks = 0;

namespace VexilCastV4 {

namespace {

constexpr u32 kHookPhysicalMask = 0x1FFFFFFFu;
constexpr u32 kHookHighestMapped = 0xBFFFFFFFu;

using Plugin = ModResolution::Plugin;

struct ActiveFunctionEntryHook {
    u32 address;
    ModEntryCallback entry;
    ModFilterCallback filter;
    const Plugin *owner;
};

struct ActiveInstructionHook {
    u32 address;
    u32 instruction;
    ModInstructionCallback on_instruction;
    const Plugin *owner;
    ModMemoryAddressCallback on_memory_address;
};

struct ActiveTables {
    std::vector<ActiveFunctionEntryHook> function_entry_hooks;
    std::vector<ActiveFunctionEntryHook> guest_functions;
    std::vector<ActiveInstructionHook> instruction_hooks;
    std::vector<std::pair<ModPcmCallback, const Plugin *>> pcm_hooks;
};

ActiveTables &tables() {
    static ActiveTables active;
    return active;
}

// Bound once: the hot paths must not pay for the accessor's guard.
RuntimeMods &s_runtime = state();
ActiveTables &s_tables = tables();
s32 s_hook_depth = 0;
s32 s_host_output_depth = 0;

template <typename Hook>
auto first_at(std::vector<Hook> &hooks, u32 physical) {
    return std::lower_bound(hooks.begin(), hooks.end(), physical,
                            [](const Hook &hook, u32 address) { return hook.address < address; });
}

template <typename Hook>
void sort_by_address(std::vector<Hook> &hooks) {
    std::stable_sort(hooks.begin(), hooks.end(), [](const Hook &a, const Hook &b) { return a.address < b.address; });
}

// The own-view netplay plan shows this machine's view only while a local-view pass runs.
bool own_view_hidden() { return s_runtime.netplay_own_view && !psx_mod_local_view_scope(); }

// The word the hook was registered for must still stand in guest memory.
u32 guest_word(u32 pc) { return psx_mod_host_output_scope() ? mod_peek_word(pc) : psx_read_word(pc); }

void drop_write(u32, u32) {}

// Back to the outer depth also when the hook throws.
struct HostOutputDepth {
    s32 saved = s_host_output_depth;
    HostOutputDepth() { ++s_host_output_depth; }
    ~HostOutputDepth() { s_host_output_depth = saved; }
};

// The own-view plan's entry hooks: only host_output plug-ins run, on a copy
// of the context that cannot write or read with side effects; nothing of
// the copy flows back and the function always runs.
void run_host_output_hooks(CPUState *context, u32 address) {
    std::vector<ActiveFunctionEntryHook> &hooks = s_tables.function_entry_hooks;
    const u32 physical = address & kHookPhysicalMask;
    for (auto hook = first_at(hooks, physical); hook != hooks.end() && hook->address == physical; ++hook) {
        const ActiveFunctionEntryHook running = *hook;
        if (!running.entry || running.owner == nullptr || !running.owner->host_output) continue;
        CPUState copy = *context;
        copy.read_word = mod_peek_word;
        copy.write_word = drop_write;
        copy.read_half = mod_peek_half;
        copy.write_half = drop_write;
        copy.read_byte = mod_peek_byte;
        copy.write_byte = drop_write;
        ModPluginCall call(running.owner, &copy, false);
        HostOutputDepth depth;
        running.entry(&copy, address);
    }
}

void mix_plugin_pcm(s16 *samples, u32 frames) {
    for (const auto &[callback, owner] : s_tables.pcm_hooks) {
        ModPluginCall call(owner, nullptr, false);
        callback(samples, frames);
    }
}

}  // namespace

ModPluginCall::ModPluginCall(const Plugin *owner, CPUState *cpu, bool entry_hook) {
    mod_runtime_function_entry_context_save(&saved_);
    s_runtime.current_plugin = owner;
    s_runtime.current_cpu = cpu;
    s_runtime.finish_flag = false;
    if (entry_hook) ++s_hook_depth;
}

ModPluginCall::~ModPluginCall() { mod_runtime_function_entry_context_restore(&saved_); }

void clear_function_entry_hooks() {
    spu_set_pcm_overlay(nullptr);
    ActiveTables &active = tables();
    active.pcm_hooks.clear();
    active.function_entry_hooks.clear();
    active.guest_functions.clear();
    active.instruction_hooks.clear();
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
    // Only our own entries: whatever else sits there stays.
    if (g_psx_hooks.mod_instruction == psx_mod_instruction)
        psx_core_hook_set(g_psx_hooks.mod_instruction, static_cast<void (*)(CPUState *, u32, u32)>(nullptr));
    if (g_psx_hooks.mod_memory_address == psx_mod_memory_address)
        psx_core_hook_set(g_psx_hooks.mod_memory_address, static_cast<u32 (*)(CPUState *, u32, u32, u32)>(nullptr));
    update_function_entry_count();
}

void update_function_entry_count() {
    g_psx_mod_function_entry_hooks = int(tables().function_entry_hooks.size()) + mod_netplay_title_entry_hook_count();
    mod_update_transfer_watch();
}

void build_active_hooks(const ModResolution &plan) {
    ActiveTables &active = tables();
    for (const Plugin &plugin : plan.plugins) {
        for (const ModFunctionEntryHook &hook : mod_function_entry_hooks(plugin.id))
            active.function_entry_hooks.push_back({hook.address & kHookPhysicalMask, hook.entry, hook.filter, &plugin});
        for (const ModFunctionEntryHook &function : mod_guest_functions(plugin.id))
            active.guest_functions.push_back({function.address, function.entry, nullptr, &plugin});
        for (const ModInstructionHook &hook : mod_instruction_hooks(plugin.id))
            active.instruction_hooks.push_back(
                {hook.address, hook.instruction, hook.on_instruction, &plugin, hook.on_memory_address});
        if (const ModPcmCallback pcm = mod_pcm_callback(plugin.id)) active.pcm_hooks.emplace_back(pcm, &plugin);
    }
    sort_by_address(active.function_entry_hooks);
    sort_by_address(active.guest_functions);
    sort_by_address(active.instruction_hooks);
    update_function_entry_count();
    g_psx_mod_guest_functions = int(active.guest_functions.size());
    g_psx_mod_instruction_hooks = int(active.instruction_hooks.size());
    // The interpreter leaves its short path only while someone hooks instructions.
    if (g_psx_mod_instruction_hooks) {
        psx_core_hook_set(g_psx_hooks.mod_instruction, psx_mod_instruction);
        psx_core_hook_set(g_psx_hooks.mod_memory_address, psx_mod_memory_address);
    }
    if (!active.pcm_hooks.empty()) spu_set_pcm_overlay(mix_plugin_pcm);
}

void mod_runtime_attach_core_hooks() {
    g_psx_hooks.mod_runtime_on_dispatch = mod_runtime_on_dispatch;
    g_psx_hooks.mod_dispatch_guest_function = psx_mod_dispatch_guest_function;
    g_psx_hooks.mod_function_entry_active = psx_mod_function_entry_active;
    g_psx_hooks.mod_function_entry_context_reset = mod_runtime_function_entry_context_reset;
    g_psx_hooks.mod_host_output_scope = psx_mod_host_output_scope;
    if (g_psx_mod_instruction_hooks) {
        g_psx_hooks.mod_instruction = psx_mod_instruction;
        g_psx_hooks.mod_memory_address = psx_mod_memory_address;
    }
    psx_core_hooks_changed();
}

}  // namespace VexilCastV4

using namespace VexilCastV4;

int psx_mod_function_entry(CPUState *ctx, u32 pc) {
    if (g_psx_mod_function_entry_hooks == 0 || ctx == nullptr || !mod_entry_map_holds(pc)) return 0;
    if (own_view_hidden()) {
        run_host_output_hooks(ctx, pc);
        return mod_netplay_title_entry_hooks(ctx, pc);
    }
    std::vector<ActiveFunctionEntryHook> &hooks = s_tables.function_entry_hooks;
    const u32 physical = pc & kHookPhysicalMask;
    for (auto hook = first_at(hooks, physical); hook != hooks.end() && hook->address == physical; ++hook) {
        const ActiveFunctionEntryHook running = *hook;
        bool skip = false;
        {
            ModPluginCall call(running.owner, ctx, true);
            if (running.entry) {
                running.entry(ctx, pc);
                skip = s_runtime.finish_flag;
            }
            if (!skip && running.filter) skip = running.filter(ctx, pc) != 0;
        }
        if (skip) {
            ctx->pc = ctx->gpr[31];
            return 1;
        }
    }
    return mod_netplay_title_entry_hooks(ctx, pc);
}

int psx_mod_finish_function(CPUState *ctx) {
    if (psx_mod_host_output_scope()) return 0;
    if (ctx == nullptr || ctx != s_runtime.current_cpu || s_runtime.current_plugin == nullptr) return 0;
    s_runtime.finish_flag = true;
    return 1;
}

int psx_mod_dispatch_guest_function(CPUState *ctx, u32 address) {
    if (g_psx_mod_guest_functions == 0 || ctx == nullptr || address > kHookHighestMapped) return 0;
    if (own_view_hidden()) return 0;
    std::vector<ActiveFunctionEntryHook> &functions = s_tables.guest_functions;
    const u32 physical = address & kHookPhysicalMask;
    const auto function = first_at(functions, physical);
    if (function == functions.end() || function->address != physical) return 0;
    {
        ModPluginCall call(function->owner, ctx, false);
        function->entry(ctx, address);
    }
    ctx->pc = ctx->gpr[31];
    return 1;
}

void psx_mod_instruction(CPUState *ctx, u32 pc, u32 insn) {
    if (g_psx_mod_instruction_hooks == 0 || ctx == nullptr || pc > kHookHighestMapped || own_view_hidden()) return;
    std::vector<ActiveInstructionHook> &hooks = s_tables.instruction_hooks;
    const u32 physical = pc & kHookPhysicalMask;
    for (auto hook = first_at(hooks, physical); hook != hooks.end() && hook->address == physical; ++hook) {
        if (!hook->on_instruction || insn != hook->instruction) continue;
        if (guest_word(pc) != hook->instruction) continue;
        const u32 resume = ctx->pc;
        {
            ModPluginCall call(hook->owner, nullptr, false);
            hook->on_instruction(ctx, pc);
        }
        if (ctx->pc != resume) {
            std::fprintf(stderr, "vexilcast: mod instruction hook at 0x%08X changed the resume address\n", pc);
            std::abort();
        }
        ctx->gpr[0] = 0;
    }
}

u32 psx_mod_memory_address(CPUState *ctx, u32 pc, u32 insn, u32 address) {
    if (g_psx_mod_instruction_hooks == 0 || ctx == nullptr || pc > kHookHighestMapped || own_view_hidden())
        return address;
    std::vector<ActiveInstructionHook> &hooks = s_tables.instruction_hooks;
    const u32 physical = pc & kHookPhysicalMask;
    for (auto hook = first_at(hooks, physical); hook != hooks.end() && hook->address == physical; ++hook) {
        if (!hook->on_memory_address || hook->instruction != insn) continue;
        if (guest_word(pc) != insn) continue;
        u32 result;
        {
            ModPluginCall call(hook->owner, nullptr, false);
            result = hook->on_memory_address(ctx, pc, insn, address);
        }
        // A hook may move the access, never change its alignment.
        if ((result & 3u) == (address & 3u)) address = result;
        else psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
    }
    return address;
}

int psx_mod_function_entry_has_hook(u32 address) {
    if (g_psx_mod_function_entry_hooks == 0 || !mod_entry_map_holds(address)) return 0;
    std::vector<ActiveFunctionEntryHook> &hooks = s_tables.function_entry_hooks;
    const u32 physical = address & kHookPhysicalMask;
    const auto hook = first_at(hooks, physical);
    if (hook != hooks.end() && hook->address == physical) return 1;
    if (!mod_netplay_title_entry_holds(physical)) return 0;
    static const bool offline_probe = [] {
        const char *probe = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        return probe != nullptr && std::string_view(probe) == "1";
    }();
    const auto netplay_active = mod_host_services().psx_netplay_active;
    return (netplay_active && netplay_active()) || offline_probe ? 1 : 0;
}

void mod_update_transfer_watch() {
    std::vector<u32> addresses;
    for (const ActiveFunctionEntryHook &hook : tables().function_entry_hooks) addresses.push_back(hook.address);
    mod_netplay_title_entry_addresses(addresses);
    function_replacement_addresses(addresses);
    mod_entry_map_rebuild(addresses);
    fntrace_watch_set(FNTRACE_WATCH_MOD_ENTRY, !addresses.empty());
}

int psx_mod_host_output_scope() { return s_host_output_depth > 0 && s_runtime.netplay_own_view ? 1 : 0; }

int psx_mod_function_entry_active() {
    return s_hook_depth > 0 || func_override_active() || psx_mod_function_replacement_depth() > 0 ? 1 : 0;
}

void mod_runtime_function_entry_context_save(ModCallContext *context) {
    if (context == nullptr) return;
    *context = {s_hook_depth, psx_mod_function_replacement_depth(), s_runtime.current_plugin, s_runtime.current_cpu,
                s_runtime.finish_flag ? 1 : 0};
}

void mod_runtime_function_entry_context_restore(const ModCallContext *context) {
    if (context == nullptr) return;
    s_hook_depth = context->hook_depth;
    psx_mod_function_replacement_restore_depth(context->replacement_depth);
    s_runtime.current_plugin = static_cast<const Plugin *>(context->current_plugin);
    s_runtime.current_cpu = context->current_cpu;
    s_runtime.finish_flag = context->finish_flag != 0;
}

void mod_runtime_function_entry_context_reset() {
    const ModCallContext idle{0, 0, nullptr, nullptr, 0};
    mod_runtime_function_entry_context_restore(&idle);
}

void mod_runtime_on_vblank() {
    ++g_mod_vblanks;
    const RuntimeMods &runtime = s_runtime;
    if (!runtime.initialized || !runtime.committed.ok || runtime.netplay_own_view) return;
    for (const Plugin &plugin : runtime.committed.plugins) {
        ModPluginCall call(&plugin, nullptr, false);
        mod_invoke_vblank_plugin(plugin.id);
    }
}
