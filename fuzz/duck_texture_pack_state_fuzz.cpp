// The tracking-state blob of a hash-named pack: the check, a load (a valid
// blob must save back to the same bytes), then tracking, cuts and a draw
// over what was loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "duck_texture_pack.h"
#include "fuzz_util.h"

// One pack and one zeroed VRAM image serve every input, so a blob is loaded over the tracking
// state the previous accepted one left; the byte comparison after saving therefore also catches
// leftovers that a load did not replace.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DuckTexturePack *pack = [] {
        const std::filesystem::path root = fuzz::scratch_dir() / "duck_state";
        std::filesystem::create_directories(root / "replacements");
        DuckTexturePack *made = nullptr;
        if (duck_texture_pack_create(root.c_str(), &made, nullptr, 0) != 1) std::abort();
        return made;
    }();
    static const std::vector<u16> vram(HD_TEXTURE_VRAM_WORDS, 0);

    const int valid = duck_texture_pack_tracking_state_check(data, size);
    // Compared as plain ints, so check and load must return the same value, not merely agree on
    // success.
    if (duck_texture_pack_tracking_state_load(pack, data, size) != valid) std::abort();
    if (!valid) return 0;
    u8 *saved = nullptr;
    u64 saved_len = 0;
    if (duck_texture_pack_tracking_state_save(pack, &saved, &saved_len) != 1 || saved_len != size ||
        std::memcmp(saved, data, size) != 0)
        std::abort();
    // The saved buffer belongs to the caller and is made anew for each accepted input.
    std::free(saved);
    HdTextureDrawQuery query{};
    query.page_x = 0;
    query.page_y = 0;
    query.u_max = 255;
    query.v_max = 255;
    query.vram = vram.data();
    query.vram_words = vram.size();
    DuckTextureMatch match;
    duck_texture_pack_match_draw(pack, &query, 0, &match);
    // This rectangle runs past both edges of the 1024x512 VRAM: 1020 + 16 = 1036 and 500 + 16 =
    // 516.
    duck_texture_pack_invalidate(pack, 1020, 500, 16, 16);
    duck_texture_pack_begin_copy(pack, 0, 0, 8, 8, 4, 4, vram.data(), vram.size());
    duck_texture_pack_end_copy(pack, vram.data(), vram.size());
    duck_texture_pack_track_upload(pack, 4, 4, 8, 8, vram.data(), vram.size());
    return 0;
}
