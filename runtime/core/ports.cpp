/*
 * Defines the shared port and hook tables and run-state flags; the setters copy a caller's table
 * in, and null installs an empty one.
 */
#include "psx_ports.h"

PsxDevicePorts g_psx_ports{};
PsxCoreHooks g_psx_hooks{};

// The i-cache model starts not yet known (g_psx_icache_active -1).
PsxInterpGate g_psx_interp_gate{.leaf_off = PSX_GATE_ICACHE_OFF};
int g_ls_suppress_record = 0;
int g_ds_recording = 0;
int g_psx_render_pass_active = 0;
int g_ram_read_watch_active = 0;
void (*g_overlay_flush_pending_cycles)() = nullptr;
CPUState *g_psx_debug_cpu = nullptr;
int g_exec_phase = 0;
int g_dirty_interp_active = 0;
u32 g_dirty_safe_resume_pc = 0;
int g_dirty_safe_resume_site = 0;

void psx_set_device_ports(const PsxDevicePorts *ports) { g_psx_ports = ports ? *ports : PsxDevicePorts{}; }


// ORs the pointers as integers, so the result is nonzero once one of the seven listed hooks is
// set. Call it after editing g_psx_hooks directly, or g_psx_interp_hooks_live goes stale.
void psx_core_hooks_changed() {
    const auto bits = [](auto *fn) { return reinterpret_cast<uintptr_t>(fn); };
    const PsxCoreHooks &h = g_psx_hooks;
    g_psx_interp_hooks_live = bits(h.mod_instruction) | bits(h.mod_immediate_patch) | bits(h.draw_distance_clamp_find) |
                              bits(h.pgxp_alu) | bits(h.pgxp_load) | bits(h.pgxp_store) | bits(h.mod_memory_address);
}

void psx_set_core_hooks(const PsxCoreHooks *hooks) {
    g_psx_hooks = hooks ? *hooks : PsxCoreHooks{};
    psx_core_hooks_changed();
}
