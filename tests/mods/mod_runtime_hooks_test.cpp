// Plugin activation, the run-time hooks it builds and the function overrides
// and replacements, on an initialised runtime whose plan is set directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "func_override.h"
#include "host_launch_timing.h"
#include "mod_entry_map.h"
#include "mod_function_replacements.h"
#include "mod_guest_hooks.h"
#include "mod_host_services.h"
#include "mod_netplay.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_runtime_gates.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "spu_internal.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_runtime_hooks_test {

namespace fs = std::filesystem;

using Plugin = ModResolution::Plugin;

// Every callback appends what it saw.
struct Seen {
    std::string who;
    const Plugin *plugin;
    CPUState *cpu;
    int entry_active;
};
std::vector<Seen> s_seen;

void note(const char *who) {
    s_seen.push_back({who, state().current_plugin, state().current_cpu, psx_mod_function_entry_active()});
}

// The death test's child, which dies inside, uses this process's folder.
fs::path mods_folder() { return vx_test_process_dir_shared("vx_mod_hooks_") / "mods"; }

// A clean registry and an initialised runtime whose plan holds `plugins` (ids).
void plan(const std::vector<std::string> &plugins) {
    mod_clear_registered_plugins();
    function_override_plugins().clear();
    func_override_reset_all();
    const fs::path mods = mods_folder();
    fs::create_directories(mods);
    ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, {}));
    RuntimeMods &runtime = state();
    runtime.committed = ModResolution();
    runtime.committed.ok = true;
    runtime.committed.fingerprint = std::string(64, 'd');
    for (const std::string &id : plugins) runtime.committed.plugins.push_back({id, "pkg." + id, "main"});
    runtime.netplay_own_view = false;
    s_seen.clear();
}

const Plugin *plugin(std::size_t index) { return &state().committed.plugins[index]; }

CPUState cpu_with_ra(u32 ra) {
    CPUState ctx{};
    ctx.gpr[31] = ra;
    ctx.pc = 0x1234u;
    return ctx;
}

s32 s_filter_result = 0;
bool s_first_finishes = false;

}  // namespace mod_runtime_hooks_test

using namespace mod_runtime_hooks_test;

// ---- activation ----

