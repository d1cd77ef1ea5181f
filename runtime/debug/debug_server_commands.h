// Command handlers of the debug server, one family per file. A handler gets
// the request id and the whole request line and answers with reply lines.
#pragma once

#include <cstddef>

#include "psx_types.h"

using DebugCommandHandler = void (*)(int id, const char *request);

// The debug_cmd_ functions below share the DebugCommandHandler signature, so each can be held in a
// pointer of that type; a handler with another parameter list or return type could not. They
// return nothing, so success and failure reach the tool only through the reply, which carries the
// id.
void debug_cmd_read_ram(int id, const char *request);
void debug_cmd_mem_words(int id, const char *request);
void debug_cmd_get_registers(int id, const char *request);
void debug_cmd_write_ram(int id, const char *request);
void debug_cmd_write_bulk(int id, const char *request);
// Watchpoints belong to one run of the server: debug_watchpoints_clear empties the table at the
// next start, and a tool has to set them again.
void debug_cmd_watch(int id, const char *request);
void debug_cmd_unwatch(int id, const char *request);
// Armed ranges do not outlive a server start, since debug_wtrace_start empties the stores and puts
// the default ranges back.
void debug_cmd_wtrace_arm(int id, const char *request);
void debug_cmd_wtrace_disarm(int id, const char *request);
void debug_cmd_wtrace_disarm_all(int id, const char *request);
void debug_cmd_wtrace_range(int id, const char *request);
void debug_cmd_wtrace_ranges(int id, const char *request);
void debug_cmd_wtrace_reset(int id, const char *request);
void debug_cmd_wtrace_stats(int id, const char *request);
void debug_cmd_wtrace_dump(int id, const char *request);
void debug_cmd_wtrace_boot_reset(int id, const char *request);
void debug_cmd_wtrace_boot_stats(int id, const char *request);
void debug_cmd_wtrace_boot_dump(int id, const char *request);
void debug_cmd_wtrace_boot_summary(int id, const char *request);
void debug_cmd_wtrace_all_reset(int id, const char *request);
void debug_cmd_wtrace_all_stats(int id, const char *request);
void debug_cmd_wtrace_all_dump(int id, const char *request);
void debug_cmd_wtrace_trans_reset(int id, const char *request);
void debug_cmd_wtrace_trans_stats(int id, const char *request);
void debug_cmd_wtrace_trans_dump(int id, const char *request);
// Allocates the write-trace stores (once), empties them and loads the
// default ranges; called at every server start.
void debug_wtrace_start();
void debug_cmd_frame(int id, const char *request);
void debug_cmd_record_frame(int id, const char *request);
void debug_cmd_record_frame_dump(int id, const char *request);
void debug_cmd_record_reads_dump(int id, const char *request);
void debug_cmd_history(int id, const char *request);
void debug_cmd_first_failure(int id, const char *request);
void debug_cmd_get_frame(int id, const char *request);
void debug_cmd_frame_range(int id, const char *request);
void debug_cmd_frame_timeseries(int id, const char *request);
void debug_cmd_read_frame_ram(int id, const char *request);
// Snapshot windows are cleared together with the frame history at every server start, so a tool
// sets them again after reconnecting to a restarted server.
void debug_cmd_set_snapshot(int id, const char *request);
void debug_cmd_get_snapshots(int id, const char *request);
void debug_cmd_capture_freeze(int id, const char *request);
// The latch shares the core's dispatch hook with the cycle watch. Any change to its armed state
// has to be followed by debug_dirty_break_hook_update, or the check would be missing from the hook
// or left in it.
void debug_cmd_dirty_break_range(int id, const char *request);
void debug_cmd_dirty_break_clear(int id, const char *request);
void debug_cmd_dirty_break_state(int id, const char *request);
// Allocates the frame history (once), empties it and clears the snapshot
// windows; called at every server start.
void debug_frame_history_start();
// The lent frame counter becomes value (nothing while none is lent).
void debug_frame_counter_set(u64 value);
// Allocates the access record (once), arms it and the read watch from the
// start-up options and installs the read-watch hook; called at every start.
void debug_frames_start();
// Empties the watchpoint table; called at every server start.
void debug_watchpoints_clear();
void debug_cmd_guest_tty_dump(int id, const char *request);
void debug_cmd_video_set(int id, const char *request);
void debug_cmd_bios_info(int id, const char *request);
void debug_cmd_hle_dump(int id, const char *request);
void debug_cmd_bioscall_dump(int id, const char *request);
void debug_cmd_kernel_bless(int id, const char *request);
void debug_cmd_func_override(int id, const char *request);
void debug_cmd_unknown_dispatch_log(int id, const char *request);
void debug_cmd_segment_misses(int id, const char *request);
void debug_cmd_dispatch_stats(int id, const char *request);
void debug_cmd_dispatch_check(int id, const char *request);
void debug_cmd_dispatch_tail(int id, const char *request);
void debug_cmd_evcb_snapshot(int id, const char *request);
void debug_cmd_evcb_walk_dump(int id, const char *request);
void debug_cmd_evcb_walk_stats(int id, const char *request);
void debug_cmd_lockstep(int id, const char *request);
void debug_cmd_lockstep_func(int id, const char *request);
void debug_cmd_stack_profile(int id, const char *request);
void debug_cmd_vk_perf(int id, const char *request);
void debug_cmd_ce_profile(int id, const char *request);
void debug_cmd_synth_recurse(int id, const char *request);
// The filter is reset by debug_fn_trace_start along with the ring counters, so it lasts until the
// next server start at most.
void debug_cmd_fn_filter(int id, const char *request);
void debug_cmd_fn_disable(int id, const char *request);
void debug_cmd_fn_clear(int id, const char *request);
void debug_cmd_fn_stats(int id, const char *request);
void debug_cmd_fn_entry_dump(int id, const char *request);
void debug_cmd_fn_entry_tail(int id, const char *request);
void debug_cmd_fn_exit_dump(int id, const char *request);
void debug_cmd_fntrace_arm(int id, const char *request);
void debug_cmd_fntrace_arm_clear(int id, const char *request);
void debug_cmd_fntrace_armed(int id, const char *request);
void debug_cmd_fntrace_clear(int id, const char *request);
void debug_cmd_fntrace_dump(int id, const char *request);
void debug_cmd_thread_trace(int id, const char *request);
void debug_cmd_thread_trace_clear(int id, const char *request);
void debug_cmd_thread_ctx_ring(int id, const char *request);
void debug_cmd_sreg_trace_dump(int id, const char *request);
void debug_cmd_sreg_trace_find(int id, const char *request);
void debug_cmd_sreg_trace_stats(int id, const char *request);
void debug_cmd_sreg_trace_clear(int id, const char *request);
void debug_cmd_restore_trace(int id, const char *request);
void debug_cmd_restore_trace_window(int id, const char *request);
void debug_cmd_restore_trace_clear(int id, const char *request);
void debug_cmd_sp_ring(int id, const char *request);
void debug_cmd_irqctx_ring(int id, const char *request);
void debug_cmd_irq_exc_stats(int id, const char *request);
void debug_cmd_d44_ring(int id, const char *request);
void debug_cmd_freeze_check(int id, const char *request);
void debug_cmd_dirty_ram_stats(int id, const char *request);
void debug_cmd_dirty_ram_unsupported(int id, const char *request);
void debug_cmd_dirty_block_log(int id, const char *request);
void debug_cmd_dirty_flow_log(int id, const char *request);
void debug_cmd_dirty_insn_log(int id, const char *request);
void debug_cmd_dirty_insn_dump_file(int id, const char *request);
void debug_cmd_dirty_block_dump_file(int id, const char *request);
void debug_cmd_dirty_insn_gate(int id, const char *request);
void debug_cmd_insn_freeze(int id, const char *request);
void debug_cmd_insn_freeze_status(int id, const char *request);
void debug_cmd_insn_freeze_target(int id, const char *request);
void debug_cmd_insn_freeze_snapshot(int id, const char *request);

