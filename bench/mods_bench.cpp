// Reading a manifest whose one overlay payload is 64 MiB: every catalog scan
// reads and hashes each payload again, so this is the cost per package.
// Then a whole catalog scan of 500 version folders with small manifests, as
// each start does. Prints the best and the mean of a few runs; the aims are
// within 500 ms and 250 ms.
// Last, installing a deflated archive of 200 MiB of entries (MB/s and the
// installer's peak memory, aim: the archive plus its largest entry plus
// 16 MiB), and inflate_deflate beside zlib on the same streams (aim 50 MB/s).
// Then loading a 200 MB "psx-mode2" donor (read from the page cache and
// hashed): at least 100 MB/s, and a peak memory of at most the canonical
// size plus 16 MiB.
// Last, feature_implicitly_enabled asked once per feature of 100 packages of
// 10 features, as the launcher's mod table does on every refresh; each call
// works out the whole effective selection (aim: 200 ms for the 1,000 calls).
// Then the launcher's mod table lists every feature of 100 packages of 10
// features, one feature_get each, each walking from the first (aim 5 ms).
// Then resolve over 100 packages of 50 guarded writes each: admission
// compares every new write with every one admitted before (aim 250 ms).
// Last, installing a plan of 20,000 disc writes and 2,000 disc overlays of
// 32 KiB: the launcher's copy of the plan and the sector indexes (aim 150 ms).
// Last, mod_runtime_on_dispatch at every guest dispatch, before the trigger
// at other addresses and after it (aim 2 ns, no allocation), and
// psx_mod_function_entry at a hooked function's entry with no hooks active
// and with 1,000, at addresses without a hook and at one whose hook does
// nothing (aim 50 ns, no allocation).
// Last, a savestate's mod snapshot: capture plus validate of 64 providers
// whose records fill the 16 MiB blob (aim 20 ms).
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_alloc_count.h"
#include "bench_temp_dir.h"
#include "cpu_state.h"
#include "lodren_launcher.h"
#include "mod_archive_util.h"
#include "mod_guest_hooks.h"
#include "mod_launcher_provider.h"
#include "mod_media.h"
#include "mod_packages.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_selection_util.h"
#include "mod_snapshot.h"
#include "psx_sha256.h"

namespace fs = std::filesystem;

