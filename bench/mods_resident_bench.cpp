// Resident pack preparation for 200 disc files of 512 KiB (100 MiB): a build
// (every file read and hashed, the pack written to the cache) against a
// preparation that verifies the cached pack file; and the digest service's
// throughput. Aims: "verified" at least 5 times faster than a build; the
// digest at 200 MB/s or more.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "disc_test_util.h"
#include "mkdisc.h"
#include "mod_resident.h"
#include "mod_runtime.h"

namespace fs = std::filesystem;
using namespace VexilCastV4;

namespace {

constexpr int kFiles = 200;
constexpr std::size_t kFileBytes = 512 * 1024;
constexpr int kPasses = 3;

// Returns the time the runtime recorded for this preparation, taken from the newest record, and
// not a time measured here. Ending the process on any other state keeps a rebuild from being
// counted as a cache hit, or the reverse.
double prepare_ms(const PSXResidentSpec &spec, const char *want) {
    if (psx_resident_prepare(&spec) == nullptr || resident_records().back().state != want) {
        fmt::print(stderr, "mods_resident_bench: state {} ({}), wanted {}\n", resident_records().back().state,
                   resident_records().back().error, want);
        std::exit(1);
    }
    return resident_records().back().ms;
}

}  // namespace

int main() {
    const fs::path dir = bench_temp_path("mods_resident");
    fs::create_directories(dir / "mods");
    std::vector<disc_test::IsoFile> files;
    std::vector<std::string> names;
    // 25 to a folder: the volume writer keeps each folder within one sector.
    for (int i = 0; i < kFiles; ++i) {
        // Integer division picks the folder: files 0 to 24 go to D0 and file 199 becomes
        // D7/F199.BIN.
        const std::string folder = fmt::format("D{}", i / 25), name = fmt::format("F{:03}.BIN", i);
        names.push_back(folder + "/" + name);
        files.push_back({folder, name, disc_test::pattern_bytes(kFileBytes, u32(i))});
    }
    const fs::path cue = dir / "bench.cue";
    std::string message;
    // The disc image has to be written before the runtime starts; whichever step fails leaves its
    // reason in the shared message.
    if (!mkdisc::wrap_iso(cue, disc_test::build_iso9660(files, "BENCH"), message) ||
        !mod_runtime_initialize(dir / "mods", "BENCH", 0, {}, &message)) {
        fmt::print(stderr, "mods_resident_bench: {}\n", message);
        return 1;
    }
    // The contents are in the image by now, so the copies in memory can go. The paths live on in
    // names.
    files.clear();
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = "bench";
    state().measured_disc_path = cue;
    // The plan carries no writes, so the files are read from an unpatched disc.
    if (!install_plan(state(), std::move(plan), false, false, &message)) {
        fmt::print(stderr, "mods_resident_bench: {}\n", message);
        return 1;
    }
    ::setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);

    std::vector<PSXResidentFileSpec> requested;
    // Each entry borrows its path from names, so names must stay unchanged until the last
    // preparation. The loop variable has to be a reference: pointers into a copy would dangle.
    for (const std::string &name : names) requested.push_back({name.c_str(), 0, nullptr});
    PSXResidentSpec spec{};
    spec.size = sizeof spec;
    spec.title = "Bench";
    spec.format = "bench";
    // Points into the vector's storage, so nothing may be added to requested after this.
    spec.files = requested.data();
    spec.file_count = kFiles;

    double built = 1e30, verified = 1e30;
    for (int pass = 0; pass < kPasses; ++pass) {
        // Emptying the cache makes the first call of each pass build the pack; the second then
        // finds the file just written. Swapping the two calls would end the run on an unexpected
        // state.
        fs::remove_all(dir / "cache");
        built = std::min(built, prepare_ms(spec, "prepared"));
        verified = std::min(verified, prepare_ms(spec, "verified"));
    }
    // Must be read before the directory is removed, since the pack file lies inside it.
    const std::uint64_t pack_bytes = fs::file_size(resident_records().back().path);

    std::vector<std::uint8_t> buffer(64u << 20);
    // Keeps bits 24 to 31 of the product, giving varied bytes without a random generator: index 1
    // yields 0x9E.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::uint8_t(i * 2654435761u >> 24);
    double sha_mb_s = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        resident_sha(buffer.data(), buffer.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Rates keep the highest pass where the times above keep the lowest. The buffer is 67.1
        // million bytes, so 0.25 s gives about 268 MB/s.
        sha_mb_s = std::max(sha_mb_s, double(buffer.size()) / 1e6 / seconds);
    }
    fs::remove_all(dir);

    fmt::print("resident pack of {} files, {} MiB (pack file {} bytes), best of {}:\n", kFiles,
               kFiles * kFileBytes >> 20, pack_bytes, kPasses);
    fmt::print("  built and written (\"prepared\"): {:>8.1f} ms\n", built);
    // The factor is build time over verify time: 600 ms against 100 ms prints 6.0x.
    fmt::print("  cached file read (\"verified\"):  {:>8.1f} ms ({:.1f}x faster; aim 5x)\n", verified,
               built / verified);
    fmt::print("  sha over 64 MiB:                 {:>8.0f} MB/s (aim 200)\n", sha_mb_s);
    return 0;
}
