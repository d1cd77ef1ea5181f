/*
 * Runs the launcher window ahead of a game and turns what the user did there into start-up state
 * and saved files. The live globals and HostStartup are first written in two parallel forms, the
 * launcher's C block and a UserSettings record; when the window ends, the block is read back into
 * that record. A played record is applied to the globals and HostStartup and saved; a closed one
 * is only saved. PLAY also saves from inside the window, through a callback working on a copy of
 * the record. Read-back relies on the marks and fallback values the fill left, so the fill comes
 * first.
 */
#include "launcher_session.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "bios_launch.h"
#include "cached_path.h"
#include "config_apply.h"
#include "config_paths.h"
#include "disc_launch.h"
#include "host_audio.h"
#include "host_bindings.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_overlay_worker.h"
#include "host_pacing.h"
#include "host_services.h"
#include "host_state.h"
#include "host_window.h"
#include "launcher_callbacks.h"
#include "psx_bios.h"
#include "regional.h"
#include "runtime_paths.h"
#include "session_control.h"
#include "sio.h"
#include "plat_path.h"
#include "plat_sdl.h"

namespace fs = std::filesystem;
using VexilCastV4::UserSettings;

namespace {

// Ports 0 and 1 go through the launcher's block. Ports from this number up to USER_SETTINGS_PORTS
// are not shown there, and carry_over_unmarked copies them from the settings file instead.
constexpr int kLauncherPlayers = 2;

// The timing hook is optional: without one in host_services, a mark does nothing.
void boot_mark(const char *name) {
    if (auto mark = host_services().launcher_boot_timing_mark) mark(name);
}

// N is deduced from the array, so the bound cannot differ from the field. A text that is too long
// is cut and still terminated: a 32-byte field keeps at most 31 bytes. That is acceptable for
// names but not for paths, which go through launcher_session_copy_path.
template <std::size_t N>
void launcher_session_copy_text(char (&field)[N], const std::string &text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// A path the launcher's field cannot hold whole is not put there: it counts
// as absent in the launcher, and the host keeps it (said by name).
template <std::size_t N>
bool launcher_session_copy_path(char (&field)[N], const std::string &path, const char *what) {
    // An empty path is no failure, so it returns true without the message whatever plat_path_copy
    // answered.
    if (plat_path_copy(field, path) || path.empty()) return true;
    fmt::print(stderr, "vexilcast: {}: {} not shown in the launcher: {} for its field; it stays as it is\n", path,
               what, plat_path_problem(path, N));
    return false;
}

// The field only supplies its size; its contents are not read. host_launcher_read_back uses this
// to tell a BIOS field the player emptied from one that was empty because the path never fitted.
template <std::size_t N>
bool launcher_session_path_fits(const char (&)[N], const std::string &path) {
    return plat_path_problem(path, N).empty();
}

// strnlen stops at the field's end, so a field filled to its last byte without a terminator is
// still read within its bounds.
template <std::size_t N>
std::string text_of(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The error_code form of exists does not throw for a path the system cannot query; such a path
// counts as absent here.
bool launcher_session_exists_quietly(const fs::path &path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec) && !ec;
}

// weakly_canonical accepts a path whose last parts do not exist, so a missing file still gets a
// stable spelling; on an error the path comes back unchanged. shown_bios and
// host_launcher_read_back both pass an existing BIOS through here, which lets keep_settings_bios
// compare the two as plain text.
fs::path canonical_or_same(const fs::path &path) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical;
}

// Asks the optional service about the executable's directory. With no such service the answer is
// false, and the launcher then offers no BIOS preparation.
bool modules_supported(const char *argv0) {
    const auto supported = host_services().bios_module_supported;
    return supported && supported(VexilCastV4::path_to_utf8(exe_dir_from_argv(argv0)).c_str());
}

// A retail BIOS may be chosen: a selectable backend exists, none is registered
// at all (SDL came up before the launcher), modules can be built, or the
// built-in backend runs any image.
bool retail_bios_choosable(const char *argv0) {
    return psx_bios_has_selectable() || psx_bios_registry_seeded_count() == 0 || modules_supported(argv0) ||
           bios_any_image_accepted();
}

// 0 is "no width chosen"; the file keeps only widths its reader takes.
bool window_width_storable(int width) { return width >= 640 && width <= 7680; }

// Whole multiples of 320, held to 1..4: 640 gives 2, 1920 gives 6 and is cut to 4, and a width of
// 0 still gives 1.
int window_scale(int width) { return std::clamp(width / 320, 1, 4); }

// Adding 16383, half the divisor, rounds to the nearest percent. A deadzone of 8000 gives 816383 /
// 32767 = 24.
int deadzone_percent(int deadzone) { return (deadzone * 100 + 16383) / 32767; }

// The inverse of deadzone_percent, rounded down. A percentage survives the round trip (50 gives
// 16383, which shows as 50 again), but a raw value need not: 8000 shows as 24 and comes back as
// 7864. The product stays within int for the 0..100 the caller clamps to.
int deadzone_from_percent(int percent) { return percent * 32767 / 100; }

// Maps the live vsync value to the launcher's own code: 0 to 2, -1 to 3, 2 to 4, and 1 or an
// unknown value to 1. The switch in host_launcher_read_back is its inverse, so the two must change
// together.
int vsync_code(int vsync) {
    switch (vsync) {
    case 0: return 2;
    case -1: return 3;
    case 2: return 4;
    default: return 1;
    }
}

// Cross-multiplying compares the ratios without division, so unreduced forms match too: 32:18
// gives 288 on both sides and is code 1. A ratio that is neither 21:9 nor 16:9 becomes code 0,
// which the record stores as 4:3.
int aspect_code(int num, int den) {
    if (num * 9 == den * 21) return 2;
    if (num * 9 == den * 16) return 1;
    return 0;
}

// True for a text other than the three generic words, compared without regard to case. It says
// nothing useful about "none" or "keyboard", so the caller checks first that the source is 2.
bool device_names_controller(const std::string &device) {
    std::string text = device;
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text != "auto" && text != "gamepad" && text != "controller";
}

// Turns the launcher's source number back into a device text. For a controller the name the
// launcher returned wins. Without one, the current text is kept if it already maps to source 2, so
// a generic word in use is not rewritten; a player who comes from the keyboard gets "gamepad".
std::string device_from_source(int source, const std::string &name, const std::string &current) {
    if (source == 0) return "none";
    if (source == 1) return "keyboard";
    if (!name.empty()) return name;
    return VexilCastV4::launcher_source_from_device(current) == 2 ? current : "gamepad";
}

// The BIOS the launcher shows; empty for the replacement BIOS. A named or
// remembered one is shown as it is, there or gone, usable or not: the
// launcher tells what is wrong with it, and it stays the choice until the
// player makes another.
std::string shown_bios(const HostStartup &startup, bool choosable) {
    // With no way to run a retail image, the answer is the replacement BIOS even if the options or
    // the settings name another.
    if (!choosable) return {};
    const char *argv0 = startup.argv0;
    fs::path candidate;
    // The first source that has a path wins: the start-up options, then the settings file, then
    // bios.cfg. The later ones are not consulted once an earlier one names something, even if that
    // file is gone.
    if (startup.options.bios_given && !startup.options.bios_path.empty())
        candidate = VexilCastV4::path_from_utf8(startup.options.bios_path);
    else if (startup.settings.has_bios_path && !startup.settings.bios_path.empty())
        candidate = anchor_on_exe_dir(argv0, startup.settings.bios_path);
    else
        candidate = read_cached_path(argv0, "bios.cfg");
    if (!candidate.empty()) {
        fs::path resolved = resolve_bios_path(VexilCastV4::path_to_utf8(candidate).c_str(), argv0);
        // An unresolved name is kept as it was given, so the launcher has something to show a
        // verdict on. Falling through to the search below would silently swap the user's choice
        // for another BIOS.
        if (resolved.empty()) resolved = candidate;
        std::error_code ec;
        const fs::path absolute = VexilCastV4::host_absolute(resolved, ec);
        return VexilCastV4::path_to_utf8(canonical_or_same(ec ? resolved : absolute));
    }
    std::error_code ec;
    // The nearby search runs only while there is no bios.cfg. Once the file exists, an empty
    // answer from it stands, so a later start does not adopt a retail BIOS on its own. A BIOS that
    // is found is remembered at once, before the launcher opens.
    if (!fs::exists(sidecar_cfg_path(argv0, "bios.cfg"), ec)) {
        const fs::path found = discover_retail_bios_near(argv0);
        if (!found.empty()) {
            remember_cached_path(argv0, "bios.cfg", found);
            fmt::print("vexilcast: setup adopted retail BIOS {}\n", VexilCastV4::path_to_utf8(found));
            return VexilCastV4::path_to_utf8(found);
        }
    }
    return {};
}

// Copies the settings the launcher's block does not carry from the file into the record about to
// be saved. Each value travels with its has_ mark, so a key absent from the file stays absent. A
// new setting that the launcher does not show has to be added here, or a save from the launcher
// would drop it.
void carry_over_unmarked(const UserSettings &file, UserSettings &record) {
    record.has_fov_scale = file.has_fov_scale;
    record.fov_scale = file.fov_scale;
    record.has_fast_boot = file.has_fast_boot;
    record.fast_boot = file.fast_boot;
    record.has_bios_hle = file.has_bios_hle;
    record.bios_hle = file.bios_hle;
    record.has_low_latency_input = file.has_low_latency_input;
    record.low_latency_input = file.low_latency_input;
    record.has_adaptive_view = file.has_adaptive_view;
    record.adaptive_view = file.adaptive_view;
    record.has_memcard_dir = file.has_memcard_dir;
    record.memcard_dir = file.memcard_dir;
    record.has_jogcon_force_feedback = file.has_jogcon_force_feedback;
    record.jogcon_force_feedback = file.jogcon_force_feedback;
    record.has_kelvo_mode = file.has_kelvo_mode;
    record.kelvo_mode = file.kelvo_mode;
    record.has_kelvo_extra_early = file.has_kelvo_extra_early;
    record.kelvo_extra_early = file.kelvo_extra_early;
    record.has_kelvo_extra_late = file.has_kelvo_extra_late;
    record.kelvo_extra_late = file.kelvo_extra_late;
    for (int port = kLauncherPlayers; port < VexilCastV4::USER_SETTINGS_PORTS; ++port) {
        record.has_port_device[port] = file.has_port_device[port];
        record.port_device[port] = file.port_device[port];
        record.has_port_mode[port] = file.has_port_mode[port];
        record.port_mode[port] = file.port_mode[port];
        record.has_port_deadzone[port] = file.has_port_deadzone[port];
        record.port_deadzone[port] = file.port_deadzone[port];
    }
    // Carries kept_keys over from the file as well, since the record built for the launcher starts
    // without them.
    record.kept_keys = file.kept_keys;
}

// The texts the game information points at, alive for the whole launcher run.
struct GameInfoTexts {
    std::string name;
    std::string second_line;
    std::vector<std::string> language_labels;
    std::vector<const char *> language_names;
    std::vector<std::string> disc_paths;
    std::vector<LodrenLauncherCDiscRosterEntry> discs;
};

// Fills the launcher's information record and the texts it points into. The record holds bare
// pointers, so `texts` must outlive the launcher run and must not be copied, moved or grown after
// this call.
void fill_game_info(const HostStartup &startup, GameInfoTexts &texts, LodrenLauncherCGameInfo *info) {
    const VexilCastV4::GameConfig empty;
    // Without a game configuration an empty one stands in, so the fields below read as empty
    // rather than needing a check each. It may be local because what is used from it is copied
    // into `texts`.
    const VexilCastV4::GameConfig &config = startup.config ? *startup.config : empty;
    texts.name = config.name;
    texts.second_line = !config.region.empty() ? config.region : region_label_from_serial(config.id);
    for (const auto &language : startup.languages)
        texts.language_labels.push_back(language.label.empty() ? language.code : language.label);
    // The pointers are taken in a second loop, once the labels are complete. Taken while the
    // vector still grew, a reallocation would move the strings and leave earlier pointers
    // dangling. The disc paths below follow the same order.
    for (const std::string &label : texts.language_labels) texts.language_names.push_back(label.c_str());
    for (const fs::path &disc : config.discs) texts.disc_paths.push_back(VexilCastV4::path_to_utf8(normalize_disc_path_for_launch(disc)));
    // Discs are numbered from 1: the first path is disc 1, which is the numbering disc_index and
    // disc_number use when they select one.
    for (std::size_t i = 0; i < texts.disc_paths.size(); ++i)
        texts.discs.push_back({int32_t(i + 1), nullptr, texts.disc_paths[i].c_str()});
    ae_fill_psx_launcher_game_info(info, texts.name.c_str(), texts.second_line.c_str(), startup.player_count,
                                   startup.offer_vulkan ? 1 : 0, startup.lock_mode ? 1 : 0,
                                   startup.lock_device ? 1 : 0, startup.pad_mode[0], texts.language_names.data(),
                                   int(texts.language_names.size()), texts.discs.data(), int(texts.discs.size()));
}

// A named BIOS the host refused and the launcher left as it was is not saved
// as the user's choice: the settings keep the BIOS they held.
void keep_settings_bios(const HostStartup &startup, const std::string &refused, UserSettings *record) {
    // Acts only if the record still holds exactly the refused path. If the player picked another
    // BIOS or the replacement, that choice stands. With no BIOS in the settings, the has_ mark is
    // restored as false, which host_launcher_apply takes as the replacement BIOS.
    if (refused.empty() || !record->has_bios_path || VexilCastV4::path_to_utf8(record->bios_path) != refused) return;
    record->has_bios_path = startup.settings.has_bios_path;
    record->bios_path = startup.settings.bios_path;
}

// The disc the record names, as the session mounts it.
fs::path launch_disc(const UserSettings &r) {
    // A normalizer supplied by the host services takes precedence over the built-in one. Applying
    // and saving both go through here, so disc.cfg records the same path that the session gets as
    // its default disc.
    const auto normalize = host_services().normalize_disc_path_for_launch;
    return normalize ? normalize(r.disc_path) : normalize_disc_path_for_launch(r.disc_path);
}

// What PLAY in the launcher saves while its window is still open, so that a
// file that cannot be written is said on the page where PLAY was pressed.
struct LauncherChoices {
    // Borrowed, not owned. The callback writes through it, because read-back stores the requested
    // gamepads in HostStartup.
    HostStartup *startup = nullptr;
    UserSettings record;  // as filled for the launcher
    std::string refused_bios;
    // Set once the callback has tried to save, even if some files failed, since it has then
    // reported them itself. host_launcher_session_run saves again only if this is still false.
    bool saved = false;
};

// Gathers the failures into one warning box with a line for each, and shows nothing when
// everything was written.
void say_unsaved_choices(const std::vector<std::string> &failures) {
    if (failures.empty()) return;
    std::string text = "These choices could not be saved and apply to this session only:";
    for (const std::string &line : failures) text += "\n" + line;
    launcher_warning("Settings Not Saved", text.c_str());
}

// The callback behind PLAY: reads the block, saves the choices and reports what could not be
// written. Returns 1 only if everything was saved. On 0 the reasons are in `error`, separated by
// line breaks and cut to its size; a null block gives 0 with no reason and leaves `saved` false.
int32_t save_launcher_choices(void *user, const LodrenLauncherCSettings *block, const char *disc, char *error,
                              std::size_t error_size) {
    LauncherChoices &choices = *static_cast<LauncherChoices *>(user);
    if (!block) return 0;
    // Works on a copy, so each call starts again from the record as filled and an earlier call
    // leaves no values behind in it.
    UserSettings record = choices.record;
    host_launcher_read_back(*choices.startup, *block, true, disc ? disc : "", &record);
    keep_settings_bios(*choices.startup, choices.refused_bios, &record);
    std::vector<std::string> failures = host_launcher_save_choices(*choices.startup, record, true);
    // The mod selection PLAY just committed is recorded too.
    const auto take_notice = host_services().mod_runtime_take_selection_notice;
    // The notice is taken after the saves and put first in the list. It counts as a failure, so
    // the callback returns 0 even if each file was written.
    if (const std::string notice = take_notice ? take_notice() : std::string(); !notice.empty()) {
        fmt::print(stderr, "vexilcast: {}\n", notice);
        failures.insert(failures.begin(), notice);
    }
    choices.saved = true;
    std::string text;
    for (const std::string &line : failures) text += (text.empty() ? "" : "\n") + line;
    if (error && error_size) std::snprintf(error, error_size, "%s", text.c_str());
    return failures.empty() ? 1 : 0;
}

// Starts the program again after a generate or rebuild, with the path the launcher returned or, if
// that is empty, the disc that was shown. If control comes back here, or there is no relaunch
// service, the result is exit code 1.
int relaunch_after_rebuild(const char *out_path, const std::string &disc) {
    fmt::print("vexilcast: relaunch after generate/rebuild\n");
    // Buffered output would be lost if the process were replaced or ended without the usual stream
    // clean-up, so it is flushed first.
    std::fflush(stdout);
    const auto relaunch = host_services().codegen_relaunch_or_exit;
    if (!relaunch) {
        fmt::print(stderr, "vexilcast: cannot relaunch: port regeneration is not part of this build\n");
        return 1;
    }
    // The worker may still write the overlay cache: the next process must not race it.
    const std::string worker_error = host_overlay_worker_join();
    // A failed overlay cache is only reported; the relaunch goes on without it.
    if (!worker_error.empty()) fmt::print(stderr, "vexilcast: overlay cache init failed: {}\n", worker_error);
    if (const auto origin = host_services().crash_trace_set_exit_origin) origin("menu_relaunch");
    relaunch(out_path && *out_path ? out_path : disc.c_str());
    return 1;
}

}  // namespace

