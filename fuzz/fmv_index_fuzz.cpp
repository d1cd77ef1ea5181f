// One HD movie folder whose index.bin is the input: loading it through the
// first lookup, a lookup against it, and the shutdown that frees it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_util.h"
#include "gpu_fmv_hd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        const std::filesystem::path root = fuzz::scratch_dir() / "fmv_hd";
        std::filesystem::create_directories(root / "movie");
        const std::string list = "movie\n";
        fuzz::write_file("fmv_hd/liste.txt", reinterpret_cast<const uint8_t *>(list.data()), list.size());
        ::setenv("PSX_FMV_HD_DIR", root.c_str(), 1);
        ::setenv("PSX_FMV_HD_LEGACY", "1", 1);
        return true;
    }();
    (void)ready;
    fuzz::write_file("fmv_hd/movie/index.bin", data, size);
    std::vector<u32> frame(64 * 48, 0x00808080);
    GlHdMovieFrame out{};
    const GlMoviePosition at{1000, 1, 0, 0, 0, 0, 0};
    gpu_fmv_hd_lookup(frame.data(), 64, 48, 0, at, &out);
    gpu_fmv_hd_lookup(frame.data(), 64, 48, 40, at, &out);
    gpu_fmv_hd_shutdown();
    return 0;
}
