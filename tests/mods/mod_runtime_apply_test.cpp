#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mod_packages.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "psx_memory.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEntry = 0x00010000u;
constexpr std::uint32_t kBase = 0x00012000u;  // physical; writes use KSEG0
const std::string kFp(64, 'c');

using Bytes = std::vector<std::uint8_t>;

ModResolution::Write plain(std::uint32_t offset, Bytes expected, Bytes replace) {
    ModResolution::Write write;
    write.offset = offset;
    write.expected = std::move(expected);
    write.replace = std::move(replace);
    return write;
}

ModResolution::Write sparse(std::uint32_t offset, Bytes expected, std::vector<ModResolution::Write::Field> fields) {
    ModResolution::Write write;
    write.offset = offset;
    write.expected = std::move(expected);
    write.fields = std::move(fields);
    return write;
}

ModResolution::Write disc(std::uint32_t offset) {
    ModResolution::Write write = plain(offset, {0}, {1});
    write.target = ModPatchTarget::disc_user;
    return write;
}

// RAM at kBase: 16 bytes 0x00..0x0F.
void fill_ram() {
    for (std::uint32_t i = 0; i < 16; ++i) g_psx_ram[kBase + i] = std::uint8_t(i);
}

Bytes ram(std::uint32_t physical, std::size_t n) { return Bytes(g_psx_ram + physical, g_psx_ram + physical + n); }

int s_savestate_calls = 0;
const ModResolution::Plugin *s_seen_plugin = nullptr;

// An initialised runtime whose installed plan is `writes`, not yet applied.
void install(std::vector<ModResolution::Write> writes) {
    // Refused when already there; other tests may have emptied the registry.
    mod_register_savestate_plugin("apply.test", [] {
        ++s_savestate_calls;
        s_seen_plugin = state().current_plugin;
    });
    const fs::path mods = vx_test_process_dir("vx_mod_apply_") / "mods";
    fs::create_directories(mods);
    ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS-00001", 0x80000000u | kEntry, {}));
    RuntimeMods &runtime = state();
    runtime.committed = ModResolution();
    runtime.committed.ok = true;
    runtime.committed.fingerprint = kFp;
    runtime.committed.writes = std::move(writes);
    runtime.committed.plugins = {{"apply.test", "pkg", "main"}};
    auto package = std::make_shared<ModPackage>();
    package->id = "pkg";
    runtime.committed.packages = {package};
    runtime.trigger_address = kEntry;
    runtime.plan_applied = false;
    runtime.plan_rejected = false;
    runtime.netplay_own_view = false;
    s_savestate_calls = 0;
    s_seen_plugin = nullptr;
    fill_ram();
}

struct Output {
    std::string out, err;
};