namespace {

// Repetitions for most timings, and the divisor of their means. The archive install and the donor
// load set their own, smaller counts.
constexpr int runs = 5;

// Writes 100 package ids with versions 1.0.0 to 1.4.0 each, then times full scans of that tree.
// The folder is left behind for the caller to remove.
bool bench_scan(const fs::path &root) {
    constexpr int packages = 100, versions = 5;
    for (int p = 0; p < packages; ++p)
        for (int v = 0; v < versions; ++v) {
            const std::string id = fmt::format("bench.pkg{}", p), version = fmt::format("1.{}.0", v);
            fs::create_directories(root / "installed" / id / version);
            // The temporary stream closes at the end of the statement, so each manifest is flushed
            // to its file before the first scan starts.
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
        // A new manager for each run, so no catalog from the previous run is carried into the
        // timing.
        VexilCastV4::ModPackageManager manager(root);
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        // The call stands left of && so that it still runs after an earlier failure. With the
        // operands swapped, one failure would skip the work in later runs and make their times
        // meaningless. The other benches use the same order.
        ok = manager.scan(&error) && ok;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::size_t found = 0;
        // The catalog maps an id to its versions, so the inner sizes are summed: 100 ids with 5
        // versions must give 500. Together with the empty list of ignored manifests, this keeps a
        // scan that drops manifests from passing as a fast one.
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

// Text-like bytes with long and short repeats, about 3:1 under zlib.
std::vector<std::uint8_t> archive_content(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    // The xorshift below would stay at zero for ever from a zero state, so the lowest bit is
    // forced on. The same seed gives the same bytes on each run.
    std::uint32_t x = seed | 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Three of the eight values of the low bits copy an earlier byte, the rest give one of 32
        // values from 'a' upwards. The top byte sets the distance, from 1 to 256, so i > 300 keeps
        // the index inside the buffer: a top byte of 0x10 copies from 17 bytes back.
        out[i] = (x & 7) < 3 && i > 300 ? out[i - 1 - (x >> 24)] : static_cast<std::uint8_t>('a' + (x >> 27));
    }
    return out;
}

// Builds one archive in memory, writes it to disk, times the decoder on some of its streams and
// then times whole installs in child processes. Returns false if a decode or an install fails; the
// speeds and the peak are printed for comparison with the aims.
bool bench_archive(const fs::path &dir) {
    constexpr int entries = 25;
    constexpr std::size_t entry_size = 8u << 20;
    mod_archive_util::ZipBuilder zip;
    zip.level = 6;
    zip.add("manifest.toml",
            "format_version = 13\nid = \"bench.archive\"\nversion = \"1.0.0\"\nname = \"B\"\n"
            "[[target]]\ngame_id = \"SLUS-00001\"\n",
            8);
    for (int e = 1; e <= entries; ++e)
        zip.add_bytes(fmt::format("data/part{}.bin", e), archive_content(entry_size, std::uint32_t(e) * 2654435761u));
    std::vector<std::uint8_t> archive = zip.build();
    // Index 0 is the manifest, added first, so these are the streams of part1 to part4. They are
    // copied because the builder is emptied on the next line.
    std::vector<std::vector<std::uint8_t>> streams(zip.payloads.begin() + 1, zip.payloads.begin() + 5);
    zip = {};
    const std::size_t archive_size = archive.size();
    std::ofstream(dir / "bench.zorbel", std::ios::binary)
        .write(reinterpret_cast<const char *>(archive.data()), static_cast<std::streamsize>(archive.size()));
    archive = {};

    // Decoding alone, ours beside zlib, on four of the entries' streams.
    double ours = 1e9, theirs = 1e9;
    std::vector<std::uint8_t> out;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        // Each stream is decoded into the same vector, so its allocation can be reused from one
        // stream to the next. The expected size is passed along, as every data entry is exactly 8
        // MiB.
        for (const auto &stream : streams) ok = VexilCastV4::inflate_deflate(stream.data(), stream.size(), entry_size, out) && ok;
        ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        for (const auto &stream : streams) {
            z_stream z{};
            // Negative window bits select raw deflate with a 32 KiB window, without the zlib
            // header and checksum, which is how zip entries are stored.
            inflateInit2(&z, -15);
            z.next_in = const_cast<Bytef *>(stream.data());
            z.avail_in = uInt(stream.size());
            // Writes into the buffer the loop above has just filled, so it depends on that loop
            // running first to give the vector its size.
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            // Z_FINISH with the whole input and output at hand decodes in one call. Anything but
            // Z_STREAM_END, such as an output buffer that is too small, counts as a failure.
            ok = inflate(&z, Z_FINISH) == Z_STREAM_END && ok;
            inflateEnd(&z);
        }
        theirs = std::min(theirs, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Decoded bytes, not compressed ones: four entries make 33.6 MB, so a best time of 0.1 s is
    // reported as about 336 MB/s.
    const double decoded_mb = double(streams.size() * entry_size) / 1e6;
    fmt::print("inflate_deflate, 4 x 8 MiB entries    {:>7.1f} MB/s  zlib {:>7.1f} MB/s  (aim 50 MB/s){}\n",
               decoded_mb / ours, decoded_mb / theirs, ok ? "" : "  (FAILED)");
    streams = {};
    out = {};

    // The install in a child of its own, so its peak memory is the installer's.
    double best = 1e9;
    long peak_kib = 0;
    for (int i = 0; i < 2; ++i) {
        // Each install starts without a mods folder, so the second run does not find the package
        // from the first.
        fs::remove_all(dir / "mods");
        const auto start = std::chrono::steady_clock::now();
        // The child replaces itself with this same program in its --install mode, handled at the
        // top of main. If exec fails, the child leaves with 127, which the status check below
        // turns into a failure.
        const pid_t child = ::fork();
        if (child == 0) {
            // A fresh image: pages this process touched would count as the child's.
            const std::string root = (dir / "mods").string(), archive_path = (dir / "bench.zorbel").string();
            ::execl("/proc/self/exe", "mods_bench", "--install", root.c_str(), archive_path.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The time includes fork, exec and process start besides the install itself, so the MB/s
        // figure is slightly pessimistic.
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        long child_peak = 0;
        // The child writes this file before it exits, so it must be read after waitpid. Extraction
        // stops at the unit: "51200 kB" gives 51200, printed later as 50 MiB.
        std::ifstream(dir / "peak.txt") >> child_peak;
        peak_kib = std::max(peak_kib, child_peak);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double limit_mib = double(archive_size + entry_size) / 1048576.0 + 16.0;
    fmt::print("install_archive, 200 MiB deflated     {:>7.1f} MB/s  peak {:>6.1f} MiB  (aim at most {:.1f} MiB){}\n",
               double(entries * entry_size) / 1e6 / best, double(peak_kib) / 1024.0, limit_mib, ok ? "" : "  (FAILED)");
    fs::remove_all(dir / "mods");
    return ok;
}

// Resident set size and its peak, in bytes, from /proc.
std::uint64_t proc_status_kib(const char *key) {
    // The key must start the line and include its colon. stoull skips the padding and stops at the
    // unit, so "VmRSS:  2048 kB" returns 2097152. A key that is not found gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size())) * 1024;
    return 0;
}

// A raw image of Mode 2 Form 1 sectors with a primary volume descriptor at
// 16 covering every sector; returns the digest of its canonical bytes.
std::string write_mode2_donor(const fs::path &path, std::uint32_t sectors) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint8_t> raw(2352);
    PsxSha256Ctx hash;
    psx_sha256_init(&hash);
    std::uint32_t x = 88172645u;
    for (std::uint32_t lba = 0; lba < sectors; ++lba) {
        std::fill(raw.begin(), raw.end(), 0);
        // The sector sync pattern is a zero, ten 0xFF bytes and a zero, so bytes 1 to 10 are set
        // and byte 11 stays clear.
        std::fill(raw.begin() + 1, raw.begin() + 11, 0xFF);
        raw[15] = 2;
        // The subheader is stored twice, at bytes 16 to 19 and again at 20 to 23, so the submode
        // is written to both copies. 0x08 marks a data sector, and the Form 2 bit stays clear.
        raw[18] = raw[22] = 0x08;
        std::uint8_t *data = &raw[24];
        if (lba == 16) {
            data[0] = 1;
            std::memcpy(data + 1, "CD001", 5);
            data[6] = 1;
            // ISO 9660 stores the volume size in both byte orders, little-endian at 80 to 83 and
            // big-endian at 84 to 87. One loop fills both from the two ends: 0x00012345 becomes 45
            // 23 01 00 followed by 00 01 23 45.
            for (int i = 0; i < 4; ++i) data[80 + i] = data[87 - i] = std::uint8_t(sectors >> (8 * i));
            // The logical block size of 2048, 0x0800, again in both byte orders: 00 08 and then 08
            // 00.
            data[128] = data[131] = 0x00;
            data[129] = data[130] = 0x08;
        } else {
            for (int i = 0; i < 2048; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                data[i] = std::uint8_t(x);
            }
        }
        // The digest starts at the subheader, so the sync and header bytes are left out although
        // the file holds full 2352-byte sectors. The loader is given this digest to compare with,
        // so both must cover the same range.
        psx_sha256_update(&hash, &raw[16], VexilCastV4::MOD_MODE2_SECTOR);
        out.write(reinterpret_cast<const char *>(raw.data()), std::streamsize(raw.size()));
    }
    std::uint8_t digest[32];
    psx_sha256_final(&hash, digest);
    return VexilCastV4::sha256_hex(digest);
}

// Unlike most benches here, this one returns false when the speed or memory limit is missed, even
// if every load succeeded.
bool bench_mode2_donor(const fs::path &dir) {
    // The division rounds down, so the image holds whole sectors and its canonical size is at most
    // 200,000,000 bytes.
    constexpr std::uint32_t sectors = 200000000 / VexilCastV4::MOD_MODE2_SECTOR;
    const std::uint64_t canonical = std::uint64_t(sectors) * VexilCastV4::MOD_MODE2_SECTOR;
    const fs::path image = dir / "donor.bin";
    const std::string sha = write_mode2_donor(image, sectors);
    double best = 1e9;
    std::uint64_t peak_over = 0;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count
        // Taken after the peak is reset and before the load, so the difference covers only what
        // the load adds. Without the reset, the peak of an earlier bench could hide it.
        const std::uint64_t before = proc_status_kib("VmRSS:");
        VexilCastV4::ModMediaBytes bytes;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        ok = VexilCastV4::load_mod_media(image, "psx-mode2", canonical, sha, bytes, &error) && ok;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Read while bytes is still in scope, though the high-water mark would keep the value even
        // after its release.
        const std::uint64_t peak = proc_status_kib("VmHWM:");
        if (!error.empty()) fmt::print("{}\n", error);
        best = std::min(best, s);
        // Both figures are unsigned, so the comparison keeps a peak below the starting size from
        // wrapping to a huge number; it counts as 0 instead.
        peak_over = std::max(peak_over, peak > before ? peak - before : 0);
    }
    const double mb_per_s = double(canonical) / 1e6 / best;
    const bool fits = peak_over <= canonical + (16u << 20);
    fmt::print("load_mod_media, 200 MB psx-mode2    {:>7.1f} MB/s  peak {:>6.1f} MiB for {:.1f} MiB canonical"
               "  (aim 100 MB/s, canonical + 16 MiB){}\n",
               mb_per_s, double(peak_over) / (1 << 20), double(canonical) / (1 << 20), ok ? "" : "  (FAILED)");
    fs::remove(image);
    return ok && fits && mb_per_s >= 100;
}

}  // namespace

// Every package's first feature is on and requires the next package's
// second feature, which needs its third inside its package: 99 records.
bool bench_implicit_queries() {
    using namespace mod_selection_util;
    constexpr int packages = 100, features = 10;
    // The catalog is filled by hand and no scan is run, so the root does not have to exist.
    VexilCastV4::ModPackageManager manager("/nonexistent");
    const auto id_of = [](int p) { return fmt::format("bench.pkg{:03}", p); };
    for (int p = 0; p < packages; ++p) {
        VexilCastV4::ModPackage package = package_of(id_of(p));
        for (int f = 0; f < features; ++f) {
            package.features.push_back(feature_of(fmt::format("f{}", f), f % 4 == 3));
            package.options.push_back(choice_of(fmt::format("f{}", f), "mode", {"a", "b"}, "a"));
        }
        package.constraints = {needs("f1", "f2", "mode", "b")};
        // The last package has no successor, so the chain has 99 links, from pkg000 to pkg099.
        if (p + 1 < packages) package.requirements = {requires_of("f0", id_of(p + 1), "f1")};
        add(manager.catalog, package);
        manager.selections[id_of(p)].features["f0"] = chosen(true);
    }
    std::vector<std::string> feature_ids;
    // The ids are formatted ahead of the timed loops, so building the strings does not count
    // towards the queries.
    for (int f = 0; f < features; ++f) feature_ids.push_back(fmt::format("f{}", f));
    double best = 1e9, total = 0;
    int implicit = 0;
    for (int i = 0; i < runs; ++i) {
        // Reset for each run, so the check after the loop sees the count of the last run and not a
        // sum over all of them.
        implicit = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto &[id, versions] : manager.catalog)
            for (const std::string &feature_id : feature_ids)
                implicit += manager.feature_implicitly_enabled(id, feature_id) ? 1 : 0;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        total += ms;
    }
    // f1 of every package but the first is implicit; the f2 it pulls in has no record.
    const bool ok = implicit == packages - 1;
    fmt::print("feature_implicitly_enabled x 1,000   best {:>7.1f} ms  mean {:>7.1f} ms  (aim 200 ms){}\n", best,
               total / runs, ok ? "" : "  (FAILED)");
    return ok;
}

// Goes through the launcher's C callbacks instead of calling the manager directly. The provider
// reads the shared runtime state, so the catalog is put there.
bool bench_provider_features() {
    using namespace mod_selection_util;
    constexpr int packages = 100, features = 10;
    VexilCastV4::RuntimeMods &runtime = VexilCastV4::state();
    runtime.manager.set_root("/nonexistent");
    for (int p = 0; p < packages; ++p) {
        VexilCastV4::ModPackage package = package_of(fmt::format("bench.pkg{:03}", p));
        for (int f = 0; f < features; ++f) package.features.push_back(feature_of(fmt::format("f{}", f), false));
        add(runtime.manager.catalog, package);
    }
    // Fetched after the catalog is filled. The count is read once and must come to 1,000 for the
    // bench to pass.
    const LodrenLauncherCModProvider *mods = VexilCastV4::mod_runtime_launcher_provider();
    const int count = mods->feature_count(nullptr);
    double best = 1e9, total = 0;
    int listed = 0;
    LodrenLauncherCModFeature feature{};
    for (int i = 0; i < runs; ++i) {
        listed = 0;
        const auto start = std::chrono::steady_clock::now();
        // The return values are added up, so the check below expects 1 from each call. The one
        // feature struct is reused and overwritten, as the launcher's list is not what is
        // measured.
        for (int index = 0; index < count; ++index) listed += mods->feature_get(nullptr, index, &feature);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        total += ms;
    }
    // The manager is part of state() shared by the whole process, so its root does not stay on the
    // bench path.
    runtime.manager.set_root({});
    const bool ok = count == packages * features && listed == count;
    fmt::print("mod table feature_get x 1,000        best {:>7.2f} ms  mean {:>7.2f} ms  (aim 5 ms){}\n", best,
               total / runs, ok ? "" : "  (FAILED)");
    return ok;
}

// Every package has one feature, "main", holding 50 patches that do not collide. All 5,000 must
// therefore be admitted, the costly case when each new write is compared with those before it.
bool bench_resolve() {
    using namespace mod_selection_util;
    constexpr int packages = 100, writes = 50;
    VexilCastV4::ModPackageManager manager("/nonexistent");
    for (int p = 0; p < packages; ++p) {
        VexilCastV4::ModPackage package = package_of(fmt::format("bench.pkg{:03}", p));
        package.targets = {{"*", "", ""}};
        package.features = {feature_of("main", true)};
        for (int w = 0; w < writes; ++w) {
            VexilCastV4::ModPatch patch;
            patch.feature = "main";
            // Gives each patch a four-byte slot of its own, with neighbouring slots in different
            // packages. Package 3 with write 2 gets slot 203, which is 0x80010000 + 812 =
            // 0x8001032C.
            patch.offset = 0x80010000 + std::int64_t(w * packages + p) * 4;
            patch.expected = {0, 0, 0, 0};
            patch.replace = {std::uint8_t(p), std::uint8_t(w), 1, 2};
            package.patches.push_back(patch);
        }
        add(manager.catalog, package);
    }
    double best = 1e9, total = 0;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const VexilCastV4::ModResolution plan = manager.resolve("SLUS-00001", "", "");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The number of writes is checked too, so a plan that dropped some of them would not pass
        // as a quick resolve.
        ok = ok && plan.ok && plan.writes.size() == std::size_t(packages) * writes;
        best = std::min(best, ms);
        total += ms;
    }
    fmt::print("resolve, 100 packages x 50 writes    best {:>7.1f} ms  mean {:>7.1f} ms  (aim 250 ms){}\n", best,
               total / runs, ok ? "" : "  (FAILED)");
    return ok;
}

// Builds one plan by hand and installs it several times into the shared runtime state. Resolving
// is not part of the time.
bool bench_install(const fs::path &dir) {
    constexpr int writes = 20000, overlays = 2000;
    VexilCastV4::ModResolution plan;
    plan.ok = true;
    for (int w = 0; w < writes; ++w) {
        VexilCastV4::ModResolution::Write write;
        write.target = w % 2 ? VexilCastV4::ModPatchTarget::disc_raw : VexilCastV4::ModPatchTarget::disc_user;
        // Writes are two bytes long and 1,000 bytes apart, so no two overlap, even between the raw
        // and the user target.
        write.offset = std::uint64_t(w) * 1000;
        write.expected = {0, 0};
        write.replace = {1, 2};
        plan.writes.push_back(write);
    }
    for (int o = 0; o < overlays; ++o) {
        VexilCastV4::ModResolution::Overlay overlay;
        overlay.target = o % 2 ? VexilCastV4::ModPatchTarget::disc_raw : VexilCastV4::ModPatchTarget::disc_user;
        // Overlays of 32,768 bytes start every 40,000 bytes, which leaves a gap of 7,232 between
        // one and the next.
        overlay.offset = std::uint64_t(o) * 40000;
        overlay.bytes.assign(32768, std::uint8_t(o));
        plan.overlays.push_back(overlay);
    }
    VexilCastV4::RuntimeMods &runtime = VexilCastV4::state();
    bool ok = VexilCastV4::mod_runtime_initialize(dir / "install_mods", "SLUS-00001", 0x80010000u, {});
    double best = 1e9, total = 0;
    for (int i = 0; i < runs; ++i) {
        // install_plan takes its plan by move, so each run needs a copy of its own. The copy is
        // made before the clock starts, which keeps it out of the figure.
        VexilCastV4::ModResolution copy = plan;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        ok = VexilCastV4::install_plan(runtime, std::move(copy), false, false, &error) && ok;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        total += ms;
    }
    // An overlay of 32 KiB covers many sectors, 16 of them at 2,048 bytes each, so the two indexes
    // together must hold more entries than there are overlays.
    ok = ok && runtime.raw_overlay_index.size() + runtime.user_overlay_index.size() > std::size_t(overlays);
    fmt::print("install_plan, 20k writes 2k overlays best {:>7.1f} ms  mean {:>7.1f} ms  (aim 150 ms){}\n", best,
               total / runs, ok ? "" : "  (FAILED)");
    return ok;
}

// Measures the same hook in both states of the runtime, before and after the dispatch that applies
// the plan. The address given to mod_runtime_initialize is the trigger.
bool bench_dispatch(const fs::path &dir) {
    constexpr std::uint32_t entry = 0x80010000u;
    constexpr int calls = 50'000'000;
    VexilCastV4::RuntimeMods &runtime = VexilCastV4::state();
    bool ok = VexilCastV4::mod_runtime_initialize(dir / "dispatch_mods", "SLUS-00001", entry, {});
    // An empty plan that counts as resolved, not yet applied, so the first measurement runs while
    // the runtime still waits for its trigger.
    runtime.committed = VexilCastV4::ModResolution();
    runtime.committed.ok = true;
    runtime.plan_applied = false;
    // Through a pointer, as the dispatcher calls it.
    void (*volatile hook)(std::uint32_t) = VexilCastV4::mod_runtime_on_dispatch;
    // Takes the difference of the allocation counter around the loop. A single allocation fails
    // the bench, while a slow time is only printed.
    auto measure = [&](const char *label) {
        const std::uint64_t allocations = g_bench_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        // Cycles through 256 word addresses, 0x80020000 to 0x800203FC. None of them is the trigger
        // at 0x80010000, so the state cannot change in the middle of a measurement.
        for (int i = 0; i < calls; ++i) hook(0x80020000u + std::uint32_t(i & 0xFF) * 4);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
        const std::uint64_t allocated = g_bench_allocations.load() - allocations;
        fmt::print("mod_runtime_on_dispatch, {:<18} {:>6.2f} ns  {} allocations  (aim 2 ns, none){}\n", label, ns,
                   allocated, allocated ? "  (FAILED)" : "");
        return allocated == 0;
    };
    ok = measure("before the trigger") && ok;
    // The one call at the trigger address. It has to stand between the two measurements, and
    // plan_applied confirms that it moved the runtime to its second state.
    hook(entry);
    ok = runtime.plan_applied && ok;
    ok = measure("after the trigger") && ok;
    return ok;
}

bool bench_function_entry(const fs::path &dir) {
    constexpr int calls = 20'000'000;
    constexpr std::uint32_t hooks = 1000, first = 0x80020000u;
    VexilCastV4::RuntimeMods &runtime = VexilCastV4::state();
    bool ok = VexilCastV4::mod_runtime_initialize(dir / "entry_mods", "SLUS-00001", 0x80010000u, {});
    runtime.committed = VexilCastV4::ModResolution();
    runtime.committed.ok = true;
    // The plan names the plugin id under which the hooks are registered further down, so the two
    // strings must stay the same.
    runtime.committed.plugins = {{"bench.hooks", "bench", "main"}};
    CPUState ctx{};
    // Register 31 holds the return address on MIPS, so the hook code sees a caller at a plausible
    // address.
    ctx.gpr[31] = 0x80011000u;
    int (*volatile entry)(CPUState *, std::uint32_t) = psx_mod_function_entry;
    // Calls the entry function at base plus multiples of 8, with the mask choosing how many
    // addresses are used. The return values are summed because a nonzero one means the function
    // would be skipped, which no hook here asks for.
    auto measure = [&](const char *label, std::uint32_t base, std::uint32_t mask) {
        const std::uint64_t allocations = g_bench_allocations.load();
        int skipped = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) skipped += entry(&ctx, base + std::uint32_t(i & mask) * 8);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
        const std::uint64_t allocated = g_bench_allocations.load() - allocations;
        fmt::print("psx_mod_function_entry, {:<24} {:>6.2f} ns  {} allocations  (aim 50 ns, none){}\n", label, ns,
                   allocated, allocated || skipped ? "  (FAILED)" : "");
        return allocated == 0 && skipped == 0;
    };
    // Activated with no hook registered, which gives the baseline. The hooks registered next are
    // activated by the second call below, and only then does the counter have to read 1,000.
    VexilCastV4::mod_runtime_activate_plugins();
    ok = measure("no hooks", first, 0x3FF) && ok;
    // Hooks sit 8 bytes apart, from 0x80020000 to 0x80021F38. This spacing has to match the step
    // of 8 in measure.
    for (std::uint32_t i = 0; i < hooks; ++i)
        ok = VexilCastV4::mod_register_function_entry_plugin("bench.hooks", first + 8 * i, [](CPUState *, std::uint32_t) {}) && ok;
    VexilCastV4::mod_runtime_activate_plugins();
    ok = g_psx_mod_function_entry_hooks == int(hooks) && ok;
    // The offset of 4 puts each address halfway between two hooks, so the lookup has to miss every
    // time.
    ok = measure("1,000 hooks, unhooked", first + 4, 0x3FF) && ok;
    // The smaller mask keeps the index between 0 and 511, below the 1,000 hooks, so every call
    // finds one. With 0x3FF the index would reach 1,023, past the last hook.
    ok = measure("1,000 hooks, hook runs", first, 0x1FF) && ok;
    // Registrations and hooks are global, so they are removed before the next bench uses the same
    // runtime.
    VexilCastV4::mod_clear_registered_plugins();
    VexilCastV4::clear_function_entry_hooks();
    return ok;
}