// The server's function-entry ring as the freeze check scans it: records
// written so far, and the function of record seq (0 before the ring exists).
u64 debug_fn_entry_total();
// A result of 0 also stands for a ring that does not exist yet, so a caller should not count it as
// a function address.
u32 debug_fn_entry_func(u64 seq);

// The freeze check's histogram of recently entered functions: at most
// DEBUG_HIST_SLOTS {func, count}, highest count first; the number filled, with
// the smallest and largest function met (both 0 when count is 0).
inline constexpr int DEBUG_HIST_SLOTS = 16;
// One row of the histogram; the rows that debug_recent_func_histogram did not fill are not covered
// by its return value and should not be read.
struct DebugFuncCount {
    u32 func;
    // How many times func occurs in the scanned list, which is also the sort key, highest first.
    u32 count;
};
// The caller supplies room for DEBUG_HIST_SLOTS rows. For the list 0x80010000, 0x80020000,
// 0x80010000 it fills two rows, the first with count 2 and the second with count 1, and returns 2;
// the smallest and largest are 0x80010000 and 0x80020000. Those two cover the functions met, not
// just the ones that won a row.
int debug_recent_func_histogram(const u32 *funcs, std::size_t count, DebugFuncCount *slots, u32 *func_min,
                                u32 *func_max);