TEST(ModActivation, OverrideArming) {
    const auto override_fn = [](CPUState *) { return 1; };
    const struct {
        const char *name;
        std::vector<std::string> plan_plugins;
        std::vector<std::pair<const char *, u32>> overrides;  // name, address
        bool own_view;
        const char *error;  // null: activation succeeds
        int armed_in_table;
    } cases[] = {
        {"one override in the plan is armed", {"a"}, {{"a:one", 0x80020000u}}, false, nullptr, 1},
        {"two at one physical address", {"a", "b"}, {{"a:one", 0x80020000u}, {"b:two", 0xA0020000u}}, false,
         "Cannot arm function override b:two (registration error 3)", 0},
        {"plugin outside the plan stays unarmed", {"a"}, {{"other:fn", 0x80020000u}}, false, nullptr, 0},
        {"own-view netplay plan", {"a"}, {{"a", 0x80020000u}}, true, "Cannot arm function override a (registration error 2)",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plan(c.plan_plugins);
        state().netplay_own_view = c.own_view;
        for (const auto &[name, address] : c.overrides)
            ASSERT_EQ(psx_mod_register_function_override(name, address, override_fn, nullptr, 0, -1), 1);
        ASSERT_TRUE(mod_register_activation_plugin("a", [] { note("activate"); }));
        ASSERT_TRUE(mod_register_function_entry_plugin("a", 0x80030000u, [](CPUState *, u32) {}));
        mod_runtime_activate_plugins();
        const char *error = mod_runtime_activation_error();
        if (c.error) {
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(error, c.error);
            EXPECT_EQ(state().last_error, c.error);
            EXPECT_FALSE(state().committed.ok);
            EXPECT_TRUE(s_seen.empty()) << "no activation callback runs";
            EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
        } else {
            EXPECT_EQ(error, nullptr);
            EXPECT_TRUE(state().committed.ok);
            ASSERT_EQ(s_seen.size(), 1u);
            EXPECT_EQ(g_psx_mod_function_entry_hooks, 1);
        }
        EXPECT_EQ(func_override_count(), c.armed_in_table);
        for (const FunctionOverridePlugin &entry : function_override_plugins())
            EXPECT_EQ(entry.armed, c.armed_in_table > 0 && entry.plugin_id == "a");
    }
    state().netplay_own_view = false;
}

TEST(ModActivation, ResetsThePreviousSessionAndRunsCallbacksInPlanOrder) {
    static int s_resets, s_hud_removals;
    s_resets = s_hud_removals = 0;
    ModHostServices &host = mod_host_services();
    const ModHostServices saved = host;
    host.psx_host_set_hud_draw_cb = [](void (*fn)(int, int, void *), void *) { s_hud_removals += fn == nullptr; };

    // Without a usable plan the resets still happen and nothing is armed.
    for (const bool initialised : {false, true}) {
        SCOPED_TRACE(initialised ? "failed plan" : "uninitialised runtime");
        plan({"a"});
        ASSERT_TRUE(mod_register_session_reset_plugin("a", [] { ++s_resets; }));
        ASSERT_TRUE(mod_register_activation_plugin("a", [] { note("activate"); }));
        ASSERT_EQ(psx_mod_register_function_override("a", 0x80020000u, [](CPUState *) { return 1; }, nullptr, 0, -1), 1);
        ASSERT_EQ(psx_mod_set_function_replacement(0x80040000u, [](CPUState *, u32) { return 1; }), 1);
        state().initialized = initialised;
        state().committed.ok = false;
        s_resets = s_hud_removals = 0;
        mod_runtime_activate_plugins();
        EXPECT_EQ(s_resets, 1);
        EXPECT_EQ(s_hud_removals, 1);
        CPUState ctx = cpu_with_ra(0x80011000u);
        EXPECT_EQ(psx_mod_try_function_replacement(&ctx, 0x80040000u), 0) << "replacements emptied";
        EXPECT_EQ(func_override_count(), 0);
        EXPECT_TRUE(s_seen.empty());
        EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    }

    // Activation callbacks see their own plan entry and no CPU, in plan order.
    plan({"b", "a"});
    for (const char *id : {"a", "b"})
        ASSERT_TRUE(mod_register_activation_plugin(id, [] { note("activate"); }));
    const std::uint64_t written = host_launch_timing_ring().written;
    mod_runtime_activate_plugins();
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].plugin, plugin(0));
    EXPECT_EQ(s_seen[1].plugin, plugin(1));
    EXPECT_EQ(s_seen[0].cpu, nullptr);
    EXPECT_EQ(state().current_plugin, nullptr);
    EXPECT_FALSE(state().activating);
    EXPECT_EQ(host_launch_timing_ring().written - written, 3u) << "two callbacks and the activation";
    host = saved;
}

TEST(ModActivation, BuildsSortedTablesFromThePlanOnly) {
    plan({"late", "early"});
    const auto entry = [](CPUState *, u32) { note("entry"); };
    ASSERT_TRUE(mod_register_function_entry_plugin("early", 0x80030000u, [](CPUState *, u32) { note("early"); }));
    ASSERT_TRUE(mod_register_function_entry_plugin("late", 0x00030000u, [](CPUState *, u32) { note("late"); }));
    ASSERT_TRUE(mod_register_function_entry_plugin("late", 0x80020000u, entry));
    ASSERT_TRUE(mod_register_function_entry_plugin("outside", 0x80030000u, entry));
    ASSERT_TRUE(mod_register_instruction_plugin("early", 0x80030000u, 0, [](CPUState *, u32) {}));
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);
    EXPECT_NE(g_psx_hooks.mod_instruction, nullptr) << "the interpreter's instruction hook is installed";
    EXPECT_EQ(psx_mod_function_entry_has_hook(0xA0030000u), 1);
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x80030004u), 0);
    CPUState ctx = cpu_with_ra(0x80011000u);
    EXPECT_EQ(psx_mod_function_entry(&ctx, 0x80030000u), 0);
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].who, "late") << "plan order at one address";
    EXPECT_EQ(s_seen[1].who, "early");

    // A new plan's installation empties the tables and the interpreter hook.
    clear_function_entry_hooks();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    EXPECT_EQ(g_psx_hooks.mod_instruction, nullptr);
}