// Resets both outputs, then writes the values in force twice: into the block in the launcher's
// codes, and into the record in the settings file's own units. The live globals are the source for
// most of them, so overrides already in effect are what the launcher shows. Call it before
// host_launcher_read_back, which changes values but leaves most has_ marks as they are set here.
void host_launcher_fill_settings(const HostStartup &startup, const std::string &bios, LodrenLauncherCSettings *block,
                                 UserSettings *record) {
    *block = LodrenLauncherCSettings{};
    *record = UserSettings{};
    UserSettings &r = *record;

    block->output_method = 2;
    block->window_scale = window_scale(g_video_win_w);
    block->window_width = g_video_win_w;
    block->fullscreen = g_fullscreen;
    const int aspect = aspect_code(g_video_aspect_num, g_video_aspect_den);
    // Only 16:9 sets the two widescreen flags. 21:9 leaves them 0 and is carried by display_aspect
    // alone, the field that read-back uses.
    block->widescreen = block->widescreen_alt = aspect == 1 ? 1 : 0;
    block->audio_enabled = 1;
    block->audio_rate = 44100;
    block->volume = host_volume_get();
    for (int p = 0; p < kLauncherPlayers; ++p) {
        const std::string &device = startup.player_device[p];
        const int source = VexilCastV4::launcher_source_from_device(device);
        block->input_source[p] = source;
        // The name field is filled only for one particular controller. For a generic word it stays
        // empty, and device_from_source then keeps the current text.
        if (source == 2 && device_names_controller(device)) launcher_session_copy_text(block->pad_device[p], device);
        block->deadzone_pct[p] = deadzone_percent(startup.deadzone[p]);
        block->pad_mode[p] = startup.pad_mode[p];
    }
    block->skip_launcher = startup.settings.has_skip_launcher && startup.settings.skip_launcher ? 1 : 0;
    launcher_session_copy_text(block->player_name, startup.player_name);
    block->display_aspect = aspect;

    // Renderer 2 is valid only while Vulkan is offered; a live value out of range falls back to 1.
    // So a live 2 without the offer shows as 1.
    const int highest = startup.offer_vulkan ? 2 : 1;
    int renderer = g_video_renderer < 0 || g_video_renderer > highest ? 1 : g_video_renderer;
    // A live 0 is shown only if the settings file itself asks for 0. Otherwise it becomes 1, so a
    // renderer 0 that came from elsewhere is not saved as the user's choice.
    if (renderer == 0 && !(startup.settings.has_renderer && startup.settings.renderer == 0)) renderer = 1;
    block->renderer = renderer;
    block->render_thread = g_render_thread;
    block->present_thread = g_present_thread;
    block->frame_generation = g_frame_generation;
    block->vsync = vsync_code(g_video_vsync);
    block->frame_interpolation = g_frame_interpolation;
    block->interp_fps = g_frame_interpolation_fps;
    // The order is a contract: index 0 is rewind, 1 the save-state menu, 2 fast-forward, 3 its
    // toggle. ae_host_shortcut_key, host_validate_pad_hotkey and the record's four pad fields go
    // by the same numbers.
    const u32 hotkeys[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                            g_hotkey_pad_fast_forward_toggle};
    for (int action = 0; action < 4; ++action) {
        block->shortcut_pad_binds[action] = int32_t(host_validate_pad_hotkey(hotkeys[action], action));
        // The keys that work in the game, so the shortcut table shows them;
        // -1 (unbound) keeps the launcher's defaults off a row without one.
        const int32_t key = ae_host_shortcut_key(action, 0);
        block->shortcut_key_binds[action] = key > 0 ? key : -1;
    }
    // The launcher holds the speed in tenths: 2.5 travels as 25, and read-back divides by 10.
    // Rounding matters because a product such as 22.999 would otherwise be cut to 22.
    block->fast_forward_speed = int32_t(std::lround(g_fast_forward_preference * 10.0));
    block->host_flag = g_fast_forward_toggle_mode;
    block->skip_fmv = g_auto_skip_fmv;
    block->turbo_loads = g_turbo_loads_enabled;
    for (std::size_t i = 0; i < startup.languages.size(); ++i)
        if (startup.languages[i].code == startup.language) block->language = int32_t(i);

    launcher_session_copy_path(block->bios_path, bios, "the BIOS");
    // A card without a path of its own gets a default file in the writable directory, so the
    // launcher and the record name a card file even for a card that is not inserted.
    const fs::path cards[2] = {startup.card1.empty() ? startup.writable_dir / "card1.mcd" : startup.card1,
                               startup.card2.empty() ? startup.writable_dir / "card2.mcd" : startup.card2};
    const bool inserted[2] = {startup.card1_enabled, startup.card2_enabled};
    for (int card = 0; card < 2; ++card) {
        launcher_session_copy_path(block->memcard_path[card], VexilCastV4::path_to_utf8(cards[card]),
                                   card == 0 ? "memory card 1" : "memory card 2");
        // An absent card is sent as -1, not 0. Read-back takes 1 or more as inserted, so either of
        // the two means not inserted there.
        block->memcard_enabled[card] = inserted[card] ? 1 : -1;
    }
    block->disc_index = startup.disc_number;
    block->multitap = startup.multitap ? 1 : 0;
    block->multitap_analog = startup.multitap_analog ? 1 : 0;

    // The record marks every value the launcher carries.
    r.has_renderer = true;
    r.renderer = renderer;
    // The width is marked only if the settings file can hold it. At 0 the value is still carried
    // for this session, but the mark is false.
    r.has_window_width = window_width_storable(g_video_win_w);
    // Negative values are raised to 0 before the cast; a -1 would otherwise become 4294967295.
    r.window_width = u32(std::max(g_video_win_w, 0));
    r.has_fullscreen = true;
    r.fullscreen = u32(std::max(g_fullscreen, 0));
    r.has_render_thread = r.has_present_thread = r.has_frame_generation = true;
    r.render_thread = g_render_thread;
    r.present_thread = g_present_thread;
    r.frame_generation = g_frame_generation;
    r.has_vsync = true;
    r.vsync = g_video_vsync;
    r.has_frame_interpolation = r.has_frame_interpolation_fps = true;
    r.frame_interpolation = g_frame_interpolation;
    r.frame_interpolation_fps = g_frame_interpolation_fps;
    r.has_skip_launcher = true;
    r.skip_launcher = block->skip_launcher != 0;
    r.has_player_name = !startup.player_name.empty();
    r.player_name = startup.player_name;
    r.has_lobby_url = !g_lnch_lobby_url.empty();
    r.lobby_url = g_lnch_lobby_url;
    r.has_aspect_ratio = true;
    // Stores the ratio for the code the launcher shows, not the live pair: 32:18 is recorded as
    // 16:9, and an unlisted ratio such as 5:4 as 4:3.
    r.aspect_ratio_w = u32(aspect == 2 ? 21 : aspect == 1 ? 16 : 4);
    r.aspect_ratio_h = u32(aspect == 0 ? 3 : 9);
    r.has_rewind_pad = r.has_save_state_menu_pad = r.has_fast_forward_pad = r.has_fast_forward_toggle_pad = true;
    r.rewind_pad = u32(block->shortcut_pad_binds[0]);
    r.save_state_menu_pad = u32(block->shortcut_pad_binds[1]);
    r.fast_forward_pad = u32(block->shortcut_pad_binds[2]);
    r.fast_forward_toggle_pad = u32(block->shortcut_pad_binds[3]);
    r.has_fast_forward_speed = r.has_fast_forward_mode = true;
    r.fast_forward_speed = g_fast_forward_preference;
    r.fast_forward_toggle = g_fast_forward_toggle_mode != 0;
    r.has_bios_path = !bios.empty();
    r.bios_path = VexilCastV4::path_from_utf8(bios);
    r.has_card1 = r.has_card2 = r.has_enable1 = r.has_enable2 = true;
    r.card1 = cards[0];
    r.card2 = cards[1];
    r.enable1 = inserted[0];
    r.enable2 = inserted[1];
    for (int p = 0; p < kLauncherPlayers; ++p) {
        r.has_port_device[p] = r.has_port_mode[p] = r.has_port_deadzone[p] = true;
        r.port_device[p] = startup.player_device[p];
        r.port_mode[p] = startup.pad_mode[p];
        r.port_deadzone[p] = u32(std::max(startup.deadzone[p], 0));
    }
    r.has_deadzone = true;
    // A negative global deadzone means none was set; player 1's value then stands in for it.
    r.deadzone = u32(std::max(startup.global_deadzone >= 0 ? startup.global_deadzone : startup.deadzone[0], 0));
    r.has_multitap = r.has_multitap_analog = true;
    r.multitap = startup.multitap;
    r.multitap_analog = startup.multitap_analog;
    r.has_language = true;
    r.language = startup.language;
    r.has_disc_path = !startup.default_disc.empty();
    r.disc_path = startup.default_disc;
    r.has_disc_selected = startup.disc_number >= 1;
    r.disc_selected = startup.disc_number;
}

