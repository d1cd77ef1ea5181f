// Calls from the core up into subsystems built above it (devices, renderers,
// overlays, render passes, debugging, mods). The core never includes their
// headers; each subsystem registers its entry points here. An empty entry
// means nothing is attached: register reads give 0, writes are dropped and
// hooks answer "off".
#pragma once

#include "psx_interp_gate.h"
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
    // DMA entry points of the devices. Empty: the device is absent and never
    // ready; reads give 0 and written words are dropped.
    void (*gpu_set_gp0_linked_list_node)(u32 address, u32 words);
    int (*cdrom_dma_ready)();
    u32 (*cdrom_dma_read)();
    u32 (*cdrom_dma_sector_word_count)();
    s32 (*cdrom_get_setloc_lba)();
    int (*mdec_dma_write_ready)();
    int (*mdec_dma_read_ready)();
    void (*mdec_dma_write_word)(u32 word);
    // Takes up to count words; answers how many it took.
    u32 (*mdec_dma_write_words)(const u32 *words, u32 count);
    u32 (*mdec_dma_read_word)();
    void (*mdec_debug_dma_in_start)(u32 address);
    void (*mdec_debug_dma_in_end)(u32 address, u32 words);
    void (*mdec_debug_dma_out_start)(u32 address);
    void (*mdec_debug_dma_out_end)(u32 address, u32 words);
    void (*spu_dma_write)(u32 word);
    u32 (*spu_dma_read)();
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
    // The dirty-break latch and the cycle watch: every dispatch target; set only while either is armed.
    void (*dirty_break_dispatch)(u32 target, CPUState *ctx);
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
    // The GPU core's deferred present: the GPU core sets the flush while a
    // present waits, run at every interrupt check; dropped after a savestate load.
    void (*gpu_vblank_flush_present)();
    void (*gpu_vblank_clear_deferred_present)();
    // A BIOS body reached through a segment other than its canonical one.
    void (*record_segment_miss)(int kind, u32 address, u32 canonical, u32 ra, u32 sp);
    // The interpreter's state after a savestate restore.
    void (*interp_ld_delay_discard)();
    void (*interp_irq_resync_after_restore)();
    // Host and mods.
    u64 (*host_frame_counter)();
    int (*mod_host_output_scope)();
    // The widescreen layer's view of GPU linked-list walks.
    void (*gpu_ws_begin_linked_list)();
    void (*gpu_ws_end_linked_list)();
    void (*gpu_ws_prepass_linked_list)(u32 address);
    void (*gpu_ws_restore_linked_list_rank)(s32 rank);
    void (*gpu_ws_validate_linked_list_header)(u32 address, u32 header);
    void (*gpu_ws_validate_linked_list_node)(u32 address, u32 words);
    // Overlay capture around DMA loads into RAM.
    void (*overlay_capture_before_dma)(u32 address, u32 length);
    void (*overlay_capture_on_dma)(u32 address, u32 length, const u8 *data);
    // Diagnostic rings: audio events (8 SPU DMA from RAM, 11 to RAM) and the
    // GPU timeline (4 walk started, 5 walk ended).
    void (*audio_trace_event)(u32 kind, u32 value, u32 argument);
    void (*gpu_timeline_note)(u32 kind, u32 a, u32 b);
    // What the function-entry hook tells the layers above at every dispatch and at game start.
    void (*mod_runtime_on_dispatch)(u32 address);
    void (*text_xlate_on_dispatch)(CPUState *ctx, u32 address);
    void (*cdrom_notify_game_started)();
    void (*boot_state_trigger_capture)(CPUState *ctx);
    // Parity trace: records guest-thread and dispatch events, reading TCB words through read_word.
    int (*parity_trace_is_armed)();
    void (*parity_trace_record)(int kind, u32 pc, u32 ra, u32 sp, u32 value, u32 (*read_word)(CPUState *ctx, u32 address),
                                CPUState *ctx);
    // Device trace: every interrupt request (source = the interrupt line); set only while armed.
    void (*device_trace_note)(u32 source, u32 detail);
    // The device event ring (kinds below): timer, DMA and interrupt events.
    void (*event_ring_record_aux)(int kind, int detail, s32 aux);
    // Host timing spans of the layers above (overlay loading, capture and
    // compilation): the start on the host clock, then the kind and a value.
    u64 (*host_span_begin)();
    void (*host_span_end)(int kind, u64 start_us, u32 detail);
    // State above the core that a long jump to the scheduler may leave half-done.
    void (*mod_function_entry_context_reset)();
    // Non-zero while a mod's function-entry hook, override or replacement runs.
    int (*mod_function_entry_active)();
    void (*overlay_loader_shadow_scheduler_escape_fixup)();
    void (*overlay_loader_call_unit_reset)();
    // A guest thread switch on host fibers (poisons a data-shard recording).
    void (*ds_note_thread_switch)();
    // Fatal-path diagnostics: the ring of addresses without code and the crash trace.
    void (*unknown_dispatch_record)(u32 address, u32 key, u32 ra, u32 a0, u32 a1);
    void (*crash_trace_dump)(const char *reason, const char *extra);
    // Per-instruction hooks of the interpreter (mods, draw-distance sites,
    // precise geometry); empty = not installed. The clamp lookup returns 1 with
    // the site's register and limit when a site stands at pc with that word.
    // Written in place? Call psx_core_hooks_changed after.
    void (*mod_instruction)(CPUState *ctx, u32 pc, u32 insn);
    u32 (*mod_memory_address)(CPUState *ctx, u32 pc, u32 insn, u32 address);
    u32 (*mod_immediate_patch)(u32 pc, u32 insn);
    int (*draw_distance_clamp_find)(u32 pc, u32 insn, u32 *reg, s32 *limit);
    void (*pgxp_load)(CPUState *ctx, u32 insn, u32 address, u32 value);
    void (*pgxp_store)(CPUState *ctx, u32 insn, u32 address, u32 value);
    void (*pgxp_alu)(CPUState *ctx, u32 insn, u32 result, u32 a, u32 b);
    void (*pgxp_muldiv)(CPUState *ctx, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
    void (*pgxp_cop2)(CPUState *ctx, u32 insn, u32 value, u32 address);
    // The native overlay loader's view of guest writes into pages it watches.
    void (*overlay_loader_note_code_write)();
    void (*overlay_loader_active_write_check)(u32 offset, u32 width);
    void (*overlay_loader_resync_validation_after_restore)();
};

