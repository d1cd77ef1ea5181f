// Reading a manifest whose one overlay payload is 64 MiB: every catalog scan
// reads and hashes each payload again, so this is the cost per package.
// Prints the best and the mean of a few reads; the aim is within 500 ms.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_packages.h"

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vx_mods_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::uint8_t> payload(64u << 20);
    std::uint32_t x = 2463534242u;
    for (std::uint8_t &byte : payload) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
    }
    std::ofstream(dir / "payload.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(payload.data()), static_cast<std::streamsize>(payload.size()));
    const std::string disc(64, 'd');
    std::ofstream(dir / "manifest.toml")
        << "format_version = 13\nid = \"bench.overlay\"\nversion = \"1.0.0\"\nname = \"Bench\"\n"
        << "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" << disc << "\"\n"
        << "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
        << "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n"
        << "sha256 = \"" << VexilCastV4::fingerprint_text(payload) << "\"\n";
    payload = {};

    constexpr int runs = 5;
    double best = 1e9, total = 0;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        VexilCastV4::ModPackage package;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        ok = VexilCastV4::ModPackageManager::read_manifest(dir / "manifest.toml", package, &error) && ok;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!error.empty()) fmt::print("{}\n", error);
        best = std::min(best, ms);
        total += ms;
    }
    fmt::print("read_manifest, one 64 MiB overlay   best {:>7.1f} ms  mean {:>7.1f} ms  (aim 500 ms){}\n", best,
               total / runs, ok ? "" : "  (FAILED)");
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
