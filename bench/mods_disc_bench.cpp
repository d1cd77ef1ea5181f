// Raw sectors per second through the disc view the CD-ROM reads
// (iso_read_raw_sector) over a 4,000-sector image in the page cache: the
// modded-disc gate closed, open without patches, and open with 1,000 guarded
// writes indexed on 1,000 sectors (a quarter of the reads patch a sector).
// Aim: an unpatched sector costs no more than two map lookups over the
// plain read, so the first two figures stay within a few per cent.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "iso.h"
#include "iso_reader.h"
#include "mkdisc.h"
#include "mod_runtime.h"

namespace fs = std::filesystem;
using namespace VexilCastV4;

namespace {

constexpr int kSectors = 4000;
constexpr int kPasses = 10;

// The best of a few passes over the whole image, in sectors per second.
double sectors_per_second(void *disc) {
    std::vector<u8> raw(2352);
    double best = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (int lba = 0; lba < kSectors; ++lba)
            if (!iso_read_raw_sector(disc, lba, raw.data(), int(raw.size()))) return 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, kSectors / seconds);
    }
    return best;
}

}  // namespace

int main() {
    const fs::path dir = bench_temp_path("mods_disc");
    fs::create_directories(dir / "mods");
    std::vector<u8> iso(std::size_t(kSectors) * 2048);
    for (std::size_t i = 0; i < iso.size(); ++i) iso[i] = u8(i * 2654435761u >> 24);
    const fs::path cue = dir / "bench.cue";
    std::string message;
    if (!mkdisc::wrap_iso(cue, iso, message) || !mod_runtime_initialize(dir / "mods", "BENCH", 0, {}, &message)) {
        fmt::print(stderr, "mods_disc_bench: {}\n", message);
        return 1;
    }
    mod_runtime_attach_disc_hooks();
    void *disc = iso_open(cue.string().c_str());
    if (!disc) return 1;

    sectors_per_second(disc);  // brings the image into the page cache
    const double closed = sectors_per_second(disc);
    mod_runtime_enable_disc_patches();
    const double open = sectors_per_second(disc);

    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = "bench";
    for (u32 k = 0; k < 1000; ++k) {
        ModResolution::Write write;
        write.target = ModPatchTarget::disc_user;
        const u32 lba = k * 4;
        write.offset = u64(lba) * 2048 + 100;
        write.expected = {iso[write.offset], iso[write.offset + 1]};
        write.replace = write.expected;  // holds its guard on every pass
        write.package = "bench";
        write.feature = "main";
        plan.writes.push_back(write);
    }
    state().measured_disc_path = cue;
    if (!install_plan(state(), std::move(plan), false, false, &message)) {
        fmt::print(stderr, "mods_disc_bench: {}\n", message);
        return 1;
    }
    const double patched = sectors_per_second(disc);
    iso_close(disc);
    fs::remove_all(dir);

    fmt::print("raw sectors/s through iso_read_raw_sector ({} sectors, best of {}):\n", kSectors, kPasses);
    fmt::print("  gate closed:                 {:>10.0f}\n", closed);
    fmt::print("  gate open, no patches:       {:>10.0f} ({:+.1f}%)\n", open, (open / closed - 1) * 100);
    fmt::print("  1,000 indexed guarded writes:{:>10.0f} ({:+.1f}%)\n", patched, (patched / closed - 1) * 100);
    return 0;
}
