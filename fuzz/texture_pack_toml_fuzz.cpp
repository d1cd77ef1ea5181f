// The texture-pack.toml a pack folder declares its games in, read by the
// installation check over a pack whose replacements folder holds no image.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_toml.h"
#include "fuzz_util.h"
#include "texture_pack_install.h"

static int one_input(const uint8_t *data, size_t size) {
    static const std::filesystem::path root = [] {
        const std::filesystem::path made = fuzz::scratch_dir() / "texture_pack";
        std::filesystem::create_directories(made / "replacements");
        return made;
    }();
    fuzz::write_file("texture_pack/texture-pack.toml", data, size);
    char folder[4096];
    char status[1024];
    if (gpu_hd_textures_validate_install(root.c_str(), "SLPS-01234", folder, sizeof folder, status, sizeof status))
        __builtin_trap();
    // No image: a declared game finds an empty pack, anything else fails the search.
    if (folder[0] != '\0') __builtin_trap();
    if (std::strcmp(status, "No texture pack installed") != 0 && std::strncmp(status, "Not installed - ", 16) != 0)
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
