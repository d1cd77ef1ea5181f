// The program's one way to tell the user of a problem in a message box: the
// launcher and the runtime both show their boxes through it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct SDL_Window;

// The widest line a box holds, in characters. SDL's X11 box is as wide as its
// longest line and never wraps; at 64 characters it stays within the smallest
// screen the launcher is laid out for (820 x 600) even with a font 11 pixels
// wide, so every word of the text is on screen.
inline constexpr std::size_t PLAT_MESSAGE_BOX_COLUMNS = 64;

// `text` with each line broken into lines of at most `columns` characters
// (UTF-8 code points; a byte that is not UTF-8 counts as one): at blanks,
// which the break drops; a word longer than a line after the path separators
// ('/' and '\') in it, else within it, never inside a character. The text's
// own line feeds stay, and lines that fit are left as they are.
std::string plat_wrap_text(std::string_view text, std::size_t columns = PLAT_MESSAGE_BOX_COLUMNS);

struct PlatMessageBox {
    const char *title = "";
    const char *text = "";
    // The line "<prefix><title>: <text>" written to standard error first; no
    // line when null.
    const char *log_prefix = "";
    // The window the box opens over; null for none.
    SDL_Window *parent = nullptr;
    // False: the line only (a headless run, a hidden window).
    bool show = true;
    // With SDL's video not up yet: a box is still shown where a display is
    // named and the video driver asked for is a real one. Otherwise a box
    // needs SDL's video up on a real driver.
    bool before_video = false;
};

// Writes the line, then shows a warning box with the wrapped text when one
// could be answered here, and returns when it is closed; true when a box was
// shown. The box's helper process (SDL's X11 box runs in a child) ends when
// the program ends, whatever ends it.
bool plat_message_box(const PlatMessageBox &box);
