#include "debug_png.h"

#include <algorithm>
#include <limits>
#include <new>

#include "crc32.h"

namespace {

void png_put_be32(std::vector<u8> &out, u32 value) {
    out.push_back(static_cast<u8>(value >> 24));
    out.push_back(static_cast<u8>(value >> 16));
    out.push_back(static_cast<u8>(value >> 8));
    out.push_back(static_cast<u8>(value));
}

// Appends length, type, data and the CRC-32 over type and data.
void append_chunk(std::vector<u8> &out, const char type[4], const u8 *data, std::size_t size) {
    png_put_be32(out, static_cast<u32>(size));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    png_put_be32(out, crc32_compute(out.data() + type_at, size + 4));
}

}  // namespace

u32 png_adler32(const u8 *data, std::size_t size) {
    u32 a = 1;
    u32 b = 0;
    while (size) {
        // 5552 bytes is the most that cannot overflow b before the modulo.
        std::size_t run = size < 5552 ? size : 5552;
        size -= run;
        while (run--) {
            a += *data++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

int png_encode_channels(const u8 *pixels, int width, int height, int channels, std::vector<u8> *out) {
    if (!pixels || !out || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return 0;
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) + 1;
    const std::size_t raw_size = row * static_cast<std::size_t>(height);
    if (raw_size / row != static_cast<std::size_t>(height) || raw_size > std::numeric_limits<u32>::max() / 2) return 0;

    std::vector<u8> raw(raw_size);
    for (int y = 0; y < height; ++y) {
        u8 *dst = raw.data() + row * static_cast<std::size_t>(y);
        dst[0] = 0;  // filter: none
        const u8 *src = pixels + static_cast<std::size_t>(y) * (row - 1);
        std::copy(src, src + row - 1, dst + 1);
    }

    const std::size_t blocks = (raw_size + PNG_STORED_BLOCK_MAX - 1) / PNG_STORED_BLOCK_MAX;
    std::vector<u8> zlib;
    zlib.reserve(2 + raw_size + blocks * 5 + 4);
    zlib.push_back(0x78);
    zlib.push_back(0x01);
    std::size_t offset = 0;
    while (offset < raw_size) {
        const std::size_t length = std::min(PNG_STORED_BLOCK_MAX, raw_size - offset);
        const bool last = offset + length == raw_size;
        zlib.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        zlib.push_back(static_cast<u8>(length));
        zlib.push_back(static_cast<u8>(length >> 8));
        zlib.push_back(static_cast<u8>(~length));
        zlib.push_back(static_cast<u8>(~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                    raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    }
    png_put_be32(zlib, png_adler32(raw.data(), raw_size));
    std::vector<u8>().swap(raw);

    static const u8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out->clear();
    out->reserve(8 + 25 + 12 + zlib.size() + 12);
    out->assign(signature, signature + 8);
    std::vector<u8> ihdr;
    png_put_be32(ihdr, static_cast<u32>(width));
    png_put_be32(ihdr, static_cast<u32>(height));
    // Colour type 2 is RGB, 6 RGBA.
    ihdr.insert(ihdr.end(), {8, static_cast<u8>(channels == 4 ? 6 : 2), 0, 0, 0});
    append_chunk(*out, "IHDR", ihdr.data(), ihdr.size());
    append_chunk(*out, "IDAT", zlib.data(), zlib.size());
    append_chunk(*out, "IEND", nullptr, 0);
    return 1;
}

int png_encode_rgb(const u8 *rgb, int width, int height, std::vector<u8> *out) {
    return png_encode_channels(rgb, width, height, 3, out);
}

std::size_t png_chunk(std::FILE *file, const char type[4], const u8 *data, u32 length) {
    std::vector<u8> chunk;
    append_chunk(chunk, type, data, length);
    return std::fwrite(chunk.data(), 1, chunk.size(), file);
}

int png_write_channels(std::FILE *file, const u8 *pixels, u32 width, u32 height, int channels) {
    if (!file || width > u32(std::numeric_limits<int>::max()) || height > u32(std::numeric_limits<int>::max())) return 0;
    try {
        std::vector<u8> png;
        if (!png_encode_channels(pixels, int(width), int(height), channels, &png)) return 0;
        std::fwrite(png.data(), 1, png.size(), file);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return std::ferror(file) ? 0 : 1;
}
