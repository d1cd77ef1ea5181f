// What start-up calls of subsystems built beside or above the host: mods,
// port regeneration, crash handlers, netplay configuration, the launcher's
// boot timing, disc paths and the overlay worker. Each subsystem registers its
// entry points here when it lands; an empty entry means "not available" and
// start-up carries on without it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_netplay.h"
#include "psx_types.h"

struct LodrenLauncherCModProvider;

struct HostModAudit {
    std::size_t manifests_read = 0;
    std::size_t declared_ids = 0;
    std::vector<std::string> manifest_errors;
    std::vector<std::string> declared;  // ids the manifests declare
};

// Inputs of the start-up overlay worker; the overlay options are kept only
// when the game turns the overlay cache on.
struct HostOverlayWorkerArgs {
    char **argv = nullptr;
    std::filesystem::path exe_dir;  // empty: the executable's own folder
    std::filesystem::path config_path;
    std::string game_id;
    u32 codegen_config_hash = 0;  // of the game configuration; equal settings, equal code
    bool overlay_cache = false;
    std::filesystem::path project_root;
    std::vector<u32> native_block;
    std::string backend;
    bool has_autocompile_cmd = false;
    std::string autocompile_cmd;
    bool has_autocompile_cmd_tcc = false;
    std::string autocompile_cmd_tcc;
    bool capture_history = false;
    std::string capture_persist_dir;
};

struct HostAudioRingConfig;
struct LodrenLauncherCGameInfo;
struct PsxBiosBackend;
struct SDL_Window;
union SDL_Event;
struct PsxTimedDevices;
struct PsxDevicePorts;
struct PsxHostVideoSettings;

struct HostServices {
    // Mod plug-in audit: manifests read, their errors and declared ids.
    HostModAudit (*mod_audit_registered_plugins)(const std::vector<std::string> &paths);
    std::vector<std::string> (*mod_registered_plugin_ids)();
    // 1 when the mod runtime is ready, else 0 with a message; -1 when the
    // user's mod selection file was there and could not be used, damaged or
    // unreadable (the message names it and says where it was kept).
    int (*mod_runtime_initialize)(const std::filesystem::path &mods_folder, const std::string &game_id, u32 entry,
                                  const std::filesystem::path &executable, std::string *error);
    // Ends the process itself for --setup-selfcheck; returns otherwise.
    void (*codegen_forward_if_built)(int argc, char **argv);
    // Fills the regeneration part of the launcher's game information; 1 when
    // it offers regeneration.
    int (*codegen_setup_apply)(LodrenLauncherCGameInfo *info);
    // Starts the rebuilt executable and ends the process (0 started, 1 not).
    void (*codegen_relaunch_or_exit)(const char *disc_path);
    void (*crash_trace_install_handlers)();
    void (*netplay_config_defaults)(PsxNetplayConfig *config);
    void (*netplay_apply_env)(PsxNetplayConfig *config);
    void (*launcher_boot_timing_mark)(const char *name);
    // The image to mount for a chosen disc path (a .cue beside a chosen .bin).
    std::filesystem::path (*normalize_disc_path_for_launch)(const std::filesystem::path &path);
    // Prepares the overlay cache and compiler; runs on the worker thread and may throw.
    void (*overlay_worker)(const HostOverlayWorkerArgs &args);
    // The disc a mod derives for the session (a private cache); empty: the chosen disc.
    std::string (*mod_runtime_effective_disc_path)();
    // BIOS backends compiled on first use from the user's own retail dump;
    // empty entries: building modules is not supported.
    int (*bios_module_supported)(const char *exe_dir);
    // The model name of the shipped profile for a dump, or null.
    const char *(*bios_module_known_id)(u32 crc, u64 size);
    int (*bios_module_is_cached)(const char *path, const char *exe_dir);
    // The new backend, or null with a message in `error`.
    PsxBiosBackend *(*bios_module_acquire)(const char *path, const char *exe_dir, int allow_build, char *error,
                                           std::size_t error_size);

