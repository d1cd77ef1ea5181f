// What PLAY and the Mods button wait for, the BIOS decision before play, and
// the skip-launcher switch with its confirmation.
#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_model_util.h"

namespace {

using launcher_util::disc_media;

// The text "--" stands for a size that is not known, so selected media still showing it do not
// count as ready.
bool media_size_known(const LauncherModel *m) {
    return m->media_selected && std::strcmp(m->media_size_text, "--") != 0;
}

// One kind of fingerprint is enough. When there is none, launcher_model_can_launch does not ask
// for a media verdict, since there is nothing to compare with.
bool game_gives_fingerprint(const LauncherModel *m) {
    return m->build_rom_crc32_valid || m->build_rom_sha256_count > 0 || m->build_rom_sha1_count > 0 ||
           m->known_dump_count > 0 || (m->expected_patched_sha1 && *m->expected_patched_sha1);
}

}  // namespace

// Exit is requested at once when there is no save callback or the save succeeds. A failed save
// opens the notice instead and leaves the exit to launcher_model_play_notice_accept.
void launcher_model_play_committed(LauncherModel *m) {
    if (!m) return;
    // Starts empty so that a callback that fails without writing a reason gives an empty notice.
    // It has the size of play_notice, so the copy below cuts nothing off.
    char failed[sizeof m->play_notice] = "";
    const char *disc = launcher_model_effective_rom_path(m);
    if (!m->save_choices ||
        m->save_choices(m->save_choices_user, &m->settings, disc ? disc : "", failed, sizeof failed)) {
        m->exit_request = 1;
        return;
    }
    std::snprintf(m->play_notice, sizeof m->play_notice, "%s", failed);
    m->play_notice_open = 1;
}

// Goes on with the launch although the choices were not saved; cancelling just closes the notice
// and stays in the launcher.
void launcher_model_play_notice_accept(LauncherModel *m) {
    if (!m) return;
    m->play_notice_open = 0;
    m->exit_request = 1;
}

void launcher_model_play_notice_cancel(LauncherModel *m) {
    if (m) m->play_notice_open = 0;
}

bool launcher_model_can_launch(const LauncherModel *m) {
    if (!m || !media_size_known(m) || m->job_running) return false;
    // An enabled patch holds the launch back until a patched file has been prepared, so the
    // unpatched ROM is not started in its place.
    if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->patched_rom_path[0]) return false;
    if (disc_media(m)) {
        // Disc verdicts 0 and 3 block and other values pass. Media that are not discs need verdict
        // 1, but just when the game supplies a fingerprint.
        if (m->disc_verdict == 0 || m->disc_verdict == 3) return false;
    } else if (game_gives_fingerprint(m) && m->media_verdict != 1) {
        return false;
    }
    return !m->uses_bios || m->bios_usable;
}

// Stricter than launching for discs: the verdict must be exactly 1, where
// launcher_model_can_launch turns away just 0 and 3. Other media pass without any selection.
bool launcher_model_can_open_mods(const LauncherModel *m) {
    if (!m || m->mods_locked || m->job_running) return false;
    if (!disc_media(m)) return true;
    return m->media_selected && m->media_path[0] && m->disc_verdict == 1;
}

// A disc must also carry a fingerprint that is not empty, besides its verdict and netplay flag.
// For other media netplay_available alone decides.
bool launcher_model_netplay_disc_ok(const LauncherModel *m) {
    if (!m || !m->netplay_available) return false;
    if (!disc_media(m)) return true;
    return m->media_selected && m->disc_verdict == 1 && m->disc_netplay_ok && m->disc_fingerprint[0];
}

bool launcher_model_bios_applies(const LauncherModel *m) { return m && m->uses_bios && !m->openbios_in_force; }

bool launcher_model_bios_missing(const LauncherModel *m) {
    return launcher_model_bios_applies(m) && !m->bios_usable;
}

// Tells whether the BIOS is what stands in the way of play, so cases that are blocked by a running
// job, unknown media or a refused disc answer false.
bool launcher_model_bios_blocks_play(const LauncherModel *m) {
    if (!m || !m->uses_bios || m->job_running || !media_size_known(m)) return false;
    if (disc_media(m) && (m->disc_verdict == 0 || m->disc_verdict == 3)) return false;
    // An empty BIOS path does not block here; the question arises once a file has been chosen.
    if (!m->settings.bios_path[0]) return false;
    const bool names_required = m->required_bios_name && *m->required_bios_name;
    // A BIOS that needs a build blocks in any case. One that is merely unusable blocks when no
    // particular BIOS name is required.
    return m->bios_needs_build || (!m->bios_usable && !names_required);
}

void launcher_model_bios_play_prompt(LauncherModel *m) {
    if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_cancel(LauncherModel *m) {
    if (m) m->bios_play_prompt_open = 0;
}

// The prompt is closed first, then the choice goes through the ordinary path request with an empty
// path, which stands for no BIOS file of the user's own.
void launcher_model_bios_play_use_openbios(LauncherModel *m) {
    if (!m) return;
    m->bios_play_prompt_open = 0;
    launcher_model_request_bios_path(m, "");
}

// Switching the skip off takes effect at once. Switching it on just raises the pending flag, and
// the setting changes in launcher_model_skip_confirm.
void launcher_model_request_skip_toggle(LauncherModel *m) {
    if (!m) return;
    if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
    else m->skip_confirm_pending = 1;
}

void launcher_model_skip_confirm(LauncherModel *m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_pending = 0;
}

void launcher_model_skip_cancel(LauncherModel *m) {
    if (m) m->skip_confirm_pending = 0;
}
