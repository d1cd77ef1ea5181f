// Reading a manifest whose one overlay payload is 64 MiB: every catalog scan
// reads and hashes each payload again, so this is the cost per package.
// Then a whole catalog scan of 500 version folders with small manifests, as
// each start does. Prints the best and the mean of a few runs; the aims are
// within 500 ms and 250 ms.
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

namespace fs = std::filesystem;

namespace {

constexpr int runs = 5;

bool bench_scan(const fs::path &root) {
    constexpr int packages = 100, versions = 5;
    for (int p = 0; p < packages; ++p)
        for (int v = 0; v < versions; ++v) {
            const std::string id = fmt::format("bench.pkg{}", p), version = fmt::format("1.{}.0", v);
            fs::create_directories(root / "installed" / id / version);
            std::ofstream(root / "installed" / id / version / "manifest.toml")
                << "format_version = 13\nid = \"" << id << "\"\nversion = \"" << version << "\"\nname = \"Bench\"\n"
                << "[[target]]\ngame_id = \"SLUS-00001\"\n"
                << "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                << "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                << "min = 0\nmax = 10\ndefault = 3\n";
        }
    double best = 1e9, total = 0;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        VexilCastV4::ModPackageManager manager(root);
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        ok = manager.scan(&error) && ok;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::size_t found = 0;
        for (const auto &entry : manager.catalog) found += entry.second.size();
        ok = ok && found == std::size_t(packages) * versions && manager.ignored_manifests.empty();
        if (!error.empty()) fmt::print("{}\n", error);
        best = std::min(best, ms);
        total += ms;
    }
    fmt::print("scan, 500 version folders           best {:>7.1f} ms  mean {:>7.1f} ms  (aim 250 ms){}\n", best,
               total / runs, ok ? "" : "  (FAILED)");
    return ok;
}

}  // namespace

int main() {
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
    ok = bench_scan(dir / "mods") && ok;
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
