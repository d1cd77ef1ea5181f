// The debug server: a local TCP port (127.0.0.1 only, off unless asked) on
// which tools send one request line per connection. An I/O thread reads the
// line and hands it to the emulation thread, which runs the command inside
// debug_server_poll between guest instructions and writes the reply lines.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "psx_types.h"

struct CPUState;

// ---- Lifecycle and policy ----
// Starts the server; a port above 0 replaces the current one (4370 at first).
void debug_server_init(int port);
void debug_server_shutdown();
void debug_server_get_status(int *running, int *port, int *error);
int debug_server_request(int flag);
int debug_server_requested();
// Brings the running state in line with the policy and PSX_DEBUG_SERVER.
void debug_server_apply_request(u16 port);

// ---- Emulation thread ----
void debug_server_poll();
void debug_server_set_cpu(CPUState *cpu);
extern CPUState *debug_cpu_ptr;
u32 debug_guest_ra();
u32 debug_guest_sp();
void debug_server_wait_if_paused();
// The BIOS modules' dispatch trace: keeps nothing in this design.
void debug_server_trace_dispatch(u32 key);

// What the host lends the server: its frame counter, which the per-frame
// recorder advances, and its normal exit path (the ordered shutdown, then the
// end of the process with the given code).
void debug_server_set_frame_counter(u64 *frame_counter);
void debug_server_set_exit_handler(void (*exit_process)(int code));
// The host's live video settings, for video_set; unset, the command fails.
struct PsxHostVideoSettings;
struct DebugVideoHost {
    void (*current)(PsxHostVideoSettings *out);
    int (*apply_live)(const PsxHostVideoSettings *wanted);  // restart bits
    void (*applied)(int *preset, int *ss_milli, int *live_capable, int *live_failed);
};
void debug_server_set_video_host(const DebugVideoHost *host);
// What the host lends from the renderers: the OpenGL renderer's precise-
// geometry depth figures and batch-break sites, and the step that brings the
// CPU-side VRAM up to date with what the active renderer drew. Unset: zeros,
// no sites, nothing to bring up to date.
struct DebugRendererHost {
    int (*pgxp_depth)();
    void (*pgxp_render_stats)(u64 *depth_tris, u64 *depth_clears, u64 *seam_tris);
    void (*pgxp_depth_clear_reasons)(u64 out[5]);
    int (*batch_sites)(int flat, s32 *sites, u64 *counts, int max);
    void (*sync_cpu_vram)();
    // The OpenGL renderer's display area at the internal scale as 0x00RRGGBB
    // words; a positive count with the size it read, 0 when it cannot.
    int (*read_display_hires)(int x, int y, int w, int h, u32 *dst, int capacity, int *out_w, int *out_h);
    // The host's native-wide switch, and the OpenGL renderer's count of
    // wide-triangle recoveries.
    void (*set_native_wide)(int on);
    int (*native_wide)();
    u64 (*wide_triangle_recoveries)();
};
void debug_server_set_renderer_host(const DebugRendererHost *host);
// What the host lends for the display and presentation commands. Unset
// entries refuse or answer zeros.
struct DebugVideoFigures {
    int dynamic, level, floor;
    int gl_info;         // 1 when the OpenGL renderer gave its scale figures
    s32 gl_fields[21];   // its scale figures, in that renderer's order
    int gl_swap_interval;
    int preset, reference_lines, requested_scale, hidpi, window_w, window_h, drawable_w, drawable_h;
};
struct DebugPresentEvent {
    u32 frame;
    u16 display_width, present_height, present_width, nw_extra;
    u8 kind, wide_fallback, ws_game_mode, ws_native_43;
    s32 frames_since_ws_tag;
    u16 ws_gte_vertices, ws_overlay_prims;
    u8 ws_backdrop_veto;
};
struct DebugDisplayHost {
    void (*video_figures)(DebugVideoFigures *out);
    int (*display_timing_json)(char *buffer, std::size_t size);
    int (*display_aspect)(unsigned num, unsigned den, int adaptive);  // 1 accepted
    int (*window_size)(int w, int h);                               // 1 resized
    // Holds the OpenGL render thread for the named operation.
    void (*render_thread_halt)(const char *operation);
    u64 (*present_ring_total)();
    int (*present_ring_get)(u64 seq, DebugPresentEvent *out);  // 0 when not held
    // 1 queued, with the file it lands in; 0 no present-time shots in this
    // run; -1 a refused path, with the reason.
    int (*present_shot_request)(const char *path, std::string *where);
    // The finished shots, whether the last was written and, when not, why
    // (error may be null).
    void (*present_shot_status)(u32 *seq, int *wrote, std::string *error);
    int (*osd_image)(const u32 **pixels, int *width, int *height);
    int (*render_thread_json)(char *buffer, std::size_t size);
};
void debug_server_set_display_host(const DebugDisplayHost *host);
// Writes the displayed picture with its native-wide margins, at the internal
// scale, as a PNG at a client name; the error text, empty with the size on success.
std::string debug_write_wide_png(const std::string &path, int *width, int *height);
const DebugRendererHost &debug_renderer_host();
// The host's on-screen overlays and loading transitions, for the overlay
// commands; unset, they report closed overlays and an empty ring.
struct DebugLoadTransition {
    u32 frame, host_ms, read, load, turbo, load_run;
};
struct DebugOverlayHost {
    void (*save_menu_state)(int *open, int *slot, int *unavailable);
    int (*save_menu_image)(const u32 **pixels, int *width, int *height);
    int (*rewind_open)();
    int (*rewind_blocked)();
    int (*rewind_image)(const u32 **pixels, int *width, int *height);
    u64 (*load_transition_total)();
    int (*load_transition_get)(u64 sequence, DebugLoadTransition *out);  // 0 when not held
};
void debug_server_set_overlay_host(const DebugOverlayHost *host);
// The host's stack-depth profile report, for stack_profile; unset, the command fails.
void debug_server_set_stack_profile(int (*stack_profile_json)(char *buffer, std::size_t size));
// The Vulkan renderer's timing ring: the newest `max` records as a JSON list.
void debug_server_set_vk_perf(int (*vk_perf_json)(char *buffer, int size, int max));
// The host's stack profile as JSON; its length, 0 while none is lent.
int debug_server_stack_profile_json(char *buffer, std::size_t size);
int ce_profile_json(char *buffer, std::size_t size);
u64 debug_server_frame();

