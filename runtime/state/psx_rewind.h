// Rewind: whole-machine snapshots taken every few guest frames into the
// snapshot ring, each with a 128 x 96 thumbnail; a browser over that history
// that the user opens while the game waits, and the load of the chosen entry,
// which drops everything newer. Captures and loads happen only at the guest's
// safe point; the host counts frames, feeds the browser's keys and clock and
// places the browser image. Main thread only.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

inline constexpr int PSX_REWIND_THUMB_W = 128;
inline constexpr int PSX_REWIND_THUMB_H = 96;
inline constexpr int PSX_REWIND_PANEL_W = 640;
inline constexpr int PSX_REWIND_PANEL_H = 176;

struct PsxRewindThumb {
    u32 tick;
    u32 pixels[PSX_REWIND_THUMB_W * PSX_REWIND_THUMB_H];  // 0xAARRGGBB, rows top to bottom
};
static_assert(sizeof(PsxRewindThumb) == 49156);

// Host preferences, taken up when the configuration resolves (and after it,
// except where the environment decides).
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
// Allocates the history for a session: ring, ticks and thumbnails.
void psx_rewind_configure(u32 bios_checksum, u32 entry_pc);
// 1 when on, configured and the ring exists.
int psx_rewind_enabled();
void psx_rewind_shutdown();
// Empties the history (a disc change); the number of entries it held.
int psx_rewind_discard_history();

// Once per host frame: counts the frame and marks a capture due; 1 while one is due.
int psx_rewind_note_frame();
// At a safe point: a pending load, else a due capture. A successful load
// resumes the guest through the scheduler and does not return.
void psx_rewind_poll(CPUState *cpu, u32 pc);

// The browser.
int psx_rewind_toggle();
void psx_rewind_nav_held(int left, int right, int accept, int cancel, u64 now_ms);
int psx_rewind_move(int step);
int psx_rewind_accept();
int psx_rewind_cancel();
void psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked();
int psx_rewind_is_open();
int psx_rewind_snap_count();
void psx_rewind_present_tick(u64 now_ms);
float psx_rewind_slide();
int psx_rewind_needs_present();
// 640 x 176 pixels (or what psx_rewind_overlay_fit leaves) while the slide
// is above 0.01 (1); otherwise null, 0, 0 (0).
int psx_rewind_overlay_image(const u32 **pixels, int *width, int *height);
// The output the image is drawn for: one narrower than 640 or lower than 176
// pixels gets an image of its width or height, every letter at the font's
// own size (0 x 0: the full image).
void psx_rewind_overlay_fit(int width, int height);

// What the user sees of rewind and what a load tells the host; empty entries do nothing.
struct PsxRewindFrontend {
    void (*osd_push)(const char *text, int milliseconds);
    void (*on_savestate_loaded)();
};
void psx_rewind_set_frontend(const PsxRewindFrontend *frontend);
const PsxRewindFrontend &psx_rewind_frontend();

// The resolved configuration and the history, for the debug server and tests.
struct PsxRewindStatus {
    int enabled;  // -1 not resolved yet
    u32 interval;
    u32 fmv_interval;
    u32 depth;
    int configured;
    int count;
    int selection;
    u32 tick;
    int last_capture;  // -1 none
    int capture_due;
    int load_pending;
    u32 load_tick;
};
void psx_rewind_get_status(PsxRewindStatus *status);
// The thumbnail of history entry i (0 = oldest), null outside 0..count-1.
const PsxRewindThumb *psx_rewind_entry(int i);
// Back to the start: no history, no preferences, configuration unresolved (tests).
void psx_rewind_reset();
