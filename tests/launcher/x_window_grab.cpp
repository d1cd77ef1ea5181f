/*
 * Copies a window's pixels or icon out of the X server, or sends a key to it. Each public function
 * opens its own display connection, looks the window up, acts and closes the connection, so no
 * state passes from one call to the next. A display that can't be opened gives the same empty or
 * false result as a window that isn't found.
 */
#include "x_window_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include "x_window.h"

namespace {

// Looks only at the root's direct children and returns 0 if none is viewable. Of equal areas the
// first listed wins, which is the lower one in the stacking order.
Window largest_shown(Display *display) {
    XGoneWindowsPassedOver passed_over(display);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window best = 0;
    long best_area = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            const long area = long(attributes.width) * attributes.height;
            if (area > best_area) {
                best_area = area;
                best = children[i];
            }
        }
        // XQueryTree hands the list over to its caller, who has to free it.
        if (children) XFree(children);
    }
    return best;
}

void grab(Display *display, Window window, Picture &picture) {
    if (!window) return;
    XGoneWindowsPassedOver passed_over(display);
    // Other programs' windows on the same display may cover it; the next
    // presented frame fills what they uncover.
    XRaiseWindow(display, window);
    // Waits until the server has handled the raise; the pause after it gives the window's program
    // time to redraw. The size is read only then, so that it fits the image.
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    XImage *image =
        XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.rgb.resize(std::size_t(picture.width) * std::size_t(picture.height) * 3);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char *out = &picture.rgb[(std::size_t(y) * std::size_t(picture.width) + x) * 3];
            // The shifts need 8-bit channels with red on top: 0x336699 gives 0x33, 0x66 and 0x99.
            out[0] = (pixel & image->red_mask) >> 16;
            out[1] = (pixel & image->green_mask) >> 8;
            out[2] = pixel & image->blue_mask;
        }
    // Frees the pixel data along with the structure.
    XDestroyImage(image);
}

}  // namespace

Picture grab_top_window() {
    Picture picture;
    if (Display *display = XOpenDisplay(nullptr)) {
        grab(display, largest_shown(display), picture);
        XCloseDisplay(display);
    }
    return picture;
}

Picture grab_window_titled(const std::string &title) {
    Picture picture;
    if (Display *display = XOpenDisplay(nullptr)) {
        grab(display, x_current_window(display, title, 0), picture);
        XCloseDisplay(display);
    }
    return picture;
}

std::vector<unsigned long> window_icon_titled(const std::string &title_part) {
    std::vector<unsigned long> icon;
    if (Display *display = XOpenDisplay(nullptr)) {
        icon = x_window_icon(display, x_find_shown_window(display, DefaultRootWindow(display), title_part, true));
        XCloseDisplay(display);
    }
    return icon;
}

// A press leaves the key down until a second call with `down` false releases it.
bool key_in_window_titled(const std::string &title, const char *keysym, bool down) {
    Display *display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool sent = false;
    {
        // The inner block ends this object's life before the display it was given is closed.
        XGoneWindowsPassedOver passed_over(display);
        if (const Window window = x_current_window(display, title, 0)) {
            XRaiseWindow(display, window);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym(keysym)), down ? True : False, 0);
            XSync(display, False);
            sent = true;
        }
    }
    XCloseDisplay(display);
    return sent;
}