// ---- State around the machine ----
struct DebugNetplayStatus {
    int active, host, rollback, max_players, players, remote_lead, desync;
    u32 tick, resolved_through, desync_tick;
    u64 local_hash, remote_hash;
    char architecture[32], stall[64];
};
// What the host lends for savestates, mod commands and counters and the
// resident packs; unset entries refuse or answer empty.
struct DebugStateHost {
    // 1 filed, 0 refused, -1 refused as a netplay guest.
    int (*savestate_request)(int load, int slot);
    void (*savestate_status_json)(char *buffer, std::size_t size);
    int (*mod_run_command)(const char *name, const char *arguments, char *reply, int reply_size);
    int (*mod_counters)(const char **names, u64 *values, u64 *last_frames, int capacity, u64 *overflow);
    // 1 when the text fitted.
    int (*resident_status_json)(char *buffer, std::size_t size);
    int (*resident_events_json)(char *buffer, std::size_t size, u64 frame_lo, u64 frame_hi, u32 max);
    void (*rewind_status)(int *enabled, int *open, int *title_blocked, int *snaps);
    void (*netplay_status)(DebugNetplayStatus *out);
    // The persistent game options as one JSON value; the length the whole
    // text needs (at or above size when it was cut).
    int (*game_options_json)(char *buffer, std::size_t size);
    // The text translation's named report as one JSON value; its length,
    // negative on failure.
    int (*xlate_json)(const char *sub, char *buffer, int size);
    // The FMV skip configuration: auto-skip switch, movie total-table and
    // movie-id words, the no-XA hold and the file they came from (null for
    // none); each pointer may be null.
    void (*fmv_config)(int *auto_skip, u32 *total_table, u32 *movie_id, int *no_xa_hold, const char **path);
};
void debug_server_set_state_host(const DebugStateHost *host);

// One record of the guest card manager's trace: where the guest stood and
// 24 words of its state. Nothing records yet, so the ring stays empty.
inline constexpr int DEBUG_CARD_MGR_RAM_WORDS = 24;
struct DebugCardMgrEntry {
    u64 seq;
    u8 src;
    u32 rep, frame, func, pc, ra, a0, a1, a2, a3, v0, t0, t1;
    u32 ram[DEBUG_CARD_MGR_RAM_WORDS];
};
void debug_card_mgr_trace_record(const DebugCardMgrEntry &entry);

