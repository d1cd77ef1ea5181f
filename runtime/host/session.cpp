/*
 * Turns the launcher's choices into a running console session. The disc and BIOS are settled
 * first, while a refusal can still go back to the launcher; then mods are committed, memory,
 * renderer and devices are brought up, and control passes to the guest boot. Subsystems outside
 * the host are reached through the host_services() table, whose entries are mostly tested for null
 * before use. The steps share the g_video_* settings and the session path globals, so their order
 * matters: later steps read what earlier ones wrote there.
 */
#include "session.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "bios_launch.h"
#include "cached_path.h"
#include "config_apply.h"
#include "cdrom.h"
#include "config_paths.h"
#include "disc_tray.h"
#include "dirty_ram_dispatch.h"
#include "disc_launch.h"
#include "disc_identity.h"
#include "disc_path.h"
#include "host_osd.h"
#include "host_pacing.h"
#include "host_savestate.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_slice.h"
#include "dma.h"
#include "fntrace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "guest_boot.h"
#include "host_bindings.h"
#include "host_events.h"
#include "host_output.h"
#include "host_projection.h"
#include "host_video.h"
#include "host_window.h"
#include "kept_files.h"
#include "host_renderers.h"
#include "host_resolution.h"
#include "host_dynres.h"
#include "host_aspect.h"
#include "debug_recorders.h"
#include "host_frame.h"
#include "host_launch_timing.h"
#include "host_netplay.h"
#include "host_present.h"
#include "overlay_loader.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_netplay.h"
#include "runtime_diag.h"
#include "host_env.h"
#include "host_services.h"
#include "host_overlay_worker.h"
#include "host_state.h"
#include "psx_rewind.h"
#include "savestate_menu.h"
#include "launcher_callbacks.h"
#include "menu_host.h"
#include "overlay_capture.h"
#include "code_provider.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "runtime_menu.h"
#include "runtime_paths.h"
#include "session_control.h"
#include "timers.h"

namespace fs = std::filesystem;

// Goes up by one for each session that gets past its disc, BIOS and mod checks, so the first one
// started has number 1.
int s_emu_session = 0;
std::string g_session_disc_path;
std::string g_session_bios_path;

