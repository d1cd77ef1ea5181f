#include "startup.h"

#include <fmt/core.h>
#include <malloc.h>
#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>

#include "atomic_file.h"
#include "config_apply.h"
#include "config_paths.h"
#include "crash_trace.h"
#include "disc_launch.h"
#include "freeze_heartbeat.h"
#include "game_options.h"
#include "guest_boot.h"
#include "host_codegen.h"
#include "host_debug.h"
#include "host_devices.h"
#include "host_mod_plugins.h"
#include "host_mod_setters.h"
#include "host_netplay.h"
#include "host_overlay_worker.h"
#include "host_pause.h"
#include "host_renderers.h"
#include "host_state.h"
#include "host_time.h"
#include "host_video.h"
#include "host_xlate.h"
#include "kept_files.h"
#include "launcher_boot_timing.h"
#include "launcher_callbacks.h"
#include "launcher_session.h"
#include "menu_host.h"
#include "plat_message_box.h"
#include "plat_path.h"
#include "plat_quit.h"
#include "psx_cycles.h"
#include "regional.h"
#include "runtime_paths.h"
#include "savestate.h"
#include "session.h"

// Defined by the program (build_identity.cpp); other programs linking the host have none.
extern const char vx_build_identity[] __attribute__((weak));

namespace fs = std::filesystem;

