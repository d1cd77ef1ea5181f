// Disc changes during play: the tray cycle that every disc change passes
// through (menus, the re-insert hotkey, the debug server, a mod's disc
// request), with a log of every attempt. The roster itself is the CD-ROM
// controller's.
#pragma once

#include "psx_types.h"

// Result codes of a tray cycle.
inline constexpr int PSX_DISC_TRAY_OK = 0;
inline constexpr int PSX_DISC_TRAY_NO_ROSTER = 1;
inline constexpr int PSX_DISC_TRAY_OUT_OF_RANGE = 2;
inline constexpr int PSX_DISC_TRAY_NETPLAY = 3;
inline constexpr int PSX_DISC_TRAY_OPEN_FAILED = 4;

// Origins of a tray cycle.
inline constexpr int PSX_DISC_TRAY_ORIGIN_MENU = 1;
inline constexpr int PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT = 2;
inline constexpr int PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT = 3;
inline constexpr int PSX_DISC_TRAY_ORIGIN_DEBUG_REINSERT = 4;
inline constexpr int PSX_DISC_TRAY_ORIGIN_DEBUG_MENU = 5;
inline constexpr int PSX_DISC_TRAY_ORIGIN_AUTO = 6;

struct PsxDiscTrayLogEntry {
    u64 seq;
    u64 cycle;
    s32 origin;
    s32 requested;  // 0 for a re-insert
    s32 from;
    s32 to;
    s32 result;
    s32 rewind_dropped;
};
static_assert(sizeof(PsxDiscTrayLogEntry) == 40);

inline constexpr int PSX_DISC_TRAY_LOG_ENTRIES = 32;

// Session sync and savestates as the tray and the disc menu reach them. An
// empty entry means "off": no netplay, no rewind history, no savestate menu.
struct PsxDiscTrayServices {
    int (*netplay_active)();
    int (*rewind_discard_history)();  // snapshots dropped
    void (*savestate_menu_note_slots_changed)();
    int (*savestate_menu_overlay_image)(const u32 **pixels, int *width, int *height);
};
void psx_disc_tray_set_services(const PsxDiscTrayServices *services);  // null: all off
const PsxDiscTrayServices &psx_disc_tray_services();
inline bool psx_disc_tray_netplay() {
    const auto active = psx_disc_tray_services().netplay_active;
    return active && active();
}

// The host hears of every change to another disc: (context, new disc, its path, previous disc).
typedef void (*PsxDiscTrayHook)(void *context, int disc, const char *path, int previous);

void psx_disc_tray_reset_session();
void psx_disc_tray_set_host_hook(PsxDiscTrayHook hook, void *context);
int psx_disc_tray_disc_count();    // roster size when 2 or more, else 0
int psx_disc_tray_mounted_disc();  // 1-based with a roster of 2 or more, else 0
const char *psx_disc_tray_disc_path(int disc);
// requested 0 re-inserts the current disc.
int psx_disc_tray_cycle(int requested, int origin);
// -1 when it ran no cycle: each distinct request is tried once.
int psx_disc_tray_auto_poll(int requested, int enabled);
const char *psx_disc_tray_result_name(int result);
const char *psx_disc_tray_origin_name(int origin);
// The attempt count; the ring's address when asked.
u64 psx_disc_tray_log(const PsxDiscTrayLogEntry **ring);