TEST(ModActivation, PcmCallbacksMixIntoTheSpuOutputInPlanOrder) {
    s16 block[4] = {100, 100, 100, 100};
    plan({"quiet"});
    mod_runtime_activate_plugins();
    spu_internal::spu_run_pcm_overlay(block, 2);
    EXPECT_EQ(block[0], 100) << "no PCM callback, no mixer";

    plan({"halve", "add", "quiet"});
    ASSERT_TRUE(mod_register_pcm_plugin("add", [](s16 *samples, u32 frames) {
        note("add");
        for (u32 i = 0; i < 2 * frames; ++i) samples[i] = s16(samples[i] + 10);
    }));
    ASSERT_TRUE(mod_register_pcm_plugin("halve", [](s16 *samples, u32 frames) {
        note("halve");
        for (u32 i = 0; i < 2 * frames; ++i) samples[i] = s16(samples[i] / 2);
    }));
    mod_runtime_activate_plugins();
    state().netplay_own_view = true;  // mixing goes on for the own-view plan
    spu_internal::spu_run_pcm_overlay(block, 2);
    state().netplay_own_view = false;
    EXPECT_EQ(block[0], 60) << "halved, then 10 added";
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].plugin, plugin(0));
    EXPECT_EQ(s_seen[1].plugin, plugin(1));
    EXPECT_EQ(s_seen[1].cpu, nullptr);
    clear_function_entry_hooks();
    spu_internal::spu_run_pcm_overlay(block, 2);
    EXPECT_EQ(block[0], 60) << "the mixer is removed with the tables";
}

// ---- run-time hooks ----

TEST(ModHooks, FunctionEntryAndGuestFunctions) {
    plan({"first", "second"});
    ASSERT_TRUE(mod_register_function_entry_plugin("first", 0x80030000u, [](CPUState *ctx, u32) {
        note("first");
        if (s_first_finishes) {
            EXPECT_EQ(psx_mod_finish_function(ctx), 1);
        }
    }));
    ASSERT_TRUE(mod_register_function_entry_plugin("second", 0x80030000u, [](CPUState *, u32) { note("second"); }));
    ASSERT_TRUE(mod_register_function_filter_plugin("second", 0x80034000u, [](CPUState *ctx, u32) {
        note("filter");
        EXPECT_EQ(psx_mod_finish_function(ctx + 1), 0) << "another CPU state is refused";
        return s_filter_result;
    }));
    ASSERT_TRUE(mod_register_guest_function_plugin("second", 0x8F000100u, [](CPUState *ctx, u32 address) {
        note("guest");
        ctx->gpr[2] = address;
    }));
    ASSERT_TRUE(mod_register_vblank_plugin("first", [] {
        note("vblank");
        EXPECT_EQ(psx_mod_finish_function(state().current_cpu), 0);
    }));
    mod_runtime_activate_plugins();
    ASSERT_EQ(mod_runtime_activation_error(), nullptr);

    const struct {
        const char *name;
        u32 address;
        bool first_finishes;
        s32 filter_result;
        int skipped;
        std::vector<std::string> calls;
    } cases[] = {
        {"KSEG0 registration found at KUSEG", 0x00030000u, false, 0, 0, {"first", "second"}},
        {"and at KSEG1", 0xA0030000u, false, 0, 0, {"first", "second"}},
        {"finish in the first hook skips the second", 0x80030000u, true, 0, 1, {"first"}},
        {"filter 0 lets the body run", 0x80034000u, false, 0, 0, {"filter"}},
        {"filter 2 skips", 0x80034000u, false, 2, 1, {"filter"}},
        {"no hook at the address", 0x80038000u, false, 0, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s_seen.clear();
        s_first_finishes = c.first_finishes;
        s_filter_result = c.filter_result;
        CPUState ctx[2] = {cpu_with_ra(0x80011000u), {}};
        EXPECT_EQ(psx_mod_function_entry(&ctx[0], c.address), c.skipped);
        EXPECT_EQ(ctx[0].pc, c.skipped ? 0x80011000u : 0x1234u);
        std::vector<std::string> calls;
        for (const Seen &seen : s_seen) {
            calls.push_back(seen.who);
            EXPECT_EQ(seen.cpu, &ctx[0]);
            EXPECT_EQ(seen.entry_active, 1);
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(state().current_plugin, nullptr);
        EXPECT_EQ(psx_mod_function_entry_active(), 0);
    }
    s_first_finishes = false;

    // Guest functions: found by physical address, below the unmapped top only.
    s_seen.clear();
    CPUState ctx = cpu_with_ra(0x80011000u);
    EXPECT_EQ(g_psx_mod_guest_functions, 1);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&ctx, 0xAF000100u), 1);
    EXPECT_EQ(ctx.pc, 0x80011000u);
    EXPECT_EQ(ctx.gpr[2], 0xAF000100u) << "the body sees the address as dispatched";
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].plugin, plugin(1));
    EXPECT_EQ(s_seen[0].cpu, &ctx);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&ctx, 0xCF000100u), 0);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&ctx, 0x8F000104u), 0);
    EXPECT_EQ(psx_mod_dispatch_guest_function(nullptr, 0x8F000100u), 0);

    // The vblank runs the plan's plugins with no CPU state: finishing is refused.
    s_seen.clear();
    const u64 vblanks = g_mod_vblanks;
    mod_runtime_on_vblank();
    EXPECT_EQ(g_mod_vblanks, vblanks + 1);
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].plugin, plugin(0));

    // The own-view netplay plan dispatches no guest function and runs no vblank plugin.
    state().netplay_own_view = true;
    s_seen.clear();
    EXPECT_EQ(psx_mod_dispatch_guest_function(&ctx, 0x8F000100u), 0);
    mod_runtime_on_vblank();
    EXPECT_EQ(psx_mod_function_entry(&ctx, 0x80030000u), 0);
    EXPECT_TRUE(s_seen.empty());
    state().netplay_own_view = false;
}

