/*
 * Encodes pictures as PNG without compressing them, either into a vector or straight to a stream.
 * Both paths first compute the exact length of the zlib stream, because the IDAT length precedes
 * its data, and then run the same generator, which passes its pieces to a callback. The vector
 * path computes the CRC afterwards over the finished bytes, while the stream path carries it along
 * piece by piece. The generator must therefore produce exactly the number of bytes computed
 * beforehand.
 */
#include "debug_png.h"

#include <algorithm>
#include <cstring>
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

void png_store_be32(u8 *out, u32 value) {
    out[0] = static_cast<u8>(value >> 24);
    out[1] = static_cast<u8>(value >> 16);
    out[2] = static_cast<u8>(value >> 8);
    out[3] = static_cast<u8>(value);
}

// Appends length, type, data and the CRC-32 over type and data.
void append_chunk(std::vector<u8> &out, const char type[4], const u8 *data, std::size_t size) {
    // The length counts the data alone, not the type or the CRC.
    png_put_be32(out, static_cast<u32>(size));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    // A chunk without data may pass a null pointer, as IEND does.
    if (size) out.insert(out.end(), data, data + size);
    png_put_be32(out, crc32_compute(out.data() + type_at, size + 4));
}

// Continues a checksum from its packed form, a in the low half and b in the high half, so blocks
// can be fed one after another.
u32 adler_update(u32 adler, const u8 *data, std::size_t size) {
    u32 a = adler & 0xFFFF;
    u32 b = adler >> 16;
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

// The picture's layout; `idat` is the length of its zlib stream.
struct PngShape {
    std::size_t row = 0;  // filter byte and pixels
    std::size_t raw = 0;
    std::size_t idat = 0;
};

bool png_shape(const u8 *pixels, int width, int height, int channels, PngShape &shape) {
    if (!pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return false;
    shape.row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) + 1;
    shape.raw = shape.row * static_cast<std::size_t>(height);
    // The division detects a wrapped product. The upper bound leaves room for the headers added
    // below, so idat still fits the 32-bit chunk length.
    if (shape.raw / shape.row != static_cast<std::size_t>(height) || shape.raw > std::numeric_limits<u32>::max() / 2)
        return false;
    // Rounded up, since each stored block costs 5 header bytes. A 2 x 2 RGB picture has row 7 and
    // raw 14, so one block and idat = 2 + 14 + 5 + 4 = 25.
    const std::size_t blocks = (shape.raw + PNG_STORED_BLOCK_MAX - 1) / PNG_STORED_BLOCK_MAX;
    shape.idat = 2 + shape.raw + blocks * 5 + 4;
    return true;
}

std::vector<u8> png_head(int width, int height, int channels) {
    static const u8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> head(signature, signature + 8);
    // 13 bytes of data: width, height, bit depth 8, colour type, then zeros for compression,
    // filter and interlace method.
    std::vector<u8> ihdr;
    png_put_be32(ihdr, static_cast<u32>(width));
    png_put_be32(ihdr, static_cast<u32>(height));
    // Colour type 2 is RGB, 6 RGBA.
    ihdr.insert(ihdr.end(), {8, static_cast<u8>(channels == 4 ? 6 : 2), 0, 0, 0});
    append_chunk(head, "IHDR", ihdr.data(), ihdr.size());
    return head;
}

// The IDAT data in pieces: zlib header, the unfiltered rows (filter byte 0)
// in stored deflate blocks, Adler-32. Rows are copied a block at a time, so
// no copy of the whole picture is made.
template <typename Put>
void put_stored_stream(const u8 *pixels, const PngShape &shape, Put &&put) {
    static const u8 header[2] = {0x78, 0x01};
    put(header, 2);
    std::vector<u8> block(std::min(PNG_STORED_BLOCK_MAX, shape.raw));
    const std::size_t row_pixels = shape.row - 1;
    // The position outlives a block, because a row may begin in one block and end in the next.
    std::size_t row = 0, column = 0, done = 0;  // column 0 is the filter byte
    u32 adler = 1;
    while (done < shape.raw) {
        const std::size_t length = std::min(PNG_STORED_BLOCK_MAX, shape.raw - done);
        for (std::size_t filled = 0; filled < length;) {
            if (column == 0) {
                block[filled++] = 0;
                column = 1;
                continue;
            }
            // Stops at the end of the block or of the row, whichever comes first.
            const std::size_t take = std::min(length - filled, shape.row - column);
            // The source rows hold no filter byte, hence column - 1 and a stride of row_pixels.
            std::memcpy(block.data() + filled, pixels + row * row_pixels + column - 1, take);
            filled += take;
            column += take;
            if (column == shape.row) {
                column = 0;
                ++row;
            }
        }
        done += length;
        // BFINAL on the last block, BTYPE 00 (stored), then LEN and NLEN.
        const u8 head[5] = {static_cast<u8>(done == shape.raw ? 1 : 0), static_cast<u8>(length),
                            static_cast<u8>(length >> 8), static_cast<u8>(~length), static_cast<u8>(~length >> 8)};
        put(head, 5);
        put(block.data(), length);
        // Covers the uncompressed bytes, filter bytes included, but not the block headers.
        adler = adler_update(adler, block.data(), length);
    }
    u8 tail[4];
    png_store_be32(tail, adler);
    put(tail, 4);
}

}  // namespace

