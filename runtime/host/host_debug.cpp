/*
 * Connects the debug server, the crash and freeze watchers, the diagnostic reports and the trace
 * rings to the running program. The attach functions at the end fill tables of function pointers,
 * and the small functions before them are adapters that gather figures from the CPU, GPU, CD,
 * overlay and netplay modules into the plain records those tables use. Control therefore comes
 * back later, through the pointers, when a tool or report asks. Tables handed over by address are
 * static, so they outlive the attach call. Arming the boot traces is a separate step driven by the
 * boot settings.
 */
#include "host_debug.h"

#include <fmt/core.h>

#include <SDL3/SDL_timer.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "audio_trace.h"
#include "cdrom.h"
#include "cpu_state.h"
#include "crash_trace.h"
#include "debug_dispatch_rings.h"
#include "debug_gl_host.h"
#include "debug_recorders.h"
#include "debug_server.h"
#include "device_trace.h"
#include "event_ring.h"
#include "gpu_services.h"
#include "gpu_timeline.h"
#include "latency_ring.h"
#include "parity_trace.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "freeze_heartbeat.h"
#include "config_apply.h"
#include "game_options.h"
#include "text_xlate.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "gpu_hd_textures.h"
#include "hd_textures_session.h"
#include "host_dynres.h"
#include "host_env.h"
#include "host_frame_diag.h"
#include "host_input_services.h"
#include "host_pacing.h"
#include "host_pause.h"
#include "host_present.h"
#include "host_state.h"
#include "host_time.h"
#include "idle_skip.h"
#include "interrupt_delivery_diag.h"
#include "iso.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_netplay.h"
#include "render_thread.h"
#include "runtime_diag.h"
#include "mod_resident.h"
#include "mod_services.h"
#include "savestate.h"
#include "host_frame.h"
#include "host_resolution.h"
#include "host_acceleration.h"
#include "host_audio.h"
#include "overlay_loader.h"
#include "psx_rewind.h"
#include "scheduler.h"
#include "render_pass.h"
#include "spu_shadow.h"
#include "savestate_menu.h"
#include "host_video.h"
#include "video_telemetry.h"
#include "host_output.h"
#include "host_mod_setters.h"
#include "host_osd.h"
#include "host_window.h"
#include "host_aspect.h"
#include "host_services.h"
#include "host_span_ring.h"
#include "psx_openxr.h"
#include "psx_bios_module.h"
#include "psx_ports.h"
#include "session_control.h"
#include "sio.h"

// Set by the program's build identity unit; absent in tests linking the host.
extern const char vx_build_revision[] __attribute__((weak));
// A weak symbol that nothing defines has a null address, which is what build_text tests before it
// prints either string.
extern const char vx_build_time[] __attribute__((weak));

