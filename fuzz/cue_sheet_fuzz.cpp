// Cue sheets beside a small raw track file: parse, then open the image the
// sheet describes and read through its sectors.
#include <cstdint>
#include <vector>

#include "cue_sheet.h"
#include "fuzz_util.h"
#include "iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool track_written = [] {
        std::vector<uint8_t> track(4 * 2352, 0);
        for (size_t i = 0; i < track.size(); ++i) track[i] = uint8_t(i * 7);
        fuzz::write_file("track.bin", track.data(), track.size());
        return true;
    }();
    (void)track_written;
    const auto cue = fuzz::write_file("game.cue", data, size);
    const VexilCastV4::CueSheet sheet = VexilCastV4::parse_cue_sheet(cue);
    (void)sheet.usable();
    (void)sheet.data_file_index();

    PS1::ISOReader reader;
    if (reader.Open(cue.string())) {
        uint8_t sector[2048];
        const uint32_t count = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < count && lba < 64; ++lba) reader.ReadSector(lba, sector);
        reader.ListFiles("");
    }
    return 0;
}
