// Resident pack files as `load` reads them. The key and file count are taken
// from the input's own header so that fuzzed files reach the tables, the
// digests and the blob checks rather than stopping at the key.
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "mod_resident.h"

namespace {

volatile std::uint8_t g_touched;
void touch(std::uint8_t byte) { g_touched = byte; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::uint8_t key[32] = {};
    std::uint32_t file_count = 0;
    if (size >= 64) {
        std::memcpy(key, data + 24, 32);
        file_count = std::uint32_t(data[12]) | std::uint32_t(data[13]) << 8 | std::uint32_t(data[14]) << 16 |
                     std::uint32_t(data[15]) << 24;
    }
    const auto path = fuzz::write_file("input.pack", data, size);
    auto pack = VexilCastV4::resident_load(path, key, file_count);
    if (pack) {
        // A pack that loads answers every query inside its own bytes.
        for (std::uint32_t i = 0; i < psx_resident_file_count(pack.get()); ++i) {
            std::uint32_t bytes = 0, padded = 0;
            const std::uint8_t *sectors = psx_resident_file(pack.get(), i, &bytes, &padded);
            if (padded != 0) touch(sectors[0] ^ sectors[padded - 1]);
            const std::uint32_t lba = psx_resident_file_lba(pack.get(), i);
            if (psx_resident_find_lba(pack.get(), lba, 0, nullptr) == nullptr) __builtin_trap();
        }
        for (std::uint32_t i = 0; i < psx_resident_derived_count(pack.get()); ++i) {
            std::uint32_t length = 0;
            const std::uint8_t *bytes = psx_resident_derived(pack.get(), i, nullptr, nullptr, nullptr, &length);
            if (length != 0) touch(bytes[0] ^ bytes[length - 1]);
        }
    }
    return 0;
}
