#include "interp_test_util.h"

#include <gtest/gtest.h>
#include "test_temp_dir.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "dirty_ram_interp.h"
#include "guest_abi.h"
#include "memory.h"
#include "mod_function_replacements.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

const std::string &blank_rom_path() {
    static const std::string path = [] {
        // A death test's child takes its parent's folder: it ends without
        // removing one of its own.
        const auto dir = vx_test_process_dir_shared("vx_overlays_test_");
        const std::string p = (dir / "blank_rom.bin").string();
        std::vector<u8> rom(PSX_BIOS_BYTES, 0);
        std::FILE *f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(rom.data(), 1, rom.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

}  // namespace

void interp_reset_machine(CPUState *ctx, const char *rom_path) {
    psx_set_device_ports(nullptr);
    psx_set_core_hooks(nullptr);
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_ds_recording = 0;
    memory_init(rom_path ? rom_path : blank_rom_path().c_str());
    psx_cycles_reset_for_boot();
    psx_cpu_reset(ctx);
    ctx->cop0[PSX_COP0_SR] = 0;
    ctx->pc = 0;
    g_psx_icache_active = 0;
    interrupts_init();
    dirty_ram_interp_reset_for_boot();
}

void put_words(u32 address, std::initializer_list<u32> words) {
    for (u32 w : words) {
        const u32 phys = address & PSX_PHYS_MASK;
        if (phys >= 0x1FC00000u && phys < 0x1FC00000u + PSX_BIOS_BYTES) std::memcpy(memory_get_bios_ptr() + (phys - 0x1FC00000u), &w, 4);
        else std::memcpy(memory_get_ram_ptr() + (phys & g_psx_ram_mask), &w, 4);
        address += 4;
    }
}

u32 ram_word(u32 address) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (address & g_psx_ram_mask), 4);
    return v;
}

void set_ram_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & g_psx_ram_mask), &value, 4); }

InterpRun interp_run(CPUState *ctx, u32 pc, u32 stop, u64 max, bool watch_result) {
    InterpRun run{pc, 0, false, false};
    while (run.instructions < max && run.pc != stop) {
        g_unsupported_seen = 0;
        u32 next = 0;
        const int left = exec_one_fetched(ctx, run.pc, fetch_word(run.pc), &next);
        ++g_dirty_ram_insns_run;
        ++run.instructions;
        if (g_unsupported_seen) {
            run.refused = true;
            break;
        }
        run.pc = left ? ctx->pc : next;
        if (watch_result && left && ram_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE) {
            run.done = true;
            break;
        }
    }
    return run;
}

void interp_test_hook_plan(const char *id) {
    using namespace VexilCastV4;
    const std::filesystem::path mods = vx_test_process_dir("vx_overlays_hooks_") / "mods";
    std::filesystem::create_directories(mods);
    ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS-00001", 0, {}));
    RuntimeMods &runtime = state();
    runtime.committed = ModResolution();
    runtime.committed.ok = true;
    runtime.committed.fingerprint = std::string(64, 'e');
    if (id) runtime.committed.plugins.push_back({id, std::string("pkg.") + id, "main"});
    runtime.netplay_own_view = false;
    mod_runtime_activate_plugins();
    ASSERT_EQ(mod_runtime_activation_error(), nullptr);
}

void interp_test_hooks_clear() {
    interp_test_hook_plan(nullptr);
    VexilCastV4::mod_clear_registered_plugins();
    psx_mod_clear_function_replacements();
}