namespace {

// Adapts the hook to the recorder: the kind moves from first argument to last, and the debug
// server's current frame, cut to 32 bits, is added.
void segment_miss_hook(int kind, u32 address, u32 canonical, u32 ra, u32 sp) {
    psx_segment_miss_record_kind(address, canonical, ra, sp, static_cast<u32>(debug_server_frame()), static_cast<u32>(kind));
}

// Returns 1 when a frame was recorded and 0 when the server is not running, in which case the
// recorder is not called.
int record_frame_while_running() {
    int running = 0;
    debug_server_get_status(&running, nullptr, nullptr);
    if (!running) return 0;
    debug_server_record_frame();
    return 1;
}

// The display ring reads the OpenGL surface when that renderer draws.
int peek_renderer_vram(int x, int y, int w, int h, u16 *out) {
    // With another renderer active this answers 0 and leaves the output buffer untouched.
    return g_gl_active ? gl_renderer_fbo_peek_deferred(x, y, w, h, out) : 0;
}

// The instruction count is cut to 32 bits, and the slot's third argument is dropped in favour of a
// constant 0.
void stamp_frame(u32 frame, u64 dirty_insns, int) { host_frame_stamp(frame, static_cast<u32>(dirty_insns), 0); }

// The debug pad words of this frame, read once per vblank: the getters spend
// a frame of a timed press or route.
int debug_pad_overrides(u32 *port1_word, u32 *port2_word) {
    // Both ports are read before anything is decided, so a timed press on port 2 advances even
    // while port 1 has no override. The result speaks for port 1 alone. A negative reading is
    // still stored as a word: -1 becomes 0xFFFFFFFF.
    const int port1 = debug_server_get_input_override();
    const int port2 = debug_server_get_input_override_port2();
    *port1_word = static_cast<u32>(port1);
    *port2_word = static_cast<u32>(port2);
    return port1 >= 0 ? 1 : 0;
}

// A tool's quit and a signal end the run like closing the window: cards and options are saved.
void exit_after_shutdown(int code) { host_quit(nullptr, code); }

// What the post-load probe shows of one VBlank; the present counters are
// taken (and zeroed) here, so each line holds that VBlank's figures.
// A guest word for a diagnostic: memory only, so a wild pointer reads 0
// instead of touching a device register.
u32 probe_peek_word(u32 address) {
    u8 bytes[4]{};
    // An address that is not a multiple of 4, or a read that yields fewer than 4 bytes, gives 0,
    // so a 0 in the sample can mean either a zero word or an unreadable one.
    if ((address & 3u) || crash_peek_guest(address, bytes, 4) != 4) return 0;
    // Puts the word together lowest byte first, whatever the host's own byte order: the bytes 10
    // 20 00 80 (hex) give 0x80002010.
    return u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
}

// Fills one sample from many modules in turn. Parts that depend on a CPU pointer, on OpenGL or on
// a display size are skipped when that is missing, and their fields then keep what the caller put
// there, so the caller should pass a cleared sample.
void probe_sample(PostLoadProbeSample *sample) {
    if (const CPUState *cpu = debug_cpu_ptr) {
        sample->live = cpu->pc;
        // MIPS numbering: general register 31 is the return address and 28 the global pointer;
        // coprocessor 0 register 12 is the status and 13 the cause.
        sample->ra = cpu->gpr[31];
        sample->sr = cpu->cop0[12];
        sample->cause = cpu->cop0[13];
        const u32 gp = cpu->gpr[28];
        sample->gp9f8 = int(probe_peek_word(gp + 0x9F8u));
        sample->gpa48 = int(probe_peek_word(gp + 0xA48u));
        // Follows two pointers: the word at 0x80000108 gives the pcb, and the first word there
        // gives the tcb. A pcb of 0 ends the walk, so that address 0 is not read as if it held a
        // tcb.
        const u32 pcb = probe_peek_word(0x80000108u);
        sample->tcb = pcb ? probe_peek_word(pcb) : 0;
    }
    sample->irq_pc = psx_last_irq_check_pc();
    sample->resume = psx_compiled_irq_resume_pc();
    sample->func = g_debug_current_func_addr;
    sample->store = g_debug_last_store_pc;
    sample->idle = g_idle_skip_last_pc;
    u64 cooldown = 0;
    psx_get_freeze_diag(nullptr, nullptr, &sample->exc, &cooldown, nullptr, nullptr);
    // The 64-bit count is capped before it is narrowed. Without the cap a value such as 0x80000000
    // would show as a negative int.
    sample->cool = int(std::min<u64>(cooldown, 0x7FFFFFFF));
    sample->istat = g_i_stat;
    sample->imask = g_i_mask;
    PsxInterruptStats irq{};
    psx_interrupt_stats(&irq);
    sample->vb_raised = irq.vblank_raises;
    sample->vb_delivered = irq.vblank_deliveries;
    sample->vb_acked = g_vblank_ack_count;
    DirtyRamDispatchStats dirty{};
    dirty_ram_dispatch_stats(&dirty);
    sample->dirty_blocks = dirty.blocks_run;
    sample->dirty_insns = g_dirty_ram_insns_run;
    sample->dirty_pumps = dirty.pump_count;
    sample->stores = g_guest_store_count;
    sample->idle_skips = g_idle_skip_count;
    sample->idle_cycles = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&sample->horizon_hits, &sample->horizon_cycles);
    sample->unit = int(overlay_loader_call_unit_depth());
    sample->disp = g_psx_dispatch_depth;
    PsxInterruptCheckPathDiag paths{};
    psx_interrupt_check_path_diag(&paths);
    // The position in this array is the only label these counters have in the sample, so whatever
    // prints chk has to follow the same order.
    const u64 chk[] = {paths.entry, paths.fast_sr, paths.fast_none, paths.quick, paths.eval, paths.deliveries};
    std::copy(std::begin(chk), std::end(chk), sample->chk);
    // Native code's check-ins: the skips by step in order, then those that entered delivery.
    u64 *ci = sample->ci;
    overlay_loader_get_ci_skip_diag(&ci[0], &ci[1], &ci[2], &ci[3], &ci[4], &ci[5]);
    // Taken on OpenGL alone; with another renderer skip, swap and dirty_marks stay as they came
    // in.
    if (g_gl_active) {
        gl_renderer_present_probe_take(&sample->skip, &sample->swap, &sample->dirty_marks, nullptr);
    }
    sample->force = s_force_present_after_load;
    GpuDisplayInfo display{};
    gpu_get_display_info(&display);
    sample->fb_width = u32(display.width);
    sample->fb_height = u32(display.height);
    sample->fb_x = u32(display.x);
    sample->fb_y = u32(display.y);
    sample->display_off = display.disabled;
    sample->depth24 = display.depth24;
    // An empty display rectangle is not put to the renderer, and rect_dirty then keeps its
    // incoming value.
    if (g_gl_active && display.width > 0 && display.height > 0)
        sample->rect_dirty = gl_renderer_present_rect_dirty(display.x, display.y, display.width, display.height);
    sample->gp0_total = gpu_get_gp0_count();
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    sample->cd_pending = int(cd.pending_active);
    sample->cd_command = cd.pending_cmd;
    sample->cd_delay = int(cd.pending_remaining);
    sample->cd_reading = cd.reading;
    sample->cd_read_delay = int(cd.read_delay);
    sample->cd_xa = cdrom_xa_stream_active();
    sample->cd_wait = cdrom_savestate_cd_wait_active();
    sample->cd_boost = cdrom_savestate_boost_vblanks_remaining();
    sample->cycles = psx_get_cycle_count();
    sample->host_ms = double(psx_host_mono_ms());
    sample->adv_services = g_plp_svc_calls;
}