void debug_cmd_savestate(int id, const char *request);
void debug_cmd_savestate_status(int id, const char *request);
void debug_cmd_rewind_status(int id, const char *request);
void debug_cmd_netplay_status(int id, const char *request);
void debug_cmd_mod_cmd(int id, const char *request);
void debug_cmd_mod_counters(int id, const char *request);
void debug_cmd_resident_status(int id, const char *request);
void debug_cmd_resident_events(int id, const char *request);
void debug_cmd_card_mgr_trace(int id, const char *request);
void debug_cmd_card_mgr_clear(int id, const char *request);
void debug_cmd_snapshot_status(int id, const char *request);
void debug_cmd_runtime_menu(int id, const char *request);
void debug_cmd_game_options(int id, const char *request);
void debug_cmd_xlate(int id, const char *request);
// What the host lent with debug_server_set_state_host (all empty when nothing).
struct DebugStateHost;
// The type is only declared here, so code that merely passes the reference on can do with this
// header; reading a member needs the full definition.
const DebugStateHost &debug_state_host();
void debug_cmd_phase_profile(int id, const char *request);
void debug_cmd_phase_hot(int id, const char *request);
// One phase sample taken in wall-clock second `second`; the sampler thread's
// step. The commands' clock (milliseconds) can be replaced for tests.
void debug_phase_sample(int phase, u32 native_address, u32 fn_entry, int in_exception, u64 second);
// Takes a function without parameters that returns milliseconds. It replaces the clock of the
// commands only: debug_phase_sample gets its second as an argument, so a test has to feed both
// from the same time.
void debug_phase_set_clock(u64 (*clock_ms)());
// Starts the sampler thread once per process.
void debug_phase_sampler_start();
void debug_cmd_turbo_audio_sink(int id, const char *request);
void debug_cmd_spu_status(int id, const char *request);
void debug_cmd_spu_voices(int id, const char *request);
void debug_cmd_spu_ram(int id, const char *request);
void debug_cmd_spu_events(int id, const char *request);
void debug_cmd_spu_events_reset(int id, const char *request);
void debug_cmd_audio_stats(int id, const char *request);
void debug_cmd_audio_events(int id, const char *request);
void debug_cmd_audio_wav(int id, const char *request);
// Request field n sets the rate when it is above 0; without it, or with 0 or less, the command is
// a query. Either way the reply gives instant_max_per_frame as it now stands.
void debug_cmd_cdrom_instant_rate(int id, const char *request);
// Request field enable takes 0 or 1; anything else, or its absence, leaves the switch as it is.
// The reply carries the route's statistics after the change.
void debug_cmd_warm_cd_route(int id, const char *request);
// Needs no request fields. A refused cycle is not sent as an error reply: ok is false, and
// has_disc tells whether a disc is in afterwards.
void debug_cmd_cd_reinsert(int id, const char *request);
// Request field n is the disc number, counted from 1; 0 or no field lists the roster without
// touching the tray. An empty roster is answered with an error, while a failed change gives the
// usual reply with ok false and no reason.
void debug_cmd_disc_select(int id, const char *request);
// Resets the statistics only when the request field reset is exactly 1, then reports them, so that
// reply already shows the cleared state.
void debug_cmd_cdrom_timing(int id, const char *request);
// This and the two clears after it empty one store each: the trace, the command history and the
// sector history are separate and are not cleared together.
void debug_cmd_cdrom_trace_clear(int id, const char *request);
void debug_cmd_cdrom_command_history_clear(int id, const char *request);
void debug_cmd_cdrom_sector_history_clear(int id, const char *request);
// Reports a single snapshot of the controller, so the values in one reply belong together.
// Switches such as has_disc and reading come as numbers here, whereas the tray commands send
// has_disc as true or false.
void debug_cmd_cdrom_state(int id, const char *request);
void debug_cmd_cd_overwrite(int id, const char *request);
// Request field count is held between 1 and the ring size and is 32 by default. The total in the
// reply counts all bursts, so it can be larger than the list.
void debug_cmd_cdrom_bursts(int id, const char *request);
// Request field tail, 1024 by default, picks the newest records, and lba_lo and lba_hi then filter
// within them. To find an older sector raise tail, as narrowing the range does not reach further
// back.
void debug_cmd_cdrom_timing_dump(int id, const char *request);
// Request fields offset and len choose a slice of the last sector, 128 bytes from its start by
// default and 2340 at most. The len in the reply is the number of bytes delivered and may be
// smaller than the one asked for.
void debug_cmd_cdrom_sector_dump(int id, const char *request);
// Lists newest first, with count, 64 by default, limiting the matches. The request field lba is
// read as hexadecimal text: the string 0x96 and the bare number 150 both select sector 150.
// Without it all sectors match.
void debug_cmd_cdrom_sector_history(int id, const char *request);
// Lists newest first. The request field count, 128 by default, limits the matches inside frame_lo
// to frame_hi; both frames are included and a missing one leaves that side open.
void debug_cmd_cdrom_command_history(int id, const char *request);
// Lists oldest first, the opposite of the two histories. The request field count, 256 by default,
// is the number of newest entries examined, so a frame range can leave fewer, or none. A tool
// after an old frame has to ask for a larger count.
void debug_cmd_cdrom_trace_dump(int id, const char *request);
// Takes no filter and lists all retained tray events, oldest first. It names the result of each
// one, such as out_of_range or open_failed, which the select and reinsert replies reduce to ok
// false.
void debug_cmd_disc_tray_log(int id, const char *request);
// Request field tail, 256 by default, selects the newest kept transfers, lba_lo and lba_hi filter
// them, and max_entries cuts the list from its newest end. The log keeps 65536 entries, while the
// total goes on counting beyond that.
void debug_cmd_cd_read_log(int id, const char *request);
void debug_cmd_dma_state(int id, const char *request);
void debug_cmd_dma_trace_dump(int id, const char *request);
void debug_cmd_dma_cdrom_history(int id, const char *request);
void debug_cmd_dma_hold_stats(int id, const char *request);
void debug_cmd_dma_hold_ring(int id, const char *request);
void debug_cmd_dma_trace_clear(int id, const char *request);
void debug_cmd_mdec_state(int id, const char *request);
void debug_cmd_mdec_trace(int id, const char *request);
void debug_cmd_mdec_trace_clear(int id, const char *request);
void debug_cmd_fmv_state(int id, const char *request);
void debug_cmd_host_profile(int id, const char *request);
void debug_cmd_host_span_ring(int id, const char *request);
void debug_cmd_host_launch_timings(int id, const char *request);
void debug_cmd_gcp_ring(int id, const char *request);
void debug_cmd_starv_ring(int id, const char *request);
// Up to count retained records of a starvation ring of total records, walked
// back from the newest (only those of kind when kind is not negative), into
// out oldest first; their number. get answers 0 for a record not held.
struct StarvationRecord;
// The out array needs room for count records. If the kinds from oldest to newest are 1, 0, 1, 1,
// then count 2 with kind 1 gives the last two in their original order, and count 3 passes over the
// 0 and gives all three. A kind of 0 is a real filter; only a negative one means no filter.
int debug_starv_collect(u64 total, int (*get)(u64 seq, StarvationRecord *out), int count, int kind,
                        StarvationRecord *out);