extern PsxDevicePorts g_psx_ports;
extern PsxCoreHooks g_psx_hooks;

// The host's frame number for trace records; 0 before a host attaches.
inline u32 psx_host_frame() { return g_psx_hooks.host_frame_counter ? u32(g_psx_hooks.host_frame_counter()) : 0u; }

// Kinds of the device event ring's records.
enum PsxEventKind : int {
    PSX_EVENT_IRQ_DELIVER = 1,   // detail: lowest source delivered; aux: the pending sources
    PSX_EVENT_IRQ_GATE = 2,      // detail: 1 nested, 2 cooldown, 3 interrupts off, 4 masked by SR
    PSX_EVENT_ISTAT_RAISE = 3,   // detail: the interrupt line; aux 0: a timer's firing released it
    PSX_EVENT_ISTAT_CHANGE = 4,  // aux: I_STAT seen by the evaluation
    PSX_EVENT_DMA_KICK = 5,      // detail: channel; aux: word count
    PSX_EVENT_DMA_DONE = 6,      // detail: channel
    PSX_EVENT_MODE = 7,          // detail: the counter's interrupt line; aux: the mode stored
};

// Kinds of the host span ring's records.
enum PsxHostSpanKind : int {
    PSX_SPAN_AUTOCAPTURE_TICK = 1,
    PSX_SPAN_PROVIDER_POLL = 2,
    PSX_SPAN_PUBLISH_COMMIT = 3,
    PSX_SPAN_LOADER_RESCAN = 4,
    PSX_SPAN_DLL_REGISTER = 5,
    PSX_SPAN_LAZY_LOAD = 6,
    PSX_SPAN_CAPTURE_ON_DMA = 7,
    PSX_SPAN_CAPTURE_BEFORE_DMA = 8,
    PSX_SPAN_AC_REQUEST = 9,
    PSX_SPAN_AC_DONE_JOIN = 10,
    PSX_SPAN_AC_PREPARE_IMAGE = 11,
    PSX_SPAN_AC_CHILD = 12,
};

// A stretch of host work timed into the span ring; nothing while no ring is attached.
inline u64 psx_span_begin() { return g_psx_hooks.host_span_begin ? g_psx_hooks.host_span_begin() : 0; }
inline void psx_span_end(int kind, u64 start_us, u32 detail) {
    if (g_psx_hooks.host_span_end) g_psx_hooks.host_span_end(kind, start_us, detail);
}

// One record; nothing while no ring is attached.
inline void psx_event_record(int kind, int detail, u32 aux) {
    if (g_psx_hooks.event_ring_record_aux) g_psx_hooks.event_ring_record_aux(kind, detail, s32(aux));
}

// Replaces the whole table; null restores "nothing attached".
void psx_set_device_ports(const PsxDevicePorts *ports);
void psx_set_core_hooks(const PsxCoreHooks *hooks);
// Non-zero while any of the interpreter's per-instruction hooks that close its
// short path (mod_instruction to pgxp_alu) is installed: one word for it to
// test per instruction. psx_set_core_hooks keeps it; code that writes one of
// those fields in place calls psx_core_hooks_changed right after.
inline constexpr uintptr_t &g_psx_interp_hooks_live = g_psx_interp_gate.hooks_live;
void psx_core_hooks_changed();

// Switches owned by the subsystems above and read on the core's hot paths;
// the storage lives here so the core links without them.
inline constexpr int &g_ls_mode = g_psx_interp_gate.ls_mode;  // 0 off, 1 record, 2 replay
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