void savestate_status(RuntimeDiagSavestateStatus *status) {
    SavestateStatus state{};
    savestate_get_status(&state);
    status->generation = state.generation;
    // Operation 1 is a load; other codes are reported as not a load. Read this together with the
    // generation and last_ok to tell what the last operation came to.
    status->last_was_load = state.last_op == 1 ? 1 : 0;
    status->last_ok = state.last_ok ? 1 : 0;
    status->slot = state.last_slot;
}

// Returns the length of the text written. The early return covers a buffer that cannot hold even a
// terminator, where strlen would have nothing valid to scan.
int savestate_status_members(char *buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    savestate_status_json(buffer, size);
    return int(std::strlen(buffer));
}

void render_thread_stats(HostRenderThreadStats *stats) {
    RtStats rt{};
    rt_get_stats(&rt);
    stats->running = rt.running;
    stats->busy_ns = rt.busy_ns;
    // Three separate waits, for the frame, for space and for acquiring, are added into one figure,
    // so the report can weigh waiting against busy time but cannot tell which wait grew.
    stats->wait_ns = rt.frame_wait_ns + rt.space_wait_ns + rt.acquire_ns;
}

// Dirty-RAM figures; the overlay loader's stay 0 until it exists.
// What the readiness receipt and the status line read of the headset session.
void openxr_diag_stats(RuntimeDiagOpenXrStats *out) {
    PsxOpenXrStats stats{};
    psx_openxr_stats(&stats);
    out->session_generation = stats.session_generation;
    out->submitted_session_generation = stats.submitted_session_generation;
    // Whether the session is active comes from its own query and not from the stats record filled
    // above, so the two are read one after the other.
    out->active = u32(psx_openxr_session_active());
    out->running = stats.running;
    out->tracking = stats.tracking;
    out->submitted = stats.submitted;
    out->empty = stats.empty;
    out->failures = stats.failures;
}

void perf_counters(RuntimePerfSnapshot *snapshot) {
    DirtyRamDispatchStats dispatch{};
    dirty_ram_dispatch_stats(&dispatch);
    // The instruction count is a running global, while the dispatch count comes from the
    // dispatcher's stats record.
    snapshot->dirty_insns = g_dirty_ram_insns_run;
    snapshot->dirty_dispatches = dispatch.window_dispatches;
}

void audio_stats(RuntimeDiagAudio *out) {
    out->spu_samples = audio_trace_tap_total(0);
    // The report has no field for the target fill, the legacy flag or the host rate, so null is
    // passed in their places.
    psx_audio_out_stats(&out->fill_ms, nullptr, &out->underruns, &out->overflows, &out->correction, nullptr, nullptr);
}

// The upload path times with SDL's counter; the report reads the host's.
void gl_upload_totals(u64 totals[6]) {
    gl_renderer_runtime_diag(totals);
    const u64 from = SDL_GetPerformanceFrequency(), to = psx_host_perf_frequency();
    // Equal rates need no conversion, and a source rate of 0 would be a division by zero below; in
    // both cases the totals stay in the units they came in.
    if (from == 0 || from == to) return;
    // Entries 3 to 5 alone are times; the first three are left as they are. The product is formed
    // in 128 bits because ticks times frequency outgrows 64 bits: with a target of 1,000,000,000
    // per second that happens above about 18.4 billion ticks. As an example, 3,000,000 ticks at
    // 1,000,000,000 per second become 30,000 at 10,000,000.
    for (int i = 3; i < 6; ++i) totals[i] = u64((unsigned __int128)totals[i] * to / from);
}

// Joins two sources: the pair counts and times come from the stereo renderer, the verify figures
// from the render passes.
void vr_stats(RuntimeDiagVr *out) {
    RenderStereoStats stereo{};
    render_stereo_get_stats(&stereo);
    RenderPassStats passes{};
    render_pass_get_stats(&passes);
    out->pairs = stereo.pairs;
    out->shed = stereo.shed;
    out->avg_pair_ms = stereo.avg_pair_ms;
    out->last_pair_ms = stereo.last_pair_ms;
    out->verify = passes.verify_checks;
    out->mismatch = passes.verify_mismatch;
}

void spu_hq(RuntimeDiagSpuHq *out) {
    ShadowInfo info{};
    spu_shadow_get_info(&info);
    out->enabled = info.enabled;
    out->proven = info.proven;
    out->reverts = info.reverts;
    out->correlation = info.correlation;
    out->level_ratio = info.level_ratio;
    out->gain = info.gain;
}

// With frame interpolation on OpenGL: the presents per second asked for, else the panel's.
double display_rate() {
    // 0.0 stands for no interpolated rate, because interpolation is off or another renderer draws.
    // Otherwise a setting below 1 means the panel's rate: 0 on a 59.94 Hz panel gives 59.94, while
    // 120 gives 120.
    if (!g_frame_interpolation || !g_gl_active) return 0.0;
    return g_frame_interpolation_fps >= 1 ? double(g_frame_interpolation_fps) : g_host_refresh_hz;
}

int dynres_level() {
    GlDynresStats stats{};
    gl_renderer_dynres_stats(&stats);
    return stats.current;
}

// "64dff48 (Nov  9 2026 00:00:51)"; the program alone carries a revision.
const char *build_text() {
    // Static, because the pointer is handed out and kept after the return. Text beyond 95
    // characters is cut by snprintf, and a program without the build symbols reads "unknown (?)".
    static char text[96];
    std::snprintf(text, sizeof text, "%s (%s)", vx_build_revision ? vx_build_revision : "unknown",
                  vx_build_time ? vx_build_time : "?");
    return text;
}

