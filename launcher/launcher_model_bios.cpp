// The BIOS the game boots with and the host's verdict on it. An empty path
// means OpenBIOS; a retail image the build cannot run yet waits for the
// user's confirmation, or goes on trial inside the setup wizard.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_text_util.h"
#include "plat_path.h"

namespace {

using launcher_util::copy_cut;
using launcher_util::opens_for_reading;

// Whether the console's empty BIOS field means OpenBIOS (rather than "look
// for the named BIOS" or "none").
bool empty_means_openbios(const LauncherModel *m) {
    const bool psx = m->system && m->system->platform_key && std::strcmp(m->system->platform_key, "psx") == 0;
    return psx && !(m->required_bios_name && *m->required_bios_name);
}

// Absolute when that can be used whole; as given otherwise. Never cut.
std::string absolute_bios_path(const char *path) {
    if (!path || !*path) return {};
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    return !ec && launcher_path_problem(absolute.c_str()).empty() ? absolute : std::string(path);
}

void clear_verdict(LauncherModel *m) {
    m->bios_usable = m->bios_flagged = m->bios_needs_build = 0;
    m->openbios_in_force = m->bios_rejected = 0;
    m->bios_status_text[0] = '\0';
}

void settle(LauncherModel *m) {
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = '\0';
    m->bios_trial = 0;
    m->bios_previous_path[0] = '\0';
}

// The host's check of a path; -1 when the game gives no check at all.
int check_bios(const LauncherModel *m, const char *path, LodrenLauncherCBiosVerify *record) {
    *record = LodrenLauncherCBiosVerify{};
    if (m->bios_status) return m->bios_status(m->bios_status_user, path, m->media_path, record) ? 1 : 0;
    if (m->bios_verify) return m->bios_verify(path, record) ? 1 : 0;
    return -1;
}

// The record's message, always terminated.
std::string message_of(const LodrenLauncherCBiosVerify &record) {
    return std::string(record.message, strnlen(record.message, sizeof record.message));
}

void note_openbios(LauncherModel *m, const LodrenLauncherCBiosVerify &empty_field) {
    m->openbios_missing = empty_field.usable || empty_field.openbios_in_force ? 0 : 1;
    m->openbios_known = 1;
}

// The choice is used for this session whether or not bios.cfg takes it, as
// a picked disc is; a bios.cfg that cannot be written is said on the card.
void take_path(LauncherModel *m, const std::string &path) {
    plat_path_copy(m->settings.bios_path, path.c_str());
    settle(m);
    std::string failed_path, reason;
    for (const LauncherSidecarFailure &failure : lm_persist_setup_sidecars(m))
        if (failure.name == "bios.cfg") failed_path = failure.path, reason = failure.reason;
    launcher_file_notice_note(m, LAUNCHER_FILE_BIOS, failed_path, reason);
    launcher_model_refresh_bios_status(m);
}

}  // namespace

void launcher_model_refresh_bios_status(LauncherModel *m) {
    if (!m) return;
    clear_verdict(m);
    if (!m->uses_bios) {
        m->bios_usable = 1;
        return;
    }
    const char *path = m->settings.bios_path;
    LodrenLauncherCBiosVerify record;
    // With a file chosen, whether OpenBIOS is there is asked once.
    if (*path && !m->openbios_known && empty_means_openbios(m) && check_bios(m, "", &record) == 1)
        note_openbios(m, record);
    const int checked = check_bios(m, path, &record);
    if (checked < 0) {
        if (!*path) {
            m->bios_usable = 1;
            copy_cut(m->bios_status_text, "Using OpenBIOS.");
        } else if (opens_for_reading(path)) {
            m->bios_usable = 1;
        } else {
            copy_cut(m->bios_status_text, "BIOS file not found.");
        }
        return;
    }
    if (checked == 0) {
        copy_cut(m->bios_status_text, "BIOS verification failed.");
        return;
    }
    copy_cut(m->bios_status_text, message_of(record).c_str());
    m->bios_flagged = record.attention ? 1 : 0;
    m->openbios_in_force = record.openbios_in_force ? 1 : 0;
    if (!*path && empty_means_openbios(m)) note_openbios(m, record);
    if (!*path) {
        m->bios_usable = record.openbios_in_force || record.usable ? 1 : 0;
        const bool names_required = m->required_bios_name && *m->required_bios_name;
        if (!m->bios_status_text[0] && m->bios_usable && !names_required)
            copy_cut(m->bios_status_text, "Using OpenBIOS.");
        return;
    }
    m->bios_usable = record.usable ? 1 : 0;
    m->bios_needs_build = record.needs_build ? 1 : 0;
}