    // Session start. The disc to use for the default and the command-line
    // disc; the mod selection committed for it (false with a message).
    std::filesystem::path (*resolve_disc_for_runtime)(const std::filesystem::path &default_disc,
                                                      const std::filesystem::path &cli_disc, const std::string &game_id,
                                                      const char *argv0, std::filesystem::path *refused);
    bool (*mod_runtime_commit)(const std::filesystem::path &disc, std::string *error, bool offline);
    // Why the committed selection could not be saved, once per new text (empty: nothing to say).
    std::string (*mod_runtime_take_selection_notice)();
    // Which mod content savestates belong to, after activation; false with a message.
    bool (*mod_runtime_savestate_scope)(std::string &scope, std::string *error);
    // What long mod disc-file reads call as they go (null: nothing).
    void (*mod_runtime_set_progress_hook)(void (*hook)());
    // Activates the selected plug-ins; false with a message.
    bool (*mod_runtime_activate_plugins)(std::string *error);
    bool (*mod_runtime_netplay_view_active)();
    // Where mod code finds the mounted disc (null callbacks clear it), and the
    // gate that shows the modded disc to the CD-ROM once the disc is mounted.
    void (*mod_runtime_set_mounted_disc_resolver)(const char *(*path_fn)(), int (*index_fn)());
    void (*mod_runtime_enable_disc_patches)();
    // The mod table the launcher and the in-game menu's launcher view list and edit mods through.
    const LodrenLauncherCModProvider *(*mod_launcher_provider)();
    // The roster disc a mod wants (0: none), and whether to insert it now.
    int (*mod_runtime_disc_request)(u32 *insert_now);
    // Devices above the core: initialised in the session's order, then their
    // timed entries and register ports are added to the core's tables.
    void (*mdec_init)();
    void (*sio_init)();
    void (*spu_init)();
    void (*cdrom_init)(const char *disc_path);  // null: empty drive
    int (*cdrom_has_disc)();
    void (*memcard_init_slots)(const std::filesystem::path &folder, const char *card1, int card1_enabled,
                               const char *card2, int card2_enabled);
    void (*memcard_flush_all)();
    // Opens and closes the players' host devices.
    void (*refresh_player_devices)();
    void (*close_players)();
    void (*debug_server_apply_request)(u16 port);
    void (*debug_server_shutdown)();
    void (*fill_timed_devices)(PsxTimedDevices *devices);
    void (*fill_device_ports)(PsxDevicePorts *ports);
    // The resampling ring behind the audio stream: 0 on success.
    int (*audio_ring_init)(const HostAudioRingConfig &config);
    // Fills `frames` stereo frames for the device.
    void (*audio_ring_pull)(s16 *out, int frames);
    void (*audio_ring_free)();
    // The OpenGL and Vulkan renderers' contexts on the game window: 1 when up.
    int (*gl_renderer_init_context)(SDL_Window *window);
    // Dynamic resolution for the context to come; the result is not read.
    int (*gl_renderer_set_dynamic_resolution)(int on);
    int (*vk_renderer_init_context)(SDL_Window *window);
    void (*gl_renderer_shutdown)();
    void (*vk_renderer_shutdown)();
    // Moves produced samples towards the device; also run mid-frame.
    void (*audio_pump)();