TEST(ModHooks, InstructionAndMemoryAddressHooks) {
    constexpr u32 kPc = 0x80012000u;
    constexpr u32 kLoad = 0x8C820004u;  // lw v0, 4(a0)
    plan({"p"});
    ASSERT_TRUE(mod_register_instruction_plugin("p", kPc, kLoad, [](CPUState *ctx, u32) {
        note("instruction");
        ctx->gpr[0] = 7;
    }));
    ASSERT_TRUE(mod_register_memory_address_plugin("p", kPc, kLoad, [](const CPUState *, u32, u32, u32 address) {
        return address + 0x100u;
    }));
    ASSERT_TRUE(mod_register_memory_address_plugin("p", kPc, 0xAC820004u, [](const CPUState *, u32, u32, u32) {
        return 0u;  // never asked: another instruction
    }));
    mod_register_memory_address_plugin("q", kPc, kLoad, [](const CPUState *, u32, u32, u32 address) {
        return address + 1u;  // would misalign the access
    });
    state().committed.plugins.push_back({"q", "pkg.q", "main"});
    mod_runtime_activate_plugins();

    const struct {
        const char *name;
        u32 word_in_ram;
        u32 fetched;
        bool instruction_ran;
        u32 address_after;
    } cases[] = {
        {"word in place: called, results chain, misaligned result dropped", kLoad, kLoad, true, 0x80100100u},
        {"word changed in RAM", 0x00000000u, kLoad, false, 0x80100000u},
        {"another fetched word", kLoad, 0x8C820008u, false, 0x80100000u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(g_psx_ram + (kPc & 0x1FFFFFu), &c.word_in_ram, 4);
        s_seen.clear();
        CPUState ctx = cpu_with_ra(0);
        psx_mod_instruction(&ctx, kPc, c.fetched);
        EXPECT_EQ(s_seen.size(), c.instruction_ran ? 1u : 0u);
        EXPECT_EQ(ctx.gpr[0], 0u) << "r0 stays zero";
        if (c.instruction_ran) {
            EXPECT_EQ(s_seen[0].cpu, nullptr);
        }
        EXPECT_EQ(psx_mod_memory_address(&ctx, kPc, c.fetched, 0x80100000u), c.address_after);
    }
}

TEST(ModHooksDeathTest, InstructionHookChangingTheResumeAddressAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mods_folder();
    constexpr u32 kPc = 0x80012000u;
    EXPECT_DEATH(
        {
            plan({"p"});
            mod_register_instruction_plugin("p", kPc, 0, [](CPUState *ctx, u32) { ctx->pc = 0x80000000u; });
            mod_runtime_activate_plugins();
            std::memset(g_psx_ram + (kPc & 0x1FFFFFu), 0, 4);
            CPUState ctx{};
            psx_mod_instruction(&ctx, kPc, 0);
        },
        "changed the resume address");
}

TEST(ModHooks, AThrowRestoresTheCallContext) {
    plan({"p"});
    ASSERT_TRUE(mod_register_function_entry_plugin("p", 0x80030000u, [](CPUState *, u32) {
        throw std::runtime_error("plugin failed");
    }));
    mod_runtime_activate_plugins();
    CPUState ctx = cpu_with_ra(0x80011000u);
    ModCallContext outer{};
    state().current_plugin = plugin(0);
    mod_runtime_function_entry_context_save(&outer);
    EXPECT_THROW(psx_mod_function_entry(&ctx, 0x80030000u), std::runtime_error);
    ModCallContext after{};
    mod_runtime_function_entry_context_save(&after);
    EXPECT_EQ(std::memcmp(&outer, &after, sizeof outer), 0);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    mod_runtime_function_entry_context_reset();
    EXPECT_EQ(state().current_plugin, nullptr);
}

// ---- function overrides and replacements ----

TEST(ModFunctionOverrides, Registration) {
    const auto fn = [](CPUState *) { return 1; };
    const u32 guards[2] = {0x27BDFFE8u, 0xAFBF0010u};
    function_override_plugins().clear();
    mod_clear_registered_plugins();
    const struct {
        const char *name;
        u32 address;
        const u32 *guard_words;
        u32 guard_count;
        s32 cycles;
        int stored;
    } cases[] = {
        {"plug.a:load_file", 0x80020000u, guards, 2, -1, 1},
        {"plug.a:load_file", 0x80020000u, guards, 2, -1, 0},     // same name and address
        {"plug.a:load_file", 0x80020010u, nullptr, 0, 0, 1},    // same name elsewhere
        {"plug.b", 0x80020020u, guards, 1, 40, 1},
        {":load_file", 0x80020030u, nullptr, 0, -1, 0},
        {"plug.a:", 0x80020030u, nullptr, 0, -1, 0},
        {"", 0x80020030u, nullptr, 0, -1, 0},
        {"plug.a:five", 0x80020030u, guards, 5, -1, 0},
        {"plug.a:missing", 0x80020030u, nullptr, 2, -1, 0},
        {"plug.a:unaligned", 0x80020032u, nullptr, 0, -1, 0},
        {"plug.a:zero", 0xA0000000u, nullptr, 0, -1, 0},
        {"plug.a:cycles", 0x80020030u, nullptr, 0, -2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(psx_mod_register_function_override(c.name, c.address, fn, c.guard_words, c.guard_count, c.cycles),
                  c.stored);
    }
    EXPECT_EQ(psx_mod_register_function_override(nullptr, 0x80020030u, fn, nullptr, 0, -1), 0);
    EXPECT_EQ(psx_mod_register_function_override("plug.a:null", 0x80020030u, nullptr, nullptr, 0, -1), 0);
    const auto &overrides = function_override_plugins();
    ASSERT_EQ(overrides.size(), 3u);
    EXPECT_EQ(overrides[0].plugin_id, "plug.a");
    EXPECT_EQ(overrides[0].guard_words[1], guards[1]);
    EXPECT_EQ(overrides[2].plugin_id, "plug.b");
    EXPECT_TRUE(mod_plugin_registered("plug.a")) << "the marker makes the id known";
}

TEST(ModFunctionOverrides, AnArmedOverrideRunsAsItsPlugin) {
    plan({"p"});
    ASSERT_EQ(psx_mod_register_function_override("p:fn", 0x80020000u, [](CPUState *) {
        note("override");
        return 1;
    }, nullptr, 0, -1), 1);
    mod_runtime_activate_plugins();
    ASSERT_EQ(func_override_count(), 1);
    CPUState ctx = cpu_with_ra(0x80011000u);
    EXPECT_EQ(func_override_dispatch(&ctx, 0x00020000u), 1);
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].plugin, plugin(0));
    EXPECT_EQ(s_seen[0].cpu, &ctx);
    EXPECT_EQ(s_seen[0].entry_active, 1) << "an override counts as a running hook";
    EXPECT_EQ(state().current_plugin, nullptr);
}

