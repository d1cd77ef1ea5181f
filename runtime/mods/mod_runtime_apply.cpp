// The installed plan's guest-RAM writes: applied all or nothing at the first
// dispatch of the game's entry point, and again after a savestate restore.
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "dirty_ram.h"
#include "mod_netplay.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "psx_memory.h"

namespace VexilCastV4 {

namespace {

constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFFu;

// Bound once: the dispatch test runs at every guest call and must not pay
// for the accessor's call and guard.
RuntimeMods &s_runtime = state();

bool main_exe(const ModResolution::Write &write) { return write.target == ModPatchTarget::main_exe; }

// Read without side effects: a guard check must not touch devices or run
// load hooks. Empty when the address is not readable.
std::optional<std::uint8_t> peek_byte(std::uint32_t address) {
    std::uint32_t word = 0;
    if (!psx_peek_word(address & ~3u, &word)) return std::nullopt;
    return std::uint8_t(word >> (8 * (address & 3u)));
}

void write_bytes(std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + std::uint32_t(i), bytes[i]);
    // Translated code covering the bytes must not run any more.
    if (!bytes.empty()) dirty_ram_mark_executable_range(address & kPhysicalMask, std::uint32_t(bytes.size()));
}

void apply_main_write(const ModResolution::Write &write) {
    const auto base = std::uint32_t(write.offset);
    if (write.fields.empty()) {
        write_bytes(base, write.replace);
        return;
    }
    for (const ModResolution::Write::Field &field : write.fields) write_bytes(base + std::uint32_t(field.offset), field.bytes);
}

// Applies every RAM write in plan order; true when there was at least one.
bool apply_all(const ModResolution &plan) {
    bool any = false;
    for (const ModResolution::Write &write : plan.writes) {
        if (!main_exe(write)) continue;
        apply_main_write(write);
        any = true;
    }
    return any;
}

using FinalImage = std::map<std::uint32_t, std::uint8_t>;

// Every byte the plan writes, the later write winning where two own one address.
FinalImage final_image(const ModResolution &plan) {
    FinalImage image;
    auto put = [&](std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) image[address + std::uint32_t(i)] = bytes[i];
    };
    for (const ModResolution::Write &write : plan.writes) {
        if (!main_exe(write)) continue;
        const auto base = std::uint32_t(write.offset);
        if (write.fields.empty()) put(base, write.replace);
        for (const ModResolution::Write::Field &field : write.fields) put(base + std::uint32_t(field.offset), field.bytes);
    }
    return image;
}

// The address of the first guard byte that fails, or empty when all pass.
// With `image`, a byte equal to the plan's final byte also passes.
std::optional<std::uint32_t> failed_guard(const ModResolution &plan, const FinalImage *image) {
    for (const ModResolution::Write &write : plan.writes) {
        if (!main_exe(write)) continue;
        for (std::size_t i = 0; i < write.expected.size(); ++i) {
            const std::uint32_t address = std::uint32_t(write.offset) + std::uint32_t(i);
            const std::optional<std::uint8_t> byte = peek_byte(address);
            if (!byte) return address;
            if (*byte == write.expected[i]) continue;
            if (image) {
                const auto final_byte = image->find(address);
                if (final_byte != image->end() && final_byte->second == *byte) continue;
            }
            return address;
        }
    }
    return std::nullopt;
}

bool has_main_writes(const ModResolution &plan) {
    for (const ModResolution::Write &write : plan.writes)
        if (main_exe(write)) return true;
    return false;
}

}  // namespace

void mod_runtime_on_dispatch(std::uint32_t address) {
    RuntimeMods &runtime = s_runtime;
    if (runtime.plan_applied || !runtime.initialized) return;
    if ((address & kPhysicalMask) != (runtime.trigger_address & kPhysicalMask)) return;
    runtime.plan_applied = true;  // once per plan, whatever happens below
    const ModResolution &plan = runtime.committed;
    if (const std::optional<std::uint32_t> failed = failed_guard(plan, nullptr)) {
        runtime.plan_rejected = true;
        fmt::print(stderr, "vexilcast: mod plan {} rejected at 0x{:08X} (expected-byte guard failed; booting unmodified)\n",
                   plan.fingerprint, *failed);
        return;
    }
    if (apply_all(plan)) fmt::print("vexilcast: applied mod plan {}\n", plan.fingerprint);
}

void mod_runtime_on_savestate_loaded() {
    RuntimeMods &runtime = state();
    if (!runtime.initialized || !runtime.committed.ok || runtime.netplay_own_view) return;
    const ModResolution &plan = runtime.committed;
    bool reapplied = false;
    // A plan refused at the trigger stays out: the game was promised to run unmodified.
    if (has_main_writes(plan) && !runtime.plan_rejected) {
        // Whether or not the writes already went in this run, the restored
        // bytes must be the unpatched guards or the patched image; anything
        // else is memory the plan was never checked against.
        const FinalImage image = final_image(plan);
        if (const std::optional<std::uint32_t> failed = failed_guard(plan, &image)) {
            fmt::print(stderr, "vexilcast: mod plan {} rejected after savestate restore at 0x{:08X} (expected-byte guard failed)\n",
                       plan.fingerprint, *failed);
            return;
        }
        reapplied = apply_all(plan);
    }
    runtime.plan_applied = true;
    for (const ModResolution::Plugin &plugin : plan.plugins) {
        runtime.current_plugin = &plugin;
        mod_invoke_savestate_plugin(plugin.id);
        runtime.current_plugin = nullptr;
    }
    if (reapplied) fmt::print("vexilcast: reapplied mod plan {} after savestate restore\n", plan.fingerprint);
}

int mod_runtime_snapshot_package_active(const char *name) {
    const RuntimeMods &runtime = state();
    if (!name || !runtime.initialized || !runtime.committed.ok || runtime.netplay_own_view) return 0;
    // A title netplay session snapshots its simulation plugin alone.
    if (psx_mod_netplay_is_active()) {
        const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
        return profile && profile->simulation_plugin && std::strcmp(profile->simulation_plugin, name) == 0 ? 1 : 0;
    }
    for (const auto &package : runtime.committed.packages)
        if (package && package->id == name) return 1;
    return 0;
}

}  // namespace VexilCastV4