// The always-on rings that devices, renderers and the frame loop feed.
void attach_trace_rings(HostServices &services) {
    services.latency_ring_mark = latency_ring_mark;
    services.latency_ring_set_present_mode = latency_ring_set_present_mode;
    services.latency_ring_frame_begin = latency_ring_frame_begin;
    services.latency_ring_restamp_input = latency_ring_restamp_input;
    services.latency_ring_set_backend = latency_ring_set_backend;
    g_gpu_services.event_ring_record_aux = event_ring_record_aux;
    // The same recorder goes into two tables. This slot passes signed arguments, so a wrapper
    // converts them; the hook table takes the function directly. Negative values keep their bit
    // pattern.
    g_gpu_services.gpu_timeline_note = [](int kind, s32 a, s32 b) { gpu_timeline_note(u32(kind), u32(a), u32(b)); };
    g_psx_hooks.gpu_timeline_note = gpu_timeline_note;
}

int load_transition_for_debug(u64 sequence, DebugLoadTransition *out) {
    LoadTransitionEntry entry{};
    // An entry the ring cannot supply gives 0 and leaves the output alone. The copy below goes by
    // position, so the order of DebugLoadTransition's fields and of this list must change
    // together.
    if (!load_transition_get(sequence, &entry)) return 0;
    *out = {entry.frame, entry.ticks_ms, entry.cd_data_read, entry.loading, entry.turbo, entry.load_run};
    return 1;
}

int turbo_loads(int enable, u64 *frames) {
    // 0 and 1 set the switch; other values, such as -1, leave it alone and just read it back. The
    // result is the setting after the call.
    if (enable == 0 || enable == 1) g_turbo_loads_enabled = enable;
    *frames = g_turbo_loads_frames;
    return g_turbo_loads_enabled;
}

int savestate_for_debug(int load, int slot) {
    // In a netplay session the request goes through the netplay layer, and from the host alone: a
    // guest gets -1 and nothing is requested. Otherwise 1 means the request was accepted and 0
    // that it was refused.
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) return -1;
        return (load ? psx_netplay_request_load(slot) : psx_netplay_request_save(slot)) ? 1 : 0;
    }
    return (load ? savestate_request_load(slot) : savestate_request_save(slot)) ? 1 : 0;
}

int mod_counters_for_debug(const char **names, u64 *values, u64 *last_frames, int capacity, u64 *overflow) {
    return psx_mod_counters_snapshot(names, values, last_frames, capacity, overflow);
}

int resident_events_for_debug(char *buffer, std::size_t size, u64 frame_lo, u64 frame_hi, u32 max) {
    return psx_resident_events_json(buffer, size, frame_lo, frame_hi, max);
}

int turbo_audio_sink_for_debug(int enable, int *active, u64 *frames) {
    // Works like turbo_loads: a value other than 0 or 1 is a plain query. The setting returned is
    // separate from the active flag, which tells whether this frame's sound is being discarded.
    if (enable == 0 || enable == 1) g_turbo_audio_sink_enabled = enable;
    *active = g_turbo_audio_sink_active;
    *frames = g_turbo_audio_sink_frames;
    return g_turbo_audio_sink_enabled;
}

void rewind_status_for_debug(int *enabled, int *open, int *title_blocked, int *snaps) {
    *enabled = psx_rewind_enabled();
    *open = psx_rewind_is_open();
    *title_blocked = psx_rewind_title_blocked();
    *snaps = psx_rewind_snap_count();
}

// The transport keeps no desync tick or hashes: they stay 0.
void netplay_status_for_debug(DebugNetplayStatus *out) {
    out->active = psx_netplay_active();
    out->host = psx_netplay_is_host();
    out->rollback = psx_netplay_rollback_mode() ? 1 : 0;
    psx_netplay_diag_snapshot(out->architecture, sizeof out->architecture, &out->max_players, &out->players);
    int lead = 0;
    // One call supplies the stall text, the tick and the lead, so the three describe the same
    // wait.
    psx_netplay_admit_wait_info(out->stall, sizeof out->stall, &out->tick, &lead);
    out->remote_lead = lead;
    out->resolved_through = psx_netplay_resolved_through();
    out->desync = psx_netplay_input_desync();
}

// The debug server's pictures read the CPU-side VRAM: the active renderer
// brings it up to date first.
void sync_renderer_vram() {
    // The table is looked up on each call, and a renderer is asked when it is both active and has
    // filled its slot. A renderer without a sync function is passed over, and the CPU-side copy is
    // then read as it stands.
    const HostServices &services = host_services();
    if (g_gl_active && services.gl_renderer_sync_cpu) services.gl_renderer_sync_cpu();
    if (g_vk_active && services.vk_renderer_sync_cpu) services.vk_renderer_sync_cpu();
}