// What the host lends for its audio output: the turbo audio sink (enable 0
// or 1 sets it; the flag, with whether it drains now and the SPU frames it
// discarded) and the output figures (whether output runs). Unset: zeros.
struct DebugAudioHost {
    int (*turbo_audio_sink)(int enable, int *active, u64 *discarded_frames);
    int (*audio_out_stats)(double *fill_ms, double *target_ms, u64 *underruns, u64 *overflow_drops, double *correction,
                           int *legacy, int *host_rate);
};
void debug_server_set_audio_host(const DebugAudioHost *host);

// ---- Host control and input overrides ----
// What the host lends for its own input and pauses; unset entries refuse.
struct DebugHostControl {
    int (*push_key)(const char *name, int down, u16 mod);  // 1 when queued
    int (*push_button)(const char *name, int down);
    int (*push_mouse)(float x, float y, float wheel);
    int (*pause_push)(const char *name);  // 1 when pushed
    void (*pause_pop)();
    int (*pause_depth)();
    // The in-game menu host's members without braces; their length.
    int (*menu_host_json)(char *buffer, std::size_t size);
    // Turbo during disc loads: enable 0 or 1 sets it; the flag, with the
    // frames run in turbo so far.
    int (*turbo_loads)(int enable, u64 *frames);
};
void debug_server_set_host_control(const DebugHostControl *host);
// The pad word of port 1 (2) for this frame, negative for none. Advances a
// route or timed press, so the frame loop calls each once per vblank.
int debug_server_get_input_override();
int debug_server_get_input_override_port2();
// A word, analog or host-layer override, or a route, drives port 1.
int debug_server_input_override_active();
// Stored and reported, but no pad reads them yet.
int debug_server_get_axis_override(u32 *out);  // lx in the lowest byte
int debug_server_get_trigger_override(int *lt, int *rt);
int debug_server_get_host_pad(u16 *buttons, u8 *axes, u8 *lt, u8 *rt);
int debug_server_get_pad_type_override();
int debug_server_get_pad_connected_override(int index);
int debug_server_turbo_enabled();
// The quiet-FMV flag: set only when on and PSX_DEBUG_FMV_QUIET allows it
// (unset or not starting with "0"); the flag. Nothing consults it yet.
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();
// A savestate has just been loaded: starts a route waiting for one. 1 when a
// pending fingerprint reset was done.
int debug_server_note_savestate_loaded();

// ---- Serial port ----
// The serial port's register-write hook; it records nothing, so the
// control-register trace stays empty.
void debug_server_log_sio_write(u32 address, u32 value, u32 width);
// The serial PC ring for a freeze dump: always "[]", as the ring is not kept.
void debug_server_freeze_dump_sio_pc_json(std::FILE *file, int limit);

// ---- Function-entry hooks ----
// The call-entry hook; nothing records through it yet.
void debug_server_log_call_entry_cpu(CPUState *cpu, u32 func, u32 depth);
// The store compiled functions make at entry (g_psx_last_fn_entry).
void debug_server_log_call_entry_fn(u32 func);
// The newest entry records (up to count) as a JSON array; [] when none.
void debug_server_freeze_dump_fn_entry_json(std::FILE *file, int count);
// Guest thread events and state restores, called by the runtime; they record
// nothing yet, so their traces stay empty.
void debug_server_log_thread_event(u32 kind, CPUState *cpu, u32 current_tcb, u32 target_tcb, u32 target_pc);
void debug_server_log_restore_event(u32 kind, u32 cpu_pc, u32 jump);
// The newest count records of the thread and restore traces as JSON arrays
// (oldest first; [] when none). A null file writes nothing.
void debug_server_freeze_dump_thread_trace_json(std::FILE *file, int count);
void debug_server_freeze_dump_restore_trace_json(std::FILE *file, int count);
// The interpreter's block log as a JSON array of at most one entry.
void debug_server_freeze_dump_dirty_block_json(std::FILE *file, int max);
// The common selection of the entry and exit dumps; the clamped count.
int fn_dump_parse(const char *request, u64 total, u64 *seq_lo, u64 *seq_hi, u32 *addr_lo, u32 *addr_hi, int *count);

