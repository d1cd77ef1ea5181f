// Memory-card files as a user may copy them in: loading (with a tail behind
// the 128 KiB image), the summary reader and sector reads.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "memcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::filesystem::path card = fuzz::write_file("card1.mcd", data, size);
    const std::string folder = fuzz::scratch_dir().string();
    const std::string path = card.string();
    MemcardSummary summary{};
    memcard_summary_path(path.c_str(), &summary);
    const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(folder.c_str(), slots);
    u8 sector[128];
    for (u32 s = 0; s < 1024; s += 97) memcard_read_sector(0, s, sector);
    return 0;
}