// 64 providers of one package each, their payloads filling the 16 MiB blob.
std::vector<std::uint8_t> g_snapshot_payloads[64];

// The callbacks are plain function pointers and get no context, so the provider number is a
// template argument. That gives each of them its own payload without a capture.
template <int N>
PsxModSnapshotProvider snapshot_provider() {
    return {1,
            [] { return std::uint32_t(g_snapshot_payloads[N].size()); },
            [](std::uint8_t *destination, std::uint32_t size) {
                // The size passed in is expected to be the one the size callback reported, which
                // is the length of this same payload.
                std::memcpy(destination, g_snapshot_payloads[N].data(), size);
                return 1;
            },
            [](const std::uint8_t *payload, std::uint32_t size) { return size == 0 || payload[0] == N ? 1 : 0; },
            [](const std::uint8_t *, std::uint32_t) {},
            nullptr};
}

template <int... N>
bool register_snapshot_providers(std::integer_sequence<int, N...>) {
    // Static, so the addresses handed to the registry stay valid after this function returns. The
    // pack expands to one provider for each number in the sequence.
    static const PsxModSnapshotProvider providers[] = {snapshot_provider<N>()...};
    bool ok = true;
    for (int i = 0; i < int(sizeof...(N)); ++i)
        ok = psx_mod_register_snapshot_provider(fmt::format("bench.snap{:02}", i).c_str(), &providers[i]) && ok;
    return ok;
}