void launcher_model_set_bios_path(LauncherModel *m, const char *path) {
    if (!m) return;
    const std::string wanted = absolute_bios_path(path);
    if (!launcher_path_accept(m, wanted.c_str())) return;
    take_path(m, wanted);
}

void launcher_model_request_bios_path(LauncherModel *m, const char *path) {
    if (!m) return;
    const bool openbios = !path || !*path;
    if (openbios && !m->settings.bios_path[0]) return;
    const std::string wanted = absolute_bios_path(path);
    // A path that cannot be used whole is refused before it is checked.
    if (!launcher_path_accept(m, wanted.c_str())) return;
    // File names are case-sensitive here: only the same bytes are the same file.
    if (!openbios && m->settings.bios_path[0] && wanted == m->settings.bios_path) {
        // The same choice again after bios.cfg refused it: the file is tried again.
        if (!m->bios_trial && *launcher_file_notice(m, LAUNCHER_FILE_BIOS)) take_path(m, wanted);
        return;
    }

    LodrenLauncherCBiosVerify record;
    const int checked = check_bios(m, wanted.c_str(), &record);
    // OpenBIOS that is not there is refused, with the check's reason.
    if (openbios && checked == 1 && empty_means_openbios(m)) note_openbios(m, record);
    if (openbios && checked == 1 && m->openbios_missing) {
        const std::string message = message_of(record);
        copy_cut(m->bios_status_text, message.empty() ? "OpenBIOS is not available in this build." : message.c_str());
        m->bios_rejected = 1;
        return;
    }
    if (openbios || checked < 0) {
        take_path(m, wanted);
        return;
    }
    if (checked == 0) {
        // Nobody could read this file, so there is nothing to build it from.
        copy_cut(m->bios_status_text, "BIOS verification failed.");
        m->bios_rejected = 1;
        return;
    }
    const std::string message = message_of(record);
    if (!record.needs_build) {
        if (record.usable) {
            take_path(m, wanted);
            return;
        }
        // The BIOS in force keeps its verdict; only the refusal is told.
        copy_cut(m->bios_status_text, message.empty() ? "That file is not a usable BIOS." : message.c_str());
        m->bios_rejected = 1;
        return;
    }

    const std::string needs_build =
        message.empty() ? "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or "
                          "Use OpenBIOS)."
                        : message;
    plat_path_copy(m->bios_pending_path, wanted.c_str());
    copy_cut(m->bios_status_text, needs_build.c_str());
    if (!m->wizard_open) {
        m->bios_confirm_open = 1;
        return;
    }
    if (!m->bios_trial) plat_path_copy(m->bios_previous_path, m->settings.bios_path);
    plat_path_copy(m->settings.bios_path, wanted.c_str());
    m->bios_trial = 1;
    launcher_model_refresh_bios_status(m);
    if (!m->bios_status_text[0]) copy_cut(m->bios_status_text, needs_build.c_str());
}

void launcher_model_bios_confirm_accept(LauncherModel *m) {
    if (!m || m->job_running) return;
    m->bios_confirm_open = 0;
    plat_path_copy(m->bios_previous_path, m->settings.bios_path);
    plat_path_copy(m->settings.bios_path, m->bios_pending_path);
    m->bios_pending_path[0] = '\0';
    m->bios_trial = 1;
    launcher_model_refresh_bios_status(m);
    lm_bios_follow_up(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel *m) {
    if (!m) return;
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = '\0';
    if (m->return_to_wizard) {
        m->return_to_wizard = 0;
        m->wizard_open = 1;
    }
    launcher_model_refresh_bios_status(m);
}
