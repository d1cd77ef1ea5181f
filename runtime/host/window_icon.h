// The product's icon on an SDL window.
#pragma once

#include <SDL3/SDL.h>

#include <string>
#include <vector>

inline constexpr const char *HOST_WINDOW_ICON_FILE = "vexilcast.png";

// The icon's path in UTF-8, or "" when none exists; found on the first call
// and kept for the rest of the process.
const char *psx_window_icon_path(const char *argv0);
// Sets the icon; silently leaves SDL's default when anything is missing or bad.
void psx_apply_window_icon(SDL_Window *window, const char *argv0);
// Forgets the cached path (tests only).
void psx_window_icon_reset_for_test();
// The first existing icon for an executable folder: its assets folder, the
// folder itself, then the assets folder one level up; "" when none.
std::string psx_window_icon_find(const std::string &folder);
// A PNG or JPEG file decoded to 8-bit RGBA (the icon's and the bezel
// artwork's decoder); false with what was wrong.
bool psx_image_load_rgba(const std::string &path, std::vector<unsigned char> &rgba, int &width, int &height,
                         std::string &error);
