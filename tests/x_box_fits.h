#pragma once
// A message box lies wholly on the screen and within the smallest screen the
// launcher is laid out for.
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include "launcher_platform.h"

inline void expect_box_fits_the_smallest_screen(Display *display, Window box) {
    XWindowAttributes at{};
    ASSERT_TRUE(XGetWindowAttributes(display, box, &at));
    const int screen_w = DisplayWidth(display, DefaultScreen(display));
    const int screen_h = DisplayHeight(display, DefaultScreen(display));
    EXPECT_GE(at.x, 0);
    EXPECT_GE(at.y, 0);
    EXPECT_LE(at.x + at.width, screen_w) << "the box's right edge is on the screen";
    EXPECT_LE(at.y + at.height, screen_h) << "the box's bottom edge is on the screen";
    EXPECT_LE(at.width, LAUNCHER_MIN_LOGICAL_WIDTH) << "the box fits the smallest screen";
    EXPECT_LE(at.height, LAUNCHER_MIN_LOGICAL_HEIGHT) << "the box fits the smallest screen";
}
