/*
 * Builds three small cue images on first use and mounts a chosen roster of them for tests. The
 * paths stay in a static vector for the rest of the process, so the pointers passed on remain
 * valid.
 */
#include "roster_test_util.h"
#include "test_temp_dir.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "cdrom.h"
#include "cdrom_test_util.h"
#include "mkdisc.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> make_discs() {
    const fs::path dir = vx_test_process_dir("vx_roster_test_");
    const char *serials[3] = {"SLUS_000.01", "SLES_000.02", "SLPS_000.03"};
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const std::string cnf = std::string("BOOT = cdrom:\\") + serials[i] + ";1\r\nTCB = 4\r\n";
        std::vector<std::uint8_t> data(20 * 2048);
        // Without the sector number, k >> 11, the pattern would repeat every 256 bytes and all
        // sectors would be alike. The disc index sets the three discs apart.
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = std::uint8_t(k * 7 + i * 31 + (k >> 11));
        const fs::path cue = dir / ("disc" + std::to_string(i + 1) + ".cue");
        std::string message;
        if (!mkdisc::write_disc(cue, "ROSTER" + std::to_string(i + 1),
                                {{"SYSTEM.CNF", std::vector<std::uint8_t>(cnf.begin(), cnf.end())}, {"DATA.BIN", data}},
                                message))
            throw std::runtime_error(message);
        paths.push_back(cue.string());
    }
    // No image is written for this fourth path.
    paths.push_back((dir / "missing.cue").string());
    return paths;
}

const std::vector<std::string> &discs() {
    static const std::vector<std::string> made = make_discs();
    return made;
}

}  // namespace

const std::string &roster_disc(int n) { return discs()[std::size_t(n - 1)]; }
const std::string &missing_disc() { return discs()[3]; }

void roster_mount(std::initializer_list<int> numbers, int mounted) {
    std::vector<const char *> paths;
    for (int n : numbers) paths.push_back(n > 0 ? roster_disc(n).c_str() : missing_disc().c_str());
    // `mounted` is a position in the list, not a disc number: with {3, 1} and 2, disc 1 is
    // mounted.
    const int index = mounted > 0 ? *(numbers.begin() + (mounted - 1)) : 0;
    cd_reset(index > 0 ? roster_disc(index).c_str() : nullptr);
    cdrom_disc_roster_set(paths.data(), int(paths.size()), mounted);
}