// Writes the block's values over a record that host_launcher_fill_settings prepared. Where a block
// value is empty or out of range, as with the language index, vsync code or card paths, the
// record's earlier value remains. With `played` false the disc and the volume are left alone. It
// also changes HostStartup's requested gamepads and a few live globals, in both cases, so it is
// not a pure conversion.
void host_launcher_read_back(HostStartup &startup, const LodrenLauncherCSettings &block, bool played,
                             const std::string &chosen_disc, UserSettings *record) {
    UserSettings &r = *record;
    r.player_name = text_of(block.player_name);
    r.has_player_name = !r.player_name.empty();
    const std::size_t disc_count = startup.config ? startup.config->discs.size() : 0;
    if (played && !chosen_disc.empty()) {
        r.has_disc_path = true;
        r.disc_path = VexilCastV4::path_from_utf8(chosen_disc);
        // The disc number is recorded only for a game that lists more than one disc. An index
        // below 1 means no selection, and the earlier number stays.
        if (disc_count > 1 && block.disc_index >= 1) {
            r.has_disc_selected = true;
            r.disc_selected = block.disc_index;
        }
    }
    // An unstorable width keeps its value but loses its mark: 500 still reaches the live window
    // width through host_launcher_apply, yet is not marked for the settings file.
    r.has_window_width = window_width_storable(block.window_width);
    r.window_width = u32(std::max(block.window_width, 0));
    r.fullscreen = u32(std::max(block.fullscreen, 0));
    if (played) host_volume_set(block.volume);
    for (int p = 0; p < kLauncherPlayers; ++p) {
        // A name left in the field counts only while the source is a controller. Without this
        // check, a player switched to the keyboard would still carry the old pad's name.
        const std::string name = block.input_source[p] == 2 ? text_of(block.pad_device[p]) : std::string();
        r.port_device[p] = device_from_source(block.input_source[p], name, startup.player_device[p]);
        startup.requested_gamepad[p] = block.input_source[p] == 2 ? block.player_pad_slot[p] : 0;
        // The percentage comes from the launcher's block, so it is clamped first: 130 becomes 100
        // and gives 32767, the top of the range.
        r.port_deadzone[p] = u32(deadzone_from_percent(std::clamp(block.deadzone_pct[p], 0, 100)));
        // A mod's controller mode outranks all else, then the game's locked mode, and only then
        // the launcher's choice. A negative override means that no mod has set one.
        if (g_mod_controller_mode_override[p] >= 0)
            r.port_mode[p] = g_mod_controller_mode_override[p];
        else if (startup.lock_mode)
            r.port_mode[p] = startup.pad_mode[p];
        else
            r.port_mode[p] = block.pad_mode[p];
    }
    r.deadzone = r.port_deadzone[0];
    r.skip_launcher = block.skip_launcher != 0;
    r.aspect_ratio_w = block.display_aspect == 1 ? 16 : block.display_aspect == 2 ? 21 : 4;
    r.aspect_ratio_h = block.display_aspect == 1 || block.display_aspect == 2 ? 9 : 3;
    r.renderer = block.renderer;
    r.render_thread = block.render_thread != 0;
    r.present_thread = block.present_thread != 0;
    r.frame_generation = block.frame_generation != 0;
    // Undoes vsync_code: launcher codes 1, 2, 3 and 4 become 1, 0, -1 and 2.
    switch (block.vsync) {
    case 1: r.vsync = 1; break;
    case 2: r.vsync = 0; break;
    case 3: r.vsync = -1; break;
    case 4: r.vsync = 2; break;
    default: break;  // the live value stays
    }
    r.frame_interpolation = block.frame_interpolation != 0;
    r.frame_interpolation_fps = block.interp_fps;
    // Binds are validated again on the way back, each against its own action number, since the
    // player may have changed them in the launcher.
    r.rewind_pad = host_validate_pad_hotkey(block.shortcut_pad_binds[0], 0);
    r.save_state_menu_pad = host_validate_pad_hotkey(block.shortcut_pad_binds[1], 1);
    r.fast_forward_pad = host_validate_pad_hotkey(block.shortcut_pad_binds[2], 2);
    r.fast_forward_toggle_pad = host_validate_pad_hotkey(block.shortcut_pad_binds[3], 3);
    r.fast_forward_speed = block.fast_forward_speed / 10.0;
    r.fast_forward_toggle = block.host_flag != 0;
    // Both are mod-owned: kept out of the file on purpose.
    r.has_auto_skip_fmv = r.has_turbo_loads = false;
    r.auto_skip_fmv = block.skip_fmv != 0;
    r.turbo_loads = block.turbo_loads != 0;
    // An index outside the list, or an empty list, leaves the language the record was filled with.
    if (block.language >= 0 && std::size_t(block.language) < startup.languages.size())
        r.language = startup.languages[std::size_t(block.language)].code;

    const std::string bios = text_of(block.bios_path);
    // An empty field that could not show the BIOS the record holds keeps that BIOS.
    const bool unshown = bios.empty() && r.has_bios_path &&
                         !launcher_session_path_fits(block.bios_path, VexilCastV4::path_to_utf8(r.bios_path));
    // The earlier BIOS is dropped first, so an empty field the player left on purpose means the
    // replacement BIOS. Only a retail path accepted below sets the mark again.
    if (!unshown) {
        r.has_bios_path = false;
        r.bios_path.clear();
    }
    if (retail_bios_choosable(startup.argv0) && !bios.empty()) {
        fs::path path = resolve_bios_path(bios.c_str(), startup.argv0);
        std::error_code ec;
        // A path that resolves to a regular file is stored in canonical form. Otherwise the text
        // is stored as it stands, so a BIOS that is missing right now remains the user's choice
        // instead of turning into the replacement.
        path = !path.empty() && fs::is_regular_file(path, ec) ? canonical_or_same(path)
                                                               : VexilCastV4::path_from_utf8(bios);
        r.has_bios_path = true;
        r.bios_path = path;
    }
    r.enable1 = block.memcard_enabled[0] >= 1;
    r.enable2 = block.memcard_enabled[1] >= 1;
    // The count follows the start-up player count, held to 1..2: a count of 0 gives 1, and 4 gives
    // 2.
    g_offline_pad_count = std::clamp(startup.player_count, 1, 2);

    r.multitap = block.multitap != 0;
    // Forced digital pads switch the analog multitap off whatever the launcher says. The result
    // reaches sio on the next line at once, without waiting for host_launcher_apply, so it also
    // happens on a close without PLAY.
    r.multitap_analog = block.multitap_analog != 0 && !g_force_digital_pads;
    sio_set_multitap_analog(r.multitap_analog ? 1 : 0);
    const std::string card1 = text_of(block.memcard_path[0]);
    const std::string card2 = text_of(block.memcard_path[1]);
    // An empty field keeps the card path in the record. That covers a path too long for the field,
    // which launcher_session_copy_path had left out.
    if (!card1.empty()) r.card1 = VexilCastV4::path_from_utf8(card1);
    if (!card2.empty()) r.card2 = VexilCastV4::path_from_utf8(card2);
}