void video_figures_for_debug(DebugVideoFigures *out) {
    out->dynamic = g_dynres.enabled ? 1 : 0;
    out->level = dynres_level();
    out->floor = g_dynres.floor;
    GlScaleInfo scale{};
    // Tells the reader whether gl_fields holds anything. At 0 the array is not written, so this
    // flag has to be checked first.
    out->gl_info = g_gl_active && gl_renderer_scale_info(&scale) ? 1 : 0;
    if (out->gl_info) std::copy(std::begin(scale.fields), std::end(scale.fields), out->gl_fields);
    // Reads 0 when OpenGL is not active, without asking the renderer.
    out->gl_swap_interval = g_gl_active ? gl_renderer_get_swap_interval() : 0;
    psx_video_resolution_info(&out->preset, &out->reference_lines, &out->requested_scale, &out->hidpi, &out->window_w,
                              &out->window_h, &out->drawable_w, &out->drawable_h);
}

int present_ring_for_debug(u64 seq, DebugPresentEvent *out) {
    PresentRingEntry e{};
    // A sequence number the ring cannot supply returns 0 with the output untouched. As with the
    // load transitions, the values below are matched to the record's fields by position.
    if (!present_ring_get(seq, &e)) return 0;
    *out = {e.frame,        e.display_width,    e.present_height,  e.present_width,    e.nw_extra,
            e.kind,         e.wide_fallback,    e.ws_game_mode,    e.ws_native_43,     e.frames_since_ws_tag,
            e.ws_gte_vertices, e.ws_overlay_prims, e.ws_backdrop_veto};
    return 1;
}

void present_shot_status_for_debug(u32 *seq, int *wrote, std::string *error) {
    *seq = present_shot_seq();
    *wrote = present_shot_ok() ? 1 : 0;
    // A successful shot clears the caller's string, so the text of an earlier failure does not
    // linger. The caller may pass null when it does not want the reason.
    if (error) *error = *wrote ? std::string() : present_shot_error();
}

// Headless runs and the Vulkan presenter take no present-time screenshots.
int present_shot_for_debug(const char *path, std::string *where) { return present_shot_request_at(path, where); }

void halt_render_thread_for_debug(const char *operation) {
    // Passes the name of the operation on to the OpenGL renderer; with another renderer active
    // there is nothing to do here.
    if (g_gl_active) gl_renderer_direct_access(operation);
}

// The FMV settings come from the active game description.
void debug_get_fmv_config(int *auto_skip, u32 *total_table, u32 *movie_id, int *no_xa_hold, const char **path) {
    // Static so that the pointer handed out survives the return. The next call assigns the string
    // again, so a caller that needs the path for longer has to copy it. Output arguments may be
    // null, and an empty path is reported as null.
    static std::string config_path;
    config_path = g_active_config_path.string();
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (total_table) *total_table = u32(g_fmv_skip_total_table);
    if (movie_id) *movie_id = u32(g_fmv_skip_movie_id);
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (path) *path = config_path.empty() ? nullptr : config_path.c_str();
}