namespace {

constexpr const char *kModSelectionIgnoredTitle = "Mod Selection Ignored";

char s_stdout_buffer[512];
char s_stderr_buffer[512];

void startup_boot_mark(const char *name) {
    if (auto mark = host_services().launcher_boot_timing_mark) mark(name);
}

int run_plugin_audit(int argc, char **argv) {
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
        for (int j = i + 1; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j) paths.emplace_back(argv[j]);
        break;
    }
    // The verdict stays FAIL; the line says why every plug-in is listed.
    if (paths.empty())
        fmt::print(stderr, "vexilcast: --audit-mod-plugins: no manifest folder given, so every plug-in counts as "
                           "undeclared (the shipped manifests are in the mods folder beside the program)\n");
    const HostServices &services = host_services();
    HostModAudit audit;
    if (services.mod_audit_registered_plugins) {
        audit = services.mod_audit_registered_plugins(paths);
    } else {
        for (const std::string &path : paths) audit.manifest_errors.push_back(path + ": mod packages are not available");
    }
    const std::vector<std::string> registered =
        services.mod_registered_plugin_ids ? services.mod_registered_plugin_ids() : std::vector<std::string>{};
    std::vector<std::string> undeclared;
    for (const std::string &id : registered) {
        bool declared = false;
        for (const std::string &d : audit.declared) declared = declared || d == id;
        if (!declared) undeclared.push_back(id);
    }
    fmt::print("mod plugin audit: {} manifest(s), {} declared id(s), {} registered id(s)\n", audit.manifests_read,
               audit.declared_ids, registered.size());
    for (const std::string &error : audit.manifest_errors) fmt::print("  manifest error: {}\n", error);
    for (const std::string &id : undeclared) fmt::print("  UNDECLARED (can never run): {}\n", id);
    const bool pass = !paths.empty() && audit.manifest_errors.empty() && undeclared.empty();
    fmt::print("mod plugin audit: {}\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

bool has_argument(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// An empty path: the run has no game configuration. 1 is returned in `exit_code`
// when regional profiles need a backend game.toml that is missing.
fs::path locate_game_config(const HostStartup &startup, int *exit_code) {
    *exit_code = -1;
    const std::string &given = startup.options.game_path;
    if (!given.empty()) {
        const fs::path path = VexilCastV4::path_from_utf8(given);
        if (VexilCastV4::host_path_is_absolute(path)) return path;
        const fs::path found = resolve_existing_runtime_path(given.c_str(), startup.argv0);
        return found.empty() ? path : found;
    }
    if (!VexilCastV4::regional::profiles().empty()) {
        const fs::path path = VexilCastV4::regional::self().parent_path() / "game.toml";
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            fmt::print(stderr, "Missing regional backend game.toml\n");
            *exit_code = 1;
            return {};
        }
        return path;
    }
    return resolve_existing_runtime_path("game.toml", startup.argv0);
}

void load_settings(HostStartup &startup) {
    startup.settings_path = exe_dir_from_argv(startup.argv0) / "settings.toml";
    psx::kept_file_claim("settings", startup.settings_path);
    g_lnch_settings_path = startup.settings_path;
    g_overlay_settings_path = startup.settings_path;
    startup.settings = VexilCastV4::load_user_settings(startup.settings_path);
    if (startup.settings.parse_failed) {
        const VexilCastV4::SettingsSetAside aside =
            VexilCastV4::set_aside_broken_settings(startup.settings_path, startup.settings.parse_refusal);
        launcher_warning_before_window(VexilCastV4::SETTINGS_IGNORED_TITLE, aside.message.c_str());
        startup.settings = VexilCastV4::UserSettings{};
    } else if (!startup.settings.read_failure.empty()) {
        // Not the file's fault: it stays where it is, and is read again next time.
        const std::string text = "settings.toml could not be read this run, so ALL settings in it were ignored this run "
                                 "(renderer, BIOS/disc paths, everything). The file itself was left as it is:\n" +
                                 startup.settings.read_failure;
        launcher_warning_before_window(VexilCastV4::SETTINGS_IGNORED_TITLE, text.c_str());
    }
    host_apply_user_settings(startup);
}

// Where the writable-state folder came from, as the user gave it.
const char *writable_dir_source(const HostStartup &startup) {
    if (!startup.options.memcard_dir.empty()) return "--memcard-dir";
    if (startup.settings.has_memcard_dir) return "[memcard] dir of settings.toml";
    if (startup.config && startup.config->runtime.has_memcard_dir) return "[runtime] memcard_dir of game.toml";
    return "the program's folder";
}

int prepare_writable_dir(HostStartup &startup) {
    const fs::path exe_dir = exe_dir_from_argv(startup.argv0);
    const fs::path folder =
        !startup.options.memcard_dir.empty()
            ? VexilCastV4::host_resolve(exe_dir, VexilCastV4::path_from_utf8(startup.options.memcard_dir))
                  .lexically_normal()
            : startup.writable_dir.empty() ? exe_dir : startup.writable_dir;
    // Before anything is made in it: the cards and the savestates both take it whole, or neither does.
    if (const std::string problem = host_writable_dir_problem(folder); !problem.empty()) {
        fmt::print(stderr, "vexilcast: {}: {} refused for memory cards and savestates: {}\n",
                   VexilCastV4::path_to_utf8(folder), writable_dir_source(startup), problem);
        return 1;
    }
    if (startup.options.memcard_dir.empty()) {
        startup.writable_dir = folder;
        return 0;
    }
    startup.card1.clear();
    startup.card2.clear();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        fmt::print(stderr, "vexilcast: cannot create --memcard-dir {}: {}\n", VexilCastV4::path_to_utf8(folder), ec.message());
        return 1;
    }
    startup.writable_dir = folder;
    fmt::print("vexilcast: CLI writable-state directory = {}\n", VexilCastV4::path_to_utf8(folder));
    return 0;
}

// The game's id, else its name, as one file name in the writable-state folder.
std::string game_options_file_name(const VexilCastV4::GameConfig &config) {
    std::string stem = VexilCastV4::file_name_from_text(config.id);
    if (stem.empty()) stem = VexilCastV4::file_name_from_text(config.name);
    return (stem.empty() ? std::string("game") : stem) + ".options";
}

// Earlier runs named the values file after the game's name as written; a game
// with an id finds them under the new name.
void adopt_name_keyed_options(const fs::path &old_file, const fs::path &values) {
    std::error_code ec;
    if (old_file == values || old_file.parent_path() != values.parent_path() || fs::exists(values, ec) ||
        !fs::is_regular_file(old_file, ec))
        return;
    fs::rename(old_file, values, ec);
    if (ec)
        fmt::print(stderr, "vexilcast: {}: cannot be renamed to {}: {}; the game options start afresh\n",
                   VexilCastV4::path_to_utf8(old_file), VexilCastV4::path_to_utf8(values), ec.message());
    else
        fmt::print("vexilcast: {}: game options now kept as {}\n", VexilCastV4::path_to_utf8(old_file),
                   VexilCastV4::path_to_utf8(values));
}

// The files the program and its launcher keep beside the executable, with
// what each is in words.
struct BesideFile {
    std::string_view name;
    const char *owner;
};
constexpr BesideFile kBesideProgram[] = {
    {"settings.toml", "settings"},
    {"settings.toml.bad", "settings set aside"},
    {"bios.cfg", "path file bios.cfg"},
    {"disc.cfg", "path file disc.cfg"},
    {"rom.cfg", "path file rom.cfg"},
    {"keybinds.ini", "key binds"},
    {"config.ini", "host key map"},
    {"input.ini", "pad binds"},
    {"input.cfg", "launcher binds"},
    {"settings.ini", "launcher binds"},
    {"runtime_prefs.ini", "launcher binds"},
    {"moderation.ini", "launcher moderation"},
    {"launcher-window.ini", "launcher window size"},
    {"europe-selection.toml", "regional selection"},
    {"overlay_captures.json", "overlay captures"},
    {"debug_outputs.txt", "the record of debug outputs"},
};

// What a killed run left half-written beside the program, in its state folder
// and in the working folder: only temporaries of the files the program (and
// its launcher) keeps there, so no user's file is ever taken for one. The
// cards, states and mods sweep their own folders.
void sweep_start_folders(const HostStartup &startup) {
    psx::remove_stale_temporaries(exe_dir_from_argv(startup.argv0), [](std::string_view leaf) {
        for (const BesideFile &file : kBesideProgram)
            if (leaf == file.name) return true;
        return false;
    });
    if (startup.config) psx::remove_stale_temporaries(startup.writable_dir, {game_options_file_name(*startup.config)});
    psx::remove_stale_temporaries(".",
                                  {CRASH_REPORT_FILE, FREEZE_HEARTBEAT_FILE, HOST_EXIT_TRACE_FILE, "event_ring.json"});
}

// Every file the program writes for the user is claimed before a debug
// server could run, whatever this run goes on to read or write itself: the
// ones beside the executable, the cards, savestates and game option values
// in the card folder.
void claim_kept_files(const HostStartup &startup) {
    const fs::path exe_dir = exe_dir_from_argv(startup.argv0);
    for (const BesideFile &file : kBesideProgram) psx::kept_file_claim_for_run(file.owner, exe_dir / file.name);
    psx::debug_outputs_record_at(exe_dir / "debug_outputs.txt");
    psx::kept_files_claim("a memory card", startup.writable_dir, [](std::string_view leaf) {
        return leaf.size() > 4 && leaf.ends_with(".mcd");
    });
    savestate_claim_kept(startup.writable_dir.string().c_str());
    if (startup.config)
        psx::kept_file_claim_for_run("game option values", startup.writable_dir / game_options_file_name(*startup.config));
}

void arm_game_options(const HostStartup &startup) {
    if (!startup.config) return;
    const VexilCastV4::GameConfig &config = *startup.config;
    std::vector<VexilCastV4::GameOption> fields;
    try {
        fields = VexilCastV4::load_game_options(config.config_path.parent_path() / "game_options.toml");
    } catch (const std::exception &error) {
        fmt::print(stderr, "vexilcast: game_options.toml ignored: {}\n", error.what());
        return;
    }
    if (fields.empty()) return;
    const fs::path values = startup.writable_dir / game_options_file_name(config);
    const std::string name_keyed = (config.name.empty() ? std::string("game") : config.name) + ".options";
    adopt_name_keyed_options(startup.writable_dir / name_keyed, values);
    std::vector<u32> addresses;
    std::vector<u8> sizes;
    std::vector<const char *> names;
    std::vector<s32> minimums;
    std::vector<s32> maximums;
    for (const VexilCastV4::GameOption &field : fields) {
        addresses.push_back(field.addr);
        sizes.push_back(static_cast<u8>(field.size));
        names.push_back(field.name.c_str());
        minimums.push_back(field.has_range ? static_cast<s32>(field.min) : INT_MIN);
        maximums.push_back(field.has_range ? static_cast<s32>(field.max) : INT_MAX);
    }
    const std::string values_text = VexilCastV4::path_to_utf8(values);
    // A values file that cannot be named whole was refused by name: nothing is kept.
    if (game_options_configure(values_text.c_str(), addresses.data(), sizes.data(), names.data(), minimums.data(),
                               maximums.data(), static_cast<int>(fields.size())) <= 0)
        return;
    // A run that never started the guest (the launcher closed, start-up
    // failed) has nothing to keep: its empty RAM would zero the values.
    std::atexit([] {
        if (psx_get_cycle_count() > 0) game_options_save_now();
    });
    fmt::print("vexilcast: game options persistence armed ({} field(s)) -> {}\n", fields.size(), values_text);
}

void init_mods(const HostStartup &startup) {
    const fs::path mods = exe_dir_from_argv(startup.argv0) / "mods";
    const VexilCastV4::GameConfig empty;
    const VexilCastV4::GameConfig &config = startup.config ? *startup.config : empty;
    std::string error = "mod runtime not available";
    const auto initialize = host_services().mod_runtime_initialize;
    const int ready = initialize ? initialize(mods, config.id, config.entry_pc, config.exe_path, &error) : 0;
    if (ready == 1) return;
    // The user's own choices are gone for this run: said where it is seen,
    // the box's line on standard error the one line of it.
    if (ready < 0) return launcher_warning_before_window(kModSelectionIgnoredTitle, error.c_str());
    fmt::print(stderr, "vexilcast: mods unavailable: {}\n", error);
}

int run_disc_check(const HostStartup &startup) {
    const VexilCastV4::GameConfig empty;
    const VexilCastV4::GameConfig &config = startup.config ? *startup.config : empty;
    g_lnch_expected_serial = config.disc_serials.empty() ? std::string() : config.disc_serials.front();
    g_lnch_expected_crc = config.disc_crc;
    g_lnch_has_crc = config.has_disc_crc ? 1 : 0;
    g_lnch_argv0 = startup.argv0 ? startup.argv0 : "";
    fs::path disc = startup.default_disc;
    if (!startup.options.disc_path.empty()) {
        disc = VexilCastV4::path_from_utf8(startup.options.disc_path);
        if (const auto normalize = host_services().normalize_disc_path_for_launch) disc = normalize(disc);
    }
    LodrenLauncherCDiscVerify verify{};
    const int ran = ae_disc_verify(VexilCastV4::path_to_utf8(disc).c_str(), &verify);
    fmt::print("launcher-disc-check expected={} serial={} verdict={} iso={} handoff={} crc_required={} config={}\n",
               g_lnch_expected_serial, verify.serial, verify.verdict, verify.identified, verify.regional,
               int(g_lnch_has_crc), VexilCastV4::path_to_utf8(g_active_config_path));
    std::fflush(stdout);
    return ran && verify.verdict == 1 && verify.identified && !verify.regional ? 0 : 1;
}

void apply_game_mode(HostStartup &startup) {
    const PsxGameModeEnv env = {host_env_get("PSX_GAME_MODE"), host_env_get("XDG_CURRENT_DESKTOP"),
                                host_env_get("GAMESCOPE_WAYLAND_DISPLAY"), host_env_get("SteamGamepadUI"),
                                startup.options.game_mode};
    const char *reason = "";
    if (!psx_game_mode_detect(&env, &reason) || g_headless || g_hidden_window) return;
    std::error_code ec;
    const bool disc_available = !startup.options.disc_path.empty() ||
                                (!startup.default_disc.empty() && fs::exists(startup.default_disc, ec));
    if (disc_available && !startup.options.force_launcher) startup.options.no_launcher = true;
    if (startup.options.no_launcher) {
        g_fullscreen = 1;
        fmt::print(stderr, "vexilcast: game mode ({}): fullscreen, no launcher\n", reason);
    } else {
        fmt::print(stderr, "vexilcast: game mode ({}): launcher first (no disc set up yet)\n", reason);
    }
}

// A launcher the setting skipped follows a refusal; asked for no launcher
// (or no window at all, or a display nobody watches), the run ends instead.
bool launcher_may_follow_refusal(const HostStartup &startup) {
    if (startup.options.no_launcher || host_env_get("PSX_NO_LAUNCHER") || g_headless || g_hidden_window ||
        plat_display_unwatched())
        return false;
    return true;
}

bool launcher_wanted(const HostStartup &startup) {
    if (startup.options.force_launcher) return true;
    const bool skip_setting = startup.settings.has_skip_launcher && startup.settings.skip_launcher;
    return !host_env_get("PSX_NO_LAUNCHER") && !startup.options.no_launcher && !skip_setting;
}

// Every way out after the worker started joins it; false when it failed.
bool report_overlay_worker() {
    const std::string error = host_overlay_worker_join();
    if (error.empty()) return true;
    fmt::print(stderr, "vexilcast: overlay cache init failed: {}\n", error);
    return false;
}

// Under a limit on the address space every thread allocates from the main
// heap: a thread's own heap reserves 64 MiB at a time, and when that cannot
// be had each allocation becomes a mapping of its own, so a thread near the
// limit (the settings parse among them) crawls for minutes before it fails.
void share_one_heap_under_an_address_limit() {
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
}

}  // namespace