TEST(ModFunctionReplacements, Table) {
    static int s_calls;
    static u32 s_ra_seen;
    psx_mod_clear_function_replacements();
    const ModReplacementFn handles = [](CPUState *ctx, u32) {
        ++s_calls;
        s_ra_seen = ctx->gpr[31];
        ctx->gpr[31] = 0xDEADBEEFu;  // the resume address is the one at entry
        EXPECT_EQ(psx_mod_function_entry_active(), 1);
        return 1;
    };
    const ModReplacementFn declines = [](CPUState *, u32) {
        ++s_calls;
        return 0;
    };
    EXPECT_EQ(psx_mod_set_function_replacement(0, handles), 0);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020002u, handles), 0);
    for (u32 i = 0; i < MOD_FUNCTION_REPLACEMENTS_MAX; ++i)
        ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u + 4 * i, declines), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, handles), 0) << "the 65th address";
    EXPECT_EQ(psx_mod_set_function_replacement(0xA0020000u, handles), 1) << "same physical address, full table";
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, nullptr), 1) << "nothing to remove";
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020004u, nullptr), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, handles), 1) << "room after a removal";

    const struct {
        const char *name;
        u32 address;
        int handled;
        u32 pc_after;
        int calls;
    } cases[] = {
        {"replaced at the KUSEG view", 0x00020000u, 1, 0x80011000u, 1},
        {"declining lets the body run", 0x80020008u, 0, 0x1234u, 1},
        {"removed address", 0x80020004u, 0, 0x1234u, 0},
        {"moved last entry still found", 0x800200FCu, 0, 0x1234u, 1},
        {"added after the removal", 0x80030000u, 1, 0x80011000u, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s_calls = 0;
        CPUState ctx = cpu_with_ra(0x80011000u);
        EXPECT_EQ(psx_mod_try_function_replacement(&ctx, c.address), c.handled);
        EXPECT_EQ(ctx.pc, c.pc_after);
        EXPECT_EQ(s_calls, c.calls);
        EXPECT_EQ(psx_mod_function_replacement_depth(), 0);
    }
    EXPECT_EQ(s_ra_seen, 0x80011000u);
    psx_mod_clear_function_replacements();
    CPUState ctx = cpu_with_ra(0x80011000u);
    EXPECT_EQ(psx_mod_try_function_replacement(&ctx, 0x80020000u), 0);
}