// The OpenGL renderer's options, rings and probes as the debug commands see
// them; the renderer's own types stay on this side.
void attach_gl_tools() {
    // One table for the life of the program, handed over at the end once its slots are filled. A
    // renderer function whose signature fits goes in directly; a lambda stands where the
    // renderer's own record has to be copied into the debug server's.
    static DebugGlHost gl{};
    gl.set_dithering = gl_renderer_set_dithering;
    gl.dithering = gl_renderer_dithering;
    gl.set_texture_lod = gl_renderer_set_texture_lod;
    gl.texture_lod = gl_renderer_texture_lod;
    gl.anisotropy = gl_renderer_anisotropy;
    gl.set_accurate_blending = gl_renderer_set_accurate_blending;
    gl.accurate_blending = gl_renderer_accurate_blending;
    gl.set_texwin_batch = gl_renderer_set_texture_window_batching;
    gl.texwin_batch = gl_renderer_get_texture_window_batching;
    gl.set_wide_fast = gl_renderer_set_wide_fast;
    gl.wide_fast = gl_renderer_get_wide_fast;
    gl.set_ws_ablate = gl_renderer_set_ws_ablate;
    gl.ws_ablate = gl_renderer_get_ws_ablate;
    gl.set_fmv_chroma = gl_renderer_set_fmv_chroma_smoothing;
    gl.fmv_chroma = gl_renderer_fmv_chroma_smoothing;
    gl.fmv_chroma_frames = gl_renderer_fmv_chroma_frames;
    gl.set_post_aa = gl_renderer_set_post_aa;
    gl.post_aa = gl_renderer_post_aa;
    gl.post_aa_passes = gl_renderer_post_aa_passes;
    gl.post_aa_gpu_us = gl_renderer_post_aa_gpu_us;
    gl.bloom_debug = [](float strength, float threshold, DebugGlBloom *out) {
        BloomDebug bloom{};
        gl_renderer_bloom_debug(strength, threshold, 0, &bloom);
        *out = {bloom.strength,        bloom.threshold,         bloom.runs,         bloom.samples, bloom.mean_us,
                bloom.generated_mean_us, bloom.generated_samples, bloom.reused_passes};
    };
    gl.set_scanlines = psx_video_set_scanlines;
    gl.scanlines = psx_video_get_scanlines;
    gl.set_post_shader = gl_renderer_set_post_shader;
    gl.post_shader_loaded = gl_renderer_post_shader_loaded;
    gl.post_shader_debug = gl_renderer_post_shader_debug;
    gl.interp = [](DebugGlInterp *out) {
        // Two renderer queries fill one record: the first gives the state, the rates and the
        // swaps, the second what is known of the source frames.
        gl_renderer_interpolation_diag(&out->enabled, &out->suspended, &out->history, &out->host_hz, &out->target_hz,
                                       &out->swaps);
        gl_renderer_interpolation_source_diag(&out->source, &out->flip_period, &out->captures, &out->duplicates);
    };
    gl.coh_total = gl_renderer_coh_total;
    gl.coh_get = [](u64 sequence, DebugGlCoherence *out) {
        GlCoherenceRecord record{};
        if (!gl_renderer_coh_get(sequence, &record)) return 0;
        *out = {record.frame, record.kind, record.x0, record.y0, record.x1, record.y1};
        return 1;
    };
    gl.present_total = gl_renderer_pres_total;
    gl.present_get = [](u64 sequence, DebugGlPresent *out) {
        GlPresentProbe probe{};
        if (!gl_renderer_pres_get(sequence, &probe)) return 0;
        out->frame = probe.frame;
        out->ticks = probe.ticks;
        out->kind = probe.kind;
        // These copies are sized by the destination, so the debug record's arrays must not be
        // larger than those of the probe; enlarging one side means enlarging both.
        std::memcpy(out->window, probe.window, sizeof out->window);
        out->gl_error = probe.gl_error;
        std::memcpy(out->vram, probe.vram, sizeof out->vram);
        std::memcpy(out->picture, probe.picture, sizeof out->picture);
        std::memcpy(out->surface, probe.surface, sizeof out->surface);
        out->surface_read = probe.surface_read;
        return 1;
    };
    gl.ticks_ms = [] { return u32(SDL_GetTicks()); };
    gl.fbo_peek = gl_renderer_fbo_peek;
    gl.diag = gl_renderer_diag;
    gl.vram_diff = gl_renderer_vram_diff;
    gl.perf_aggregate = [](int wide, double v[18]) {
        GlPerfAggregate aggregate{};
        const int used = gl_renderer_perf_aggregate(wide, &aggregate);
        // Sized by the source here, because v is a plain pointer despite its written bound and
        // sizeof v would give a pointer's size. The aggregate must not hold more than the 18
        // doubles the caller provides.
        std::memcpy(v, aggregate.v, sizeof aggregate.v);
        return used;
    };
    gl.perf_prim_split = gl_renderer_perf_prim_split;
    gl.batch_diag = gl_renderer_batch_diag;
    gl.render_thread_sync = halt_render_thread_for_debug;
    gl.cadence_json = psx_video_telemetry_cadence_json;
    gl.frame_gen_json = gl_renderer_frame_gen_json;
    gl.dynres_json = psx_dynres_status_json;
    gl.fmv_hd_json = gl_renderer_fmv_hd_debug_json;
    gl.dynres_force = psx_dynres_force;
    gl.scale_steps = [](int *allocated, int *current, double *last_ms, u32 *rects) {
        GlDynresStats stats{};
        // Without OpenGL the renderer is not asked, and the four outputs take the initial values
        // of the stats record.
        if (g_gl_active) gl_renderer_dynres_stats(&stats);
        *allocated = stats.ceiling;
        *current = stats.current;
        *last_ms = stats.last_total_ms;
        *rects = stats.rect_count;
    };
    gl.step_scale_now = gl_renderer_step_internal_scale_now;
    gl.hd_configure = gpu_hd_textures_configure;
    gl.hd_set_dump = gpu_hd_textures_set_dump_enabled;
    gl.hd_reload = gpu_hd_textures_reload;
    gl.hd_diag = gpu_hd_textures_get_diag;
    gl.hd_uploads_at = gpu_hd_textures_debug_uploads_at;
    gl.passes = [](DebugGlPasses *out) {
        PassDiag diag{};
        gl_renderer_pass_diag(&diag);
        *out = {};
        out->promotions = diag.promotions;
        out->pass_presents = diag.pass_presents;
        out->blended_presents = diag.blended_presents;
        out->expired = diag.expired;
        out->late_presents = diag.late_presents;
        out->unmatched_flips = diag.unmatched_flips;
        out->early_presents = diag.early_presents;
        out->cost_us = diag.cost_us;
        out->cost_rewarms = diag.cost_rewarms;
        out->frame_images = diag.frame_images;
        out->journaled = gl_renderer_pass_journaled();
        // The call returns the number of textures and writes their size in bytes through the
        // pointer.
        out->image_textures = gl_renderer_pass_image_textures(&out->image_bytes);
        out->backups_reused = gl_renderer_pass_backups_reused();
        PassPlanDiag plan{};
        gl_renderer_pass_plan_diag(&plan);
        // Thirteen values matched by position. Several neighbours are times in milliseconds, so a
        // swapped pair would compile and quietly show under the wrong name.
        out->admission = {plan.plans,     plan.frame,    plan.zero_credit_refusals, plan.idle_ms, plan.present_ms,
                          plan.prior_pass_ms, plan.present_reserve_ms, plan.spare_ms, plan.frame_ms, plan.cost_ms,
                          plan.budget_ms, plan.wanted, plan.planned};
    };
    gl.pass_dump_arm = gl_renderer_pass_dump_arm;
    gl.pass_force_refuse = gl_renderer_pass_force_refuse;
    gl.pass_unavailable = gl_renderer_pass_unavailable;
    gl.stereo = [](DebugGlStereo *out) {
        GlStereoDiag diag{};
        gl_renderer_stereo_diag(&diag);
        *out = {diag.pair_id, diag.guest_cycle, diag.presents, diag.valid, diag.staged_mask, diag.mode, diag.width,
                diag.height};
    };
    gl.stereo_captures = [](DebugGlStereoCapture *out, int max) {
        GlStereoCaptureRecord records[100];
        // The renderer is asked for no more than the local array holds: a caller with room for 250
        // records still gets 100 at most, and one with room for 20 gets up to 20.
        const int n = gl_renderer_stereo_capture_records(records, std::min(max, 100));
        for (int i = 0; i < n; ++i) {
            out[i] = {records[i].pair_id, records[i].guest_cycle, records[i].width, records[i].height, {}};
            // An array member cannot be initialised from another array, so the offsets start out
            // zeroed by the braces above and are copied afterwards.
            std::memcpy(out[i].view_offset, records[i].view_offset, sizeof out[i].view_offset);
        }
        return n;
    };
    gl.stereo_dump_arm = gl_renderer_stereo_dump_arm;
    gl.openxr_enable = psx_mod_openxr_enable;
    gl.openxr_recenter = psx_mod_openxr_recenter;
    // The server receives the address and not a copy made here, which is why the table is static.
    debug_server_set_gl_host(&gl);
}

}  // namespace

