// A texture pack's config.yaml: the pack is created over a folder that holds
// the input as its config.yaml beside a few images aliases can name.
#include <cstdint>
#include <filesystem>

#include "duck_texture_pack.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::filesystem::path root = [] {
        const std::filesystem::path made = fuzz::scratch_dir() / "duck_pack";
        std::filesystem::create_directories(made / "replacements" / "sub");
        const uint8_t image[] = {'i', 'm', 'g'};
        fuzz::write_file("duck_pack/replacements/x.png", image, sizeof image);
        fuzz::write_file("duck_pack/replacements/sub/y.webp", image, sizeof image);
        fuzz::write_file("duck_pack/replacements/texupload-C16-0000000000000001-16x8-0-0-16x8.png", image,
                         sizeof image);
        return made;
    }();
    fuzz::write_file("duck_pack/config.yaml", data, size);
    DuckTexturePack *pack = nullptr;
    if (!duck_texture_pack_create(root.c_str(), &pack, nullptr, 0)) __builtin_trap();
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(pack, &info);
    if (info.replacement_count < 1) __builtin_trap();
    duck_texture_pack_destroy(pack);
    return 0;
}
