// Mod donor media: the Mode 2 file reader over any canonical buffer and
// path, and cartridge ROMs through their byte-order normalisation.
//   byte 0 even: a path up to the first NUL, then the canonical buffer
//   byte 0 odd:  the ROM file itself
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "mod_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t *rest = data + 1;
    size_t left = size - 1;
    if (data[0] & 1) {
        const auto rom = fuzz::write_file("donor.rom", rest, left);
        VexilCastV4::ModMediaBytes bytes;
        std::string error;
        // No digest will match; the byte order is decided before hashing.
        VexilCastV4::load_mod_media(rom, "n64-rom", left, std::string(64, 'a'), bytes, &error);
        return 0;
    }
    const void *nul = std::memchr(rest, 0, left);
    const size_t path_length = nul ? size_t(static_cast<const uint8_t *>(nul) - rest) : left;
    const std::string path(reinterpret_cast<const char *>(rest), path_length);
    // Its own allocation, so a read past the end is caught.
    const std::vector<uint8_t> image(rest + path_length + (nul ? 1 : 0), rest + left);
    const VexilCastV4::ModMode2Disc disc{image.empty() ? nullptr : image.data(), image.size()};
    uint32_t first = 0, length = 0;
    disc.find(path, first, length);
    std::vector<uint8_t> file;
    disc.read(path, file);
    return 0;
}
