// Disc-file lookups for mod code over an image whose directory sectors are
// fuzzed. Input: a flags byte (bit 0: raw Mode 2 sectors), a path length and
// the path, the root directory's byte size (LE32), then the sectors from LBA
// 18 on; sector 16 holds a fixed volume descriptor whose root is at LBA 18.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disc_test_util.h"
#include "fuzz_util.h"
#include "iso_reader.h"
#include "mod_runtime.h"

namespace {

constexpr size_t kSectors = 32;
constexpr size_t kFirstFuzzed = 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    const bool raw = (data[0] & 1) != 0;
    const size_t path_length = data[1] % 64;
    if (size < 2 + path_length + 4) return 0;
    const std::string path(reinterpret_cast<const char *>(data + 2), path_length);
    const uint8_t *root_size = data + 2 + path_length;
    const uint8_t *sectors = root_size + 4;
    const size_t sector_bytes = size - (2 + path_length + 4);

    std::vector<u8> iso(kSectors * 2048, 0);
    u8 *pvd = &iso[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[156] = 34;
    pvd[156 + 2] = u8(kFirstFuzzed);
    std::memcpy(pvd + 156 + 10, root_size, 4);
    pvd[156 + 25] = 2;
    std::memcpy(&iso[kFirstFuzzed * 2048], sectors, std::min(sector_bytes, (kSectors - kFirstFuzzed) * 2048));
    const std::vector<u8> image = raw ? disc_test::wrap_mode2(iso) : iso;
    const auto file = fuzz::write_file(raw ? "lookup.bin" : "lookup.iso", image.data(), image.size());

    PS1::ISOReader reader;
    if (!reader.Open(file.string())) return 0;
    uint32_t lba = 0, length = 0;
    bool is_dir = false;
    uint64_t record = 0;
    VexilCastV4::find_effective_file(reader, path, lba, length, is_dir, &record);

    VexilCastV4::RuntimeMods &runtime = VexilCastV4::state();
    runtime.measured_disc_path = file;
    std::vector<uint8_t> out;
    std::string error;
    VexilCastV4::mod_runtime_read_disc_file_sectors(path, 1 << 16, out, lba, length, &error);
    uint32_t found = 0;
    psx_mod_read_disc_file(path.c_str(), nullptr, 0, &found);
    return 0;
}
