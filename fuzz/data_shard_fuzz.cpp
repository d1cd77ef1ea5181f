// Data-shard ".dss" files: the first four input bytes stand for the CRC the
// file's name carries, the rest is the file, loaded for the key its header
// names. A file the checks accept must describe ranges inside RAM or the
// scratchpad whose bytes the file holds.
#include <cstdint>
#include <cstring>

#include "data_shards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    u32 name_crc;
    std::memcpy(&name_crc, data, 4);
    const u8 *file = data + 4;
    const std::size_t n = size - 4;
    u32 key = 0;
    if (n >= 8) std::memcpy(&key, file + 4, 4);
    ds_parse_file(file, n, key, name_crc);
    ds_parse_file(file, n, key ^ 1u, name_crc);
    return 0;
}
