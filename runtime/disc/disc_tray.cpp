/*
 * Runs each disc change through psx_disc_tray_cycle, which validates the request, drives the
 * CD-ROM controller, tells the rewind, savestate and host callbacks, and records the outcome in a
 * ring. The automatic poll sits on top and decides when a standing request deserves one cycle.
 * Services, hook, log and poll state are file-wide and unlocked, so callers must not overlap.
 */
#include "disc_tray.h"

#include "cdrom.h"
#include "psx_cycles.h"

namespace {

PsxDiscTrayServices s_services{};
PsxDiscTrayHook s_hook = nullptr;
void *s_hook_ctx = nullptr;
PsxDiscTrayLogEntry s_log[PSX_DISC_TRAY_LOG_ENTRIES];
// Counts attempts and numbers the next one; it never wraps to the ring size, so readers can tell
// how many entries were overwritten.
u64 s_log_total = 0;
int s_episode_disc = 0;
bool s_attempted = false;

int discard_rewind() { return s_services.rewind_discard_history ? s_services.rewind_discard_history() : 0; }

void note_slots_changed() {
    if (s_services.savestate_menu_note_slots_changed) s_services.savestate_menu_note_slots_changed();
}

}  // namespace

void psx_disc_tray_set_services(const PsxDiscTrayServices *services) {
    s_services = services ? *services : PsxDiscTrayServices{};
}

const PsxDiscTrayServices &psx_disc_tray_services() { return s_services; }

// Re-arms the automatic poll only; services, hook and log survive.
void psx_disc_tray_reset_session() {
    s_attempted = false;
    s_episode_disc = 0;
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHook hook, void *context) {
    s_hook = hook;
    s_hook_ctx = hook ? context : nullptr;
}

int psx_disc_tray_disc_count() {
    const int count = cdrom_disc_roster_count();
    return count >= 2 ? count : 0;
}

int psx_disc_tray_mounted_disc() { return psx_disc_tray_disc_count() ? cdrom_disc_selected() : 0; }

const char *psx_disc_tray_disc_path(int disc) {
    return psx_disc_tray_disc_count() ? cdrom_disc_roster_path(disc) : nullptr;
}

int psx_disc_tray_cycle(int requested, int origin) {
    const int count = cdrom_disc_roster_count();
    int from = 0, to = 0, dropped = 0, result = PSX_DISC_TRAY_OK;
    if (count < 2) {
        if (requested != 0)
            result = PSX_DISC_TRAY_NO_ROSTER;
        else if (psx_disc_tray_netplay())
            result = PSX_DISC_TRAY_NETPLAY;
        else
            debug_force_cd_reinsert();
    } else {
        // Starting with both equal makes a refused request log as no movement.
        from = to = cdrom_disc_selected();
        if (requested < 0 || requested > count) {
            result = PSX_DISC_TRAY_OUT_OF_RANGE;
        } else if (psx_disc_tray_netplay()) {
            result = PSX_DISC_TRAY_NETPLAY;
        } else if (requested == 0) {
            debug_force_cd_reinsert();
        } else {
            const int ok = cdrom_disc_select(requested);
            // Read back from the controller, so the log holds the disc actually selected even
            // after a failed open.
            to = cdrom_disc_selected();
            if (!ok) {
                dropped = discard_rewind();
                result = PSX_DISC_TRAY_OPEN_FAILED;
            } else if (requested == from) {
                // Choosing the mounted disc again keeps the rewind history and does not call the
                // host hook.
                note_slots_changed();
            } else {
                dropped = discard_rewind();
                note_slots_changed();
                if (s_hook) s_hook(s_hook_ctx, requested, cdrom_disc_roster_path(requested), from);
            }
        }
    }
    // Refusals are logged too. Attempt 33 goes to slot 1 and replaces attempt 1.
    const u64 seq = s_log_total++;
    s_log[seq % PSX_DISC_TRAY_LOG_ENTRIES] =
        PsxDiscTrayLogEntry{seq, psx_cycle_count, origin, requested, from, to, result, dropped};
    return result;
}

int psx_disc_tray_auto_poll(int requested, int enabled) {
    // A changed request starts a new episode, and so does a drop to 0: polls of 2, 2, 0, 2 may try
    // disc 2 twice.
    if (requested != s_episode_disc) {
        s_episode_disc = requested;
        s_attempted = false;
    }
    if (requested <= 0 || !enabled || s_attempted) return -1;
    // Returns without marking the attempt, so the request still counts if another disc is mounted
    // later.
    if (psx_disc_tray_disc_count() && cdrom_disc_selected() == requested) return -1;
    // Set before the cycle, so a failed one is not repeated on every poll.
    s_attempted = true;
    return psx_disc_tray_cycle(requested, PSX_DISC_TRAY_ORIGIN_AUTO);
}

const char *psx_disc_tray_result_name(int result) {
    // These numbers must stay in step with the result constants in the header.
    switch (result) {
        case 0: return "ok";
        case 1: return "no_roster";
        case 2: return "out_of_range";
        case 3: return "netplay";
        case 4: return "open_failed";
        default: return "unknown";
    }
}

const char *psx_disc_tray_origin_name(int origin) {
    switch (origin) {
        case 1: return "menu";
        case 2: return "hotkey_reinsert";
        case 3: return "debug_select";
        case 4: return "debug_reinsert";
        case 5: return "debug_menu";
        case 6: return "auto";
        default: return "unknown";
    }
}

// Once wrapped, the oldest entry sits at total % 32: after 40 attempts, slot 8 holds attempt 8.
u64 psx_disc_tray_log(const PsxDiscTrayLogEntry **ring) {
    if (ring) *ring = s_log;
    return s_log_total;
}