int host_startup_main(int argc, char **argv) {
    share_one_heap_under_an_address_limit();
    g_main_argc = argc;
    g_main_argv = argv;

    const int regional = VexilCastV4::regional::startup(argc, argv);
    if (regional != -1) return regional;

    std::setvbuf(stdout, s_stdout_buffer, _IOLBF, sizeof s_stdout_buffer);
    std::setvbuf(stderr, s_stderr_buffer, _IOLBF, sizeof s_stderr_buffer);
    fmt::print(stderr, "vexilcast: main() entered\n");
    // File names are byte strings on this host: no code page can lose characters.
    fmt::print(
        stderr, "vexilcast: execution=ENHANCED identity={}\n",
        vx_build_identity ? vx_build_identity : "0000000000000000000000000000000000000000000000000000000000000000");
    std::fflush(stderr);
    // The host's marks and the launcher's share the launcher's clock.
    host_services().launcher_boot_timing_mark = launcher_boot_timing_mark;
    startup_boot_mark("host:main_enter");

    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);

    host_attach_mod_plugins();
    if (has_argument(argc, argv, "--audit-mod-plugins")) return run_plugin_audit(argc, argv);

    host_attach_mod_runtime();
    host_attach_mod_setters();
    host_attach_devices();
    host_attach_renderers();
    host_attach_debug_server();
    host_attach_diagnostics();
    host_attach_menu_host();
    host_attach_video();
    host_attach_text_xlate();
    host_attach_codegen();
    HostServices &services = host_services();
    services.resolve_disc_for_runtime = resolve_disc_for_runtime;
    services.normalize_disc_path_for_launch = normalize_disc_path_for_launch;
    services.netplay_config_defaults = psx_netplay_config_defaults;
    services.netplay_apply_env = psx_netplay_apply_env;
    services.netplay_active = psx_netplay_active;
    services.netplay_resimulating = psx_netplay_is_resimulating;
    host_attach_netplay();
    if (services.codegen_forward_if_built) services.codegen_forward_if_built(argc, argv);
    if (services.crash_trace_install_handlers) services.crash_trace_install_handlers();
    startup_boot_mark("host:crash_handlers");

    HostStartup startup;
    startup.argc = argc;
    startup.argv = argv;
    startup.argv0 = argc > 0 ? argv[0] : nullptr;
    if (services.netplay_config_defaults) services.netplay_config_defaults(&startup.netplay);
    if (services.netplay_apply_env) services.netplay_apply_env(&startup.netplay);

    host_cli_parse(argc, argv, &startup.options, &startup.netplay);
    if (startup.options.debug_port_invalid) {
        fmt::print(stderr, "vexilcast: --debug-port {} is not a port (0..65535)\n", startup.options.debug_port_text);
        return 1;
    }
    if (host_env_apply_front_end()) startup.options.no_launcher = true;

    if (startup.options.disc_path.empty() && !VexilCastV4::regional::selected_disc().empty())
        startup.options.disc_path = VexilCastV4::path_to_utf8(VexilCastV4::regional::selected_disc());

    host_env_apply_game_config(&startup.env_game);
    int exit_code = -1;
    g_active_config_path = locate_game_config(startup, &exit_code);
    if (exit_code >= 0) return exit_code;

    if (!g_active_config_path.empty()) {
        const fs::path whole = VexilCastV4::make_absolute_path(g_active_config_path);
        if (const std::string problem = plat_path_problem(whole.native()); !problem.empty()) {
            fmt::print(stderr, "vexilcast: failed to load --game {}: {}\n", VexilCastV4::path_to_utf8(whole), problem);
            return 1;
        }
        psx::kept_file_claim("game configuration", g_active_config_path);
        psx::kept_file_claim("game options", g_active_config_path.parent_path() / "game_options.toml");
        try {
            startup.config = VexilCastV4::load_game_config(g_active_config_path);
        } catch (const std::exception &error) {
            fmt::print(stderr, "vexilcast: failed to load --game {}: {}\n", VexilCastV4::path_to_utf8(g_active_config_path), error.what());
            return 1;
        }
    }
    host_apply_game_config(startup);
    startup_boot_mark("host:game_config_done");

    load_settings(startup);
    host_env_apply_settings();

    if (prepare_writable_dir(startup) != 0) return 1;
    sweep_start_folders(startup);
    claim_kept_files(startup);
    arm_game_options(startup);
    init_mods(startup);
    startup_boot_mark("host:pre_overlay_worker");
    services.overlay_worker = host_overlay_worker;
    startup.overlay.exe_dir = exe_dir_from_argv(startup.argv0);
    host_overlay_worker_start(startup.overlay);

    if (startup.options.disc_check) {
        if (!report_overlay_worker()) return 1;
        return run_disc_check(startup);
    }

    apply_game_mode(startup);

    bool launcher = launcher_wanted(startup), launcher_unavailable = false;
    for (;;) {
        if (launcher) {
            startup_boot_mark("host:before_sdl_init");
            bool play = false;
            const int outcome = host_launcher_session_run(startup, &play);
            if (outcome >= 0 && !play) {
                report_overlay_worker();
                return outcome;
            }
            plat_quit_test_signal_at("host");
            // A signal as the launcher closed for PLAY ends the run before the game starts.
            if (plat_quit_raised() && services.exit_if_signalled) {
                report_overlay_worker();
                services.exit_if_signalled();
            }
            // A launcher that could not run leaves the refusal to end the run.
            if (outcome < 0) launcher_unavailable = true;
        }
        const int code = host_session_start(startup);
        if (code != HOST_SESSION_REFUSED) return code;
        // The refusal was said; the launcher is where another disc or BIOS is chosen.
        if (launcher_unavailable || (!launcher && !launcher_may_follow_refusal(startup))) {
            // The refusal said what is wrong with a named file; only a run with none named has none selected.
            fmt::print(stderr, "vexilcast: {}\n",
                       !startup.refused_disc.empty()   ? "exiting: the disc image named was refused"
                       : !startup.refused_bios.empty() ? "exiting: the BIOS image named was refused"
                                                       : "no BIOS selected; exiting.");
            return 1;
        }
        launcher = true;
    }
}
