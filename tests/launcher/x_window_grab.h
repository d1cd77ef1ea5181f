// The picture of a window as the X server holds it, apart from the tests so
// that Xlib's macros stay out of GoogleTest's way.
#pragma once

#include <string>
#include <vector>

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // rows top-down, three bytes a pixel
};

// The largest mapped top-level window of $DISPLAY; empty when there is none.
Picture grab_top_window();

// The shown window titled `title` (a frame-rate readout may follow it), even
// where other windows share the display; empty when there is none.
Picture grab_window_titled(const std::string &title);

// The _NET_WM_ICON property (width, height, then ARGB words) of the shown
// window whose title contains `title_part`; empty when there is no such
// window or it has no icon.
std::vector<unsigned long> window_icon_titled(const std::string &title_part);

// Presses (or lets go of) a key, named by its X keysym ("k", "Tab"), in the
// shown window titled `title`, raised and focused first, through XTest;
// false without that window.
bool key_in_window_titled(const std::string &title, const char *keysym, bool down);