// ---- Frame records ----
// The per-frame recorder, run by the host once per vblank while the server
// runs: records frame F (the counter) into the frame history and the display
// and fingerprint rings, then advances the counter to F + 1.
void debug_server_record_frame();
// The renderer's copy of VRAM (1024 x 512 words) for the display ring: 1 when
// it filled out; unset or 0, the ring copies the GPU core's VRAM.
void debug_server_set_vram_peek(int (*peek)(int x, int y, int w, int h, u16 *out));
// The newest max retained frame records as a JSON array; [] when none. A
// null file writes nothing.
void debug_server_freeze_dump_frame_history_json(std::FILE *file, int max);
// The dirty-break latch: 1 when target lies in the armed range, which then
// latches the hit with the context's registers and disarms. Nothing calls it.
int debug_server_dirty_break_maybe_pause(u32 target, const CPUState *context);

// ---- Access record ----
// A guest word read of main RAM at offset while the read watch is on; kept
// when it lies in the watched range during the armed frame.
void debug_server_trace_ram_read_watch(u32 offset, u32 value);

// ---- I/O registers, calls and probes ----
// The memory map's register write and read hooks and the call-focus store's
// probe hooks; none records yet, so their stores stay empty.
void debug_server_trace_mmio_write(u32 address, u32 value, u32 width);
void debug_server_trace_mmio_read(u32 address, u32 value, u32 width);
void debug_server_log_probe();
void debug_server_cyc_observe();

// ---- Write traces ----
// The write-path hook; it records nothing yet, so the write stores stay empty.
void debug_server_trace_write_check();
// The newest max records of the write trace and the all-writes ring as JSON
// arrays (oldest first; [] when none). A null file writes nothing.
void debug_server_freeze_dump_wtrace_json(std::FILE *file, int max);
void debug_server_freeze_dump_wtrace_all_json(std::FILE *file, int max);

// ---- Memory writes and watchpoints ----
// Writes the request's "hex" bytes at its "addr" within main RAM, all or none;
// null on success, else why not.
const char *debug_bulk_write(const char *request);
// Reports watched bytes that changed; only to a persistent client, which this
// server never has, so nothing calls it.
void debug_server_check_watchpoints();

// ---- Replies, usable only inside a command ----
void debug_server_send_line(const char *text);
void debug_server_send_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Network statistics ----
u64 debug_server_get_tcp_stall_ms();
u64 debug_server_get_tcp_drops();
int debug_server_is_connected();

// ---- Request fields (text search, no JSON parser) and JSON writing ----
int json_get_int(const char *text, const char *key, int fallback);
// Fills out and returns it; null when the key is absent.
char *json_get_str(const char *text, const char *key, char *out, std::size_t capacity);
// The same value read whole, never cut to a buffer (a path a client names):
// 1 with the text in *out, 0 when the key is absent (*out empty).
int json_get_text(const char *text, const char *key, std::string *out);
void json_escape_string(char *out, std::size_t capacity, const char *text);
void append_word_array(char *buffer, std::size_t capacity, std::size_t *position, const u32 *words, std::size_t count);
// A hexadecimal request field ("addr", "val"): 1 with the value, 0 when absent.
int json_get_hex(const char *text, const char *key, u32 *value);
// A 32-bit request field read strictly. Base 16: "0x" optional, one to eight
// digits; base 0: decimal, "0x" hexadecimal or leading-0 octal, the whole text.
// 1 with the value, 0 when absent, -1 when unreadable.
int json_get_u32_strict(const char *text, const char *key, int base, u32 *value);

// Runs one request line as the emulation thread would, replies collected into
// out (the fuzz target and tests drive it without a socket).
void debug_server_run_request(const char *request, std::string *out);
// The command table's names in table order for tests; null past the end.
const char *debug_server_command_name(int index);
// Tests see every request field a handler looks up (null: none).
void debug_server_set_field_probe(void (*probe)(const char *key));
// A line starting with '{' that is one whole JSON object, or a bare command
// word: empty. Otherwise why not, naming the byte ("unterminated string at byte 9").
std::string debug_request_syntax_error(const char *line);

// How long the I/O thread waits for the emulation thread before it answers
// busy (30 s; tests shorten it).
void debug_server_set_reply_timeout_ms(int milliseconds);