// Puts a played record into force: video, input and shortcut values go to the live globals, the
// rest to HostStartup. It expects a record after read-back and keep_settings_bios, because it
// takes the BIOS, cards and ports as they are. A close without PLAY does not come here.
void host_launcher_apply(HostStartup &startup, const UserSettings &r) {
    const char *argv0 = startup.argv0;
    g_video_renderer = r.renderer;
    g_render_thread = r.render_thread;
    g_present_thread = r.present_thread;
    g_frame_generation = r.frame_generation;
    g_video_vsync = r.vsync;
    g_fullscreen = int(r.fullscreen);
    g_frame_interpolation = r.frame_interpolation;
    g_frame_interpolation_fps = r.frame_interpolation_fps;
    g_video_aspect_num = int(r.aspect_ratio_w);
    g_video_aspect_den = int(r.aspect_ratio_h);
    g_hotkey_pad_rewind = r.rewind_pad;
    g_hotkey_pad_save_state_menu = r.save_state_menu_pad;
    g_hotkey_pad_fast_forward = r.fast_forward_pad;
    g_hotkey_pad_fast_forward_toggle = r.fast_forward_toggle_pad;
    // An infinite or not-a-number speed would spread into the pacing, so it is replaced with 4.0.
    psx_fast_forward_preference(std::isfinite(r.fast_forward_speed) ? r.fast_forward_speed : 4.0);
    g_fast_forward_toggle_mode = r.fast_forward_toggle ? 1 : 0;
    // These two start at 0 for the launch; the record's values for them are not applied.
    g_auto_skip_fmv = 0;
    g_turbo_loads_enabled = 0;
    // Fast boot and BIOS HLE change only if the record marks them; otherwise the start-up values
    // stay.
    if (r.has_fast_boot) startup.fast_boot = r.fast_boot;
    if (r.has_bios_hle) startup.bios_hle = r.bios_hle;

    // No BIOS in the record means the replacement one. Clearing bios_given with it stops an
    // earlier explicit BIOS from still counting as requested, which is what shown_bios tests
    // first.
    if (!r.has_bios_path || r.bios_path.empty()) {
        startup.options.bios_path = HOST_REPLACEMENT_BIOS;
        startup.options.bios_given = false;
    } else {
        startup.options.bios_path = VexilCastV4::path_to_utf8(r.bios_path);
        startup.options.bios_given = true;
    }
    if (r.has_disc_path && !r.disc_path.empty()) {
        startup.default_disc = launch_disc(r);
        // A disc named in the options outranks default_disc, as host_launcher_session_run shows.
        // Left in place, it could override the disc just chosen.
        startup.options.disc_path.clear();
    }
    if (r.has_disc_selected) startup.disc_number = r.disc_selected;

    startup.card1 = anchor_on_exe_dir(argv0, r.card1);
    startup.card2 = anchor_on_exe_dir(argv0, r.card2);
    startup.card1_enabled = r.enable1;
    startup.card2_enabled = r.enable2;
    startup.language = r.language;
    for (int p = 0; p < kLauncherPlayers; ++p) {
        startup.player_device[p] = r.port_device[p];
        startup.pad_mode[p] = r.port_mode[p];
        startup.deadzone[p] = int(r.port_deadzone[p]);
    }
    startup.global_deadzone = int(r.deadzone);
    startup.multitap = r.multitap;
    startup.multitap_analog = r.multitap_analog;
    startup.player_name = r.player_name;
    g_video_win_w = int(r.window_width);
}