void debug_cmd_irq_state(int id, const char *request);
void debug_cmd_cycles_to_next_event(int id, const char *request);
void debug_cmd_vblank_rate(int id, const char *request);
void debug_cmd_imask_trace(int id, const char *request);
void debug_cmd_timers_state(int id, const char *request);
void debug_cmd_event_ring_dump(int id, const char *request);
void debug_cmd_event_ring_tail(int id, const char *request);
void debug_cmd_event_ring_clear(int id, const char *request);
void debug_cmd_disp_ring(int id, const char *request);
void debug_cmd_idle_skip(int id, const char *request);
void debug_cmd_vsync_query_hle(int id, const char *request);
void debug_cmd_turbo(int id, const char *request);
void debug_cmd_turbo_state(int id, const char *request);
void debug_cmd_turbo_loads(int id, const char *request);
// The host's turbo-loads switch (enable 0 or 1 sets it): the flag and the
// frames run in turbo; 0 and 0 while the host lends none.
int debug_server_turbo_loads(int enable, u64 *frames);
void debug_cmd_host_key(int id, const char *request);
void debug_cmd_host_button(int id, const char *request);
void debug_cmd_host_mouse(int id, const char *request);
void debug_cmd_host_pause(int id, const char *request);
void debug_cmd_menu_host(int id, const char *request);
void debug_cmd_debug_key(int id, const char *request);
void debug_cmd_press(int id, const char *request);
void debug_cmd_set_input(int id, const char *request);
void debug_cmd_clear_input(int id, const char *request);
void debug_cmd_input_route_clear(int id, const char *request);
void debug_cmd_input_route_append(int id, const char *request);
void debug_cmd_input_route_start(int id, const char *request);
void debug_cmd_input_route_stop(int id, const char *request);
void debug_cmd_input_route_status(int id, const char *request);
void debug_cmd_pad_status(int id, const char *request);
void debug_cmd_sio_state(int id, const char *request);
void debug_cmd_pace_state(int id, const char *request);
void debug_cmd_sio_burst_stats(int id, const char *request);
void debug_cmd_sio_arm_audit(int id, const char *request);
void debug_cmd_sio_trace(int id, const char *request);
void debug_cmd_sio_trace_window(int id, const char *request);
void debug_cmd_sio_irq_dump(int id, const char *request);
void debug_cmd_sio_irq_window(int id, const char *request);
void debug_cmd_sio_ctrl_reg_trace(int id, const char *request);
void debug_cmd_sio_ctrl_reg_window(int id, const char *request);
void debug_cmd_sio_ctrl_reg_clear(int id, const char *request);
void debug_cmd_sio_pc_trace(int id, const char *request);
void debug_cmd_sio_pc_window(int id, const char *request);
void debug_cmd_mc_status(int id, const char *request);
void debug_cmd_card_buffer_dump(int id, const char *request);
void debug_cmd_card_txn_dump(int id, const char *request);
void debug_cmd_card_handoff(int id, const char *request);
void debug_cmd_card_trace_dump(int id, const char *request);
void debug_cmd_card_read_summary(int id, const char *request);
void debug_cmd_card_read_summary_reset(int id, const char *request);
void debug_cmd_card_data_writes(int id, const char *request);
void debug_cmd_card_data_writes_reset(int id, const char *request);
// A server start empties the stores and sets the two default ranges again, so ranges armed by a
// tool have to be armed anew after it.
void debug_cmd_rtrace_arm(int id, const char *request);
void debug_cmd_rtrace_ranges(int id, const char *request);
void debug_cmd_rtrace_stats(int id, const char *request);
void debug_cmd_rtrace_clear(int id, const char *request);
void debug_cmd_rtrace_dump(int id, const char *request);
void debug_cmd_mmio_clear(int id, const char *request);
void debug_cmd_mmio_dump(int id, const char *request);
void debug_cmd_call_focus_stats(int id, const char *request);
void debug_cmd_call_focus_reset(int id, const char *request);
void debug_cmd_call_focus_dump(int id, const char *request);
// The probe can also be armed by debug_probes_start from the start-up options, so it may already
// be active before the first command arrives.
void debug_cmd_pc_probe_arm(int id, const char *request);
void debug_cmd_pc_probe_dump(int id, const char *request);
void debug_cmd_pc_probe_clear(int id, const char *request);
// Arming or disarming the watch must be followed by debug_dirty_break_hook_update, because the
// watch is run from the same dispatch hook as the dirty-break latch.
void debug_cmd_cyc_watch(int id, const char *request);
void debug_cmd_cyc_watch_dump(int id, const char *request);
void debug_cmd_cyc_watch_clear(int id, const char *request);
void debug_cmd_probe_trace(int id, const char *request);
void debug_cmd_probe_clear(int id, const char *request);
void debug_cmd_chain_trace(int id, const char *request);
void debug_cmd_callret_watch(int id, const char *request);
void debug_cmd_ra_load_watch(int id, const char *request);
void debug_cmd_s3_smear_watch(int id, const char *request);
void debug_cmd_xprobe(int id, const char *request);
void debug_cmd_xprobe_arm(int id, const char *request);
void debug_cmd_xprobe_watch(int id, const char *request);
void debug_cmd_overlay_status(int id, const char *request);
void debug_cmd_overlay_image(int id, const char *request);
void debug_cmd_overlay_loader_status(int id, const char *request);
void debug_cmd_overlay_candidates(int id, const char *request);
void debug_cmd_overlay_static_entries(int id, const char *request);
void debug_cmd_overlay_native_ring(int id, const char *request);
void debug_cmd_overlay_native_on(int id, const char *request);
void debug_cmd_overlay_native_off(int id, const char *request);
void debug_cmd_overlay_native_block(int id, const char *request);
void debug_cmd_overlay_native_event_granularity(int id, const char *request);
void debug_cmd_overlay_irq_suppress_on(int id, const char *request);
void debug_cmd_overlay_irq_suppress_off(int id, const char *request);
void debug_cmd_overlay_irq_ratelimit(int id, const char *request);
void debug_cmd_overlay_diff_on(int id, const char *request);
void debug_cmd_overlay_diff_off(int id, const char *request);
void debug_cmd_overlay_shadow_dump(int id, const char *request);
void debug_cmd_overlay_shadow_detail(int id, const char *request);
void debug_cmd_overlay_fp_dump(int id, const char *request);
void debug_cmd_overlay_cps_probe(int id, const char *request);
void debug_cmd_overlay_capture_dump(int id, const char *request);
void debug_cmd_overlay_rescan(int id, const char *request);
void debug_cmd_overlay_dump(int id, const char *request);
void debug_cmd_autocompile_status(int id, const char *request);
void debug_cmd_autocompile_run(int id, const char *request);
void debug_cmd_data_shards(int id, const char *request);
void debug_cmd_load_transitions(int id, const char *request);
// Allocates the I/O-register and call-focus stores (once), empties them and
// sets the read trace's two default ranges; called at every server start.
void debug_iotrace_start();
// Arms the cold-boot pad type override from the start-up options.
void debug_input_start();
// Arms the PC probe and the cycle watch from the start-up options.
void debug_probes_start();
// The cycle watch's rule for one dispatch target, while armed.
void debug_cycle_watch_observe(u32 pc);
// One of the two conditions for keeping the check in the dispatch hook; the other is the
// dirty-break latch.
int debug_cycle_watch_armed();
// Puts the dirty-break check into the core's dispatch hook while the latch
// or the cycle watch is armed, and takes it out otherwise.
void debug_dirty_break_hook_update();
// Disarms the latch and zeroes its hits; called at every server start.
void debug_dirty_break_start();
void debug_cmd_devtrace_ctl(int id, const char *request);
void debug_cmd_devtrace_dump(int id, const char *request);
void debug_cmd_parity_ctl(int id, const char *request);
void debug_cmd_parity_dump(int id, const char *request);