// Run this before the service and hook slots are used. Each static table below is built on the
// first call, so calling again hands over the same addresses.
void host_attach_debug_server() {
    HostServices &services = host_services();
    services.crash_trace_install_handlers = psx_crash_trace_install_handlers;
    services.crash_trace_set_exit_origin = psx_crash_trace_set_exit_origin;
    // The hook's second argument is ignored, and the dump is given null in its place.
    g_psx_hooks.crash_trace_dump = [](const char *reason, const char *) { psx_crash_trace_dump(reason, nullptr); };
    crash_trace_set_build(build_text());
    crash_trace_set_resimulating(psx_netplay_is_resimulating);
    // The crash trace and, further down, the debug server share this handler, so a signal and a
    // tool's quit take the same way out through host_quit.
    crash_trace_set_exit_handler(exit_after_shutdown);
    services.exit_if_signalled = crash_trace_exit_if_requested;
    services.debug_server_apply_request = debug_server_apply_request;
    services.watchdog_set_host_paused = [](int paused) { freeze_heartbeat_set_paused(paused); };
    services.watchdog_beat = starvation_watchdog_heartbeat;
    services.watchdog_renderer_set_up = freeze_heartbeat_renderer_set_up;
    services.watchdog_frame_out = freeze_heartbeat_frame_out;
    // The counters go over by address, so their current values can be read later without another
    // call into the presenter.
    freeze_heartbeat_set_present_counters(&g_present_slow_count, &g_present_vsync_disabled);
    services.debug_server_shutdown = debug_server_shutdown;
    services.debug_server_poll = debug_server_poll;
    // The wrapper goes in rather than the recorder itself, because this slot also reports whether
    // a frame was recorded.
    services.debug_server_record_frame = record_frame_while_running;
    services.host_frame_stamp = stamp_frame;
    services.debug_input_overrides = debug_pad_overrides;
    services.debug_input_override_active = debug_server_input_override_active;
    // The entries of these tables are matched to fields by position. Functions of the same type,
    // such as the pause push and pop, could change places without a compiler error, so check the
    // struct when adding or moving one.
    static const DebugHostControl control = {psx_debug_push_host_key, psx_debug_push_host_button,
                                             psx_debug_push_host_mouse, psx_host_pause_push, psx_host_pause_pop,
                                             psx_host_pause_depth, psx_debug_menu_host_json, turbo_loads};
    debug_server_set_host_control(&control);
    static const DebugStateHost state = {savestate_for_debug,   savestate_status_json,    psx_mod_run_command,
                                         mod_counters_for_debug, psx_resident_status_json, resident_events_for_debug,
                                         rewind_status_for_debug, netplay_status_for_debug, game_options_debug_json,
                                         text_xlate_debug_json,   debug_get_fmv_config};
    debug_server_set_state_host(&state);
    static const DebugRendererHost renderer = {gl_renderer_get_pgxp_depth, gl_renderer_pgxp_render_stats,
                                               gl_renderer_pgxp_depth_clear_reasons, gl_renderer_batch_sites,
                                               sync_renderer_vram, gl_renderer_read_display_hires,
                                               psx_ws_set_native_wide, psx_ws_get_native_wide,
                                               gl_renderer_wide_triangle_recovery_count};
    debug_server_set_renderer_host(&renderer);
    static const DebugDisplayHost display = {video_figures_for_debug,
                                             psx_display_timing_json,
                                             psx_debug_display_aspect,
                                             psx_debug_window_size,
                                             halt_render_thread_for_debug,
                                             present_ring_total,
                                             present_ring_for_debug,
                                             present_shot_for_debug,
                                             present_shot_status_for_debug,
                                             host_osd_image,
                                             gl_renderer_render_thread_json};
    debug_server_set_display_host(&display);
    static const DebugAudioHost audio = {turbo_audio_sink_for_debug, psx_audio_out_stats};
    debug_server_set_audio_host(&audio);
    g_psx_hooks.debug_server_poll = debug_server_poll;
    // Gives the server the frame counter itself and not its value now, so it can follow the count
    // as frames pass.
    debug_server_set_frame_counter(&s_frame_count);
    debug_server_set_vram_peek(peek_renderer_vram);
    debug_server_set_exit_handler(exit_after_shutdown);
    static const DebugVideoHost video = {psx_video_current, psx_video_apply_live, psx_video_resolution_applied};
    debug_server_set_video_host(&video);
    debug_server_set_stack_profile(stack_profile_json);
    debug_server_set_vk_perf([](char *buffer, int size, int max) {
        // Looked up at the time of the request, so a Vulkan renderer that fills the slot after
        // this attach is still found. An empty slot returns 0 and leaves the buffer unwritten.
        const auto perf = host_services().vk_perf_json;
        return perf ? perf(buffer, size, max) : 0;
    });
    static const DebugOverlayHost overlays = {psx_savestate_menu_get_state, psx_savestate_menu_overlay_image,
                                              psx_rewind_is_open,           psx_rewind_title_blocked,
                                              psx_rewind_overlay_image,     load_transition_total,
                                              load_transition_for_debug};
    debug_server_set_overlay_host(&overlays);
    g_psx_hooks.record_segment_miss = segment_miss_hook;
    g_psx_hooks.unknown_dispatch_record = psx_unknown_dispatch_record;
    g_psx_hooks.event_ring_record_aux = event_ring_record_aux;
    g_psx_hooks.host_span_begin = host_span_begin;
    // The hook carries the kind as an int while the span ring takes 16 bits, so a kind has to stay
    // within 0..65535 to arrive unchanged.
    g_psx_hooks.host_span_end = [](int kind, u64 start, u32 detail) { host_span_end(u16(kind), start, detail); };
    static const PsxBiosModuleDebugSlots module_slots = {debug_server_trace_dispatch, debug_server_log_probe,
                                                         psx_segment_miss_record_kind};
    psx_bios_module_set_debug_slots(&module_slots);
    // The card watch puts its store hook in the table itself while armed.
    SioDebugHooks sio = sio_debug_hooks();
    // Starts from a copy of the table in force, changes these entries and writes the whole back.
    // Building it from nothing would drop a store hook that the card watch had already put there.
    sio.debug_server_poll = debug_server_poll;
    sio.starvation_ring_record = starvation_ring_record;
    sio.card_data_writes_arm = card_data_writes_arm;
    sio.card_read_summary_record = card_read_summary_record;
    sio.log_register_write = debug_server_log_sio_write;
    sio.event_ring_record_aux = event_ring_record_aux;
    sio_set_debug_hooks(&sio);
    attach_trace_rings(services);
    attach_gl_tools();
}

