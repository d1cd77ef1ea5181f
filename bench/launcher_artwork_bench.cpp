// Cover-art discovery over a folder of 1,000 files: the scan reads the
// folder and every candidate's size on each call and keeps nothing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_temp_dir.h"
#include "launcher_artwork.h"

// Fills a scratch folder with one-byte files, times 200 scans of it with a steady clock, prints
// the mean and removes the folder.
int main() {
    namespace fs = std::filesystem;
    const fs::path base = bench_temp_dir("art");
    const fs::path dir = base / "SLUS-00001";
    fs::create_directories(dir);
    const char *const kinds[] = {"front", "back", "disc", "cover", "notes"};
    const char *const exts[] = {"png", "JPG", "tga", "jpeg", "txt"};
    for (int i = 0; i < 1000; ++i) {
        char name[48];
        // 7919 shares no factor with 1000, so the numbers 0 to 999 each occur once and no file
        // overwrites another. For i = 1 the name is disc_0919.JPG.
        std::snprintf(name, sizeof name, "%s_%04d.%s", kinds[(i * 7) % 5], (i * 7919) % 1000, exts[i % 5]);
        std::ofstream(dir / name) << 'x';
    }
    const int runs = 200;
    std::size_t listed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) listed = launcher_artwork::scan(base, "SLUS-00001").size();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("launcher_artwork::scan, 1000 files (%zu images kept): %.3f ms per scan\n", listed, ms / runs);
    fs::remove_all(base);
    return 0;
}