bool bench_snapshot(const fs::path &dir) {
    constexpr int providers = 64;
    VexilCastV4::RuntimeMods &runtime = VexilCastV4::state();
    bool ok = VexilCastV4::mod_runtime_initialize(dir / "snapshot_mods", "SLUS-00001", 0x80010000u, {});
    runtime.committed = VexilCastV4::ModResolution();
    runtime.committed.ok = true;
    // Everything in the blob besides payload bytes: the header, and for each record its head plus
    // the 12 characters of an id such as "bench.snap07". Changing the id format means changing the
    // 12.
    const std::size_t overhead = kModSnapshotHeaderBytes + providers * (kModSnapshotRecordHeadBytes + 12);
    // Rounds down, so 64 equal payloads never exceed the limit and leave at most 63 bytes of it
    // unused.
    const std::size_t each = (kModSnapshotMaxBytes - overhead) / providers;
    for (int i = 0; i < providers; ++i) {
        auto package = std::make_shared<VexilCastV4::ModPackage>();
        package->id = fmt::format("bench.snap{:02}", i);
        // The committed plan lists a package for each provider, under the same id that
        // register_snapshot_providers formats. The two formats must stay equal.
        runtime.committed.packages.push_back(package);
        // Each payload is filled with its own provider number, and the validate callback checks
        // the first byte, so a payload handed to the wrong provider is refused.
        g_snapshot_payloads[i].assign(each, std::uint8_t(i));
    }
    ok = register_snapshot_providers(std::make_integer_sequence<int, providers>()) && ok;
    double best = 1e9, total = 0;
    std::size_t size = 0;
    for (int i = 0; i < runs; ++i) {
        std::uint8_t *blob = nullptr;
        const auto start = std::chrono::steady_clock::now();
        // Validation reads the blob that capture has just allocated, and && skips it when capture
        // fails, so a null blob is not passed on.
        ok = psx_mod_snapshot_capture(&blob, &size) && psx_mod_snapshot_validate(blob, size) && ok;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The caller owns the captured blob and frees it with free, after the clock has stopped.
        // On a failed capture the pointer may still be null, which free accepts.
        std::free(blob);
        best = std::min(best, ms);
        total += ms;
    }
    fmt::print("mod snapshot capture + validate, 64 providers, {:.1f} MiB  best {:>6.2f} ms  mean {:>6.2f} ms  (aim 20 ms){}\n",
               double(size) / (1 << 20), best, total / runs, ok && best <= 20.0 ? "" : "  (FAILED)");
    mod_snapshot_reset_for_tests();
    return ok;
}

