// One replacement-folder pack per input: the input is its Hashes.ini, and its
// first lines are also the names of files in the replacement folder, so that
// key texts reach both readers. Creation, the counts and a lookup follow.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "hd_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace fs = std::filesystem;
    const fs::path root = fuzz::scratch_dir() / "hd_pack";
    const fs::path files = root / "x-texture-replacements";
    std::error_code ec;
    fs::remove_all(files, ec);
    fs::create_directories(files);
    fuzz::write_file("hd_pack/Hashes.ini", data, size);
    fuzz::write_file("hd_pack/x-texture-replacements/1-1.png", nullptr, 0);

    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (int line = 0; line < 8 && !text.empty(); ++line) {
        const std::size_t end = text.find('\n');
        const std::string name(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (name.empty() || name.size() > 200 || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            continue;
        fuzz::write_file("hd_pack/x-texture-replacements/" + name, nullptr, 0);
    }

    HdTexturePack *pack = nullptr;
    char err[64];
    if (hd_texture_pack_create(root.c_str(), &pack, err, sizeof err) != 1) std::abort();
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    if (info.png_files < 1 || info.replacements + info.ambiguous > info.png_files) std::abort();
    HdTextureLookup found;
    hd_texture_pack_lookup(pack, 1, 1, &found);
    hd_texture_pack_identity(pack);
    hd_texture_pack_destroy(pack);
    return 0;
}
