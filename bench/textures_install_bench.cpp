// The texture-pack installation check over a pack of 5,000 PNGs of 256 x 256
// (zlib-compressed, 16 distinct pictures; aim: under 20 s), and the same
// folder's verdict for a mod feature from the verdict cache (aim: under 1 ms).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "mod_runtime.h"
#include "mod_texture_install.h"
#include "psx_types.h"
#include "texture_pack_install.h"

namespace {

namespace fs = std::filesystem;

// Writes a pack of generated PNG files to a temporary folder and times the install validator over
// it, directly and through a mod feature's cached verdict. The pack is built on first use and kept
// in a function-local static, so both benchmarks share one copy and either can run alone. The
// cached benchmark also writes a small mod manifest, points the feature's folder resource at the
// pack and registers the same validator before it asks for a verdict.
constexpr int kImages = 5000;
constexpr int kSide = 256;

// Most significant byte first, as PNG stores its integers: 256 becomes 00 00 01 00.
void put_u32(std::vector<u8> &out, u32 value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(u8(value >> shift));
}

// The length field counts the data alone, while the CRC covers type and data. That is why start is
// taken after the length has been written. The type must have at least four characters.
void put_chunk(std::vector<u8> &out, const char *type, const std::vector<u8> &data) {
    put_u32(out, u32(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, u32(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// An RGBA picture with gradients and some grain, deflated as a pack tool would.
std::vector<u8> texture_png(int seed) {
    std::vector<u8> rows;
    // Unsigned arithmetic wraps, so a seed gives the same picture on every run.
    u32 grain = u32(seed) * 2654435761u + 1;
    for (int y = 0; y < kSide; ++y) {
        // Each PNG row opens with a filter byte; 0 means the row is stored unfiltered. A row is
        // therefore 1 + 256 * 4 = 1025 bytes.
        rows.push_back(0);
        for (int x = 0; x < kSide; ++x) {
            grain = grain * 1664525u + 1013904223u;
            // The top three bits give a grain of 0 to 7. The sums below wrap at 256: x 255, seed
            // 15 and noise 7 make 502, stored as 246.
            const u8 noise = u8(grain >> 29);
            rows.push_back(u8(x + seed * 16 + noise));
            rows.push_back(u8(y * 2 + noise));
            rows.push_back(u8((x ^ y) + noise));
            rows.push_back(255);
        }
    }
    std::vector<u8> packed(compressBound(uLong(rows.size())));
    // In and out value: compress2 reads the buffer's capacity from it and writes back the
    // compressed length, to which the buffer is then cut.
    uLongf packed_size = uLongf(packed.size());
    compress2(packed.data(), &packed_size, rows.data(), uLong(rows.size()), 6);
    packed.resize(packed_size);
    std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> header;
    put_u32(header, kSide);
    put_u32(header, kSide);
    // Bit depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

const fs::path &scratch() {
    static const fs::path folder = bench_temp_path("install");
    return folder;
}

const fs::path &pack_root() {
    // The lambda runs once, on the first call. Files left by an earlier run are removed first, so
    // the pack holds exactly the images written here.
    static const fs::path root = [] {
        const fs::path made = scratch() / "SLPS-01234";
        fs::remove_all(made);
        fs::create_directories(made / "replacements");
        std::vector<std::vector<u8>> pictures;
        for (int i = 0; i < 16; ++i) pictures.push_back(texture_png(i));
        for (int i = 0; i < kImages; ++i) {
            char name[96];
            // Image 57 goes to folder 07 with hash field 000000000000003A (58). The number is
            // unique per image, so no file overwrites another, and the 50 folders get 100 images
            // each.
            std::snprintf(name, sizeof name, "%02d/texupload-C16-%016X-256x256-0-0-256x256.png", i % 50,
                          unsigned(i + 1));
            // An output stream does not create missing folders, so this has to come first; a
            // folder that already exists is no error.
            fs::create_directories((made / "replacements" / name).parent_path());
            const std::vector<u8> &png = pictures[std::size_t(i) % pictures.size()];
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement.
            std::ofstream(made / "replacements" / name, std::ios::binary)
                .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
        }
        return made;
    }();
    return root;
}

void BM_InstallCheck5000(benchmark::State &state) {
    // Fetched before the loop, which keeps the building of the pack out of the timing.
    const fs::path &root = pack_root();
    char folder[4096];
    char status[1024];
    for (auto _ : state)
        if (!gpu_hd_textures_validate_install(root.c_str(), "SLPS-01234", folder, sizeof folder, status, sizeof status))
            state.SkipWithError(status);
    state.counters["images"] = kImages;
}
// Wall time also counts waiting for the disk and work done on other threads, which the main
// thread's CPU time would leave out.
BENCHMARK(BM_InstallCheck5000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A mod feature whose folder resource holds the pack; the first check fills
// the cache, the timed ones read it.
void BM_InstallVerdictCached(benchmark::State &state) {
    using namespace VexilCastV4;
    const fs::path mods = scratch() / "mods";
    fs::create_directories(mods / "installed" / "psx.hd-textures" / "1.0.0");
    // The package, feature and resource ids written here must match those passed to
    // set_feature_resource_path below. The file is closed again before the runtime is initialised.
    std::ofstream(mods / "installed" / "psx.hd-textures" / "1.0.0" / "manifest.toml")
        << "format_version = 11\nid = \"psx.hd-textures\"\nversion = \"1.0.0\"\nname = \"HD\"\n"
           "[[target]]\ngame_id = \"SLPS-01234\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
           "[[resource]]\nfeature = \"main\"\nid = \"folder\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
           "texture_game_id = \"SLPS-01234\"\n";
    std::string error;
    // The path is set only once initialisation has succeeded; either step leaves its reason in
    // error.
    if (!mod_runtime_initialize(mods, "SLPS-01234", 0x80010000u, {}, &error) ||
        !VexilCastV4::state().manager.set_feature_resource_path("psx.hd-textures", "main", "folder", pack_root(),
                                                                &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    texture_install_set_folder_check(gpu_hd_textures_validate_install);
    const ModPackage *package = VexilCastV4::state().manager.selected_package("psx.hd-textures");
    // Same arguments as the timed call. A pack that fails here ends the benchmark, so the loop
    // does not time a rejection.
    if (!texture_install_check(*package, "main", error, false)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(texture_install_check(*package, "main", error, false));
}
BENCHMARK(BM_InstallVerdictCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