int main(int argc, char **argv) {
    // The mode used by the child of bench_archive: the third argument is the mods root, the fourth
    // the archive. It does one install, records its peak and leaves without running any bench.
    if (argc == 4 && std::string(argv[1]) == "--install") {
        VexilCastV4::ModPackageManager manager(argv[2]);
        std::string error;
        const bool installed = manager.install_archive(argv[3], nullptr, nullptr, &error);
        if (!installed) fmt::print("{}\n", error);
        // This image's own high-water mark; the rusage figure would include the forked parent's pages.
        std::ifstream status("/proc/self/status");
        std::string line;
        // The figure goes into peak.txt beside the archive, the folder where the parent looks for
        // it. substr(6) drops "VmHWM:" and leaves the padded number with its unit.
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) std::ofstream(fs::path(argv[3]).parent_path() / "peak.txt") << line.substr(6);
        return installed ? 0 : 1;
    }
    const fs::path dir = bench_temp_path("mods");
    fs::create_directories(dir);
    // Random bytes from a fixed seed, 67,108,864 of them, so each start of the bench hashes the
    // same payload.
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
    // Any 64 hex digits have the form of a SHA-256 digest, and no disc is opened here to compare
    // it with.
    const std::string disc(64, 'd');
    std::ofstream(dir / "manifest.toml")
        << "format_version = 13\nid = \"bench.overlay\"\nversion = \"1.0.0\"\nname = \"Bench\"\n"
        << "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" << disc << "\"\n"
        << "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
        << "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n"
        << "sha256 = \"" << VexilCastV4::fingerprint_text(payload) << "\"\n";
    // Released only after the manifest has taken its digest from it. The timed runs read the
    // payload from the file.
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
    // bench_archive installs into the same folder name, so the 500 scanned version folders are
    // removed first.
    fs::remove_all(dir / "mods");
    ok = bench_archive(dir) && ok;
    ok = bench_mode2_donor(dir) && ok;
    ok = bench_install(dir) && ok;
    ok = bench_dispatch(dir) && ok;
    ok = bench_function_entry(dir) && ok;
    ok = bench_snapshot(dir) && ok;
    // The benches above keep their files under this folder. The three that follow fill their
    // catalogs in memory and need no files.
    fs::remove_all(dir);
    ok = bench_implicit_queries() && ok;
    ok = bench_provider_features() && ok;
    ok = bench_resolve() && ok;
    // The exit code is 0 only if every bench returned true, and since each call stands left of &&,
    // a failure does not stop the later ones from running.
    return ok ? 0 : 1;
}