// Saves the record over the settings file as it is now, keeping what the launcher does not carry.
// The record is taken by value, so the values merged in do not reach the caller. On failure it
// returns false, prints the reason and copies it to `error` if that is given.
bool host_launcher_save_settings(const HostStartup &startup, UserSettings record, std::string *error) {
    // The file is read again instead of relying on the start-up copy, so a key changed on disk
    // since then survives the save. Only if the file does not parse do the values read at start-up
    // stand in.
    const UserSettings file = VexilCastV4::load_user_settings(startup.settings_path);
    carry_over_unmarked(file.parse_failed ? startup.settings : file, record);
    // A file that could not be read is not replaced by values made without it.
    record.read_failure = file.read_failure;
    std::string why;
    if (VexilCastV4::save_user_settings(startup.settings_path, record, &why)) return true;
    fmt::print(stderr, "vexilcast: {}: could not save the launcher's settings ({})\n",
               VexilCastV4::path_to_utf8(startup.settings_path), why);
    if (error) *error = why;
    return false;
}

// Writes each place a choice is kept and returns one line per failure, an empty list meaning that
// all went well. A failed file does not stop the ones after it. With `played` false, bios.cfg and
// disc.cfg are left untouched, while the game's controller setting and the settings file are still
// written.
std::vector<std::string> host_launcher_save_choices(const HostStartup &startup, const UserSettings &record,
                                                    bool played) {
    std::vector<std::string> failures;
    // `why` is taken by reference, which lets a call write the file and pass the reason in the
    // same argument list: the text is read only inside, after the write has filled it.
    const auto note = [&](const fs::path &file, bool written, const std::string &why) {
        if (written) return;
        const std::string line = VexilCastV4::path_to_utf8(file) + ": " + (why.empty() ? "cannot be written" : why);
        fmt::print(stderr, "vexilcast: {}: not saved\n", line);
        failures.push_back(line);
    };
    const char *argv0 = startup.argv0;
    std::string why;
    if (played) {
        // An empty path is written when the replacement BIOS was chosen, so bios.cfg does not keep
        // naming the earlier retail one.
        const fs::path bios = record.has_bios_path ? record.bios_path : fs::path();
        note(sidecar_cfg_path(argv0, "bios.cfg"), write_cached_path(argv0, "bios.cfg", bios, &why), why);
        if (record.has_disc_path && !record.disc_path.empty()) {
            // The reason is shared by the writes, so it is emptied before each further one; a
            // stale text would otherwise be reported for the wrong file.
            why.clear();
            note(sidecar_cfg_path(argv0, "disc.cfg"), write_cached_path(argv0, "disc.cfg", launch_disc(record), &why),
                 why);
        }
    }
    // Skipped while digital pads are forced: read-back has then turned multitap_analog off, and
    // writing that would put the forced value into the game's configuration as if it were chosen.
    if (startup.config && !g_force_digital_pads) {
        why.clear();
        // The write needs its own statement here. The message below builds a new string from
        // `why`, and the order in which arguments are evaluated is not specified, so inside one
        // call it could be built before the reason exists.
        const bool recorded = VexilCastV4::upsert_game_toml_controller_bool(
            startup.config->config_path, "multitap_analog", record.multitap_analog, &why);
        note(startup.config->config_path, recorded, "could not record multitap_analog (" + why + ")");
    }
    why.clear();
    note(startup.settings_path, host_launcher_save_settings(startup, record, &why), why);
    return failures;
}

