// X window helpers for the window tests.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <string>
#include <vector>

// Other programs' windows come and go while a walk asks about them: a
// request about a window gone meanwhile fails and is passed over, where
// Xlib's default handler would end the process.
class XGoneWindowsPassedOver {
public:
    explicit XGoneWindowsPassedOver(Display *display) : display_(display), previous_(XSetErrorHandler(&ignore)) {}
    ~XGoneWindowsPassedOver() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    XGoneWindowsPassedOver(const XGoneWindowsPassedOver &) = delete;
    XGoneWindowsPassedOver &operator=(const XGoneWindowsPassedOver &) = delete;

private:
    static int ignore(Display *, XErrorEvent *) { return 0; }
    Display *display_;
    XErrorHandler previous_;
};

inline Window x_find_shown_window_below(Display *display, Window at, const std::string &title, bool part_of_title) {
    char *name = nullptr;
    if (XFetchName(display, at, &name) && name) {
        const std::string text(name);
        XFree(name);
        const bool match = part_of_title ? text.find(title) != std::string::npos : text == title;
        XWindowAttributes attributes{};
        if (match && XGetWindowAttributes(display, at, &attributes) && attributes.map_state == IsViewable) return at;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i)
        found = x_find_shown_window_below(display, children[i], title, part_of_title);
    if (children) XFree(children);
    return found;
}

// The first shown window below `at` whose title is `title` (or, with
// `part_of_title`, contains it); 0 when there is none.
inline Window x_find_shown_window(Display *display, Window at, const std::string &title, bool part_of_title = false) {
    XGoneWindowsPassedOver passed_over(display);
    return x_find_shown_window_below(display, at, title, part_of_title);
}

// The window now shown under `title` (the frame-rate readout adds to a title),
// or `known` when none is. A presenter can recreate its window once it picks a
// renderer (SDL does for OpenGL), so a handle found early may name a window
// that is gone.
inline Window x_current_window(Display *display, const std::string &title, Window known) {
    Window now = x_find_shown_window(display, DefaultRootWindow(display), title);
    if (!now) now = x_find_shown_window(display, DefaultRootWindow(display), title + " ", true);
    return now ? now : known;
}

// Asks a window to close the way a desktop does: a WM_DELETE_WINDOW message.
inline void x_close_window(Display *display, Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
}

// The window's _NET_WM_ICON property, as xprop shows it: width, height, then
// one ARGB word a pixel; empty when the window has none.
inline std::vector<unsigned long> x_window_icon(Display *display, Window window) {
    std::vector<unsigned long> icon;
    if (!window) return icon;
    XGoneWindowsPassedOver passed_over(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, LONG_MAX, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto *words = reinterpret_cast<const unsigned long *>(data);
        icon.assign(words, words + count);
    }
    if (data) XFree(data);
    return icon;
}
