// Launcher artwork: images decoded by stb_image into RGBA, uploaded as
// OpenGL textures, optionally with the top-left colour keyed out.
#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>

#include "launcher_gl.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

// Turns an image file into a GL texture: the header is checked, the pixels are decoded to RGBA,
// optionally keyed, uploaded, and the decoded copy is freed. Both public texture loaders end in
// the same `load`, which tells a plain load from a keyed one by the sign of the tolerance. The
// texture calls need a current GL context; the two image functions do not.
constexpr long kMaxPixels = 16777216;

LauncherTexture load(const char *path, int tolerance) {
    LauncherTexture texture{};
    if (!path || !*path) return texture;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info(path, &w, &h, &channels) || w < 1 || h < 1) return texture;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // The header's size is tested before decoding, so an oversized image costs no pixel memory.
    // 4096 x 4096 just fits the cap; 4097 x 4096 does not.
    if (long(w) * long(h) > kMaxPixels || (max_size > 0 && (w > max_size || h > max_size))) return texture;
    unsigned char *pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels) return texture;
    if (tolerance >= 0) {
        const int key[3] = {pixels[0], pixels[1], pixels[2]};
        for (long i = 0, n = long(w) * h; i < n; ++i) {
            unsigned char *px = pixels + i * 4;
            int diff = 0;
            // The largest channel difference decides, not the sum: at tolerance 24, differences of
            // 24, 10 and 0 are keyed out, while 25 in one channel stays.
            for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(px[c] - key[c]));
            if (diff <= tolerance) px[3] = 0;
        }
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    launcher_image_free(pixels);
    texture.id = id;
    texture.width = w;
    texture.height = h;
    return texture;
}

}  // namespace

unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height) {
    if (!path || !*path) return nullptr;
    int w = 0, h = 0, channels = 0;
    unsigned char *pixels = stbi_load(path, &w, &h, &channels, 4);
    if (!pixels) return nullptr;
    if (w <= 0 || h <= 0) {
        stbi_image_free(pixels);
        return nullptr;
    }
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

void launcher_image_free(unsigned char *pixels) { stbi_image_free(pixels); }

LauncherTexture launcher_texture_load(const char *path) { return load(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance) {
    // A negative value would switch keying off in `load`; 0 still removes exact matches.
    return load(path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture *texture) {
    if (!texture || !texture->id) return;
    const GLuint id = texture->id;
    glDeleteTextures(1, &id);
    // Clearing the id makes a second free do nothing.
    texture->id = 0;
}