    // The host frame's steps owned by other subsystems, in frame order.
    // A Ctrl-C or SIGTERM ends the run here, between frames, as a quit does.
    void (*exit_if_signalled)();
    void (*debug_server_poll)();
    // While the debug server runs, its per-frame recorder advances the frame
    // counter in place of the host: 1 when it did.
    int (*debug_server_record_frame)();
    // The debug server's input overrides of the two ports; 1 when port 1 has one.
    int (*debug_input_overrides)(u32 *port1_word, u32 *port2_word);
    // Whether a debug override drives port 1, without spending a frame of it.
    int (*debug_input_override_active)();
    void (*host_frame_stamp)(u32 frame, u64 dirty_insns, int flags);
    void (*overlay_autocapture_tick)();
    void (*code_provider_poll)();
    // Positive when the disc a mod asked for is unavailable.
    int (*disc_request_poll)();
    void (*claim_shortcut_buttons)();
    // Closing the window ends the process in here; 0 when a netplay session was asked to end.
    int (*drain_host_events)();
    void (*host_pause_service)();
    // The in-game menu chord, controller recovery and the save-state, rewind and fast-forward toggles.
    void (*frame_toggles)();
    int (*host_pause_depth)();
    void (*host_pause_loop)();
    void (*runtime_menu_host_loop)();  // while the disc menu is open
    void (*rewind_host_pause_loop)();  // while the rewind strip is open
    void (*sample_pad_into_sio)(u32 override_word);
    void (*apply_input_override_to_sio)(u32 override_word);
    void (*set_pads_released)();
    void (*apply_input_override_port2)(u32 word);
    void (*env_pad_hold_apply)();
    void (*rumble_tick)();
    // What the event pump and its hotkeys reach in subsystems not built yet.
    bool (*host_input_sink_dispatch)(const SDL_Event *event);  // the host UI overlay took the event
    int (*netplay_active)();
    int (*netplay_resimulating)();
    void (*netplay_soft_exit)(const char *reason);
    void (*crash_trace_set_exit_origin)(const char *origin);
    int (*volume_adjust)(int step);  // the new volume
    int (*window_fullscreen_set)(SDL_Window *window, int mode);  // 0 on success
    void (*gl_renderer_set_scanlines)(int on, float strength);
    // Video settings for presenters and effects built above the host.
    void (*gl_renderer_set_frame_generation)(int on);
    void (*gl_renderer_set_frame_generation_method)(int method);
    void (*gl_renderer_frame_gen_configure)(double refresh_hz, double guest_hz);
    void (*gl_renderer_set_post_aa)(int mode);
    void (*gl_renderer_set_bloom)(float strength);
    void (*gl_renderer_set_post_shader)(const char *path);
    void (*gl_renderer_fit_wide_aspect)(int width, int *num, int *den);
    void (*vk_renderer_set_display_aspect)(int num, int den);
    void (*osd_set_status)(const char *text);  // null clears
    int (*rewind_is_open)();
    // The rewind strip's picture and slide (0..1); 1 when the rewind strip or
    // the savestate menu must be presented this frame.
    int (*rewind_overlay_image)(const u32 **pixels, int *width, int *height);
    // The output the strip's picture is drawn for (0 x 0: its own size).
    void (*rewind_overlay_fit)(int width, int height);
    float (*rewind_slide)();
    int (*state_overlays_need_present)();
    void (*rewind_toggle)();
    // Advances the strip's animation; the strip's navigation input.
    void (*rewind_present_tick)(u32 now_ms);
    void (*rewind_nav_held)(int left, int right, int confirm, int cancel, u32 now_ms);
    int (*rewind_title_blocked)();
    int (*savestate_title_blocked)();
    int (*mod_netplay_savestates_supported)();
    int (*savestate_submit_slot)(int slot, int save);
    void (*savestate_menu_sync_overlay)();
    void (*savestate_menu_host_pause_loop)();  // while the savestate menu is open
    // What a savestate load resets in subsystems not built here.
    void (*projection_session_reset)();
    void (*mod_runtime_on_savestate_loaded)();
    void (*gpu_depth24_on_savestate_loaded)();
    void (*vk_renderer_restage_vram_after_savestate)();
    // Turbo loading, movie skipping and the fast-forward key for this frame.
    void (*acceleration_tick)();
    void (*mod_frame_hooks)();
    void (*widescreen_tick)(int game_started);
    void (*selfcheck_flush_load)();
    // The self-check's per-frame step after input; hold: no window may start.
    void (*selfcheck_finish_frame)(int hold);
    // 1 while the determinism self-check resimulates (no pacing, audio or boost).
    int (*selfcheck_resim_active)();
    // 1 while the self-check feeds the pads from its recording.
    int (*selfcheck_replay_input)();
    // 1 while the self-check records or replays input: nothing re-samples it.
    int (*selfcheck_input_locked)();
    // 1 while the mouse-and-keyboard layer is in use: its events need the drain.
    int (*local_mouse_installed)();
    // 1 and the masher's button word while it replaces live input.
    int (*selfcheck_mash_override)(u32 *buttons);
    void (*dynres_tick)();
    // 1 while the overlay compiler works; dynamic resolution holds meanwhile.
    int (*autocompile_busy)();
    void (*latency_ring_mark)(int point);
    void (*latency_ring_set_present_mode)(int interval);
    // The frame's input sample opens its latency record; a late re-sample stamps it again.
    void (*latency_ring_frame_begin)();
    void (*latency_ring_restamp_input)();
    // The renderer the frames are presented by, for the latency summary.
    void (*latency_ring_set_backend)(const char *name);
    // Frames since the movie decoder last decoded a picture; null: never.
    u32 (*mdec_frames_since_decode)();
    // The OpenGL and Vulkan presenters.
    void (*gl_renderer_set_swap_interval)(int interval);
    void (*vk_renderer_set_present_mode)(int interval);
    // A CPU frame; visible width 0 = all; then the movie position for the HD movie lookup.
    void (*gl_renderer_present)(const u32 *pixels, int width, int height, int aa, int pillarbox, int visible_width,
                                u64 guest_cycles, u64 frame_stamp, u32 timeline_epoch, u32 stream_generation,
                                u32 stream_start_lba, u32 delivered_lba, u32 mdec_decodes);
    // The display area of VRAM straight from the GPU surface.
    void (*gl_renderer_present_vram)(int x, int y, int width, int height, int aa, int force43);
    int (*gl_renderer_present_wide_fbo)(int key, int y, int height, int aa);
    void (*gl_renderer_sync_cpu)();
    void (*gl_renderer_flush_cpu_uploads)();
    void (*gl_renderer_set_fmv_filter)(int mode);
    void (*gl_renderer_note_present_depth24)(int depth24);
    // Temporal blending held (narrow pictures, movies, pause loops) or let run.
    void (*gl_renderer_set_interpolation_suspended)(int suspended);
    // Temporal blending's rates: on, display Hz, presents per second (0: the display), guest frames per second.
    void (*gl_renderer_set_interpolation)(int on, double host_hz, double present_hz, double guest_fps, int blend);
    void (*gl_renderer_present_blank)();
    // The Vulkan presents answer 0 when not up (or, wide, without a surface
    // for that display start), 1 when shown, 2 when the frame was skipped.
    int (*vk_renderer_present_cpu)(const u32 *pixels, int width, int height, int filter, int narrow);
    int (*vk_renderer_present_blank)();
    int (*vk_renderer_present_vram)(int x, int y, int width, int height, int filter, int force43);
    int (*vk_renderer_present_wide)(int base, int y, int height, int filter);
    void (*vk_renderer_sync_cpu)();
    // The Vulkan timing ring as a JSON list of the newest `max` records; its length.
    int (*vk_perf_json)(char *buffer, int size, int max);
    // 1 while the OpenGL render thread runs on an NVIDIA driver (vsync is then composed away).
    int (*gl_render_thread_on_nvidia)();
    // 1 when the interpolating presenter paces itself.
    int (*gl_interpolation_owns_cadence)();
    // Present-thread setting and slot count, taken up when the render thread starts.
    void (*gl_renderer_set_present_thread)(int on, int slots);
    // 1 when the OpenGL render thread started with that many frames in flight.
    int (*gl_renderer_render_thread_start)(int frames);
    void (*gl_renderer_render_thread_frame_boundary)();

