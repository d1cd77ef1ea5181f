// The on-screen display: a timed message, a status line, two diagnostics
// lines and the volume bar, rendered as 32-bit ARGB images in an 8x8 font
// that every presenter draws. Also keeps the host output volume. Main thread.
#pragma once

#include "psx_types.h"

struct SDL_Renderer;

inline constexpr u32 OSD_BACKGROUND = 0xFF202020u;
inline constexpr u32 OSD_TEXT = 0xFFFFFFFFu;
inline constexpr u32 OSD_BAR_FRAME = 0xFFE0E0E0u;
inline constexpr u32 OSD_BAR_FILL = 0xFFFFFFFFu;

// Shows a message (255 characters at most; a longer one ends in "…") for the
// given time (2000 ms when 0 or less); null or empty is ignored.
void host_osd_push(const char *text, int milliseconds);
// The timed message while it is shown, else empty.
const char *host_osd_message();
// A persistent line: returns the text's length, or for null/empty (which
// clears it) whether it was shown.
int host_osd_set_status(const char *text);
// Non-zero when either line is non-empty; 0 when both are unchanged.
int host_osd_set_diagnostics(const char *line1, const char *line2);
void host_osd_show_volume(int percent, int milliseconds);

int host_volume_get();
void host_volume_set(int value);
// Adds delta, shows the bar for 2000 ms, returns the new volume.
int host_volume_adjust(int delta);

// 1 when this frame must be presented even without a new guest picture.
int host_osd_needs_present();
// Lays the text image out for an output of width x height pixels that draws
// it `scale` times enlarged at a margin of 8 x scale: lines wrap, and glyphs
// halve when they still do not fit, so the image leaves the margin free on
// every side; what even then has no line ends in "…". Presenters call it
// before they take the image; until one does, each text is one line.
void host_osd_fit(int width, int height, int scale);
// 1 with the text image, 0 with null and zero sizes when nothing is shown
// (nothing active, or an output too small for one cell).
int host_osd_image(const u32 **pixels, int *width, int *height);
int host_osd_volume_image(const u32 **pixels, int *width, int *height);
// Non-zero while anything is still shown; presenters call it after a present.
int host_osd_present_done();
// Draws the host overlays (text, bar, rewind strip, media menu) with the SDL renderer.
void host_osd_draw_sdl(SDL_Renderer *renderer);

// The SDL scale factor and margin for an output height.
int host_osd_sdl_scale(int output_height);

// The millisecond clock expiries are compared on (SDL's by default; tests
// inject their own). Null goes back to SDL's.
void host_osd_set_tick_source(u32 (*ticks)());
