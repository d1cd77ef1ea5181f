#include "host_png.h"

#include <cstdio>

#include "debug_png.h"

u32 host_png_adler32(const u8 *data, std::size_t size) { return png_adler32(data, size); }

int host_png_encode_rgb(const u8 *rgb, int width, int height, std::vector<u8> *out) {
    return png_encode_rgb(rgb, width, height, out);
}

int host_png_write_rgb(const std::filesystem::path &path, const u8 *rgb, int width, int height) {
    std::vector<u8> png;
    if (!host_png_encode_rgb(rgb, width, height, &png)) return 0;
    std::FILE *file = std::fopen(path.string().c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed ? 1 : 0;
}