namespace {

// A resolver installed in the services table replaces the built-in one and gets the same
// arguments. `refused` is how a rejected disc is told apart from none being found.
fs::path resolve_disc(const HostStartup &startup, fs::path *refused) {
    const fs::path cli = VexilCastV4::path_from_utf8(startup.options.disc_path);
    const std::string game_id = startup.config ? startup.config->id : std::string();
    const auto resolve = host_services().resolve_disc_for_runtime;
    return (resolve ? resolve : resolve_disc_for_runtime)(startup.default_disc, cli, game_id, startup.argv0, refused);
}

const char *renderer_name(GpuRendererKind kind) {
    return kind == GPU_RENDERER_OPENGL ? "opengl" : kind == GPU_RENDERER_VULKAN ? "vulkan" : "software";
}

// The hidden-context mode writes OpenGL back into g_video_renderer, because apply_scale later
// picks its limit from that variable. Plain headless runs draw in software whatever was chosen,
// but leave the variable alone, so the "(headless)" suffix appears just when the choice was not
// software.
void select_renderer() {
    if (g_headless_opengl) g_video_renderer = GPU_RENDERER_OPENGL;
    GpuRendererKind backend = GPU_RENDERER_SOFTWARE;
    if (!(g_headless && !g_headless_opengl)) {
        backend = g_video_renderer == 2 ? GPU_RENDERER_VULKAN
                  : g_video_renderer == 1 ? GPU_RENDERER_OPENGL
                                          : GPU_RENDERER_SOFTWARE;
    }
    gr_set_backend(backend);
    const char *suffix = g_headless_opengl                         ? " (hidden context)"
                         : g_headless && g_video_renderer != 0 ? " (headless)"
                                                                   : "";
    fmt::print("vexilcast: renderer backend requested: {}{}\n", renderer_name(backend), suffix);
    if (host_services().latency_ring_set_backend) host_services().latency_ring_set_backend(renderer_name(backend));
}

// The scale is held to 1 through 32 for OpenGL and 1 through 4 otherwise: a request of 8 stays 8
// on OpenGL and becomes 4 on software. This must follow select_renderer, which can change
// g_video_renderer.
void apply_scale() {
    if (g_video_scale < 1) g_video_scale = 1;
    const int limit = g_video_renderer == 1 ? 32 : 4;
    if (g_video_scale > limit) {
        fmt::print("vexilcast: supersampling {}x clamped to {}x ({} maximum)\n", g_video_scale, limit,
                   renderer_name(g_video_renderer == 1 ? GPU_RENDERER_OPENGL
                                 : g_video_renderer == 2 ? GPU_RENDERER_VULKAN
                                                         : GPU_RENDERER_SOFTWARE));
        g_video_scale = limit;
    }
    // The clamped request is kept apart from the scale in effect, because gr_scale() may answer
    // with another value. log_picture_setup reports the request.
    g_video_requested_scale = g_video_scale;
    gr_set_scale(g_video_scale);
    g_video_scale_applies = 1;
    g_video_scale = gr_scale();
}

// Guest time and the host's bookkeeping start over with the session.
void reset_session_bookkeeping() {
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    present_session_reset();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    overlay_loader_set_call_unit_depth(0);
    g_psx_dispatch_depth = 0;
}

// What the picture is drawn at, as the session sets it up.
void log_picture_setup() {
    const int preset = effective_internal_resolution();
    // Zero means no preset is in use and nothing is printed. A preset without a label is shown as
    // its line count. For -1 with a scale below 2 there is no figure worth printing yet, so the
    // text says the measurement comes with the window.
    if (preset != 0) {
        const char *label = host_resolution_preset_label(preset);
        const std::string name = label ? std::string(label) : fmt::format("{} lines", preset);
        if (preset == -1 && g_video_requested_scale < 2)
            fmt::print("vexilcast: internal resolution {} (reference {} lines): measured when the game window opens\n",
                       name, g_video_ref_lines);
        else
            fmt::print("vexilcast: internal resolution {} (reference {} lines): {}x requested\n", name,
                       g_video_ref_lines, g_video_requested_scale);
    }
    // An OpenGL backend reports its scale once its context exists: the
    // requested one is what it will draw at.
    const bool filtered = gr_texture_filter() != 0;
    if (g_video_requested_scale >= 2 || filtered)
        fmt::print("vexilcast: supersampling {}x (antialiasing {}, texture filter {})\n", g_video_requested_scale,
                   g_video_aa ? "on" : "off", filtered ? "bilinear" : "nearest");
    static const char *const kScreens[] = {"crt", "composite", "trinitron"};
    // The model numbers start at 1 and the array at 0, so model 2 prints "composite". Other values
    // print nothing and never index the array.
    if (g_video_screen >= 1 && g_video_screen <= 3)
        fmt::print("vexilcast: screen-colour model {}\n", kScreens[g_video_screen - 1]);
}

// The devices are initialised first, then the tables through which the cycle counter and the
// guest's ports reach them are built and installed. `mounted_disc` is null when the session has no
// disc.
void init_devices(const char *mounted_disc) {
    const HostServices &services = host_services();
    dma_init();
    if (services.mdec_init) services.mdec_init();
    timers_init();
    interrupts_init();
    if (services.sio_init) services.sio_init();
    psx_event_step_conservative_env_init();
    if (services.spu_init) services.spu_init();
    if (services.cdrom_init) services.cdrom_init(mounted_disc);

    // Starts zeroed and is handed round so that each device can add its part; it is installed
    // once, after the last one has done so.
    PsxTimedDevices timed{};
    interrupts_fill_timed_devices(&timed);
    timers_fill_timed_devices(&timed);
    dma_fill_timed_devices(&timed);
    if (services.fill_timed_devices) services.fill_timed_devices(&timed);
    psx_cycles_set_devices(&timed);

    // Begins as a copy of the ports in force, so an entry that no filler touches keeps its present
    // value instead of becoming null.
    PsxDevicePorts ports = g_psx_ports;
    gpu_fill_ports(&ports);
    if (services.fill_device_ports) services.fill_device_ports(&ports);
    psx_set_device_ports(&ports);
}

// Code without compiled bodies runs on the interpreter from the first instruction.
void init_code_outside_compiled_set() {
    dirty_ram_interp_reset_for_boot();
    dirty_ram_dispatch_reset_for_boot();
    dirty_ram_slice_reset_for_boot();
    psx_precise_slice_init_from_env();
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
    // Static, so the address handed over stays valid after this function returns. The clock entry
    // wraps SDL_GetTicks, which counts milliseconds.
    static const OverlayAutocaptureSources sources = {nullptr, [] { return u64(SDL_GetTicks()); },
                                                      cdrom_load_in_progress, nullptr};
    overlay_autocapture_set_sources(&sources);
    HostServices &services = host_services();
    services.overlay_autocapture_tick = overlay_autocapture_tick;
    // The active provider is looked up on each call rather than captured, so a provider that
    // changes or goes away during the session is followed. With none active, polling does nothing
    // and the busy query below answers 0.
    services.code_provider_poll = [] {
        if (const CodeProvider *provider = code_provider_active()) provider->poll();
    };
    services.autocompile_busy = [] {
        const CodeProvider *provider = code_provider_active();
        return provider ? provider->busy() : 0;
    };
}

// Explains a disc that passed the checks yet left the drive empty. The path is resolved a second
// time purely for the message, to show which file was really tried when that differs from the
// selection. Running out of memory there costs the detail, not the warning.
void warn_unmounted(const std::string &disc) {
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
        "with an empty drive.\n\nSelected:\n" +
        disc;
    try {
        const VexilCastV4::DiscPathResolution resolved =
            VexilCastV4::resolve_disc_path(VexilCastV4::path_from_utf8(disc));
        if (!resolved.mount_path.empty() && resolved.mount_path != resolved.requested)
            text += "\nMounted as:\n" + VexilCastV4::path_to_utf8(resolved.mount_path);
        if (!resolved.note.empty()) text += "\n\n" + resolved.note;
    } catch (const std::bad_alloc &) {
        text += "\n\nWhat it was mounted as is not known: out of memory.";
    }
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    launcher_warning("Disc Could Not Be Mounted", text.c_str());
}

// The session's disc as the tray last inserted it, and where the choice is remembered.
struct InsertedDiscRecord {
    int *disc_index;
    std::string *disc_path;
    fs::path *disc_path_object;
    fs::path settings_path;
};
int s_session_disc_index = 0;
fs::path s_session_disc_path_object;
// Lives for the whole process because its address goes to the tray as the hook's `user` pointer.
// The settings path is empty until start_disc_roster fills it in.
InsertedDiscRecord s_inserted_disc{&s_session_disc_index, &g_session_disc_path, &s_session_disc_path_object, {}};

// Called by the tray through the hook set in start_disc_roster. A null path changes the index and
// keeps the previous path, and that previous path is then what gets saved. An empty settings path
// skips saving altogether.
void record_inserted_disc(void *user, int index, const char *path, int) {
    InsertedDiscRecord &record = *static_cast<InsertedDiscRecord *>(user);
    *record.disc_index = index;
    if (path) {
        *record.disc_path = path;
        *record.disc_path_object = VexilCastV4::path_from_utf8(path);
    }
    std::string unsaved;
    // The settings are loaded afresh, only the disc fields are changed, and the result is written
    // back, so edits made to the file since the session began are not replaced by a stale copy.
    if (!record.settings_path.empty()) {
        // A file that does not parse stays as the user left it.
        VexilCastV4::UserSettings settings = VexilCastV4::load_user_settings(record.settings_path);
        if (!settings.parse_failed) {
            settings.has_disc_selected = true;
            settings.disc_selected = index;
            settings.has_disc_path = true;
            settings.disc_path = *record.disc_path_object;
            if (!VexilCastV4::save_user_settings(record.settings_path, settings, &unsaved))
                fmt::print(stderr, "vexilcast: {}: could not save the inserted disc ({})\n",
                           VexilCastV4::path_to_utf8(record.settings_path), unsaved);
        }
    }
    // `unsaved` holds text only when a save was tried and failed. That longer message stays up for
    // 5 seconds instead of 2.5.
    if (unsaved.empty()) host_osd_push(fmt::format("Disc {} inserted", index).c_str(), 2500);
    else host_osd_push(fmt::format("Disc {} inserted; the choice is not saved: {}", index, unsaved).c_str(), 5000);
}

// The configured warm CD routes, armed on the drive just initialised.
void arm_warm_routes(const HostStartup &startup) {
    if (!startup.config) return;
    for (const VexilCastV4::RuntimeConfig::WarmCdRoute &route : startup.config->runtime.warm_cd_routes) {
        // Copied into s32 values because the drive takes a plain array of that type and a count.
        std::vector<s32> lbas(route.lbas.begin(), route.lbas.end());
        cdrom_register_warm_route(route.arm_lba, lbas.data(), int(lbas.size()), int(route.instant_max_per_frame));
        fmt::print("vexilcast: warm CD route armed at LBA {} ({} entries, {} sectors/frame)\n", route.arm_lba,
                   lbas.size(), route.instant_max_per_frame);
    }
}

// The disc's region picks the console's power-on video standard; no disc is NTSC.
void apply_disc_region(const HostStartup &startup) {
    // PAL is chosen only when identification says exactly "PAL"; an unknown region or a failed
    // identification leaves the console NTSC. The host's cadence is synchronised after the mode is
    // set, so both follow the same standard.
    bool pal = false;
    if (!g_session_disc_path.empty()) {
        const std::string game_id = startup.config ? startup.config->id : std::string();
        const u32 crc = startup.config ? startup.config->disc_crc : 0;
        // Passed separately from the checksum, since a configuration without one still supplies a
        // number that must not be compared as if it were expected.
        const bool crc_expected = startup.config && startup.config->has_disc_crc;
        const VexilCastV4::DiscIdentity identity = VexilCastV4::identify_disc(
            VexilCastV4::path_from_utf8(g_session_disc_path), game_id, crc, crc_expected, false, nullptr);
        pal = identity.region == "PAL";
        if (identity.no_memory) fmt::print(stderr, "vexilcast: {} The console starts as an NTSC one.\n", identity.error);
        if (!identity.boot_serial.empty())
            fmt::print("vexilcast: disc region {} (serial {})\n", identity.region, identity.boot_serial);
    }
    gpu_set_power_on_video_mode(pal ? 1 : 0);
    sync_guest_cadence_to_video_standard();
}

// "[runtime] disc_speed" and the instant-read budget; a mod's choice wins.
void apply_disc_speed(const HostStartup &startup) {
    const VexilCastV4::RuntimeConfig *runtime = startup.config ? &startup.config->runtime : nullptr;
    const std::string text = runtime ? runtime->disc_speed : std::string();
    // "instant" gives 0, "4x" gives 4, "2x" gives 2, and anything else, an empty text included,
    // gives 1. As 0 is a real speed, a mod's lack of a choice is marked by a negative number,
    // hence the >= 0 test.
    int speed = text == "instant" ? 0 : text == "4x" ? 4 : text == "2x" ? 2 : 1;
    if (g_mod_disc_speed_divisor >= 0) speed = g_mod_disc_speed_divisor;
    cdrom_set_game_speed(speed);
    // Budgets below 1 count as not set. The mod's figure is tried first, then the configuration's;
    // with neither, the drive keeps the rate it has.
    if (g_mod_disc_instant_rate >= 1)
        cdrom_set_instant_rate(g_mod_disc_instant_rate);
    else if (runtime && runtime->instant_max_per_frame >= 1)
        cdrom_set_instant_rate(int(runtime->instant_max_per_frame));
    if (speed != 1)
        fmt::print("vexilcast: disc speed divisor={} (applied post-BIOS, instant budget {}/frame)\n", speed,
                   cdrom_get_instant_rate());
}

int tray_netplay_active() {
    const auto active = host_services().netplay_active;
    return active ? active() : 0;
}

// The disc a mod asks for goes to the tray; without the mod runtime there is none.
int disc_request_poll() {
    // A missing request entry reads as disc 0 with no immediate insertion. The tray is still
    // polled in that case, and its positive results are reduced to 1.
    const auto request = host_services().mod_runtime_disc_request;
    u32 insert_now = 0;
    const int wanted = request ? request(&insert_now) : 0;
    return psx_disc_tray_auto_poll(wanted, int(insert_now)) > 0 ? 1 : 0;
}

// Where mod code finds the mounted disc: the drive's selected roster disc.
int current_disc_index() { return cdrom_disc_selected(); }
const char *current_disc_roster_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }

