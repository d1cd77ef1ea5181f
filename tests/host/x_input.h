// Real X input and read-back for the tests that drive the executable's window:
// keys sent through the XTest extension, the window's picture read from the
// X server. Include after the other headers: Xlib defines clashing macros.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None

struct XPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[size_t(y) * width + x]; }
    bool operator==(const XPicture &o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

// Other windows may share the display: ours goes on top and takes the keys.
inline void x_to_front(Display *display, Window window) {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
}

inline XPicture x_grab(Display *display, Window window) {
    x_to_front(display, window);
    XPicture p;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return p;
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return p;
    p.width = attributes.width;
    p.height = attributes.height;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.rgb.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return p;
}

inline bool x_wait_for(const std::function<bool()> &done, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// Presses a key (with the given modifier keys held around it) and lets go.
inline void x_tap(Display *display, Window window, KeySym key, std::vector<KeySym> modifiers = {},
                  int hold_ms = 60) {
    x_to_front(display, window);
    for (KeySym m : modifiers) XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), True, 0);
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, 0);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    XTestFakeKeyEvent(display, code, False, 0);
    for (KeySym m : modifiers) XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), False, 0);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}