void host_apply_boot_traces(const HostEnvBoot &boot) {
    if (boot.parity_trace) {
        // The addresses and the watch list are set before arming, so that the trace does not start
        // on an earlier configuration.
        parity_trace_config(boot.parity_tcb, boot.parity_trigger, 0x88, 0, boot.parity_watch, boot.parity_watch_count);
        parity_trace_arm(1);
        fmt::print(stderr, "vexilcast: parity trace ARMED tcb=0x{:08X} trigger=0x{:08X} ({} watch)\n", boot.parity_tcb,
                   boot.parity_trigger, boot.parity_watch_count);
    }
    // Independent of the parity trace: the boot settings may ask for either one, both or neither.
    if (boot.device_trace) {
        device_trace_arm(1);
        fmt::print(stderr, "vexilcast: device-event trace ARMED\n");
    }
}

// Fills the report sources in place through references, so entries not named here keep their
// values. The functions run later, when a report is made, and the figures are those of that
// moment.
void host_attach_diagnostics() {
    RuntimeDiagSources &diag = runtime_diag_sources();
    diag.probe_sample = probe_sample;
    // The switch is a plain variable, so a small function stands in the slot and stores the value
    // as given.
    diag.cycle_diagnostics = [](int on) { g_plp_cycle_diag = on; };
    diag.savestate_status = savestate_status;
    diag.savestate_status_json = savestate_status_members;
    diag.perf_counters = perf_counters;
    diag.openxr_stats = openxr_diag_stats;
    diag.audio_stats = audio_stats;
    diag.gl_upload_totals = gl_upload_totals;
    diag.overlay_load_times = overlay_loader_load_times;
    diag.vr_stats = vr_stats;
    diag.spu_hq = spu_hq;
    diag.swap_timing_json = gl_renderer_swap_timing_json;
    HostFrameDiagSources &frame = host_frame_diag_sources();
    frame.render_thread_stats = render_thread_stats;
    frame.dynres_level = dynres_level;
    // Reads the controller's load when the report asks for it, not at attach time.
    frame.dynres_load = [] { return g_dynres.rt_ctrl.load; };
    frame.frame_gen_counts = gl_renderer_frame_gen_counts;
    frame.display_rate = display_rate;
    // The mod runtime's entries in the same table stay.
    IsoHooks iso = iso_hooks();
    // The table is copied, given its two span entries and written back whole; setting a fresh one
    // would lose the entries that were in it.
    iso.host_span_begin = host_span_begin;
    iso.host_span_end = [](int kind, u64 start, u32 argument) { host_span_end(u16(kind), start, argument); };
    iso_set_hooks(&iso);
}