// The configuration's discs become the drive's roster, the mounted one selected.
void start_disc_roster(const HostStartup &startup, const fs::path &disc) {
    // Two passes on purpose: the C pointers below are taken once all the strings are in place,
    // since growing this vector could move them.
    std::vector<std::string> paths;
    if (startup.config)
        for (const fs::path &entry : startup.config->discs) paths.push_back(VexilCastV4::path_to_utf8(entry));
    std::vector<const char *> entries;
    for (const std::string &path : paths) entries.push_back(path.c_str());
    // The search result counts from 0 while the drive's selection counts from 1: index 1 selects
    // disc 2. Without a configuration the -1 becomes 0, which selects nothing.
    const int index = startup.config ? roster_index_for_disc(startup.config->discs, disc) : -1;
    cdrom_disc_roster_set(entries.data(), int(entries.size()), index + 1);
    PsxDiscTrayServices tray{};
    tray.netplay_active = tray_netplay_active;
    tray.rewind_discard_history = psx_rewind_discard_history;
    tray.savestate_menu_note_slots_changed = psx_savestate_menu_note_slots_changed;
    tray.savestate_menu_overlay_image = psx_savestate_menu_overlay_image;
    psx_disc_tray_set_services(&tray);
    psx_disc_tray_reset_session();
    // Seeds the record with the disc the session starts on, so that an insertion reporting no path
    // still has one to save. g_session_disc_path must be set by now.
    s_session_disc_index = host_mounted_disc_number(startup);
    s_session_disc_path_object = VexilCastV4::path_from_utf8(g_session_disc_path);
    s_inserted_disc.settings_path = startup.settings_path;
    psx_disc_tray_set_host_hook(record_inserted_disc, &s_inserted_disc);
    psx_runtime_menu_init();
    host_services().disc_request_poll = disc_request_poll;
    // Without a roster mod code reads the image the mods were committed for.
    const auto resolver = host_services().mod_runtime_set_mounted_disc_resolver;
    if (resolver && cdrom_disc_roster_count() > 0) resolver(current_disc_roster_path, current_disc_index);
}

