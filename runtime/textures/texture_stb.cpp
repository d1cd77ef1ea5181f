#include "texture_stb.h"

#include <climits>

// Static: the host and the launcher carry copies of their own. No failure
// strings: stb_image writes them into shared buffers, and the workers decode
// side by side.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#include <stb_image.h>

int texture_stb_info(const u8 *data, std::size_t size, int *width, int *height) {
    int channels = 0;
    if (!data || size == 0 || size > std::size_t(INT_MAX)) return 0;
    return stbi_info_from_memory(data, int(size), width, height, &channels) ? 1 : 0;
}

u8 *texture_stb_load_rgba(const u8 *data, std::size_t size, int *width, int *height) {
    int channels = 0;
    if (!data || size == 0 || size > std::size_t(INT_MAX)) return nullptr;
    return stbi_load_from_memory(data, int(size), width, height, &channels, 4);
}

void texture_stb_free(u8 *pixels) { stbi_image_free(pixels); }
