// The disc digest a commit measures, over a 700 MB image in the page cache
// (aim: 200 MB/s or more), and a derived disc's build (decode, checks,
// publication) against the bare `xdelta3 -d` of the same patch (aim: within
// 1.5 times). VX_BENCH_IMAGE_MB changes the image size.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "disc_digest.h"
#include "mod_content.h"
#include "mod_runtime.h"
#include "psx_sha256.h"

namespace fs = std::filesystem;
using namespace VexilCastV4;

namespace {

// Uses the steady clock, so a change of the system time cannot distort an interval; the result is
// in fractional seconds.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `size` bytes that change every 4 KiB block, so the delta has work to do.
void write_image(const fs::path &path, std::uint64_t size, std::uint32_t seed) {
    // The generator's state carries on from block to block and does not depend on the seed, so two
    // images of one size share the same stream. A non-zero seed alters only the first word of each
    // 4 KiB: 256 words in every 1 MiB buffer.
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t x = 0x12345678u;
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 4) {
            x = x * 1664525u + 1013904223u;
            std::uint32_t word = x;
            if ((i & 4095) == 0 && seed != 0) word ^= seed;
            std::memcpy(&block[i], &word, 4);
        }
        // Clips the last write, so a size that is not a whole number of MiB still comes out exact.
        out.write(block.data(), std::streamsize(std::min<std::uint64_t>(block.size(), size - written)));
    }
}

std::string file_sha(const fs::path &path) {
    std::string digest, error;
    disc_content_sha256(path, digest, &error);
    return digest;
}

// True only when the shell reports status 0, so a missing program and a failing one look the same.
bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main() {
    const char *mb = std::getenv("VX_BENCH_IMAGE_MB");
    // Unset, non-numeric, zero and negative values all fall back to 700. The shift turns MiB into
    // bytes: 700 gives 734,003,200.
    const std::uint64_t size = std::uint64_t(mb && std::atoi(mb) > 0 ? std::atoi(mb) : 700) << 20;
    const fs::path dir = bench_temp_path("derived_disc");
    fs::create_directories(dir / "mods");
    const fs::path stock = dir / "stock.bin", target = dir / "target.bin", patch = dir / "p.vcdiff";
    write_image(stock, size, 0);
    write_image(target, size, 0x5A5A5A5Au);

    std::string digest, error;
    measured_disc_digest(stock, digest, &error);  // into the page cache
    // Larger than any real pass, so the first timing replaces it.
    double best = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        if (!measured_disc_digest(stock, digest, &error)) {
            fmt::print(stderr, "mods_derived_disc_bench: {}\n", error);
            return 1;
        }
        best = std::min(best, seconds_since(start));
    }
    // The rate counts millions of bytes while the printed size counts MiB: 700 MiB read in 2 s
    // shows as 367 MB/s.
    fmt::print("disc digest: {:.0f} MB/s over {} MB (aim: 200 MB/s or more)\n", double(size) / 1e6 / best, size >> 20);

    // The probe comes first and short-circuits, so no encoding starts without the tool. This exit
    // returns 0, which keeps a machine without xdelta3 from counting as a failed run.
    if (!run("command -v xdelta3 >/dev/null") ||
        !run("xdelta3 -e -f -s '" + stock.string() + "' '" + target.string() + "' '" + patch.string() + "'")) {
        fmt::print("derived disc: xdelta3 is not installed\n");
        fs::remove_all(dir);
        return 0;
    }
    const fs::path plain = dir / "plain.bin";
    auto start = std::chrono::steady_clock::now();
    // With -n xdelta3 leaves out its own checksum, so the baseline is decoding and writing alone.
    run("xdelta3 -f -n -d -s '" + stock.string() + "' '" + patch.string() + "' '" + plain.string() + "'");
    const double bare = seconds_since(start);

    if (!mod_runtime_initialize(dir / "mods", "BENCH", 0, {}, &error)) return 1;
    state().measured_disc_path = stock;
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'b');
    // Both files are hashed while the entry is built, before the clock restarts, so these two
    // digests add nothing to the build time.
    plan.derived_discs.push_back({"vcdiff", patch, file_sha(patch), size, file_sha(target), "bench"});
    ::setenv("VEXILCAST_XDELTA3", "/usr/bin/xdelta3", 1);
    fs::path image;
    start = std::chrono::steady_clock::now();
    if (!materialize_derived_disc(state(), plan, image, &error)) {
        fmt::print(stderr, "mods_derived_disc_bench: {}\n", error);
        return 1;
    }
    const double built = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // Same state and same plan as the timed build, so this call measures the repeat, printed as
    // the cache figure.
    materialize_derived_disc(state(), plan, image, &error);
    const double cached = seconds_since(start);
    fmt::print("derived disc: {:.2f} s to build against {:.2f} s of xdelta3 -d ({:.2f}x; aim: 1.5x or less); "
               "{:.1f} ms from the cache\n",
               built, bare, built / bare, cached * 1e3);
    fs::remove_all(dir);
    return 0;
}
