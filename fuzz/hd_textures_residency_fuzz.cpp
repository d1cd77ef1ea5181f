// The savestate residency block of the HD texture session ("PHDR" and the
// tracking state it wraps): a block the session takes must save back to the
// same bytes, and a draw afterwards works over what was loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "hd_textures_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::vector<u16> vram(0x80000, 0);
    static const bool ready = [] {
        static const HdTexturesGlCalls no_renderer{[](int) {}, [] {}, [](u64, u64, int *, int *) { return 0; },
                                                   [](const char *) {}};
        gpu_hd_textures_set_gl_calls(&no_renderer);
        gpu_hd_textures_set_vram(vram.data());
        const std::filesystem::path root = fuzz::scratch_dir() / "hd_residency";
        std::filesystem::create_directories(root);
        fuzz::write_file("hd_residency/Hashes.ini", nullptr, 0);
        fuzz::write_file("hd_residency/1-index.png", nullptr, 0);
        return gpu_hd_textures_configure(root.c_str(), 0, 0, nullptr, 0) == 1;
    }();
    if (!ready) std::abort();

    if (gpu_hd_textures_residency_load(data, size) != 1) return 0;
    void *saved = nullptr;
    std::size_t saved_len = 0;
    if (gpu_hd_textures_residency_save(&saved, &saved_len) != 1 || saved_len != size ||
        std::memcmp(saved, data, size) != 0)
        std::abort();
    std::free(saved);
    const int uv[4] = {0, 0, 255, 255};
    GlHdTextureImage image{};
    gpu_hd_textures_acquire_draw(0x10F, 0, 0, uv, 0, 0, &image);
    gpu_hd_textures_release_image(&image);
    gpu_hd_textures_invalidate(1020, 500, 16, 16);
    gpu_hd_textures_track_upload(4, 4, 8, 8);
    gpu_hd_textures_reset_tracking();
    return 0;
}