// The checksum starts at 1, so empty input gives 1; the single byte 97 gives a = 98 and b = 98,
// packed as 0x00620062.
u32 png_adler32(const u8 *data, std::size_t size) { return adler_update(1, data, size); }

int png_encode_channels(const u8 *pixels, int width, int height, int channels, std::vector<u8> *out) {
    PngShape shape;
    // Checked before *out is assigned, so a refused picture leaves the caller's vector unchanged.
    if (!out || !png_shape(pixels, width, height, channels, shape)) return 0;
    *out = png_head(width, height, channels);
    // 12 bytes each for the length, type and CRC of IDAT and for the empty IEND; with this, the
    // appends below need no regrowth.
    out->reserve(out->size() + 12 + shape.idat + 12);
    png_put_be32(*out, static_cast<u32>(shape.idat));
    const std::size_t type_at = out->size();
    out->insert(out->end(), {'I', 'D', 'A', 'T'});
    put_stored_stream(pixels, shape, [&](const u8 *data, std::size_t size) { out->insert(out->end(), data, data + size); });
    png_put_be32(*out, crc32_compute(out->data() + type_at, shape.idat + 4));
    append_chunk(*out, "IEND", nullptr, 0);
    return 1;
}

int png_encode_rgb(const u8 *rgb, int width, int height, std::vector<u8> *out) {
    return png_encode_channels(rgb, width, height, 3, out);
}

// Assembles the chunk in memory and writes it in one call; a complete write returns length + 12.
std::size_t png_chunk(std::FILE *file, const char type[4], const u8 *data, u32 length) {
    std::vector<u8> chunk;
    append_chunk(chunk, type, data, length);
    return std::fwrite(chunk.data(), 1, chunk.size(), file);
}

int png_write_channels(std::FILE *file, const u8 *pixels, u32 width, u32 height, int channels) {
    // Tested before narrowing to int, where a larger value could turn negative.
    if (!file || width > u32(std::numeric_limits<int>::max()) || height > u32(std::numeric_limits<int>::max())) return 0;
    PngShape shape;
    if (!png_shape(pixels, int(width), int(height), channels, shape)) return 0;
    try {
        const std::vector<u8> head = png_head(int(width), int(height), channels);
        std::fwrite(head.data(), 1, head.size(), file);
        u8 idat[8];
        png_store_be32(idat, static_cast<u32>(shape.idat));
        std::memcpy(idat + 4, "IDAT", 4);
        std::fwrite(idat, 1, sizeof idat, file);
        // The running CRC needs its initial value and, after the last piece, the final inversion
        // done by hand. The length field is not part of it.
        u32 crc = crc32_update(0xFFFFFFFFu, idat + 4, 4);
        put_stored_stream(pixels, shape, [&](const u8 *data, std::size_t size) {
            crc = crc32_update(crc, data, size);
            std::fwrite(data, 1, size, file);
        });
        u8 crc_bytes[4];
        png_store_be32(crc_bytes, crc ^ 0xFFFFFFFFu);
        std::fwrite(crc_bytes, 1, sizeof crc_bytes, file);
        png_chunk(file, "IEND", nullptr, 0);
    } catch (const std::bad_alloc &) {
        // Part of the picture may already be in the stream at this point.
        return 0;
    }
    // The stream's error flag is sticky, so one test covers the fwrite calls above; a flag set
    // before the call also gives 0.
    return std::ferror(file) ? 0 : 1;
}
