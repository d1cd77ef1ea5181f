// Images and OpenGL textures of the launcher's artwork.
#pragma once

#include <cstdint>

struct LauncherTexture {
    uint32_t id;  // 0: none
    int32_t width;
    int32_t height;
};

// Tightly packed RGBA, 8 bits a channel; null when the file is missing, does
// not decode or has no pixels. Freed with `launcher_image_free`.
unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height);
void launcher_image_free(unsigned char *pixels);

// All zero when the image cannot be loaded or is too large for a texture.
LauncherTexture launcher_texture_load(const char *path);
// Pixels within `tolerance` of the top-left colour become transparent.
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance);
void launcher_texture_free(LauncherTexture *texture);
