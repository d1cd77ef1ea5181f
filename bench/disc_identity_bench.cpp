// Disc identification with and without the CRC-32, and the content digest,
// on a generated image of about 700 MB as cue/bin and as CHD. Prints seconds
// and MB/s. VX_BENCH_DISC_SECTORS overrides the size.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "disc_digest.h"
#include "disc_identity.h"

namespace {

namespace fs = std::filesystem;

// Writes a synthetic disc image, wraps it in a cue sheet, tries to convert it to CHD, then times
// three operations on each form it has. main() drives the steps in order, since the cue and the
// CHD both depend on the finished bin. Each operation runs once through report(), which prints a
// line and marks a false result as FAILED; the exit code stays 0 either way. The temporary
// directory is removed at the end.
u8 to_bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }

// Mode 2 Form 1 sectors; sector 16 holds a volume descriptor, the rest half
// text and half noise like real game data.
void write_image(const fs::path &bin, u32 sectors) {
    // Closed when the function returns, so main() can hand the file to chdman straight away.
    std::ofstream out(bin, std::ios::binary);
    std::vector<u8> s(2352, 0);
    u32 x = 2463534242u;
    for (u32 lba = 0; lba < sectors; ++lba) {
        // Clears what the previous sector left, so the descriptor in sector 16 has zeros outside
        // the fields set below.
        std::memset(s.data(), 0, s.size());
        for (int i = 1; i < 11; ++i) s[i] = 0xFF;
        // Address in the header, offset by two seconds: sector 16 gives t = 166, or 00:02:16. From
        // sector 449,850 on the minute reaches 100 and its two digits wrap to 00.
        const u32 t = lba + 150;
        s[12] = to_bcd(t / 4500);
        s[13] = to_bcd((t / 75) % 60);
        s[14] = to_bcd(t % 75);
        s[15] = 2;
        s[18] = s[22] = 0x08;
        u8 *user = s.data() + 24;
        // ISO 9660 primary volume descriptor: type 1, the identifier CD001, version 1, and at
        // offset 40 a 32-byte volume name padded with spaces. The identify runs report success
        // through the iso9660 flag of their result.
        if (lba == 16) {
            user[0] = 1;
            std::memcpy(user + 1, "CD001", 5);
            user[6] = 1;
            std::memset(user + 40, ' ', 32);
            std::memcpy(user + 40, "BENCH", 5);
        } else {
            for (int i = 0; i < 1024; ++i) user[i] = u8('A' + (i + lba) % 26);
            // The noise fills the sector to its end: 24 + 2328 = 2352.
            for (int i = 1024; i < 2328; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                user[i] = u8(x);
            }
        }
        out.write(reinterpret_cast<const char *>(s.data()), 2352);
    }
}

// The byte count comes from the caller and is not measured, so the rate is only as good as that
// figure. 705.6 MB in 2 s prints 352.8 MB/s, with decimal megabytes.
void report(const char *what, double bytes, const std::function<bool()> &run) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("{:<34} {:>8.3f} s {:>9.1f} MB/s{}\n", what, seconds, bytes / 1e6 / seconds, ok ? "" : "  (FAILED)");
}

}  // namespace

int main() {
    u32 sectors = 300000;  // 705.6 MB of raw sectors
    if (const char *env = std::getenv("VX_BENCH_DISC_SECTORS")) sectors = u32(std::strtoul(env, nullptr, 10));
    const fs::path dir = bench_temp_dir("image");
    const fs::path bin = dir / "bench.bin", cue = dir / "bench.cue", chd = dir / "bench.chd";
    write_image(bin, sectors);
    std::ofstream(cue) << "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string make_chd = "chdman createcd -np 4 -i '" + cue.string() + "' -o '" + chd.string() +
                                 "' >/dev/null 2>&1";
    const bool has_chd = std::system(make_chd.c_str()) == 0;

    const double bytes = double(sectors) * 2352;
    fmt::print("image: {} sectors, {:.1f} MB\n", sectors, bytes / 1e6);
    // The CHD row is added only after a successful conversion, so the loop below needs no check of
    // its own.
    std::vector<std::pair<const char *, fs::path>> forms = {{"cue/bin", cue}};
    if (has_chd) forms.push_back({"chd", chd});
    else fmt::print("chdman is not installed: CHD figures skipped\n");
    for (const auto &form : forms) {
        const char *name = form.first;
        const fs::path &path = form.second;
        // The scan reads at most 16 MiB, so its rate is over that much.
        report(fmt::format("{} identify (no CRC)", name).c_str(), 16.0 * 1048576, [&] {
            return VexilCastV4::identify_disc(path, "ABCD-12345", 0, false, false, nullptr).iso9660;
        });
        // The formatted label is a temporary that lives until report() returns, so passing its
        // c_str() is valid.
        report(fmt::format("{} identify with CRC-32", name).c_str(), bytes, [&] {
            return VexilCastV4::identify_disc(path, "", 0, false, true, nullptr).crc_computed;
        });
        report(fmt::format("{} content SHA-256", name).c_str(), bytes, [&] {
            std::string digest;
            return VexilCastV4::disc_content_sha256(path, digest, nullptr);
        });
    }
    // A failed clean-up is ignored rather than thrown after the results are printed.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
