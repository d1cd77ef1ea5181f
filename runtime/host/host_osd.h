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

// The game window's smallest size: the savestate menu, the rewind browser,
// the volume bar and every notice are whole in it.
inline constexpr int HOST_WINDOW_MIN_W = 320;
inline constexpr int HOST_WINDOW_MIN_H = 160;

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

// The host's images, in the order presenters draw them (the renderers'
// service tables index them the same way).
enum HostOsdImage { HOST_OSD_TEXT, HOST_OSD_VOLUME, HOST_OSD_REWIND, HOST_OSD_MENU };
// The whole times an output of width x height pixels enlarges the text and
// the bar: its height over 480 and its width over 640, the smaller, 1 to 8.
int host_osd_scale(int width, int height);
// Lays every host image out for an output of width x height pixels, as
// host_osd_place draws them: the text wraps (and its glyphs halve when it
// still does not fit) inside the margin of 8 x scale, clear of the volume
// bar while the bar is up; what even then has no line ends in "…". The bar
// is as tall as the output leaves it, the savestate menu and the rewind
// browser are drawn for an output smaller than their own pictures.
// Presenters call it before they take the images; until one does, each text
// is one line and the pictures have their own sizes.
void host_osd_fit(int width, int height);
// Where image `which` (HostOsdImage) of image_w x image_h pixels is drawn,
// stretched by whole or larger factors, on an output of width x height:
// the text at the margin, the bar at the right edge centred, the rewind
// browser along the bottom risen by `slide` (0..1), the menu over all.
// Reads no state: presenters on any thread call it.
void host_osd_place(int which, int image_w, int image_h, int width, int height, float slide, int *x, int *y, int *w,
                    int *h);
// 1 with the text image, 0 with null and zero sizes when nothing is shown
// (nothing active, or an output too small for one cell).
int host_osd_image(const u32 **pixels, int *width, int *height);
int host_osd_volume_image(const u32 **pixels, int *width, int *height);
// Non-zero while anything is still shown; presenters call it after a present.
int host_osd_present_done();
// Draws the host overlays (text, bar, rewind strip, media menu) with the SDL
// renderer, in the output's own pixels where host_osd_place puts them.
void host_osd_draw_sdl(SDL_Renderer *renderer);

// The millisecond clock expiries are compared on (SDL's by default; tests
// inject their own). Null goes back to SDL's.
void host_osd_set_tick_source(u32 (*ticks)());