template <typename F> Output run(F &&f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    return {testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

const std::string kApplied = "vexilcast: applied mod plan " + kFp + "\n";
const std::string kReapplied = "vexilcast: reapplied mod plan " + kFp + " after savestate restore\n";
std::string rejected_at(std::uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return "vexilcast: mod plan " + kFp + " rejected at " + text +
           " (expected-byte guard failed; booting unmodified)\n";
}
std::string restore_rejected_at(std::uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return "vexilcast: mod plan " + kFp + " rejected after savestate restore at " + text +
           " (expected-byte guard failed)\n";
}

const std::uint32_t k0 = 0x80000000u | kBase;

}  // namespace

TEST(ModRuntimeApply, TriggerAppliesAllOrNothing) {
    const struct {
        const char *name;
        std::vector<ModResolution::Write> writes;
        std::uint32_t dispatched;
        Bytes ram_after;  // the 16 bytes at kBase
        std::string out, err;
        bool applied;
    } cases[] = {
        {"plain write at the KSEG0 entry", {plain(k0 + 2, {2, 3}, {0xAA, 0xBB})}, 0x80000000u | kEntry,
         {0, 1, 0xAA, 0xBB, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, kApplied, "", true},
        {"KUSEG write and KSEG1 entry", {plain(kBase, {0}, {0x77})}, 0xA0000000u | kEntry,
         {0x77, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, kApplied, "", true},
        {"second write's last guard byte off",
         {plain(k0, {0}, {0x11}), plain(k0 + 4, {4, 5, 6, 0x99}, {1, 1, 1, 1})}, kEntry,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "", rejected_at(k0 + 7), true},
        {"sparse write keeps the guard between its fields",
         {sparse(k0 + 8, {8, 9, 10, 11}, {{0, {0xE0}}, {3, {0xE3}}})}, kEntry,
         {0, 1, 2, 3, 4, 5, 6, 7, 0xE0, 9, 10, 0xE3, 12, 13, 14, 15}, kApplied, "", true},
        {"sparse guard between fields is still checked", {sparse(k0 + 8, {8, 0x42, 10}, {{0, {0xE0}}})}, kEntry,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "", rejected_at(k0 + 9), true},
        {"unreadable guard byte rejects", {plain(k0, {0}, {1}), plain(0x80200000u, {0}, {1})}, kEntry,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "", rejected_at(0x80200000u), true},
        {"disc-only plan applies silently", {disc(0)}, kEntry,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "", "", true},
        {"other address does nothing", {plain(k0, {0}, {1})}, kEntry + 4,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        install(c.writes);
        const Output output = run([&] { mod_runtime_on_dispatch(c.dispatched); });
        EXPECT_EQ(ram(kBase, 16), c.ram_after);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, c.err);
        EXPECT_EQ(state().plan_applied, c.applied);
    }
}

TEST(ModRuntimeApply, TriggerRunsOnceAndARejectedPlanIsNotRetried) {
    install({plain(k0, {0x55}, {0x66})});
    Output output = run([] { mod_runtime_on_dispatch(kEntry); });
    EXPECT_EQ(output.err, rejected_at(k0));
    g_psx_ram[kBase] = 0x55;  // the guard would match now
    output = run([] {
        mod_runtime_on_dispatch(kEntry);
        mod_runtime_on_savestate_loaded();  // nor does a restore bring the plan in
    });
    EXPECT_EQ(g_psx_ram[kBase], 0x55);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(s_savestate_calls, 1);

    install({plain(k0, {0}, {0x66})});
    run([] { mod_runtime_on_dispatch(kEntry); });
    g_psx_ram[kBase] = 0;
    output = run([] { mod_runtime_on_dispatch(kEntry); });
    EXPECT_EQ(g_psx_ram[kBase], 0) << "applied twice";
    EXPECT_EQ(output.out, "");
}

TEST(ModRuntimeApply, SavestateRestore) {
    // Two writes owning k0 + 1: the later one's byte is the final image.
    const std::vector<ModResolution::Write> writes = {plain(k0, {0, 1}, {0xA0, 0xA1}), plain(k0 + 1, {1}, {0xB1}),
                                                      sparse(k0 + 4, {4, 5, 6}, {{2, {0xC6}}})};
    const Bytes patched = {0xA0, 0xB1, 2, 3, 4, 5, 0xC6, 7};
    const Bytes plain_ram = {0, 1, 2, 3, 4, 5, 6, 7};
    const struct {
        const char *name;
        bool trigger_first;   // the plan was applied in this run before the restore
        Bytes restored;       // the 8 bytes at kBase the savestate brought
        Bytes ram_after;
        std::string out, err;
        bool applied;
        int plugin_calls;
    } cases[] = {
        {"unpatched state before the trigger", false, plain_ram, patched, kReapplied, "", true, 1},
        {"patched state before the trigger", false, patched, patched, kReapplied, "", true, 1},
        {"earlier write's byte is not the final image", false, {0xA0, 0xA1, 2, 3, 4, 5, 0xC6, 7},
         {0xA0, 0xA1, 2, 3, 4, 5, 0xC6, 7}, "", restore_rejected_at(k0 + 1), false, 0},
        {"byte between sparse fields off", false, {0, 1, 2, 3, 4, 0x50, 6, 7}, {0, 1, 2, 3, 4, 0x50, 6, 7}, "",
         restore_rejected_at(k0 + 5), false, 0},
        {"unpatched state after the trigger", true, plain_ram, patched, kReapplied, "", true, 1},
        {"foreign bytes after the trigger are left alone", true, {0, 1, 2, 3, 0x44, 5, 6, 7},
         {0, 1, 2, 3, 0x44, 5, 6, 7}, "", restore_rejected_at(k0 + 4), true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        install(writes);
        if (c.trigger_first) {
            EXPECT_EQ(run([] { mod_runtime_on_dispatch(kEntry); }).out, kApplied);
        }
        std::memcpy(g_psx_ram + kBase, c.restored.data(), c.restored.size());
        const Output output = run([] { mod_runtime_on_savestate_loaded(); });
        EXPECT_EQ(ram(kBase, 8), c.ram_after);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, c.err);
        EXPECT_EQ(state().plan_applied, c.applied);
        EXPECT_EQ(s_savestate_calls, c.plugin_calls);
        EXPECT_EQ(state().current_plugin, nullptr);
    }
    // The plugin sees its own plan entry while its callback runs.
    install(writes);
    run([] { mod_runtime_on_savestate_loaded(); });
    EXPECT_EQ(s_seen_plugin, &state().committed.plugins[0]);
}

TEST(ModRuntimeApply, RestoreWithoutAPlanToApply) {
    const struct {
        const char *name;
        bool own_view, failed_plan;
        std::vector<ModResolution::Write> writes;
        int plugin_calls;
        bool applied;
    } cases[] = {
        {"netplay own view", true, false, {plain(k0, {0}, {1})}, 0, false},
        {"failed plan", false, true, {plain(k0, {0}, {1})}, 0, false},
        {"plan without RAM writes still runs plugins", false, false, {disc(0)}, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        install(c.writes);
        state().netplay_own_view = c.own_view;
        state().committed.ok = !c.failed_plan;
        const Output output = run([] { mod_runtime_on_savestate_loaded(); });
        EXPECT_EQ(g_psx_ram[kBase], 0);
        EXPECT_EQ(output.out + output.err, "");
        EXPECT_EQ(s_savestate_calls, c.plugin_calls);
        EXPECT_EQ(state().plan_applied, c.applied);
    }
    state().netplay_own_view = false;
}

TEST(ModRuntimeApply, SnapshotPackageActive) {
    install({});
    EXPECT_EQ(mod_runtime_snapshot_package_active("pkg"), 1);
    EXPECT_EQ(mod_runtime_snapshot_package_active("PKG"), 0);
    EXPECT_EQ(mod_runtime_snapshot_package_active("other"), 0);
    EXPECT_EQ(mod_runtime_snapshot_package_active(nullptr), 0);
    state().netplay_own_view = true;
    EXPECT_EQ(mod_runtime_snapshot_package_active("pkg"), 0);
    state().netplay_own_view = false;
    state().committed.ok = false;
    EXPECT_EQ(mod_runtime_snapshot_package_active("pkg"), 0);
}