// A selection that could not be saved still plays; the user is told once.
void say_unsaved_selection(const HostServices &services) {
    // Runs straight after the mod commit, before the session's output is set up, hence the warning
    // that does not need a game window.
    if (!services.mod_runtime_take_selection_notice) return;
    const std::string notice = services.mod_runtime_take_selection_notice();
    if (!notice.empty()) launcher_warning_before_window("Mod Selection Not Saved", notice.c_str());
}

}  // namespace

// Returns HOST_SESSION_REFUSED when a disc or BIOS was rejected, so that another can be chosen,
// and 1 when the session cannot start. Otherwise the result is that of the output set-up, if it
// ends the run, or of the guest boot. `startup` is changed on the way: the refused paths are
// filled in and a command-line card folder replaces the launcher's.
int host_session_start(HostStartup &startup) {
    const HostServices &services = host_services();
    // The overlay worker is joined before anything else, so its work is finished, and its error
    // known, before the session touches overlay state.
    const std::string worker_error = host_overlay_worker_join();
    if (!worker_error.empty()) {
        fmt::print(stderr, "vexilcast: overlay cache init failed: {}\n", worker_error);
        return 1;
    }

    fs::path disc = startup.default_disc;
    startup.refused_disc.clear();
    startup.refused_bios.clear();
    // With no disc option, configuration or default disc the lookup is skipped and the console
    // boots with an empty drive.
    if (!startup.options.disc_path.empty() || startup.config || !startup.default_disc.empty()) {
        disc = resolve_disc(startup, &startup.refused_disc);
        // A refused disc is never swapped for another; its message is out.
        if (!startup.refused_disc.empty()) return HOST_SESSION_REFUSED;
        // An empty result ends the run only if a disc was asked for or a configuration is present.
        // With just a default disc to go on, the session carries on without one.
        if ((startup.config || !startup.options.disc_path.empty()) && disc.empty()) {
            fmt::print(stderr, "vexilcast: no disc image selected; exiting.\n");
            return 1;
        }
    }

    // A first run may adopt a retail dump found nearby as the remembered BIOS.
    if (read_cached_path(startup.argv0, "bios.cfg").empty()) {
        const fs::path adopted = discover_retail_bios_near(startup.argv0);
        if (!adopted.empty()) {
            remember_cached_path(startup.argv0, "bios.cfg", adopted);
            fmt::print("vexilcast: setup adopted retail BIOS {}\n", VexilCastV4::path_to_utf8(adopted));
        }
    }
    // Judged before anything of the session starts, so a refusal can lead back to the launcher.
    bool bios_refused = false;
    const fs::path bios = resolve_bios_for_runtime(startup.options.bios_path.c_str(), startup.argv0,
                                                   startup.options.bios_given, &bios_refused, &startup.refused_bios);
    if (bios.empty()) {
        if (bios_refused) return HOST_SESSION_REFUSED;
        fmt::print(stderr, "vexilcast: no BIOS selected; exiting.\n");
        return 1;
    }
    // What the user gave this run is never a debug output's to replace.
    psx::given_file_claim("the BIOS image", bios);
    if (!disc.empty()) VexilCastV4::disc_claim_given_files(disc);

    const bool netplay = startup.netplay.enabled != 0;
    {
        // The scope times the commit and ends with this block; set_ok comes before the early
        // return so a failed commit is recorded as failed.
        VexilCastV4::HostLaunchTimingScope scope(VexilCastV4::HostLaunchStage::runtime_commit);
        std::string error;
        bool committed = true;
        // Netplay commits its mods by its own route, and its failure text depends on whether
        // content was negotiated with the peer. Without netplay or a mod runtime there is nothing
        // to commit, and that counts as success.
        if (netplay)
            committed = netplay_commit_mods(VexilCastV4::path_to_utf8(disc), &error);
        else if (services.mod_runtime_commit)
            committed = services.mod_runtime_commit(disc, &error, true);
        scope.set_ok(committed);
        if (!committed) {
            const char *what = !netplay                        ? "cannot launch with selected mods"
                               : g_netplay_content_negotiation ? "cannot apply netplay mods"
                                                               : "cannot clear mods for netplay";
            fmt::print(stderr, "vexilcast: {}: {}\n", what, error);
            return 1;
        }
    }
    say_unsaved_selection(services);

    // The command line's renderer is the user's; a plug-in may still choose another.
    if (startup.options.renderer >= 0) g_video_renderer = startup.options.renderer;
    // A working copy: begin_game_session gets a pointer to it and host_apply_player_settings is
    // later given the same array, while the modes in `startup` stay as chosen.
    int pad_modes[2] = {startup.pad_mode[0], startup.pad_mode[1]};
    HostSessionBegin begin;
    begin.audio_sync_target_config = g_audio_buffer_ms;
    begin.pad_modes = pad_modes;
    if (!begin_game_session(netplay, begin)) {
        SDL_Quit();
        return 1;
    }
    // Read back after the call, since begin_game_session takes the configured buffer in and leaves
    // the session's target in the same structure.
    g_audio_session_target_ms = begin.audio_sync_target;
    if (services.text_xlate_set_language) services.text_xlate_set_language(startup.language);

    if (startup.options.has_window_title) g_window_title = startup.options.window_title;
    // Negative means the option was not given; a 0 on the command line still overrides the
    // configured port.
    const int debug_port = startup.options.debug_port >= 0 ? startup.options.debug_port : startup.debug_port;
    // The command line's folder wins over what the launcher chose.
    if (!startup.options.memcard_dir.empty()) {
        // A relative folder is taken from the executable's folder, not the current directory:
        // "cards" beside /opt/game/run becomes /opt/game/cards. The launcher's two card files are
        // cleared as well, or they would still be used in place of cards from this folder.
        startup.writable_dir = VexilCastV4::host_resolve(exe_dir_from_argv(startup.argv0),
                                                         VexilCastV4::path_from_utf8(startup.options.memcard_dir))
                                   .lexically_normal();
        startup.card1.clear();
        startup.card2.clear();
    }

    g_session_bios_path = VexilCastV4::path_to_utf8(bios);
    g_session_disc_path = disc.empty() ? std::string() : session_disc_path(disc);
    g_video_boot_valid = 0;
    {
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        g_video_res_applied_ss = 1000;
        g_video_res_applied_preset = 0;
    }
    g_video_res_live_failed = 0;
    g_video_res_live_capable = 0;
    // The generation skips 0 when it wraps, so 0 never marks a started session.
    if (++g_openxr_ready_execution_generation == 0) g_openxr_ready_execution_generation = 1;
    // Removes the resolver of the previous session, whose roster no longer applies.
    // start_disc_roster installs one again when the new roster has entries.
    if (services.mod_runtime_set_mounted_disc_resolver) services.mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);

    ++s_emu_session;
    fmt::print("vexilcast runtime: loading BIOS from {}\n", g_session_bios_path);
    reset_session_bookkeeping();

    memory_init(g_session_bios_path.c_str());

    // The backend is set before gpu_init. From here down to apply_scale the order counts: the
    // internal resolution is worked out first, then the scale is clamped to the renderer's limit
    // and handed over.
    select_renderer();
    gpu_init();
    session_internal_resolution();
    host_env_apply_resolution();
    if (g_video_ss_disable_at_lines <= 0 && g_video_ss_milli != 1000)
        fmt::print("vexilcast: supersample {:.3g}x on the internal-resolution target\n", g_video_ss_milli / 1000.0);
    // Without SDL up yet this is 0; the window's display is measured again once it opens.
    int display_lines = psx_sdl_display_pixel_height(nullptr);
    // The cap applies only when positive: a 2160-line display with a cap of 1440 is treated as
    // 1440 lines, while one of 1080 stays 1080.
    if (g_video_match_max_lines > 0 && display_lines > g_video_match_max_lines) display_lines = g_video_match_max_lines;
    apply_internal_resolution(display_lines);
    apply_scale();
    session_host_look();
    host_env_apply_texture_filter();
    // A mod's filter wins when it is 0 or more; a negative value means the mod made no choice and
    // the user's setting is used.
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
    host_projection_session_start();
    host_pgxp_session_arm();
    host_apply_renderer_switches();
    host_aspect_session_start();
    log_picture_setup();

    // The drive must exist before the roster and the warm routes below are given to it.
    init_devices(g_session_disc_path.empty() ? nullptr : g_session_disc_path.c_str());
    host_apply_player_settings(startup, pad_modes);
    start_disc_roster(startup, disc);
    arm_warm_routes(startup);
    init_code_outside_compiled_set();
    host_render_pass_session_start();
    if (startup.config)
        arm_text_image_guard(startup.config->exe_path, startup.config->load_address,
                             VexilCastV4::path_from_utf8(g_session_disc_path));

    // Checked only when a disc was selected, as an empty drive is valid otherwise. A services
    // table without the query counts as not mounted.
    if (!g_session_disc_path.empty() && !(services.cdrom_has_disc && services.cdrom_has_disc())) {
        warn_unmounted(g_session_disc_path);
        return 1;
    }
    if (services.mod_runtime_enable_disc_patches) services.mod_runtime_enable_disc_patches();
    apply_disc_region(startup);
    apply_disc_speed(startup);

    if (services.memcard_init_slots) {
        // Named strings keep the text alive for the call below, which takes bare pointers. An
        // empty path is passed as null, meaning no particular file was chosen for that slot.
        const std::string card1 = VexilCastV4::path_to_utf8(startup.card1);
        const std::string card2 = VexilCastV4::path_to_utf8(startup.card2);
        services.memcard_init_slots(startup.writable_dir, card1.empty() ? nullptr : card1.c_str(),
                                    startup.card1_enabled, card2.empty() ? nullptr : card2.c_str(),
                                    startup.card2_enabled);
    }
    host_bindings_load(startup.argv0);
    host_apply_dead_zones(startup);
    if (services.debug_server_apply_request) services.debug_server_apply_request(static_cast<u16>(debug_port));
    if (startup.config && startup.config->entry_pc != 0) fntrace_set_game_range(startup.config->entry_pc);

    // A result of 0 or more ends the session here and is its exit code; a negative one means the
    // output is up and the boot goes on.
    const int output = host_output_setup(startup.argv0);
    if (output >= 0) return output;
    if (services.watchdog_renderer_set_up) services.watchdog_renderer_set_up();
    // The presenter is known now: a look it cannot show is said to be missing.
    host_look_note_unshown(!g_headless);
    // Installed only when there is a window to take events from, and never over a handler that is
    // already in place.
    if (sdl_window && !host_services().drain_host_events) host_services().drain_host_events = drain_host_events;
    // What the renderer was created with decides what later needs a relaunch.
    PsxHostVideoSettings boot_video{};
    g_video_boot_valid = 0;
    psx_video_current(&boot_video);
    lodren_overlay_setup(startup.argv0);
    return host_guest_boot(startup);
}
