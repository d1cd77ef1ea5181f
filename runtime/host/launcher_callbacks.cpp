/*
 * Answers the launcher's callbacks: it fills the game record the launcher shows, judges a chosen
 * BIOS or disc, prepares a BIOS module or a disc dump, and reads a memory card's block use.
 * ae_fill_psx_launcher_game_info hands the verify and inspect functions to the launcher, along
 * with pointers into static strings and arrays of this code. The verify functions return 1 once
 * they have filled the caller's record, so the judgement itself is in its fields; the prepare
 * functions return 1 for success or 0 with an error text. Checking and preparing a BIOS resolve
 * its path the same way.
 */
#include "launcher_callbacks.h"

#include <fmt/core.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "bios_launch.h"
#include "config_apply.h"
#include "config_paths.h"
#include "crc32.h"
#include "disc_identity.h"
#include "disc_launch.h"
#include "fntrace.h"
#include "host_keymap.h"
#include "host_services.h"
#include "host_state.h"
#include "memcard.h"
#include "plat_message_box.h"
#include "plat_path.h"
#include "plat_proc.h"
#include "psx_bios.h"
#include "regional.h"
#include "runtime_paths.h"
#include "window_icon.h"

namespace fs = std::filesystem;

int g_lnch_can_regen = 0;
int g_lnch_netplay_available = 0;
// ae_rui_set_sidecar_paths fills these two. It has to run before the game record is filled, which
// skips a path that is still empty.
std::string g_rui_keybinds_path;
std::string g_rui_config_ini_path;
std::string g_session_disc_fp;
int g_session_netplay_disc_ok = 0;