// Shows the launcher and carries out its outcome. With `*play` true and 0 returned, the game
// follows with the choices applied. With `*play` false, -1 means that the launcher did not run and
// the caller may go on without it, and another value is the exit code, 0 for a plain close.
int host_launcher_session_run(HostStartup &startup, bool *play) {
    *play = false;
    const SDL_InitFlags wanted = SDL_INIT_VIDEO | SDL_INIT_GAMEPAD;
    // Video hints have to be set before SDL's video starts, so this precedes plat_sdl_init. Both
    // subsystems must be up to skip it: with only video running, the comparison fails and the
    // start is attempted for the pair.
    if (SDL_WasInit(wanted) != wanted) host_openxr_video_hints();
    const bool sdl_up = SDL_WasInit(wanted) == wanted || plat_sdl_init(wanted);
    if (!sdl_up) {
        fmt::print(stderr, "vexilcast: SDL_Init failed before the launcher ({}); booting directly\n", SDL_GetError());
        return -1;
    }
    boot_mark("host:after_sdl_init");
    // The game that follows reuses SDL.
    lodren_launcher_set_preserve_sdl(1);

    const char *argv0 = startup.argv0;
    // The launcher globals are set before the first check below. The expected serial is the first
    // one the game lists, or empty without one, and the disc validations in this function use it.
    g_lnch_argv0 = argv0 ? argv0 : "";
    g_lnch_expected_serial =
        startup.config && !startup.config->disc_serials.empty() ? startup.config->disc_serials.front() : "";
    s_bios_exe_dir = VexilCastV4::path_to_utf8(exe_dir_from_argv(argv0));

    const bool choosable = retail_bios_choosable(argv0);
    std::string bios = shown_bios(startup, choosable);
    std::string refused_bios;

    ae_rui_set_sidecar_paths(argv0);
    // The disc shown; the live default stays as it is for a launcher that cannot run.
    fs::path disc = startup.default_disc;
    const bool disc_named = !startup.options.disc_path.empty();
    // A disc the session refused stays in view with its verdict; its refusal was said.
    const bool disc_refused = !startup.refused_disc.empty();
    // A disc named in the options is shown ahead of a refused one, and either replaces the default
    // disc in view.
    if (disc_named) disc = normalize_disc_path_for_launch(VexilCastV4::path_from_utf8(startup.options.disc_path));
    else if (disc_refused) disc = normalize_disc_path_for_launch(startup.refused_disc);

    LodrenLauncherCSettings block{};
    UserSettings record;
    const std::string name = startup.config ? startup.config->name : std::string();
    const std::string title = (name.empty() ? std::string("PSX") : name) + " - Launcher";

    LodrenLauncherCGameInfo info{};
    GameInfoTexts texts;
    // Fills the whole record first. The steps after it add or replace single offers, so moving
    // this call down would undo them.
    fill_game_info(startup, texts, &info);
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    // Disc preparation is offered only where the project's script is found at or above the
    // executable's directory, since ae_prepare_disc depends on that script.
    if (!find_upward_to_project_root(exe_dir, fs::path("tools") / "prepare_disc.py").empty()) {
        info.prepare_disc = ae_prepare_disc;
        info.setup_action_title = "Prepare disc image";
        info.setup_action_note = "Converts a raw dump of your own disc into an image this game can mount.";
    }
    LodrenLauncherCBiosVerify bios_check{};
    // Runs for an empty path too, which asks about the replacement BIOS. Without a usable one,
    // setup is required even if the disc is good.
    ae_bios_verify(bios.c_str(), &bios_check);
    const bool bios_named = startup.options.bios_named && !bios.empty();
    // Only a BIOS named by the user at start is reported and remembered as refused.
    // keep_settings_bios later compares against this text, so that leaving the launcher's field
    // alone does not save the refused BIOS.
    if (!bios_check.usable && bios_named) {
        const fs::path named = VexilCastV4::path_from_utf8(bios);
        fmt::print(stderr, "vexilcast: --bios {}\n", bios_refusal_text(named, read_bios_facts(named)));
        refused_bios = bios;
    }
    const bool bios_acceptable = bios_check.usable != 0;
    // A disc is good only if it opens, has its header, matches the serial check and has no layout
    // problem. The disc in view and the remembered one are held to the same test.
    const auto disc_good = [](const DiscImageCheck &check) {
        return check.opened && check.header_found && check.serial_ok && check.layout_problem.empty();
    };
    bool disc_valid = false;
    if (launcher_session_exists_quietly(disc)) {
        const DiscImageCheck check = validate_disc_image(disc, g_lnch_expected_serial);
        disc_valid = disc_good(check);
        // Only a named disc is reported, and not one the session has already refused, since that
        // message was printed before.
        if (!disc_valid && disc_named && !disc_refused) {
            const std::string &why = !check.layout_problem.empty() ? check.layout_problem : check.message;
            // rfind with position 0 tests whether the reason begins with the disc's path. If so
            // the path is not printed in front of it a second time.
            if (why.rfind(VexilCastV4::path_to_utf8(disc), 0) == 0)
                fmt::print(stderr, "vexilcast: --disc {}\n", why);
            else
                fmt::print(stderr, "vexilcast: --disc {}: {}\n", VexilCastV4::path_to_utf8(disc), why);
        }
    } else if (disc_named && !disc_refused) {
        fmt::print(stderr, "vexilcast: --disc {}: no such file\n", VexilCastV4::path_to_utf8(disc));
    }
    // First-run setup records its disc in disc.cfg, which a close without PLAY
    // leaves out of the settings: one still good there is the disc shown, as
    // the run after the launcher would take it.
    if (!disc_valid && !disc_named && !disc_refused) {
        const fs::path remembered = resolve_persisted_disc_path(read_cached_path(argv0, "disc.cfg"), exe_dir_from_argv(argv0));
        if (!remembered.empty() && launcher_session_exists_quietly(remembered) &&
            disc_good(validate_disc_image(remembered, g_lnch_expected_serial))) {
            disc = remembered;
            disc_valid = true;
        }
    }
    // A named disc stays in view with its verdict; the remembered one is not put in its place.
    if (!disc_valid && !disc_named && !disc_refused) disc.clear();
    // Setup opens unless both are in order: a good disc with an unusable BIOS still needs it, and
    // so does the reverse.
    info.setup_required = !disc_valid || !bios_acceptable ? 1 : 0;
    const auto setup_apply = host_services().codegen_setup_apply;
    // The setup service gets the record before `generate` is tested below, so what it sets there
    // decides whether BIOS preparation is offered. Without the service, regeneration counts as
    // possible only when no BIOS backend has been registered.
    g_lnch_can_regen = setup_apply ? (setup_apply(&info) ? 1 : 0) : (psx_bios_registry_seeded_count() == 0 ? 1 : 0);
    const bool modules = modules_supported(argv0);
    // Without compiled BIOS bodies any full-size image runs, so the choice is offered then too.
    info.uses_bios = psx_bios_has_selectable() || g_lnch_can_regen || modules || bios_any_image_accepted() ? 1 : 0;
    // Compiling a single BIOS module is offered only if the record has no full generate step, so
    // the user is not given two ways to build.
    if (modules && !info.generate) {
        info.bios_prepare = ae_bios_prepare;
        info.bios_prepare_title = "Prepare this BIOS";
        info.bios_prepare_note =
            "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
            "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
        info.bios_prepare_button = "Prepare BIOS";
        info.bios_prepare_progress_text = "Compiling your BIOS for this build\xE2\x80\xA6";
        info.bios_prepare_done_text = "BIOS ready \xE2\x80\x94 continue to the launcher.";
    }
    // The binding files' problems are said here, where a close without PLAY
    // still hears of them; the session reads the files again after the
    // launcher and says only what changed. The shortcut table shows the keys in force.
    host_bindings_load(argv0);
    // Has to follow the loading of the bindings, because the fill asks ae_host_shortcut_key for
    // the keys in force.
    host_launcher_fill_settings(startup, bios, &block, &record);
    // Only a disc that passed the checks goes into the record. Otherwise the record keeps the
    // start-up default disc, even though the launcher shows another disc or none.
    if (disc_valid) {
        record.has_disc_path = true;
        record.disc_path = disc;
    }

    LauncherChoices choices;
    choices.startup = &startup;
    // Copied after the disc is set, so the callback starts from the same record that the code
    // after the window uses. `info` keeps a pointer to `choices`, which therefore has to live in
    // this function until the window has closed.
    choices.record = record;
    choices.refused_bios = refused_bios;
    info.save_choices = save_launcher_choices;
    info.save_choices_user = &choices;

    boot_mark("host:setup_checks_done");
    boot_mark("host:before_run_window");
    char out_path[LODREN_LAUNCHER_PATH_BYTES] = {};
    const std::string disc_text = VexilCastV4::path_to_utf8(disc);
    // Returns when the window is done. The block then holds the user's edits and out_path the
    // chosen disc, or the path to relaunch with after a rebuild.
    const int result = lodren_launcher_run_window(title.c_str(), &block, &info, VexilCastV4::path_to_utf8(exe_dir).c_str(),
                                                  disc_text.c_str(), out_path, sizeof out_path);
    boot_mark("host:after_run_window");

    // Result 0 is PLAY, 1 a close, 3 a finished rebuild and 4 the regional handoff. Another result
    // is treated like a failed SDL start, with nothing applied or saved here.
    switch (result) {
    case 4:
        // SDL is shut down before the handoff because the launcher was told to leave it running.
        SDL_Quit();
        return VexilCastV4::regional::handoff();
    case 3:
        return relaunch_after_rebuild(out_path, disc_text);
    case 0:
        // The block is read again although the callback may have done so, because the callback
        // changed only its own copy of the record. The order matters: read-back first, then the
        // refused BIOS is put right, then the result is applied.
        host_launcher_read_back(startup, block, true, out_path, &record);
        keep_settings_bios(startup, refused_bios, &record);
        host_launcher_apply(startup, record);
        // What the launcher saved at PLAY it has already said; without that, the box says it.
        if (!choices.saved) say_unsaved_choices(host_launcher_save_choices(startup, record, true));
        *play = true;
        return 0;
    case 1:
        // A close keeps the edited settings but leaves out the chosen disc and volume. Nothing is
        // applied to the session, as the program ends here with `*play` still false.
        host_launcher_read_back(startup, block, false, {}, &record);
        keep_settings_bios(startup, refused_bios, &record);
        say_unsaved_choices(host_launcher_save_choices(startup, record, false));
        fmt::print("vexilcast: launcher closed; exiting.\n");
        std::fflush(stdout);
        SDL_Quit();
        return 0;
    default:
        return -1;
    }
}
