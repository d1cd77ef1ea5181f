// The tracking-state blob of a replacement-folder pack: the check, a load
// (a valid blob must save back to the same bytes), then tracking and a draw
// over what was loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "hd_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static HdTexturePack *pack = [] {
        const std::filesystem::path root = fuzz::scratch_dir() / "hd_state";
        std::filesystem::create_directories(root);
        fuzz::write_file("hd_state/1-index.png", nullptr, 0);
        HdTexturePack *made = nullptr;
        if (hd_texture_pack_create(root.c_str(), &made, nullptr, 0) != 1) std::abort();
        return made;
    }();
    static const std::vector<u16> vram(HD_TEXTURE_VRAM_WORDS, 0);

    const int valid = hd_texture_pack_tracking_state_check(data, size);
    if (hd_texture_pack_tracking_state_load(pack, data, size) != valid) std::abort();
    if (!valid) return 0;
    u8 *saved = nullptr;
    u64 saved_len = 0;
    if (hd_texture_pack_tracking_state_save(pack, &saved, &saved_len) != 1 || saved_len != size ||
        std::memcmp(saved, data, size) != 0)
        std::abort();
    std::free(saved);
    HdTextureMatch match;
    hd_texture_pack_match_draw(pack, 0x10F, 0, 0, 200, 40, 250, 10, vram.data(), vram.size(), &match);
    char listing[256];
    hd_texture_pack_debug_uploads_at(pack, 1, 1, listing, sizeof listing);
    hd_texture_pack_invalidate(pack, 1020, 500, 16, 16);
    hd_texture_pack_track_upload(pack, 4, 4, 8, 8, vram.data(), 64, nullptr);
    return 0;
}