namespace {

// 512 KiB, the size of a PlayStation BIOS image; the messages divide it by 1024.
constexpr long long kBiosBytes = 524288;
const char *const kPsxRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char *const kPsxHostShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
// Their keys are the KeyMap's Rewind, SaveStateMenu, Turbo and TurboToggle:
// the launcher's hotkeys 14, 15, 4 and 17, each numbered from 1.
const int32_t kPsxHostShortcutHotkeys[8] = {15, 16, 5, 18};
// Where the preparation script writes its image, under the project root.
constexpr const char *kPreparedDiscFolder = "prepared_disc";

// Static because the game record points at them after the filling call returns. Rows 4 to 7 have
// no shortcut and hold 0.
int32_t s_shortcut_key_defaults[8];
int32_t s_shortcut_pad_defaults[8];
// Holds the text behind the record's icon path; assigning it again ends the life of the earlier
// pointer.
std::string s_icon_path;
std::string s_regional_artwork;

template <std::size_t N>
void copy_text(char (&field)[N], const std::string &text) {
    // The field's own size bounds the copy, so long text is cut and still terminated. The "%s"
    // keeps percent signs in the text from being read as formats.
    std::snprintf(field, N, "%s", text.c_str());
}

void put_error(char *error, std::size_t size, const std::string &text) {
    if (error && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

// An empty path, a missing file and a failed lookup all count as no; the error code overload keeps
// the lookup from throwing.
bool launcher_callbacks_is_regular_quietly(const fs::path &path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec) && !ec;
}

fs::path exe_dir() { return exe_dir_from_argv(g_lnch_argv0.empty() ? nullptr : g_lnch_argv0.c_str()); }

bool launcher_callbacks_module_supported() {
    const auto supported = host_services().bios_module_supported;
    return supported && supported(VexilCastV4::path_to_utf8(exe_dir()).c_str());
}

bool backends_registered() { return psx_bios_registry_seeded_count() > 0; }

// The replacement BIOS is compiled in and an image it runs lies beside the
// executable, as a start without a chosen BIOS would find it.
bool bundled_bios_present() {
    PsxBiosBackend *builtin = psx_bios_bundled();
    const fs::path image = resolve_bios_path(HOST_REPLACEMENT_BIOS, g_lnch_argv0.c_str());
    // Comparing backends rules out a file at that path which another backend, or none, would run.
    return builtin && launcher_callbacks_is_regular_quietly(image) && bios_backend_for_file(image) == builtin;
}

// What this build runs, after the reason a choice is needed.
std::string accepted_sentence() { return "This build accepts: " + bios_accepted_images() + "."; }

// A refusal said by what the file is: its path is on the card above it.
std::string refusal_sentence(const std::string &cause) {
    std::string sentence = cause;
    // toupper is undefined for negative char values, hence the unsigned cast. "could not be read"
    // becomes "Could not be read." followed by the accepted images.
    if (!sentence.empty()) sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
    return sentence + ". " + accepted_sentence();
}

// Without a path this judges the replacement BIOS. With one, it asks in turn whether the build
// takes a choice at all, whether the file is refused, whether its CRC is known, whether a backend
// runs it, and whether a module or a rebuild could. The record must arrive cleared, as
// ae_bios_verify does: a branch that sets no flag leaves the BIOS unusable.
void fill_bios_verify(const char *path, LodrenLauncherCBiosVerify *verify) {
    if (!path || !*path) {
        if (!s_openbios_allowed) {
            copy_text(verify->message, "PlayStation BIOS required. " + accepted_sentence());
        } else if (bundled_bios_present()) {
            verify->usable = 1;
            copy_text(verify->message, bios_build_ships_one()
                                           ? std::string("Using bundled OpenBIOS.")
                                           : fmt::format("Using {} beside the program.", HOST_REPLACEMENT_BIOS));
        } else if (backends_registered() && !bios_build_ships_one()) {
            // The program ships no BIOS here, so a choice is needed; the next branch covers one
            // that ships but is missing or does not match.
            copy_text(verify->message, "No BIOS chosen, and none ships with the program. " + accepted_sentence());
        } else if (backends_registered()) {
            copy_text(verify->message, fmt::format("The bundled OpenBIOS ({}) is missing beside the program or does "
                                                   "not match; choose a PlayStation BIOS ({}).",
                                                   HOST_REPLACEMENT_BIOS, psx_expected_bios_label()));
        } else {
            // With no backend registered yet, an empty field is accepted and the text points to
            // the rebuild.
            verify->usable = 1;
            copy_text(verify->message,
                      fmt::format("OpenBIOS will be emitted on Generate & rebuild (optional: pick {}). Play uses "
                                  "build-release/ after rebuild.",
                                  psx_expected_bios_label()));
        }
        return;
    }

    const bool modules = launcher_callbacks_module_supported();
    // A choice is turned away only when every route is closed: no rebuild, no modules, backends
    // registered, none selectable and none that takes any image.
    if (!(g_lnch_can_regen || modules || !backends_registered() || psx_bios_has_selectable() ||
          bios_any_image_accepted())) {
        copy_text(verify->message,
                  "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field "
                  "to play.");
        return;
    }

    fs::path file = resolve_bios_path(path, g_lnch_argv0.c_str());
    // A path that does not resolve is read as given, so the failure is reported for the file the
    // user named.
    if (file.empty()) file = VexilCastV4::path_from_utf8(path);
    const BiosFileFacts facts = read_bios_facts(file);
    if (const std::string cause = bios_refusal_cause(facts); !cause.empty()) {
        copy_text(verify->message, refusal_sentence(cause));
        return;
    }
    if (!facts.crc_known) {
        copy_text(verify->message, refusal_sentence(facts.error.empty() ? "could not be read" : facts.error));
        return;
    }
    const u32 crc = facts.crc;
    // Set for each image whose CRC could be read; only a BIOS known to the module service clears
    // it again.
    verify->attention = 1;
    const PsxBiosBackend *runs = backends_registered() ? bios_backend_for_facts(facts) : nullptr;
    // With no backend registered `runs` is null, so the file is accepted and the message uses the
    // second wording.
    if (!backends_registered() || runs) {
        verify->usable = 1;
        // Name what runs it: the compiled image it is, or the code that takes any image.
        const bool compiled = runs && runs->image && runs->image->crc32 && runs->image->image_id &&
                              *runs->image->image_id;
        copy_text(verify->message,
                  compiled ? fmt::format("CRC32 {:08X}: {}, compiled into this build.", crc, runs->image->image_id)
                           : fmt::format("CRC32 {:08X}: this build runs any {} KiB BIOS image.", crc,
                                         kBiosBytes / 1024));
        return;
    }
    copy_text(verify->message, fmt::format("CRC32 {:08X}.", crc));

    const HostServices &services = host_services();
    // A known id needs both module support and the service hook; without either the file is
    // treated as unknown.
    const char *known = modules && services.bios_module_known_id ? services.bios_module_known_id(crc, kBiosBytes)
                                                                 : nullptr;
    if (known) {
        verify->attention = 0;
        const std::string text = VexilCastV4::path_to_utf8(file);
        if (services.bios_module_is_cached && services.bios_module_is_cached(text.c_str(), VexilCastV4::path_to_utf8(exe_dir()).c_str())) {
            verify->usable = 1;
            copy_text(verify->message, fmt::format("{} (CRC OK, ready).", known));
        } else {
            // The image is right but its module is not in the cache, so usable stays 0 until the
            // preparation has been done.
            verify->needs_build = 1;
            copy_text(verify->message,
                      fmt::format("{} (CRC OK). Prepare it once for this build (about a minute); then it is ready "
                                  "every launch.",
                                  known));
        }
    } else if (g_lnch_can_regen) {
        verify->needs_build = 1;
        copy_text(verify->message,
                  "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
    } else {
        copy_text(verify->message,
                  "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, "
                  "or clear the field for OpenBIOS.");
    }
}

// Packs the launcher's callback and its job into the single context pointer that the module's
// progress hook passes along.
struct PrepareProgress {
    LodrenLauncherProgressFn progress;
    void *job;
};

void ae_bios_prepare_progress(void *context, float fraction, const char *text) {
    const auto *forward = static_cast<const PrepareProgress *>(context);
    if (forward && forward->progress) forward->progress(forward->job, fraction, text);
}

// An executable named on PATH; empty when none is found.
std::string find_on_path(const char *name) {
    const char *path = std::getenv("PATH");
    if (!path) return {};
    const std::string list = path;
    // The bound includes the list's size so that the last entry is visited. For "/a:/b" begin
    // takes 0 and 3, then 6, which ends the loop.
    for (std::size_t begin = 0; begin <= list.size();) {
        std::size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(begin, end - begin);
        begin = end + 1;
        if (folder.empty()) continue;  // never the current folder
        const fs::path candidate = fs::path(folder) / name;
        std::error_code ec;
        const fs::file_status status = fs::status(candidate, ec);
        // fs::status follows symbolic links, so a link to an executable counts. Only the owner's
        // execute bit is tested.
        if (!ec && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_exec) != fs::perms::none)
            return candidate.string();
    }
    return {};
}

// Runs the script to its end, its output going to ours; the exit status, or -1.
int run_script(const std::vector<std::string> &argv, std::string *why) {
    PlatChild child;
    if (!plat_spawn_piped(argv, &child, why)) return -1;
    char chunk[512];
    for (;;) {
        const long n = plat_child_read(&child, chunk, sizeof chunk, 1000);
        // -2 means try again; 0 or any other negative result ends the reading.
        if (n == -2) continue;
        if (n <= 0) break;
        std::fwrite(chunk, 1, static_cast<std::size_t>(n), stdout);
    }
    std::fflush(stdout);
    // The output is drained before the wait, because a child blocked on a full pipe would never
    // exit.
    plat_child_close(&child);
    return plat_child_wait(&child, -1);
}

}  // namespace

int32_t ae_host_shortcut_key(int row, int defaults) {
    // The order must match the rows of kPsxHostShortcutLabels. A row outside 0 to 3 gives 0, which
    // lets the caller loop over all eight slots.
    static const int kActions[] = {HOST_KEY_REWIND, HOST_KEY_SAVESTATE_MENU, HOST_KEY_TURBO, HOST_KEY_TURBO_TOGGLE};
    return row >= 0 && row < 4 ? host_keymap_plain_scancode(kActions[row], defaults) : 0;
}

void ae_rui_set_sidecar_paths(const char *argv0) {
    const fs::path folder = exe_dir_from_argv(argv0);
    g_rui_keybinds_path = VexilCastV4::path_to_utf8(folder / "keybinds.ini");
    g_rui_config_ini_path = VexilCastV4::path_to_utf8(folder / "config.ini");
}

// The system's basic offer. It writes through `info` without a null check, and the game record's
// filler replaces some of these values afterwards.
void ae_fill_psx_system_profile(LodrenLauncherCGameInfo *info) {
    info->input_source_offered = 1;
    info->pad_mode_offered = 1;
    info->widescreen_offered = 0;
    info->window_size_offered = 1;
    info->renderer_offered = 1;
    info->uses_bios = 1;
    // Stepped dead zones would copy player 1's onto player 2 at every launcher run.
    info->deadzone_stepped = 0;
    info->vsync_offered = 1;
    info->linear_filter_hidden = 1;
    info->vsync_vrr_offered = 1;
    info->frame_generation_hidden = 1;
}

void ae_fill_psx_launcher_game_info(LodrenLauncherCGameInfo *info, const char *name, const char *second_line,
                                    int players, int vulkan_offered, int mode_locked, int device_locked,
                                    int fixed_pad_mode, const char *const *language_names, int language_count,
                                    const LodrenLauncherCDiscRosterEntry *discs, int disc_count) {
    if (!info) return;
    g_lnch_netplay_available = 0;
    // A missing or empty name leaves the title already in the record; the subtitle and the paths
    // below follow the same rule.
    if (name && *name) info->title = name;
    if (second_line && *second_line) info->subtitle = second_line;
    info->system_key = "psx";
    info->system_name = "PLAYSTATION";
    info->media_noun = "Disc";
    info->player_count = players;

    if (!g_rui_config_ini_path.empty()) info->config_path = g_rui_config_ini_path.c_str();
    if (!g_rui_keybinds_path.empty()) info->keybinds_path = g_rui_keybinds_path.c_str();
    s_icon_path = psx_window_icon_path(g_lnch_argv0.empty() ? nullptr : g_lnch_argv0.c_str());
    if (!s_icon_path.empty()) info->icon_path = s_icon_path.c_str();

    info->renderer_labels = kPsxRendererLabels;
    // Vulkan is the last label, so a count of 2 is enough to leave it out.
    info->renderer_count = vulkan_offered ? 3 : 2;

    info->host_shortcuts_offered = 1;
    info->host_shortcut_labels = kPsxHostShortcutLabels;
    info->host_shortcut_count = 4;
    info->host_shortcut_hotkeys = kPsxHostShortcutHotkeys;
    // Both the shortcut row and its button must be chosen; one alone counts as no direct shortcut.
    const bool direct = g_title_direct_shortcut >= 0 && g_title_direct_button >= 0;
    // Own defaults are supplied only when the title has a direct shortcut or drops the select
    // chords. Otherwise the record's default pointers are left as they came.
    if (direct || !g_title_select_shortcuts) {
        // Each chord is 1000 plus a button mask: 1272 is 1000 + 256 + 16, and 2040 and 1528 share
        // the same 16. The last row has no chord.
        static const int32_t kSelectChords[] = {1272, 2040, 1528, 0};
        for (int row = 0; row < 8; ++row) {
            s_shortcut_key_defaults[row] = ae_host_shortcut_key(row, 1);
            s_shortcut_pad_defaults[row] = row < 4 && g_title_select_shortcuts ? kSelectChords[row] : 0;
        }
        if (direct) {
            // Button 4 gives 1000 + 16 = 1016 and replaces any select chord in that row.
            s_shortcut_pad_defaults[g_title_direct_shortcut] = 1000 + (1 << g_title_direct_button);
            // The record numbers shortcuts from 1, so row 2 is stored as 3.
            info->direct_shortcut = g_title_direct_shortcut + 1;
        }
        info->host_shortcut_key_defaults = s_shortcut_key_defaults;
        info->host_shortcut_pad_defaults = s_shortcut_pad_defaults;
    }
    info->fast_forward_min = 10;
    info->fast_forward_max = 50;
    // The limits are in tenths: 10 to 50 divided by 10 is 1.0 to 5.0.
    info->fast_forward_divisor = 10;

    // This must come before the lines below, since it sets the pad mode and BIOS fields that they
    // replace with this title's values.
    ae_fill_psx_system_profile(info);

    // The launcher's own values on top of the profile.
    info->pad_mode_offered = mode_locked ? 0 : 1;
    info->default_pad_mode = fixed_pad_mode;
    // A fixed controller device: the dashboard's controller card draws nothing.
    info->pak_card_offered = device_locked ? 1 : 0;
    info->uses_bios = psx_bios_has_selectable();
    info->render_pipeline_offered = g_offer_render_pipeline;
    info->quick_controls = g_launcher_quick_controls;
    info->disc_selection_locked = VexilCastV4::regional::disc_selection_locked() ? 1 : 0;
    const fs::path &regional_root = VexilCastV4::regional::root();
    // Kept in a static string because the record only points at it; without a regional root the
    // pointer is null.
    s_regional_artwork = regional_root.empty() ? std::string() : VexilCastV4::path_to_utf8(regional_root / "artwork");
    info->regional_artwork = s_regional_artwork.empty() ? nullptr : s_regional_artwork.c_str();

    info->disc_verify = ae_disc_verify;
    info->memcard_inspect = ae_memcard_inspect;
    info->bios_verify = ae_bios_verify;
    // Without the mod service the record's provider is left untouched.
    if (const auto mods = host_services().mod_launcher_provider) info->mod_provider = mods();

    if (language_names && language_count > 0) {
        info->language_names = language_names;
        info->language_count = language_count;
    }
    if (discs && disc_count >= 1) {
        info->disc_roster = discs;
        info->disc_roster_count = disc_count;
    }
}

int32_t ae_bios_verify(const char *path, LodrenLauncherCBiosVerify *verify) {
    if (!verify) return 0;
    *verify = LodrenLauncherCBiosVerify{};
    // A failure during the check becomes a message, so no exception reaches the launcher.
    try {
        fill_bios_verify(path, verify);
    } catch (const std::exception &error) {
        copy_text(verify->message, fmt::format("BIOS check failed: {}", error.what()));
    } catch (...) {
        copy_text(verify->message, "BIOS check failed.");
    }
    return 1;
}

int32_t ae_bios_prepare(const char *path, char *error, std::size_t error_size, LodrenLauncherProgressFn progress,
                        void *job) {
    // Cleared first, so a successful run leaves no old error text behind.
    put_error(error, error_size, "");
    if (!path || !*path) {
        put_error(error, error_size, "No BIOS selected.");
        return 0;
    }
    fs::path file = resolve_bios_path(path, g_lnch_argv0.c_str());
    // The same fallback as in the check, so the file prepared is the file that was judged.
    if (file.empty()) file = VexilCastV4::path_from_utf8(path);
    const auto acquire = host_services().bios_module_acquire;
    if (!acquire) {
        put_error(error, error_size, "BIOS modules are not available in this build.");
        return 0;
    }
    PrepareProgress forward{progress, job};
    psx_bios_module_set_progress(ae_bios_prepare_progress, &forward);
    char message[256] = {};
    PsxBiosBackend *backend = acquire(VexilCastV4::path_to_utf8(file).c_str(), VexilCastV4::path_to_utf8(exe_dir()).c_str(), 1, message, sizeof message);
    // The hook's context is the local `forward`, so it has to be unset before this function
    // returns.
    psx_bios_module_set_progress(nullptr, nullptr);
    if (!backend) {
        put_error(error, error_size, message);
        return 0;
    }
    if (progress) progress(job, 1.0f, "BIOS ready.");
    return 1;
}

namespace {

// Verdict 1 accepts the disc, 2 reports a CRC that differs from the expected one and 3 rejects it.
// A return of 0 means there was nothing to check and the record is untouched.
int32_t disc_verify(const char *path, LodrenLauncherCDiscVerify *verify) {
    if (!path || !*path || !verify) return 0;
    const fs::path disc = VexilCastV4::path_from_utf8(path);
    // Recorded before any check, so this names the last disc looked at, even a rejected one.
    g_launcher_disc_path = disc;
    *verify = LodrenLauncherCDiscVerify{};

    // The regional choice is consulted only until the game starts. An answer of 1 accepts the disc
    // at once, 0 passes it on to the ordinary identification and anything else rejects it.
    if (!fntrace_is_game_started()) {
        const int answer = VexilCastV4::regional::picked(disc);
        if (answer == 1) {
            verify->verdict = 1;
            verify->regional = 1;
            return 1;
        }
        if (answer != 0) {
            verify->verdict = 3;
            return 1;
        }
    }

    const std::string expected = expected_serial_for_disc(disc, g_lnch_expected_serial);
    // Netplay is not offered by this host, so no netplay expectation is checked.
    const VexilCastV4::DiscIdentity id = VexilCastV4::identify_disc(disc, expected, g_lnch_expected_crc,
                                                                    g_lnch_has_crc != 0, g_lnch_has_crc != 0, nullptr);
    // If no boot serial was read, the expected one is shown, so this field alone does not prove
    // what is on the disc.
    copy_text(verify->serial, id.boot_serial.empty() ? expected : id.boot_serial);
    copy_text(verify->region, id.region);
    verify->identified = id.iso9660 ? 1 : 0;
    verify->unread = id.opened ? 0 : 1;
    verify->netplay_ok = 1;
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = 1;

    // An unreadable image or a bad layout outranks a CRC difference. The CRC can only fail when
    // one was expected and also computed.
    if (!id.opened || !id.iso9660 || !id.layout_problem.empty())
        verify->verdict = 3;
    else if (id.crc_expected && id.crc_computed && !id.crc_match)
        verify->verdict = 2;
    else
        verify->verdict = 1;

    if (!id.opened)
        copy_text(verify->note, id.error);
    else if (!id.layout_problem.empty())
        copy_text(verify->note, id.layout_problem);
    std::string refusal;
    // Checked last, so a refusal here replaces the verdict and note set above.
    if (!VexilCastV4::required_original_disc_matches(disc, &refusal)) {
        verify->verdict = 3;
        verify->netplay_ok = 0;
        g_session_netplay_disc_ok = 0;
        copy_text(verify->note, refusal);
    }
    return 1;
}

}  // namespace

// No exception crosses into the launcher: a check without the memory it needs
// rejects the disc and says so.
int32_t ae_disc_verify(const char *path, LodrenLauncherCDiscVerify *verify) {
    try {
        return disc_verify(path, verify);
    } catch (const std::bad_alloc &) {
        *verify = LodrenLauncherCDiscVerify{};
        verify->verdict = 3;
        // Both pointers are valid here, because disc_verify returns on null before it allocates.
        // The text is written straight into the record's fixed field, since building a string
        // might need memory that has run out.
        std::snprintf(verify->note, sizeof verify->note, "%s: not enough memory to check the disc image.", path);
        return 1;
    }
}

// Blocks until the script has finished. On success `output` holds the path of the image to launch.
int32_t ae_prepare_disc(const char *source, char *output, std::size_t output_size, char *error,
                        std::size_t error_size) {
    // Emptied first, so each failure below leaves an empty path and not a stale one.
    if (output && output_size > 0) output[0] = '\0';
    const fs::path source_path = source ? VexilCastV4::path_from_utf8(source) : fs::path();
    std::error_code ec;
    if (source_path.empty() || !fs::exists(source_path, ec)) {
        put_error(error, error_size, "Source dump not found.");
        return 0;
    }
    // The script is run, so it is looked for only inside the project root.
    const fs::path script_relative = fs::path("tools") / "prepare_disc.py";
    const fs::path root = find_upward_to_project_root(exe_dir(), script_relative);
    if (root.empty()) {
        put_error(error, error_size, "tools/prepare_disc.py not found near the executable.");
        return 0;
    }
    const fs::path out_dir = root / kPreparedDiscFolder;
    fs::create_directories(out_dir, ec);
    const std::string python = find_on_path("python3");
    if (python.empty()) {
        put_error(error, error_size, "prepare_disc.py needs python3 on PATH.");
        return 0;
    }
    const std::vector<std::string> argv = {python, VexilCastV4::path_to_utf8(root / script_relative), VexilCastV4::path_to_utf8(source_path), "--out-dir",
                                           VexilCastV4::path_to_utf8(out_dir)};
    std::string why;
    const int status = run_script(argv, &why);
    if (status != 0) {
        // A negative status with a reason means the script never started; the rest is reported as
        // its exit status.
        put_error(error, error_size,
                  status < 0 && !why.empty()
                      ? "prepare_disc.py could not be started: " + why
                      : fmt::format("prepare_disc.py failed (exit {}). Check the dump is 2448 bytes/sector.", status));
        return 0;
    }
    const fs::path stem = source_path.stem();
    // The sheet is preferred over the raw image. Appending to the stem keeps inner dots:
    // "game.v1.bin" is looked for as "game.v1.cue", while replacing the extension of the stem
    // would lose ".v1".
    fs::path image = out_dir / fs::path(stem).concat(".cue");
    if (!launcher_callbacks_is_regular_quietly(image)) image = out_dir / fs::path(stem).concat(".bin");
    if (!launcher_callbacks_is_regular_quietly(image)) {
        put_error(error, error_size, "prepare_disc finished but no .cue/.bin was written.");
        return 0;
    }
    const std::string found = VexilCastV4::path_to_utf8(normalize_disc_path_for_launch(image));
    // Whole or not at all: a shortened path would name another file.
    if (output && output_size > 0 && !plat_path_copy(output, output_size, found)) {
        put_error(error, error_size, found + ": the prepared disc's path is " + plat_path_problem(found, output_size));
        return 0;
    }
    return 1;
}

int32_t ae_memcard_inspect(const char *path, LodrenLauncherCMemcard *card) {
    if (!path || !*path || !card) return 0;
    MemcardSummary summary{};
    memcard_summary_path(path, &summary);
    // An unreadable card leaves the record untouched; a readable one without a valid format
    // returns 1 with `formatted` 0.
    if (!summary.readable) return 0;
    card->formatted = summary.valid ? 1 : 0;
    card->used_blocks = summary.used_entries;
    // A PlayStation card has 16 blocks, and the first holds the directory, which leaves 15 for
    // saves.
    for (int block = 0; block < 15; ++block) card->block_used[block] = summary.used[block];
    return 1;
}

namespace {

void warn_with_box(const char *title, const char *text, const char *box_text) {
    // The values are matched to the structure's fields by position, so their order matters. The
    // fifth is true only when the run is neither headless nor using a hidden window.
    plat_message_box({title, text, "", nullptr, !g_headless && !g_hidden_window, true, box_text});
    // A signal's quit while the box was up (which ended the box) ends the run
    // here, before the start goes on: the host's boxes come between its steps.
    if (const auto quit = host_services().exit_if_signalled) quit();
}

}  // namespace

void launcher_warning(const char *title, const char *text) { warn_with_box(title, text, nullptr); }

// Unlike launcher_warning, this gives the box its own wording next to the full text.
void launcher_warning_before_window(const char *title, const char *text, const char *box_text) {
    warn_with_box(title, text, box_text);
}
