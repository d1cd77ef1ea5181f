// Disc images: open the bytes as an image, list every folder and read every
// file the ISO9660 directories name.
#include <cstdint>
#include <vector>

#include "fuzz_util.h"
#include "iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto image = fuzz::write_file("game.bin", data, size);
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) return 0;
    static std::vector<uint8_t> buffer(1 << 20);
    for (const PS1::ISOFileEntry &entry : reader.ListFiles("")) {
        if (entry.is_directory) {
            for (const PS1::ISOFileEntry &inner : reader.ListFiles(entry.name))
                if (!inner.is_directory) reader.ReadFile(entry.name + "/" + inner.name, buffer.data(), buffer.size());
        } else {
            reader.ReadFile(entry.name, buffer.data(), buffer.size());
            reader.GetFileSize(entry.name);
        }
    }
    return 0;
}