    // The in-game menu's requests into subsystems not built here.
    int (*video_apply_live)(const PsxHostVideoSettings *settings);  // restart bits
    int (*mod_option_live_host_only)(const char *package, const char *feature);
    int (*mod_option_live_capable)(const char *package, const char *feature);
    int (*mod_feature_set_option)(const char *package, const char *feature, const char *option, const char *value);
    int (*mod_set_option_live)(const char *package, const char *feature, const char *option, const char *value);
    int (*mod_feature_enable)(const char *package, const char *feature, int enable);
    void (*mod_save_selection)();
    // The freeze watchdog: the host holds the guest on purpose; a live beat.
    void (*watchdog_set_host_paused)(int paused);
    void (*watchdog_beat)();
    // The renderer was set up; a frame went out after it (presented, or its
    // end headless): slow frames before it and just after are the start-up's.
    void (*watchdog_renderer_set_up)();
    void (*watchdog_frame_out)();
    // The OpenGL presenter re-presents its last frame with interpolation held.
    int (*gl_renderer_represent_last)();  // 0 when there is no frame
    void (*dynres_hold_pending)(double seconds);
    void (*jogcon_ffb_stop_all)();

    // Configuration setters of subsystems above the host; empty: the feature is off.
    void (*text_xlate_init)(const std::filesystem::path &project_root, const std::string &language);
    // Session start: the language then configured (the same one keeps the tables).
    void (*text_xlate_set_language)(const std::string &language);
    void (*mod_runtime_set_hide_hidden_features)(int on);
    void (*gl_renderer_set_texture_window_batching)(int on);
    void (*gl_renderer_set_wide_fast)(int on);
    void (*jogcon_ffb_set_player_enabled)(int on);
};

// The table start-up uses; entries left empty stay "not available".
HostServices &host_services();
