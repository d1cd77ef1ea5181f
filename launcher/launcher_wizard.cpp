// The first-run setup wizard and the progress dialog over a running job.
// Both only read the model and call its operations; they keep no state.
#include "launcher_wizard.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "imgui.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_panel_game.h"
#include "launcher_text_util.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views.h"
#include "plat_path.h"

using launcher_view::T;
using launcher_view::vec;

namespace {

using launcher_util::disc_media;
using launcher_util::has_disc_operation;
using launcher_util::media_measured;

// The wizard's pickers fall back to a browser inside its own body: a second
// modal beside it would close it.
void wizard_pick(LauncherModel *m, const char *title, const char *const *patterns, int count, const char *description,
                 const char *start, std::function<void(const char *)> on_pick) {
    // A null title, description or start becomes an empty string. patterns is read for count
    // entries without a test, so count must match the array that each caller passes beside it.
    PickRequest request;
    request.title = title ? title : "";
    for (int i = 0; i < count; ++i) request.filters.emplace_back(patterns[i]);
    request.description = description ? description : "";
    request.start_path = start ? start : "";
    // draw_setup_wizard_modal tests the picker's embedded flag to draw the browser inside the
    // wizard's own window instead of the page.
    request.embedded = true;
    // The callbacks passed in here capture the model as a bare pointer, so the model has to
    // outlive an open picker.
    request.on_pick = std::move(on_pick);
    ui_pick(m, std::move(request));
}


// The public page of the portable toolchain packs is a setting of the build
// (LNG_TOOLCHAIN_REPO_URL, an https address): with none set no link is
// offered rather than a guessed one.
std::string toolchain_repo_url() {
    const char *url = std::getenv("LNG_TOOLCHAIN_REPO_URL");
    if (!url || std::strncmp(url, "https://", 8) != 0 || !url[8]) return {};
    std::string text(url);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The repository's name: the address without its scheme and host.
std::string toolchain_repo_label(const std::string &url) {
    const std::size_t host_end = url.find('/', 8);
    return host_end == std::string::npos ? url.substr(8) : url.substr(host_end + 1);
}

// Chooses wording and a few controls; what the setup needs comes from the model's own flags, such
// as uses_bios.
enum class Plat { Psx, Gba, Snes, Generic };

// Matches parts of the system's name regardless of case, and the first hit wins. A name that
// matches none gets Generic, which has neutral wording throughout, so a new system still gets a
// working page.
Plat plat_of(const LauncherModel *m) {
    const char *name = m->system_name;
    const auto has = [name](const char *part) { return setup_plat_contains_ci(name, part); };
    if (has("PLAYSTATION") || has("PSX") || has("PS1")) return Plat::Psx;
    if (has("GAME BOY ADVANCE") || has("GBA")) return Plat::Gba;
    if (has("SUPER NINTENDO") || has("SNES")) return Plat::Snes;
    return Plat::Generic;
}

const char *wizard_title(const LauncherModel *m) { return m->title && *m->title ? m->title : "this game"; }
// The model's own noun goes before the one of its system, and "ROM" is the last resort. The result
// is put into sentences, button labels and picker titles, so it has to read well after "a".
const char *wizard_noun(const LauncherModel *m) {
    if (m->media_noun && *m->media_noun) return m->media_noun;
    return m->system && m->system->media_noun ? m->system->media_noun : "ROM";
}

// Text goes through TextUnformatted, so a percent sign in a path or message is printed as it
// stands. Wrap position 0 means the window's right edge. Pass wrap as false for short labels that
// share their line with other items.
void colored_text(const float *colour, const char *text, bool wrap = true) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void heading(const LauncherTheme &th, const char *text) { colored_text(th.accent, text, false); }
void muted(const LauncherTheme &th, const char *text) { colored_text(th.text_muted, text); }

// Starts with SameLine, so it has to follow directly on the item it marks. The word carries the
// state as well as the colour.
void mark(const LauncherTheme &th, bool ok) {
    ImGui::SameLine();
    colored_text(ok ? th.good : th.warn, ok ? T("OK") : T("Needed"), false);
}

// A null or empty path shows empty_text in full; a real path is fitted to width by elide_left. The
// buffer also bounds what can be shown, however wide the line is.
void path_line(const char *path, const char *empty_text, float width) {
    char shown[600];
    if (path && *path) elide_left(path, width, shown, sizeof shown);
    else std::snprintf(shown, sizeof shown, "%s", empty_text);
    ImGui::TextUnformatted(shown);
}

// Speaks about the last item drawn, so call it right after that item. ImGui does not report a
// disabled item as hovered unless AllowWhenDisabled is given. Null or empty text shows nothing,
// which lets callers hand over a reason that may be absent.
void disabled_tooltip(const char *text) {
    if (text && *text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

void status_and_error(LauncherModel *m, const LauncherTheme &th) {
    if (m->setup_status_text[0]) colored_text(th.good, m->setup_status_text);
    if (m->setup_error_text[0]) colored_text(th.warn, m->setup_error_text);
    for (const LauncherFileCard card : {LAUNCHER_FILE_BIOS, LAUNCHER_FILE_SETUP})
        launcher_view::file_notice(m, card, th.warn);
    launcher_view::path_notice(m, th.warn);
}

// Every kind of image --disc takes.
const char *kDumpAdvice =
    "Accepted images: a .cue with its .bin tracks, a single .bin, .img or .iso, a .chd compressed dump, or an "
    "official re-release container (.car). A single .bin, .img or .iso holds one track: for a game of several "
    "tracks pick its .cue.";

// The disc or ROM still to be chosen: none picked, or the one picked refused.
bool media_needed(const LauncherModel *m) {
    // A ROM is settled once it is measured; a disc must also have a verdict other than 0 and 3.
    // draw_media_block uses the same two verdicts to colour the disc message as a warning, so keep
    // both tests in step.
    return !media_measured(m) || (disc_media(m) && (m->disc_verdict == 0 || m->disc_verdict == 3));
}

// ---- Toolchain page ----

void draw_toolchain_page(LauncherModel *m, const LauncherTheme &th, bool *job_started) {
    // The page has two roles: an update of a usable toolchain, or a first install in all other
    // cases. A skipped update counts as no update until Back in draw_bottom_row clears the skip.
    const bool update = m->toolchain_usable && m->toolchain_update_available && !m->toolchain_update_skipped;
    char line[512];
    heading(th, update ? T("Toolchain update") : T("Build tools"));
    // Both formats take exactly one %s, the title, and a translation of either has to keep it.
    std::snprintf(line, sizeof line,
                  update ? T("%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                             "install for this session, or install from an offline zip.")
                         : T("%s builds game sources on your machine. Install the portable cmake/clang pack "
                             "(cmake-clang-v1), or provide a matching zip for offline setup."),
                  wizard_title(m));
    muted(th, line);
    ImGui::Spacing();
    heading(th, T("1. Portable toolchain"));
    muted(th, T("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
                "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
                "asset from the repo below)."));
    // A version that is not known shows as a dash. With neither known and no update on offer the
    // line is left out.
    if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
        std::snprintf(line, sizeof line, T("Installed: %s   Latest: %s"),
                      m->toolchain_installed_version[0] ? m->toolchain_installed_version : "—",
                      m->toolchain_latest_version[0] ? m->toolchain_latest_version : "—");
        colored_text(update ? th.warn : th.good, line, false);
    }
    const std::string repo = toolchain_repo_url();
    ImGui::TextUnformatted(T("Source / manual download:"));
    ImGui::SameLine();
    if (repo.empty())
        ImGui::TextDisabled("%s", T("(no download page configured)"));
    else
        ImGui::TextLinkOpenURL(toolchain_repo_label(repo).c_str(), repo.c_str());

    bool automatic = m->toolchain_auto_download;
    // ImGui hides the label from ## on but hashes the whole string into the widget's id, so equal
    // captions elsewhere in the window do not collide.
    if (ImGui::Checkbox(update ? T("Download toolchain update##tc") : T("Download latest portable toolchain##tc"),
                        &automatic)) {
        // Choosing the automatic download drops an error left on the page, such as one about a
        // zip. Unchecking leaves the message in place.
        m->toolchain_auto_download = automatic ? 1 : 0;
        if (automatic) m->setup_error_text[0] = '\0';
    }
    if (!m->toolchain_auto_download) {
        heading(th, T("Toolchain zip"));
        muted(th, T("Pick a cmake-clang-v1 zip downloaded from the releases of that repository:"));
        if (!repo.empty()) ImGui::TextLinkOpenURL(T("Toolchain releases"), (repo + "/releases").c_str());
        path_line(m->toolchain_zip_path, T("(none selected)"), 320.0f);
        mark(th, m->toolchain_zip_path[0] != '\0');
        if (ImGui::Button(T("Browse zip…##tc"), ImVec2(128, 32))) {
            static const char *const kZip[] = {"*.zip"};
            // The current zip is the picker's starting point. The choice comes back through
            // setup_wizard_pick_toolchain_zip, which decides whether the field takes it.
            wizard_pick(m, T("Select cmake-clang-v1 toolchain zip"), kZip, 1, T("Toolchain zip archives"),
                        m->toolchain_zip_path, [m](const char *path) { setup_wizard_pick_toolchain_zip(m, path); });
        }
    }
    status_and_error(m, th);

    // The model decides whether the step can go on; the page repeats no rule of its own beyond the
    // tooltip's wording.
    const bool can = launcher_model_can_advance_toolchain(m);
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(update ? T("Update##tc_next") : T("Next##tc_next"), ImVec2(140, 34))) {
        launcher_model_start_ensure_toolchain(m);
        // The flag is set only if the start left a job running. If it did not, the page stays open
        // and can show what the model wrote as status or error.
        if (m->job_running) *job_started = true;
    }
    ImGui::EndDisabled();
    if (!can) disabled_tooltip(T("Enable automatic download or select a toolchain zip"));
    if (update) {
        ImGui::SameLine();
        // The installed toolchain stays in use. The button exists only in the update role, so a
        // first install cannot be skipped from here.
        if (ImGui::Button(T("Skip for now##tc_skip"), ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
        ImGui::SetItemTooltip("%s", T("Keep the installed toolchain for this session."));
    }
}

// ---- BIOS and media page ----

void draw_page_heading(LauncherModel *m, const LauncherTheme &th, Plat plat, bool confirm, bool regen) {
    // Three situations are tried in order: a BIOS that needs a rebuild, a finished build whose
    // files need confirming, and ordinary setup. The first two return early, so a pending rebuild
    // is explained even when confirm is set too.
    char line[768];
    const char *noun = wizard_noun(m);
    if (regen) {
        // When the model offers a preparation of its own for this BIOS, its title and note replace
        // the general rebuild text. draw_bottom_row makes the same choice for its button, so
        // heading and button agree.
        if (launcher_model_bios_prepare_available(m)) {
            heading(th, launcher_model_bios_prepare_title(m));
            muted(th, launcher_model_bios_prepare_note(m));
        } else {
            heading(th, T("Rebuild required for this BIOS"));
            std::snprintf(line, sizeof line,
                          T("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                            "rebuild to compile this one in (you need a disc image for that), or switch back to "
                            "OpenBIOS to play now."),
                          wizard_title(m));
            muted(th, line);
        }
        return;
    }
    if (confirm) {
        if (m->uses_bios) std::snprintf(line, sizeof line, T("Confirm BIOS and %s"), noun);
        else std::snprintf(line, sizeof line, T("Confirm %s"), noun);
        heading(th, line);
        if (plat == Plat::Psx && m->uses_bios)
            std::snprintf(line, sizeof line,
                          T("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                            "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                            "picks were cleared from settings."),
                          wizard_title(m));
        else if (m->uses_bios)
            std::snprintf(line, sizeof line,
                          T("This build is already ready. Confirm a BIOS image and a playable %s below — previous "
                            "picks were cleared from settings."),
                          noun);
        else
            std::snprintf(line, sizeof line,
                          T("This build is already ready. Confirm a playable %s below — the previous pick was "
                            "cleared from settings."),
                          noun);
        muted(th, line);
        return;
    }
    const char *text;
    // A game that uses no BIOS is never short of one, whatever bios_usable says.
    const bool bios_missing = m->uses_bios && !m->bios_usable;
    const bool disc_missing = media_needed(m);
    // The heading names what is still missing, and says so when nothing is.
    heading(th, plat == Plat::Psx && !bios_missing && !disc_missing ? T("Setup complete") : T("Setup required"));
    // The order of the tests matters. With a usable BIOS and a refused disc, the first two
    // PlayStation tests fail and the third asks for the disc alone. The Super Nintendo test stands
    // before the one on uses_bios, so its text does not mention a BIOS.
    if (plat == Plat::Psx && bios_missing && disc_missing)
        text = T("%s needs a PlayStation BIOS and a %s to launch: pick both below. You must legally own the dumps.");
    else if (plat == Plat::Psx && bios_missing)
        text = T("%s needs a PlayStation BIOS to launch (the %s is ready): pick it below. You must legally own the "
                 "dump.");
    else if (plat == Plat::Psx && disc_missing)
        text = T("%s needs a %s to launch: pick it below. You must legally own the dump.");
    else if (plat == Plat::Psx && m->uses_bios)
        text = T("%s has what it needs to launch: the PlayStation BIOS and the %s are ready. Nothing is missing; "
                 "continue to the launcher.");
    else if (plat == Plat::Psx)
        text = T("%s has what it needs to launch: the %s is ready. Nothing is missing; continue to the launcher.");
    else if (plat == Plat::Snes)
        text = T("%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
                 "own this dump).");
    else if (!m->uses_bios)
        text = T("%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                 "dump).");
    else if (plat == Plat::Gba)
        text = T("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
                 "must legally own these dumps).");
    else
        text = T("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                 "own these dumps).");
    // Each format above takes the title first and the noun second. Any new or translated text must
    // keep both and their order, since snprintf fills them by position.
    std::snprintf(line, sizeof line, text, wizard_title(m), noun);
    muted(th, line);
}

void draw_bios_block(LauncherModel *m, const LauncherTheme &th, Plat plat) {
    // The four texts are held untranslated and go through T where they are drawn, so the literals
    // below are also the translation keys.
    const char *head, *empty, *hint, *picker;
    if (plat == Plat::Gba) {
        head = "1. GBA BIOS (required)";
        empty = "(none selected)";
        hint = "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df… — dumped from a Game Boy Advance). Setup "
               "packages do not ship a redistributable GBA BIOS.";
        picker = "Select GBA BIOS (gba_bios.bin)";
    } else if (plat == Plat::Psx && !m->openbios_missing) {
        // With OpenBIOS in the build an empty path is a valid choice, so the empty text names it.
        // Without it the next branch calls the BIOS required and shows "(none selected)".
        head = "1. PlayStation BIOS (optional)";
        empty = "OpenBIOS";
        hint = "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).";
        picker = "Select PlayStation BIOS (SCPH1001.BIN)";
    } else if (plat == Plat::Psx) {
        head = "1. PlayStation BIOS (required)";
        empty = "(none selected)";
        hint = "Required — this build does not ship OpenBIOS: browse for a BIOS dump (exactly 512 KB).";
        picker = "Select PlayStation BIOS (a 512 KB image)";
    } else {
        head = "1. BIOS";
        empty = "(none selected)";
        hint = "Browse for a BIOS image required by this console.";
        picker = "Select BIOS file";
    }
    heading(th, T(head));
    muted(th, T(hint));
    path_line(m->settings.bios_path, T(empty), 300.0f);
    // The mark follows the model's verdict, not the path, so an empty path can be OK and a chosen
    // file can still read as needed.
    mark(th, m->bios_usable);
    if (ImGui::Button(T("Browse BIOS##setup"), ImVec2(120, 32))) {
        request_bios_picker(m, T(picker), true);
    }
    if (plat == Plat::Psx) {
        ImGui::SameLine();
        const bool set = m->settings.bios_path[0] != '\0';
        ImGui::BeginDisabled(!set);
        // An empty path is how OpenBIOS is asked for, here and in draw_bottom_row. The button is
        // greyed while the path is empty already.
        if (ImGui::Button(T("Use OpenBIOS##setup"), ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        disabled_tooltip(m->openbios_missing ? T("This build does not ship OpenBIOS.")
                         : set                  ? T("Switch to bundled OpenBIOS (no rebuild).")
                                                : T("OpenBIOS is already selected."));
    }
    if (m->bios_status_text[0])
        colored_text(m->bios_flagged || m->bios_needs_build || m->bios_rejected ? th.warn : th.text_muted,
                     m->bios_status_text);
}

// Used when the game has more than one disc. The heading counts the located discs, each row has
// its own picker, and the button below the list can look for the rest.
void draw_disc_set_block(LauncherModel *m, const LauncherTheme &th, int step) {
    char line[256];
    const int count = launcher_model_disc_count(m);
    const int ready = launcher_model_discs_ready_count(m);
    std::snprintf(line, sizeof line, T("%d. Disc images (%d)"), step, count);
    heading(th, line);
    std::snprintf(line, sizeof line, T("%d of %d located"), ready, count);
    colored_text(ready < count ? th.warn : th.good, line, false);
    ImGui::SameLine();
    ImGui::TextUnformatted(T("- all discs are required."));
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    ImGui::SetItemTooltip("%s", T(kDumpAdvice));

    const float row_h = ImGui::GetFrameHeightWithSpacing();
    // The frame gets one row per disc and 8 pixels over, so a set of 3 is 3 rows + 8 high.
    if (ImGui::BeginChild("##setup_discs", ImVec2(0, row_h * float(count) + 8.0f), ImGuiChildFlags_Borders)) {
        for (int i = 0; i < count; ++i) {
            // The row number goes into the id stack, since each row has a button labelled "Browse"
            // and equal ids in one window would clash.
            ImGui::PushID(i);
            const char *label = launcher_model_disc_label(m, i);
            ImGui::AlignTextToFramePadding();
            colored_text(th.accent, label, false);
            ImGui::SameLine(80.0f);
            if (launcher_model_disc_ready(m, i)) {
                path_line(launcher_model_disc_path(m, i), "", 360.0f);
            } else {
                // For a disc not located yet the expected file name stands in for the path, in
                // muted colour so that it is not taken for a choice. With no suggestion the row
                // says that nothing is selected.
                const char *suggested = launcher_model_disc_suggested_name(m, i);
                if (suggested && *suggested) {
                    colored_text(th.text_muted, suggested, false);
                    char tip[600];
                    std::snprintf(tip, sizeof tip, T("Look for a file named:\n%s"), suggested);
                    ImGui::SetItemTooltip("%s", tip);
                } else {
                    ImGui::TextUnformatted(T("(not selected)"));
                }
            }
            // Pushes the button to the right edge: 88 is its own width, so the two numbers change
            // together.
            ImGui::SameLine(ImGui::GetContentRegionMax().x - 88.0f);
            if (ImGui::Button(T("Browse"), ImVec2(88, 0))) {
                static const char *const kDisc[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
                char title[160];
                std::snprintf(title, sizeof title, T("Select %s (.cue/.bin/.img/.iso/.car/.chd)"), label);
                // The row index is captured by value, so the callback still names this disc after
                // the loop has moved on.
                wizard_pick(m, title, kDisc, 6, T("Disc image (.cue .bin .img .iso .car .chd)"), nullptr,
                            [m, i](const char *path) { setup_wizard_pick_disc(m, i, path); });
            }
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild whatever BeginChild returned, unlike EndPopup, so it stands outside the
    // if.
    ImGui::EndChild();
    // The search needs one located disc to start from and at least one left to find. With 3 discs
    // it is open at 1 or 2 located and greyed at 0 or 3; only the case of 0 gets a tooltip.
    const bool can_find = ready >= 1 && ready < count;
    ImGui::BeginDisabled(!can_find);
    if (ImGui::Button(T("Find other discs"), ImVec2(150, 28))) {
        // The outcome goes into the model's status text, and draw_media_page draws that after this
        // block, so it shows in the same frame.
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0)
            std::snprintf(m->setup_status_text, sizeof m->setup_status_text, T("Located %d more disc image(s)."), found);
        else
            std::snprintf(m->setup_status_text, sizeof m->setup_status_text, "%s",
                          T("No sibling disc images found next to the one you picked -- browse for them."));
    }
    ImGui::EndDisabled();
    if (!can_find && ready == 0) disabled_tooltip(T("Pick one disc first, then this looks for the rest."));
}

// Compares from the last dot to the end, so ext needs its dot and has to be in lower case: only
// the path's side is lowered. "GAME.BIN" matches ".bin", "game.bin.bak" does not, and a path
// without a dot matches nothing.
bool ends_with_ci(const char *path, const char *ext) {
    const char *dot = std::strrchr(path, '.');
    if (!dot) return false;
    const std::size_t n = std::strlen(ext);
    if (std::strlen(dot) != n) return false;
    // The cast matters for bytes above 127: tolower is undefined for a negative char other than
    // EOF.
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(dot[i])) != ext[i]) return false;
    return true;
}

void draw_media_block(LauncherModel *m, const LauncherTheme &th, Plat plat, int step) {
    char line[600];
    const char *noun = wizard_noun(m);
    std::snprintf(line, sizeof line, T("%d. %s image"), step, noun);
    heading(th, line);
    if (plat == Plat::Psx) {
        muted(th, (std::string(T("NOTE: ")) + T(kDumpAdvice)).c_str());
    } else {
        muted(th, plat == Plat::Gba    ? T("Select your verified Game Boy Advance ROM (.gba).")
                  : plat == Plat::Snes ? T("Select your Super Nintendo ROM (.sfc / .smc).")
                                       : T("Select your game ROM file."));
    }
    // media_path counts only while media_selected is set, so a leftover path is not shown as a
    // choice.
    path_line(m->media_selected ? m->media_path : "", T("(none selected)"), 360.0f);
    mark(th, !media_needed(m));
    std::snprintf(line, sizeof line, T("Browse %s##setup"), noun);
    if (ImGui::Button(line, ImVec2(128, 32))) {
        char title[160];
        if (plat == Plat::Psx) std::snprintf(title, sizeof title, T("Select %s (.cue/.bin/.img/.iso/.car/.chd)"), noun);
        else std::snprintf(title, sizeof title, T("Select %s"), noun);
        // List and length are chosen by the same tests, so a count is never paired with the other
        // list. The model's own patterns win over the system's; with neither, the picker gets null
        // and 0.
        const char *const *patterns = m->rom_patterns ? m->rom_patterns : m->system ? m->system->media_patterns : nullptr;
        const int count = m->rom_patterns ? m->rom_pattern_count : m->system ? m->system->media_pattern_count : 0;
        request_rom_picker(m, title, patterns, count, noun, true);
    }
    if (disc_media(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
    if (disc_media(m) && m->media_selected && m->disc_message[0])
        colored_text(m->disc_verdict == 0 || m->disc_verdict == 3 ? th.warn : th.text_muted, m->disc_message);
    // Advice only: a track image stays selected. An .iso gets no such note.
    if (plat == Plat::Psx && m->media_selected && (ends_with_ci(m->media_path, ".bin") || ends_with_ci(m->media_path, ".img"))) {
        // The dot is there, since ends_with_ci has just found an extension in this path.
        const char *dot = std::strrchr(m->media_path, '.');
        std::snprintf(line, sizeof line,
                      T("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                        "discs are handled correctly."),
                      dot);
        colored_text(th.warn, line);
    }
}

void draw_action_block(LauncherModel *m, const LauncherTheme &th, Plat plat, int step, bool *job_started) {
    char line[256];
    // A rebuild follows only when it is asked for and the model has one to run. Here it changes
    // the button's default label and nothing else.
    const bool chain = m->rebuild_after_generate && m->rebuild;
    if (m->generate_title && *m->generate_title) std::snprintf(line, sizeof line, "%d. %s", step, m->generate_title);
    else
        std::snprintf(line, sizeof line, "%d. %s", step,
                      plat == Plat::Psx ? T("Generate from disc") : T("Convert raw dump (optional)"));
    heading(th, line);
    muted(th, m->setup_action_note && *m->setup_action_note
                  ? m->setup_action_note
                  : plat == Plat::Psx
                        ? T("Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with "
                            "the local SDK, then verifies digests against the game identity. Always point Generate at "
                            "the .cue when one exists.")
                        : T("If your disc image is a raw dump that this game cannot boot directly, convert it here. "
                            "Output is written next to the game."));
    const char *label = m->setup_action_title && *m->setup_action_title ? m->setup_action_title
                        : chain                                          ? T("Generate & rebuild…")
                        : plat == Plat::Psx                              ? T("Prepare disc…")
                                                                         : T("Convert raw dump…");
    // There are two ways to feed the job. With generate_offered it works on the media chosen
    // above, which must be measured first. Otherwise the button opens a picker of its own and the
    // chosen file goes straight into the job, so no earlier selection is needed.
    if (m->generate_offered) {
        const bool can = media_measured(m);
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(label, ImVec2(240, 32))) {
            // The copy keeps the argument steady even if the call writes to the model's media_path
            // while it runs.
            const std::string path = m->media_path;
            launcher_model_start_prepare_disc(m, path.c_str());
        }
        ImGui::EndDisabled();
        if (!can) {
            char tip[160];
            std::snprintf(tip, sizeof tip, T("Select a verified %s first"), wizard_noun(m));
            disabled_tooltip(tip);
        }
    } else if (ImGui::Button(label, ImVec2(240, 32))) {
        if (plat == Plat::Psx) {
            static const char *const kPsx[] = {"*.cue", "*.bin", "*.car"};
            wizard_pick(m, T("Select disc (.cue/.bin/.car)"), kPsx, 3, T("PlayStation disc (.cue/.bin/.car)"), nullptr,
                         [m](const char *path) { setup_wizard_pick_raw_dump(m, path); });
        } else {
            static const char *const kRaw[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
            wizard_pick(m, T("Select raw disc dump to convert"), kRaw, 7, T("Disc dump"), nullptr,
                         [m](const char *path) { setup_wizard_pick_raw_dump(m, path); });
        }
    }
    // Read whether or not a button was pressed. draw_setup_wizard_modal leaves before the pages
    // while a job runs, so a running job seen here was started during this frame.
    if (m->job_running) *job_started = true;
}

// Returns true when the wizard closed itself.
bool draw_bottom_row(LauncherModel *m, bool confirm, bool regen, bool own_action) {
    // Back is offered only where there is a toolchain page to return to. It clears the skip, so an
    // update is offered again, and both messages, so they do not follow the user to the other
    // page. The rest of the row is still drawn in this frame.
    if (m->toolchain_offered) {
        if (ImGui::Button(T("Back"), ImVec2(100, 34))) {
            m->wizard_step = 0;
            m->toolchain_update_skipped = 0;
            m->setup_status_text[0] = m->setup_error_text[0] = '\0';
        }
        ImGui::SameLine();
    }
    // A BIOS that needs a rebuild replaces the ordinary finish button, unless the page already has
    // its own action block. Both ways out leave the wizard open in this frame, hence the false.
    if (regen && !own_action) {
        // Null means free to start. Any text both greys the button and becomes its tooltip.
        const char *blocker = launcher_model_setup_bios_regen_blocker(m);
        ImGui::BeginDisabled(blocker != nullptr);
        if (ImGui::Button(launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m)
                                                                   : T("Generate & rebuild"),
                          ImVec2(220, 34)))
            launcher_model_setup_start_bios_regen(m);
        ImGui::EndDisabled();
        disabled_tooltip(blocker);
        ImGui::SameLine();
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
        ImGui::SetItemTooltip("%s", T("Play now with the bundled OpenBIOS (no rebuild)."));
        return false;
    }
    // No finish button here: the wizard closes itself as soon as the model can finish. While
    // exit_request is 3 it stays open.
    if (m->setup_sources_missing) {
        if (launcher_model_can_finish_setup(m) && m->exit_request != 3) {
            launcher_model_finish_setup(m);
            return true;
        }
        return false;
    }
    char label[160];
    if (confirm && m->uses_bios)
        std::snprintf(label, sizeof label, T("Confirm BIOS and %s"), wizard_noun(m));
    else if (confirm)
        std::snprintf(label, sizeof label, T("Confirm %s"), wizard_noun(m));
    else std::snprintf(label, sizeof label, "%s", T("Continue to launcher"));
    const bool can = launcher_model_can_finish_setup(m);
    ImGui::BeginDisabled(!can);
    const bool pressed = ImGui::Button(label, ImVec2(220, 34));
    ImGui::EndDisabled();
    if (!can) disabled_tooltip(setup_wizard_finish_tooltip(m));
    if (pressed && can) {
        launcher_model_finish_setup(m);
        return true;
    }
    return false;
}

// Reads the model's state once at the top and hands it down, so heading, blocks and bottom row
// agree within a frame even if a button changes the model halfway.
bool draw_media_page(LauncherModel *m, const LauncherTheme &th, bool *job_started) {
    const Plat plat = plat_of(m);
    const bool confirm = launcher_model_setup_media_confirm_only(m);
    const bool regen = launcher_model_setup_needs_bios_regen(m);
    // In confirm mode the build is already there, so the generate or convert block is left out.
    const bool own_action = !confirm && has_disc_operation(m);
    draw_page_heading(m, th, plat, confirm, regen);
    ImGui::Spacing();
    if (m->uses_bios) {
        draw_bios_block(m, th, plat);
        ImGui::Spacing();
    }
    // The numbers in the headings follow what is shown. With a BIOS block, which is always 1,
    // media is 2 and the action 3; without it they are 1 and 2.
    const int media_step = m->uses_bios ? 2 : 1;
    // A count of 0 or 1 takes the single-image block.
    if (launcher_model_disc_count(m) > 1) draw_disc_set_block(m, th, media_step);
    else draw_media_block(m, th, plat, media_step);
    if (own_action) {
        ImGui::Spacing();
        draw_action_block(m, th, plat, media_step + 1, job_started);
    }
    // Comes after the blocks so that a message written by one of their buttons is seen at once.
    status_and_error(m, th);
    ImGui::Spacing();
    return draw_bottom_row(m, confirm, regen, own_action);
}

// Moves a cut at byte n back to the start of a character, so a prefix of the returned length never
// ends in half of one. Bytes of the form 10xxxxxx continue a character. For "é", C3 A9, a cut at 1
// becomes 0, while 2 reads the closing zero and stays. n must not exceed the length.
int utf8_start(const char *text, int n) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

void setup_wizard_pick_toolchain_zip(LauncherModel *m, const char *path) {
    if (!m || !path) return;
    // A zip the field cannot hold whole keeps the one chosen before.
    if (!launcher_path_accept(m, path)) return;
    plat_path_copy(m->toolchain_zip_path, path);
    m->setup_error_text[0] = '\0';
}

// Picking is also the start. If the callback runs outside the page's drawing,
// draw_setup_wizard_modal finds the job running in its next frame and shows the progress dialog.
void setup_wizard_pick_raw_dump(LauncherModel *m, const char *path) {
    if (m && path) launcher_model_start_prepare_disc(m, path);
}

// index counts from 0, as the rows of draw_disc_set_block do, and is passed on as given.
void setup_wizard_pick_disc(LauncherModel *m, int index, const char *path) {
    if (m && path) launcher_model_set_disc_path(m, index, path);
}

// Null alone is turned away. An empty string goes through, as it asks for OpenBIOS.
void setup_wizard_pick_bios(LauncherModel *m, const char *path) {
    if (m && path) launcher_model_request_bios_path(m, path);
}

void setup_wizard_pick_media(LauncherModel *m, const char *path) {
    if (m && path) launcher_model_set_rom(m, path);
}

// Gives the first reason that applies, in the order media, running job, BIOS, disc layout. Null
// means that setup can finish or that no reason is known; disabled_tooltip takes null as nothing
// to show.
const char *setup_wizard_finish_tooltip(const LauncherModel *m) {
    if (!m || launcher_model_can_finish_setup(m)) return nullptr;
    if (!m->media_selected || !m->media_path[0]) {
        // Static so that the pointer outlives the call. The next call that gets here overwrites
        // it, so use the text at once and from one thread.
        static char text[160];
        std::snprintf(text, sizeof text, T("Select a %s first"), wizard_noun(m));
        return text;
    }
    if (m->job_running) return T("Wait for the current job to finish");
    if (m->uses_bios && (m->bios_needs_build || !m->bios_usable)) {
        // A BIOS that needs a build gets advice on what to do, and the wording follows whether the
        // model can prepare it. One that is merely unusable gets the short text.
        if (m->bios_needs_build)
            return launcher_model_bios_prepare_available(m)
                       ? T("Prepare this BIOS first, or switch to OpenBIOS")
                       : T("Generate & rebuild with this BIOS first, or switch to OpenBIOS");
        return T("BIOS check required");
    }
    if (m->netplay_available && disc_media(m) && !m->disc_netplay_ok) return T("Disc mount / track layout not accepted");
    return nullptr;
}

// Case counts: "WARNING" has to open the text, the other two phrases may stand anywhere. Null is
// no warning.
bool setup_progress_status_warns(const char *text) {
    return text && (std::strncmp(text, "WARNING", 7) == 0 || std::strstr(text, "Do not close") ||
                    std::strstr(text, "DO NOT"));
}

// Writes text to out whole if it takes at most two wrapped lines at this width, otherwise
// shortened with an ellipsis. It measures with the current font, so call it while an ImGui window
// is being drawn.
void setup_progress_status_line(const char *text, float width, char *out, std::size_t out_size) {
    if (!out || out_size == 0) return;
    const char *source = text ? text : "";
    // One pixel over two lines, so that a text of exactly two lines is not refused by a rounding
    // difference.
    const float limit = ImGui::GetTextLineHeight() * 2.0f + 1.0f;
    auto fits = [&](const char *s) { return ImGui::CalcTextSize(s, nullptr, false, width).y <= limit; };
    // The smaller of the caller's buffer and the trial buffer below, so that what was measured
    // also fits in out.
    const std::size_t cap = out_size < 260 ? out_size : 260;
    if (std::strlen(source) < cap && fits(source)) {
        std::snprintf(out, out_size, "%s", source);
        return;
    }
    // The longest prefix that, with "…" after it, still fits.
    int low = 0, high = int(std::strlen(source));
    // Leaves space for the closing zero and the ellipsis, which takes 3 bytes in UTF-8: a cap of
    // 260 leaves 260 - 1 - 3 = 256 bytes of text.
    const int room = int(cap) - 1 - int(std::strlen("…"));
    if (high > room) high = room;
    char trial[260];
    while (low < high) {
        // Rounded up so that the search ends. With low 3 and high 4 it tries 4; rounded down it
        // would try 3, set low to 3 and repeat for ever.
        const int mid = (low + high + 1) / 2;
        std::snprintf(trial, sizeof trial, "%.*s…", utf8_start(source, mid), source);
        if (fits(trial)) low = mid;
        else high = mid - 1;
    }
    // low is a byte count and may fall inside a character, so it is moved back here just as in the
    // trials.
    std::snprintf(out, out_size, "%.*s…", utf8_start(source, low), source);
}

void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!m) return;
    // This text is the popup's id as well as its title, so the test, the opening and the begin
    // below must all use the same one.
    const char *name = "Setup progress";
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Height 0 lets the window fit its contents.
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    // EndPopup may be called only after a begin that returned true, hence the plain return.
    if (!ImGui::BeginPopupModal(name, nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_NoSavedSettings))
        return;
    const char *title = m->job_title[0]                                    ? m->job_title
                        : m->setup_action_title && *m->setup_action_title ? m->setup_action_title
                                                                           : T("Setup");
    colored_text(th.accent, title, false);
    char line[300];
    std::snprintf(line, sizeof line, T("Please wait — %s is working. Do not close this window."), wizard_title(m));
    colored_text(th.text_muted, line);
    ImGui::Dummy(ImVec2(0, 14));

    const char *status = m->setup_status_text[0] ? m->setup_status_text : T("Working…");
    const float width = ImGui::GetContentRegionAvail().x;
    char shown[260];
    setup_progress_status_line(status, width, shown, sizeof shown);
    const float top = ImGui::GetCursorPosY();
    // The colour is judged from the full status, since the shortened text may have lost the phrase
    // that makes it a warning.
    colored_text(setup_progress_status_warns(status) ? th.warn : th.accent, shown);
    // Always two lines high, so the bar below never moves.
    const float used = ImGui::GetCursorPosY() - top;
    const float two = ImGui::GetTextLineHeight() * 2.0f + ImGui::GetStyle().ItemSpacing.y;
    // The spacing is taken off because Dummy adds its own. With a line of 16 and spacing of 4, one
    // line uses 20 of 36; a Dummy of 12 plus 4 of spacing makes up the missing 16.
    if (used < two) ImGui::Dummy(ImVec2(0, two - used - ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(0, 8));
    // A negative progress means that no measure is known, and the bar then shows the animation
    // phase. 0 is a real value.
    const float fraction = m->job_progress >= 0.0f ? m->job_progress : m->job_anim_phase;
    // The empty overlay text keeps ImGui from writing its own percentage on the bar.
    ImGui::ProgressBar(fraction, ImVec2(-1.0f, 14.0f), "");
    if (m->setup_error_text[0]) colored_text(th.warn, m->setup_error_text);
    ImGui::EndPopup();
}

// Called once per frame. A running job takes over the display whether or not the wizard is open;
// otherwise an open wizard shows the picker, the toolchain page or the media page in one popup.
void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!m) return;
    // Polled before job_running is tested, so a change made by the poll is acted on in this frame.
    if ((m->codegen_host_present && m->wizard_open) || m->job_running) launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, th);
        return;
    }
    if (!m->wizard_open) return;
    const char *name = "First-run setup";
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The width stays between 520 and 640 and the height grows with the page up to 92% of the
    // viewport; a longer page scrolls.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(640, viewport->Size.y * 0.92f));
    ImGui::SetNextWindowSize(ImVec2(640, 0));
    if (!ImGui::BeginPopupModal(name, nullptr,
                                ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse))
        return;
    bool job_started = false, closed = false;
    // The browser takes the page's place in the same popup, and the page returns once it is
    // closed. This way out needs an EndPopup of its own.
    if (g_picker.open && g_picker.embedded) {
        ImGui::SetWindowSize(ImVec2(720, 0));
        draw_builtin_rom_picker_contents(m, th, false);
        ImGui::EndPopup();
        return;
    }
    // Without a toolchain on offer the step does not matter and the media page is shown.
    if (m->toolchain_offered && m->wizard_step == 0) draw_toolchain_page(m, th, &job_started);
    else closed = draw_media_page(m, th, &job_started);
    if (ImGui::Button(T("Quit"), ImVec2(100, 34))) m->exit_request = 2;
    // Has to stand before EndPopup, as it closes the popup being drawn. The last test covers a
    // page whose calls closed the wizard through the model.
    if (closed || job_started || !m->wizard_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // Drawn after EndPopup so that the progress dialog is not nested in the wizard's popup, and in
    // the same frame so that there is no gap between the two.
    if (job_started && m->job_running) draw_setup_progress_modal(m, th);
}