// Allocates the function entry and exit rings (once) and resets their
// counters and filter; called at every server start.
void debug_fn_trace_start();

// Whether the server has been started once in this process.
int debug_server_ever_started();

// {"id":N,"ok":false,"error":"text"}
void debug_reply_error(int id, const char *text);
void debug_cmd_dithering(int id, const char *request);
void debug_cmd_texture_filter(int id, const char *request);
void debug_cmd_texture_lod(int id, const char *request);
void debug_cmd_accurate_blending(int id, const char *request);
void debug_cmd_gl_texwin_batch(int id, const char *request);
void debug_cmd_gl_wide_fast(int id, const char *request);
void debug_cmd_gl_ws_ablate(int id, const char *request);
void debug_cmd_fmv_chroma(int id, const char *request);
void debug_cmd_post_aa(int id, const char *request);
void debug_cmd_bloom(int id, const char *request);
void debug_cmd_scanline(int id, const char *request);
void debug_cmd_post_shader(int id, const char *request);
void debug_cmd_gl_interp(int id, const char *request);
void debug_cmd_gl_coh_ring(int id, const char *request);
void debug_cmd_gl_present_ring(int id, const char *request);
void debug_cmd_gl_fbo_peek(int id, const char *request);
void debug_cmd_gl_vram_diff(int id, const char *request);
void debug_cmd_frame_perf(int id, const char *request);
void debug_cmd_frame_trace(int id, const char *request);
void debug_cmd_frame_fingerprint(int id, const char *request);
void debug_cmd_frame_wall_ring(int id, const char *request);
void debug_cmd_latency(int id, const char *request);
// Request field op is mark, release or status, any other word being an error. Mark while frozen
// keeps the earlier mark and still answers ok, so a tool compares mark_frame or count to learn
// whether its own mark was taken.
void debug_cmd_capture_mark(int id, const char *request);
// Request fields window_ms and reset are handed to the host's cadence hook and default to 0. A
// reply with nothing but ok means that no cadence was available.
void debug_cmd_perf(int id, const char *request);
// Lists recent uploads together with the guest registers and ten stack words recorded for them.
// The list ends early when the 64 KiB reply is nearly full, so a tool should go by the entries it
// receives, not by count.
void debug_cmd_a0_history(int id, const char *request);
// Lists recent VRAM reads under the same reply limit. Here count is the number of records on hand
// and total comes from a separate 64-bit counter, so the two need not agree.
void debug_cmd_c0_history(int id, const char *request);
// Takes a capture mark unless one is frozen; 1.
int debug_server_capture_mark();
void debug_cmd_frame_gen(int id, const char *request);
void debug_cmd_dynres(int id, const char *request);
void debug_cmd_dynres_force(int id, const char *request);
void debug_cmd_dynres_check(int id, const char *request);
void debug_cmd_hd_textures(int id, const char *request);
void debug_cmd_hd_uploads(int id, const char *request);
void debug_cmd_fmv_hd(int id, const char *request);
// FNV-1a over the 1024 x 512 VRAM words, low byte first.
u64 debug_vram_hash();
void debug_cmd_pgxp(int id, const char *request);
void debug_cmd_geom_correction(int id, const char *request);
void debug_cmd_nclip_stats(int id, const char *request);
void debug_cmd_pgxp_shadow(int id, const char *request);
void debug_cmd_pgxp_tri_ring(int id, const char *request);
void debug_cmd_pgxp_store_ring(int id, const char *request);
void debug_cmd_pgxp_miss_ring(int id, const char *request);
void debug_cmd_gte_state(int id, const char *request);
void debug_cmd_gte_ring_dump(int id, const char *request);
void debug_cmd_gte_intpl_dump(int id, const char *request);
void debug_cmd_gte_latch_dump(int id, const char *request);
void debug_cmd_gte_frame_stats(int id, const char *request);
void debug_cmd_gpu_state(int id, const char *request);
void debug_cmd_gpu_opcodes(int id, const char *request);
void debug_cmd_gpu_ring_stats(int id, const char *request);
// Reads a ring that debug_gp1_trace_start empties at every server start, so it reaches back no
// further than that.
void debug_cmd_gp1_dump(int id, const char *request);
void debug_cmd_gpu_frame_dump(int id, const char *request);
void debug_cmd_gpu_timeline(int id, const char *request);
void debug_cmd_capture_quads(int id, const char *request);
void debug_cmd_get_quads(int id, const char *request);
void debug_cmd_batch_sites(int id, const char *request);
void debug_cmd_vram_peek(int id, const char *request);
void debug_cmd_dump_buffer(int id, const char *request);
// Allocates the GP1 trace ring (once) and empties it; called at every server start.
void debug_gp1_trace_start();
void debug_cmd_screenshot(int id, const char *request);
void debug_cmd_screenshot_file(int id, const char *request);
void debug_cmd_screenshot_hires(int id, const char *request);
void debug_cmd_wide_shot(int id, const char *request);
void debug_cmd_screenshot_wide_hires(int id, const char *request);
void debug_cmd_wide_full(int id, const char *request);
void debug_cmd_ws_aspect(int id, const char *request);
void debug_cmd_ws_margin(int id, const char *request);
void debug_cmd_ws_hud_mode(int id, const char *request);
void debug_cmd_ws_nw(int id, const char *request);
void debug_cmd_ws_tag_stats(int id, const char *request);
void debug_cmd_ws_aspect_cone_site(int id, const char *request);
void debug_cmd_ws_backdrop_ring(int id, const char *request);
void debug_cmd_ws_ui_groups(int id, const char *request);
void debug_cmd_ws_backdrop_margin(int id, const char *request);
void debug_cmd_ws_backdrop_stretch(int id, const char *request);
void debug_cmd_ws_dbg_stretch(int id, const char *request);
void debug_cmd_ws_far_threshold(int id, const char *request);
void debug_cmd_ws_dome(int id, const char *request);
void debug_cmd_ws_dome_probe(int id, const char *request);
void debug_cmd_ws_census(int id, const char *request);
void debug_cmd_qzr4_freshfix(int id, const char *request);
void debug_cmd_render_pass_stats(int id, const char *request);
void debug_cmd_render_pass_dump(int id, const char *request);
void debug_cmd_render_pass_refuse(int id, const char *request);
void debug_cmd_video_info(int id, const char *request);
void debug_cmd_display_timing(int id, const char *request);
void debug_cmd_display_aspect(int id, const char *request);
void debug_cmd_window_size(int id, const char *request);
void debug_cmd_display_ring_stats(int id, const char *request);
void debug_cmd_display_ring_get(int id, const char *request);
void debug_cmd_display_ring_aux(int id, const char *request);
void debug_cmd_present_ring(int id, const char *request);
void debug_cmd_present_image_ring_stats(int id, const char *request);
void debug_cmd_present_image_ring_get(int id, const char *request);
void debug_cmd_present_shot(int id, const char *request);
void debug_cmd_present_shot_seq(int id, const char *request);
void debug_cmd_host_osd_shot(int id, const char *request);
void debug_cmd_render_thread(int id, const char *request);
void debug_cmd_stereo_stats(int id, const char *request);
void debug_cmd_stereo_dump(int id, const char *request);
void debug_cmd_openxr_stats(int id, const char *request);
void debug_cmd_openxr_control(int id, const char *request);
void debug_cmd_openxr_views(int id, const char *request);
void debug_cmd_openxr_input(int id, const char *request);
void debug_cmd_openxr_hands(int id, const char *request);
