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

// The most lines a box's text holds, and the most of them one line of the
// text (a quoted source line, a long list) keeps when the whole would not
// fit. SDL's X11 box is as tall as its text, 15 pixels a line and 82 more:
// 30 lines stay within the smallest screen's 600 pixels, and the title, the
// explanation and the file's name, said first, stay on screen whatever
// follows.
inline constexpr std::size_t PLAT_MESSAGE_BOX_LINES = 30;
inline constexpr std::size_t PLAT_MESSAGE_BOX_LINE_ROWS = 8;

// The cut that ends a line or the text shown when the rest does not fit.
inline constexpr const char *PLAT_MESSAGE_BOX_ELLIPSIS = "\xE2\x80\xA6";
// The last line of a text that had to be cut: the whole text is on standard
// error.
inline constexpr const char *PLAT_MESSAGE_BOX_CUT_NOTE = "(The whole text is on standard error.)";

// `text` as a box shows it: wrapped as plat_wrap_text does and, when that
// is more than `lines` lines, each of its own lines cut after `line_rows`
// wrapped lines and the whole after `lines` lines; each cut ends in the
// ellipsis (never inside a character) and a text that was cut ends in the
// note line. `cut` tells whether anything was cut. A text that fits comes
// back wrapped only; a bounded text is left as it is.
std::string plat_box_text(std::string_view text, bool *cut = nullptr, std::size_t columns = PLAT_MESSAGE_BOX_COLUMNS,
                          std::size_t lines = PLAT_MESSAGE_BOX_LINES,
                          std::size_t line_rows = PLAT_MESSAGE_BOX_LINE_ROWS);

struct PlatMessageBox {
    const char *title = "";
    const char *text = "";
    // The line "<prefix><title>: <text>" written to standard error first, the
    // text whole. When null, the line is written with "vexilcast: " only when
    // the box cannot show the whole text: it is not shown, or it had to be cut.
    const char *log_prefix = "";
    // The window the box opens over; null for none.
    SDL_Window *parent = nullptr;
    // False: the line only (a headless run, a hidden window).
    bool show = true;
    // With SDL's video not up yet: a box is still shown where a display is
    // named and the video driver asked for is a real one. Otherwise a box
    // needs SDL's video up on a real driver.
    bool before_video = false;
    // What the box shows when it is a shorter form of `text` (a long list
    // cut to its first items); null: `text`. The line always has `text` whole.
    const char *box_text = nullptr;
};

// Writes the line, then shows a warning box with the bounded text when one
// could be answered here, and returns when it is closed; true when a box was
// shown. A box that could not be shown or was ended unanswered is said on
// standard error with its own cause, or none when it gave none. The box's
// helper process (SDL's X11 box runs in a child) ends when the program ends,
// whatever ends it.
bool plat_message_box(const PlatMessageBox &box);

// PSX_UNWATCHED_DISPLAY on (set, not starting with "0"; read once): the
// display is one nobody watches, such as the virtual screen the run command
// starts. No box is shown there, and the program does not wait for a person:
// it behaves as a headless run does.
bool plat_display_unwatched();
