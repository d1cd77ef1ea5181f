/*
 * Passes packed RGB pictures to the shared PNG encoder and the encoded bytes on to the atomic file
 * writer.
 */
#include "host_png.h"

#include <string_view>

#include "atomic_file.h"

#include "debug_png.h"

u32 host_png_adler32(const u8 *data, std::size_t size) { return png_adler32(data, size); }

int host_png_encode_rgb(const u8 *rgb, int width, int height, std::vector<u8> *out) {
    return png_encode_rgb(rgb, width, height, out);
}

// Through a temporary beside it: a failed write leaves the old picture.
int host_png_write_rgb(const std::filesystem::path &path, const u8 *rgb, int width, int height) {
    std::vector<u8> png;
    // Encoding comes first, so a picture the encoder rejects returns 0 before the file is touched.
    if (!host_png_encode_rgb(rgb, width, height, &png)) return 0;
    return psx::atomic_write_file(path, std::string_view(reinterpret_cast<const char *>(png.data()), png.size())) ? 1 : 0;
}