// The map the interpreter's transfers test before calling in: for random
// sets of entry hooks, title netplay hooks and replacements, added and taken
// away, and random targets in every view, it answers as a scan of the sets
// does, word by word; and the hook runners behind it still run exactly the
// hooks and replacements standing at a target.
TEST(ModEntryMap, RandomSetsAnswerAsTheScanOfThem) {
    const auto physical = [](u32 address) { return address & 0x1FFFFFFFu; };
    // Somewhere code can stand, in one of its views; rarely off a word boundary.
    const auto place = [](std::mt19937 &rng) {
        const u32 areas[] = {0x00000000u, 0x00000000u, 0x00000000u, 0x00600000u, 0x1F800000u, 0x1FC00000u, 0x0F000000u};
        const u32 views[] = {0x00000000u, 0x80000000u, 0xA0000000u};
        const u32 offset = u32(rng() % 0x200000u) & (rng() % 8 == 0 ? ~1u : ~3u);
        return (areas[rng() % std::size(areas)] + offset) | views[rng() % std::size(views)];
    };
    const ModFilterCallback skips = [](CPUState *, u32) { return s32(1); };
    const ModReplacementFn replaces = [](CPUState *, u32) { return s32(1); };
    const ModNetplayFilterCallback title_skips = [](CPUState *, u32) { return 1; };
    // Whatever a seed leaves, the next test starts without it.
    struct Clean {
        ~Clean() {
            plan({});
            mod_runtime_activate_plugins();
            psx_mod_clear_function_replacements();
            mod_netplay_reset_profile_for_tests();
        }
    } clean;
    // Every address placed so far, the earlier seeds' and the removed ones too:
    // targets near them find what a rebuild failed to forget.
    std::vector<u32> placed;
    for (u32 seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        plan({"a", "b"});
        mod_netplay_reset_profile_for_tests();
        std::vector<u32> hooks, titles, replaced;
        for (u32 n = rng() % 12; n > 0; --n) {
            const u32 at = place(rng);
            if (mod_register_function_filter_plugin(rng() % 2 ? "a" : "b", at, skips)) hooks.push_back(at);
            placed.push_back(at);
        }
        for (u32 n = rng() % 4; n > 0; --n) {
            const u32 at = place(rng) & ~3u;
            if (psx_game_register_netplay_function_filter(at, title_skips)) titles.push_back(at);
            placed.push_back(at);
        }
        mod_runtime_activate_plugins();
        ASSERT_EQ(mod_runtime_activation_error(), nullptr);
        // Replacements come after the activation, which clears them; some go
        // again, and a rebuild forgets what it no longer holds.
        const auto change_replacements = [&] {
            for (u32 n = rng() % 16; n > 0; --n) {
                const u32 at = place(rng) & ~3u;
                if (at != 0 && psx_mod_set_function_replacement(at, replaces)) replaced.push_back(at);
                placed.push_back(at);
            }
            for (u32 n = rng() % 6; n > 0 && !replaced.empty(); --n) {
                const u32 gone = replaced[rng() % replaced.size()];
                ASSERT_EQ(psx_mod_set_function_replacement(gone, nullptr), 1);
                std::erase_if(replaced, [&](u32 a) { return physical(a) == physical(gone); });
            }
        };
        for (int round = 0; round < 2; ++round) {
            change_replacements();
            std::vector<u32> all = hooks;
            all.insert(all.end(), titles.begin(), titles.end());
            all.insert(all.end(), replaced.begin(), replaced.end());
            const auto at_target = [&](const std::vector<u32> &set, u32 target) {
                return std::any_of(set.begin(), set.end(), [&](u32 a) { return physical(a) == physical(target); });
            };
            const auto check = [&](u32 target) {
                const bool word_set = std::any_of(all.begin(), all.end(),
                                                  [&](u32 a) { return physical(a) >> 2 == physical(target) >> 2; });
                ASSERT_EQ(mod_entry_map_holds(target), word_set ? 1 : 0) << std::hex << target;
                CPUState ctx = cpu_with_ra(0x80011000u);
                const int ran = psx_mod_function_entry(&ctx, target) || psx_mod_try_function_replacement(&ctx, target);
                ASSERT_EQ(ran, at_target(hooks, target) || at_target(replaced, target) ? 1 : 0) << std::hex << target;
                ASSERT_EQ(psx_mod_function_entry_has_hook(target), at_target(hooks, target) ? 1 : 0)
                    << std::hex << target;
            };
            for (int k = 0; k < 2000; ++k) {
                u32 target = u32(rng());
                const std::vector<u32> &near = k % 3 == 1 ? placed : all;
                if (!near.empty() && k % 3 != 0) {
                    // Near an address: its word, its neighbours and its page, in any view.
                    const s32 nudges[] = {0, 0, 1, 2, 3, 4, -4, 0x100, -0x800};
                    target = ((near[rng() % near.size()] + u32(nudges[rng() % std::size(nudges)])) & 0x1FFFFFFFu) |
                             (u32(rng() % 8) << 29);
                }
                ASSERT_NO_FATAL_FAILURE(check(target));
            }
            // The words that share a placed address's byte of the map: the
            // same offset in every other 8 MiB of the physical space (a word
            // of RAM and one of the BIOS, the scratchpad or beyond), any view.
            for (int k = 0; k < 500 && !placed.empty(); ++k) {
                const u32 near = placed[rng() % placed.size()];
                const u32 target = (near & 0x7FFFFFu) | (u32(rng() % 64) << 23) | (u32(rng() % 8) << 29);
                ASSERT_NO_FATAL_FAILURE(check(target));
            }
        }
    }
}
