// Calls from the core up into subsystems built above it (devices, renderers,
// overlays, render passes, debugging, mods). The core never includes their
// headers; each subsystem registers its entry points here. An empty entry
// means nothing is attached: register reads give 0, writes are dropped and
// hooks answer "off".
#pragma once

#include "psx_types.h"

struct CPUState;

struct PsxDevicePorts {
    u32 (*sio_read)(u32 address);
    void (*sio_write)(u32 address, u32 value);
    void (*sio_tick)(u32 cycles);
    void (*sio_card_handoff_on_imask)(u32 old_mask, u32 new_mask);
    u32 (*cdrom_read)(u32 address);
    void (*cdrom_write)(u32 address, u32 value);
    u32 (*gpu_read_gpuread)();
    u32 (*gpu_read_gpustat)();
    void (*gpu_write_gp0)(u32 value);
    void (*gpu_write_gp1)(u32 value);
    void (*gpu_set_gp0_source)(u32 address);
    u32 (*mdec_read)(u32 address);
    void (*mdec_write)(u32 address, u32 value);
    u32 (*spu_read)(u32 address);
    void (*spu_write)(u32 address, u32 value);
    // Per-vblank work of the GPU core (interlace field, present, host frame).
    void (*gpu_vblank_tick)();
    // Serial port: a memory-card transfer is in progress; its progress counter.
    int (*sio_memcard_active)();
    u32 (*sio_progress_seq)();
    // SPU control register (SPUCNT), read without side effects.
    u32 (*spu_control)();
};

// What a render pass sees of guest memory when it takes over a store.
struct PsxRenderPassMemory {
    u8 *ram;
    u32 ram_size;
    u8 *scratchpad;
    u32 scratchpad_size;
    int cache_isolated;
    void (*mmio_write)(u32 address, u32 value, u32 width);
};

struct PsxCoreHooks {
    // Lockstep record/replay and data-shard recording.
    u32 (*ls_read_hook)(u32 address, u32 width, u32 value);
    void (*ls_write_hook)(u32 address, u32 width, u32 value);
    void (*ls_shadow_record_unreplayable)();
    void (*ds_note_read)(u32 address, u32 width);
    void (*ds_note_write)(u32 address, u32 width);
    void (*ds_note_dma_write)();
    // Render passes: 1 = read allowed; store result -1 = applied, else a refusal class.
    int (*render_pass_mmio_read_allowed)(u32 phys, u32 width);
    int (*render_pass_store_to)(const PsxRenderPassMemory *memory, u32 address, u32 value, u32 width);
    // Precise geometry.
    void (*pgxp_invalidate_word)(u32 address);
    void (*gte_canonicalize_cpu_state)(CPUState *ctx);
    // Debug traces.
    void (*debug_server_trace_ram_read_watch)(u32 offset, u32 value);
    void (*parity_trace_note_write)(u32 offset, u32 width, u32 pc);
    void (*card_data_writes_check)(u32 offset, u32 value, u32 width);
    // Code outside the compiled set: runs an address the tables miss (1 = ran it).
    int (*dirty_ram_dispatch)(CPUState *ctx, u32 address, u32 stop);
    void (*ls_note_exception_entry)();
    void (*overlay_loader_shadow_escape_fixup)(u64 epoch);
    int (*overlay_loader_shadow_native_thread_switch_bail)();
    u32 (*overlay_loader_call_unit_depth)();
    // Mod guest-function replacements (1 = ran one, resume cell set).
    int (*mod_dispatch_guest_function)(CPUState *ctx, u32 address);
    // Host polls at safe points: savestates, then netplay snapshots, self-check and rewind.
    int (*savestate_pending)();
    void (*savestate_poll)(u32 resume_pc);
    void (*host_polls)(u32 resume_pc);
    void (*debug_server_poll)();
    // Netplay or the determinism self-check is running.
    int (*session_sync_active)();
    // The GPU core's deferred present, dropped after a savestate load.
    void (*gpu_vblank_clear_deferred_present)();
    // A BIOS body reached through a segment other than its canonical one.
    void (*record_segment_miss)(int kind, u32 address, u32 canonical, u32 ra, u32 sp);
    // The interpreter's state after a savestate restore.
    void (*interp_ld_delay_discard)();
    void (*interp_irq_resync_after_restore)();
    // Host and mods.
    u64 (*host_frame_counter)();
    int (*mod_host_output_scope)();
};

extern PsxDevicePorts g_psx_ports;
extern PsxCoreHooks g_psx_hooks;

// Replaces the whole table; null restores "nothing attached".
void psx_set_device_ports(const PsxDevicePorts *ports);
void psx_set_core_hooks(const PsxCoreHooks *hooks);

// Switches owned by the subsystems above and read on the core's hot paths;
// the storage lives here so the core links without them.
extern int g_ls_mode;  // 0 off, 1 record, 2 replay
extern int g_ls_suppress_record;
extern int g_ds_recording;
extern int g_psx_render_pass_active;
extern int g_ram_read_watch_active;
// Installed by the overlay loader; flushes cycles batched by native overlay code.
extern void (*g_overlay_flush_pending_cycles)();

// Interpreter execution state, read by exception entry.
extern int g_exec_phase;            // 0 compiled, 1 interpreter, 2 native overlay, 3 compiled from interpreter
extern int g_dirty_interp_active;   // an interpreter loop owns execution
extern u32 g_dirty_safe_resume_pc;  // the interpreter's resume address (0 = none)
extern int g_dirty_safe_resume_site;

// The context the host handed to the debugger; a few store rules read its a0.
extern CPUState *g_psx_debug_cpu;
